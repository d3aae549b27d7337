// The converters' kernel clock where no converter register write announces a change: the PLL
// locking under a converter that waits for it or stopping under one that counts, HCLK slowing
// under a conversion, a power-on reset of a converter, and the moment a sampling ends, to the
// picosecond, on a clock whose half-cycles are no whole number of picoseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "chipmodel/chip.h"

namespace {

constexpr std::uint32_t kRccCr = 0x40021000u, kRccCfgr = 0x40021004u, kRccAhbenr = 0x40021014u,
                        kRccCfgr2 = 0x4002102Cu;
constexpr std::uint32_t kPllOn = 1u << 24, kAdc12En = 1u << 28;
constexpr std::uint32_t kPllTimes9 = 7u << 18;  // HSI/2 times 9: 36 MHz
// ADC12PRES: PLL/1, PLL/6, PLL/256.
constexpr std::uint32_t kAdc12Div1 = 0x10u << 4, kAdc12Div6 = 0x13u << 4, kAdc12Div256 = 0x1Bu << 4;
constexpr std::uint32_t kHpreDiv2 = 8u << 4;

constexpr std::uint32_t kAdc1 = 0x50000000u, kCommon12 = 0x50000300u;
constexpr std::uint32_t ISR = 0x00, CR = 0x08, SMPR1 = 0x14, SMPR2 = 0x18, SQR1 = 0x30, DR = 0x40,
                        CCR = 0x8;
constexpr std::uint32_t ADRDY = 0x1, EOC = 0x4;
constexpr std::uint32_t ADEN = 1u << 0, ADSTART = 1u << 2, ADCAL = 1u << 31;
constexpr std::uint32_t REG_MID = 0x00000000u, REG_ON = 0x10000000u;
constexpr std::uint32_t TSEN = 1u << 23, CKMODE_HCLK = 1u << 16;

class AdcClock : public ::testing::Test {
 protected:
  AdcClock() { wr(kRccAhbenr, rd(kRccAhbenr) | kAdc12En); }

  std::uint32_t rd(std::uint32_t address) { return chip.read(address, 4).value_or(0xDEADBEEFu); }
  void wr(std::uint32_t address, std::uint32_t value) {
    EXPECT_TRUE(chip.write(address, 4, value)) << chip.describe(address);
  }
  bool adc_cr_has(std::uint32_t bits) { return (rd(kAdc1 + CR) & bits) != 0; }
  void wait_us(double us) {
    chip.advance(chip.cycles_until(chip.picos() + static_cast<chip::Picos>(us * 1e6)));
  }
  void regulator_on() {
    wr(kAdc1 + CR, REG_MID);
    wr(kAdc1 + CR, REG_ON);
    wait_us(10);
  }
  // The PLL at 36 MHz, divided by `prescaler` for the pair's asynchronous clock; PLLON now,
  // locked 150 us later.
  void pll_on(std::uint32_t prescaler = kAdc12Div1) {
    wr(kRccCfgr2, prescaler);
    wr(kRccCfgr, kPllTimes9);
    wr(kRccCr, rd(kRccCr) | kPllOn);
  }

