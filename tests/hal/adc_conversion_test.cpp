// Regular conversions: HAL_ADC_Start (state, dual-mode roles, auto-injection), the poll and its
// limits, the data register, and HAL_ADC_Stop.
#include <gtest/gtest.h>

#include <optional>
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
using adc_test::state_name;
using test::Exactly;
using test::InOrder;
using test::R;
using test::W;
using test::Wany;

using adc_test::kEnabled;
using adc_test::kRegOn;
// Seeded into ErrorCode before a start, so that the value afterwards tells which of the three bits
// the start cleared.
constexpr std::uint32_t kAllErrors = ADC_ERROR_INTERNAL | ADC_ERROR_OVR | ADC_ERROR_DMA;

// --- HAL_ADC_Start ----------------------------------------------------------------------------

TEST_F(AdcTest, StartEnablesMarksTheHandleClearsTheFlagsThenStarts) {
  // The flags are cleared after the converter is ready and before ADSTART. Cleared later, the
  // write could wipe out the end of the new conversion; not cleared, a stale EOC would end the
  // next poll at once with old data. 0x1C is EOC (0x04), EOS (0x08) and OVR (0x10), cleared by
  // writing ones.
  ADC_HandleTypeDef h = handle(1);
  init(h);
  h.ErrorCode = kAllErrors;
  ASSERT_EQ(HAL_ADC_Start(&h), HAL_OK);
  EXPECT_TRUE(InOrder(chip, {W(kAdc1.CR, kEnabled), R(kAdc1.ISR), W(kAdc1.ISR, 0x1Cu),
                             W(kAdc1.CR, kEnabled | ADC_CR_ADSTART)}));
  // The count completes the ordered check: one write for the enable, one for ADSTART, and no other
  // access that changes CR.
  EXPECT_EQ(writes_of(kAdc1.CR), 2u);
  EXPECT_EQ(writes(kAdc1.ISR), (std::vector<std::uint32_t>{0x1Cu}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_REG_BUSY, ADC_ERROR_NONE, HAL_UNLOCKED}));
}

TEST_F(AdcTest, StartReplacesTheResultBitsAndKeepsTheStickyOnes) {
  const struct {
    // State as the call finds it, and as a successful start must leave it. READY and the REG
    // result bits make way for REG_BUSY, while error and timeout bits survive.
    std::uint32_t before, after;
  } cases[] = {
      {ADC_STATE_READY, ADC_STATE_REG_BUSY},
      {ADC_STATE_READY | ADC_STATE_REG_EOC | ADC_STATE_REG_OVR | ADC_STATE_REG_EOSMP,
       ADC_STATE_REG_BUSY},
      {ADC_STATE_ERROR_INTERNAL | ADC_STATE_ERROR_CONFIG | ADC_STATE_TIMEOUT | ADC_STATE_REG_EOC,
       ADC_STATE_ERROR_INTERNAL | ADC_STATE_ERROR_CONFIG | ADC_STATE_TIMEOUT | ADC_STATE_REG_BUSY},
      // Independent: a stale slave mark goes; INJ_EOC stays without auto-injection.
      {ADC_STATE_READY | ADC_STATE_MULTIMODE_SLAVE | ADC_STATE_INJ_EOC,
       ADC_STATE_REG_BUSY | ADC_STATE_INJ_EOC},
  };
  ADC_HandleTypeDef h = handle(1);
  // Enabled beforehand, so that the loop exercises the State update and not the enable sequence.
  init_and_enable(h);
  for (const auto& c : cases) {
    SCOPED_TRACE(state_name(c.before));
    // Each pass sets ADSTART. Left set, it would make the next start return HAL_BUSY before State
    // is touched.
    hw(kAdc1.CR, kEnabled);  // the previous conversion is over
    h.State = c.before;
    ASSERT_EQ(HAL_ADC_Start(&h), HAL_OK);
    EXPECT_EQ(state_name(h.State), state_name(c.after));
  }
}

