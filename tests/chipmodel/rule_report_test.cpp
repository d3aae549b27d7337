// What the programs say about broken hardware rules: each rule at each register once, when it
// is first broken, with the firmware's code where the program knows it; a count at the end;
// under --strict one stop at the first, and nothing more.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "chipmodel/chip.h"
#include "chipmodel/rule_report.h"
#include "chipmodel/violation.h"

namespace {

constexpr std::uint32_t kFlashAcr = 0x40022000u;
constexpr std::uint32_t kAdc1Cr = 0x50000008u, kAdc2Cr = 0x50000108u;

// Two rules broken five times: the reserved LATENCY 7 twice, ADC registers read with their bus
// clock off (reset) twice at ADC1 CR and once at ADC2 CR.
void break_rules(chip::Chip& chip) {
  chip.write(kFlashAcr, 4, 7);
  chip.write(kFlashAcr, 4, 7);
  chip.read(kAdc1Cr, 4);
  chip.read(kAdc1Cr, 4);
  chip.read(kAdc2Cr, 4);
}

struct Reported {
  std::string err;
  int stops = 0;
  bool stopped = false;
};

Reported report_on(bool strict, bool broken) {
  chip::Chip chip;
  Reported run;
  chip::RuleReport report(
      "prog", strict, [&run] { ++run.stops; }, [] { return std::string("break_rules (0x0800)"); });
  report.attach(chip);
  ::testing::internal::CaptureStderr();
  if (broken) break_rules(chip);
  report.summary(chip);
  run.err = ::testing::internal::GetCapturedStderr();
  run.stopped = report.stopped();
  return run;
}

constexpr const char* kLatencyLine =
    "prog: hardware rule broken at 0.000 ms in break_rules (0x0800): FLASH ACR: LATENCY 7 is "
    "reserved [latency-reserved]\n";

TEST(RuleReport, EachRuleAtEachRegisterOnceThenACount) {
  const Reported run = report_on(false, true);
  EXPECT_EQ(run.err, std::string(kLatencyLine) +
                         "prog: hardware rule broken at 0.000 ms in break_rules (0x0800): ADC1 CR: "
                         "read while the bus clock is off (RCC AHBENR ADC12EN) [adc-bus-clock]\n"
                         "prog: hardware rule broken at 0.000 ms in break_rules (0x0800): ADC2 CR: "
                         "read while the bus clock is off (RCC AHBENR ADC12EN) [adc-bus-clock]\n"
                         "prog: 3 hardware rules broken, 5 times in all\n");
  EXPECT_EQ(run.stops, 0);
  EXPECT_FALSE(run.stopped);
}

TEST(RuleReport, StrictStopsAtTheFirstAndSaysNothingMore) {
  const Reported run = report_on(true, true);
  EXPECT_EQ(run.err, std::string(kLatencyLine) +
                         "prog: the run ended at the first broken hardware rule (--strict)\n");
  EXPECT_EQ(run.stops, 1);
  EXPECT_TRUE(run.stopped);
}

// The names users see in brackets, and that scripts may match: each rule's line ends with its
// own, exactly.
TEST(RuleReport, EachRulesLineEndsWithItsName) {
  using chip::Rule;
  const std::pair<Rule, const char*> kNames[] = {
      {Rule::PllLimit, "pll-limit"},
      {Rule::HclkLimit, "hclk-limit"},
      {Rule::Pclk1Limit, "pclk1-limit"},
      {Rule::FlashLatency, "flash-latency"},
      {Rule::AdcRegulatorOff, "adc-regulator-off"},
      {Rule::AdcRegulatorSettling, "adc-regulator-settling"},
      {Rule::AdcRegulatorRemoved, "adc-regulator-removed"},
      {Rule::AdcBusClock, "adc-bus-clock"},
      {Rule::AdcClockModeEnabled, "adc-ckmode-enabled"},
      {Rule::TsSampling, "ts-sampling"},
      {Rule::TsSettling, "ts-settling"},
      {Rule::AdcCalibrationEnabled, "adc-cal-enabled"},
      {Rule::AdcEnableBusy, "adc-enable-busy"},
      {Rule::AdcDisableRefused, "adc-disable-refused"},
      {Rule::AdcRegulatorStep, "adc-regulator-step"},
      {Rule::PllSettingLocked, "pll-setting-locked"},
      {Rule::LatencyReserved, "latency-reserved"},
      {Rule::ClockSourceInUse, "clock-in-use"},
      {Rule::BypassLocked, "bypass-locked"},
      {Rule::BackupDomainLocked, "backup-domain-locked"},
      {Rule::RtcselLocked, "rtcsel-locked"},
      {Rule::PwrInterfaceClock, "pwr-clock"},
      {Rule::PeripheralAccess, "peripheral-access"},
  };
  ASSERT_EQ(std::size(kNames), chip::all_rules().size()) << "a rule without its name here";
  for (const auto& [rule, name] : kNames) {
    chip::Violation v;
    v.rule = rule;
    v.where = "RCC CFGR";
    v.detail = "what happened";
    EXPECT_EQ(v.text(), std::string("RCC CFGR: what happened [") + name + "]");
  }
}

TEST(RuleReport, NothingBrokenNothingSaid) {
  for (const bool strict : {false, true}) {
    const Reported run = report_on(strict, false);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.stopped);
  }
}

}  // namespace