  chip::Chip chip;
};

TEST_F(AdcClock, AConverterOnThePllStartsCountingWhenThePllLocks) {
  pll_on();
  regulator_on();  // CKMODE 00 from reset: the asynchronous clock
  wr(kAdc1 + CR, rd(kAdc1 + CR) | ADCAL);
  wait_us(138);  // 148 us after PLLON
  EXPECT_TRUE(adc_cr_has(ADCAL)) << "no kernel clock before the PLL has locked";
  wait_us(5);  // 3 us after the lock, unlooked-at since before it: 108 cycles at 36 MHz
  EXPECT_TRUE(adc_cr_has(ADCAL));
  wait_us(0.2);  // 112 cycles: 3.11 us after the lock
  EXPECT_FALSE(adc_cr_has(ADCAL)) << "the calibration counts from the moment the PLL locked";
}

// The converter follows its clock at the moment the clock changes, not at its own next access.
TEST_F(AdcClock, APllStoppedUnderACalibrationHoldsItWhereItStood) {
  pll_on(kAdc12Div256);  // 36 MHz / 256: the 112 cycles of a calibration take 796.4 us
  wait_us(200);
  regulator_on();
  wr(kAdc1 + CR, rd(kAdc1 + CR) | ADCAL);
  wait_us(100);
  wr(kRccCr, rd(kRccCr) & ~kPllOn);  // the clock stops 1 us later: 101 us counted
  wait_us(2000);
  EXPECT_TRUE(adc_cr_has(ADCAL)) << "no kernel clock since the PLL stopped";
  wr(kRccCr, rd(kRccCr) | kPllOn);  // locked 150 us later; 695.4 us of the calibration are left
  wait_us(150 + 690);
  EXPECT_TRUE(adc_cr_has(ADCAL));
  wait_us(10);
  EXPECT_FALSE(adc_cr_has(ADCAL)) << "the calibration went on from where it stood";
}

TEST_F(AdcClock, AConversionOnHclkSlowsDownFromTheMomentHclkDoes) {
  wr(kCommon12 + CCR, CKMODE_HCLK);  // HCLK/1, from the 8 MHz HSI
  regulator_on();
  wr(kAdc1 + CR, rd(kAdc1 + CR) | ADEN);
  chip.advance(14);
  wr(kAdc1 + SQR1, 1u << 6);
  wr(kAdc1 + SMPR1, 7u << 3);  // 601.5 + 12.5 cycles: 76.75 us at 8 MHz, 153.5 us at 4 MHz
  wr(kAdc1 + CR, rd(kAdc1 + CR) | ADSTART);
  wr(kRccCfgr, rd(kRccCfgr) | kHpreDiv2);  // HCLK 4 MHz from the same moment
  wait_us(100);
  EXPECT_EQ(rd(kAdc1 + ISR) & EOC, 0u) << "unlooked-at for 100 us: still counting at 4 MHz";
  wait_us(53.25);  // one CPU cycle (250 ns) before the end
  EXPECT_EQ(rd(kAdc1 + ISR) & EOC, 0u);
  wait_us(0.25);
  EXPECT_NE(rd(kAdc1 + ISR) & EOC, 0u) << "EOC 153.5 us after ADSTART";
}

TEST_F(AdcClock, AfterAPowerOnResetTheConverterLooksUpItsClockAgain) {
  wr(kCommon12 + CCR, CKMODE_HCLK);  // HCLK/1: one kernel cycle per CPU cycle
  regulator_on();
  wr(kAdc1 + CR, rd(kAdc1 + CR) | ADEN);
  chip.advance(14);
  ASSERT_NE(rd(kAdc1 + ISR) & ADRDY, 0u);
  wait_us(100);  // nothing under way

  chip.adc(1).reset();
  regulator_on();
  wr(kAdc1 + CR, rd(kAdc1 + CR) | ADEN);
  chip.advance(13);
  EXPECT_EQ(rd(kAdc1 + ISR) & ADRDY, 0u);
  chip.advance(1);
  EXPECT_NE(rd(kAdc1 + ISR) & ADRDY, 0u) << "ADRDY 14 kernel cycles after ADEN, as before";
}

// The temperature sensor reads right when the sampling ends no earlier than tsen_settle after
// TSEN. At 6 MHz a half-cycle is 83333.3 ps, one and a half per CPU cycle at 8 MHz: the moment
// the sampling ends is worked out here from the moment the converter took up its clock and the
// moment ADSTART was written.
TEST_F(AdcClock, TheSensorsSettlingIsJudgedAtTheSamplingsEndToThePicosecond) {
  pll_on(kAdc12Div6);
  wait_us(200);
  // The converter's first access takes up the locked PLL's clock, with no fraction carried:
  // from here its count goes up by 12e6 half-cycles a second, 3 per 250000 ps.
  const chip::Picos clock_from = chip.picos();
  regulator_on();
  wr(kAdc1 + CR, rd(kAdc1 + CR) | ADEN);
  wait_us(3);  // 14 cycles at 6 MHz
  ASSERT_NE(rd(kAdc1 + ISR) & ADRDY, 0u);
  wr(kAdc1 + SQR1, 16u << 6);  // one rank: the sensor, sampling code 0 (1.5 cycles, 3 halves)
  wr(kAdc1 + SMPR2, 0);

  struct Case {
    const char* name;
    std::int64_t settle_shift;  // picoseconds added to the settling time that ends exactly there
    bool reads_sensor;
  };
  for (const Case c :
       {Case{"settled exactly at the end", 0, true}, Case{"settled 1 ps after the end", 1, false},
        Case{"settled 1 ps before the end", -1, true}}) {
    // The result is worked out when it is first looked at: with the count on a whole
    // half-cycle then (an even number of CPU cycles since the clock was taken up) or halfway
    // through one (an odd number).
    for (const bool halfway : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (halfway ? ", looked at halfway through a half-cycle"
                                                  : ", looked at on a whole half-cycle"));
      wr(kCommon12 + CCR, 0);
      wait_us(1);
      wr(kCommon12 + CCR, TSEN);
      const chip::Picos tsen_at = chip.picos();
      wait_us(2.3);
      const std::uint64_t start_half = (chip.picos() - clock_from) * 3 / 250000;
      const chip::Picos sampled_at = clock_from + ((start_half + 3) * 250000 + 2) / 3;
      chip.adc(1).timings().tsen_settle =
          sampled_at - tsen_at + static_cast<chip::Picos>(c.settle_shift);
      wr(kAdc1 + CR, rd(kAdc1 + CR) | ADSTART);
      wait_us(3);  // 1.5 + 12.5 cycles
      const chip::Cycles cycles_since = (chip.picos() - clock_from) / 125000;
      if ((cycles_since % 2 == 1) != halfway) chip.advance(1);
      ASSERT_NE(rd(kAdc1 + ISR) & EOC, 0u);
      const std::uint32_t reading = rd(kAdc1 + DR);
      if (c.reads_sensor) {
        EXPECT_GT(reading, 1500u);
      } else {
        EXPECT_LT(reading, 10u);
      }
    }
  }
}

}  // namespace
