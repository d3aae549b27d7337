// The whole firmware against the chip model: start-up order, the console, failures from the
// chip model's fault switches, and readings that follow the die temperature.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "app/main.h"
#include "device/mcu.h"
#include "device/platform.h"
#include "startup/system.h"
#include "tests/support/chip_test.h"
#include "tests/support/violations.h"

namespace {

// Called on every tick while a test runs the firmware (the hook below), so that a test can
// change the world during a run.
std::function<void()> g_on_tick;

}  // namespace

void HAL_SYSTICK_Callback(void) {
  if (g_on_tick) g_on_tick();
}

namespace {

using test::InOrder;
using test::R;
using test::W;
using test::W8;

constexpr std::uint32_t kRcc = 0x40021000u;
constexpr std::uint32_t kAhbenr = kRcc + 0x14, kApb2enr = kRcc + 0x18, kCfgr = kRcc + 0x04,
                        kCfgr2 = kRcc + 0x2C;
constexpr std::uint32_t kAdc1 = 0x50000000u;
constexpr std::uint32_t kAdc1Isr = kAdc1 + 0x00, kAdc1Cr = kAdc1 + 0x08, kAdc1Sqr1 = kAdc1 + 0x30;
constexpr std::uint32_t kSysTickPrio = 0xE000ED23u;

bool is_adc(std::uint32_t address) {
  return address >= 0x50000000u && address < 0x50000800u;
}

class App : public test::ChipTest {
 protected:
  App() {
    std::memset(static_cast<void*>(&hadc1), 0, sizeof hadc1);
    session.console().capture(true);
    g_on_tick = nullptr;
  }
  ~App() override { g_on_tick = nullptr; }

  host::RunResult run(std::uint64_t ms, std::optional<std::uint64_t> lines = std::nullopt) {
    session.set_time_limit_ms(ms);
    session.set_line_limit(lines);
    return session.run([] { return FIRMWARE_MAIN(); });
  }
  const std::string& console() { return session.console().captured(); }

  // What the model's sensor gives at `celsius` (12 bits, VDDA 3.3 V).
  int expected_reading(double celsius) const {
    const auto& env = session_env();
    const double volts = env.ts_v25_v - env.ts_avg_slope_v_per_c * (celsius - 25.0);
    return static_cast<int>(std::lround(volts / env.vdda_v * 4095.0));
  }
  const chip::Environment& session_env() const { return const_cast<App*>(this)->chip.env(); }
};

TEST_F(App, PrintsTheCalibrationFactorThenReadingsOfTheSensor) {
  const auto result = run(1000, 6);
  ASSERT_EQ(result.reason, host::StopReason::LineLimit) << result.where;
  const std::string sample = "ADC T = " + std::to_string(expected_reading(30.0)) + "\r\n";
  std::string expected = "Cal = 69 \r\n";
  for (int i = 0; i < 5; ++i) expected += sample;
  EXPECT_EQ(console(), expected);
  EXPECT_EQ(test::broken_rules(chip), std::vector<std::string>{}) << test::violation_listing(chip);
}

TEST_F(App, StartUpOrder) {
  ASSERT_EQ(run(1000, 2).reason, host::StopReason::LineLimit);
  const auto& all = chip.trace().all();

  // HAL_MspInit: the SYSCFG clock and its read-back come before the first priority write.
  EXPECT_TRUE(InOrder(chip, {W(kApb2enr, 0x1), R(kApb2enr), W8(0xE000ED18u, 0x00)}));
  // The port clocks C, F, A, each with its read-back, all before any ADC register access.
  EXPECT_TRUE(
      InOrder(chip, {W(kAhbenr, 0x00080014u), R(kAhbenr), R(kAhbenr), W(kAhbenr, 0x00480014u),
                     R(kAhbenr), R(kAhbenr), W(kAhbenr, 0x004A0014u), R(kAhbenr)}));
  const long last_port_write = [&] {
    long last = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].write && all[i].address == kAhbenr && (all[i].value & 0x00020000u)) {
        last = static_cast<long>(i);
        break;
      }
    }
    return last;
  }();
  ASSERT_GE(last_port_write, 0);
  const long first_adc =
      chip.trace().first([](const chip::Access& a) { return is_adc(a.address); });
  EXPECT_GT(first_adc, last_port_write) << "an ADC register was touched before the port clocks";

  // The SysTick priority byte over the whole start-up.
  std::vector<std::uint32_t> prio = writes(kSysTickPrio);
  ASSERT_GE(prio.size(), 7u);
  prio.resize(7);
  EXPECT_EQ(prio, (std::vector<std::uint32_t>{0xF0, 0x00, 0x00, 0xF0, 0x00, 0xF0, 0x00}));
  // The seven configurable system exceptions at priority 0, grouping 3.
  for (std::uint32_t a : {0xE000ED18u, 0xE000ED19u, 0xE000ED1Au, 0xE000ED1Fu, 0xE000ED20u,
                          0xE000ED22u, 0xE000ED23u}) {
    EXPECT_EQ(chip.read(a, 1).value(), 0u) << chip.describe(a);
  }
  EXPECT_EQ(chip.scb().prigroup(), 3u);
}

