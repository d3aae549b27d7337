// Oscillators and PLL (HAL_RCC_OscConfig) against the chip model.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "hal/hal_rcc.h"
#include "tests/hal/rcc_fixture.h"

namespace rcc_test {
std::function<void()> g_on_tick;
}

// The tick hook of this test binary: lets a test change the hardware at an exact tick.
void HAL_SYSTICK_Callback(void) {
  if (rcc_test::g_on_tick) rcc_test::g_on_tick();
}

namespace {

using namespace rcc_test;
using test::W;

RCC_OscInitTypeDef Request(std::uint32_t type) {
  RCC_OscInitTypeDef osc{};
  osc.OscillatorType = type;
  return osc;
}

class OscConfig : public RccTest {};

TEST_F(OscConfig, NothingRequestedTouchesNoRegister) {
  StartTick();
  // Every state says "on", but no source bit (and no PLL request) selects any of them.
  RCC_OscInitTypeDef osc = Request(0xF0u);
  osc.HSEState = RCC_HSE_ON;
  osc.LSEState = RCC_LSE_ON;
  osc.HSIState = RCC_HSI_OFF;
  osc.LSIState = RCC_LSI_ON;
  osc.PLL = {RCC_PLL_NONE, RCC_PLLSOURCE_HSE, RCC_PLLMUL_9};
  EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
  EXPECT_TRUE(chip.trace().all().empty()) << Condensed(chip.trace().all());
}

TEST_F(OscConfig, ClockPlanRequestStartsHseThenPllFromReset) {
  StartTick();
  const std::uint32_t cr = reg(kCr);
  RCC_OscInitTypeDef osc = Request(RCC_OSC_HSE);
  osc.HSEState = RCC_HSE_ON;
  osc.HSEPredivValue = 0;
  osc.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSE, RCC_PLLMUL_9};

  ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);

  // HSEON by read-modify-write, PREDIV ÷1, PLLON through its bit-band alias on both sides of
  // the one CFGR write that sets PLLSRC and PLLMUL field 7.
  EXPECT_TRUE(WritesAre({W(kCr, cr | RCC_CR_HSEON), W(kCfgr2, 0), W(kPllonBB, 0),
                         W(kCfgr, RCC_CFGR_PLLSRC | (7u << 18)), W(kPllonBB, 1)}));
  EXPECT_TRUE(Sequence({
      Write(kCr, RCC_CR_HSEON, RCC_CR_HSEON),
      Read(kCr, RCC_CR_HSERDY, 0),
      Read(kCr, RCC_CR_HSERDY, RCC_CR_HSERDY),
      Write(kPllonBB, 0),
      Read(kCr, RCC_CR_PLLRDY, 0),
      Write(kCfgr, RCC_CFGR_PLLSRC | RCC_CFGR_PLLMUL, RCC_CFGR_PLLSRC | RCC_PLLMUL_9),
      Write(kPllonBB, 1),
      Read(kCr, RCC_CR_PLLRDY, 0),
      Read(kCr, RCC_CR_PLLRDY, RCC_CR_PLLRDY),
  }));
  EXPECT_EQ(reg(kCr) & (RCC_CR_HSEON | RCC_CR_HSERDY | RCC_CR_PLLON | RCC_CR_PLLRDY),
            RCC_CR_HSEON | RCC_CR_HSERDY | RCC_CR_PLLON | RCC_CR_PLLRDY);
  EXPECT_EQ(reg(kCfgr) & RCC_CFGR_SWS, RCC_CFGR_SWS_HSI) << "the system clock source changed";
}

// --- The state bits of the HSE and LSE: bypass set before the enable, cleared after it -------

struct StateCase {
  const char* name;
  RCC_OscInitTypeDef before;  // applied first, when it selects anything
  RCC_OscInitTypeDef request;
  std::uint32_t reg;                   // register that holds the state bits
  std::uint32_t bits;                  // ON | BYP of that source
  std::vector<std::uint32_t> written;  // those bits in each write to the register, in order
  HAL_StatusTypeDef status;
  friend std::ostream& operator<<(std::ostream& out, const StateCase& c) { return out << c.name; }
};

RCC_OscInitTypeDef Hse(std::uint32_t state) {
  RCC_OscInitTypeDef osc = Request(RCC_OSC_HSE);
  osc.HSEState = state;
  return osc;
}

