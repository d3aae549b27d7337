// The application's own use of the driver on ADC1, from reset, with the clock tree the clock plan
// sets up (PLL from the 8 MHz crystal x9, the core at 72 MHz, the ADC12 kernel clock from the
// PLL divided by 1): Init, the temperature-sensor channel, Stop, single-ended calibration, then
// single conversions one after the other.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/hal/adc_fixture.h"

namespace {

using adc_test::kAdc1;
using adc_test::kAdc2;
using adc_test::kCcr12;
using adc_test::outcome;
using adc_test::Outcome;
using test::Exactly;
using test::InOrder;
using test::R;
using test::W;

constexpr std::uint32_t kRccCr = RCC_BASE + 0x00u;
constexpr std::uint32_t kRccCfgr = RCC_BASE + 0x04u;
constexpr std::uint32_t kFlashAcr = FLASH_R_BASE + 0x00u;
using adc_test::kRegOn;

class AppPath : public adc_test::AdcTest {
 protected:
  AppPath() {
    // The converters' bus clocks as after reset: the board hook switches them on.
    chip.set_hardware(adc_test::kRccAhbenr, 0x14u);
    bring_up_clocks();
    chip.trace().clear();
  }

  // The clock tree as the clock plan leaves it, put in place through the bus as the hardware
  // sees it (the clock drivers are not under test here).
  void bring_up_clocks() {
    auto set = [&](std::uint32_t address, std::uint32_t bits) {
      chip.write(address, 4, chip.read(address, 4).value_or(0) | bits);
    };
    auto await = [&](std::uint32_t address, std::uint32_t bits) {
      for (int i = 0; i < 100000 && (chip.read(address, 4).value_or(0) & bits) != bits; ++i) {
        chip.advance(100);
      }
      ASSERT_EQ(chip.read(address, 4).value_or(0) & bits, bits) << chip.describe(address);
    };
    set(kRccCr, RCC_CR_HSEON);
    await(kRccCr, RCC_CR_HSERDY);
    set(kRccCfgr, RCC_CFGR_PLLSRC | (7u << RCC_CFGR_PLLMUL_Pos));  // HSE x9
    set(adc_test::kRccCfgr2, 0x100u);                              // ADC12 clock: PLL / 1
    set(kRccCr, RCC_CR_PLLON);
    await(kRccCr, RCC_CR_PLLRDY);
    set(kFlashAcr, 2u);     // two wait states for 72 MHz
    set(kRccCfgr, 0x400u);  // APB1 / 2
    set(kRccCfgr, 0x2u);    // system clock from the PLL
    await(kRccCfgr, RCC_CFGR_SWS_PLL);
    ASSERT_EQ(chip.hclk_hz(), 72'000'000u);
    SystemCoreClock = 72'000'000;
    (void)HAL_InitTick(0);
  }

  // The application's handle: zero-initialised, then filled as the application fills it.
  ADC_HandleTypeDef h{};
};

// The reading the model gives for the die temperature, 12 bits.
double expected_reading(const chip::Environment& env) {
  return (env.ts_v25_v - env.ts_avg_slope_v_per_c * (env.die_temperature_c - 25.0)) / env.vdda_v *
         4095.0;
}

TEST_F(AppPath, FromResetToRepeatedTemperatureReadings) {
  // Init.
  h.Instance = ADC1;
  h.Init = adc_test::app_init(ADC_CLOCK_ASYNC);
  ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
  EXPECT_EQ(adc_test::g_msp.calls, 1);
  EXPECT_EQ(writes(kAdc1.CR), (std::vector<std::uint32_t>{0x00000000u, kRegOn}));
  EXPECT_TRUE(Exactly(chip, {R(kCcr12), W(kCcr12, 0x00000000u)})) << "CKMODE 00";
  EXPECT_EQ(writes(kAdc1.CFGR), (std::vector<std::uint32_t>{0x0u, 0x00001000u}));
  EXPECT_EQ(writes(kAdc1.SQR1), (std::vector<std::uint32_t>{0x0u}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_NONE, HAL_UNLOCKED}));

  // The temperature sensor at rank 1.
  chip.trace().clear();
  ADC_ChannelConfTypeDef sConfig{ADC_CHANNEL_TEMPSENSOR,  ADC_REGULAR_RANK_1,
                                 ADC_SAMPLETIME_1CYCLE_5, ADC_SINGLE_ENDED,
                                 ADC_OFFSET_NONE,         0};
  ASSERT_EQ(HAL_ADC_ConfigChannel(&h, &sConfig), HAL_OK);
  EXPECT_TRUE(
      InOrder(chip, {W(kAdc1.SQR1, 16u << 6), W(kAdc1.SMPR2, 0), R(kAdc1.OFR1), R(kAdc1.OFR2),
                     R(kAdc1.OFR3), R(kAdc1.OFR4), W(kAdc1.DIFSEL, 0), W(kCcr12, ADC_CCR_TSEN)}));
  EXPECT_TRUE(NoWrites({kAdc1.OFR1, kAdc1.OFR2, kAdc1.OFR3, kAdc1.OFR4, kAdc1.CR}));
  EXPECT_EQ(reads_of(kAdc2.CR), 1u) << "the pair is looked at before TSEN";
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_NONE, HAL_UNLOCKED}));

  // Stop: nothing runs and the converter is off, so nothing is written.
  chip.trace().clear();
  ASSERT_EQ(HAL_ADC_Stop(&h), HAL_OK);
  EXPECT_TRUE(NoWrites({kAdc1.CR, kAdc1.ISR}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_NONE, HAL_UNLOCKED}));

  // Single-ended calibration.
  chip.trace().clear();
  ASSERT_EQ(HAL_ADCEx_Calibration_Start(&h, ADC_SINGLE_ENDED), HAL_OK);
  EXPECT_EQ(writes(kAdc1.CR), (std::vector<std::uint32_t>{kRegOn, kRegOn | ADC_CR_ADCAL}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_NONE, HAL_UNLOCKED}));
  EXPECT_EQ(HAL_ADCEx_Calibration_GetValue(&h, ADC_SINGLE_ENDED), chip.env().calfactor_single);

  // Samples: the first Start enables the converter; each then clears the flags, starts, and the
  // poll clears EOC and EOS again.
  for (const double temperature : {30.0, 30.0, 30.0, 85.0, -20.0}) {
    SCOPED_TRACE(::testing::Message() << temperature << " C");
    chip.env().die_temperature_c = temperature;
    chip.trace().clear();
    ASSERT_EQ(HAL_ADC_Start(&h), HAL_OK);
    EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_REG_BUSY, ADC_ERROR_NONE, HAL_UNLOCKED}));
    ASSERT_EQ(HAL_ADC_PollForConversion(&h, 1000), HAL_OK);
    EXPECT_EQ(outcome(h),
              (Outcome{ADC_STATE_READY | ADC_STATE_REG_EOC, ADC_ERROR_NONE, HAL_UNLOCKED}));
    const std::uint32_t value = HAL_ADC_GetValue(&h);
    EXPECT_TRUE(InOrder(
        chip, {W(kAdc1.ISR, 0x1Cu), W(kAdc1.CR, kRegOn | 0x5u), W(kAdc1.ISR, 0x0Cu), R(kAdc1.DR)}));
    EXPECT_EQ(writes(kAdc1.ISR), (std::vector<std::uint32_t>{0x1Cu, 0x0Cu}));
    EXPECT_NEAR(static_cast<double>(value), expected_reading(chip.env()), 1.0);
  }
}

}  // namespace
