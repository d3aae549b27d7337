// What a debugger needs of the board: a bound in instructions, data watchpoints, the FP and
// special registers, and the board's whole state saved and put back.
#include "board/machine.h"

namespace board {

// Counts in the core's cycles, the same scale as the limit below, so the two can be compared
// directly; the core's separate instruction count is used only by save and restore here.
std::uint64_t Board::instructions() const {
  return impl_->cpu.cycles();
}
// The count is a position on the cycle scale, not a distance from here: 1000 set at cycle 900
// leaves 100 to run. nullopt lifts the bound; a time limit still applies, and the earlier of the
// two wins.
void Board::set_instruction_limit(std::optional<std::uint64_t> count, bool not_past) {
  impl_->bounds.instruction_limit = count;
  impl_->bounds.not_past = not_past;
}

bool Board::owes_return_cycles() const {
  return impl_->cpu.owes_return();
}

// While a watchpoint is set the core reaches SRAM through the bus, which checks each access
// before it is made.
void Board::add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind) {
  impl_->watch.add(address, length, kind);
  impl_->cpu.set_direct(kSramBase, false);
}
// Hits already recorded stay in the list; only the watchpoints go, and SRAM is direct again.
void Board::clear_watchpoints() {
  impl_->watch.clear();
  impl_->cpu.set_direct(kSramBase, true);
}

void Board::mask_interrupts(bool on) {
  impl_->system.mask_interrupts(on);
}

bool Board::interrupt_takeable() {
  Impl& b = *impl_;
  if (b.cpu.locked_up() || b.st.halt) return false;
  // Asked past the stepping mask, so an interrupt that mask_interrupts holds back still counts.
  // The question also brings the chip to the core's cycle. A takeable NMI or fault gives false.
  const auto t = b.system.unmasked_takeable(b.cpu.masks());
  return t && is_interrupt(*t);
}

void Board::forget_breakpoint_stop() {
  impl_->st.resume_at_breakpoint = kNoAddress;
}

std::uint32_t Board::extra_reg(ExtraReg r) const {
  const core::State& s = impl_->cpu.state();
  const int n = static_cast<int>(r);
  // Values 0 to 31 are S0 to S31: the debug port turns REGSEL 70 into 70 - 64 = 6, hence S6.
  if (n < 32) return s.s[static_cast<std::size_t>(n)];
  switch (r) {
    case ExtraReg::FPSCR:
      return s.fpscr;
    case ExtraReg::MSP:
      return s.msp();
    case ExtraReg::PSP:
      return s.psp();
    case ExtraReg::PRIMASK:
      return s.primask ? 1u : 0u;
    case ExtraReg::BASEPRI:
      return s.basepri;
    case ExtraReg::FAULTMASK:
      return s.faultmask ? 1u : 0u;
    case ExtraReg::CONTROL:
      return s.control;
    default:
      return 0;
  }
}

void Board::set_extra_reg(ExtraReg r, std::uint32_t value) {
  core::State& s = impl_->cpu.state();
  const int n = static_cast<int>(r);
  if (n < 32) {
    s.s[static_cast<std::size_t>(n)] = value;
    return;
  }
  switch (r) {
    case ExtraReg::FPSCR:
      s.fpscr = value & core::kFpscrMask;
      break;
    case ExtraReg::MSP:
      s.set_msp(value);
      break;
    case ExtraReg::PSP:
      s.set_psp(value);
      break;
    case ExtraReg::PRIMASK:
      s.primask = (value & 1u) != 0;
      break;
    case ExtraReg::BASEPRI:
      // Only the low byte is kept: 0x150 becomes 0x50.
      s.basepri = static_cast<std::uint8_t>(value);
      break;
    case ExtraReg::FAULTMASK:
      s.faultmask = (value & 1u) != 0;
      break;
    case ExtraReg::CONTROL:
      s.set_control(value);
      break;
    default:
      break;
  }
}

// Watchpoints, run bounds and the interrupt mask are not part of a snapshot, so they stay as they
// are across a restore.
std::shared_ptr<const Snapshot> Board::save() const {
  const Impl& b = *impl_;
  auto s = std::make_shared<Snapshot>();
  s->core = b.cpu.state();
  s->cycles = b.cpu.cycles();
  s->instructions = b.cpu.instructions();
  s->exception_cycles = b.cpu.exception_cycles();
  s->owes_return = b.cpu.owes_return();
  s->locked_up = b.cpu.locked_up();
  s->sram.assign(b.memory.sram().begin(), b.memory.sram().end());
  s->chip = b.chip;
  s->handles = b.semihosting.handles();
  s->console = b.console.mark();
  s->run = b.st;
  s->access_pc = b.bus.access_pc();
  s->last_fault = b.system.last_fault();
  return s;
}

void Board::restore(const Snapshot& s, bool rewind_console) {
  Impl& b = *impl_;
  b.cpu.state() = s.core;
  b.cpu.set_cycles(s.cycles);
  b.cpu.set_instructions(s.instructions);
  b.cpu.set_exception_cycles(s.exception_cycles);
  b.cpu.set_owes_return(s.owes_return);
  b.cpu.set_locked_up(s.locked_up);
  b.memory.write(kSramBase, s.sram);
  // Assigned in place, so references held to this chip object stay valid.
  b.chip = s.chip;
  b.semihosting.set_handles(s.handles);
  // Without the rewind, console output made since the snapshot is kept.
  if (rewind_console) b.console.rewind(s.console);
  b.st = s.run;
  b.bus.set_access_pc(s.access_pc);
  b.system.set_last_fault(s.last_fault);
}

// Capacities rather than sizes, since a vector or string holds its whole allocation.
std::size_t Board::snapshot_bytes(const Snapshot& s) const {
  return sizeof(Snapshot) + s.sram.capacity() + 4 * sizeof(chip::Adc) +
         2 * sizeof(chip::AdcCommon) + s.chip.trace().all().capacity() * sizeof(chip::Access) +
         s.chip.violations().capacity() * sizeof(chip::Violation) + s.last_fault.capacity();
}

}  // namespace board
