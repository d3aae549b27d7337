// The core's debug logic: the halting debug registers (DFSR, DHCSR, DCRSR, DCRDR, DEMCR), the
// data watchpoint and trace unit (DWT: cycle counter, comparators) and the flash patch and
// breakpoint unit (FPB). A probe reads and writes them; the firmware may too (DWT CYCCNT to time
// code). A system reset leaves all of them as they are: only power-on resets the debug logic.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chipmodel/clock.h"
#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

// What the debug registers need of the core itself, which the chip model does not hold. The
// virtual board implements it and sets it on its chip (Chip::set_debug_port); without one (the
// host build) the core is never halted, asleep or locked up, and a core register transfer
// completes at once, reading 0 and writing nowhere.
class DebugPort {
 public:
  virtual ~DebugPort() = default;
  // A transfer DCRSR asks for; `regsel` is its REGSEL field (6:0) as written. In the
  // architecture's numbering 0-12 are R0-R12, 13 SP, 14 LR, 15 the return address (PC), 16
  // xPSR, 17 MSP, 18 PSP, 20 CONTROL, FAULTMASK, BASEPRI and PRIMASK in bytes 3..0, 33 FPSCR,
  // 64-95 S0-S31; the port answers 0 to, and ignores, anything it does not hold.
  virtual std::uint32_t read_core_register(unsigned regsel) = 0;
  virtual void write_core_register(unsigned regsel, std::uint32_t value) = 0;
  // The core's state as DHCSR's status bits show it.
  virtual bool halted() const = 0;
  virtual bool sleeping() const = 0;
  virtual bool locked_up() const = 0;
};

// DHCSR's control bits, DEMCR's trace enable, DFSR's causes.
inline constexpr std::uint32_t kDhcsrDebugEn = 1u << 0, kDhcsrHalt = 1u << 1, kDhcsrStep = 1u << 2,
                               kDhcsrMaskInts = 1u << 3, kDhcsrSnapStall = 1u << 5;
inline constexpr std::uint32_t kDhcsrRegRdy = 1u << 16, kDhcsrSHalt = 1u << 17,
                               kDhcsrSSleep = 1u << 18, kDhcsrSLockup = 1u << 19,
                               kDhcsrRetireSt = 1u << 24, kDhcsrResetSt = 1u << 25;
inline constexpr std::uint32_t kDemcrTrcEna = 1u << 24;
inline constexpr std::uint32_t kDfsrHalted = 1u << 0, kDfsrBkpt = 1u << 1, kDfsrDwtTrap = 1u << 2,
                               kDfsrVCatch = 1u << 3, kDfsrExternal = 1u << 4;

// DFSR (offset 0x30 from the SCB's base 0xE000ED00) and DHCSR, DCRSR, DCRDR, DEMCR (0xF0..0xFC).
// Words only.
class DebugModel final : public Peripheral {
 public:
  explicit DebugModel(Chip& chip) : chip_(chip) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  // Power-on: everything 0 but S_RESET_ST (the core has just come out of reset).
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "Debug"; }
  std::string register_name(std::uint32_t offset) const override;

  // The core was reset (a system reset): S_RESET_ST until DHCSR is next read; the rest stays.
  void core_reset() { reset_seen_ = true; }
  // The core halted for debug: DFSR records why (kDfsr* bits, sticky until written 1).
  void record_event(std::uint32_t dfsr_bits) { dfsr_ |= dfsr_bits & kDfsrBits; }

  // DHCSR's control bits as last written with the key (C_DEBUGEN, C_HALT, C_STEP, C_MASKINTS,
  // C_SNAPSTALL), DEMCR, DFSR.
  std::uint32_t control() const { return control_; }
  bool debug_enabled() const { return (control_ & kDhcsrDebugEn) != 0; }
  // Interrupts masked while stepping: set with C_DEBUGEN.
  bool mask_interrupts() const {
    return (control_ & (kDhcsrDebugEn | kDhcsrMaskInts)) == (kDhcsrDebugEn | kDhcsrMaskInts);
  }
  std::uint32_t demcr() const { return demcr_; }
  bool trace_enabled() const { return (demcr_ & kDemcrTrcEna) != 0; }
  std::uint32_t dfsr() const { return dfsr_; }

  static constexpr std::uint32_t kDfsr = 0x30, kDhcsr = 0xF0, kDcrsr = 0xF4, kDcrdr = 0xF8,
                                 kDemcr = 0xFC;

 private:
  static constexpr std::uint32_t kDfsrBits = 0x1Fu;
  std::uint32_t read_dhcsr();
  void transfer(std::uint32_t dcrsr);

  ChipLink chip_;
  std::uint32_t dfsr_ = 0;
  std::uint32_t control_ = 0;
  std::uint32_t dcrdr_ = 0;
  std::uint32_t demcr_ = 0;
  bool register_ready_ = false;  // S_REGRDY: a core register transfer has completed
  bool reset_seen_ = true;       // S_RESET_ST
  // S_RETIRE_ST: the core's cycle count at the last read of DHCSR; an instruction has retired
  // since when it has moved.
  Cycles retire_seen_at_ = 0;
};

// DWT at 0xE0001000: CTRL (NUMCOMP 4, CYCCNTENA), CYCCNT counting the core's cycles while
// CYCCNTENA and DEMCR.TRCENA are both 1 (wrapping at 2^32, writable, kept while stopped), and
// four comparators (COMP, MASK, FUNCTION) kept as written: they match nothing here. Words only.
class DwtModel final : public Peripheral {
 public:
  explicit DwtModel(Chip& chip) : chip_(chip) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "DWT"; }
  std::string register_name(std::uint32_t offset) const override;

  // DEMCR.TRCENA changes (the debug registers call it on every DEMCR write).
  void set_trace_enabled(bool on);
  std::uint32_t cycle_count() const;
  bool counting() const { return cycle_counter_on_ && trace_enabled_; }

  static constexpr unsigned kComparators = 4;

 private:
  // Starts the count's formula again at now, from the value it has.
  void reanchor();

  ChipLink chip_;
  bool cycle_counter_on_ = false;  // CTRL.CYCCNTENA
  bool trace_enabled_ = false;     // DEMCR.TRCENA, as last told
  std::uint32_t count_at_anchor_ = 0;
  Cycles anchor_ = 0;
  struct Comparator {
    std::uint32_t comp = 0, mask = 0, function = 0;
  };
  std::array<Comparator, kComparators> comparators_{};
};

// FPB at 0xE0002000: FP_CTRL (NUM_CODE 6, NUM_LIT 2; ENABLE written only with KEY, bit 1, set),
// FP_REMAP, and the eight comparators FP_COMP0..7, kept as written: the virtual board's
// breakpoints are its debugger's, not these. Words only.
class FpbModel final : public Peripheral {
 public:
  FpbModel() { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "FPB"; }
  std::string register_name(std::uint32_t offset) const override;

  static constexpr unsigned kCodeComparators = 6, kLiteralComparators = 2;

 private:
  bool enabled_ = false;
  std::uint32_t remap_ = 0;
  std::array<std::uint32_t, kCodeComparators + kLiteralComparators> comparators_{};
};

}  // namespace chip
