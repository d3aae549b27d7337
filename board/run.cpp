// Running the core: the engine started and stopped between events, time counted, what it
// stopped for handled.
#include "board/board_impl.h"

#include <algorithm>

namespace board {

using thumb::wide;

void Board::Impl::on_interrupt(uc_engine* uc, std::uint32_t intno, void* user) {
  auto& b = *static_cast<Impl*>(user);
  switch (intno) {
    case kIntrSvc:
      b.why = Why::Svc;
      break;
    case kIntrBkpt:
      b.why = Why::Bkpt;
      break;
    case kIntrExceptionExit:
      b.why = Why::ExceptionExit;
      break;
    default:
      b.why = Why::Trap;
      b.trap_intno = intno;
      break;
  }
  uc_emu_stop(uc);
}

// The first cycle a bound stops the run at: the time bound's or a debugger's instruction bound.
std::optional<chip::Cycles> Board::Impl::limit_cycle() const {
  std::optional<chip::Cycles> limit = instruction_limit;
  if (time_limit_ms) {
    const chip::Cycles t = chip.now() + chip.cycles_until(*time_limit_ms * chip::kPicosPerMilli);
    limit = std::min(limit.value_or(t), t);
  }
  return limit;
}

void Board::Impl::plan_deadline() {
  deadline = icount + kSliceInstructions;
  if (const auto next = chip.next_event()) deadline = std::min(deadline, *next);
  if (const auto limit = limit_cycle()) deadline = std::min(deadline, *limit);
  if (g_interrupt || !watch_hits.empty()) deadline = icount;
}

// After a register access: the access may have changed HCLK or SysTick, or pended an exception
// that must be taken after this instruction.
void Board::Impl::after_access() {
  plan_deadline();
  if (chip.exception_pending() && takeable_exception()) deadline = icount;
}

// BKPT 0xAB: the request in R0 and R1, the answer in R0, and on to the next instruction.
bool Board::Impl::semihosting_call(RunResult& result) {
  ++stats.semihosting_calls;
  const GuestReader reader = [this](std::uint32_t address, std::span<std::uint8_t> out) {
    return read(address, out);
  };
  const auto outcome = semihosting.call(reg(Reg::R0), reg(Reg::R1), reader);
  set_reg(Reg::R0, outcome.r0);
  pc += 2;
  if (outcome.exit) {
    result = stopped(Stop::Exit, pc - 2);
    result.exit_reason = outcome.exit_reason;
    result.exit_subcode = outcome.exit_subcode;
    return false;
  }
  return true;
}

RunResult Board::Impl::stopped(Stop stop, std::uint32_t at) const {
  RunResult r;
  r.stop = stop;
  r.pc = at;
  r.where = where(at);
  return r;
}

// The result for a firmware that stopped for good: where it loops.
RunResult Board::Impl::halt_result() const {
  RunResult r = stopped(halt->fault ? Stop::FaultHalted : Stop::Halted, halt->pc);
  if (locked_up) r.message = "the core locked up";
  if (halt->fault) r.fault = last_fault;
  return r;
}

// The fault an error of the engine stands for; nullopt for an error that is none.
std::optional<Board::Impl::FaultCause> Board::Impl::engine_fault(uc_err err) const {
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_READ_PROT:
      return FaultCause{FaultKind::UnmappedRead, invalid_address, {}};
    case UC_ERR_WRITE_UNMAPPED:
      return FaultCause{FaultKind::UnmappedWrite, invalid_address, {}};
    case UC_ERR_WRITE_PROT:  // flash is the only memory mapped without write access
      return FaultCause{FaultKind::FlashWrite, invalid_address, {}};
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
      return FaultCause{FaultKind::InstructionFetch, std::nullopt, {}};
    case UC_ERR_INSN_INVALID:
    case UC_ERR_EXCEPTION:
      return FaultCause{FaultKind::UndefinedInstruction, std::nullopt, {}};
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
      return FaultCause{FaultKind::Unaligned, std::nullopt, {}};
    case UC_ERR_FETCH_UNALIGNED:
      return FaultCause{FaultKind::InvalidState, std::nullopt, {}};
    default:
      return std::nullopt;
  }
}

