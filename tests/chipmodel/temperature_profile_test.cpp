// Temperature profiles: their text, their value between and beyond the points, and the sensor's
// readings following one at the moment each conversion samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipmodel/chip.h"
#include "chipmodel/run_options.h"
#include "chipmodel/temperature_profile.h"

namespace {

using chip::kPicosPerMilli;
using chip::parse_temperature_profile;

// Turns a time in milliseconds into whole picoseconds; a fraction of a picosecond is cut off, not
// rounded.
chip::Picos ms(double m) {
  return static_cast<chip::Picos>(m * static_cast<double>(kPicosPerMilli));
}

TEST(TemperatureProfileText, GoodPointsAreTakenInOrder) {
  const auto p = parse_temperature_profile("0:25,60000:85,60000.5:-40,70000:125");
  ASSERT_EQ(p.error, "");
  const auto& points = p.profile.points();
  // Stops the test on a wrong count, because the lines below index into the vector unchecked.
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[1].ms, 60000.0);
  EXPECT_EQ(points[1].celsius, 85.0);
  EXPECT_EQ(points[2].ms, 60000.5);
  EXPECT_EQ(points[2].celsius, -40.0);
}

// Each text has a part of the message it must bring. An empty piece between or after commas is
// named as '', a space after the colon is refused, and equal times count as not increasing.
TEST(TemperatureProfileText, BadPointsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* says;
  };
  for (const Case c : {
           Case{"", "no points"},
           Case{"0:25,", "'' is not MS:C"},
           Case{"0:25,,10:30", "'' is not MS:C"},
           Case{"0-25", "'0-25' is not MS:C"},
           Case{"a:25", "is not MS:C"},
           Case{"0:hot", "is not MS:C"},
           Case{"0:25:3", "is not MS:C"},
           Case{"0:nan", "is not MS:C"},
           Case{"0: 25", "is not MS:C"},
           Case{"-1:25", "before reset"},
           Case{"0:25,0:30", "'0:30': the times must increase"},
           Case{"10:25,5:30", "must increase"},
           Case{"0:125.5", "-40 to 125"},
           Case{"0:25,10:-41", "'10:-41': the sensor measures -40 to 125"},
       }) {
    const auto p = parse_temperature_profile(c.text);
    EXPECT_NE(p.error.find(c.says), std::string::npos)
        << "'" << c.text << "' gave '" << p.error << "'";
  }
}

// Worked values: 12.5 ms is a quarter of the way from 20 to 40 degrees, so 25; 30 ms is halfway
// from 40 down to 30, so 35. At 0 ms the first point's value holds, and after an hour the last
// one's.
TEST(TemperatureProfile, LinearBetweenPointsAndHeldBeyondThem) {
  const chip::TemperatureProfile profile({{10, 20}, {20, 40}, {40, 30}});
  struct Case {
    double ms, celsius;
  };
  for (const Case c : {Case{0, 20}, Case{10, 20}, Case{12.5, 25}, Case{20, 40}, Case{30, 35},
                       Case{39.999, 30.0005}, Case{40, 30}, Case{3'600'000, 30}}) {
    EXPECT_NEAR(profile.at(ms(c.ms)), c.celsius, 1e-9) << c.ms << " ms";
  }
}

TEST(TemperatureOptions, RangeAndProfileAreCheckedOnTheCommandLine) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;  // empty: taken
  };
  for (const Case& c : std::vector<Case>{
           {{"--temp", "-40"}, ""},
           {{"--temp", "125"}, ""},
           {{"--temp", "200"}, "--temp: 200 is outside the sensor's range"},
           {{"--temp=-40.5"}, "outside the sensor's range"},
           {{"--temp-profile", "0:25,100:85"}, ""},
           {{"--temp-profile"}, "--temp-profile needs points"},
           {{"--temp-profile", "100:85,0:25"}, "--temp-profile: '0:25': the times must increase"},
           {{"--temp-profile=0:200"}, "--temp-profile: '0:200': the sensor measures"},
           {{"--temp", "30", "--temp-profile", "0:25"}, "cannot be given together"},
       }) {
    const auto parsed = chip::parse_run_options(c.args);
    const std::string line = c.args.size() > 1 ? std::string(c.args[1]) : std::string(c.args[0]);
    // Taken options need their own branch: a search for an empty text succeeds in any string, so
    // it would pass whatever the error was.
    if (*c.error == '\0') {
      EXPECT_EQ(parsed.error, "") << line;
    } else {
      EXPECT_NE(parsed.error.find(c.error), std::string::npos)
          << line << " gave '" << parsed.error << "'";
    }
  }
  // Parsing alone shows that the text is accepted; this carries the profile on into a chip.
  // Halfway from 25 to 85 degrees is 55.
  const auto parsed = chip::parse_run_options({"--temp-profile", "0:25,100:85"});
  chip::Chip c;
  chip::apply_run_options(parsed.run, c);
  EXPECT_DOUBLE_EQ(c.env().die_temperature_at(ms(50)), 55.0);
}

