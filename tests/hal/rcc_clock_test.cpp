// System clock switch, flash wait states, bus dividers and the frequency queries
// (HAL_RCC_ClockConfig, HAL_RCC_GetSysClockFreq, HAL_RCC_GetHCLKFreq) against the chip model.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hal/hal_rcc.h"
#include "hal/hal_rcc_ex.h"
#include "startup/system.h"
#include "tests/hal/rcc_fixture.h"
#include "tests/support/violations.h"

namespace {

using namespace rcc_test;
using test::W;

class ClockPlan : public RccTest {};

// The application's three calls from reset, with its records.
TEST_F(ClockPlan, ReachesTheTreeFromReset) {
  StartTick();
  EXPECT_EQ(HAL_RCC_GetHCLKFreq(), 8000000u) << "before any clock configuration";

  RCC_OscInitTypeDef osc{};
  osc.OscillatorType = RCC_OSC_HSE;
  osc.HSEState = RCC_HSE_ON;
  osc.HSEPredivValue = 0;
  osc.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSE, RCC_PLLMUL_9};
  ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);

  const RCC_ClkInitTypeDef clk{
      RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2,
      RCC_SYSCLKSOURCE_PLL, RCC_SYSCLK_DIV1, RCC_HCLK_DIV2, RCC_HCLK_DIV1};
  ASSERT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2), HAL_OK);

  RCC_PeriphCLKInitTypeDef periph{};
  periph.PeriphClockSelection = RCC_PERIPHCLK_ADC12;
  periph.Adc12ClockSelection = RCC_ADC12PLLCLK_DIV1;
  ASSERT_EQ(HAL_RCCEx_PeriphCLKConfig(&periph), HAL_OK);

  EXPECT_EQ(chip.rcc().sysclk_hz(), 72000000u);
  EXPECT_EQ(chip.rcc().hclk_hz(), 72000000u);
  EXPECT_EQ(chip.rcc().pclk1_hz(), 36000000u);
  EXPECT_EQ(chip.rcc().pclk2_hz(), 72000000u);
  EXPECT_EQ(chip.rcc().adc_async_clock_hz(0), 72000000u);
  EXPECT_EQ(SystemCoreClock, 72000000u);
  EXPECT_EQ(HAL_RCC_GetHCLKFreq(), 72000000u);
  EXPECT_EQ(reg(kAcr) & FLASH_ACR_LATENCY, 2u);
  EXPECT_EQ(reg(kCfgr2) & RCC_CFGR2_ADC12PRES, 0x100u);

  // Two wait states before the switch, read back; PPRE1 at ÷16 while HCLK and the source
  // change; the switch awaited; the requested dividers after it, in one write; then the tick
  // for 1 ms at 72 MHz.
  EXPECT_TRUE(Sequence({
      Write(kAcr, FLASH_ACR_LATENCY, 2),
      Read(kAcr, FLASH_ACR_LATENCY, 2),
      Write(kCfgr, RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2, RCC_CFGR_PPRE1),
      Write(kCfgr, RCC_CFGR_HPRE, RCC_SYSCLK_DIV1),
      Read(kCr, RCC_CR_PLLRDY, RCC_CR_PLLRDY),
      Write(kCfgr, RCC_CFGR_SW, RCC_SYSCLKSOURCE_PLL),
      Read(kCfgr, RCC_CFGR_SWS, RCC_CFGR_SWS_PLL),
      Write(kCfgr, RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2, RCC_HCLK_DIV2 | (RCC_HCLK_DIV1 << 3)),
      Write(kSysTickLoad, 71999),
  }));
  EXPECT_EQ(writes(kAcr).size(), 1u) << "the wait states are written once";
  // Never faster than the wait states (or any other limit) allow, not even for a moment.
  EXPECT_EQ(test::broken_rules(chip), std::vector<std::string>{}) << test::violation_listing(chip);

  // The tick now lasts 1 ms of physical time.
  AlignToTick();
  const chip::Picos start = chip.picos();
  AlignToTick();
  EXPECT_NEAR(static_cast<double>(chip.picos() - start), 1e9, 1e6);
}