TEST_F(App, ClockTreeAndTickAfterStartUp) {
  ASSERT_EQ(run(1000, 1).reason, host::StopReason::LineLimit);
  EXPECT_EQ(chip.rcc().sysclk_hz(), 72'000'000u);
  EXPECT_EQ(chip.rcc().hclk_hz(), 72'000'000u);
  EXPECT_EQ(chip.rcc().pclk1_hz(), 36'000'000u);
  EXPECT_EQ(chip.rcc().pclk2_hz(), 72'000'000u);
  EXPECT_EQ(chip.rcc().adc_async_clock_hz(0), 72'000'000u);
  EXPECT_EQ(SystemCoreClock, 72'000'000u);
  EXPECT_EQ(reg(0x40022000u) & 7u, 2u) << "FLASH ACR LATENCY";
  EXPECT_EQ(reg(kCfgr2) & 0x1F0u, 0x100u) << "ADC12PRES";
  EXPECT_EQ(reg(0xE000E014u), 71999u) << "SysTick LOAD";
  EXPECT_EQ(reg(0xE000E010u) & 7u, 7u) << "SysTick CTRL";
  EXPECT_EQ(chip.read(kSysTickPrio, 1).value(), 0u);
  // LATENCY 2 was written before the switch to the PLL, with PPRE1 at ÷16 until after it; both
  // bus dividers then in one write.
  EXPECT_TRUE(InOrder(chip, {W(0x40022000u, 0x32), W(kCfgr, 0x001D0700u), W(kCfgr, 0x001D0702u),
                             W(kCfgr, 0x001D040Au)}));
}

TEST_F(App, AdcSetUpAndOneSample) {
  ASSERT_EQ(run(1000, 2).reason, host::StopReason::LineLimit);
  EXPECT_TRUE(InOrder(chip, {W(kAdc1Cr, 0x00000000u), W(kAdc1Cr, 0x10000000u),
                             W(kAdc1 + 0x0C, 0x00001000u), W(kAdc1Sqr1, 0x00000400u)}));
  // The sensor's channel 16 samples for 181.5 cycles (SMPR2 SMP16 = 6): 2.52 us at 72 MHz.
  EXPECT_EQ(writes(kAdc1 + 0x18), std::vector<std::uint32_t>{6u << 18});
  EXPECT_EQ(reg(0x50000308u) & 0x00800000u, 0x00800000u) << "TSEN";
  // One sample: flags cleared, conversion started, flags cleared after the poll, DR read.
  EXPECT_TRUE(InOrder(chip, {W(kAdc1Isr, 0x1C), W(kAdc1Cr, 0x10000005u), R(kAdc1Isr),
                             W(kAdc1Isr, 0x0C), R(kAdc1 + 0x40)}));
  EXPECT_EQ(hadc1.State, 0x1u | 0x200u) << "READY and REG_EOC after a sample";
  EXPECT_EQ(hadc1.ErrorCode, 0u);
  EXPECT_EQ(hadc1.Lock, HAL_UNLOCKED);
  EXPECT_EQ(hadc1.Init.NbrOfDiscConversion, 0u);
  EXPECT_EQ(hadc1.Init.ExternalTrigConv, 0u);
}

