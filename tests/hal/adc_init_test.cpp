// HAL_ADC_Init: the first call (hook, regulator start-up), the clock mode shared by a pair, the
// configuration register, the sequence length, and every refusal.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "tests/hal/adc_fixture.h"

namespace {

using adc_test::AdcTest;
using adc_test::converter;
using adc_test::Converter;
using adc_test::kAdc1;
using adc_test::kAdc2;
using adc_test::kAdc3;
using adc_test::kCcr12;
using adc_test::kCcr34;
using adc_test::outcome;
using adc_test::Outcome;
using test::Exactly;
using test::InOrder;
using test::R;
using test::W;

TEST_F(AdcTest, InitOfNoHandleIsAnError) {
  EXPECT_EQ(HAL_ADC_Init(nullptr), HAL_ERROR);
  EXPECT_TRUE(chip.trace().all().empty());
  EXPECT_EQ(adc_test::g_msp.calls, 0);
}

// The application's first call on a converter just out of reset (its own clock mode, CKMODE 0).
TEST_F(AdcTest, FirstInitHooksStartsTheRegulatorInTwoStepsAndConfigures) {
  // The board hook is what switches the bus clock on.
  chip.set_hardware(adc_test::kRccAhbenr, 0x14u);
  ADC_HandleTypeDef h = handle(1, ADC_CLOCK_ASYNC);
  h.Lock = HAL_LOCKED;  // whatever the memory held: the first call unlocks
  h.ErrorCode = 0xFFu;
  h.InjectionConfig = {7, 9};
  hw(kAdc1.SQR1, 0x0000040Fu);  // a stale length and SQ1

  ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);

  EXPECT_EQ(adc_test::g_msp.calls, 1);
  EXPECT_EQ(adc_test::g_msp.last, &h);
  // No ADC register was touched before the hook ran.
  const auto& all = chip.trace().all();
  for (std::size_t i = 0; i < adc_test::g_msp.trace_index && i < all.size(); ++i) {
    EXPECT_LT(all[i].address, ADC1_BASE) << chip.format(all[i]);
  }
  // ADVREGEN 10 -> 00 -> 01, never 10 -> 01; then the clock mode, the two CFGR writes and SQR1.
  EXPECT_EQ(writes(kAdc1.CR), (std::vector<std::uint32_t>{0x00000000u, 0x10000000u}));
  EXPECT_TRUE(InOrder(chip, {W(kAdc1.CR, 0x00000000u), W(kAdc1.CR, 0x10000000u), W(kCcr12, 0),
                             W(kAdc1.CFGR, 0), W(kAdc1.CFGR, 0x00001000u), W(kAdc1.SQR1, 0x400u)}));
  EXPECT_EQ(writes_of(kAdc1.CFGR), 2u);
  EXPECT_EQ(reg(kAdc1.CFGR), 0x00001000u);
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_NONE, HAL_UNLOCKED}));
  EXPECT_EQ(h.InjectionConfig.ContextQueue, 0u);
  EXPECT_EQ(h.InjectionConfig.ChannelCount, 0u);
}

// The regulator start-up delay: 10 us of passes at the core clock in whole MHz, between the
// ADVREGEN 01 write and the next access.
TEST_F(AdcTest, RegulatorDelayCountsTenMicrosecondsAtTheCoreClock) {
  for (const auto& c : adc_test::kDelayCases) {
    SCOPED_TRACE(::testing::Message() << "SystemCoreClock " << c.core_hz);
    hw(kAdc1.CR, 0x20000000u);
    chip.trace().clear();
    SystemCoreClock = c.core_hz;
    ADC_HandleTypeDef h = handle(1);
    ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
    EXPECT_EQ(cycles_after_write(kAdc1.CR, 0x10000000u),
              c.passes * adc_test::kDelayPassCycles + adc_test::kAccessCycles);
  }
}

