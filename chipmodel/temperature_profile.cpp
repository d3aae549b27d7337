/*
 * Parses profile text into points and interpolates a temperature between them. The parser refuses
 * times that do not increase, and the lookup depends on that order for its binary search and its
 * division. The first bad point ends the parse with an error and an empty profile.
 */
#include "chipmodel/temperature_profile.h"

#include <algorithm>

namespace chip {

double TemperatureProfile::at(Picos t) const {
  const double ms = static_cast<double>(t) / static_cast<double>(kPicosPerMilli);
  // Finds the first point strictly later than ms, so a time equal to a point's gives exactly that
  // point's temperature.
  const auto after = std::upper_bound(points_.begin(), points_.end(), ms,
                                      [](double m, const TemperaturePoint& p) { return m < p.ms; });
  if (after == points_.begin()) return points_.front().celsius;
  if (after == points_.end()) return points_.back().celsius;
  const TemperaturePoint& a = *(after - 1);
  const TemperaturePoint& b = *after;
  // With 0:20,100:30 at 50 ms: 20 + 10 * 50 / 100 = 25.
  return a.celsius + (b.celsius - a.celsius) * (ms - a.ms) / (b.ms - a.ms);
}

ParsedProfile parse_temperature_profile(std::string_view text) {
  ParsedProfile out;
  std::vector<TemperaturePoint> points;
  auto fail = [&out](std::string why) {
    out.error = std::move(why);
    return out;
  };
  if (text.empty()) return fail("no points (MS:C,MS:C,...)");
  // The <= lets a trailing comma yield one last empty point, refused for lacking a colon.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view point = text.substr(start, comma - start);
    start = comma + 1;
    const std::size_t colon = point.find(':');
    if (colon == std::string_view::npos) {
      return fail("'" + std::string(point) + "' is not MS:C");
    }
    const Decimal ms = parse_decimal(point.substr(0, colon), kProfileTimes);
    const Decimal celsius = parse_decimal(point.substr(colon + 1), kSensorRange);
    if (ms.error == Decimal::Error::NotDecimal || celsius.error == Decimal::Error::NotDecimal) {
      return fail("'" + std::string(point) + "' is not MS:C");
    }
    if (!ms.ok()) {
      return fail("'" + std::string(point) +
                  (ms.value < 0 ? "': the time is before reset"
                                : "': the time is past the end of "
                                  "the virtual clock"));
    }
    // A repeated time is refused too, as it would make the divisor in at() 0.
    if (!points.empty() && ms.value <= points.back().ms) {
      return fail("'" + std::string(point) + "': the times must increase");
    }
    if (!celsius.ok()) {
      return fail("'" + std::string(point) + "': the sensor measures " + range_text(kSensorRange) +
                  " degrees Celsius");
    }
    points.push_back({ms.value, celsius.value});
  }
  out.profile = TemperatureProfile(std::move(points));
  return out;
}

}  // namespace chip