// --- Failures from one fault switch each --------------------------------------------------------

struct FaultCase {
  chip::Fault fault;
  std::uint64_t ms;
  const char* stops_in;  // where the run ends in a failure loop, or nullptr
  bool cal_line;
  bool samples;
  std::vector<std::string> broken;  // the hardware rules the firmware breaks, in order
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << chip::fault_name(c.fault) << " for " << c.ms << " ms";
}

// Nothing here looks at the register accesses, and the longest runs would record tens of
// millions of them.
class AppFault : public App, public ::testing::WithParamInterface<FaultCase> {
 protected:
  AppFault() { chip.trace().enable(false); }
};

TEST_P(AppFault, EndsAsTheHardwareMakesIt) {
  const auto& c = GetParam();
  chip.faults().set(c.fault);
  const auto result = run(c.ms, 4);
  if (c.stops_in) {
    EXPECT_EQ(result.reason, host::StopReason::Halted);
    EXPECT_NE(result.where.find(c.stops_in), std::string::npos) << result.where;
    // The failure loop keeps the tick counting until the run's bound.
    EXPECT_GE(uwTick + 20u, c.ms) << "uwTick " << uwTick;
  }
  EXPECT_EQ(console().find("Cal = ") != std::string::npos, c.cal_line) << console();
  EXPECT_EQ(console().find("ADC T = ") != std::string::npos, c.samples) << console();
  EXPECT_EQ(test::broken_rules(chip), c.broken) << test::violation_listing(chip);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, AppFault,
    ::testing::Values(FaultCase{chip::Fault::Hse, 400, "SystemClock_Config", false, false, {}},
                      FaultCase{chip::Fault::Pll, 400, "SystemClock_Config", false, false, {}},
                      FaultCase{chip::Fault::Regulator, 400, "MX_ADC1_Init", false, false, {}},
                      // The first Start fails while the calibration still runs; its poll waits out
                      // its 1000 ms, and the samples follow.
                      FaultCase{chip::Fault::CalSlow, 1500, nullptr, false, true, {}},
                      FaultCase{chip::Fault::Cal, 400, nullptr, false, false, {}},
                      FaultCase{chip::Fault::Adrdy, 400, nullptr, true, false, {}},
                      FaultCase{chip::Fault::Conv, 3500, nullptr, true, false, {}}),
    [](const auto& p) {
      return std::string(chip::fault_name(p.param.fault) == "cal-slow"
                             ? "calslow"
                             : chip::fault_name(p.param.fault));
    });

TEST_F(App, RegulatorFaultStopsBeforeChannelConfiguration) {
  chip.faults().set(chip::Fault::Regulator);
  ASSERT_EQ(run(200).reason, host::StopReason::Halted);
  EXPECT_TRUE(chip.trace().writes_to(kAdc1Sqr1).empty() ||
              chip.trace().writes_to(kAdc1Sqr1).size() == 1u)
      << "only HAL_ADC_Init's sequence-length write, no rank";
  for (const auto v : writes(kAdc1Sqr1)) EXPECT_EQ(v & 0x7C0u, 0u) << "SQ1 written";
}

