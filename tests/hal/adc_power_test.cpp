// ADC_Enable, ADC_Disable and ADC_ConversionStop: the entry tests, the request writes, the waits
// and their limits, and the failure action.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "tests/hal/adc_fixture.h"

namespace {

using adc_test::AdcTest;
using adc_test::kAdc1;
using adc_test::outcome;
using adc_test::Outcome;
using test::Exactly;
using test::InOrder;
using test::R;
using test::W;
using test::Wany;

using adc_test::kRegOn;

// What the failure action adds: ERROR_INTERNAL and ADC_ERROR_INTERNAL, nothing else changes.
constexpr std::uint32_t kStateBefore =
    ADC_STATE_READY | ADC_STATE_REG_BUSY | ADC_STATE_BUSY_INTERNAL;
constexpr std::uint32_t kErrorBefore = ADC_ERROR_OVR;
constexpr Outcome kFailed{kStateBefore | ADC_STATE_ERROR_INTERNAL,
                          kErrorBefore | ADC_ERROR_INTERNAL, HAL_UNLOCKED};
constexpr Outcome kUntouched{kStateBefore, kErrorBefore, HAL_UNLOCKED};

class PowerTest : public AdcTest {
 protected:
  PowerTest() {
    h = handle(1);
    init(h);
    h.State = kStateBefore;
    h.ErrorCode = kErrorBefore;
  }
  // Places CR and ISR as the hardware has them, and forgets the accesses so far.
  void place(std::uint32_t cr, std::uint32_t isr) {
    hw(kAdc1.CR, cr);
    hw(kAdc1.ISR, isr);
    chip.trace().clear();
  }
  ADC_HandleTypeDef h{};
};

// --- ADC_Enable -------------------------------------------------------------------------------

TEST_F(PowerTest, EnableOfADisabledConverterSetsAdenAndWaitsForAdrdy) {
  place(kRegOn, 0);
  EXPECT_EQ(ADC_Enable(&h), HAL_OK);
  EXPECT_TRUE(Exactly(chip, {R(kAdc1.CR), R(kAdc1.CR), R(kAdc1.CR), W(kAdc1.CR, kRegOn | 1u)}));
  EXPECT_EQ(writes_of(kAdc1.ISR), 0u) << "ADRDY is left set";
  EXPECT_NE(reg(kAdc1.ISR) & ADC_ISR_ADRDY, 0u);
  EXPECT_EQ(outcome(h), kUntouched);
}

TEST_F(PowerTest, EnableOfAReadyConverterDoesNothing) {
  place(kRegOn | ADC_CR_ADEN, ADC_ISR_ADRDY);
  EXPECT_EQ(ADC_Enable(&h), HAL_OK);
  EXPECT_TRUE(Exactly(chip, {R(kAdc1.CR), R(kAdc1.ISR)}));
  EXPECT_EQ(writes_of(kAdc1.CR), 0u);
  EXPECT_EQ(outcome(h), kUntouched);
}

// A converter that is calibrating, stopping, converting, being disabled or still enabling must
// not get ADEN: the failure action, and CR is not written.
TEST_F(PowerTest, EnableRefusesWhileAnyRequestBitIsSet) {
  chip.faults().set(chip::Fault::Conv);
  chip.faults().set(chip::Fault::Cal);
  chip.faults().set(chip::Fault::Adstp);
  const struct {
    const char* what;
    std::uint32_t cr, isr;
  } cases[] = {
      {"ADCAL", ADC_CR_ADCAL, 0},
      {"JADSTP", ADC_CR_JADSTP, 0},
      {"ADSTP", ADC_CR_ADSTP, 0},
      {"JADSTART", ADC_CR_JADSTART, 0},
      {"ADSTART", ADC_CR_ADSTART, 0},
      {"ADDIS", ADC_CR_ADDIS, 0},
      {"ADEN without ADRDY", ADC_CR_ADEN, 0},
      {"ADEN and ADDIS", ADC_CR_ADEN | ADC_CR_ADDIS, ADC_ISR_ADRDY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.State = kStateBefore;
    h.ErrorCode = kErrorBefore;
    place(kRegOn | c.cr, c.isr);
    EXPECT_EQ(ADC_Enable(&h), HAL_ERROR);
    EXPECT_EQ(writes_of(kAdc1.CR), 0u);
    EXPECT_EQ(outcome(h), kFailed);
  }
}

// --- ADC_Disable ------------------------------------------------------------------------------

TEST_F(PowerTest, DisableOfAReadyIdleConverterRequestsAddisThenClearsAdrdyAndEosmp) {
  place(kRegOn | ADC_CR_ADEN, ADC_ISR_ADRDY | ADC_ISR_EOSMP | ADC_ISR_EOC);
  EXPECT_EQ(ADC_Disable(&h), HAL_OK);
  EXPECT_TRUE(
      InOrder(chip, {W(kAdc1.CR, kRegOn | ADC_CR_ADEN | ADC_CR_ADDIS), W(kAdc1.ISR, 0x3u)}));
  EXPECT_EQ(writes(kAdc1.ISR), (std::vector<std::uint32_t>{0x3u}));
  EXPECT_EQ(writes_of(kAdc1.CR), 1u);
  EXPECT_EQ(reg(kAdc1.CR) & (ADC_CR_ADEN | ADC_CR_ADDIS), 0u);
  EXPECT_EQ(outcome(h), kUntouched);
}

// Nothing to do: disabled, still enabling, or already being disabled; none of them is waited for.
TEST_F(PowerTest, DisableOfAConverterThatDoesNotCountAsEnabledDoesNothing) {
  chip.faults().set(chip::Fault::Adrdy);
  chip.faults().set(chip::Fault::Addis);
  const struct {
    const char* what;
    std::uint32_t cr, isr;
  } cases[] = {
      {"disabled", kRegOn, ADC_ISR_ADRDY},
      {"ADEN, ADRDY not yet", kRegOn | ADC_CR_ADEN, 0},
      {"ADDIS pending", kRegOn | ADC_CR_ADEN | ADC_CR_ADDIS, ADC_ISR_ADRDY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    place(c.cr, c.isr);
    EXPECT_EQ(ADC_Disable(&h), HAL_OK);
    EXPECT_TRUE(NoWrites({kAdc1.CR, kAdc1.ISR}));
    EXPECT_EQ(reg(kAdc1.CR), c.cr);
    EXPECT_EQ(outcome(h), kUntouched);
  }
}

TEST_F(PowerTest, DisableWhileEitherGroupConvertsFailsWithoutAddis) {
  chip.faults().set(chip::Fault::Conv);
  for (const std::uint32_t start : {ADC_CR_ADSTART, ADC_CR_JADSTART}) {
    SCOPED_TRACE(start == ADC_CR_ADSTART ? "ADSTART" : "JADSTART");
    h.State = kStateBefore;
    h.ErrorCode = kErrorBefore;
    place(kRegOn | ADC_CR_ADEN | start, ADC_ISR_ADRDY);
    EXPECT_EQ(ADC_Disable(&h), HAL_ERROR);
    EXPECT_TRUE(NoWrites({kAdc1.CR, kAdc1.ISR}));
    EXPECT_EQ(outcome(h), kFailed);
  }
}

// --- ADC_ConversionStop -----------------------------------------------------------------------

class StopTest : public PowerTest {
 protected:
  StopTest() {
    // Conversions that never end by themselves: the start bits clear only through a stop.
    chip.faults().set(chip::Fault::Conv);
  }
  // The CR writes of the stop requests.
  std::vector<std::uint32_t> requests() const {
    std::vector<std::uint32_t> out;
    for (const auto v : writes(kAdc1.CR)) out.push_back(v & (ADC_CR_ADSTP | ADC_CR_JADSTP));
    return out;
  }
};

TEST_F(StopTest, NothingRunningMeansNothingWritten) {
  for (const std::uint32_t group :
       {ADC_GROUP_REGULAR, ADC_GROUP_INJECTED, ADC_GROUP_REGULAR_INJECTED}) {
    place(kRegOn | ADC_CR_ADEN, ADC_ISR_ADRDY);
    EXPECT_EQ(ADC_ConversionStop(&h, group), HAL_OK);
    EXPECT_TRUE(Exactly(chip, {R(kAdc1.CR)}));
    EXPECT_EQ(outcome(h), kUntouched);
  }
}

struct StopCase {
  const char* name;
  std::uint32_t group;
  std::uint32_t running;    // start bits set on entry
  std::uint32_t requested;  // stop bits written, in one or two writes
  int request_writes;
  std::uint32_t still_running;  // start bits left afterwards
  friend std::ostream& operator<<(std::ostream& out, const StopCase& c) { return out << c.name; }
};

class StopGroups : public StopTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopGroups, RequestsRegularBeforeInjectedAndWaitsForTheGroupsAsked) {
  const auto& c = GetParam();
  place(kRegOn | ADC_CR_ADEN | c.running, ADC_ISR_ADRDY);
  EXPECT_EQ(ADC_ConversionStop(&h, c.group), HAL_OK);
  EXPECT_EQ(writes_of(kAdc1.CR), static_cast<std::size_t>(c.request_writes));
  const auto seen = requests();
  if (c.request_writes == 2) {
    // ADSTP first, then JADSTP in a second read-modify-write (by which time the converter may
    // have dropped ADSTP already).
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], ADC_CR_ADSTP);
    EXPECT_EQ(seen[1] & ADC_CR_JADSTP, ADC_CR_JADSTP);
  } else if (c.request_writes == 1) {
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{c.requested}));
  }
  EXPECT_EQ(reg(kAdc1.CR) & (ADC_CR_ADSTART | ADC_CR_JADSTART), c.still_running);
  EXPECT_EQ(writes_of(kAdc1.ISR), 0u);
  EXPECT_EQ(outcome(h), kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, StopGroups,
    ::testing::Values(
        StopCase{"RegularOfBoth", ADC_GROUP_REGULAR, 0xC, ADC_CR_ADSTP, 1, ADC_CR_JADSTART},
        StopCase{"InjectedOfBoth", ADC_GROUP_INJECTED, 0xC, ADC_CR_JADSTP, 1, ADC_CR_ADSTART},
        StopCase{"BothOfBoth", ADC_GROUP_REGULAR_INJECTED, 0xC, 0x30, 2, 0},
        StopCase{"BothOfRegular", ADC_GROUP_REGULAR_INJECTED, 0x4, ADC_CR_ADSTP, 1, 0},
        StopCase{"BothOfInjected", ADC_GROUP_REGULAR_INJECTED, 0x8, ADC_CR_JADSTP, 1, 0},
        // Only the injected group asked, only the regular one running: nothing to request and
        // nothing to wait for; the regular conversion goes on.
        StopCase{"InjectedOfRegular", ADC_GROUP_INJECTED, 0x4, 0, 0, ADC_CR_ADSTART},
        StopCase{"RegularOfInjected", ADC_GROUP_REGULAR, 0x8, 0, 0, ADC_CR_JADSTART}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A pending disable forbids the stop request, but the wait still runs its full 11 ms.
TEST_F(StopTest, WithAddisPendingNoStopIsRequestedAndTheWaitRunsOut) {
  chip.faults().set(chip::Fault::Addis);
  place(kRegOn | ADC_CR_ADEN | ADC_CR_ADDIS | ADC_CR_ADSTART, ADC_ISR_ADRDY);
  const std::uint32_t start = sync_to_tick();
  EXPECT_EQ(ADC_ConversionStop(&h, ADC_GROUP_REGULAR_INJECTED), HAL_ERROR);
  EXPECT_EQ(uwTick - start, ADC_STOP_CONVERSION_TIMEOUT_MS + 1);
  EXPECT_EQ(writes_of(kAdc1.CR), 0u);
  EXPECT_EQ(outcome(h), kFailed);
}

// Auto-injection with continuous mode and auto-delay: the injected sequence is awaited by
// counting polls, JEOS cleared, and only the regular group stopped.
TEST_F(StopTest, UnderAutoInjectionWithAutoWaitOnlyTheRegularGroupStops) {
  h.Init.ContinuousConvMode = ENABLE;
  h.Init.LowPowerAutoWait = ENABLE;
  for (const std::uint32_t group : {ADC_GROUP_INJECTED, ADC_GROUP_REGULAR_INJECTED}) {
    SCOPED_TRACE(group == ADC_GROUP_INJECTED ? "injected asked" : "both asked");
    hw(kAdc1.CFGR, ADC_CFGR_JAUTO | ADC_CFGR_CONT | ADC_CFGR_AUTDLY);
    place(kRegOn | ADC_CR_ADEN | ADC_CR_ADSTART | ADC_CR_JADSTART, ADC_ISR_ADRDY | ADC_ISR_JEOS);
    EXPECT_EQ(ADC_ConversionStop(&h, group), HAL_OK);
    EXPECT_TRUE(InOrder(chip, {R(kAdc1.ISR), W(kAdc1.ISR, ADC_ISR_JEOS), Wany(kAdc1.CR)}));
    EXPECT_EQ(writes(kAdc1.ISR), (std::vector<std::uint32_t>{ADC_ISR_JEOS}));
    EXPECT_EQ(requests(), (std::vector<std::uint32_t>{ADC_CR_ADSTP})) << "never JADSTP";
    EXPECT_EQ(reg(kAdc1.CR) & ADC_CR_ADSTART, 0u);
    EXPECT_EQ(outcome(h), kUntouched);
  }
}

TEST_F(StopTest, AutoInjectionWithoutBothModesStopsTheGroupsAsked) {
  const struct {
    const char* what;
    std::uint32_t cont, autowait;
  } cases[] = {{"no auto-wait", ENABLE, DISABLE}, {"single mode", DISABLE, ENABLE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.Init.ContinuousConvMode = c.cont;
    h.Init.LowPowerAutoWait = c.autowait;
    hw(kAdc1.CFGR, ADC_CFGR_JAUTO | ADC_CFGR_CONT | ADC_CFGR_AUTDLY);
    place(kRegOn | ADC_CR_ADEN | ADC_CR_ADSTART | ADC_CR_JADSTART, ADC_ISR_ADRDY | ADC_ISR_JEOS);
    EXPECT_EQ(ADC_ConversionStop(&h, ADC_GROUP_REGULAR_INJECTED), HAL_OK);
    EXPECT_EQ(writes_of(kAdc1.ISR), 0u) << "no JEOS wait";
    EXPECT_EQ(writes_of(kAdc1.CR), 2u) << "ADSTP and JADSTP";
  }
}

// The JEOS wait is bounded by a poll count, not by the tick: ISR is read at most 627713 times.
TEST_F(StopTest, JeosThatNeverComesFailsAfterTheLastPollWithoutAStop) {
  h.Init.ContinuousConvMode = ENABLE;
  h.Init.LowPowerAutoWait = ENABLE;
  hw(kAdc1.CFGR, ADC_CFGR_JAUTO | ADC_CFGR_CONT | ADC_CFGR_AUTDLY);
  place(kRegOn | ADC_CR_ADEN | ADC_CR_ADSTART | ADC_CR_JADSTART, ADC_ISR_ADRDY);
  EXPECT_EQ(ADC_ConversionStop(&h, ADC_GROUP_REGULAR_INJECTED), HAL_ERROR);
  EXPECT_EQ(reads_of(kAdc1.ISR), ADC_STOP_JEOS_POLLS + 1);
  EXPECT_TRUE(NoWrites({kAdc1.CR, kAdc1.ISR}));
  EXPECT_EQ(outcome(h), kFailed);
}

// --- Wait limits ------------------------------------------------------------------------------

// Every timed wait of these steps (and of calibration): an event when `limit` ms have elapsed is
// still in time; one at limit + 1 is too late, and the wait gives up at exactly limit + 1.
class WaitLimit;

struct WaitCase {
  const char* name;
  std::uint32_t limit;
  chip::Fault never;  // the fault that keeps the awaited event from ever coming
  // Sets the model's time for the awaited event, measured from the request.
  std::function<void(chip::AdcTimings&, chip::Picos)> set_time;
  // Brings the converter to the state before the request.
  std::function<void(WaitLimit&, ADC_HandleTypeDef&)> prepare;
  std::function<HAL_StatusTypeDef(ADC_HandleTypeDef&)> call;
  friend std::ostream& operator<<(std::ostream& out, const WaitCase& c) { return out << c.name; }
};

struct WaitParam {
  WaitCase wait;
  std::optional<double> event_ms;  // after the request; none: the fault keeps it from coming
  friend std::ostream& operator<<(std::ostream& out, const WaitParam& p) {
    out << p.wait.name << ", event ";
    if (p.event_ms) return out << *p.event_ms << " ms after the request";
    return out << "never";
  }
};

class WaitLimit : public AdcTest, public ::testing::WithParamInterface<WaitParam> {
 public:
  // The fixture's steps, for the preparations in the table.
  void do_init(ADC_HandleTypeDef& h) { init(h); }
  void do_init_and_enable(ADC_HandleTypeDef& h) { init_and_enable(h); }
  chip::Chip& model() { return chip; }
};

TEST_P(WaitLimit, EndsInTimeUpToTheLimitAndGivesUpOneTickAfter) {
  const auto& p = GetParam();
  ADC_HandleTypeDef h = handle(1);
  p.wait.prepare(*this, h);
  if (p.event_ms) {
    p.wait.set_time(chip.adc(1).timings(),
                    static_cast<chip::Picos>(*p.event_ms * chip::kPicosPerMilli));
  } else {
    chip.faults().set(p.wait.never);
  }
  const bool in_time = p.event_ms && *p.event_ms < p.wait.limit + 1;
  const std::uint32_t start = sync_to_tick();
  const HAL_StatusTypeDef result = p.wait.call(h);
  const std::uint32_t elapsed = uwTick - start;
  if (in_time) {
    EXPECT_EQ(result, HAL_OK) << adc_test::outcome(h);
    EXPECT_EQ(elapsed, static_cast<std::uint32_t>(*p.event_ms));
    EXPECT_EQ(h.State & ADC_STATE_ERROR_INTERNAL, 0u);
  } else {
    EXPECT_EQ(result, HAL_ERROR);
    EXPECT_EQ(elapsed, p.wait.limit + 1) << "expiry when more than the limit has elapsed";
    EXPECT_NE(h.State & ADC_STATE_ERROR_INTERNAL, 0u);
  }
}

const WaitCase kEnable{"Enable",
                       ADC_ENABLE_TIMEOUT_MS,
                       chip::Fault::Adrdy,
                       [](chip::AdcTimings& t, chip::Picos p) { t.enable_time = p; },
                       [](WaitLimit& f, ADC_HandleTypeDef& h) { f.do_init(h); },
                       [](ADC_HandleTypeDef& h) { return ADC_Enable(&h); }};
const WaitCase kDisable{"Disable",
                        ADC_DISABLE_TIMEOUT_MS,
                        chip::Fault::Addis,
                        [](chip::AdcTimings& t, chip::Picos p) { t.disable_time = p; },
                        [](WaitLimit& f, ADC_HandleTypeDef& h) { f.do_init_and_enable(h); },
                        [](ADC_HandleTypeDef& h) { return ADC_Disable(&h); }};
const WaitCase kStop{
    "Stop",
    ADC_STOP_CONVERSION_TIMEOUT_MS,
    chip::Fault::Adstp,
    [](chip::AdcTimings& t, chip::Picos p) { t.stop_time = p; },
    [](WaitLimit& f, ADC_HandleTypeDef& h) {
      f.do_init_and_enable(h);
      f.model().faults().set(chip::Fault::Conv);
      ASSERT_EQ(HAL_ADC_Start(&h), HAL_OK);
    },
    [](ADC_HandleTypeDef& h) { return ADC_ConversionStop(&h, ADC_GROUP_REGULAR_INJECTED); }};
const WaitCase kCalibration{
    "Calibration",
    ADC_CALIBRATION_TIMEOUT_MS,
    chip::Fault::Cal,
    [](chip::AdcTimings& t, chip::Picos p) { t.calibration_time = p; },
    [](WaitLimit& f, ADC_HandleTypeDef& h) { f.do_init(h); },
    [](ADC_HandleTypeDef& h) { return HAL_ADCEx_Calibration_Start(&h, ADC_SINGLE_ENDED); }};

std::vector<WaitParam> wait_params() {
  std::vector<WaitParam> out;
  for (const WaitCase& w : {kEnable, kDisable, kStop, kCalibration}) {
    out.push_back({w, 0.5});
    out.push_back({w, w.limit + 0.5});
    out.push_back({w, w.limit + 1.5});
    out.push_back({w, std::nullopt});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitLimit, ::testing::ValuesIn(wait_params()),
                         [](const auto& test_info) {
                           const auto& p = test_info.param;
                           if (!p.event_ms) return std::string(p.wait.name) + "Never";
                           return std::string(p.wait.name) + "At" +
                                  std::to_string(static_cast<int>(*p.event_ms * 10)) + "Tenths";
                         });

}  // namespace
