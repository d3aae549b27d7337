// Decimal numbers as a person types them: the forms taken, the forms refused, and the range.
#include "chipmodel/decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Error = chip::Decimal::Error;
constexpr chip::Range kSensor{-40, 125};

TEST(Decimal, TakesPlainDecimalsAndRefusesEveryOtherForm) {
  struct Case {
    std::string text;
    Error error;
    double value;  // when taken
  };
  const std::string huge = "1" + std::string(400, '0');
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const Case cases[] = {
      {"25", Error::None, 25},
      {"-40", Error::None, -40},
      {"125", Error::None, 125},
      {"100.001", Error::None, 100.001},
      {"007", Error::None, 7},
      {"-0", Error::None, 0},
      {tiny, Error::None, 0},  // rounds to zero, as any digit past a double's does
      {"", Error::NotDecimal, 0},
      {" 25", Error::NotDecimal, 0},
      {"\t25", Error::NotDecimal, 0},
      {"\n25", Error::NotDecimal, 0},
      {"25 ", Error::NotDecimal, 0},
      {"+25", Error::NotDecimal, 0},
      {"1e2", Error::NotDecimal, 0},
      {"1e-400", Error::NotDecimal, 0},
      {"0x10", Error::NotDecimal, 0},
      {"0x1p4", Error::NotDecimal, 0},
      {"inf", Error::NotDecimal, 0},
      {"-inf", Error::NotDecimal, 0},
      {"nan", Error::NotDecimal, 0},
      {"-", Error::NotDecimal, 0},
      {".5", Error::NotDecimal, 0},
      {"5.", Error::NotDecimal, 0},
      {"1.2.3", Error::NotDecimal, 0},
      {"1,5", Error::NotDecimal, 0},
      {"--5", Error::NotDecimal, 0},
      {"125.0001", Error::OutOfRange, 125.0001},
      {"-40.5", Error::OutOfRange, -40.5},
      {"1e308", Error::NotDecimal, 0},
      {huge, Error::OutOfRange, 0},
      {"-" + huge, Error::OutOfRange, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text.substr(0, 20) + "'");
    const chip::Decimal d = chip::parse_decimal(c.text, kSensor);
    EXPECT_EQ(d.error, c.error);
    if (c.error != Error::NotDecimal && c.text.size() < 20) {
      EXPECT_DOUBLE_EQ(d.value, c.value);
    }
  }
  // A number too large for a double keeps its sign, for a message that says which end it passed.
  EXPECT_GT(chip::parse_decimal(huge, kSensor).value, 125);
  EXPECT_LT(chip::parse_decimal("-" + huge, kSensor).value, -40);
}

TEST(Decimal, RangesReadAsTheMessagesGiveThem) {
  EXPECT_EQ(chip::range_text(kSensor), "-40 to 125");
  EXPECT_EQ(chip::range_text({0.5, 1e10}), "0.5 to 10000000000");
}

}  // namespace
