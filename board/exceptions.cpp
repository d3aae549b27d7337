// Exceptions as the architecture takes them: the stack pushed, the exception taken, the
// exception return, derived faults and lockup; the FP state in extended frames.
#include "board/board_impl.h"

#include <algorithm>

namespace board {

namespace {

// The special registers the engine keeps from unprivileged code (CONTROL it shows to it).
bool privileged_only(int engine_reg) {
  return engine_reg == UC_ARM_REG_MSP || engine_reg == UC_ARM_REG_PSP ||
         engine_reg == UC_ARM_REG_PRIMASK || engine_reg == UC_ARM_REG_BASEPRI ||
         engine_reg == UC_ARM_REG_FAULTMASK;
}

}  // namespace

// The exception state is the chip's; the masks live in the engine's registers and are handed
// over before each question. The engine shows them to unprivileged code as zero: they hold all
// the same.
void Board::Impl::hand_masks() {
  std::uint32_t primask = 0, faultmask = 0, basepri = 0;
  const auto read_masks = [&] {
    uc_reg_read(uc, UC_ARM_REG_PRIMASK, &primask);
    uc_reg_read(uc, UC_ARM_REG_FAULTMASK, &faultmask);
    uc_reg_read(uc, UC_ARM_REG_BASEPRI, &basepri);
  };
  read_masks();
  if ((primask | faultmask | basepri) == 0 && lift_npriv()) {
    read_masks();
    set_engine_control(engine_control() | kControlNpriv);
  }
  chip.exceptions().set_masks(
      {(primask & 1u) != 0, (faultmask & 1u) != 0, static_cast<std::uint8_t>(basepri)});
}

int Board::Impl::current_priority() {
  hand_masks();
  return chip.exceptions().execution_priority();
}

std::optional<int> Board::Impl::takeable_exception() {
  hand_masks();
  return chip.exceptions().takeable();
}

// Exception entry: the stack pushed, then the exception taken. A failed push or an unusable
// vector is a derived fault, taken as a HardFault; in the HardFault itself the core locks up.
// False when the core locks up instead.
bool Board::Impl::enter(int exception, std::uint32_t return_address) {
  const Frame frame = push_stack(return_address);
  const auto handler = vector(exception);
  if ((!frame.stacked || !handler) && exception != chip::exc::kHardFault) {
    if (!frame.stacked) return fault(return_address, {FaultKind::Stacking, frame.address, {}});
    return fault(return_address, {FaultKind::Vector, std::nullopt, {}});
  }
  if (!handler) {
    locked_up = true;
    return false;
  }
  exception_taken(exception, frame, *handler);
  return true;
}

// PushStack: R0-R3, R12, LR, the return address and xPSR on the current stack (the process
// stack for thread code with CONTROL.SPSEL set, else the main stack), 8-byte aligned (a padding
// word noted in the stacked xPSR); with an FP context active the frame is extended, its FP part
// only reserved here and filled when the handler first uses the FPU (lazy stacking; with
// FPCCR.LSPEN clear, at once in exception_taken).
Board::Impl::Frame Board::Impl::push_stack(std::uint32_t return_address) {
  const std::uint32_t sp = reg(Reg::SP) & ~3u;
  const bool pad = (sp & 4u) != 0;
  const std::uint32_t control = engine_control();
  Frame frame;
  frame.process = chip.exceptions().nesting() == 0 && (control & kControlSpsel) != 0;
  // CONTROL.FPCA is the engine's: it sets it on the first FP instruction whatever FPCCR.ASPEN
  // says, so a cleared ASPEN is not followed here.
  frame.fp = (control & kControlFpca) != 0;
  const std::uint32_t frame_bytes = frame.fp ? kExtendedFrameBytes : kBasicFrameBytes;
  frame.address = (sp - frame_bytes) & ~7u;
  const std::uint32_t xpsr = (reg(Reg::XPSR) | kXpsrThumb) & ~kXpsrFrameAligned;
  const std::array<std::uint32_t, 8> words{
      reg(Reg::R0),  reg(Reg::R1), reg(Reg::R2),   reg(Reg::R3),
      reg(Reg::R12), reg(Reg::LR), return_address, xpsr | (pad ? kXpsrFrameAligned : 0u)};
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t k = 0; k < 4; ++k)
      bytes[4 * i + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
  }
  frame.stacked =
      inside(frame.address, frame_bytes, kSramBase, kSramSize) && write(frame.address, bytes);
  return frame;
}

// The handler's address from the vector table at VTOR; nullopt when the entry cannot be read or
// is not a Thumb address.
std::optional<std::uint32_t> Board::Impl::vector(int exception) const {
  std::uint32_t entry = 0;
  if (!read(chip.scb().vtor() + 4u * static_cast<std::uint32_t>(exception),
            std::span(reinterpret_cast<std::uint8_t*>(&entry), 4)) ||
      (entry & 1u) == 0) {
    return std::nullopt;
  }
  return entry & ~1u;
}

