// The architectural state of an ARMv7E-M core with the single-precision FPU: a plain value, so
// that a debugger's checkpoint is a copy of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace core {

// CONTROL's bits.
inline constexpr std::uint32_t kControlNpriv = 1u << 0;  // thread mode unprivileged
inline constexpr std::uint32_t kControlSpsel = 1u << 1;  // thread mode on the process stack
inline constexpr std::uint32_t kControlFpca = 1u << 2;   // an FP context is active

// xPSR's bits as the core composes and takes it apart.
inline constexpr std::uint32_t kXpsrN = 1u << 31, kXpsrZ = 1u << 30, kXpsrC = 1u << 29,
                               kXpsrV = 1u << 28, kXpsrQ = 1u << 27, kXpsrT = 1u << 24;
inline constexpr std::uint32_t kXpsrIpsr = 0x1FFu;
inline constexpr std::uint32_t kXpsrGeShift = 16;

// FPSCR's fields.
inline constexpr std::uint32_t kFpscrN = 1u << 31, kFpscrZ = 1u << 30, kFpscrC = 1u << 29,
                               kFpscrV = 1u << 28, kFpscrAhp = 1u << 26, kFpscrDn = 1u << 25,
                               kFpscrFz = 1u << 24, kFpscrRmodeShift = 22, kFpscrIdc = 1u << 7,
                               kFpscrIxc = 1u << 4, kFpscrUfc = 1u << 3, kFpscrOfc = 1u << 2,
                               kFpscrDzc = 1u << 1, kFpscrIoc = 1u << 0;
// The bits of FPSCR that exist on this core (the rest read as zero).
inline constexpr std::uint32_t kFpscrMask = 0xF7C0009Fu;

struct State {
  // R0-R12, SP (the stack pointer in use), LR, PC (the address of the instruction being run,
  // not the +4 an instruction reads).
  std::array<std::uint32_t, 16> r{};
  // The stack pointer not in use: PSP while SP is the main stack, MSP while it is the process
  // stack.
  std::uint32_t other_sp = 0;

  // APSR (N, Z, C and V four bytes in a row, as ConditionPassed reads them).
  bool n = false, z = false, c = false, v = false, q = false;
  std::uint8_t ge = 0;  // GE[3:0]
  // EPSR: the Thumb bit and ITSTATE (IT[7:0], the condition in 7:4 once advanced).
  bool t = true;
  std::uint8_t it = 0;
  // IPSR: the exception being handled, 0 in thread mode.
  std::uint16_t ipsr = 0;

  bool primask = false;
  bool faultmask = false;
  std::uint8_t basepri = 0;
  std::uint32_t control = 0;

  std::array<std::uint32_t, 32> s{};  // S0-S31, as bit patterns
  std::uint32_t fpscr = 0;

  bool event = false;  // the event register WFE waits on
  // The local exclusive monitor, and the address an LDREX tagged.
  bool exclusive = false;
  std::uint32_t exclusive_address = 0;

  bool handler_mode() const { return ipsr != 0; }
  bool on_process_stack() const { return !handler_mode() && (control & kControlSpsel) != 0; }
  bool privileged() const { return handler_mode() || (control & kControlNpriv) == 0; }
  bool in_it_block() const { return (it & 0x0Fu) != 0; }

  std::uint32_t msp() const { return on_process_stack() ? other_sp : r[13]; }
  std::uint32_t psp() const { return on_process_stack() ? r[13] : other_sp; }
  void set_msp(std::uint32_t value) { (on_process_stack() ? other_sp : r[13]) = value & ~3u; }
  void set_psp(std::uint32_t value) { (on_process_stack() ? r[13] : other_sp) = value & ~3u; }

  // Changes of mode and CONTROL.SPSEL move SP between the banks.
  void set_control(std::uint32_t value) {
    const bool was_process = on_process_stack();
    control = value & (kControlNpriv | kControlSpsel | kControlFpca);
    if (on_process_stack() != was_process) std::swap(r[13], other_sp);
  }
  void set_ipsr(std::uint16_t exception) {
    const bool was_process = on_process_stack();
    ipsr = exception;
    if (on_process_stack() != was_process) std::swap(r[13], other_sp);
  }

  std::uint32_t apsr() const {
    return (n ? kXpsrN : 0u) | (z ? kXpsrZ : 0u) | (c ? kXpsrC : 0u) | (v ? kXpsrV : 0u) |
           (q ? kXpsrQ : 0u) | std::uint32_t{ge} << kXpsrGeShift;
  }
  void set_apsr_nzcvq(std::uint32_t value) {
    n = (value & kXpsrN) != 0;
    z = (value & kXpsrZ) != 0;
    c = (value & kXpsrC) != 0;
    v = (value & kXpsrV) != 0;
    q = (value & kXpsrQ) != 0;
  }
  void set_apsr_g(std::uint32_t value) { ge = static_cast<std::uint8_t>((value >> 16) & 0xFu); }
  // EPSR's IT bits sit in 26:25 (IT[1:0]) and 15:10 (IT[7:2]).
  std::uint32_t epsr() const {
    return (t ? kXpsrT : 0u) | static_cast<std::uint32_t>(it & 0x3u) << 25 |
           static_cast<std::uint32_t>(it >> 2) << 10;
  }
  std::uint32_t xpsr() const { return apsr() | epsr() | ipsr; }
  // Takes xPSR apart (the IPSR part too: exception return and a debugger).
  void set_xpsr(std::uint32_t value) {
    set_apsr_nzcvq(value);
    set_apsr_g(value);
    t = (value & kXpsrT) != 0;
    it = static_cast<std::uint8_t>(((value >> 25) & 0x3u) | ((value >> 10) & 0x3Fu) << 2);
    set_ipsr(static_cast<std::uint16_t>(value & kXpsrIpsr));
  }
};

static_assert(offsetof(State, z) == offsetof(State, n) + 1 &&
              offsetof(State, c) == offsetof(State, n) + 2 &&
              offsetof(State, v) == offsetof(State, n) + 3);

}  // namespace core