TEST_F(AdcTest, LaterInitNeitherHooksNorRestartsTheRegulator) {
  ADC_HandleTypeDef h = handle(1);
  init_and_enable(h);
  adc_test::g_msp.calls = 0;
  h.Init.Resolution = ADC_RESOLUTION_8B;
  h.Init.ClockPrescaler = ADC_CLOCK_SYNC_HCLK_DIV4;
  h.Lock = HAL_LOCKED;

  ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);

  EXPECT_EQ(adc_test::g_msp.calls, 0);
  EXPECT_EQ(writes_of(kAdc1.CR), 0u) << "no regulator writes, no disable";
  EXPECT_EQ(writes_of(kCcr12), 0u) << "CKMODE is not changed while the converter is enabled";
  EXPECT_EQ(reg(kAdc1.CFGR) & ADC_CFGR_RES, ADC_RESOLUTION_8B);
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_NONE, HAL_LOCKED}));
}

// Zeroing State makes the next call a first call again.
TEST_F(AdcTest, InitAfterTheOwnerResetsStateHooksAgain) {
  ADC_HandleTypeDef h = handle(1);
  init(h);
  h.State = ADC_STATE_RESET;
  ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
  EXPECT_EQ(adc_test::g_msp.calls, 2);
  EXPECT_EQ(writes_of(kAdc1.CR), 0u) << "the regulator is already on";
}

// --- Clock mode -------------------------------------------------------------------------------

struct ClockModeCase {
  const char* what;
  int adc;
  int enabled_other;  // a converter found enabled, 0 for none
  bool written;
  friend std::ostream& operator<<(std::ostream& out, const ClockModeCase& c) {
    return out << c.what;
  }
};

class InitClockMode : public AdcTest, public ::testing::WithParamInterface<ClockModeCase> {};

TEST_P(InitClockMode, IsWrittenOnlyWhileBothConvertersOfThePairAreDisabled) {
  const auto& c = GetParam();
  const Converter me = converter(c.adc);
  if (c.enabled_other != 0) {
    const Converter other = converter(c.enabled_other);
    hw(other.regs.CR, 0x10000001u);
    hw(other.regs.ISR, ADC_ISR_ADRDY);
  }
  // Other CCR fields stay as they are.
  hw(me.ccr, ADC_CCR_TSEN | ADC_CCR_VREFEN | 0x00020000u);
  ADC_HandleTypeDef h = handle(c.adc, ADC_CLOCK_SYNC_HCLK_DIV1);
  ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
  if (c.written) {
    EXPECT_TRUE(Exactly(chip, {R(me.ccr), W(me.ccr, ADC_CCR_TSEN | ADC_CCR_VREFEN | 0x10000u)}));
  } else {
    EXPECT_EQ(writes_of(me.ccr), 0u);
  }
  EXPECT_EQ(h.State, ADC_STATE_READY);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, InitClockMode,
    ::testing::Values(ClockModeCase{"ADC1, pair disabled", 1, 0, true},
                      ClockModeCase{"ADC1 with ADC2 enabled", 1, 2, false},
                      ClockModeCase{"ADC1 with ADC3 enabled (other block)", 1, 3, true},
                      ClockModeCase{"ADC2 with ADC1 enabled", 2, 1, false},
                      ClockModeCase{"ADC3 with ADC4 enabled", 3, 4, false},
                      ClockModeCase{"ADC4 with ADC2 enabled (other block)", 4, 2, true},
                      ClockModeCase{"ADC4, pair disabled", 4, 0, true}));

// An enabling pair converter (ADEN without ADRDY) does not count as enabled.
TEST_F(AdcTest, InitClockModeDoesNotWaitForAnEnablingPair) {
  hw(kAdc2.CR, 0x10000001u);
  ADC_HandleTypeDef h = handle(1, ADC_CLOCK_SYNC_HCLK_DIV2);
  ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
  EXPECT_EQ(reg(kCcr12) & ADC_CCR_CKMODE, ADC_CLOCK_SYNC_HCLK_DIV2);
}

// --- CFGR -------------------------------------------------------------------------------------