// The fault an exception of the engine's own stands for, by its number.
Board::Impl::FaultCause Board::Impl::trap_fault() const {
  switch (trap_intno) {
    case kIntrPrefetchAbort:
      return {FaultKind::InstructionFetch, std::nullopt, {}};
    case kIntrNoCoprocessor:
      return {FaultKind::FpuDisabled, std::nullopt, {}};
    case kIntrInvalidState:
      return {FaultKind::InvalidState, std::nullopt, {}};
    case kIntrUnaligned:
      return {FaultKind::Unaligned, std::nullopt, {}};
    default:
      return {FaultKind::UndefinedInstruction, std::nullopt, {}};
  }
}

// The firmware branches to itself: nothing changes any more unless an exception is taken. Time
// jumps to the next moment that matters, the bound or the next SysTick (if it can pre-empt what
// runs), as if the loop had run until then. False when the run ends here.
bool Board::Impl::pass_time_halted() {
  const auto limit = limit_cycle();
  if (!limit) return false;
  std::uint64_t until = *limit;
  const auto next = chip.next_event();
  if (!locked_up && next && chip.exception_priority(chip::exc::kSysTick) < current_priority()) {
    until = std::min(until, *next);
  }
  icount = std::max(icount, until);
  sync_chip();
  return true;
}

// One turn after another: the run's bounds, the exceptions pending, the engine until it stops,
// the time it ran, and what it stopped for.
RunResult Board::Impl::run() {
  watch_hits.clear();
  for (;;) {
    if (auto r = bound_reached()) return *r;
    if (locked_up) {
      if (!halt) halt = Halt{pc, true};
      if (!pass_time_halted()) return halt_result();
      continue;
    }
    if (!console.forward_ok()) return stopped(Stop::OutputClosed, pc);
    if (console.line_limit_reached()) return stopped(Stop::LineLimit, pc);
    take_pending_exceptions();
    if (locked_up) continue;
    const std::uint32_t until = pending_until;
    const std::uint32_t resuming = resume_at_breakpoint;
    const uc_err err = run_engine(until);
    count_time_run(err);
    // Stopped before the first instruction of the breakpoint's block (an event or the bound
    // falls due at it or inside it): its instruction has not run, and the run that goes on
    // from here still steps over the breakpoint instead of reporting it again.
    if ((why == Why::Split || why == Why::Deadline) && pc == resuming) {
      resume_at_breakpoint = resuming;
    }
    if (err != UC_ERR_OK) {
      if (auto r = engine_failed(err)) return *r;
      continue;
    }
    if (auto r = engine_stopped(until)) return *r;
  }
}

// Ctrl-C, a watchpoint hit or a bound: the time bound or a debugger's instruction bound. An
// instruction being finished is finished first: a stop is at a place a run can be put back to.
std::optional<RunResult> Board::Impl::bound_reached() {
  if (replaying) return std::nullopt;
  if (g_interrupt) {
    g_interrupt = 0;
    return stopped(Stop::Interrupted, pc);
  }
  if (!watch_hits.empty()) {
    RunResult r = stopped(Stop::Watchpoint, pc);
    r.watch_hits = std::move(watch_hits);
    watch_hits.clear();
    return r;
  }
  if (const auto limit = limit_cycle(); limit && icount >= *limit) {
    if (halt) return halt_result();
    const bool timed_out = !instruction_limit || icount < *instruction_limit ||
                           (time_limit_ms && chip.millis() >= *time_limit_ms);
    if (timed_out) return stopped(Stop::TimeLimit, pc);
    // The cycles of a return just made belong to it: the instruction bound stops after them.
    if (!returned || limit_not_past) return stopped(Stop::InstructionLimit, pc);
  }
  if (limit_not_past && instruction_limit && !halt && !locked_up && exception_cycles_pass_limit()) {
    return stopped(Stop::InstructionLimit, pc);
  }
  return std::nullopt;
}