TEST_F(AdcTest, StartWhileARegularConversionRunsIsBusyAndChangesNothing) {
  ADC_HandleTypeDef h = handle(1);
  init_and_enable(h);
  // Both lock values must come back as they were: the busy test precedes the lock, so this exit
  // neither takes it nor releases one that somebody else holds.
  for (const HAL_LockTypeDef lock : {HAL_UNLOCKED, HAL_LOCKED}) {
    hw(kAdc1.CR, kEnabled | ADC_CR_ADSTART);
    chip.trace().clear();
    h.Lock = lock;
    h.State = ADC_STATE_REG_BUSY;
    // An old overrun must survive the refusal, which shows that errors are cleared only once the
    // start goes ahead.
    h.ErrorCode = ADC_ERROR_OVR;
    EXPECT_EQ(HAL_ADC_Start(&h), HAL_BUSY);
    EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_REG_BUSY, ADC_ERROR_OVR, lock}));
    EXPECT_TRUE(Exactly(chip, {R(kAdc1.CR)})) << "one look at ADSTART, nothing else";
    EXPECT_TRUE(NoWrites({kAdc1.ISR}));
  }
}

// The enable fails: its error is the result, the lock is released, nothing is started.
TEST_F(AdcTest, StartWhoseEnableFailsReleasesTheLockAndStartsNothing) {
  const struct {
    const char* what;
    // True makes the enable request go out but remain unanswered. In the other case the enable
    // fails because ADCAL is already set in CR.
    bool never_ready;
    std::uint32_t cr;
  } cases[] = {{"ADRDY never comes", true, kRegOn},
               {"calibration running", false, kRegOn | ADC_CR_ADCAL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Passing the flag explicitly also switches the fault off again for the second case, which
    // must fail on ADCAL alone.
    chip.faults().set(chip::Fault::Adrdy, c.never_ready);
    // A new handle for each case, because an ERROR_INTERNAL left in State by the previous one
    // would make the initialisation refuse.
    ADC_HandleTypeDef h = handle(1);
    init(h);
    hw(kAdc1.CR, c.cr);
    chip.trace().clear();
    EXPECT_EQ(HAL_ADC_Start(&h), HAL_ERROR);
    // READY is still there and REG_BUSY is not: State moves to busy only after the enable has
    // succeeded.
    EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY | ADC_STATE_ERROR_INTERNAL, ADC_ERROR_INTERNAL,
                                   HAL_UNLOCKED}));
    // Clearing the flags comes after the enable, so a failed enable leaves ISR unwritten.
    EXPECT_TRUE(NoWrites({kAdc1.ISR}));
    EXPECT_EQ(reg(kAdc1.CR) & ADC_CR_ADSTART, 0u);
  }
}

// Dual-mode roles: which converter counts as a slave, which gets ADSTART, and whose CFGR JAUTO
// decides auto-injection.
struct RoleCase {
  const char* name;
  int adc;
  std::uint32_t dual;        // DUAL in the converter's own common block
  std::uint32_t other_dual;  // DUAL in the other common block
  // JAUTO in the converter's own CFGR and in that of ADC1 or ADC3, the master of its pair. For
  // ADC1 and ADC3 themselves both name the same register.
  bool jauto_own, jauto_master;
  // Expected results: the MULTIMODE_SLAVE mark, an ADSTART write to this converter, and INJ_BUSY
  // in State. The first two are separate, since a slave in an injected-only mode still starts its
  // own regular conversions.
  bool slave, started, injected;
  friend std::ostream& operator<<(std::ostream& out, const RoleCase& c) { return out << c.name; }
};

