// Reset and clock control. (Placeholder: register storage with reset values; the clock tree is
// fixed at the 8 MHz HSI.)
#pragma once

#include <array>
#include <cstdint>

#include "chipmodel/clock.h"
#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

// How long the oscillators and the PLL take to follow their enable bits. Defaults are the
// part's typical figures; tests may change them.
struct RccTimings {
  Picos hsi_startup = 2 * kPicosPerMicro;         // HSIRDY after HSION
  Picos hsi_stop = 1 * kPicosPerMicro;            // HSIRDY falls after HSION is cleared
  Picos hse_startup = 2 * kPicosPerMilli;         // HSERDY after HSEON, crystal
  Picos hse_bypass_startup = 1 * kPicosPerMicro;  // HSERDY after HSEON, external clock
  Picos hse_stop = 1 * kPicosPerMicro;
  Picos pll_lock = 150 * kPicosPerMicro;          // PLLRDY after PLLON
  Picos pll_unlock = 1 * kPicosPerMicro;          // PLLRDY falls after PLLON is cleared
  Picos lsi_startup = 85 * kPicosPerMicro;
  Picos lsi_stop = 1 * kPicosPerMicro;
  Picos lse_startup = 2000 * kPicosPerMilli;
  Picos lse_stop = 1 * kPicosPerMicro;
};

class Rcc final : public Peripheral {
 public:
  explicit Rcc(Chip& chip) : chip_(chip) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "RCC"; }
  std::string register_name(std::uint32_t offset) const override;

  RccTimings& timings() { return timings_; }

  // Derived clocks, in Hz.
  std::uint32_t sysclk_hz() const { return 8'000'000; }
  std::uint32_t hclk_hz() const { return 8'000'000; }
  std::uint32_t pclk1_hz() const { return 8'000'000; }
  std::uint32_t pclk2_hz() const { return 8'000'000; }
  // Asynchronous ADC kernel clock of a pair (0: ADC12, 1: ADC34); 0 when stopped.
  std::uint32_t adc_async_clock_hz(int /*pair*/) const { return 0; }
  // Bus clock of an ADC pair (AHBENR ADC12EN / ADC34EN).
  bool adc_bus_clock(int pair) const { return (regs_[5] >> (28 + pair)) & 1u; }
  bool pwr_clock() const { return (regs_[7] >> 28) & 1u; }

 private:
  Chip& chip_;
  RccTimings timings_;
  std::array<std::uint32_t, 13> regs_{};
};

}  // namespace chip
