// Every bounded wait of the clock drivers at its limit and one tick later: a flag that comes while
// exactly `limit` ticks have passed is still seen; one that comes a tick later is not, the call
// returns HAL_TIMEOUT at that tick, and what its writes had started stays behind.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "hal/hal_rcc.h"
#include "hal/hal_rcc_ex.h"
#include "startup/system.h"
#include "tests/hal/rcc_fixture.h"

namespace {

using namespace rcc_test;

enum class Pre {
  Reset,
  OnHseWithHsiOff,  // the system clock on the HSE, the HSI stopped
  RtcOnRunningLse,  // the LSE running and clocking the RTC
  PllRunning,       // the PLL from the HSI running, not driving the system clock
};

enum class Call { Osc, Clock, Periph };

// How the awaited flag is made to come at a chosen tick.
enum class Release {
  Delay,     // the model's start-up time of the source, from the write that begins the wait
  Hardware,  // a fault keeps the flag away; the tick hook sets the register as the hardware would
};

// A register's bits after the timeout.
struct Bits {
  std::uint32_t address, mask, value;
};

struct WaitCase {
  const char* name;
  Pre pre;
  Call call;
  RCC_OscInitTypeDef osc;
  RCC_ClkInitTypeDef clk;
  RCC_PeriphCLKInitTypeDef periph;
  std::uint32_t limit;
  Release release;
  chip::Picos chip::RccTimings::*delay;  // Release::Delay
  chip::Fault fault;                     // Release::Hardware
  std::uint32_t flag_address;            // Release::Hardware: the register set at the tick
  std::uint32_t flag_bits;               // and the bits set in it
  std::vector<Bits> after_timeout;
  std::vector<std::uint32_t> not_written;  // registers the call did not reach
  friend std::ostream& operator<<(std::ostream& out, const WaitCase& c) { return out << c.name; }
};

RCC_OscInitTypeDef Osc(std::uint32_t type, std::uint32_t hse, std::uint32_t hsi, std::uint32_t lsi,
                       std::uint32_t lse, RCC_PLLInitTypeDef pll = {}) {
  RCC_OscInitTypeDef osc{};
  osc.OscillatorType = type;
  osc.HSEState = hse;
  osc.HSEPredivValue = 1;
  osc.HSIState = hsi;
  osc.HSICalibrationValue = 0x1F;
  osc.LSIState = lsi;
  osc.LSEState = lse;
  osc.PLL = pll;
  return osc;
}

RCC_PeriphCLKInitTypeDef RtcThenAdc(std::uint32_t rtcsel) {
  RCC_PeriphCLKInitTypeDef p{};
  p.PeriphClockSelection = RCC_PERIPHCLK_RTC | RCC_PERIPHCLK_ADC12;
  p.RTCClockSelection = rtcsel;
  p.Adc12ClockSelection = RCC_ADC12PLLCLK_DIV1;
  return p;
}

constexpr RCC_ClkInitTypeDef kPlanClk{
    RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2,
    RCC_SYSCLKSOURCE_PLL, RCC_SYSCLK_DIV2, RCC_HCLK_DIV2, RCC_HCLK_DIV1};

using T = chip::RccTimings;
constexpr std::uint32_t kTrim = 0x1Fu << 3;

const WaitCase kWaitCases[] = {
    {"HseStartup",
     Pre::Reset,
     Call::Osc,
     Osc(RCC_OSC_HSE, RCC_HSE_ON, 0, 0, 0, {RCC_PLL_ON, RCC_PLLSOURCE_HSE, RCC_PLLMUL_9}),
     {},
     {},
     RCC_HSE_TIMEOUT_MS,
     Release::Delay,
     &T::hse_startup,
     {},
     0,
     0,
     {{kCr, RCC_CR_HSEON, RCC_CR_HSEON}, {kCfgr2, RCC_CFGR2_PREDIV, 1}},
     {kPllonBB, kCfgr}},
    {"HsiStartup",
     Pre::OnHseWithHsiOff,
     Call::Osc,
     Osc(RCC_OSC_HSI, 0, RCC_HSI_ON, 0, 0),
     {},
     {},
     RCC_HSI_TIMEOUT_MS,
     Release::Delay,
     &T::hsi_startup,
     {},
     0,
     0,
     {{kCr, RCC_CR_HSION, RCC_CR_HSION}},
     {kCr}},  // the trimming is written only after the wait
    {"LsiStartup",
     Pre::Reset,
     Call::Osc,
     Osc(RCC_OSC_LSI | RCC_OSC_LSE, 0, 0, RCC_LSI_ON, RCC_LSE_ON),
     {},
     {},
     RCC_LSI_TIMEOUT_MS,
     Release::Delay,
     &T::lsi_startup,
     {},
     0,
     0,
     {{kCsr, RCC_CSR_LSION, RCC_CSR_LSION}},
     {kApb1enr, kPwrCr, kBdcr}},
    {"PllLock",
     Pre::Reset,
     Call::Osc,
     Osc(0, 0, 0, 0, 0, {RCC_PLL_ON, RCC_PLLSOURCE_HSI_DIV2, RCC_PLLMUL_9}),
     {},
     {},
     RCC_PLL_TIMEOUT_MS,
     Release::Delay,
     &T::pll_lock,
     {},
     0,
     0,
     {{kCr, RCC_CR_PLLON, RCC_CR_PLLON}, {kCfgr, RCC_CFGR_PLLSRC | RCC_CFGR_PLLMUL, RCC_PLLMUL_9}},
     {}},
    {"PllStop",
     Pre::PllRunning,
     Call::Osc,
     Osc(0, 0, 0, 0, 0, {RCC_PLL_OFF, RCC_PLLSOURCE_HSI_DIV2, RCC_PLLMUL_9}),
     {},
     {},
     RCC_PLL_TIMEOUT_MS,
     Release::Delay,
     &T::pll_unlock,
     {},
     0,
     0,
     {{kCr, RCC_CR_PLLON | RCC_CR_PLLRDY, RCC_CR_PLLRDY}},  // off, not yet unlocked
     {kCfgr}},
    {"LseStartup",
     Pre::Reset,
     Call::Osc,
     Osc(RCC_OSC_LSE, 0, 0, 0, RCC_LSE_ON),
     {},
     {},
     RCC_LSE_TIMEOUT_MS,
     Release::Delay,
     &T::lse_startup,
     {},
     0,
     0,
     {{kBdcr, RCC_BDCR_LSEON, RCC_BDCR_LSEON},
      {kApb1enr, RCC_APB1ENR_PWREN, RCC_APB1ENR_PWREN},  // left on although this call set it
      {kPwrCr, PWR_CR_DBP, PWR_CR_DBP}},
     {}},
    {"BackupAccessForLse",
     Pre::Reset,
     Call::Osc,
     Osc(RCC_OSC_LSE, 0, 0, 0, RCC_LSE_ON),
     {},
     {},
     RCC_DBP_TIMEOUT_MS,
     Release::Hardware,
     nullptr,
     chip::Fault::Dbp,
     kPwrCr,
     PWR_CR_DBP,
     {{kApb1enr, RCC_APB1ENR_PWREN, RCC_APB1ENR_PWREN}},
     {kBdcr}},
    {"ClockSwitch",
     Pre::Reset,
     Call::Clock,
     {},
     kPlanClk,
     {},
     RCC_CLOCKSWITCH_TIMEOUT_MS,
     Release::Hardware,
     nullptr,
     chip::Fault::Sws,
     kCfgr,
     RCC_CFGR_SWS_PLL,
     {{kCfgr, RCC_CFGR_SW | RCC_CFGR_HPRE | RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2,
       RCC_SYSCLKSOURCE_PLL | RCC_SYSCLK_DIV2},  // SW and HPRE written, the APB dividers not
      {kAcr, FLASH_ACR_LATENCY, FLASH_LATENCY_2}},
     {kSysTickLoad}},
    {"BackupAccessForRtc",
     Pre::Reset,
     Call::Periph,
     {},
     {},
     RtcThenAdc(RCC_RTCCLKSOURCE_LSI),
     RCC_DBP_TIMEOUT_MS,
     Release::Hardware,
     nullptr,
     chip::Fault::Dbp,
     kPwrCr,
     PWR_CR_DBP,
     {{kApb1enr, RCC_APB1ENR_PWREN, RCC_APB1ENR_PWREN}},
     {kBdcr, kCfgr2}},
    {"LseRestartAfterBackupReset",
     Pre::RtcOnRunningLse,
     Call::Periph,
     {},
     {},
     RtcThenAdc(RCC_RTCCLKSOURCE_LSI),
     RCC_LSE_TIMEOUT_MS,
     Release::Delay,
     &T::lse_startup,
     {},
     0,
     0,
     {{kBdcr, RCC_BDCR_LSEON | RCC_BDCR_RTCSEL, RCC_BDCR_LSEON},  // restored, no RTC clock
      {kApb1enr, RCC_APB1ENR_PWREN, RCC_APB1ENR_PWREN}},
     {kCfgr2}},
};

class ClockWait : public RccTest, public ::testing::WithParamInterface<std::tuple<WaitCase, bool>> {
 protected:
  void Prepare(Pre pre) {
    switch (pre) {
      case Pre::Reset:
        break;
      case Pre::OnHseWithHsiOff: {
        DriveSysclkFrom(Sysclk::Hse);
        const RCC_OscInitTypeDef off = Osc(RCC_OSC_HSI, 0, RCC_HSI_OFF, 0, 0);
        ASSERT_EQ(HAL_RCC_OscConfig(&off), HAL_OK);
        break;
      }
      case Pre::PllRunning: {
        const RCC_OscInitTypeDef pll =
            Osc(0, 0, 0, 0, 0, {RCC_PLL_ON, RCC_PLLSOURCE_HSI_DIV2, RCC_PLLMUL_9});
        ASSERT_EQ(HAL_RCC_OscConfig(&pll), HAL_OK);
        break;
      }
      case Pre::RtcOnRunningLse: {
        const RCC_OscInitTypeDef lse = Osc(RCC_OSC_LSE, 0, 0, 0, RCC_LSE_ON);
        ASSERT_EQ(HAL_RCC_OscConfig(&lse), HAL_OK);
        const RCC_PeriphCLKInitTypeDef rtc = RtcThenAdc(RCC_RTCCLKSOURCE_LSE);
        ASSERT_EQ(HAL_RCCEx_PeriphCLKConfig(&rtc), HAL_OK);
        break;
      }
    }
    chip.trace().clear();
  }