// --- Wait states on the safe side of the switch ----------------------------------------------

struct LatencyCase {
  const char* name;
  Sysclk from;
  std::uint32_t to;  // SYSCLKSource
  std::uint32_t latency;
  enum Order { BeforeSwitch, AfterSwitch, NotWritten } order;
  friend std::ostream& operator<<(std::ostream& out, const LatencyCase& c) { return out << c.name; }
};

const LatencyCase kLatencyCases[] = {
    {"RaisedBeforeTheSwitchUp", Sysclk::Hsi, RCC_SYSCLKSOURCE_PLL, FLASH_LATENCY_2,
     LatencyCase::BeforeSwitch},
    {"LoweredAfterTheSwitchDown", Sysclk::PllFromHse, RCC_SYSCLKSOURCE_HSI, FLASH_LATENCY_0,
     LatencyCase::AfterSwitch},
    {"UnchangedIsNotWritten", Sysclk::PllFromHse, RCC_SYSCLKSOURCE_HSE, FLASH_LATENCY_2,
     LatencyCase::NotWritten},
};

class WaitStates : public RccTest, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(WaitStates, FollowTheClock) {
  const LatencyCase& c = GetParam();
  StartTick();
  DriveSysclkFrom(c.from);
  if (c.from == Sysclk::Hsi) {
    // The PLL from the HSE running, not yet driving the system clock.
    RCC_OscInitTypeDef osc{};
    osc.OscillatorType = RCC_OSC_HSE;
    osc.HSEState = RCC_HSE_ON;
    osc.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSE, RCC_PLLMUL_9};
    ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
    chip.set_hardware(kCfgr, reg(kCfgr) | RCC_HCLK_DIV2);  // PCLK1 within its limit at 72 MHz
    chip.trace().clear();
  }

  const RCC_ClkInitTypeDef clk{RCC_CLOCKTYPE_SYSCLK, c.to, 0, 0, 0};
  ASSERT_EQ(HAL_RCC_ClockConfig(&clk, c.latency), HAL_OK);

  EXPECT_EQ(reg(kAcr) & FLASH_ACR_LATENCY, c.latency);
  const long acr_write =
      chip.trace().first([](const chip::Access& a) { return a.write && a.address == kAcr; });
  const long switch_write =
      chip.trace().first([](const chip::Access& a) { return a.write && a.address == kCfgr; });
  ASSERT_GE(switch_write, 0) << "no switch";
  switch (c.order) {
    case LatencyCase::BeforeSwitch:
      EXPECT_TRUE(
          Sequence({Write(kAcr, FLASH_ACR_LATENCY, c.latency),
                    Read(kAcr, FLASH_ACR_LATENCY, c.latency), Write(kCfgr, RCC_CFGR_SW, c.to)}));
      break;
    case LatencyCase::AfterSwitch:
      // Only once SWS shows the slower source.
      EXPECT_TRUE(Sequence({Write(kCfgr, RCC_CFGR_SW, c.to), Read(kCfgr, RCC_CFGR_SWS, c.to << 2),
                            Write(kAcr, FLASH_ACR_LATENCY, c.latency),
                            Read(kAcr, FLASH_ACR_LATENCY, c.latency)}));
      EXPECT_GT(acr_write, switch_write);
      break;
    case LatencyCase::NotWritten:
      EXPECT_EQ(acr_write, -1) << Condensed(chip.trace().writes_to(kAcr));
      break;
  }
  EXPECT_EQ(writes(kAcr).size(), c.order == LatencyCase::NotWritten ? 0u : 1u);
  // Never faster than the wait states (or any other limit) allow, not even for a moment.
  EXPECT_EQ(test::broken_rules(chip), std::vector<std::string>{}) << test::violation_listing(chip);
}

