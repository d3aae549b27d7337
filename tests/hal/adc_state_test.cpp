// ADC handle, internal tests and mappings, and the lock rule of the driver's operations.
// This file also holds the hooks that every ADC test replaces.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <type_traits>

#include "tests/hal/adc_fixture.h"

// The board hook: counts calls, records where in the trace it ran, and switches the converters'
// bus clocks on as a board would.
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) {
  // The counter goes up on every call, so a test can tell a single hook call from a repeated one;
  // the handle pointer and the trace position are overwritten and describe the latest call only.
  ++adc_test::g_msp.calls;
  adc_test::g_msp.last = hadc;
  // The trace size at entry is the index the next recorded access will get: with 5 accesses
  // recorded it is 5, so accesses 0 to 4 came before the hook and those from 5 on came after its
  // entry. It must be taken before the clock write below, which belongs to the hook itself.
  adc_test::g_msp.trace_index = host::Session::active().chip().trace().all().size();
  // Both converter pairs get their clock whichever handle was passed in. A test that clears
  // enable_clock runs the driver with the clocks as they already stand.
  if (adc_test::g_msp.enable_clock) RCC->AHBENR |= RCC_AHBENR_ADC12EN | RCC_AHBENR_ADC34EN;
}

// Lets a test act at an exact tick: the hardware raising a flag at a wait's boundary.
void HAL_SYSTICK_Callback(void) {
  // The check lets tests that install no action run through ticks undisturbed.
  if (adc_test::g_on_tick) adc_test::g_on_tick();
}

