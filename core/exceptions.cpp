// Exceptions as the architecture takes them: ExceptionEntry (PushStack, the vector,
// ExceptionTaken), ExceptionReturn, faults with their escalation to HardFault, and lockup.
#include <array>

#include "core/cpu.h"
#include "core/faults.h"

namespace core {

namespace {

constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1u;  // back to handler mode, main stack
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9u;   // back to thread mode, main stack
constexpr std::uint32_t kExcReturnProcess = 0xFFFFFFFDu;  // back to thread mode, process stack
constexpr std::uint32_t kExcReturnBasicFrame = 1u << 4;   // clear: the frame holds FP state
constexpr std::uint32_t kXpsrFrameAligned = 1u << 9;      // stacked xPSR: a padding word was added
constexpr std::uint32_t kBasicFrameBytes = 32;
constexpr std::uint32_t kExtendedFrameBytes = 104;  // + S0-S15, FPSCR and a reserved word
constexpr std::uint32_t kFpStateOffset = 32;        // where S0 sits in an extended frame
constexpr unsigned kFpStackedRegisters = 16;
constexpr std::uint32_t kFpccrLspen = 1u << 30;

}  // namespace

void Cpu::reset(std::uint32_t vector_table) {
  s_ = State{};
  std::array<std::uint32_t, 2> words{};
  read_frame(vector_table, words);
  s_.r[13] = words[0] & ~3u;
  s_.r[14] = 0xFFFFFFFFu;
  s_.r[15] = words[1] & ~1u;
  s_.t = (words[1] & 1u) != 0;
  locked_up_ = false;
  owes_return_ = false;
  fault_pending_ = false;
  exit_ = Exit::None;
  exit_before_ = false;
  attention_ = 0;
}

// Plain memory the core was given; frames and vector reads go nowhere else.
bool Cpu::read_frame(std::uint32_t address, std::span<std::uint32_t> words) {
  Region* r = region_of(address, static_cast<unsigned>(4 * words.size()));
  if (!r) return false;
  const std::uint8_t* p = r->memory.data + (address - r->memory.base);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = std::uint32_t{p[4 * i]} | std::uint32_t{p[4 * i + 1]} << 8 |
               std::uint32_t{p[4 * i + 2]} << 16 | std::uint32_t{p[4 * i + 3]} << 24;
  }
  return true;
}

bool Cpu::write_frame(std::uint32_t address, std::span<const std::uint32_t> words) {
  Region* r = region_of(address, static_cast<unsigned>(4 * words.size()));
  if (!r || !r->memory.writable) return false;
  std::uint8_t* p = r->memory.data + (address - r->memory.base);
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (unsigned k = 0; k < 4; ++k) p[4 * i + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
  }
  if (!r->code.empty()) invalidate_code(address, static_cast<std::uint32_t>(4 * words.size()));
  return true;
}

void Cpu::charge_exception_cycles(std::uint64_t cycles) {
  owes_return_ = false;
  cycles_ += cycles;
  exception_cycles_ += cycles;
}

bool Cpu::take_pending_exceptions() {
  if (locked_up_) return false;
  while (const auto e = system_.takeable(masks())) {
    if (!enter(*e, s_.r[15])) return false;
  }
  if (owes_return_) charge_exception_cycles(kReturnCycles);
  return true;
}

// ExceptionEntry: the stack pushed, then the exception taken. A failed push or an unusable
// vector is a derived fault, taken as a HardFault; in the HardFault itself the core locks up.
bool Cpu::enter(int exception, std::uint32_t return_address) {
  const Frame frame = push_stack(return_address);
  const auto handler = vector(exception);
  if ((!frame.stacked || !handler) && exception != exc::kHardFault) {
    if (!frame.stacked) return fault({FaultKind::Stacking, return_address, frame.address});
    return fault({FaultKind::Vector, return_address, std::nullopt});
  }
  if (!handler) return lock_up(return_address);
  exception_taken(exception, frame, *handler);
  return true;
}