class StartRoles : public AdcTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(StartRoles, SlaveMarkStartAndAutoInjectionFollowTheRole) {
  const auto& c = GetParam();
  const Converter me = converter(c.adc);
  // The odd-numbered converter of each pair is the master: ADC1 for 1 and 2, ADC3 for 3 and 4.
  const Converter master = converter(c.adc <= 2 ? 1 : 3);
  const Converter other_block = converter(c.adc <= 2 ? 3 : 1);
  hw(me.ccr, ADC_CLOCK_SYNC_HCLK_DIV1 | c.dual);
  // The other block may hold a different DUAL value, so a role taken from the wrong common block
  // shows up as a wrong mark or start.
  hw(other_block.ccr, ADC_CLOCK_SYNC_HCLK_DIV1 | c.other_dual);
  // Already enabled and ready, so the start has no enable to write and ADSTART is the one CR write
  // that can appear.
  hw(me.regs.CR, kEnabled);
  hw(me.regs.ISR, ADC_ISR_ADRDY);
  // Skipped when the converter is its own master, because the next write replaces the whole
  // register; that write merges both JAUTO settings instead.
  if (c.jauto_master && master.number != me.number) hw(master.regs.CFGR, ADC_CFGR_JAUTO);
  hw(me.regs.CFGR, (c.jauto_own ? ADC_CFGR_JAUTO : 0u) |
                       (c.jauto_master && master.number == me.number ? ADC_CFGR_JAUTO : 0u));
  ADC_HandleTypeDef h = handle(c.adc);
  // The slave mark is seeded as the opposite of what is expected, so the start must really set or
  // clear it. INJ_EOC is seeded to show whether auto-injection replaces it with INJ_BUSY.
  h.State = ADC_STATE_READY | ADC_STATE_INJ_EOC | (c.slave ? 0u : ADC_STATE_MULTIMODE_SLAVE);
  h.ErrorCode = kAllErrors;
  chip.trace().clear();

  ASSERT_EQ(HAL_ADC_Start(&h), HAL_OK);

  // Built up from the role. Adc4SlaveFollowsAdc3, for example, gives REG_BUSY, MULTIMODE_SLAVE and
  // INJ_BUSY, whereas Adc1Master gives REG_BUSY with the seeded INJ_EOC kept.
  std::uint32_t state = ADC_STATE_REG_BUSY;
  if (c.slave) state |= ADC_STATE_MULTIMODE_SLAVE;
  state |= c.injected ? ADC_STATE_INJ_BUSY : ADC_STATE_INJ_EOC;
  EXPECT_EQ(state_name(h.State), state_name(state));
  // Injected conversions running along keep their internal error.
  EXPECT_EQ(h.ErrorCode, c.injected ? ADC_ERROR_INTERNAL : ADC_ERROR_NONE);
  // The flags are cleared for a slave too, even when its ADSTART is left to the master.
  EXPECT_EQ(writes(me.regs.ISR), (std::vector<std::uint32_t>{0x1Cu}));
  if (c.started) {
    EXPECT_EQ(writes(me.regs.CR), (std::vector<std::uint32_t>{kEnabled | ADC_CR_ADSTART}));
  } else {
    EXPECT_EQ(writes_of(me.regs.CR), 0u) << "a slave is started through its master";
  }
}

