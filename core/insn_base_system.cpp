// The base Thumb instructions that reach the core's own state: CPS, MRS and MSR with their
// privilege rules, IT, the hints (sleep, events), the barriers and UDF.
#include "core/insn_base.h"

namespace core::insn {

using namespace ops;

namespace {

// SYSm: the special registers ARMv7-M defines.
constexpr u32 kSysApsr = 0, kSysMsp = 8, kSysPrimask = 16, kSysBasepri = 17, kSysBasepriMax = 18,
              kSysFaultmask = 19, kSysControl = 20;
constexpr u32 kApsrBits = 0xF80F0000u;  // N Z C V Q and GE[3:0]
// Only bits 7:4 of a priority exist on this core.
constexpr u32 kPriorityBits = 0xF0u;

bool valid_sysm(u32 SYSm) {
  return (SYSm <= 3) || (SYSm >= 5 && SYSm <= 9) || (SYSm >= kSysPrimask && SYSm <= kSysControl);
}

bool same(const Masks& a, const Masks& b) {
  return a.primask == b.primask && a.faultmask == b.faultmask && a.basepri == b.basepri;
}

// FAULTMASK may be set only where the execution priority is above -1 (not in the HardFault or
// NMI handler, nor with FAULTMASK already set).
bool may_set_faultmask(Cpu& c) {
  return c.system().execution_priority(c.masks()) > -1;
}

// A change of the masks or of CONTROL ends the run after the instruction, so that the caller
// sees an exception that may now be taken.
void stop_if_changed(Cpu& c, const Masks& before, u32 control_before) {
  if (!same(before, c.masks()) || control_before != c.state().control) c.request_stop();
}

}  // namespace

// CPSIE/CPSID: privileged code only (unprivileged, no effect). I and F both clear is
// UNPREDICTABLE; this core: no effect.
void CPS_T1(Cpu& c, u32 disable, u32 I, u32 F) {
  State& s = c.state();
  if (!s.privileged()) return;
  const Masks before = c.masks();
  if (disable == 0) {
    if (I != 0) s.primask = false;
    if (F != 0) s.faultmask = false;
  } else {
    if (I != 0) s.primask = true;
    if (F != 0 && may_set_faultmask(c)) s.faultmask = true;
  }
  stop_if_changed(c, before, s.control);
}

// UNPREDICTABLE inside an IT block; this core: UNDEFINED (when its condition passes). A first
// condition of 1111, or AL with an else slot (also UNPREDICTABLE): every instruction of the
// block runs.
void IT_T1(Cpu& c, u32 firstcond, u32 mask) {
  undefined_if(c, c.state().in_it_block());
  c.set_itstate(static_cast<std::uint8_t>(firstcond << 4 | mask));
}

// The hints, one function for both encodings of each.
void NOP(Cpu&) {}
void YIELD(Cpu&) {}
void WFE(Cpu& c) {
  State& s = c.state();
  if (s.event) {
    s.event = false;
  } else {
    c.exit_after(Exit::Sleep);
  }
}
void WFI(Cpu& c) {
  c.exit_after(Exit::Sleep);
}
void SEV(Cpu& c) {
  c.state().event = true;
}
// A hint to the debug system: nothing on this core.
void DBG_T1(Cpu&, u32) {}

// With one core and in-order memory the barriers have nothing to wait for.
void DSB_T1(Cpu&) {}
void DMB_T1(Cpu&) {}
void ISB_T1(Cpu&) {}

void UDF_T2(Cpu& c, u32) {
  c.undefined();
}

// MRS: APSR, IPSR and EPSR in any combination (EPSR reads as zero), the stack pointers for
// privileged code (zero for unprivileged), the masks and CONTROL for all. UNPREDICTABLE with
// Rd SP or PC, or a SYSm ARMv7-M does not define; this core: UNDEFINED.
void MRS_T1(Cpu& c, u32 d, u32 SYSm) {
  undefined_if(c, BadReg(d) || !valid_sysm(SYSm));
  const State& s = c.state();
  u32 value = 0;
  switch (SYSm >> 3) {
    case kSysApsr >> 3:
      if ((SYSm & 1u) != 0) value |= s.ipsr;
      if ((SYSm & 4u) == 0) value |= s.apsr() & kApsrBits;
      break;
    case kSysMsp >> 3:
      if (s.privileged()) value = (SYSm & 7u) == 0 ? s.msp() : s.psp();
      break;
    default:
      switch (SYSm) {
        case kSysPrimask:
          value = s.primask ? 1u : 0u;
          break;
        case kSysBasepri:
        case kSysBasepriMax:
          value = s.basepri;
          break;
        case kSysFaultmask:
          value = s.faultmask ? 1u : 0u;
          break;
        default:
          value = s.control & (kControlNpriv | kControlSpsel | kControlFpca);
          break;
      }
      break;
  }
  c.W(d, value);
}

// MSR: the APSR's fields by mask (NZCVQ: mask bit 1, GE: mask bit 0) for all; IPSR and EPSR
// ignore writes; the stack pointers, the masks and CONTROL for privileged code only
// (unprivileged writes are ignored). BASEPRI_MAX only raises the priority mask. CONTROL.SPSEL
// changes in thread mode only. UNPREDICTABLE with Rn SP or PC, or a SYSm ARMv7-M does not
// define; this core: UNDEFINED. A mask of 00 (also UNPREDICTABLE) writes nothing to the APSR;
// registers other than the APSR do not look at the mask.
void MSR_reg_T1(Cpu& c, u32 n, u32 mask, u32 SYSm) {
  undefined_if(c, BadReg(n) || !valid_sysm(SYSm));
  State& s = c.state();
  const u32 value = c.R(n);
  if ((SYSm >> 3) == (kSysApsr >> 3)) {
    if ((SYSm & 4u) == 0) {
      if ((mask & 1u) != 0) s.set_apsr_g(value);
      if ((mask & 2u) != 0) s.set_apsr_nzcvq(value);
    }
    return;
  }
  if (!s.privileged()) return;
  if ((SYSm >> 3) == (kSysMsp >> 3)) {
    if ((SYSm & 7u) == 0) {
      s.set_msp(value);
    } else {
      s.set_psp(value);
    }
    return;
  }
  const Masks before = c.masks();
  const u32 control = s.control;
  const auto priority = static_cast<std::uint8_t>(value & kPriorityBits);
  switch (SYSm) {
    case kSysPrimask:
      s.primask = (value & 1u) != 0;
      break;
    case kSysBasepri:
      s.basepri = priority;
      break;
    case kSysBasepriMax:
      if (priority != 0 && (s.basepri == 0 || priority < s.basepri)) s.basepri = priority;
      break;
    case kSysFaultmask:
      if ((value & 1u) == 0) {
        s.faultmask = false;
      } else if (may_set_faultmask(c)) {
        s.faultmask = true;
      }
      break;
    default: {
      const u32 spsel = s.handler_mode() ? control & kControlSpsel : value & kControlSpsel;
      s.set_control((value & (kControlNpriv | kControlFpca)) | spsel);
      break;
    }
  }
  stop_if_changed(c, before, control);
}

}  // namespace core::insn