RCC_OscInitTypeDef Lse(std::uint32_t state) {
  RCC_OscInitTypeDef osc = Request(RCC_OSC_LSE);
  osc.LSEState = state;
  return osc;
}

constexpr std::uint32_t kHseBits = RCC_CR_HSEON | RCC_CR_HSEBYP;
constexpr std::uint32_t kLseBits = RCC_BDCR_LSEON | RCC_BDCR_LSEBYP;

const StateCase kStateCases[] = {
    {"HseOn", Request(0), Hse(RCC_HSE_ON), kCr, kHseBits, {RCC_CR_HSEON}, HAL_OK},
    {"HseBypass",
     Request(0),
     Hse(RCC_HSE_BYPASS),
     kCr,
     kHseBits,
     {RCC_CR_HSEBYP, RCC_CR_HSEBYP | RCC_CR_HSEON},
     HAL_OK},
    {"HseOffFromBypass",
     Hse(RCC_HSE_BYPASS),
     Hse(RCC_HSE_OFF),
     kCr,
     kHseBits,
     {RCC_CR_HSEBYP, 0},
     HAL_OK},
    // A state outside the list clears both bits as "off" does, but then waits for HSERDY = 1.
    {"HseUnknownStateClearsThenTimesOut",
     Hse(RCC_HSE_ON),
     Hse(0x00020000u),
     kCr,
     kHseBits,
     {0, 0},
     HAL_TIMEOUT},
    {"LseOn", Request(0), Lse(RCC_LSE_ON), kBdcr, kLseBits, {RCC_BDCR_LSEON}, HAL_OK},
    {"LseBypass",
     Request(0),
     Lse(RCC_LSE_BYPASS),
     kBdcr,
     kLseBits,
     {RCC_BDCR_LSEBYP, RCC_BDCR_LSEBYP | RCC_BDCR_LSEON},
     HAL_OK},
    {"LseOffFromBypass",
     Lse(RCC_LSE_BYPASS),
     Lse(RCC_LSE_OFF),
     kBdcr,
     kLseBits,
     {RCC_BDCR_LSEBYP, 0},
     HAL_OK},
};

class OscState : public RccTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(OscState, WritesTheBitsInTheirOrder) {
  const StateCase& c = GetParam();
  chip.rcc().timings().lse_startup = 1 * chip::kPicosPerMilli;  // keep the LSE waits short
  StartTick();
  if (c.before.OscillatorType != 0) {
    ASSERT_EQ(HAL_RCC_OscConfig(&c.before), HAL_OK);
    chip.trace().clear();
  }

  EXPECT_EQ(HAL_RCC_OscConfig(&c.request), c.status);

  std::vector<std::uint32_t> written;
  for (const std::uint32_t v : writes(c.reg)) written.push_back(v & c.bits);
  EXPECT_EQ(written, c.written) << Condensed(chip.trace().writes_to(c.reg));
}

INSTANTIATE_TEST_SUITE_P(Sources, OscState, ::testing::ValuesIn(kStateCases), ByName());

// --- Requests that meet the source that drives the system clock ------------------------------

enum class Expect { NoWrite, TrimOnly, HseStarted };

struct DrivingCase {
  const char* name;
  Sysclk sysclk;
  RCC_OscInitTypeDef request;
  HAL_StatusTypeDef status;
  Expect writes;
  friend std::ostream& operator<<(std::ostream& out, const DrivingCase& c) { return out << c.name; }
};

RCC_OscInitTypeDef Hsi(std::uint32_t state, std::uint32_t trim) {
  RCC_OscInitTypeDef osc = Request(RCC_OSC_HSI);
  osc.HSIState = state;
  osc.HSICalibrationValue = trim;
  return osc;
}

RCC_OscInitTypeDef Pll(std::uint32_t state) {
  RCC_OscInitTypeDef osc = Request(0);
  osc.PLL = {state, RCC_PLLSOURCE_HSE, RCC_PLLMUL_4};
  return osc;
}

RCC_OscInitTypeDef HseOffAndLsiOn() {
  RCC_OscInitTypeDef osc = Hse(RCC_HSE_OFF);
  osc.OscillatorType |= RCC_OSC_LSI;
  osc.LSIState = RCC_LSI_ON;
  return osc;
}

