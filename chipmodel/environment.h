// The physical world around the chip, as the analog parts see it.
#pragma once

#include <cstdint>
#include <optional>

#include "chipmodel/clock.h"
#include "chipmodel/temperature_profile.h"

namespace chip {

struct Environment {
  double die_temperature_c = 30.0;             // the die runs a few degrees above a 25 degree room
  TemperatureProfile die_temperature_profile;  // when not empty, it replaces die_temperature_c
  double vdda_v = 3.3;
  double vbat_v = 3.3;
  double vrefint_v = 1.23;
  double ts_v25_v = 1.43;  // temperature sensor output at 25 degrees
  double ts_avg_slope_v_per_c = 0.0043;
  // The part's offset error, as the 7-bit factor its self-calibration finds (chipmodel/adc.h).
  std::uint32_t calfactor_single = 69;
  std::uint32_t calfactor_diff = 66;
  std::optional<std::uint64_t> noise_seed;  // deterministic noise on readings when set

  // The die temperature at virtual time `t`.
  double die_temperature_at(Picos t) const {
    return die_temperature_profile.empty() ? die_temperature_c : die_temperature_profile.at(t);
  }
};

}  // namespace chip