struct CfgrCase {
  const char* name;
  int adc;
  std::function<void(ADC_InitTypeDef&)> change;
  std::uint32_t cfgr_before, cfgr_after;
  friend std::ostream& operator<<(std::ostream& out, const CfgrCase& c) { return out << c.name; }
};

class InitCfgr : public AdcTest, public ::testing::WithParamInterface<CfgrCase> {};

TEST_P(InitCfgr, ComposesTheFieldsAndKeepsTheRest) {
  const auto& c = GetParam();
  const Converter me = converter(c.adc);
  hw(me.regs.CFGR, c.cfgr_before);
  ADC_HandleTypeDef h = handle(c.adc);
  c.change(h.Init);
  ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
  EXPECT_EQ(reg(me.regs.CFGR), c.cfgr_after)
      << std::hex << "0x" << reg(me.regs.CFGR) << " instead of 0x" << c.cfgr_after;
  // AUTDLY and DMACFG are cleared in a write of their own before the composed value.
  const std::uint32_t cleared = c.cfgr_before & 0xFFFFBFFDu;
  EXPECT_TRUE(Exactly(chip, {R(me.regs.CFGR), W(me.regs.CFGR, cleared), R(me.regs.CFGR),
                             W(me.regs.CFGR, c.cfgr_after)}));
  EXPECT_EQ(h.State, ADC_STATE_READY);
}

void none(ADC_InitTypeDef&) {}

// Every implemented CFGR bit set (bits 2 and 15 are reserved and read 0), and of them the bits
// Init never changes: DMAEN and 31:20.
constexpr std::uint32_t kAllCfgr = 0xFFFF7FFBu;
constexpr std::uint32_t kKept = 0xFFF00001u;

