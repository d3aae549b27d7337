// Models of the Cortex-M4 core peripherals: SysTick, the system control block and the NVIC
// priority and enable registers.
#pragma once

#include <array>
#include <cstdint>

#include "chipmodel/clock.h"
#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

// Exception numbers (vector slots) of the system exceptions.
namespace exc {
inline constexpr int kNmi = 2;
inline constexpr int kHardFault = 3;
inline constexpr int kMemManage = 4;
inline constexpr int kBusFault = 5;
inline constexpr int kUsageFault = 6;
inline constexpr int kSvc = 11;
inline constexpr int kDebugMon = 12;
inline constexpr int kPendSV = 14;
inline constexpr int kSysTick = 15;
}  // namespace exc

// SysTick: a 24-bit down-counter at HCLK (CLKSOURCE 1) or HCLK/8 (0). The count is computed
// from the CPU cycle counter when asked: from an anchor (the cycle and value of the last write
// that restarted it) the counter goes down to 0, setting COUNTFLAG and, with TICKINT, pending
// the exception, and reloads LOAD on the next clock: the period is LOAD + 1 clocks.
class SysTickModel final : public Peripheral {
 public:
  explicit SysTickModel(Chip& chip) : chip_(chip) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "SysTick"; }
  std::string register_name(std::uint32_t offset) const override;

  bool enabled() const { return (ctrl_ & 1u) != 0; }
  // The exception is pending: a count reached 0 with TICKINT set since the last acknowledge.
  bool pending() const;
  // The same, at CPU cycle `now` (the chip's present): a compare, for the check after every
  // access.
  bool pending_at(Cycles now) const {
    return pending_latched_ || ((ctrl_ & 2u) && now >= pend_from_);
  }
  void set_pending(bool on);
  // CPU cycle at which the counter next reaches 0, or nullopt when it is stopped.
  std::optional<Cycles> next_fire() const;
  std::uint32_t load() const { return load_; }
  std::uint32_t ctrl() const { return ctrl_; }

 private:
  std::uint64_t divider() const { return (ctrl_ & 4u) ? 1 : 8; }
  std::uint64_t ticks_since_anchor() const;
  std::uint64_t fires_since_anchor() const;  // times the count went from 1 to 0
  std::uint32_t current_value() const;
  void reanchor();  // restart the formula at now with the current count, keeping latched flags
  // Works out pend_from_ again; every change of the state the count depends on calls it.
  void plan_pending();

  ChipLink chip_;
  std::uint32_t ctrl_ = 0;  // ENABLE, TICKINT, CLKSOURCE as written
  std::uint32_t load_ = 0;
  Cycles anchor_ = 0;
  std::uint32_t anchor_value_ = 0;
  std::uint64_t fires_seen_by_countflag_ = 0;
  std::uint64_t fires_seen_by_pending_ = 0;
  bool countflag_latched_ = false;
  bool pending_latched_ = false;
  // The first CPU cycle at which fires_since_anchor() exceeds fires_seen_by_pending_ (the count
  // only grows with time, so from then on it does), or kNever.
  Cycles pend_from_ = kNever;
  static constexpr Cycles kNever = ~Cycles{0};
};

// System control block: CPUID, ICSR (pend bits), VTOR, AIRCR with its key, SCR, CCR, the
// system handler priority bytes (bits 7:4 implemented), SHCSR, fault status, CPACR.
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
  // Priority byte of system exception 4..15.
  std::uint8_t handler_priority(int exception) const {
    return shp_[static_cast<std::size_t>(exception - 4)];
  }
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

  ChipLink chip_;
  std::uint32_t vtor_ = 0;
  std::uint32_t aircr_ = 0;  // PRIGROUP and ENDIANNESS; the key field is not stored
  std::uint32_t scr_ = 0;
  std::uint32_t ccr_ = 0;
  std::array<std::uint8_t, 12> shp_{};
  std::uint32_t shcsr_ = 0;
  std::uint32_t cfsr_ = 0;
  std::uint32_t hfsr_ = 0;
  std::uint32_t cpacr_ = 0;
  bool nmi_pending_ = false;
  bool pendsv_pending_ = false;
};

// NVIC: enable, pending and active words (stored, no device interrupt is modelled) and the
// priority bytes of the 82 device interrupts (bits 7:4 implemented).
class NvicModel final : public Peripheral {
 public:
  static constexpr unsigned kInterrupts = 82;

  NvicModel() { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "NVIC"; }
  std::string register_name(std::uint32_t offset) const override;

  std::uint8_t priority(unsigned irq) const { return ip_[irq]; }
  std::uint32_t enabled_word(unsigned n) const { return iser_[n]; }

 private:
  std::array<std::uint32_t, 8> iser_{};
  std::array<std::uint32_t, 8> ispr_{};
  std::array<std::uint8_t, 84> ip_{};
};

}  // namespace chip
