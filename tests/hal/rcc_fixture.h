// Shared by the clock control tests: register addresses, a fixture with the tick running, and a
// check on every write the clock drivers made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device/mcu.h"
#include "hal/hal.h"
#include "hal/hal_rcc.h"
#include "tests/support/chip_test.h"

namespace rcc_test {

// Register addresses, as the trace records them.
inline constexpr std::uint32_t kCr = RCC_BASE + 0x00u;
inline constexpr std::uint32_t kCfgr = RCC_BASE + 0x04u;
inline constexpr std::uint32_t kApb1enr = RCC_BASE + 0x1Cu;
inline constexpr std::uint32_t kBdcr = RCC_BASE + 0x20u;
inline constexpr std::uint32_t kCsr = RCC_BASE + 0x24u;
inline constexpr std::uint32_t kCfgr2 = RCC_BASE + 0x2Cu;
inline constexpr std::uint32_t kCfgr3 = RCC_BASE + 0x30u;
inline constexpr std::uint32_t kAcr = FLASH_R_BASE;
inline constexpr std::uint32_t kPwrCr = PWR_BASE;
inline constexpr std::uint32_t kPllonBB = RCC_CR_PLLON_BB_ADDR;
inline constexpr std::uint32_t kLsionBB = RCC_CSR_LSION_BB_ADDR;
inline constexpr std::uint32_t kBdrstBB = RCC_BDCR_BDRST_BB_ADDR;
inline constexpr std::uint32_t kSysTickLoad = SysTick_BASE + 0x04u;

// One access to look for in the trace: a read or a write of a register whose bits `mask` hold
// `value`.
struct Event {
  bool write;
  std::uint32_t address;
  std::uint32_t mask;
  std::uint32_t value;
};
inline Event Read(std::uint32_t address, std::uint32_t mask, std::uint32_t value) {
  return {false, address, mask, value};
}
inline Event Write(std::uint32_t address, std::uint32_t mask, std::uint32_t value) {
  return {true, address, mask, value};
}
inline Event Write(std::uint32_t address, std::uint32_t value) {
  return {true, address, 0xFFFFFFFFu, value};
}

// Sources of the system clock a test can start from.
enum class Sysclk { Hsi, Hse, PllFromHse, PllFromHsi };

// Names parameterised cases after their `name` member.
struct ByName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& p) const {
    return p.param.name;
  }
};

// Runs at every SysTick interrupt, after the tick has advanced (the test binary's own
// HAL_SYSTICK_Callback calls it). Tests use it to change the hardware at an exact tick.
extern std::function<void()> g_on_tick;

class RccTest : public test::ChipTest {
 protected:
  ~RccTest() override { g_on_tick = nullptr; }

  // The tick running at 1 ms, as after start-up; the trace starts afresh.
  void StartTick() {
    ASSERT_EQ(HAL_Init(), HAL_OK);
    chip.trace().clear();
  }