// ExceptionTaken: the exception becomes active, SP points at its frame, LR holds EXC_RETURN,
// the handler runs on the main stack with no FP context (CONTROL.SPSEL and FPCA clear), IPSR
// holds the exception's number, and the handler runs next; its cycles are counted. CONTROL
// changes while the engine is still in thread mode: only there does it move SP from the process
// stack to the main stack.
void Board::Impl::exception_taken(int exception, const Frame& frame, std::uint32_t handler) {
  charge_exception_cycles(returned ? kTailChainCycles : kEntryCycles);
  const bool from_thread = chip.exceptions().nesting() == 0;
  chip.exceptions().activate(exception);
  set_reg(Reg::SP, frame.address);
  const std::uint32_t exc_return =
      !from_thread ? kExcReturnHandler : (frame.process ? kExcReturnProcess : kExcReturnThread);
  set_reg(Reg::LR, exc_return & ~(frame.fp ? kExcReturnBasicFrame : 0u));
  if (frame.fp) {
    // With lazy saving on (FPCCR.LSPEN, at reset), the FP part is owed until the handler first
    // uses the FPU; without it, it is saved now.
    const std::uint32_t fp_state = frame.address + kFpStateOffset;
    if (chip.scb().fpccr() & chip::kFpccrLspen) {
      chip.scb().owe_lazy_state(fp_state);
    } else {
      save_fp_state(fp_state);
    }
  }
  const std::uint32_t control = engine_control();
  const std::uint32_t handler_control = control & ~(kControlSpsel | kControlFpca);
  if (handler_control != control) set_engine_control(handler_control);
  set_reg(Reg::XPSR, kXpsrThumb | static_cast<std::uint32_t>(exception));
  pc = handler;
  plan_attention();
  ++stats.exceptions;
  resume_at_breakpoint = kNoAddress;
}

// A synchronous fault at `address`. The configurable fault exceptions are never enabled by this
// system, so every fault is taken as a HardFault; one that happens where a HardFault cannot be
// taken (in the HardFault or NMI handler) locks the core up.
bool Board::Impl::fault(std::uint32_t address, const FaultCause& cause) {
  record_fault(address, cause);
  if (current_priority() <= chip.exception_priority(chip::exc::kHardFault)) return lock_up(address);
  return enter(chip::exc::kHardFault, address);
}

// The fault status as the core sets it: the configurable fault's bit in CFSR (its address in
// BFAR where there is one) and HFSR FORCED, since every such fault escalates here; the cause and
// place for the stop message.
void Board::Impl::record_fault(std::uint32_t at, const FaultCause& cause) {
  using K = FaultKind;
  std::uint32_t cfsr = 0, hfsr = chip::kHfsrForced;
  const auto address = cause.address ? hex(*cause.address) : std::string();
  std::string what;
  bool instruction = true;  // `at` is the faulting instruction
  switch (cause.kind) {
    case K::UnmappedRead:
      cfsr = chip::kCfsrPreciseErr | chip::kCfsrBfarValid;
      what = "unmapped read at " + address;
      break;
    case K::UnmappedWrite:
      cfsr = chip::kCfsrPreciseErr | chip::kCfsrBfarValid;
      what = "unmapped write at " + address;
      break;
    case K::FlashWrite:
      cfsr = chip::kCfsrPreciseErr | chip::kCfsrBfarValid;
      what = "write to flash at " + address;
      break;
    case K::BusError:
      cfsr = chip::kCfsrPreciseErr | chip::kCfsrBfarValid;
      what = cause.detail;
      break;
    case K::Unaligned:
      cfsr = chip::kCfsrUnaligned;
      what = "unaligned access";
      break;
    case K::UndefinedInstruction:
      cfsr = chip::kCfsrUndefInstr;
      what = "undefined instruction";
      break;
    case K::FpuDisabled:
      cfsr = chip::kCfsrNoCp;
      what = "FPU disabled (CPACR)";
      break;
    case K::BadExcReturn:
      cfsr = chip::kCfsrInvPc;
      what = "bad EXC_RETURN " + address;
      instruction = false;
      break;
    case K::InvalidState:
      cfsr = chip::kCfsrInvState;
      what = "invalid state (Thumb bit clear)";
      break;
    case K::InstructionFetch:
      cfsr = chip::kCfsrIbusErr;
      what = "instruction fetch from " + hex(at);
      instruction = false;
      break;
    case K::Breakpoint:
      hfsr = chip::kHfsrDebugEvt;
      what = "breakpoint with no debugger";
      break;
    case K::SvcNotLetIn:
      what = "SVC its priority does not let in";
      break;
    case K::Stacking:
      cfsr = chip::kCfsrStkErr;
      what = "stacking an exception frame at " + address;
      break;
    case K::Unstacking:
      cfsr = chip::kCfsrUnstkErr;
      what = "unstacking an exception frame at " + address;
      instruction = false;
      break;
    case K::Vector:
      hfsr = chip::kHfsrVectTbl;
      what = "vector table read";
      break;
  }
  chip.scb().record_fault(cfsr, hfsr, cause.address);
  last_fault = instruction ? what + " by the instruction at " + where(at) : what;
}

