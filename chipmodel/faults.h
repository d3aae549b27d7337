// Fault injection: named switches that make one piece of the modelled hardware misbehave the way
// a broken board or part would. Tests and the command lines turn them on by name.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace chip {

enum class Fault : std::size_t {
  Hse,        // HSE never ready
  Pll,        // PLL never locks
  Sws,        // SWS never follows SW
  Latency,    // FLASH ACR LATENCY does not read back
  Dbp,        // PWR CR DBP never sets
  Lse,        // LSE never ready
  Regulator,  // the ADC voltage regulator ignores ADVREGEN writes
  Adrdy,      // ADRDY never comes
  Addis,      // ADEN never clears after ADDIS
  Adstp,      // ADSTART/JADSTART never clear after a stop request
  CalSlow,    // calibration ends only after 20 ms
  Cal,        // calibration never ends
  Conv,       // conversions never end
  Count_
};

struct FaultInfo {
  Fault fault;
  std::string_view name;  // what users type
  std::string_view what;  // one line for --help
};

std::span<const FaultInfo> all_faults();
std::optional<Fault> fault_by_name(std::string_view name);
std::string_view fault_name(Fault fault);

class Faults {
 public:
  bool active(Fault f) const { return on_.test(static_cast<std::size_t>(f)); }
  void set(Fault f, bool on = true) { on_.set(static_cast<std::size_t>(f), on); }
  void clear() { on_.reset(); }

 private:
  std::bitset<static_cast<std::size_t>(Fault::Count_)> on_;
};

}  // namespace chip