  HAL_StatusTypeDef Run(const WaitCase& c) {
    switch (c.call) {
      case Call::Osc:
        return HAL_RCC_OscConfig(&c.osc);
      case Call::Clock:
        return HAL_RCC_ClockConfig(&c.clk, FLASH_LATENCY_2);
      case Call::Periph:
        return HAL_RCCEx_PeriphCLKConfig(&c.periph);
    }
    return HAL_ERROR;
  }
};

TEST_P(ClockWait, FlagAtTheLimitIsSeenOneTickLaterIsNot) {
  const auto& [c, late] = GetParam();
  const std::uint32_t flag_at = c.limit + (late ? 1u : 0u);
  if (c.limit >= 1000) {
    // Long waits poll every 10 µs instead of every microsecond, to keep the test quick; the
    // flag still comes half a millisecond away from either tick.
    session.set_access_cycles(80);
  }
  // An LSE started after the awaited flag (or before it, in preparation) is quick.
  chip.rcc().timings().lse_startup = 100 * chip::kPicosPerMicro;
  StartTick();
  Prepare(c.pre);
  if (c.call == Call::Clock) {
    // The PLL from the HSE running, not yet driving the system clock.
    const RCC_OscInitTypeDef pll =
        Osc(RCC_OSC_HSE, RCC_HSE_ON, 0, 0, 0, {RCC_PLL_ON, RCC_PLLSOURCE_HSE, RCC_PLLMUL_9});
    ASSERT_EQ(HAL_RCC_OscConfig(&pll), HAL_OK);
    chip.trace().clear();
  }
  const std::uint32_t core_clock = SystemCoreClock;

  AlignToTick();
  const std::uint32_t tickstart = HAL_GetTick();
  if (c.release == Release::Delay) {
    // From the write that begins the wait, a few microseconds into this millisecond.
    chip.rcc().timings().*c.delay = flag_at * chip::kPicosPerMilli + chip::kPicosPerMilli / 2;
  } else {
    chip.faults().set(c.fault);
    AtTick(tickstart + flag_at,
           [this, &c] { chip.set_hardware(c.flag_address, reg(c.flag_address) | c.flag_bits); });
  }

  const HAL_StatusTypeDef status = Run(c);
  const std::uint32_t elapsed = HAL_GetTick() - tickstart;

  if (!late) {
    EXPECT_EQ(status, HAL_OK);
    EXPECT_EQ(elapsed, c.limit) << "the call should end at the tick the flag came";
    return;
  }
  EXPECT_EQ(status, HAL_TIMEOUT);
  EXPECT_EQ(elapsed, c.limit + 1) << "the wait should expire at the first tick past its limit";
  for (const Bits& b : c.after_timeout) {
    EXPECT_EQ(reg(b.address) & b.mask, b.value) << chip.describe(b.address);
  }
  for (const std::uint32_t a : c.not_written) {
    EXPECT_TRUE(chip.trace().writes_to(a).empty()) << chip.describe(a) << " written:\n"
                                                   << Condensed(chip.trace().writes_to(a));
  }
  EXPECT_EQ(SystemCoreClock, core_clock);
}

INSTANTIATE_TEST_SUITE_P(Waits, ClockWait,
                         ::testing::Combine(::testing::ValuesIn(kWaitCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<WaitCase, bool>>& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "_OneTickLate" : "_AtLimit");
                         });

}  // namespace