  // The system clock running from `source` (set up with the drivers themselves); the trace
  // starts afresh.
  void DriveSysclkFrom(Sysclk source) {
    RCC_OscInitTypeDef osc{};
    RCC_ClkInitTypeDef clk{};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK;
    std::uint32_t latency = FLASH_LATENCY_0;
    switch (source) {
      case Sysclk::Hsi:
        chip.trace().clear();
        return;
      case Sysclk::Hse:
        osc.OscillatorType = RCC_OSC_HSE;
        osc.HSEState = RCC_HSE_ON;
        clk.SYSCLKSource = RCC_SYSCLKSOURCE_HSE;
        break;
      case Sysclk::PllFromHse:  // 72 MHz, PCLK1 halved to its limit
        osc.OscillatorType = RCC_OSC_HSE;
        osc.HSEState = RCC_HSE_ON;
        osc.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSE, RCC_PLLMUL_9};
        clk.ClockType |= RCC_CLOCKTYPE_PCLK1;
        clk.APB1CLKDivider = RCC_HCLK_DIV2;
        clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLL;
        latency = FLASH_LATENCY_2;
        break;
      case Sysclk::PllFromHsi:  // 36 MHz
        osc.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSI_DIV2, RCC_PLLMUL_9};
        clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLL;
        latency = FLASH_LATENCY_1;
        break;
    }
    ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
    ASSERT_EQ(HAL_RCC_ClockConfig(&clk, latency), HAL_OK);
    chip.trace().clear();
  }

  // Spins (reading a register the clock code never touches) until the tick has just advanced,
  // so that a call made now takes its tickstart at the beginning of a millisecond.
  void AlignToTick() {
    const std::uint32_t start = HAL_GetTick();
    while (HAL_GetTick() == start) (void)SysTick->VAL.load();
  }

  // Calls `action` once, from the SysTick interrupt, when the tick reaches `tick`.
  void AtTick(std::uint32_t tick, std::function<void()> action) {
    g_on_tick = [tick, action = std::move(action), done = false]() mutable {
      if (!done && HAL_GetTick() == tick) {
        done = true;
        action();
      }
    };
  }

  // Every write to the clock registers (RCC, FLASH, PWR and the RCC bit-band aliases).
  std::vector<chip::Access> ClockWrites() const {
    return chip.trace().filter(
        [](const chip::Access& a) { return a.write && IsClockRegister(a.address); });
  }

  static bool IsClockRegister(std::uint32_t address) {
    return (address >= RCC_BASE && address < RCC_BASE + 0x400u) || address == kAcr ||
           address == kPwrCr ||
           (address >= periph_bitband(RCC_BASE, 0) &&
            address < periph_bitband(RCC_BASE + 0x400u, 0));
  }

  // The clock registers received exactly these writes, in this order.
  ::testing::AssertionResult WritesAre(const std::vector<test::Step>& expected) const {
    const auto seen = ClockWrites();
    bool ok = seen.size() == expected.size();
    for (std::size_t i = 0; ok && i < expected.size(); ++i) {
      ok = seen[i].address == expected[i].address &&
           (!expected[i].value || *expected[i].value == seen[i].value);
    }
    if (ok) return ::testing::AssertionSuccess();
    std::string want;
    for (const auto& s : expected) {
      want += "    write " + chip.describe(s.address);
      if (s.value) want += " = " + Hex(*s.value);
      want += "\n";
    }
    return ::testing::AssertionFailure() << "expected the clock writes:\n"
                                         << want << "seen:\n"
                                         << Condensed(seen);
  }

  // The events occur in the trace in this order (other accesses may come between them).
  ::testing::AssertionResult Sequence(const std::vector<Event>& events) const {
    const auto& all = chip.trace().all();
    std::size_t next = 0;
    for (const auto& a : all) {
      if (next == events.size()) break;
      const Event& e = events[next];
      if (a.write == e.write && a.address == e.address && (a.value & e.mask) == e.value) ++next;
    }
    if (next == events.size()) return ::testing::AssertionSuccess();
    const Event& e = events[next];
    return ::testing::AssertionFailure()
           << "expected (step " << next + 1 << " of " << events.size() << ") a "
           << (e.write ? "write to " : "read of ") << chip.describe(e.address) << " with bits "
           << Hex(e.mask) << " = " << Hex(e.value) << "; the clock register accesses were:\n"
           << Condensed(chip.trace().filter(
                  [](const chip::Access& a) { return IsClockRegister(a.address); }));
  }

  // A listing in which a run of identical accesses (a wait's polling) takes one line.
  std::string Condensed(const std::vector<chip::Access>& accesses) const {
    std::string out;
    for (std::size_t i = 0; i < accesses.size();) {
      std::size_t j = i + 1;
      while (j < accesses.size() && accesses[j].address == accesses[i].address &&
             accesses[j].write == accesses[i].write && accesses[j].value == accesses[i].value) {
        ++j;
      }
      out += "    " + chip.format(accesses[i]);
      if (j - i > 1) out += " (x" + std::to_string(j - i) + ")";
      out += "\n";
      i = j;
    }
    return out;
  }

  static std::string Hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
  }
};

}  // namespace rcc_test
