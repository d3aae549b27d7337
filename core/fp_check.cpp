// ExecuteFPCheck: whether the FPU may be used now, and the FP state owed to an exception frame.
#include "core/cpu.h"

namespace core {

namespace {

constexpr std::uint32_t kFpccrLspact = 1u << 0;
constexpr std::uint32_t kFpccrAspen = 1u << 31;
// AHP, DN, FZ and RMode: the part of FPSCR a new FP context takes from FPDSCR.
constexpr std::uint32_t kFpscrDefaults = 0x1Fu << 22;

}  // namespace

// CPACR's field for CP10 (CP11 must be the same; the core follows CP10): full access, or access
// for privileged code. Then the FP state a frame lazily reserved is saved there, and with
// FPCCR.ASPEN a new FP context begins (CONTROL.FPCA set, FPSCR's AHP, DN, FZ and RMode from
// FPDSCR) if none is active.
void Cpu::execute_fp_check() {
  const std::uint32_t field = (system_.cpacr() >> 20) & 3u;
  if (field != 3u && !(field == 1u && s_.privileged())) raise(FaultKind::NoCoprocessor);
  if ((system_.fpccr() & kFpccrLspact) != 0) {
    if (!preserve_fp_state(system_.fpcar())) raise(FaultKind::LazyStacking);
    system_.settle_lazy_state();
  }
  if ((system_.fpccr() & kFpccrAspen) != 0 && (s_.control & kControlFpca) == 0) {
    s_.fpscr = (s_.fpscr & ~kFpscrDefaults) | (system_.fpdscr() & kFpscrDefaults);
    s_.control |= kControlFpca;
  }
}

}  // namespace core