// Pending exceptions that the current priority lets in, most urgent first; not in the middle of
// an instruction being finished. A return that nothing follows at once costs its cycles now.
void Board::Impl::take_pending_exceptions() {
  if (!replaying && chip.reset_requested()) system_reset();
  bool entered = !replaying;
  while (entered) {
    entered = false;
    if (const auto e = takeable_exception()) {
      if (!enter(*e, pc)) break;
      entered = true;
    }
  }
  if (locked_up) return;
  if (returned) charge_exception_cycles(kReturnCycles);
}

// The engine from `pc` until it stops: at a deadline, an event, `until` (a run that must end
// inside a block: the block is translated anew with its end there, and dropped again after).
uc_err Board::Impl::run_engine(std::uint32_t until) {
  plan_deadline();
  why = Why::None;
  stopped_before = kNoAddress;
  pending_until = 0;
  if (until) uc_ctl_remove_cache(uc, until, until + 2);
  cur_len = 0;
  cur_info = nullptr;
  const uc_err err = uc_emu_start(uc, pc | 1u, until, 0, 0);
  if (until) uc_ctl_remove_cache(uc, until, until + 2);
  if (!marks_wanted.empty()) install_marks();
  return err;
}

// The block in progress ran to its end, or stopped at `pc` inside it (the instruction there did
// not complete). After a bus fault or a write that lets an exception in, the engine's PC is the
// block's start: the instruction is the one that made the access.
void Board::Impl::count_time_run(uc_err err) {
  pc = stopped_before != kNoAddress ? stopped_before : reg(Reg::PC);
  if (why == Why::BusFault || why == Why::MemFault || why == Why::Boundary) pc = access_pc;
  const bool partial = why == Why::BusFault || why == Why::MemFault || why == Why::Boundary ||
                       ((err != UC_ERR_OK || why == Why::Trap) && cur_len > 0 && pc >= cur_addr &&
                        pc < instruction_address(cur_addr, cur_len));
  if (partial) {
    const int index = index_in_block(cur_addr, pc);
    icount = cur_start + static_cast<std::uint64_t>(std::max(index, 0));
  } else {
    icount += cur_len;
  }
  cur_len = 0;
  // An SVC or BKPT is counted, but the chip waits: the run may yet end before it.
  if (why != Why::Svc && why != Why::Bkpt) sync_chip();
  replaying = false;
}

// The instruction at `at` raises an exception of its own (an SVC or BKPT that ran and is
// `counted`, or one that faulted and did not complete), and the debugger's bound that may not be
// passed falls inside that exception's entry: the run ends before the instruction instead, the
// last place before the bound, as it ends before an exception pending there. Run again, the
// instruction raises its exception again. Where no entry follows (the core locks up), or the
// instruction made register accesses before its fault (they would be made twice), nothing
// changes. A register access the chip refused has brought the chip to its cycle: the chip's time
// is one cycle on from the place then.
std::optional<RunResult> Board::Impl::stop_before_raising(std::uint32_t at, bool counted) {
  if (!limit_not_past || !instruction_limit || icount + kEntryCycles <= *instruction_limit ||
      current_priority() <= chip.exception_priority(chip::exc::kHardFault)) {
    return std::nullopt;
  }
  if (insn_access_index >= 0 && insn_access_count > 0 &&
      instruction_address(cur_addr, static_cast<std::uint32_t>(insn_access_index)) == at) {
    return std::nullopt;
  }
  pc = at;
  if (counted) --icount;
  sync_chip();
  return stopped(Stop::InstructionLimit, pc);
}

