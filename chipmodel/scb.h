// The core's system control block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chipmodel/clock.h"
#include "chipmodel/exceptions.h"
#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

// System control block: CPUID, ICSR (pend bits), VTOR, AIRCR with its key, SCR, CCR, the
// system handler priority bytes (bits 7:4 implemented), SHCSR, fault status, CPACR, and the FP
// context registers FPCCR and FPCAR (at 0xE000EF34 and 0xE000EF38) and the read-only feature
// registers MVFR0 and MVFR1 (0xE000EF40, 0xE000EF44).
// Fault status bits (CFSR: MMFSR byte, BFSR byte, UFSR halfword; HFSR).
inline constexpr std::uint32_t kCfsrIaccViol = 1u << 0, kCfsrDaccViol = 1u << 1,
                               kCfsrMmarValid = 1u << 7, kCfsrIbusErr = 1u << 8,
                               kCfsrPreciseErr = 1u << 9, kCfsrUnstkErr = 1u << 11,
                               kCfsrStkErr = 1u << 12, kCfsrBfarValid = 1u << 15,
                               kCfsrUndefInstr = 1u << 16, kCfsrInvState = 1u << 17,
                               kCfsrInvPc = 1u << 18, kCfsrNoCp = 1u << 19,
                               kCfsrUnaligned = 1u << 24, kCfsrDivByZero = 1u << 25;
// FPCCR: a lazily saved FP context is owed (LSPACT), lazy saving on (LSPEN), CONTROL.FPCA set
// by FP use (ASPEN).
inline constexpr std::uint32_t kFpccrLspact = 1u << 0, kFpccrLspen = 1u << 30,
                               kFpccrAspen = 1u << 31;
inline constexpr std::uint32_t kHfsrVectTbl = 1u << 1, kHfsrForced = 1u << 30,
                               kHfsrDebugEvt = 1u << 31;

class ScbModel final : public Peripheral {
 public:
  explicit ScbModel(Chip& chip) : chip_(chip) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "SCB"; }
  std::string register_name(std::uint32_t offset) const override;

  std::uint32_t vtor() const { return vtor_; }
  std::uint32_t prigroup() const { return (aircr_ >> 8) & 7u; }
  std::uint32_t cpacr() const { return cpacr_; }
  // The control registers the core obeys as written (SHCSR: its enables, without the active and
  // pending bits a read composes).
  std::uint32_t ccr() const { return ccr_; }
  std::uint32_t scr() const { return scr_; }
  std::uint32_t shcsr() const { return shcsr_; }
  // Priority byte of system exception 4..15.
  std::uint8_t handler_priority(int exception) const {
    return shp_[static_cast<std::size_t>(exception - 4)];
  }
  // AIRCR was written with its key and SYSRESETREQ: the core asks for a system reset.
  bool reset_requested() const { return reset_requested_; }
  // Fault status (CFSR, HFSR: sticky, cleared by writing 1) and the fault's address (BFAR with
  // BFARVALID, MMFAR with MMARVALID) as the core records them when it takes a fault.
  void record_fault(std::uint32_t cfsr, std::uint32_t hfsr,
                    std::optional<std::uint32_t> address = std::nullopt);
  std::uint32_t cfsr() const { return cfsr_; }
  std::uint32_t hfsr() const { return hfsr_; }
  std::uint32_t bfar() const { return bfar_; }
  std::uint32_t mmfar() const { return mmfar_; }
  // The FP context registers, as the core keeps them at exception entry and when the handler
  // first uses the FPU: FPCAR the address of the frame's FP part, LSPACT whether it is owed.
  std::uint32_t fpccr() const { return fpccr_; }
  std::uint32_t fpcar() const { return fpcar_; }
  bool lazy_state_active() const { return (fpccr_ & kFpccrLspact) != 0; }
  void owe_lazy_state(std::uint32_t address) {
    fpccr_ |= kFpccrLspact;
    fpcar_ = address & ~7u;
  }
  void settle_lazy_state() { fpccr_ &= ~kFpccrLspact; }
  bool nmi_pending() const { return nmi_pending_; }
  bool pendsv_pending() const { return pendsv_pending_; }
  void set_nmi_pending(bool on) { nmi_pending_ = on; }
  void set_pendsv_pending(bool on) { pendsv_pending_ = on; }

 private:
  std::uint8_t read_byte(std::uint32_t offset) const;
  void write_byte(std::uint32_t offset, std::uint8_t value);
  std::uint32_t read_word(std::uint32_t offset) const;
  void write_word(std::uint32_t offset, std::uint32_t value);
  static bool implemented(std::uint32_t word_offset);
  // The MMFSR byte (CFSR+0), the BFSR byte (+1) or the UFSR halfword (+2).
  static bool cfsr_part(std::uint32_t offset, unsigned size);

  ChipLink chip_;
  std::uint32_t vtor_ = 0;
  std::uint32_t aircr_ = 0;  // PRIGROUP and ENDIANNESS; the key field is not stored
  std::uint32_t scr_ = 0;
  std::uint32_t ccr_ = 0;
  std::array<std::uint8_t, 12> shp_{};
  std::uint32_t shcsr_ = 0;
  std::uint32_t cfsr_ = 0;
  std::uint32_t hfsr_ = 0;
  std::uint32_t mmfar_ = 0;
  std::uint32_t bfar_ = 0;
  std::uint32_t cpacr_ = 0;
  std::uint32_t fpccr_ = kFpccrAspen | kFpccrLspen;
  std::uint32_t fpcar_ = 0;
  bool nmi_pending_ = false;
  bool reset_requested_ = false;
  bool pendsv_pending_ = false;
};

}  // namespace chip