namespace {

using adc_test::AdcTest;
using adc_test::converter;
using adc_test::kAdc1;
using adc_test::kAdc2;
using adc_test::kCcr12;
using adc_test::kCcr34;
using adc_test::outcome;
using adc_test::Outcome;
using test::Exactly;
using test::R;

// The records' members in the order and of the types the application and the driver share.
static_assert(std::is_standard_layout_v<ADC_HandleTypeDef>);
static_assert(offsetof(ADC_HandleTypeDef, Instance) == 0);
// From here to InjectionConfig the asserts compare neighbours instead of fixing byte offsets,
// because the handle holds pointers, whose size depends on the build. Swapping two of the named
// members stops compilation.
static_assert(offsetof(ADC_HandleTypeDef, Init) < offsetof(ADC_HandleTypeDef, DMA_Handle));
static_assert(offsetof(ADC_HandleTypeDef, DMA_Handle) < offsetof(ADC_HandleTypeDef, Lock));
static_assert(offsetof(ADC_HandleTypeDef, Lock) < offsetof(ADC_HandleTypeDef, State));
static_assert(offsetof(ADC_HandleTypeDef, State) < offsetof(ADC_HandleTypeDef, ErrorCode));
static_assert(offsetof(ADC_HandleTypeDef, ErrorCode) <
              offsetof(ADC_HandleTypeDef, InjectionConfig));
// decltype of a member name keeps its qualifiers, so dropping volatile fails here as surely as
// changing the width.
static_assert(std::is_same_v<decltype(ADC_HandleTypeDef::State), volatile std::uint32_t>);
static_assert(std::is_same_v<decltype(ADC_HandleTypeDef::ErrorCode), volatile std::uint32_t>);
static_assert(sizeof(HAL_LockTypeDef) == 1);
// The size of 14 words, with the first member at word 0 and Overrun at word 13, leaves no room for
// an added member or for padding at the end.
static_assert(sizeof(ADC_InitTypeDef) == 14 * sizeof(std::uint32_t));
static_assert(offsetof(ADC_InitTypeDef, ClockPrescaler) == 0);
static_assert(offsetof(ADC_InitTypeDef, Overrun) == 13 * sizeof(std::uint32_t));
static_assert(offsetof(ADC_InitTypeDef, NbrOfConversion) == 7 * sizeof(std::uint32_t));
static_assert(offsetof(ADC_InitTypeDef, ExternalTrigConv) == 10 * sizeof(std::uint32_t));
static_assert(sizeof(ADC_ChannelConfTypeDef) == 6 * sizeof(std::uint32_t));
static_assert(offsetof(ADC_ChannelConfTypeDef, Rank) == 1 * sizeof(std::uint32_t));
static_assert(offsetof(ADC_ChannelConfTypeDef, Offset) == 5 * sizeof(std::uint32_t));
static_assert(offsetof(ADC_InjectionConfigTypeDef, ContextQueue) == 0);
static_assert(offsetof(ADC_InjectionConfigTypeDef, ChannelCount) == sizeof(std::uint32_t));

// --- ADC_IsEnabled --------------------------------------------------------------------------

TEST_F(AdcTest, IsEnabledNeedsAdenWithoutAddisAndThenAdrdy) {
  // The low two CR bits decide the first test: 0x10000001 has ADEN alone and goes on to ISR, while
  // 0x10000003 also has ADDIS and is refused at once. reads_isr tells apart the two ways of being
  // not enabled, which the return value alone cannot.
  struct Case {
    const char* what;
    std::uint32_t cr, isr;
    bool enabled, reads_isr;
  } cases[] = {
      {"disabled", 0x10000000u, ADC_ISR_ADRDY, false, false},
      {"enabling, ADRDY not yet", 0x10000001u, 0, false, true},
      {"disable pending", 0x10000003u, ADC_ISR_ADRDY, false, false},
      {"ADDIS alone", 0x10000002u, ADC_ISR_ADRDY, false, false},
      {"enabled and ready", 0x10000001u, ADC_ISR_ADRDY, true, true},
      {"enabled, converting", 0x10000005u, ADC_ISR_ADRDY | ADC_ISR_EOC, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ADC_HandleTypeDef h = handle(1);
    hw(kAdc1.CR, c.cr);
    hw(kAdc1.ISR, c.isr);
    // Cleared in each pass so that the exact match below covers the accesses of this one call.
    chip.trace().clear();
    EXPECT_EQ(ADC_IsEnabled(&h), c.enabled);
    // CR first; ISR only when the CR test holds; nothing written.
    if (c.reads_isr) {
      EXPECT_TRUE(Exactly(chip, {R(kAdc1.CR), R(kAdc1.ISR)}));
    } else {
      EXPECT_TRUE(Exactly(chip, {R(kAdc1.CR)}));
      EXPECT_EQ(reads_of(kAdc1.ISR), 0u);
    }
  }
}

// Bit 2 is the regular start and bit 3 the injected one: 0x1000000D is ADEN plus both, so all
// three tests hold. 0x10000031 has ADEN with both stop bits and no start bit, so none does.
TEST_F(AdcTest, ConversionTestsLookAtTheStartBitsInOneCrRead) {
  struct Case {
    std::uint32_t cr;
    bool regular, injected, any;
  } cases[] = {
      {0x10000001u, false, false, false}, {0x10000005u, true, false, true},
      {0x10000009u, false, true, true},   {0x1000000Du, true, true, true},
      {0x10000031u, false, false, false},  // stop requests alone are no conversion
  };
  ADC_HandleTypeDef h = handle(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "CR 0x" << std::hex << c.cr);
    hw(kAdc2.CR, c.cr);
    chip.trace().clear();
    EXPECT_EQ(ADC_IsConversionOngoingRegular(&h), c.regular);
    EXPECT_EQ(ADC_IsConversionOngoingInjected(&h), c.injected);
    EXPECT_EQ(ADC_IsAnyConversionOngoing(&h), c.any);
    // Three calls, three reads: the combined test must take both start bits from a single read,
    // since with two reads a conversion could start or end in between.
    EXPECT_TRUE(Exactly(chip, {R(kAdc2.CR), R(kAdc2.CR), R(kAdc2.CR)}));
  }
}

// --- Mappings ---------------------------------------------------------------------------------

TEST_F(AdcTest, CommonBlockPairAndMasterOfEachInstance) {
  // This pointer matches no instance and so shows the fallbacks: the ADC34 common block, no
  // partner, and ADC3 as master. ADC1 gets the same master fallback, as only ADC2 maps to ADC1.
  ADC_TypeDef* const other = block_at<ADC_TypeDef>(0x50000200u);  // no converter there
  struct Case {
    const char* what;
    ADC_TypeDef* instance;
    ADC_Common_TypeDef* common;
    ADC_TypeDef* paired;
    ADC_TypeDef* master;
  } cases[] = {
      {"ADC1", ADC1, ADC12_COMMON, ADC2, ADC3},  // a master is never asked for its master
      {"ADC2", ADC2, ADC12_COMMON, ADC1, ADC1},
      {"ADC3", ADC3, ADC34_COMMON, ADC4, ADC3},
      {"ADC4", ADC4, ADC34_COMMON, ADC3, ADC3},
      {"any other pointer", other, ADC34_COMMON, nullptr, ADC3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ADC_HandleTypeDef h{};
    h.Instance = c.instance;
    EXPECT_EQ(ADC_CommonInstance(&h), c.common);
    EXPECT_EQ(ADC_PairedInstance(&h), c.paired);
    EXPECT_EQ(ADC_MasterInstance(&h), c.master);
  }
  // Nothing in this test clears the trace, so one check after the loop covers all fifteen calls.
  EXPECT_TRUE(chip.trace().all().empty()) << "the mappings read no register";
}

// The answer is true when DUAL is 0 or the converter is ADC1 or ADC3. For ADC2, 0x1F gives DUAL 31
// and false; 0xFFFFFFE0 has bits 4:0 clear and gives true.
TEST_F(AdcTest, RoleFollowsTheDualFieldOfTheConvertersOwnCommonBlock) {
  struct Case {
    int adc;
    std::uint32_t ccr12, ccr34;
    bool independent_or_master;
  } cases[] = {
      {1, 6, 0, true},     {2, 6, 0, false},
      {2, 0, 6, true},                                 // ADC2 looks at ADC12's CCR only
      {2, 0x1F, 0, false}, {2, 0xFFFFFFE0u, 0, true},  // only DUAL (bits 4:0) counts
      {3, 0, 1, true},     {4, 0, 1, false},
      {4, 9, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "ADC" << c.adc << " CCR12 0x" << std::hex << c.ccr12 << " CCR34 0x" << c.ccr34);
    hw(kCcr12, c.ccr12);
    hw(kCcr34, c.ccr34);
    ADC_HandleTypeDef h = handle(c.adc);
    chip.trace().clear();
    EXPECT_EQ(ADC_IsIndependentOrMaster(&h), c.independent_or_master);
    // The read is expected for ADC1 and ADC3 too, although their answer does not depend on the
    // value.
    EXPECT_TRUE(Exactly(chip, {R(converter(c.adc).ccr)})) << "one read of its own CCR";
  }
}

// --- The lock ---------------------------------------------------------------------------------

struct LockedCase {
  const char* name;
  std::function<HAL_StatusTypeDef(ADC_HandleTypeDef*)> call;
  friend std::ostream& operator<<(std::ostream& out, const LockedCase& c) { return out << c.name; }
};

class LockedHandle : public AdcTest, public ::testing::WithParamInterface<LockedCase> {};

// A locked handle: the operation answers HAL_BUSY and changes nothing, not even the lock.
TEST_P(LockedHandle, IsBusyAndTouchesNothing) {
  ADC_HandleTypeDef h = handle(1);
  init(h);
  h.Lock = HAL_LOCKED;
  // An error flag in both words makes a premature change visible: an operation that cleared errors
  // or set a busy state before testing the lock would alter the outcome.
  h.State = ADC_STATE_READY | ADC_STATE_ERROR_CONFIG;
  h.ErrorCode = ADC_ERROR_DMA;
  const Outcome before = outcome(h);
  EXPECT_EQ(GetParam().call(&h), HAL_BUSY);
  EXPECT_EQ(outcome(h), before);
  EXPECT_TRUE(NoWrites({kAdc1.ISR, kAdc1.CR, kAdc1.CFGR, kAdc1.SQR1, kAdc1.SMPR2, kAdc1.DIFSEL,
                        kAdc1.OFR1, kCcr12}));
}

// Channel 16 at rank 1, all else zero. It lives at namespace scope because the capture-free lambda
// below runs long after the table is built and needs an object that still exists.
ADC_ChannelConfTypeDef g_temperature{16, 1, 0, 0, 0, 0};

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    LockTakers, LockedHandle,
    ::testing::Values(LockedCase{"Start", [](ADC_HandleTypeDef* h) { return HAL_ADC_Start(h); }},
                      LockedCase{"Stop", [](ADC_HandleTypeDef* h) { return HAL_ADC_Stop(h); }},
                      LockedCase{"ConfigChannel",
                                 [](ADC_HandleTypeDef* h) {
                                   return HAL_ADC_ConfigChannel(h, &g_temperature);
                                 }},
                      LockedCase{"CalibrationSingle",
                                 [](ADC_HandleTypeDef* h) {
                                   return HAL_ADCEx_Calibration_Start(h, ADC_SINGLE_ENDED);
                                 }},
                      LockedCase{"CalibrationDifferential",
                                 [](ADC_HandleTypeDef* h) {
                                   return HAL_ADCEx_Calibration_Start(h, ADC_DIFFERENTIAL_ENDED);
                                 }}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// The operations that take no lock work on a locked handle and leave the lock as it was.
TEST_F(AdcTest, InitGetValueAndCalibrationValueIgnoreTheLock) {
  ADC_HandleTypeDef h = handle(1);
  init(h);
  // Locked only after the fixture's init, so the next call is a repeated init on a handle that is
  // already set up.
  h.Lock = HAL_LOCKED;
  EXPECT_EQ(HAL_ADC_Init(&h), HAL_OK);
  hw(kAdc1.DR, 0x0ABCu);
  EXPECT_EQ(HAL_ADC_GetValue(&h), 0x0ABCu);
  // The two factors differ so that a mix-up shows: the low half holds 0x34 for single-ended, the
  // high half 0x12 for differential.
  hw(kAdc1.CALFACT, 0x00120034u);
  EXPECT_EQ(HAL_ADCEx_Calibration_GetValue(&h, ADC_SINGLE_ENDED), 0x34u);
  // Checked after all three calls, so a release by any one of them would be caught.
  EXPECT_EQ(h.Lock, HAL_LOCKED);
  EXPECT_EQ(h.State, ADC_STATE_READY);
}

}  // namespace