// An access outside every mapped region, a write to flash, an undefined instruction: a fault;
// anything else the engine reports ends the run.
std::optional<RunResult> Board::Impl::engine_failed(uc_err err) {
  if (err == UC_ERR_FETCH_PROT && inside(pc, 2, kSramBase, kSramSize) && move_sram_into_engine()) {
    return std::nullopt;
  }
  if (err == UC_ERR_FETCH_UNMAPPED && pc >= kExcReturnFloor && chip.exceptions().nesting() != 0) {
    exception_return(pc | 1u);
    return std::nullopt;
  }
  if (const auto cause = engine_fault(err)) {
    if (auto r = stop_before_raising(pc, false)) return r;
    fault(pc, *cause);
    return std::nullopt;
  }
  RunResult r = stopped(Stop::Error, pc);
  r.message = std::string("the emulated core failed: ") + uc_strerror(err);
  return r;
}

// What the engine stopped for, when it stopped without an error.
std::optional<RunResult> Board::Impl::engine_stopped(std::uint32_t until) {
  switch (why) {
    case Why::None: {
      if (until && pc == until) break;  // the end of a run up to an event or breakpoint
      // The engine stops after WFI and WFE: the core sleeps until the next event, as if a
      // loop ran until then. With nothing that could wake it, that is a halt.
      std::uint16_t previous = 0;
      read(pc - 2, std::span(reinterpret_cast<std::uint8_t*>(&previous), 2));
      if (previous != kWfi && previous != kWfe) break;
      if (!chip.next_event() && !time_limit_ms) {
        halt = Halt{pc - 2, is_fault_handler(chip.exceptions().active())};
        return halt_result();
      }
      std::uint64_t wake = icount + kSliceInstructions;
      if (const auto next = chip.next_event()) wake = std::min(wake, *next);
      if (const auto limit = limit_cycle()) wake = std::min(wake, *limit);
      icount = std::max(icount, wake);
      sync_chip();
      break;
    }
    case Why::Deadline:
    case Why::Marks:
      break;
    case Why::FpTrap:
      if (!fp_access_allowed(thumb::fp_coprocessor(code_halfword(pc), code_halfword(pc + 2)))) {
        if (auto r = stop_before_raising(pc, false)) return r;
      }
      fp_instruction_trapped();
      break;
    case Why::Boundary:
      replaying = true;
      replay_seen = 0;
      pending_until = pc + (wide(code_halfword(pc)) ? 4 : 2);
      break;
    case Why::Split:
      pending_until = split_at;
      break;
    case Why::Breakpoint:
      resume_at_breakpoint = pc;
      return stopped(Stop::Breakpoint, pc);
    case Why::SelfLoop:
      halt = Halt{pc, is_fault_handler(chip.exceptions().active())};
      if (!pass_time_halted()) return halt_result();
      break;
    case Why::Svc:
      if (auto r = stop_before_raising(pc - 2, true)) return r;
      sync_chip();
      // The return address is the instruction after the SVC. An SVC that its priority does
      // not let in escalates to a HardFault.
      if (chip.exception_priority(chip::exc::kSvc) < current_priority()) {
        enter(chip::exc::kSvc, pc);
      } else {
        fault(pc, {FaultKind::SvcNotLetIn, std::nullopt, {}});
      }
      break;
    case Why::Bkpt: {
      std::uint16_t insn = 0;
      read(pc, std::span(reinterpret_cast<std::uint8_t*>(&insn), 2));
      if (insn != kBkptSemihosting) {
        if (auto r = stop_before_raising(pc, true)) return r;
      }
      sync_chip();
      if (insn != kBkptSemihosting) {
        // No debugger for any other breakpoint: a HardFault.
        fault(pc, {FaultKind::Breakpoint, std::nullopt, {}});
        break;
      }
      RunResult r;
      if (!semihosting_call(r)) return r;
      break;
    }
    case Why::ExceptionExit:
      exception_return(pc | 1u);
      break;
    case Why::BusFault:
    case Why::MemFault:
      if (auto r = stop_before_raising(pc, false)) return r;
      fault(pc, {FaultKind::BusError, invalid_address, bus_error_detail});
      break;
    case Why::Trap:
      if (auto r = stop_before_raising(pc, false)) return r;
      fault(pc, trap_fault());
      break;
  }
  return std::nullopt;
}

}  // namespace board