RCC_OscInitTypeDef HseWithPrediv(std::uint32_t state, std::uint32_t prediv) {
  RCC_OscInitTypeDef osc = Hse(state);
  osc.HSEPredivValue = prediv;
  return osc;
}

RCC_OscInitTypeDef HseOnThenPll(std::uint32_t state) {
  RCC_OscInitTypeDef osc = Hse(RCC_HSE_ON);
  osc.PLL = {state, RCC_PLLSOURCE_HSE, RCC_PLLMUL_4};
  return osc;
}

using S = Sysclk;
const DrivingCase kDrivingCases[] = {
    // Refusals: nothing of the refused source, and nothing after it, is written.
    {"HseOffWhileHseDrives", S::Hse, HseOffAndLsiOn(), HAL_ERROR, Expect::NoWrite},
    {"HseOffWhilePllFromHseDrives", S::PllFromHse, Hse(RCC_HSE_OFF), HAL_ERROR, Expect::NoWrite},
    {"HsiOffWhileHsiDrives", S::Hsi, Hsi(RCC_HSI_OFF, 16), HAL_ERROR, Expect::NoWrite},
    {"HsiState2WhileHsiDrives", S::Hsi, Hsi(2, 16), HAL_ERROR, Expect::NoWrite},
    {"HsiOffWhilePllFromHsiDrives", S::PllFromHsi, Hsi(RCC_HSI_OFF, 16), HAL_ERROR,
     Expect::NoWrite},
    {"PllOnWhilePllDrives", S::PllFromHse, Pll(RCC_PLL_ON), HAL_ERROR, Expect::NoWrite},
    {"PllOffWhilePllDrives", S::PllFromHsi, Pll(RCC_PLL_OFF), HAL_ERROR, Expect::NoWrite},
    // The steps before a refused one stay done.
    {"HseStartedThenPllRefused", S::PllFromHsi, HseOnThenPll(RCC_PLL_ON), HAL_ERROR,
     Expect::HseStarted},
    // Not refusals: a running source that is not asked to stop is left alone.
    {"HseOnWithNewPredivWhilePllFromHseDrives", S::PllFromHse, HseWithPrediv(RCC_HSE_ON, 2), HAL_OK,
     Expect::NoWrite},
    {"HseBypassWhileHseDrives", S::Hse, Hse(RCC_HSE_BYPASS), HAL_OK, Expect::NoWrite},
    {"HsiOnWhileHsiDrivesOnlyTrims", S::Hsi, Hsi(RCC_HSI_ON, 0x11), HAL_OK, Expect::TrimOnly},
    {"HsiOnWhilePllFromHsiDrivesOnlyTrims", S::PllFromHsi, Hsi(RCC_HSI_ON, 0x05), HAL_OK,
     Expect::TrimOnly},
    {"PllUntouchedWhilePllDrives", S::PllFromHse, Pll(RCC_PLL_NONE), HAL_OK, Expect::NoWrite},
};

class OscWhileDriving : public RccTest, public ::testing::WithParamInterface<DrivingCase> {};