INSTANTIATE_TEST_SUITE_P(Switches, WaitStates, ::testing::ValuesIn(kLatencyCases), ByName());

// --- Failures and what they leave behind ---------------------------------------------------

// Every divider asked for, so that what was and was not applied shows.
constexpr RCC_ClkInitTypeDef AllTo(std::uint32_t source) {
  return {RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2,
          source, RCC_SYSCLK_DIV2, RCC_HCLK_DIV4, RCC_HCLK_DIV8};
}

struct NotReadyCase {
  const char* name;
  Sysclk from;
  std::uint32_t to;
  friend std::ostream& operator<<(std::ostream& out, const NotReadyCase& c) {
    return out << c.name;
  }
};

const NotReadyCase kNotReadyCases[] = {
    {"HseNotStarted", Sysclk::Hsi, RCC_SYSCLKSOURCE_HSE},
    {"PllNotStarted", Sysclk::Hsi, RCC_SYSCLKSOURCE_PLL},
    {"HsiStopped", Sysclk::Hse, RCC_SYSCLKSOURCE_HSI},
};

class SourceNotReady : public RccTest, public ::testing::WithParamInterface<NotReadyCase> {};

TEST_P(SourceNotReady, IsRefusedAfterTheWaitStatesAndHclk) {
  const NotReadyCase& c = GetParam();
  StartTick();
  DriveSysclkFrom(c.from);
  if (c.to == RCC_SYSCLKSOURCE_HSI) {
    RCC_OscInitTypeDef osc{};
    osc.OscillatorType = RCC_OSC_HSI;
    osc.HSIState = RCC_HSI_OFF;
    ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
  }
  const std::uint32_t cfgr = reg(kCfgr);
  const std::uint32_t core_clock = SystemCoreClock;
  chip.trace().clear();

  const RCC_ClkInitTypeDef clk = AllTo(c.to);
  EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1), HAL_ERROR);

  // The raised wait states and the new HCLK divider stay; PPRE1 went to ÷16 for the change and
  // is back as it was.
  constexpr std::uint32_t kApb = RCC_CFGR_PPRE1;
  EXPECT_TRUE(
      WritesAre({W(kAcr, (reg(kAcr) & ~FLASH_ACR_LATENCY) | FLASH_LATENCY_1), W(kCfgr, cfgr | kApb),
                 W(kCfgr, ((cfgr | kApb) & ~RCC_CFGR_HPRE) | RCC_SYSCLK_DIV2),
                 W(kCfgr, (cfgr & ~RCC_CFGR_HPRE) | RCC_SYSCLK_DIV2)}));
  EXPECT_EQ(SystemCoreClock, core_clock);
  EXPECT_TRUE(chip.trace().writes_to(kSysTickLoad).empty()) << "the tick was restarted";
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceNotReady, ::testing::ValuesIn(kNotReadyCases), ByName());

TEST_F(ClockPlan, LatencyThatDoesNotReadBackStopsBeforeTheSwitch) {
  StartTick();
  DriveSysclkFrom(Sysclk::Hsi);
  chip.faults().set(chip::Fault::Latency);
  const RCC_ClkInitTypeDef clk = AllTo(RCC_SYSCLKSOURCE_HSI);

  EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1), HAL_ERROR);

  EXPECT_TRUE(WritesAre({W(kAcr, (reg(kAcr) & ~FLASH_ACR_LATENCY) | FLASH_LATENCY_1)}))
      << "only the wait-state write may happen";
  EXPECT_EQ(SystemCoreClock, 8000000u);
}