// DUAL values 1, 6 and 7 couple the regular conversions, so the slave gets the mark but no
// ADSTART. Values 5 and 9 couple only injected ones, so the slave gets both. With 0 neither
// converter is a slave, and the JAUTO of ADC1 means nothing to ADC2.
INSTANTIATE_TEST_SUITE_P(
    Roles, StartRoles,
    ::testing::Values(
        RoleCase{"Adc1Independent", 1, 0, 0, false, false, false, true, false},
        RoleCase{"Adc1Master", 1, 6, 0, false, false, false, true, false},
        RoleCase{"Adc2Independent", 2, 0, 6, false, false, false, true, false},
        RoleCase{"Adc2SlaveRegularSimultaneous", 2, 6, 0, false, false, true, false, false},
        RoleCase{"Adc2SlaveCombinedMode", 2, 1, 0, false, false, true, false, false},
        RoleCase{"Adc2SlaveInjectedSimultaneousOnly", 2, 5, 0, false, false, true, true, false},
        RoleCase{"Adc2SlaveAlternateTriggerOnly", 2, 9, 0, false, false, true, true, false},
        RoleCase{"Adc3Master", 3, 7, 0, false, false, false, true, false},
        RoleCase{"Adc4Slave", 4, 7, 0, false, false, true, false, false},
        RoleCase{"Adc4IndependentWhileTheOtherPairIsDual", 4, 0, 6, false, false, false, true,
                 false},
        // Auto-injection: the converter's own JAUTO, or its master's for a slave.
        RoleCase{"Adc1OwnAutoInjection", 1, 0, 0, true, true, false, true, true},
        RoleCase{"Adc2IndependentOwnAutoInjection", 2, 0, 0, true, false, false, true, true},
        RoleCase{"Adc2IndependentIgnoresAdc1", 2, 0, 0, false, true, false, true, false},
        RoleCase{"Adc2SlaveFollowsItsMaster", 2, 6, 0, false, true, true, false, true},
        RoleCase{"Adc2SlaveIgnoresItsOwn", 2, 6, 0, true, false, true, false, false},
        RoleCase{"Adc4SlaveFollowsAdc3", 4, 6, 0, false, true, true, false, true}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// --- HAL_ADC_PollForConversion ----------------------------------------------------------------

class PollTest : public AdcTest {
 protected:
  PollTest() {
    h = handle(1);
    // Initialised through the driver, then CR and ISR are set directly, so no modelled conversion
    // is running that could finish by itself.
    init(h);
    // A conversion under way as the hardware holds it: it ends only when the test says so.
    hw(kAdc1.CR, kEnabled | ADC_CR_ADSTART);
    hw(kAdc1.ISR, ADC_ISR_ADRDY);
    h.State = ADC_STATE_REG_BUSY;
    chip.trace().clear();
  }
  // The converter ends the conversion (and the one-rank sequence): EOC and EOS, ADSTART clear.
  void end_conversion(std::uint32_t flags = ADC_ISR_EOC | ADC_ISR_EOS) {
    // ADSTART drops before the flags rise. A poll that saw the end flags with ADSTART still set
    // would report an error instead of returning the handle to READY.
    hw(kAdc1.CR, kEnabled);
    hw(kAdc1.ISR, ADC_ISR_ADRDY | flags);
  }
  ADC_HandleTypeDef h{};
};

TEST_F(PollTest, AFlagAlreadySetEndsASingleSoftwareSequenceAtOnce) {
  end_conversion();
  chip.trace().clear();
  EXPECT_EQ(HAL_ADC_PollForConversion(&h, 0), HAL_OK);
  EXPECT_EQ(outcome(h),
            (Outcome{ADC_STATE_READY | ADC_STATE_REG_EOC, ADC_ERROR_NONE, HAL_UNLOCKED}));
  // 0x0C is EOC (0x04) plus EOS (0x08): both are cleared together when single conversions are
  // polled.
  EXPECT_EQ(writes(kAdc1.ISR), (std::vector<std::uint32_t>{0x0Cu}));
}

struct PollTimeCase {
  const char* name;
  // Limit in milliseconds passed to the poll; 0xFFFFFFFF means no limit.
  std::uint32_t timeout;
  std::optional<std::uint32_t> flag_at;  // elapsed ms when the conversion ends; none: never
  HAL_StatusTypeDef result;
  std::uint32_t elapsed;  // ms at the return
  friend std::ostream& operator<<(std::ostream& out, const PollTimeCase& c) {
    return out << c.name;
  }
};

// Built on PollTest, so each case begins with a conversion under way that ends only through
// end_conversion.
class PollLimit : public PollTest, public ::testing::WithParamInterface<PollTimeCase> {};

// The flag is tested before the time; expiry only when more than Timeout ms have elapsed.
TEST_P(PollLimit, WaitsUpToTheTimeoutAndNoLonger) {
  const auto& c = GetParam();
  // 100 us per register access: a long wait costs few polls, and each millisecond still sees
  // several of them.
  session.set_access_cycles(800);
  // The cases wait for up to 3000 ms of simulated time, so the session's own limit is lifted.
  session.set_time_limit_ms(std::nullopt);
  // Only the handle and uwTick are checked here, so the many accesses of a long wait need not be
  // recorded.
  chip.trace().enable(false);
  h.Lock = HAL_LOCKED;  // the failure exit releases a lock it never took
  // Starting right on a tick makes the elapsed count exact; starting partway through a millisecond
  // would blur the boundary cases.
  const std::uint32_t start = sync_to_tick();
  if (c.flag_at) {
    const std::uint32_t at = *c.flag_at;
    // Runs on each tick and ends the conversion on the one where the elapsed time equals the
    // case's value. The difference is unsigned, so it also holds if uwTick wraps.
    adc_test::g_on_tick = [this, start, at] {
      if (uwTick - start == at) end_conversion();
    };
  }
  EXPECT_EQ(HAL_ADC_PollForConversion(&h, c.timeout), c.result);
  EXPECT_EQ(uwTick - start, c.elapsed);
  // The two exits treat the lock differently: a timeout releases it, a success leaves it as found.
  // A timeout also keeps REG_BUSY and records no error code, since the conversion is still under
  // way.
  if (c.result == HAL_TIMEOUT) {
    EXPECT_EQ(outcome(h),
              (Outcome{ADC_STATE_REG_BUSY | ADC_STATE_TIMEOUT, ADC_ERROR_NONE, HAL_UNLOCKED}));
  } else {
    EXPECT_EQ(outcome(h),
              (Outcome{ADC_STATE_READY | ADC_STATE_REG_EOC, ADC_ERROR_NONE, HAL_LOCKED}));
  }
}

// Timeout 1 expires at 2 ms, because an elapsed time of 1 is not yet more than 1. A flag arriving
// exactly at the limit still counts, one arriving on the tick that exceeds it is too late. Timeout
// 0 is a case of its own: it expires at 0 ms without waiting for a tick.
INSTANTIATE_TEST_SUITE_P(
    Limits, PollLimit,
    ::testing::Values(PollTimeCase{"ZeroNever", 0, std::nullopt, HAL_TIMEOUT, 0},
                      PollTimeCase{"OneNever", 1, std::nullopt, HAL_TIMEOUT, 2},
                      PollTimeCase{"OneAtOne", 1, 1, HAL_OK, 1},
                      PollTimeCase{"ThousandNever", 1000, std::nullopt, HAL_TIMEOUT, 1001},
                      PollTimeCase{"ThousandAtThousand", 1000, 1000, HAL_OK, 1000},
                      PollTimeCase{"ThousandAtThousandOne", 1000, 1001, HAL_TIMEOUT, 1001},
                      PollTimeCase{"NoLimitAtThreeThousand", 0xFFFFFFFFu, 3000, HAL_OK, 3000}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(PollTest, TimeoutZeroTestsTheFlagOnce) {
  EXPECT_EQ(HAL_ADC_PollForConversion(&h, 0), HAL_TIMEOUT);
  EXPECT_EQ(reads_of(kAdc1.ISR), 1u);
  // An expired poll clears no flag and does not stop the converter, so a later poll can still
  // collect the result.
  EXPECT_TRUE(NoWrites({kAdc1.ISR, kAdc1.CR}));
  EXPECT_EQ(h.State, ADC_STATE_REG_BUSY | ADC_STATE_TIMEOUT);
}

// Polling each conversion is refused while DMA takes the results; the end of the sequence may
// always be polled.
TEST_F(PollTest, PerConversionPollIsRefusedWhileDmaTakesTheResults) {
  const struct {
    const char* what;
    // The dual and mdma bits go into the common CCR, dmaen into the converter's CFGR. Which of the
    // two DMA settings counts depends on the mode: DMAEN when independent, MDMA when dual.
    std::uint32_t eoc_selection, dual, mdma, dmaen;
    bool refused;
  } cases[] = {
      {"independent with DMAEN", ADC_EOC_SINGLE_CONV, 0, 0, ADC_CFGR_DMAEN, true},
      {"independent, MDMA does not count", ADC_EOC_SINGLE_CONV, 0, 0xC000, 0, false},
      {"dual with MDMA 01", ADC_EOC_SINGLE_CONV, 6, 0x4000, 0, true},
      {"dual with MDMA 10", ADC_EOC_SINGLE_CONV, 6, 0x8000, 0, true},
      {"dual, DMAEN does not count", ADC_EOC_SINGLE_CONV, 6, 0, ADC_CFGR_DMAEN, false},
      {"end of sequence with DMAEN", ADC_EOC_SEQ_CONV, 0, 0, ADC_CFGR_DMAEN, false},
      {"end of sequence with MDMA", ADC_EOC_SEQ_CONV, 6, 0x4000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hw(kCcr12, ADC_CLOCK_SYNC_HCLK_DIV1 | c.dual | c.mdma);
    hw(kAdc1.CFGR, ADC_CFGR_OVRMOD | c.dmaen);
    // The end flags are already up, so an accepted poll returns at once, and a refused one shows
    // that the refusal comes before any look at ISR.
    end_conversion();
    chip.trace().clear();
    // Changed after the initialisation and still effective: the poll takes the selection from the
    // handle.
    h.Init.EOCSelection = c.eoc_selection;
    h.State = ADC_STATE_REG_BUSY;
    // Held on entry to tell the exits apart: the refusal releases the lock, the success leaves it.
    h.Lock = HAL_LOCKED;
    if (c.refused) {
      EXPECT_EQ(HAL_ADC_PollForConversion(&h, 1000), HAL_ERROR);
      EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_REG_BUSY | ADC_STATE_ERROR_CONFIG, ADC_ERROR_NONE,
                                     HAL_UNLOCKED}));
      EXPECT_EQ(reads_of(kAdc1.ISR), 0u) << "no wait";
    } else {
      EXPECT_EQ(HAL_ADC_PollForConversion(&h, 1000), HAL_OK);
      EXPECT_EQ(h.State, ADC_STATE_READY | ADC_STATE_REG_EOC);
      EXPECT_EQ(h.Lock, HAL_LOCKED);
    }
  }
}

// With the end of the sequence selected only EOS ends the wait, and only EOS is cleared.
TEST_F(PollTest, EndOfSequenceSelectionWaitsForEosAlone) {
  h.Init.EOCSelection = ADC_EOC_SEQ_CONV;
  // EOC alone is up, as after one conversion of a longer sequence; it must not end this wait.
  hw(kAdc1.ISR, ADC_ISR_ADRDY | ADC_ISR_EOC);
  EXPECT_EQ(HAL_ADC_PollForConversion(&h, 0), HAL_TIMEOUT);
  end_conversion();
  chip.trace().clear();
  EXPECT_EQ(HAL_ADC_PollForConversion(&h, 0), HAL_OK);
  EXPECT_EQ(writes(kAdc1.ISR), (std::vector<std::uint32_t>{0x08u}));
}

// Whether the handle returns to READY: only at the end of a single software-triggered sequence
// with ADSTART clear. Continuous mode and auto-wait of a slave are its master's; the trigger is
// the converter's own.
struct SequenceEndCase {
  const char* name;
  int adc;
  std::uint32_t dual;
  // CFGR of the converter and of its pair's master. For ADC1 and ADC3 only cfgr_own is used.
  std::uint32_t cfgr_own, cfgr_master;
  std::uint32_t isr;  // flags seen
  bool adstart;       // still set when the flag is seen
  bool injected;      // INJ_BUSY in State
  std::uint32_t state_after, error_after;
  // False where auto-wait applies: the poll then leaves EOC and EOS standing until the data is
  // read.
  bool clears_flags;
  friend std::ostream& operator<<(std::ostream& out, const SequenceEndCase& c) {
    return out << c.name;
  }
};

class PollSequenceEnd : public AdcTest, public ::testing::WithParamInterface<SequenceEndCase> {};

TEST_P(PollSequenceEnd, MarksTheResultAndReturnsToReadyOnlyAtTheEnd) {
  const auto& c = GetParam();
  const Converter me = converter(c.adc);
  const Converter master = converter(c.adc <= 2 ? 1 : 3);
  hw(me.ccr, ADC_CLOCK_SYNC_HCLK_DIV1 | c.dual);
  // A converter that is its own master has one CFGR, which the next line writes.
  if (master.number != me.number) hw(master.regs.CFGR, c.cfgr_master);
  hw(me.regs.CFGR, c.cfgr_own);
  hw(me.regs.CR, kEnabled | (c.adstart ? ADC_CR_ADSTART : 0u));
  hw(me.regs.ISR, ADC_ISR_ADRDY | c.isr);
  ADC_HandleTypeDef h = handle(c.adc);
  h.State = ADC_STATE_REG_BUSY | (c.injected ? ADC_STATE_INJ_BUSY : 0u);
  chip.trace().clear();

  // The flags are set beforehand, so a zero timeout is enough and the case tests only what follows
  // the wait.
  EXPECT_EQ(HAL_ADC_PollForConversion(&h, 0), HAL_OK);
  EXPECT_EQ(state_name(h.State), state_name(c.state_after));
  EXPECT_EQ(h.ErrorCode, c.error_after);
  if (c.clears_flags) {
    EXPECT_EQ(writes(me.regs.ISR), (std::vector<std::uint32_t>{0x0Cu}));
  } else {
    EXPECT_EQ(writes_of(me.regs.ISR), 0u) << "auto-wait: the data-register read acknowledges";
  }
}

constexpr std::uint32_t kEnd = ADC_ISR_EOC | ADC_ISR_EOS;
constexpr std::uint32_t kRisingEdge = ADC_EXTERNALTRIGCONVEDGE_RISING;  // CFGR EXTEN 01
// The conversion has a result but the run goes on: REG_BUSY stays and READY is absent.
constexpr std::uint32_t kBusyEoc = ADC_STATE_REG_BUSY | ADC_STATE_REG_EOC;
// The run is over: READY has replaced REG_BUSY, next to the result bit.
constexpr std::uint32_t kDone = ADC_STATE_READY | ADC_STATE_REG_EOC;

// READY needs EOS, a software trigger, no continuous mode and ADSTART clear. AdstartStillSet meets
// all but the last and is an error, with ERROR_CONFIG in State but ERROR_INTERNAL in ErrorCode; in
// Continuous a set ADSTART is normal and raises none. While injected conversions run, REG_BUSY is
// dropped but READY is withheld.
INSTANTIATE_TEST_SUITE_P(
    Ends, PollSequenceEnd,
    ::testing::Values(
        SequenceEndCase{"SingleSoftwareSequenceEnded", 1, 0, 0, 0, kEnd, false, false, kDone, 0,
                        true},
        SequenceEndCase{"InjectedRunningAlongStaysBusyThere", 1, 0, 0, 0, kEnd, false, true,
                        ADC_STATE_REG_EOC | ADC_STATE_INJ_BUSY, 0, true},
        SequenceEndCase{"OneConversionOfALongerSequence", 1, 0, 0, 0, ADC_ISR_EOC, false, false,
                        kBusyEoc, 0, true},
        SequenceEndCase{"HardwareTrigger", 1, 0, kRisingEdge, 0, kEnd, false, false, kBusyEoc, 0,
                        true},
        SequenceEndCase{"Continuous", 1, 0, ADC_CFGR_CONT, 0, kEnd, true, false, kBusyEoc, 0, true},
        SequenceEndCase{"AdstartStillSet", 1, 0, 0, 0, kEnd, true, false,
                        kBusyEoc | ADC_STATE_ERROR_CONFIG, ADC_ERROR_INTERNAL, true},
        SequenceEndCase{"AutoWaitLeavesTheFlags", 3, 0, ADC_CFGR_AUTDLY, 0, kEnd, false, false,
                        kDone, 0, false},
        SequenceEndCase{"SlaveOfAContinuousMaster", 2, 6, 0, ADC_CFGR_CONT, kEnd, false, false,
                        kBusyEoc, 0, true},
        SequenceEndCase{"SlaveOwnContinuousDoesNotCount", 2, 6, ADC_CFGR_CONT, 0, kEnd, false,
                        false, kDone, 0, true},
        SequenceEndCase{"SlaveOfAnAutoWaitMaster", 4, 6, 0, ADC_CFGR_AUTDLY, kEnd, false, false,
                        kDone, 0, false},
        SequenceEndCase{"SlaveOwnAutoWaitDoesNotCount", 2, 6, ADC_CFGR_AUTDLY, 0, kEnd, false,
                        false, kDone, 0, true},
        SequenceEndCase{"IndependentIgnoresAdc1", 2, 0, 0, ADC_CFGR_CONT | ADC_CFGR_AUTDLY, kEnd,
                        false, false, kDone, 0, true},
        SequenceEndCase{"SlaveTriggerIsItsOwn", 2, 6, kRisingEdge, 0, kEnd, false, false, kBusyEoc,
                        0, true}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// --- HAL_ADC_GetValue -------------------------------------------------------------------------

TEST_F(AdcTest, GetValueReturnsTheDataRegisterAsItIs) {
  ADC_HandleTypeDef h = handle(1);
  init(h);
  // More than 12 bits are set, so masking or shifting the result would show.
  hw(kAdc1.DR, 0x0000FEDCu);
  h.State = ADC_STATE_READY | ADC_STATE_REG_EOC;
  // Each call must read DR again rather than return a remembered value. State keeps REG_EOC, as
  // reading the data does not update the handle.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(HAL_ADC_GetValue(&h), 0x0000FEDCu);
  EXPECT_TRUE(Exactly(chip, {R(kAdc1.DR), R(kAdc1.DR)}));
  EXPECT_EQ(outcome(h),
            (Outcome{ADC_STATE_READY | ADC_STATE_REG_EOC, ADC_ERROR_NONE, HAL_UNLOCKED}));
}

// --- HAL_ADC_Stop -----------------------------------------------------------------------------

TEST_F(AdcTest, StopOfADisabledIdleConverterOnlyMarksTheHandleReady) {
  ADC_HandleTypeDef h = handle(1);
  init(h);
  // Both busy bits must give way to READY, while the configuration error is kept.
  h.State = ADC_STATE_REG_BUSY | ADC_STATE_INJ_BUSY | ADC_STATE_ERROR_CONFIG;
  EXPECT_EQ(HAL_ADC_Stop(&h), HAL_OK);
  // With ADSTART and ADEN clear there is nothing to stop or disable, so neither request is
  // written.
  EXPECT_TRUE(NoWrites({kAdc1.CR, kAdc1.ISR}));
  EXPECT_EQ(outcome(h),
            (Outcome{ADC_STATE_READY | ADC_STATE_ERROR_CONFIG, ADC_ERROR_NONE, HAL_UNLOCKED}));
}

TEST_F(AdcTest, StopEndsAContinuousRunAndDisablesTheConverter) {
  ADC_HandleTypeDef h = handle(1);
  // Continuous mode keeps ADSTART set until the stop, so the stop request is really needed.
  h.Init.ContinuousConvMode = ENABLE;
  init(h);
  ASSERT_EQ(HAL_ADC_Start(&h), HAL_OK);
  chip.trace().clear();
  EXPECT_EQ(HAL_ADC_Stop(&h), HAL_OK);
  // First ADSTP, written with ADEN and ADSTART kept, then the disable request, then the clearing
  // of ADRDY and EOSMP (0x3). The disable has to wait because the converter cannot be disabled
  // while it converts.
  EXPECT_TRUE(InOrder(chip, {W(kAdc1.CR, kEnabled | ADC_CR_ADSTART | ADC_CR_ADSTP), Wany(kAdc1.CR),
                             W(kAdc1.ISR, 0x3u)}));
  EXPECT_EQ(reg(kAdc1.CR) & (ADC_CR_ADEN | ADC_CR_ADSTART), 0u);
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_NONE, HAL_UNLOCKED}));
}

TEST_F(AdcTest, StopWhoseStepFailsKeepsTheHandleBusyAndReleasesTheLock) {
  const struct {
    const char* what;
    chip::Fault fault;
    // Whether ADDIS should be seen in a CR write. A stop that fails must end the operation before
    // the disable is requested.
    bool disable_requested;
  } cases[] = {{"conversion never stops", chip::Fault::Adstp, false},
               {"converter never turns off", chip::Fault::Addis, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's fault, so that each case fails at its own step.
    chip.faults().clear();
    chip.faults().set(c.fault);
    ADC_HandleTypeDef h = handle(1);
    h.Init.ContinuousConvMode = ENABLE;
    init(h);
    ASSERT_EQ(HAL_ADC_Start(&h), HAL_OK);
    chip.trace().clear();
    EXPECT_EQ(HAL_ADC_Stop(&h), HAL_ERROR);
    // REG_BUSY stays and READY is not set, since the converter was not brought to rest; the
    // failure is added to both State and ErrorCode.
    EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_REG_BUSY | ADC_STATE_ERROR_INTERNAL,
                                   ADC_ERROR_INTERNAL, HAL_UNLOCKED}));
    bool addis = false;
    // Looks through all CR writes since the stop began, because ADDIS is written together with
    // other bits.
    for (const auto v : writes(kAdc1.CR)) addis = addis || (v & ADC_CR_ADDIS) != 0u;
    EXPECT_EQ(addis, c.disable_requested);
  }
}

}  // namespace
