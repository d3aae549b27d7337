// Self-calibration: the disable before it, the ADCALDIF and ADCAL writes, the wait, the State
// assignment that clears the sticky bits, and reading the factors.
#include <gtest/gtest.h>

#include "tests/hal/adc_fixture.h"

namespace {

using adc_test::AdcTest;
using adc_test::kAdc1;
using adc_test::outcome;
using adc_test::Outcome;
using test::InOrder;
using test::W;

using adc_test::kEnabled;
using adc_test::kRegOn;
// Everything a handle can have collected before a calibration.
constexpr std::uint32_t kCluttered = ADC_STATE_READY | ADC_STATE_ERROR_INTERNAL |
                                     ADC_STATE_ERROR_CONFIG | ADC_STATE_TIMEOUT |
                                     ADC_STATE_MULTIMODE_SLAVE | ADC_STATE_REG_EOC;

class CalibrationTest : public AdcTest {
 protected:
  CalibrationTest() {
    h = handle(1);
    init(h);
    h.State = kCluttered;
    h.ErrorCode = ADC_ERROR_INTERNAL;
  }
  ADC_HandleTypeDef h{};
};

TEST_F(CalibrationTest, SingleEndedClearsAdcaldifSetsAdcalAndLeavesExactlyReady) {
  hw(kAdc1.CR, kRegOn | ADC_CR_ADCALDIF);  // left from an earlier differential calibration
  chip.trace().clear();
  ASSERT_EQ(HAL_ADCEx_Calibration_Start(&h, ADC_SINGLE_ENDED), HAL_OK);
  EXPECT_EQ(writes(kAdc1.CR), (std::vector<std::uint32_t>{kRegOn, kRegOn | ADC_CR_ADCAL}));
  EXPECT_EQ(reg(kAdc1.CR) & ADC_CR_ADCAL, 0u) << "the calibration has ended";
  // State is replaced; ErrorCode is not the calibration's.
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_INTERNAL, HAL_UNLOCKED}));
  EXPECT_EQ(HAL_ADCEx_Calibration_GetValue(&h, ADC_SINGLE_ENDED), chip.env().calfactor_single);
}

TEST_F(CalibrationTest, DifferentialSetsAdcaldifInASecondWriteBeforeAdcal) {
  ASSERT_EQ(HAL_ADCEx_Calibration_Start(&h, ADC_DIFFERENTIAL_ENDED), HAL_OK);
  EXPECT_EQ(writes(kAdc1.CR),
            (std::vector<std::uint32_t>{kRegOn, kRegOn | ADC_CR_ADCALDIF,
                                        kRegOn | ADC_CR_ADCALDIF | ADC_CR_ADCAL}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_INTERNAL, HAL_UNLOCKED}));
  EXPECT_EQ(HAL_ADCEx_Calibration_GetValue(&h, ADC_DIFFERENTIAL_ENDED), chip.env().calfactor_diff);
  // Only 1 selects differential inputs.
  hw(kAdc1.CR, kRegOn | ADC_CR_ADCALDIF);
  chip.trace().clear();
  ASSERT_EQ(HAL_ADCEx_Calibration_Start(&h, 2), HAL_OK);
  EXPECT_EQ(writes(kAdc1.CR), (std::vector<std::uint32_t>{kRegOn, kRegOn | ADC_CR_ADCAL}));
}

TEST_F(CalibrationTest, AnEnabledIdleConverterIsDisabledFirst) {
  ASSERT_EQ(ADC_Enable(&h), HAL_OK);
  chip.trace().clear();
  ASSERT_EQ(HAL_ADCEx_Calibration_Start(&h, ADC_SINGLE_ENDED), HAL_OK);
  EXPECT_TRUE(InOrder(chip, {W(kAdc1.CR, kEnabled | ADC_CR_ADDIS), W(kAdc1.ISR, 0x3u),
                             W(kAdc1.CR, kRegOn), W(kAdc1.CR, kRegOn | ADC_CR_ADCAL)}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_INTERNAL, HAL_UNLOCKED}));
}

// The converter cannot be disabled (a conversion runs) or is not disabled (an enable that never
// completed, a disable still pending): no calibration is asked for.
TEST_F(CalibrationTest, AConverterThatIsNotDisabledIsNotCalibrated) {
  chip.faults().set(chip::Fault::Addis);
  const struct {
    const char* what;
    std::uint32_t cr, isr;
  } cases[] = {
      {"regular conversion running", kEnabled | ADC_CR_ADSTART, ADC_ISR_ADRDY},
      {"enable never completed", kEnabled, 0},
      {"disable pending", kEnabled | ADC_CR_ADDIS, ADC_ISR_ADRDY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hw(kAdc1.CR, c.cr);
    hw(kAdc1.ISR, c.isr);
    chip.trace().clear();
    h.State = ADC_STATE_READY;
    h.ErrorCode = ADC_ERROR_NONE;
    EXPECT_EQ(HAL_ADCEx_Calibration_Start(&h, ADC_SINGLE_ENDED), HAL_ERROR);
    EXPECT_TRUE(NoWrites({kAdc1.CR, kAdc1.ISR}));
    EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY | ADC_STATE_ERROR_INTERNAL, ADC_ERROR_INTERNAL,
                                   HAL_UNLOCKED}));
  }
}