TEST_F(App, AfterAPollTimeoutEachPassStartsWithStart) {
  chip.faults().set(chip::Fault::Conv);
  // Each pass: Start reads CR (ADSTART still set: HAL_BUSY), then the poll reads ISR until its
  // 1000 ms are over. So the CR reads of the loop come one per pass, between ISR bursts. Only
  // the CR reads and the first ISR read of each burst are kept: a burst is millions of reads.
  chip.trace().keep_only([in_burst = false](const chip::Access& a) mutable {
    if (a.write) return false;
    if (a.address == kAdc1Cr) {
      in_burst = false;
      return true;
    }
    if (a.address != kAdc1Isr || in_burst) return false;
    in_burst = true;
    return true;
  });
  ASSERT_EQ(run(3500).reason, host::StopReason::TimeLimit);
  EXPECT_EQ(console(), "Cal = 69 \r\n");
  const auto& loop = chip.trace().all();
  const long start = [&] {
    for (std::size_t i = 0; i < loop.size(); ++i) {
      if (loop[i].address == kAdc1Isr && i > 0 && loop[i - 1].address == kAdc1Cr) return long(i);
    }
    return -1L;
  }();
  ASSERT_GE(start, 0);
  int passes = 0;
  for (std::size_t i = static_cast<std::size_t>(start) - 1; i < loop.size(); ++i) {
    if (loop[i].address == kAdc1Cr && (loop[i].value & 0x4u)) ++passes;
  }
  EXPECT_GE(passes, 3) << "one Start per pass after each 1000 ms timeout";
  EXPECT_LE(passes, 4);
  EXPECT_EQ(hadc1.State & 0x4u, 0x4u) << "TIMEOUT recorded";
}

// With the trace off, most reads of the converter's registers take the session's short way;
// with it on, every access takes the long one. Both make the same run: the same console, each
// line at the same virtual time, the same accesses and the same end.
TEST_F(App, ARunIsTheSameWithTheTraceOnOrOff) {
  struct Outcome {
    std::string console;
    std::string line_times;
    std::uint64_t accesses = 0;
    chip::Picos end = 0;
  };
  const auto run_once = [](bool traced) {
    std::memset(static_cast<void*>(&hadc1), 0, sizeof hadc1);
    host::Session s;
    s.chip().trace().enable(traced);
    s.chip().trace().keep_only([](const chip::Access&) { return false; });  // constant memory
    s.console().capture(true);
    char* times = nullptr;
    std::size_t size = 0;
    std::FILE* csv = open_memstream(&times, &size);
    s.console().record_times(csv, [&s] { return s.chip().picos(); });
    s.set_line_limit(3000);
    EXPECT_EQ(s.run([] { return FIRMWARE_MAIN(); }).reason, host::StopReason::LineLimit);
    s.console().record_times(nullptr, {});
    std::fclose(csv);
    Outcome out{s.console().captured(), std::string(times, size), s.accesses(), s.chip().picos()};
    std::free(times);
    return out;
  };
  const Outcome traced = run_once(true);
  const Outcome quiet = run_once(false);
  EXPECT_EQ(quiet.console, traced.console);
  EXPECT_EQ(quiet.line_times, traced.line_times);
  EXPECT_EQ(quiet.accesses, traced.accesses);
  EXPECT_EQ(quiet.end, traced.end);
}

TEST_F(App, ReadingsFollowTheDieTemperature) {
  chip.trace().enable(false);  // only the console is looked at
  // The first samples come about 2 ms after reset, about two per microsecond of virtual time.
  g_on_tick = [this] {
    if (uwTick == 3) chip.env().die_temperature_c = 60.0;
  };
  ASSERT_EQ(run(2000, 4000).reason, host::StopReason::LineLimit);
  const std::string cold = "ADC T = " + std::to_string(expected_reading(30.0)) + "\r\n";
  const std::string hot = "ADC T = " + std::to_string(expected_reading(60.0)) + "\r\n";
  ASSERT_NE(console().find(cold), std::string::npos) << "no reading at 30 degrees";
  const auto first_hot = console().find(hot);
  ASSERT_NE(first_hot, std::string::npos) << "no reading at 60 degrees";
  EXPECT_LT(console().find(cold), first_hot) << "30 degrees read first";
  EXPECT_EQ(console().find(cold, first_hot), std::string::npos) << "back to 30 degrees";
  EXPECT_LT(expected_reading(60.0), expected_reading(30.0)) << "warmer reads lower";
}

}  // namespace