// PushStack: R0-R3, R12, LR, the return address and xPSR on the stack in use, 8-byte aligned
// (a padding word noted in the stacked xPSR); with an FP context active the frame is extended,
// its FP part only reserved here and filled when the handler first uses the FPU (lazily; with
// FPCCR.LSPEN clear, at once in exception_taken).
Cpu::Frame Cpu::push_stack(std::uint32_t return_address) {
  const std::uint32_t sp = s_.r[13];
  const bool pad = (sp & 4u) != 0;
  Frame frame;
  frame.process = s_.on_process_stack();
  frame.fp = (s_.control & kControlFpca) != 0;
  const std::uint32_t frame_bytes = frame.fp ? kExtendedFrameBytes : kBasicFrameBytes;
  frame.address = (sp - frame_bytes) & ~7u;
  const std::uint32_t xpsr = (s_.xpsr() | kXpsrT) & ~kXpsrFrameAligned;
  const std::array<std::uint32_t, 8> words{
      s_.r[0],  s_.r[1],  s_.r[2],        s_.r[3],
      s_.r[12], s_.r[14], return_address, xpsr | (pad ? kXpsrFrameAligned : 0u)};
  Region* r = region_of(frame.address, frame_bytes);
  frame.stacked = r && r->memory.writable && write_frame(frame.address, words);
  return frame;
}

// The handler's address from the vector table at VTOR; nullopt when the entry cannot be read or
// is not a Thumb address.
std::optional<std::uint32_t> Cpu::vector(int exception) {
  std::array<std::uint32_t, 1> entry{};
  if (!read_frame(system_.vtor() + 4u * static_cast<std::uint32_t>(exception), entry) ||
      (entry[0] & 1u) == 0) {
    return std::nullopt;
  }
  return entry[0] & ~1u;
}

// ExceptionTaken: the exception becomes active, SP points at its frame, LR holds EXC_RETURN,
// the handler runs on the main stack with no FP context (CONTROL.SPSEL and FPCA clear), IPSR
// holds the exception's number, and its cycles are counted.
void Cpu::exception_taken(int exception, const Frame& frame, std::uint32_t handler) {
  charge_exception_cycles(owes_return_ ? kTailChainCycles : kEntryCycles);
  const bool from_thread = !s_.handler_mode();
  system_.activate(exception);
  s_.r[13] = frame.address;
  const std::uint32_t exc_return =
      !from_thread ? kExcReturnHandler : (frame.process ? kExcReturnProcess : kExcReturnThread);
  s_.r[14] = exc_return & ~(frame.fp ? kExcReturnBasicFrame : 0u);
  if (frame.fp) {
    const std::uint32_t fp_state = frame.address + kFpStateOffset;
    if (system_.fpccr() & kFpccrLspen) {
      system_.owe_lazy_state(fp_state);
    } else {
      preserve_fp_state(fp_state);
    }
  }
  s_.set_control(s_.control & ~(kControlSpsel | kControlFpca));
  s_.set_xpsr(kXpsrT | static_cast<std::uint32_t>(exception));
  s_.r[15] = handler;
  s_.event = true;
  s_.exclusive = false;
}

// A synchronous fault: its status recorded, then the configurable fault if SHCSR enables it and
// it can pre-empt, else a HardFault (FORCED); where not even a HardFault can be taken (in the
// HardFault or NMI handler) the core locks up. False on lockup.
bool Cpu::fault(const Fault& f) {
  const FaultStatus status = fault_status(f.kind);
  const int execution = system_.execution_priority(masks());
  const bool configurable = status.exception != exc::kHardFault;
  const bool enabled = configurable && (system_.shcsr() & status.enable) != 0 &&
                       system_.priority(status.exception) < execution;
  const std::uint32_t hfsr = enabled || !configurable ? status.hfsr : status.hfsr | kHfsrForced;
  system_.record_fault(f, status.cfsr, hfsr);
  if (enabled) return enter(status.exception, f.pc);
  if (execution <= system_.priority(exc::kHardFault)) return lock_up(f.pc);
  return enter(exc::kHardFault, f.pc);
}