// The real sequence behind "enable never completed": an enable that timed out, then the
// application's Stop and calibration. The converter ignores ADCAL while ADEN is set, so the
// calibration must not be reported as done.
TEST_F(AdcTest, CalibrationAfterAFailedEnableIsNotReportedAsDone) {
  chip.faults().set(chip::Fault::Adrdy);
  ADC_HandleTypeDef h = handle(1);
  init(h);
  ASSERT_EQ(HAL_ADC_Start(&h), HAL_ERROR);
  ASSERT_EQ(HAL_ADC_Stop(&h), HAL_OK);
  chip.trace().clear();
  EXPECT_EQ(HAL_ADCEx_Calibration_Start(&h, ADC_SINGLE_ENDED), HAL_ERROR);
  EXPECT_TRUE(NoWrites({kAdc1.CR}));
  EXPECT_EQ(HAL_ADCEx_Calibration_GetValue(&h, ADC_SINGLE_ENDED), 0u) << "never calibrated";
}

TEST_F(CalibrationTest, ACalibrationThatDoesNotEndIsAnErrorAndIsNotAborted) {
  chip.faults().set(chip::Fault::Cal);
  EXPECT_EQ(HAL_ADCEx_Calibration_Start(&h, ADC_SINGLE_ENDED), HAL_ERROR);
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY | ADC_STATE_ERROR_INTERNAL, ADC_ERROR_INTERNAL,
                                 HAL_UNLOCKED}));
  EXPECT_NE(reg(kAdc1.CR) & ADC_CR_ADCAL, 0u);
  EXPECT_EQ(writes_of(kAdc1.CR), 2u);
}

// A calibration that takes 20 ms outlasts the 10 ms the driver allows.
TEST_F(CalibrationTest, ASlowCalibrationTimesOut) {
  chip.faults().set(chip::Fault::CalSlow);
  const std::uint32_t start = sync_to_tick();
  EXPECT_EQ(HAL_ADCEx_Calibration_Start(&h, ADC_SINGLE_ENDED), HAL_ERROR);
  EXPECT_EQ(uwTick - start, ADC_CALIBRATION_TIMEOUT_MS + 1);
  EXPECT_EQ(h.State, ADC_STATE_READY | ADC_STATE_ERROR_INTERNAL);
}

TEST_F(AdcTest, CalibrationValueSelectsTheFactorOfEitherKind) {
  ADC_HandleTypeDef h = handle(1);
  const struct {
    std::uint32_t calfact, single, diff;
  } cases[] = {
      {0x00230045u, 0x45, 0x23},
      {0x007F0000u, 0x00, 0x7F},
      {0x0000007Fu, 0x7F, 0x00},
      {0x00000000u, 0x00, 0x00},
  };
  for (const auto& c : cases) {
    hw(kAdc1.CALFACT, c.calfact);
    EXPECT_EQ(HAL_ADCEx_Calibration_GetValue(&h, ADC_SINGLE_ENDED), c.single);
    EXPECT_EQ(HAL_ADCEx_Calibration_GetValue(&h, ADC_DIFFERENTIAL_ENDED), c.diff);
    EXPECT_EQ(HAL_ADCEx_Calibration_GetValue(&h, 3), c.single) << "only 1 selects differential";
  }
  EXPECT_EQ(h.State, ADC_STATE_RESET);
}

// ERROR_INTERNAL is sticky: Init refuses without touching the converter until a calibration
// that got past its disable replaces State.
TEST_F(AdcTest, AnInternalErrorBlocksInitUntilACalibration) {
  ADC_HandleTypeDef h = handle(1);
  init_and_enable(h);
  hw(kAdc1.CR, kEnabled | ADC_CR_ADSTART);  // a conversion nobody stopped
  ASSERT_EQ(HAL_ADC_Init(&h), HAL_ERROR);
  ASSERT_NE(h.State & ADC_STATE_ERROR_INTERNAL, 0u);
  hw(kAdc1.CR, kEnabled);  // it has ended
  chip.trace().clear();

  EXPECT_EQ(HAL_ADC_Init(&h), HAL_ERROR);
  EXPECT_TRUE(chip.trace().all().empty()) << "refused without a register access";

  ASSERT_EQ(HAL_ADCEx_Calibration_Start(&h, ADC_SINGLE_ENDED), HAL_OK);
  EXPECT_EQ(h.State, ADC_STATE_READY);
  EXPECT_EQ(HAL_ADC_Init(&h), HAL_OK);
  EXPECT_EQ(h.State, ADC_STATE_READY);
  EXPECT_EQ(adc_test::g_msp.calls, 1) << "not a first call";
}

}  // namespace