INSTANTIATE_TEST_SUITE_P(
    Records, InitCfgr,
    ::testing::Values(CfgrCase{"Application", 1, none, 0, 0x00001000u},
                      CfgrCase{"OverrunPreservedClearsOvrmod", 1,
                               [](ADC_InitTypeDef& i) { i.Overrun = ADC_OVR_DATA_PRESERVED; }, 0,
                               0},
                      CfgrCase{"OverrunAnyOtherValueSetsOvrmod", 1,
                               [](ADC_InitTypeDef& i) { i.Overrun = 7; }, 0, 0x1000u},
                      CfgrCase{"ContinuousAlignResolution", 2,
                               [](ADC_InitTypeDef& i) {
                                 i.ContinuousConvMode = ENABLE;
                                 i.DataAlign = ADC_DATAALIGN_LEFT;
                                 i.Resolution = ADC_RESOLUTION_6B;
                               },
                               0, 0x3038u},
                      CfgrCase{"Discontinuous3", 1,
                               [](ADC_InitTypeDef& i) {
                                 i.DiscontinuousConvMode = ENABLE;
                                 i.NbrOfDiscConversion = 3;
                               },
                               0, 0x00051000u},
                      CfgrCase{"Discontinuous8", 3,
                               [](ADC_InitTypeDef& i) {
                                 i.DiscontinuousConvMode = ENABLE;
                                 i.NbrOfDiscConversion = 8;
                               },
                               0, 0x000F1000u},
                      CfgrCase{"DiscontinuousOnlyWhenExactlyOne", 1,
                               [](ADC_InitTypeDef& i) {
                                 i.DiscontinuousConvMode = 2;
                                 i.NbrOfDiscConversion = 3;
                               },
                               0, 0x1000u},
                      CfgrCase{"AutoWaitAndDmaCircular", 4,
                               [](ADC_InitTypeDef& i) {
                                 i.LowPowerAutoWait = ENABLE;
                                 i.DMAContinuousRequests = ENABLE;
                               },
                               0, 0x5002u},
                      CfgrCase{"SoftwareStartDropsTheEdge", 1,
                               [](ADC_InitTypeDef& i) {
                                 i.ExternalTrigConv = ADC_SOFTWARE_START;
                                 i.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_RISINGFALLING;
                               },
                               0x00000FC0u, 0x1000u},
                      CfgrCase{"KeptBitsStayReplacedFieldsGo", 2, none, kAllCfgr, kKept | 0x1000u},
                      CfgrCase{"KeptBitsWithEverything", 3,
                               [](ADC_InitTypeDef& i) {
                                 i.Overrun = ADC_OVR_DATA_PRESERVED;
                                 i.LowPowerAutoWait = ENABLE;
                                 i.ExternalTrigConv = 0x240;
                                 i.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_FALLING;
                               },
                               kAllCfgr, kKept | 0x4000u | 0x240u | 0x800u}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Trigger codes are given in ADC1/ADC2 numbering; three of them are exchanged for ADC3/ADC4.
TEST_F(AdcTest, InitTranslatesThreeTriggerCodesForTheSecondPair) {
  struct Case {
    std::uint32_t code;
    std::uint32_t first_pair, second_pair;
  } cases[] = {
      {0x100, 0x100, 0x2C0}, {0x1C0, 0x1C0, 0x100}, {0x2C0, 0x2C0, 0x1C0},
      {0x000, 0x000, 0x000}, {0x240, 0x240, 0x240}, {0x3C0, 0x3C0, 0x3C0},
  };
  for (const auto& c : cases) {
    for (int n = 1; n <= 4; ++n) {
      SCOPED_TRACE(::testing::Message() << "ADC" << n << " code 0x" << std::hex << c.code);
      const Converter me = converter(n);
      ADC_HandleTypeDef h = handle(n);
      h.Init.ExternalTrigConv = c.code;
      h.Init.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_RISING;
      ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
      const std::uint32_t expected = n <= 2 ? c.first_pair : c.second_pair;
      EXPECT_EQ(reg(me.regs.CFGR) & (ADC_CFGR_EXTSEL | ADC_CFGR_EXTEN), expected | 0x400u);
    }
  }
}

TEST_F(AdcTest, InitWithContinuousAndDiscontinuousKeepsContinuousAndFlagsTheRefusal) {
  ADC_HandleTypeDef h = handle(1);
  h.Init.ContinuousConvMode = ENABLE;
  h.Init.DiscontinuousConvMode = ENABLE;
  h.Init.NbrOfDiscConversion = 3;
  ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
  EXPECT_EQ(reg(kAdc1.CFGR), ADC_CFGR_OVRMOD | ADC_CFGR_CONT) << "CONT set, DISCEN clear";
  EXPECT_EQ(outcome(h),
            (Outcome{ADC_STATE_READY | ADC_STATE_ERROR_CONFIG, ADC_ERROR_NONE, HAL_UNLOCKED}));
  // ERROR_CONFIG is sticky, but does not stop a later Init.
  h.Init.DiscontinuousConvMode = DISABLE;
  ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
  EXPECT_EQ(h.State, ADC_STATE_READY | ADC_STATE_ERROR_CONFIG);
}

// An injected conversion running: AUTDLY and DMACFG keep their old values, the rest is
// rewritten.
TEST_F(AdcTest, InitLeavesAutoWaitAndDmaModeAloneWhileInjectedConverts) {
  chip.faults().set(chip::Fault::Conv);
  hw(kAdc1.CR, 0x10000008u);  // regulator on, JADSTART
  hw(kAdc1.CFGR, ADC_CFGR_AUTDLY | ADC_CFGR_DMACFG | ADC_CFGR_RES);
  ADC_HandleTypeDef h = handle(1);
  h.Init.ContinuousConvMode = ENABLE;
  ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
  EXPECT_TRUE(Exactly(chip, {R(kAdc1.CFGR), W(kAdc1.CFGR, 0x00007002u)}));
  EXPECT_EQ(h.State, ADC_STATE_READY);
}

// --- SQR1 L -----------------------------------------------------------------------------------

TEST_F(AdcTest, InitSetsTheSequenceLengthOnlyInScanModeAndKeepsTheRanks) {
  constexpr std::uint32_t kSqr1Ranks = 0x1F7DF7C0u;  // SQ1..SQ4 all ones
  struct Case {
    std::uint32_t scan, count, length;
  } cases[] = {
      {ENABLE, 16, 15}, {ENABLE, 1, 0},  {ENABLE, 5, 4},
      {DISABLE, 16, 0}, {DISABLE, 0, 0},  // not looked at without scan mode
      {2, 9, 0},                          // scan mode only when exactly ENABLE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scan " << c.scan << " count " << c.count);
    hw(kAdc1.SQR1, kSqr1Ranks | 7u);
    ADC_HandleTypeDef h = handle(1);
    h.Init.ScanConvMode = c.scan;
    h.Init.NbrOfConversion = c.count;
    ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK);
    EXPECT_EQ(reg(kAdc1.SQR1), kSqr1Ranks | c.length);
  }
}

// Counts that cannot be placed (they would spill into the neighbouring fields) are refused
// before any configuration register is written; a corrected record is accepted next time.
TEST_F(AdcTest, InitRefusesCountsOutsideTheirFields) {
  struct Case {
    const char* what;
    std::uint32_t scan, count, disc, disc_count, cont;
  } cases[] = {
      {"no ranks", ENABLE, 0, DISABLE, 1, 0},
      {"seventeen ranks", ENABLE, 17, DISABLE, 1, 0},
      {"no ranks per trigger", DISABLE, 1, ENABLE, 0, 0},
      {"nine ranks per trigger", DISABLE, 1, ENABLE, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ADC_HandleTypeDef h = handle(1);
    h.Init.ScanConvMode = c.scan;
    h.Init.NbrOfConversion = c.count;
    h.Init.DiscontinuousConvMode = c.disc;
    h.Init.NbrOfDiscConversion = c.disc_count;
    chip.trace().clear();
    EXPECT_EQ(HAL_ADC_Init(&h), HAL_ERROR);
    EXPECT_TRUE(NoWrites({kCcr12, kAdc1.CFGR, kAdc1.SQR1}));
    EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_ERROR_CONFIG, ADC_ERROR_NONE, HAL_UNLOCKED}));
    h.Init = adc_test::app_init();
    EXPECT_EQ(HAL_ADC_Init(&h), HAL_OK);
    EXPECT_EQ(h.State, ADC_STATE_READY | ADC_STATE_ERROR_CONFIG);
  }
  // With continuous mode the discontinuous count is never used, so it is not refused.
  ADC_HandleTypeDef h = handle(1);
  h.Init.ContinuousConvMode = ENABLE;
  h.Init.DiscontinuousConvMode = ENABLE;
  h.Init.NbrOfDiscConversion = 0;
  EXPECT_EQ(HAL_ADC_Init(&h), HAL_OK);
  EXPECT_EQ(reg(kAdc1.CFGR), ADC_CFGR_OVRMOD | ADC_CFGR_CONT);
}