TEST_F(ClockPlan, LatencyThatDoesNotReadBackAfterTheSwitchLeavesTheSwitchDone) {
  StartTick();
  DriveSysclkFrom(Sysclk::PllFromHse);
  const std::uint32_t cfgr = reg(kCfgr);
  chip.faults().set(chip::Fault::Latency);
  const RCC_ClkInitTypeDef clk = AllTo(RCC_SYSCLKSOURCE_HSI);

  EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_0), HAL_ERROR);

  EXPECT_EQ(reg(kCfgr) & RCC_CFGR_SWS, RCC_CFGR_SWS_HSI) << "the switch is done";
  EXPECT_EQ(reg(kCfgr) & RCC_CFGR_HPRE, RCC_SYSCLK_DIV2);
  EXPECT_EQ(reg(kCfgr) & (RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2),
            cfgr & (RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2))
      << "the APB dividers are written only after the wait states";
  EXPECT_EQ(SystemCoreClock, 72000000u) << "SystemCoreClock is updated only at the end";
  EXPECT_TRUE(chip.trace().writes_to(kSysTickLoad).empty()) << "the tick was restarted";
}

// --- The bus dividers ------------------------------------------------------------------------

struct BusCase {
  const char* name;
  std::uint32_t clock_type;
  std::uint32_t apb1, apb2;          // requested dividers
  std::uint32_t pclk1_hz, pclk2_hz;  // on the 8 MHz HSI
  std::vector<std::uint32_t> cfgr;   // every CFGR write, from CFGR 0
  friend std::ostream& operator<<(std::ostream& out, const BusCase& c) { return out << c.name; }
};

// Only PPRE1 goes to ÷16 around the change (PCLK2 never exceeds HCLK); the requested dividers
// follow in one write.
const BusCase kBusCases[] = {
    {"Apb2Halved",
     RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2,
     RCC_HCLK_DIV1,
     RCC_HCLK_DIV2,
     8000000u,
     4000000u,
     {RCC_CFGR_PPRE1, RCC_HCLK_DIV2 << 3}},
    {"BothDivided",
     RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2,
     RCC_HCLK_DIV4,
     RCC_HCLK_DIV16,
     2000000u,
     500000u,
     {RCC_CFGR_PPRE1, RCC_HCLK_DIV4 | (RCC_HCLK_DIV16 << 3)}},
    {"Apb2AloneIsNotRaised",
     RCC_CLOCKTYPE_PCLK2,
     RCC_HCLK_DIV16,
     RCC_HCLK_DIV8,
     8000000u,
     1000000u,
     {RCC_HCLK_DIV8 << 3}},
};

class BusDividers : public RccTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(BusDividers, ReachCfgrAndTheBusClocks) {
  const BusCase& c = GetParam();
  StartTick();
  const RCC_ClkInitTypeDef clk{c.clock_type, RCC_SYSCLKSOURCE_HSI, RCC_SYSCLK_DIV1, c.apb1, c.apb2};
  ASSERT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_0), HAL_OK);
  EXPECT_EQ(chip.rcc().pclk1_hz(), c.pclk1_hz);
  EXPECT_EQ(chip.rcc().pclk2_hz(), c.pclk2_hz);
  EXPECT_EQ(writes(kCfgr), c.cfgr);
}

INSTANTIATE_TEST_SUITE_P(Dividers, BusDividers, ::testing::ValuesIn(kBusCases), ByName());

// A switch that times out leaves the request in SW, and the hardware makes the switch once the
// source follows: PPRE1 goes back to what it was only if PCLK1 stays within 36 MHz on the
// requested clock, so that the later switch breaks no limit.
struct LateSwitchCase {
  const char* name;
  std::uint32_t ahb;         // HPRE requested, with the PLL at 72 MHz
  std::uint32_t ppre1_left;  // PPRE1 after the timeout (it was ÷1)
  std::uint32_t pclk1_hz;    // once the switch has happened
  friend std::ostream& operator<<(std::ostream& out, const LateSwitchCase& c) {
    return out << c.name;
  }
};

