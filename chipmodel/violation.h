// The hardware's rules that the chip model checks, and the record of one broken rule.
//
// A rule is something the firmware must do, or must not do, that the hardware does not enforce
// by refusing the access with an error: it either goes on and gives wrong results on the real
// part (too few flash wait states, a converter enabled before its regulator settled), or quietly
// ignores the write (ADCAL while ADEN is 1). The models note each such access on the chip
// (Chip::note_violation); the programs print them and tests assert them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chipmodel/clock.h"

namespace chip {

enum class Rule : std::uint8_t {
  // Clock limits.
  PllLimit,      // PLL output above 72 MHz
  HclkLimit,     // HCLK above 72 MHz
  Pclk1Limit,    // PCLK1 above 36 MHz
  FlashLatency,  // HCLK above what FLASH ACR LATENCY allows
  // The converters.
  AdcRegulatorOff,       // enabled or calibrated with the regulator not on
  AdcRegulatorSettling,  // enabled or calibrated within 10 us of ADVREGEN 01
  AdcRegulatorRemoved,   // ADVREGEN leaves 01 while the converter is enabled or calibrating
  AdcBusClock,           // a register accessed while the pair's bus clock is off
  AdcClockModeEnabled,   // CKMODE changed while a converter of the pair is enabled
  TsSampling,            // the temperature sensor sampled for less than 2.2 us
  TsSettling,            // the temperature sensor converted before it settled after TSEN
  // Writes the hardware ignores in the state it is in.
  AdcCalibrationEnabled,  // ADCAL written while ADEN is 1
  AdcEnableBusy,       // ADEN written while ADCAL, ADSTP, JADSTP, ADSTART, JADSTART or ADDIS is 1
  AdcDisableRefused,   // ADDIS written while ADEN is 0 or a conversion runs
  AdcRegulatorStep,    // ADVREGEN between 10 and 01 without passing 00
  PllSettingLocked,    // PLLSRC, PLLMUL or PREDIV changed while PLLON is 1
  LatencyReserved,     // FLASH ACR LATENCY 3..7
  ClockSourceInUse,    // HSION, HSEON or PLLON cleared while it drives SYSCLK
  BypassLocked,        // HSEBYP (LSEBYP) changed while HSEON (LSEON) is 1
  BackupDomainLocked,  // RCC BDCR written while PWR CR DBP is 0
  RtcselLocked,        // RTCSEL changed once set
  PwrInterfaceClock,   // PWR CR written while its interface clock is off
  // Accesses the bus refuses (the core takes a bus fault).
  PeripheralAccess,  // a register accessed unaligned or with a width its peripheral does not take
  Count_
};

struct RuleInfo {
  Rule rule;
  std::string_view name;  // short, stable: "ts-sampling"
  std::string_view what;  // one line: what the firmware must do
};

std::span<const RuleInfo> all_rules();
const RuleInfo& rule_info(Rule rule);

struct Violation {
  Rule rule = Rule::Count_;
  std::string where;   // the register whose access broke the rule: "ADC1 CR"
  std::string detail;  // what happened: "samples the temperature sensor for 21 ns ..."
  Picos at = 0;        // virtual time of the access
  Cycles cycle = 0;

  // "ADC1 CR: samples the temperature sensor for 21 ns (it needs at least 2.2 us) [ts-sampling]"
  std::string text() const;
};

// "0.052 ms"
std::string virtual_time(Picos at);

}  // namespace chip