// Lockup: the core stops at `address` and takes nothing any more.
bool Board::Impl::lock_up(std::uint32_t address) {
  locked_up = true;
  pc = address;
  return false;
}

// Entry, tail-chaining and return take the core's time; a return's cycles are counted once it is
// known whether the next handler follows at once.
void Board::Impl::charge_exception_cycles(std::uint64_t cycles) {
  returned = false;
  icount += cycles;
  exception_cycles += cycles;
  sync_chip();
}

// ExceptionReturn: the frame popped from the stack EXC_RETURN names (the process stack only for
// a return to thread mode), the exception no longer active, the core back in the mode and on the
// stack it names. Any other value, or a return to a mode the nesting does not allow, is an
// invalid one (INVPC); a frame that cannot be read is an unstacking fault.
bool Board::Impl::exception_return(std::uint32_t exc_return) {
  const bool fp_frame = (exc_return & kExcReturnBasicFrame) == 0;
  const std::uint32_t target = exc_return | kExcReturnBasicFrame;
  const bool to_process = target == kExcReturnProcess;
  const bool to_thread = target == kExcReturnThread || to_process;
  const bool to_handler = target == kExcReturnHandler;
  const std::size_t nesting = chip.exceptions().nesting();
  if (nesting == 0 || (!to_thread && !to_handler) || (to_thread && nesting != 1) ||
      (to_handler && nesting < 2)) {
    return fault(exc_return & ~1u, {FaultKind::BadExcReturn, exc_return, {}});
  }
  const std::uint32_t sp = to_process ? special_reg(UC_ARM_REG_PSP) : reg(Reg::SP);
  std::array<std::uint8_t, 32> bytes{};
  if ((sp & 3u) != 0 || !read(sp, bytes) ||
      (fp_frame && !inside(sp, kExtendedFrameBytes, kSramBase, kSramSize))) {
    return fault(exc_return & ~1u, {FaultKind::Unstacking, sp, {}});
  }
  std::array<std::uint32_t, 8> w{};
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
           std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
  }
  chip.exceptions().deactivate();
  returned = true;
  if (fp_frame) {
    // The FP state comes back from the frame, unless it was never saved there: then the
    // registers still hold it.
    if (chip.scb().lazy_state_active() && chip.scb().fpcar() == sp + kFpStateOffset) {
      chip.scb().settle_lazy_state();
    } else {
      restore_fp_state(sp + kFpStateOffset);
    }
  }
  set_reg(Reg::R0, w[0]);
  set_reg(Reg::R1, w[1]);
  set_reg(Reg::R2, w[2]);
  set_reg(Reg::R3, w[3]);
  set_reg(Reg::R12, w[4]);
  set_reg(Reg::LR, w[5]);
  pc = w[6] & ~1u;
  const std::uint32_t ipsr = static_cast<std::uint32_t>(chip.exceptions().active());
  set_reg(Reg::XPSR, (w[7] & ~(kXpsrFrameAligned | kXpsrIpsr)) | ipsr | kXpsrThumb);
  // Now in the mode returned to, and still on the main stack: setting SPSEL in thread mode moves
  // the engine's SP to the process stack, which then takes the popped frame's end.
  const std::uint32_t control = engine_control();
  const std::uint32_t next_control = (control & ~(kControlFpca | kControlSpsel)) |
                                     (fp_frame ? kControlFpca : 0u) |
                                     (to_process ? kControlSpsel : 0u);
  if (next_control != control) set_engine_control(next_control);
  set_reg(Reg::SP, sp + (fp_frame ? kExtendedFrameBytes : kBasicFrameBytes) +
                       ((w[7] & kXpsrFrameAligned) ? 4u : 0u));
  plan_attention();
  return true;
}

// CPACR's field for the coprocessor: full access, or access for privileged code.
bool Board::Impl::fp_access_allowed(int coprocessor) const {
  const std::uint32_t field = (chip.scb().cpacr() >> (2 * coprocessor)) & 3u;
  if (field != 1u) return field == 3u;
  return chip.exceptions().nesting() != 0 || (engine_control() & 1u) == 0;  // privileged
}