const LateSwitchCase kLateSwitchCases[] = {
    {"Pclk1WouldBe72MhzStaysAtDiv16", RCC_SYSCLK_DIV1, RCC_CFGR_PPRE1, 4500000u},
    {"Pclk1Of36MhzIsPutBack", RCC_SYSCLK_DIV2, RCC_HCLK_DIV1, 36000000u},
};

class LateSwitch : public RccTest, public ::testing::WithParamInterface<LateSwitchCase> {};

TEST_P(LateSwitch, KeepsPclk1WithinItsLimit) {
  const LateSwitchCase& c = GetParam();
  session.set_access_cycles(80);  // a quicker wait of five seconds
  StartTick();
  RCC_OscInitTypeDef osc{};
  osc.OscillatorType = RCC_OSC_HSE;
  osc.HSEState = RCC_HSE_ON;
  osc.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSE, RCC_PLLMUL_9};
  ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
  chip.faults().set(chip::Fault::Sws);

  const RCC_ClkInitTypeDef clk{
      RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2,
      RCC_SYSCLKSOURCE_PLL, c.ahb, RCC_HCLK_DIV2, RCC_HCLK_DIV1};
  ASSERT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2), HAL_TIMEOUT);
  EXPECT_EQ(reg(kCfgr) & RCC_CFGR_SW, RCC_SYSCLKSOURCE_PLL) << "the request stays";
  EXPECT_EQ(reg(kCfgr) & RCC_CFGR_PPRE1, c.ppre1_left);
  EXPECT_EQ(reg(kCfgr) & RCC_CFGR_PPRE2, 0u) << "PPRE2 is not touched before the switch";

  chip.faults().set(chip::Fault::Sws, false);
  ASSERT_EQ(reg(kCfgr) & RCC_CFGR_SWS, RCC_CFGR_SWS_PLL) << "the switch happened";
  EXPECT_EQ(chip.rcc().pclk1_hz(), c.pclk1_hz);
  EXPECT_EQ(test::broken_rules(chip), std::vector<std::string>{}) << test::violation_listing(chip);
}

INSTANTIATE_TEST_SUITE_P(Timeout, LateSwitch, ::testing::ValuesIn(kLateSwitchCases), ByName());

// --- SystemCoreClock and the tick after a complete call --------------------------------------

struct CoreClockCase {
  const char* name;
  std::uint32_t hpre_before;  // RCC CFGR HPRE before the call
  std::uint32_t clock_type;
  std::uint32_t ahb_divider;
  std::uint32_t core_clock;  // expected SystemCoreClock
  friend std::ostream& operator<<(std::ostream& out, const CoreClockCase& c) {
    return out << c.name;
  }
};

const CoreClockCase kCoreClockCases[] = {
    {"HclkDivider2", RCC_SYSCLK_DIV1, RCC_CLOCKTYPE_HCLK, RCC_SYSCLK_DIV2, 4000000u},
    {"HclkDivider512", RCC_SYSCLK_DIV1, RCC_CLOCKTYPE_HCLK, RCC_SYSCLK_DIV512, 15625u},
    {"LowHpreValuesDivideBy1", RCC_SYSCLK_DIV1, RCC_CLOCKTYPE_HCLK, 0x70u, 8000000u},
    {"NothingSelectedStillRecomputes", RCC_SYSCLK_DIV1, 0, RCC_SYSCLK_DIV2, 8000000u},
    {"DividerTakenFromTheRegister", RCC_SYSCLK_DIV4, 0, RCC_SYSCLK_DIV1, 2000000u},
};

class CoreClock : public RccTest, public ::testing::WithParamInterface<CoreClockCase> {};