TEST_P(OscWhileDriving, RefusesOnlyToStopIt) {
  const DrivingCase& c = GetParam();
  StartTick();
  DriveSysclkFrom(c.sysclk);
  const std::uint32_t cr = reg(kCr);
  const std::uint32_t cfgr2 = reg(kCfgr2);

  EXPECT_EQ(HAL_RCC_OscConfig(&c.request), c.status);

  switch (c.writes) {
    case Expect::NoWrite:
      EXPECT_TRUE(WritesAre({}));
      break;
    case Expect::TrimOnly:
      EXPECT_TRUE(
          WritesAre({W(kCr, (cr & ~RCC_CR_HSITRIM) | (c.request.HSICalibrationValue << 3))}));
      break;
    case Expect::HseStarted:
      EXPECT_TRUE(WritesAre({W(kCr, cr | RCC_CR_HSEON), W(kCfgr2, cfgr2 & ~RCC_CFGR2_PREDIV)}));
      EXPECT_NE(reg(kCr) & RCC_CR_HSERDY, 0u) << "the HSE step did not wait for HSERDY";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, OscWhileDriving, ::testing::ValuesIn(kDrivingCases), ByName());

// Shown as driving the system clock but not ready (a failing crystal): a stop request is passed
// over without a write, and without an error.
TEST_F(OscConfig, HseThatDrivesButIsNotReadyIsNotStopped) {
  StartTick();
  chip.faults().set(chip::Fault::Hse);
  chip.set_hardware(kCr, (reg(kCr) | RCC_CR_HSEON) & ~RCC_CR_HSERDY);
  chip.set_hardware(kCfgr, RCC_SYSCLKSOURCE_HSE | RCC_CFGR_SWS_HSE);
  ASSERT_EQ(reg(kCfgr) & RCC_CFGR_SWS, RCC_CFGR_SWS_HSE);
  ASSERT_EQ(reg(kCr) & RCC_CR_HSERDY, 0u);

  const RCC_OscInitTypeDef osc = Hse(RCC_HSE_OFF);
  EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
  EXPECT_TRUE(WritesAre({}));
}

// --- Low-speed oscillators and the power interface ------------------------------------------

TEST_F(OscConfig, LsiIsSwitchedAndAwaitedBeforeLse) {
  chip.rcc().timings().lse_startup = 1 * chip::kPicosPerMilli;
  StartTick();
  RCC_OscInitTypeDef osc = Request(RCC_OSC_LSE | RCC_OSC_LSI);
  osc.LSEState = RCC_LSE_ON;
  osc.LSIState = RCC_LSI_ON;

  ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);

  EXPECT_TRUE(Sequence({
      Write(kLsionBB, 1),
      Read(kCsr, RCC_CSR_LSIRDY, RCC_CSR_LSIRDY),
      Read(kPwrCr, 0, 0),
      Write(kBdcr, RCC_BDCR_LSEON, RCC_BDCR_LSEON),
      Read(kBdcr, RCC_BDCR_LSERDY, RCC_BDCR_LSERDY),
  }));
}

struct PowerCase {
  const char* name;
  bool pwren_before;
  bool dbp_before;
  std::vector<std::uint32_t> pwren_writes;  // PWREN in each write to APB1ENR
  std::size_t dbp_writes;
  friend std::ostream& operator<<(std::ostream& out, const PowerCase& c) { return out << c.name; }
};

const PowerCase kPowerCases[] = {
    {"ClockOffIsRestored", false, false, {RCC_APB1ENR_PWREN, 0}, 1},
    {"ClockOnIsLeftAlone", true, false, {}, 1},
    {"AccessOpenIsNotRewritten", true, true, {}, 0},
};

class OscPower : public RccTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(OscPower, LseStepLeavesThePowerClockAsItFoundIt) {
  const PowerCase& c = GetParam();
  chip.rcc().timings().lse_startup = 1 * chip::kPicosPerMilli;
  StartTick();
  if (c.pwren_before) chip.set_hardware(kApb1enr, reg(kApb1enr) | RCC_APB1ENR_PWREN);
  if (c.dbp_before) chip.set_hardware(kPwrCr, reg(kPwrCr) | PWR_CR_DBP);

  const RCC_OscInitTypeDef osc = Lse(RCC_LSE_ON);
  ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);

  std::vector<std::uint32_t> pwren;
  for (const std::uint32_t v : writes(kApb1enr)) pwren.push_back(v & RCC_APB1ENR_PWREN);
  EXPECT_EQ(pwren, c.pwren_writes);
  EXPECT_EQ(writes(kPwrCr).size(), c.dbp_writes);
  EXPECT_EQ(reg(kApb1enr) & RCC_APB1ENR_PWREN, c.pwren_before ? RCC_APB1ENR_PWREN : 0u);
  EXPECT_EQ(reg(kPwrCr) & PWR_CR_DBP, PWR_CR_DBP) << "backup-domain access is left open";
  if (!c.pwren_before) {
    // The enable is read back before the power interface is first accessed.
    EXPECT_TRUE(
        Sequence({Write(kApb1enr, RCC_APB1ENR_PWREN, RCC_APB1ENR_PWREN),
                  Read(kApb1enr, RCC_APB1ENR_PWREN, RCC_APB1ENR_PWREN), Read(kPwrCr, 0, 0)}));
  }
}

INSTANTIATE_TEST_SUITE_P(Lse, OscPower, ::testing::ValuesIn(kPowerCases), ByName());

}  // namespace
