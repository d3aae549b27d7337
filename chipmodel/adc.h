// ADC converters and their common blocks. (Placeholder: register storage only.)
#pragma once

#include <array>
#include <cstdint>

#include "chipmodel/clock.h"
#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

// How long a converter takes for what it does by itself. Counts in ADC kernel clock cycles, as
// the hardware counts them; the optional fixed times replace a count when set (tests that put
// an event at a timeout's boundary).
struct AdcTimings {
  double enable_cycles = 14;        // ADRDY rises this long after ADEN
  double disable_cycles = 4;        // ADEN and ADDIS fall this long after ADDIS
  double stop_cycles = 4;           // start bits and stop bits fall this long after a stop
  double calibration_cycles = 112;  // ADCAL falls this long after it was set
  Picos regulator_startup = 10 * kPicosPerMicro;  // after ADVREGEN 01, before enable or calibration
  Picos tsen_settle = 10 * kPicosPerMicro;        // after TSEN, before channel 16 reads right
  Picos slow_calibration = 20 * kPicosPerMilli;   // calibration time with the cal-slow fault
  std::optional<Picos> enable_time, disable_time, stop_time, calibration_time;
};

class Adc final : public Peripheral {
 public:
  Adc(Chip& chip, int number) : chip_(chip), number_(number), name_("ADC" + std::to_string(number)) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return name_; }
  std::string register_name(std::uint32_t offset) const override;

  AdcTimings& timings() { return timings_; }

 private:
  AdcTimings timings_;
  Chip& chip_;
  int number_;
  std::string name_;
  std::array<std::uint32_t, 0xB8 / 4> regs_{};
};

class AdcCommon final : public Peripheral {
 public:
  AdcCommon(Chip& chip, int pair) : chip_(chip), pair_(pair) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return pair_ == 0 ? "ADC12_COMMON" : "ADC34_COMMON"; }
  std::string register_name(std::uint32_t offset) const override;

 private:
  Chip& chip_;
  int pair_;
  std::array<std::uint32_t, 4> regs_{};
};

}  // namespace chip
