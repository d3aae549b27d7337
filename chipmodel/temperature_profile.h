// A die temperature that changes with virtual time: points of (milliseconds since reset,
// degrees Celsius), linear between two points, the first one held before it and the last one
// held after it. How a run heats up, cools down or steps.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "chipmodel/clock.h"
#include "chipmodel/decimal.h"

namespace chip {

// The range the temperature sensor is specified for.
inline constexpr double kSensorMinC = -40.0;
inline constexpr double kSensorMaxC = 125.0;
inline constexpr Range kSensorRange{kSensorMinC, kSensorMaxC};
// The times a profile may name: from reset to as far as the virtual clock counts.
inline constexpr Range kProfileTimes{
    0.0, static_cast<double>(std::numeric_limits<Picos>::max() / kPicosPerMilli)};

struct TemperaturePoint {
  double ms = 0.0;
  double celsius = 0.0;
};

class TemperatureProfile {
 public:
  TemperatureProfile() = default;
  explicit TemperatureProfile(std::vector<TemperaturePoint> points) : points_(std::move(points)) {}

  bool empty() const { return points_.empty(); }
  const std::vector<TemperaturePoint>& points() const { return points_; }
  // The temperature at `t`; the profile must not be empty.
  double at(Picos t) const;

 private:
  std::vector<TemperaturePoint> points_;  // ms strictly increasing
};

struct ParsedProfile {
  TemperatureProfile profile;
  std::string error;  // what is wrong with the text, empty when it was good
};

// "MS:C,MS:C,...": times in milliseconds and temperatures in degrees, each a decimal number
// (parse_decimal); the times from 0 and strictly increasing, the temperatures within the
// sensor's range.
ParsedProfile parse_temperature_profile(std::string_view text);

}  // namespace chip
