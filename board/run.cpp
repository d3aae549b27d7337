// Running the core: the bounds, the exceptions pending at each boundary, the core until the
// next deadline, and what it stopped for.
#include <algorithm>

#include "board/machine.h"
#include "board/naming.h"

namespace board {

using core::Exit;

RunResult Board::Impl::stopped(Stop stop, std::uint32_t at) const {
  RunResult r;
  r.stop = stop;
  r.pc = at;
  r.where = board::where(image, at);
  return r;
}

// The result for a firmware that stopped for good: where it loops.
RunResult Board::Impl::halt_result() const {
  RunResult r = stopped(st.halt->fault ? Stop::FaultHalted : Stop::Halted, st.halt->pc);
  if (cpu.locked_up()) r.message = "the core locked up";
  if (st.halt->fault) r.fault = system.last_fault();
  return r;
}

// BKPT 0xAB: the request in R0 and R1, the answer in R0, and on to the next instruction.
bool Board::Impl::semihosting_call(RunResult& result) {
  ++st.stats.semihosting_calls;
  const GuestReader reader = [this](std::uint32_t address, std::span<std::uint8_t> out) {
    return memory.read(address, out);
  };
  core::State& s = cpu.state();
  const auto outcome = semihosting.call(s.r[0], s.r[1], reader);
  s.r[0] = outcome.r0;
  s.r[15] += 2;
  if (outcome.exit) {
    result = stopped(Stop::Exit, s.r[15] - 2);
    result.exit_reason = outcome.exit_reason;
    result.exit_subcode = outcome.exit_subcode;
    return false;
  }
  return true;
}

// The firmware branches to itself: nothing changes any more unless an exception is taken. Time
// jumps to the next moment that matters, the bound or the next SysTick (if it can pre-empt what
// runs), as if the loop had run until then. False when the run ends here.
bool Board::Impl::pass_time_halted() {
  const auto limit = bounds.limit_cycle(chip);
  if (!limit) return false;
  std::uint64_t until = *limit;
  const auto next = chip.next_event();
  if (!cpu.locked_up() && next &&
      chip.exception_priority(chip::exc::kSysTick) < current_priority()) {
    until = std::min(until, *next);
  }
  cpu.set_cycles(std::max(cpu.cycles(), until));
  sync_chip();
  return true;
}

// After WFI or WFE: the core sleeps until the next event, as if a loop ran until then. With
// nothing that could wake it, that is a halt.
std::optional<RunResult> Board::Impl::sleep() {
  if (!chip.next_event() && !bounds.time_limit_ms) {
    st.halt = RunState::Halt{pc() - 2, is_fault_handler(chip.exceptions().active())};
    return halt_result();
  }
  std::uint64_t wake = cpu.cycles() + kSliceInstructions;
  if (const auto next = chip.next_event()) wake = std::min(wake, *next);
  if (const auto limit = bounds.limit_cycle(chip)) wake = std::min(wake, *limit);
  cpu.set_cycles(std::max(cpu.cycles(), wake));
  sync_chip();
  st.asleep = true;
  return std::nullopt;
}

// One turn after another: the run's bounds, the exceptions pending, the core until the next
// deadline, and what it stopped for.
RunResult Board::Impl::run() {
  watch.hits().clear();
  for (;;) {
    if (auto r = bound_reached()) return *r;
    if (cpu.locked_up()) {
      if (!st.halt) st.halt = RunState::Halt{pc(), true};
      const bool passed = pass_time_halted();
      if (observer) observe_boundary();
      if (!passed) return halt_result();
      continue;
    }
    if (!console.forward_ok()) return stopped(Stop::OutputClosed, pc());
    if (console.line_limit_reached()) return stopped(Stop::LineLimit, pc());
    st.asleep = false;  // woken: by the exception taken now, or to go on after the WFI
    take_pending_exceptions();
    if (observer) observe_boundary();
    if (cpu.locked_up()) continue;
    std::uint64_t until = bounds.deadline(chip, cpu.cycles());
    if (g_interrupt) until = cpu.cycles();
    bus.set_until(until);
    const std::uint64_t before = cpu.instructions();
    const bool step_over = pc() == st.resume_at_breakpoint;
    const Exit exit = cpu.run(until, step_over);
    if (observer) observer->ran(cpu);
    if (cpu.instructions() != before) st.resume_at_breakpoint = kNoAddress;
    // An SVC or BKPT is counted, but the chip waits: the run may yet end before it.
    if (exit != Exit::Svc && exit != Exit::Bkpt) sync_chip();
    auto r = handle(exit);
    if (observer) observe_boundary();
    if (r) return *r;
  }
}

void Board::Impl::observe_boundary() {
  observer->boundary({cpu.state(), cpu.cycles(), cpu.instructions(),
                      chip.exceptions().active_stack(), cpu.owes_return(), st.stats.system_resets});
}

std::optional<RunResult> Board::Impl::handle(Exit exit) {
  switch (exit) {
    case Exit::None:
    case Exit::Deadline:
    case Exit::Requested:
    case Exit::ExceptionReturn:
      break;
    case Exit::Breakpoint:
      st.resume_at_breakpoint = pc();
      return stopped(Stop::Breakpoint, pc());
    case Exit::SelfLoop:
      // The branch has run once when the loop is seen.
      cpu.add_cycles(core::kInstructionCycles);
      cpu.set_instructions(cpu.instructions() + 1);
      sync_chip();
      st.halt = RunState::Halt{pc(), is_fault_handler(chip.exceptions().active())};
      if (!pass_time_halted()) return halt_result();
      break;
    case Exit::Sleep:
      return sleep();
    case Exit::Svc:
      if (auto r = stop_before_raising(pc() - 2, true)) return r;
      sync_chip();
      cpu.take_svc();
      break;
    case Exit::Bkpt: {
      const bool semihosting_request = cpu.bkpt_imm() == 0xAB;
      if (!semihosting_request) {
        if (auto r = stop_before_raising(pc(), true)) return r;
      }
      sync_chip();
      if (!semihosting_request) {
        // No debugger for any other breakpoint: a HardFault.
        cpu.set_fault({core::FaultKind::Breakpoint, pc(), std::nullopt});
        cpu.take_fault();
        break;
      }
      RunResult r;
      if (!semihosting_call(r)) return r;
      break;
    }
    case Exit::Fault: {
      // A bad EXC_RETURN or frame faults after the returning instruction has completed.
      const core::FaultKind kind = cpu.pending_fault().kind;
      if (kind != core::FaultKind::InvalidPc && kind != core::FaultKind::Unstacking) {
        if (auto r = stop_before_raising(pc(), false)) {
          cpu.clear_fault();  // raised again when the run goes on
          return r;
        }
      }
      cpu.take_fault();
      break;
    }
  }
  return std::nullopt;
}

// Ctrl-C, a watchpoint hit or a bound: the time bound or a debugger's instruction bound.
std::optional<RunResult> Board::Impl::bound_reached() {
  if (g_interrupt) {
    g_interrupt = 0;
    return stopped(Stop::Interrupted, pc());
  }
  if (!watch.hits().empty()) {
    RunResult r = stopped(Stop::Watchpoint, pc());
    r.watch_hits = std::move(watch.hits());
    watch.hits().clear();
    return r;
  }
  const std::uint64_t icount = cpu.cycles();
  if (const auto limit = bounds.limit_cycle(chip); limit && icount >= *limit) {
    if (st.halt) return halt_result();
    const bool timed_out = !bounds.instruction_limit || icount < *bounds.instruction_limit ||
                           (bounds.time_limit_ms && chip.millis() >= *bounds.time_limit_ms);
    if (timed_out) return stopped(Stop::TimeLimit, pc());
    // The cycles of a return just made belong to it: the instruction bound stops after them.
    if (!cpu.owes_return() || bounds.not_past) return stopped(Stop::InstructionLimit, pc());
  }
  if (bounds.not_past && bounds.instruction_limit && !st.halt && !cpu.locked_up() &&
      exception_cycles_pass_limit()) {
    return stopped(Stop::InstructionLimit, pc());
  }
  return std::nullopt;
}

// Whether the exception entry or return take_pending_exceptions() would begin now ends past the
// instruction bound.
bool Board::Impl::exception_cycles_pass_limit() {
  const bool returned = cpu.owes_return();
  std::uint64_t cycles = returned ? core::kReturnCycles : 0;
  if (system.takeable(cpu.masks())) cycles = returned ? core::kTailChainCycles : core::kEntryCycles;
  return cpu.cycles() + cycles > *bounds.instruction_limit;
}

// Pending exceptions that the current priority lets in, most urgent first. A return that
// nothing follows at once costs its cycles now.
void Board::Impl::take_pending_exceptions() {
  if (chip.reset_requested()) system_reset();
  const std::uint64_t entries = st.stats.exceptions;
  cpu.take_pending_exceptions();
  if (st.stats.exceptions != entries) st.resume_at_breakpoint = kNoAddress;
  sync_chip();
}

// The instruction at `at` raises an exception of its own (an SVC or BKPT that ran and is
// `counted`, or one that faulted and did not complete), and the debugger's bound that may not be
// passed falls inside that exception's entry: the run ends before the instruction instead, the
// last place before the bound, as it ends before an exception pending there. Run again, the
// instruction raises its exception again. Where no entry follows (the core locks up), or the
// instruction made register accesses before its fault (they would be made twice), nothing
// changes.
std::optional<RunResult> Board::Impl::stop_before_raising(std::uint32_t at, bool counted) {
  if (!bounds.not_past || !bounds.instruction_limit ||
      cpu.cycles() + core::kEntryCycles <= *bounds.instruction_limit ||
      current_priority() <= chip.exception_priority(chip::exc::kHardFault)) {
    return std::nullopt;
  }
  if (!counted && bus.accessed_at(cpu.cycles())) return std::nullopt;
  cpu.state().r[15] = at;
  if (counted) {
    cpu.set_cycles(cpu.cycles() - 1);
    cpu.set_instructions(cpu.instructions() - 1);
  }
  sync_chip();
  return stopped(Stop::InstructionLimit, at);
}

}  // namespace board