// --- Refusals and failures --------------------------------------------------------------------

TEST_F(AdcTest, InitWhileARegularConversionRunsIsRefusedForGood) {
  chip.faults().set(chip::Fault::Conv);
  ADC_HandleTypeDef h = handle(1);
  init(h);
  hw(kAdc1.CR, 0x10000005u);
  hw(kAdc1.ISR, ADC_ISR_ADRDY);
  h.State = ADC_STATE_REG_BUSY;
  chip.trace().clear();

  EXPECT_EQ(HAL_ADC_Init(&h), HAL_ERROR);
  EXPECT_TRUE(NoWrites({kAdc1.ISR, kAdc1.CR, kAdc1.CFGR, kAdc1.SQR1, kCcr12}));
  EXPECT_EQ(outcome(h),
            (Outcome{ADC_STATE_REG_BUSY | ADC_STATE_ERROR_INTERNAL, ADC_ERROR_NONE, HAL_UNLOCKED}));

  // Sticky: every later call is refused at once, without reading a register.
  hw(kAdc1.CR, 0x10000001u);
  chip.trace().clear();
  h.State = h.State | ADC_STATE_BUSY_INTERNAL;
  EXPECT_EQ(HAL_ADC_Init(&h), HAL_ERROR);
  EXPECT_TRUE(chip.trace().all().empty()) << test::Listing(chip, chip.trace().all());
  EXPECT_EQ(h.State, ADC_STATE_REG_BUSY | ADC_STATE_ERROR_INTERNAL) << "BUSY_INTERNAL cleared";
  EXPECT_EQ(adc_test::g_msp.calls, 1);
}