// ADC1 converting the temperature sensor continuously, straight after reset (HSI, 8 MHz), the
// converter on HCLK: each result is a few microseconds old when read.
class SensorUnderProfile : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kRccAhbenr = 0x40021014u, kAdc12En = 1u << 28;
  static constexpr std::uint32_t kAdc1 = 0x50000000u, kCcr = 0x50000308u;
  static constexpr std::uint32_t kCr = 0x08, kCfgr = 0x0C, kSmpr2 = 0x18, kSqr1 = 0x30, kDr = 0x40;
  static constexpr std::uint32_t kRegulatorMid = 0x0, kRegulatorOn = 0x10000000u;
  static constexpr std::uint32_t kAden = 1u << 0, kAdstart = 1u << 2, kAdcal = 1u << 31;
  static constexpr std::uint32_t kCont = 1u << 13, kOvrmod = 1u << 12;
  static constexpr std::uint32_t kCkmodeHclk = 1u << 16, kTsen = 1u << 23;

  // A fresh chip under `profile`, converting from 0.06 ms on.
  void start(const chip::TemperatureProfile& profile) {
    // A new chip puts virtual time back to 0, which the absolute times below count on when one
    // test calls this more than once.
    chip_ = std::make_unique<chip::Chip>();
    chip().env().die_temperature_profile = profile;
    // The ADC's bus clock has to run before the first access to its registers; the other enable
    // bits are kept.
    wr(kRccAhbenr, *chip().read(kRccAhbenr, 4) | kAdc12En);
    // The clock mode may be changed only while the converter is disabled, so it is set ahead of
    // ADEN. Switching the sensor on here also gives it time to settle before the first sample.
    wr(kCcr, kCkmodeHclk | kTsen);
    // The regulator goes through its intermediate state before it is switched on, then gets 0.02
    // ms to settle.
    wr(kAdc1 + kCr, kRegulatorMid);
    wr(kAdc1 + kCr, kRegulatorOn);
    wait_until(0.02);
    // CR is written whole, so the regulator bits are repeated in each later write; ADCAL alone
    // would put them back to 0. Calibration comes before ADEN and has 0.03 ms, or 240 cycles at 8
    // MHz, to finish.
    wr(kAdc1 + kCr, kRegulatorOn | kAdcal);
    wait_until(0.05);
    wr(kAdc1 + kCr, kRegulatorOn | kAden);
    wait_until(0.06);
    wr(kAdc1 + kSqr1, 16u << 6);
    wr(kAdc1 + kSmpr2, 4u << 18);  // 19.5 cycles: 2.4 us at 8 MHz
    // Many conversions pass between two reads. With OVRMOD a new result replaces the unread one;
    // without it the register would hold on to an old value.
    wr(kAdc1 + kCfgr, kCont | kOvrmod);
    wr(kAdc1 + kCr, kRegulatorOn | kAden | kAdstart);
  }
  // The latest result at `when_ms` of virtual time.
  long reading_at(double when_ms) {
    wait_until(when_ms);
    return static_cast<long>(chip().read(kAdc1 + kDr, 4).value_or(0));
  }
  // Time moves forward only: a moment already passed is ignored, so readings must be asked for in
  // rising order.
  void wait_until(double when_ms) {
    if (ms(when_ms) > chip().picos()) chip().advance(chip().cycles_until(ms(when_ms)));
  }
  // A refused write fails the test, but ASSERT_TRUE returns from this helper alone and the caller
  // goes on.
  void wr(std::uint32_t address, std::uint32_t value) {
    ASSERT_TRUE(chip().write(address, 4, value));
  }

  std::unique_ptr<chip::Chip> chip_ = std::make_unique<chip::Chip>();
  // Shares its name with the namespace; chip::Chip still works in here because the lookup before
  // :: ignores functions.
  chip::Chip& chip() { return *chip_; }
};

TEST_F(SensorUnderProfile, AHeatingRampLowersTheReadingsToTheDataSheetValues) {
  start(chip::TemperatureProfile({{0, 25}, {100, 85}}));
  // 1.43 V - 4.3 mV/degree above 25, of 3.3 V full scale in 4095 steps.
  struct Case {
    double ms;
    long raw;
  };
  // At 5 ms the die is at 28 degrees: 1.43 V - 3 * 4.3 mV = 1.4171 V, and 1.4171 / 3.3 * 4095 =
  // 1758.5, cut to 1758. At 150 ms the last point still holds, so the reading stays at 1454.
  for (const Case c :
       {Case{5, 1758}, Case{20, 1710}, Case{50, 1614}, Case{100, 1454}, Case{150, 1454}}) {
    EXPECT_EQ(reading_at(c.ms), c.raw) << c.ms << " ms";
  }
}

TEST_F(SensorUnderProfile, ReadingsMoveOnlyTheWayTheTemperatureDoes) {
  struct Case {
    const char* name;
    chip::TemperatureProfile profile;
    int direction;  // of the readings while the profile moves: the sensor falls as it warms
  };
  for (const Case& c : std::vector<Case>{
           {"heating", chip::TemperatureProfile({{0, 25}, {40, 85}}), -1},
           {"cooling", chip::TemperatureProfile({{0, 100}, {40, -20}}), +1},
           {"step up", chip::TemperatureProfile({{0, 30}, {20, 30}, {20.001, 60}}), -1},
       }) {
    SCOPED_TRACE(c.name);
    start(c.profile);
    long previous = reading_at(1);
    const long first = previous;
    for (double t = 2; t <= 50; t += 1) {
      const long r = reading_at(t);
      // Equal readings pass too, as they must where the profile is held.
      EXPECT_GE((r - previous) * c.direction, 0) << t << " ms: " << previous << " then " << r;
      previous = r;
    }
    // Readings that stood still would pass every check in the loop, so the total must move as
    // well. One degree is about 5.3 steps; the smallest change here, 30 degrees, gives about 160.
    EXPECT_GT((previous - first) * c.direction, 100) << "the readings hardly moved";
  }
}

}  // namespace