bool Cpu::take_fault() {
  fault_pending_ = false;
  return fault(fault_);
}

// An SVC that its priority does not let in escalates to a HardFault.
bool Cpu::take_svc() {
  if (system_.priority(exc::kSvc) < system_.execution_priority(masks())) {
    return enter(exc::kSvc, s_.r[15]);
  }
  return fault({FaultKind::SvcNotLetIn, s_.r[15], std::nullopt});
}

bool Cpu::lock_up(std::uint32_t address) {
  locked_up_ = true;
  s_.r[15] = address;
  return false;
}

// ExceptionReturn: the frame popped from the stack EXC_RETURN names, the exception no longer
// active, the core back in the mode and on the stack it names. Any other value, or a return to
// a mode the nesting does not allow, is an INVPC fault; a frame that cannot be read is an
// unstacking fault. Both are taken at once, with EXC_RETURN as the faulting address.
void Cpu::exception_return(std::uint32_t exc_return) {
  const bool fp_frame = (exc_return & kExcReturnBasicFrame) == 0;
  const std::uint32_t target = exc_return | kExcReturnBasicFrame;
  const bool to_process = target == kExcReturnProcess;
  const bool to_thread = target == kExcReturnThread || to_process;
  const bool to_handler = target == kExcReturnHandler;
  const unsigned nesting = system_.nesting();
  const std::uint32_t at = exc_return & ~1u;
  if (nesting == 0 || (!to_thread && !to_handler) || (to_thread && nesting != 1) ||
      (to_handler && nesting < 2)) {
    fault_ = {FaultKind::InvalidPc, at, exc_return};
    fault_pending_ = true;
    return;
  }
  const std::uint32_t sp = to_process ? s_.psp() : s_.msp();
  std::array<std::uint32_t, 8> w{};
  std::array<std::uint32_t, kFpStackedRegisters + 1> fp{};
  if ((sp & 3u) != 0 || !read_frame(sp, w) || (fp_frame && !read_frame(sp + kFpStateOffset, fp))) {
    fault_ = {FaultKind::Unstacking, at, sp};
    fault_pending_ = true;
    return;
  }
  system_.deactivate();
  owes_return_ = true;
  if (fp_frame) {
    // The FP state comes back from the frame, unless it was never saved there: then the
    // registers still hold it.
    if ((system_.fpccr() & 1u) != 0 && system_.fpcar() == sp + kFpStateOffset) {
      system_.settle_lazy_state();
    } else {
      for (unsigned i = 0; i < kFpStackedRegisters; ++i) s_.s[i] = fp[i];
      s_.fpscr = fp[kFpStackedRegisters] & kFpscrMask;
    }
  }
  s_.r[0] = w[0];
  s_.r[1] = w[1];
  s_.r[2] = w[2];
  s_.r[3] = w[3];
  s_.r[12] = w[4];
  s_.r[14] = w[5];
  s_.r[15] = w[6] & ~1u;
  const auto ipsr = static_cast<std::uint32_t>(system_.active());
  s_.set_xpsr((w[7] & ~(kXpsrFrameAligned | kXpsrIpsr)) | ipsr);
  s_.set_control((s_.control & ~(kControlFpca | kControlSpsel)) | (fp_frame ? kControlFpca : 0u) |
                 (to_process ? kControlSpsel : 0u));
  s_.r[13] = sp + (fp_frame ? kExtendedFrameBytes : kBasicFrameBytes) +
             ((w[7] & kXpsrFrameAligned) ? 4u : 0u);
  s_.event = true;
  s_.exclusive = false;
}

// S0-S15 and FPSCR, as an extended frame holds them from its ninth word on.
bool Cpu::preserve_fp_state(std::uint32_t address) {
  std::array<std::uint32_t, kFpStackedRegisters + 1> words{};
  for (unsigned i = 0; i < kFpStackedRegisters; ++i) words[i] = s_.s[i];
  words[kFpStackedRegisters] = s_.fpscr;
  return write_frame(address, words);
}

}  // namespace core