TEST_F(AdcTest, InitWithTheRegulatorOffIsAnInternalError) {
  ADC_HandleTypeDef h = handle(1);
  init(h);
  hw(kAdc1.CR, 0x20000000u);  // ADVREGEN back at 10
  h.ErrorCode = ADC_ERROR_DMA;
  EXPECT_EQ(HAL_ADC_Init(&h), HAL_ERROR);
  EXPECT_EQ(writes_of(kAdc1.CR), 0u) << "only the first call starts the regulator";
  EXPECT_TRUE(NoWrites({kAdc1.CFGR, kAdc1.SQR1, kCcr12}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY | ADC_STATE_ERROR_INTERNAL,
                                 ADC_ERROR_DMA | ADC_ERROR_INTERNAL, HAL_UNLOCKED}));
}

// The regulator that does not follow ADVREGEN: the start-up writes happen, the test after them
// fails.
TEST_F(AdcTest, InitWithARegulatorThatIgnoresItsEnableFails) {
  chip.faults().set(chip::Fault::Regulator);
  ADC_HandleTypeDef h = handle(1);
  EXPECT_EQ(HAL_ADC_Init(&h), HAL_ERROR);
  EXPECT_EQ(writes_of(kAdc1.CR), 2u);
  EXPECT_TRUE(NoWrites({kAdc1.CFGR, kAdc1.SQR1, kCcr12}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_ERROR_INTERNAL, ADC_ERROR_INTERNAL, HAL_UNLOCKED}));
}

// First call on a converter found enabled and converting with its regulator not on: the disable
// fails, the regulator is left alone, and the regulator test fails after it.
TEST_F(AdcTest, FirstInitOnAConvertingConverterFailsInItsDisable) {
  chip.faults().set(chip::Fault::Conv);
  hw(kAdc1.CR, 0x00000005u);  // ADVREGEN 00, ADEN, ADSTART
  hw(kAdc1.ISR, ADC_ISR_ADRDY);
  ADC_HandleTypeDef h = handle(1);
  EXPECT_EQ(HAL_ADC_Init(&h), HAL_ERROR);
  EXPECT_EQ(adc_test::g_msp.calls, 1);
  EXPECT_EQ(writes_of(kAdc1.CR), 0u) << "neither ADDIS nor ADVREGEN written";
  EXPECT_TRUE(NoWrites({kAdc1.ISR, kAdc1.CFGR, kAdc1.SQR1, kCcr12}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_ERROR_INTERNAL, ADC_ERROR_INTERNAL, HAL_UNLOCKED}));
}

// First call on a converter left enabled and idle with the regulator off (as after a reset of
// the handle alone): it is disabled before the regulator steps.
TEST_F(AdcTest, FirstInitDisablesAnEnabledIdleConverterBeforeTheRegulatorSteps) {
  hw(kCcr12, ADC_CLOCK_SYNC_HCLK_DIV1);  // a kernel clock, for the disable to complete
  hw(kAdc1.CR, 0x00000001u);
  hw(kAdc1.ISR, ADC_ISR_ADRDY);
  ADC_HandleTypeDef h = handle(1);
  EXPECT_EQ(HAL_ADC_Init(&h), HAL_OK) << outcome(h);
  EXPECT_TRUE(InOrder(chip, {W(kAdc1.CR, 0x00000003u), W(kAdc1.ISR, 0x3u), W(kAdc1.CR, 0x00000000u),
                             W(kAdc1.CR, 0x10000000u)}));
  EXPECT_EQ(h.State, ADC_STATE_READY);
}

}  // namespace
