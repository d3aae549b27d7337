// The physical world around the chip, as the analog parts see it.
#pragma once

#include <cstdint>
#include <optional>

namespace chip {

struct Environment {
  double die_temperature_c = 30.0;  // the die runs a few degrees above a 25 degree room
  double vdda_v = 3.3;
  double vbat_v = 3.3;
  double vrefint_v = 1.23;
  double ts_v25_v = 1.43;             // temperature sensor output at 25 degrees
  double ts_avg_slope_v_per_c = 0.0043;
  std::uint32_t calfactor_single = 69;  // the part's self-calibration result, 7 bits
  std::uint32_t calfactor_diff = 66;
  std::optional<std::uint64_t> noise_seed;  // deterministic noise on readings when set
};

}  // namespace chip