// Whether a floating-point instruction must stop the core before it runs, and so which blocks
// the block hook looks at more closely.
void Board::Impl::plan_attention() {
  fp_trap = chip.scb().lazy_state_active() || !fp_access_allowed(10) || !fp_access_allowed(11);
  attention = static_cast<std::uint8_t>(kAttentionSelfLoop | (fp_trap ? kAttentionFp : 0) |
                                        (has_breakpoints ? kAttentionBreakpoint : 0));
  if (breakpoints.size() != breakpoints_marked) mark_breakpoints();
}

// The core stopped before a floating-point instruction at `pc`: without access it is a NOCP
// UsageFault (a HardFault here), else the FP state owed to a frame is saved first and the
// instruction runs.
void Board::Impl::fp_instruction_trapped() {
  const int coprocessor = thumb::fp_coprocessor(code_halfword(pc), code_halfword(pc + 2));
  if (!fp_access_allowed(coprocessor)) {
    fault(pc, {FaultKind::FpuDisabled, std::nullopt, {}});
    return;
  }
  if (chip.scb().lazy_state_active()) {
    save_fp_state(chip.scb().fpcar());
    chip.scb().settle_lazy_state();
    plan_attention();
  }
  fp_checked = pc;
}

// S0-S15 and FPSCR, as an extended frame holds them from its ninth word on.
void Board::Impl::save_fp_state(std::uint32_t address) {
  std::array<std::uint32_t, kFpStackedRegisters + 1> words{};
  for (unsigned i = 0; i < kFpStackedRegisters; ++i) {
    uc_reg_read(uc, UC_ARM_REG_S0 + static_cast<int>(i), &words[i]);
  }
  uc_reg_read(uc, UC_ARM_REG_FPSCR, &words[kFpStackedRegisters]);
  write(address, std::span(reinterpret_cast<const std::uint8_t*>(words.data()), sizeof words));
}

bool Board::Impl::restore_fp_state(std::uint32_t address) {
  std::array<std::uint32_t, kFpStackedRegisters + 1> words{};
  if (!read(address, std::span(reinterpret_cast<std::uint8_t*>(words.data()), sizeof words))) {
    return false;
  }
  for (unsigned i = 0; i < kFpStackedRegisters; ++i) {
    uc_reg_write(uc, UC_ARM_REG_S0 + static_cast<int>(i), &words[i]);
  }
  uc_reg_write(uc, UC_ARM_REG_FPSCR, &words[kFpStackedRegisters]);
  return true;
}

std::uint32_t Board::Impl::engine_control() const {
  std::uint32_t control = 0;
  uc_reg_read(uc, UC_ARM_REG_CONTROL, &control);
  return control;
}

void Board::Impl::set_engine_control(std::uint32_t control) {
  lift_npriv();
  uc_reg_write(uc, UC_ARM_REG_CONTROL, &control);
  refresh_core_state();
}

// The engine takes writes to CONTROL, MSP, PSP and the masks only from privileged code, and shows
// it alone MSP, PSP and the masks; the core's own steps and a debugger have them always. For
// thread code with CONTROL.nPRIV set, nPRIV is cleared from handler mode (the engine is there for
// a moment, its SP banks swapped there and back by itself). True when it was cleared: the caller
// sets it again.
bool Board::Impl::lift_npriv() {
  const std::uint32_t control = engine_control();
  if ((control & kControlNpriv) == 0) return false;
  const std::uint32_t xpsr = reg(Reg::XPSR);
  if ((xpsr & kXpsrIpsr) != 0) return false;
  set_reg(Reg::XPSR, xpsr | chip::exc::kHardFault);  // any exception number is handler mode
  const std::uint32_t privileged = control & ~kControlNpriv;
  uc_reg_write(uc, UC_ARM_REG_CONTROL, &privileged);
  set_reg(Reg::XPSR, xpsr);
  return true;
}

// An engine register as the core's own steps and a debugger see it (special registers included).
std::uint32_t Board::Impl::special_reg(int engine_reg) {
  const bool lifted = privileged_only(engine_reg) && lift_npriv();
  std::uint32_t value = 0;
  uc_reg_read(uc, engine_reg, &value);
  if (lifted) set_engine_control(engine_control() | kControlNpriv);
  return value;
}

void Board::Impl::set_special_reg(int engine_reg, std::uint32_t value) {
  if (engine_reg == UC_ARM_REG_CONTROL) {
    set_engine_control(value);
    return;
  }
  const bool lifted = privileged_only(engine_reg) && lift_npriv();
  uc_reg_write(uc, engine_reg, &value);
  if (lifted) set_engine_control(engine_control() | kControlNpriv);
}

}  // namespace board
