#include "chipmodel/temperature_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace chip {

namespace {

std::optional<double> number(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.front() == '+') return std::nullopt;
  const std::string text(s);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string format(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

double TemperatureProfile::at(Picos t) const {
  const double ms = static_cast<double>(t) / static_cast<double>(kPicosPerMilli);
  const auto after = std::upper_bound(points_.begin(), points_.end(), ms,
                                      [](double m, const TemperaturePoint& p) { return m < p.ms; });
  if (after == points_.begin()) return points_.front().celsius;
  if (after == points_.end()) return points_.back().celsius;
  const TemperaturePoint& a = *(after - 1);
  const TemperaturePoint& b = *after;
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
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view point = text.substr(start, comma - start);
    start = comma + 1;
    const std::size_t colon = point.find(':');
    if (colon == std::string_view::npos) {
      return fail("'" + std::string(point) + "' is not MS:C");
    }
    const auto ms = number(point.substr(0, colon));
    const auto celsius = number(point.substr(colon + 1));
    if (!ms || !celsius) return fail("'" + std::string(point) + "' is not MS:C");
    if (*ms < 0) return fail("'" + std::string(point) + "': the time is before reset");
    if (!points.empty() && *ms <= points.back().ms) {
      return fail("'" + std::string(point) + "': the times must increase");
    }
    if (*celsius < kSensorMinC || *celsius > kSensorMaxC) {
      return fail("'" + std::string(point) + "': the sensor measures " + format(kSensorMinC) +
                  " to " + format(kSensorMaxC) + " degrees Celsius");
    }
    points.push_back({*ms, *celsius});
  }
  out.profile = TemperatureProfile(std::move(points));
  return out;
}

}  // namespace chip