TEST_P(CoreClock, IsRecomputedAndTheTickRestarted) {
  const CoreClockCase& c = GetParam();
  StartTick();
  chip.set_hardware(kCfgr, (reg(kCfgr) & ~RCC_CFGR_HPRE) | c.hpre_before);
  SystemCoreClock = 12345678u;  // a stale value that must not survive

  const RCC_ClkInitTypeDef clk{c.clock_type, RCC_SYSCLKSOURCE_HSI, c.ahb_divider, 0, 0};
  ASSERT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_0), HAL_OK);

  EXPECT_EQ(SystemCoreClock, c.core_clock);
  EXPECT_EQ(HAL_RCC_GetHCLKFreq(), c.core_clock);
  EXPECT_EQ(writes(kSysTickLoad), std::vector<std::uint32_t>{c.core_clock / 1000u - 1u});
  EXPECT_TRUE(chip.trace().writes_to(kAcr).empty()) << "the wait states did not change";
  EXPECT_EQ(chip.trace().first([](const chip::Access& a) {
    return a.write && a.address == kCfgr && (a.value & RCC_CFGR_SW) != 0;
  }),
            -1)
      << "no switch was asked for";
}

INSTANTIATE_TEST_SUITE_P(Dividers, CoreClock, ::testing::ValuesIn(kCoreClockCases), ByName());

// --- The frequency query ---------------------------------------------------------------------

struct FreqCase {
  const char* name;
  std::uint32_t cfgr;
  std::uint32_t cfgr2;
  std::uint32_t hz;
  friend std::ostream& operator<<(std::ostream& out, const FreqCase& c) { return out << c.name; }
};

// SW asks for the source SWS shows, so that the model keeps it.
constexpr std::uint32_t kPllFromHse = RCC_SYSCLKSOURCE_PLL | RCC_CFGR_SWS_PLL | RCC_CFGR_PLLSRC;
constexpr std::uint32_t kPllFromHsi = RCC_SYSCLKSOURCE_PLL | RCC_CFGR_SWS_PLL;

const FreqCase kFreqCases[] = {
    {"PllFromHseDiv1Mul9", kPllFromHse | RCC_PLLMUL_9, 0, 72000000u},
    // The division comes first and drops the remainder.
    {"PllFromHseDiv3Mul9", kPllFromHse | RCC_PLLMUL_9, 2, 23999994u},
    {"PllFromHseDiv16Mul2", kPllFromHse | RCC_PLLMUL_2, 15, 1000000u},
    {"PllFromHsiMul16", kPllFromHsi | RCC_PLLMUL_16, 0, 64000000u},
    {"PllMulField15IsMul16", kPllFromHsi | (15u << 18), 0, 64000000u},
    {"PllFromHsiIgnoresPrediv", kPllFromHsi | RCC_PLLMUL_9, 2, 36000000u},
    {"Hse", RCC_SYSCLKSOURCE_HSE | RCC_CFGR_SWS_HSE | RCC_CFGR_PLLSRC | RCC_PLLMUL_9, 0, 8000000u},
    {"Hsi", RCC_CFGR_SWS_HSI | RCC_CFGR_PLLSRC | RCC_PLLMUL_9, 0, 8000000u},
    {"ReservedSwsReading", RCC_CFGR_SW | RCC_CFGR_SWS | RCC_PLLMUL_9, 0, 8000000u},
};

class SysClockFreq : public RccTest, public ::testing::WithParamInterface<FreqCase> {};

TEST_P(SysClockFreq, FollowsTheRegisters) {
  const FreqCase& c = GetParam();
  ASSERT_TRUE(chip.set_hardware(kCfgr, c.cfgr));
  ASSERT_TRUE(chip.set_hardware(kCfgr2, c.cfgr2));
  ASSERT_EQ(reg(kCfgr) & RCC_CFGR_SWS, c.cfgr & RCC_CFGR_SWS) << "the model did not take SWS";
  EXPECT_EQ(HAL_RCC_GetSysClockFreq(), c.hz);
}

INSTANTIATE_TEST_SUITE_P(Sources, SysClockFreq, ::testing::ValuesIn(kFreqCases), ByName());

}  // namespace
