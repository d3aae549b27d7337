/*
 * Holds the table of injectable faults and looks it up both ways, from a typed name to the Fault
 * and back. The table is constant static data, so the span and the names handed out stay valid for
 * the whole run.
 */
#include "chipmodel/faults.h"

#include <array>

namespace chip {

namespace {
// Rows stand in enum order because fault_name uses the enum value as the index; a misplaced row
// would give a wrong name.
constexpr std::array<FaultInfo, static_cast<std::size_t>(Fault::Count_)> kFaults{{
    {Fault::Hse, "hse", "HSE never ready"},
    {Fault::Pll, "pll", "PLL never locks"},
    {Fault::Sws, "sws", "system clock switch status never follows SW"},
    {Fault::Latency, "latency", "flash LATENCY does not read back as written"},
    {Fault::Dbp, "dbp", "backup domain write access (PWR DBP) never sets"},
    {Fault::Lse, "lse", "LSE never ready"},
    {Fault::Regulator, "regulator", "ADC voltage regulator ignores ADVREGEN writes"},
    {Fault::Adrdy, "adrdy", "ADC ready flag ADRDY never comes"},
    {Fault::Addis, "addis", "ADC ADEN never clears after ADDIS"},
    {Fault::Adstp, "adstp", "ADC ADSTART/JADSTART never clear after a stop request"},
    {Fault::CalSlow, "cal-slow", "ADC calibration ends only after 20 ms"},
    {Fault::Cal, "cal", "ADC calibration never ends"},
    {Fault::Conv, "conv", "ADC conversions never end"},
}};
}  // namespace

std::span<const FaultInfo> all_faults() {
  return kFaults;
}

std::optional<Fault> fault_by_name(std::string_view name) {
  for (const auto& f : kFaults) {
    // Whole names compare, so cal does not match cal-slow.
    if (f.name == name) return f.fault;
  }
  return std::nullopt;
}

std::string_view fault_name(Fault fault) {
  return kFaults[static_cast<std::size_t>(fault)].name;
}

}  // namespace chip
