/*
 * Holds the table that gives each rule its short name and one-line requirement, and formats broken
 * rules and virtual times as text. The table is indexed by the numeric value of Rule, so both must
 * keep the same order, which is checked at compile time. Violation::text() uses the same lookup to
 * end its line with the rule's name.
 */
#include "chipmodel/violation.h"

#include <array>
#include <cstdio>

namespace chip {

namespace {

// Count_ sizes the array, so it has to stay the last enumerator. A rule added to the enum without
// an entry here leaves a zeroed element at the end, which in_rule_order() rejects.
constexpr std::array<RuleInfo, static_cast<std::size_t>(Rule::Count_)> kRules = {{
    {Rule::PllLimit, "pll-limit", "the PLL output stays at or below 72 MHz"},
    {Rule::HclkLimit, "hclk-limit", "HCLK stays at or below 72 MHz"},
    {Rule::Pclk1Limit, "pclk1-limit", "PCLK1 stays at or below 36 MHz"},
    {Rule::FlashLatency, "flash-latency",
     "FLASH ACR LATENCY allows HCLK (0 up to 24 MHz, 1 up to 48 MHz, 2 up to 72 MHz)"},
    {Rule::AdcRegulatorOff, "adc-regulator-off",
     "a converter is enabled or calibrated only with its voltage regulator on (ADVREGEN 01)"},
    {Rule::AdcRegulatorSettling, "adc-regulator-settling",
     "a converter is enabled or calibrated only 10 us after ADVREGEN 01"},
    {Rule::AdcRegulatorRemoved, "adc-regulator-removed",
     "the voltage regulator stays on while the converter is enabled or calibrating"},
    {Rule::AdcBusClock, "adc-bus-clock",
     "the converters' registers are accessed only with their bus clock on (AHBENR ADCxxEN)"},
    {Rule::AdcClockModeEnabled, "adc-ckmode-enabled",
     "CKMODE changes only while both converters of the pair are disabled"},
    {Rule::TsSampling, "ts-sampling", "the temperature sensor is sampled for at least 2.2 us"},
    {Rule::TsSettling, "ts-settling",
     "the temperature sensor is converted only once it has settled after TSEN"},
    {Rule::AdcCalibrationEnabled, "adc-cal-enabled",
     "ADCAL is set only while ADEN is 0 (else the write is ignored)"},
    {Rule::AdcEnableBusy, "adc-enable-busy",
     "ADEN is set only while ADCAL, ADSTP, JADSTP, ADSTART, JADSTART and ADDIS are 0 (else the "
     "write is ignored)"},
    {Rule::AdcDisableRefused, "adc-disable-refused",
     "ADDIS is set only while ADEN is 1 and no conversion runs (else the write is ignored)"},
    {Rule::AdcRegulatorStep, "adc-regulator-step",
     "ADVREGEN passes 00 between 10 and 01 (else the write is ignored)"},
    {Rule::PllSettingLocked, "pll-setting-locked",
     "PLLSRC, PLLMUL and PREDIV change only while PLLON is 0 (else the write is ignored)"},
    {Rule::LatencyReserved, "latency-reserved",
     "FLASH ACR LATENCY is 0, 1 or 2 (3 to 7 are reserved)"},
    {Rule::ClockSourceInUse, "clock-in-use",
     "the clock that drives SYSCLK, directly or through the PLL, is not switched off (it keeps "
     "running)"},
    {Rule::BypassLocked, "bypass-locked",
     "HSEBYP (LSEBYP) changes only while HSEON (LSEON) is 0 (else the write is ignored)"},
    {Rule::BackupDomainLocked, "backup-domain-locked",
     "RCC BDCR is written only while PWR CR DBP is 1 (else the write is ignored)"},
    {Rule::RtcselLocked, "rtcsel-locked",
     "RTCSEL is set once; only a backup domain reset changes it (else the write is ignored)"},
    {Rule::PwrInterfaceClock, "pwr-clock",
     "PWR CR is written only with its interface clock on, RCC APB1ENR PWREN (else the write is "
     "lost)"},
    {Rule::PeripheralAccess, "peripheral-access",
     "a peripheral register is accessed aligned and with a width its peripheral takes (else "
     "the bus refuses it with a bus fault)"},
}};

// Entry i must carry the enumerator of value i: with hclk-limit and pclk1-limit swapped, the check
// fails at i = 1.
constexpr bool in_rule_order() {
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    if (kRules[i].rule != static_cast<Rule>(i)) return false;
  }
  return true;
}
static_assert(in_rule_order(), "kRules lists the rules in the order of Rule");

}  // namespace

// The span views the static table, so it stays valid after the call.
std::span<const RuleInfo> all_rules() {
  return kRules;
}

// at() checks the index: Count_, which a default Violation carries, is one past the end and throws
// std::out_of_range.
const RuleInfo& rule_info(Rule rule) {
  return kRules.at(static_cast<std::size_t>(rule));
}

// Three decimals of a millisecond resolve 1 us, so 0.0524 ms prints as "0.052 ms".
std::string virtual_time(Picos at) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(at) / kPicosPerMilli);
  return buf;
}

// Needs a real rule, since rule_info() throws on Count_. The time is not part of the text; at and
// cycle have to be printed separately.
std::string Violation::text() const {
  return where + ": " + detail + " [" + std::string(rule_info(rule).name) + "]";
}

}  // namespace chip
