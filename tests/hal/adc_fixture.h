// Shared support of the ADC driver tests: register addresses by name, a fixture that runs the
// driver against a fresh chip with the tick running, and what the replaced hooks record (the
// hooks themselves, HAL_ADC_MspInit and HAL_SYSTICK_Callback, are defined in adc_state_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "device/mcu.h"
#include "hal/hal.h"
#include "hal/hal_adc.h"
#include "hal/hal_adc_ex.h"
#include "startup/system.h"
#include "tests/support/chip_test.h"

namespace adc_test {

// Addresses of one converter's registers.
struct AdcRegs {
  std::uint32_t ISR, CR, CFGR, SMPR1, SMPR2, SQR1, SQR2, SQR3, SQR4, DR, OFR1, OFR2, OFR3, OFR4,
      DIFSEL, CALFACT;
  std::uint32_t OFR(int n) const { return OFR1 + 4u * static_cast<std::uint32_t>(n - 1); }
};

constexpr AdcRegs regs_at(std::uint32_t base) {
  return {base + 0x00u, base + 0x08u, base + 0x0Cu, base + 0x14u, base + 0x18u, base + 0x30u,
          base + 0x34u, base + 0x38u, base + 0x3Cu, base + 0x40u, base + 0x60u, base + 0x64u,
          base + 0x68u, base + 0x6Cu, base + 0xB0u, base + 0xB4u};
}

inline constexpr AdcRegs kAdc1 = regs_at(ADC1_BASE);
inline constexpr AdcRegs kAdc2 = regs_at(ADC2_BASE);
inline constexpr AdcRegs kAdc3 = regs_at(ADC3_BASE);
inline constexpr AdcRegs kAdc4 = regs_at(ADC4_BASE);
inline constexpr std::uint32_t kCcr12 = ADC12_COMMON_BASE + 0x08u;
inline constexpr std::uint32_t kCcr34 = ADC34_COMMON_BASE + 0x08u;
inline constexpr std::uint32_t kRccAhbenr = RCC_BASE + 0x14u;
inline constexpr std::uint32_t kRccCfgr2 = RCC_BASE + 0x2Cu;
// CR with the voltage regulator on (ADVREGEN 01), and with the converter enabled as well.
inline constexpr std::uint32_t kRegOn = 0x10000000u;
inline constexpr std::uint32_t kEnabled = kRegOn | ADC_CR_ADEN;

// CPU cycles of one register access, and of one pass of a fixed delay loop, on the host
// (host/runtime.h, device/platform.h).
inline constexpr chip::Cycles kAccessCycles = 8;
inline constexpr chip::Cycles kDelayPassCycles = 4;

// Passes of a fixed delay of `us` microseconds at the core clock `hz`, as the driver counts them.
struct DelayCase {
  std::uint32_t core_hz, passes;
};
inline constexpr DelayCase kDelayCases[] = {
    {72'000'000, 720}, {8'000'000, 80}, {7'999'999, 70}, {64'500'000, 640}, {999'999, 0}};

// The four converters by number, for tables.
struct Converter {
  int number;  // 1..4
  ADC_TypeDef* instance;
  AdcRegs regs;
  std::uint32_t ccr;  // its common block's CCR
  friend std::ostream& operator<<(std::ostream& out, const Converter& c) {
    return out << "ADC" << c.number;
  }
};

inline Converter converter(int number) {
  switch (number) {
    case 1:
      return {1, ADC1, kAdc1, kCcr12};
    case 2:
      return {2, ADC2, kAdc2, kCcr12};
    case 3:
      return {3, ADC3, kAdc3, kCcr34};
    default:
      return {4, ADC4, kAdc4, kCcr34};
  }
}

// The application's init record (12-bit, right-aligned, single software-started conversions of
// one rank, overrun overwrites), with the given clock mode.
inline ADC_InitTypeDef app_init(std::uint32_t clock = ADC_CLOCK_SYNC_HCLK_DIV1) {
  ADC_InitTypeDef init{};
  init.ClockPrescaler = clock;
  init.Resolution = ADC_RESOLUTION_12B;
  init.DataAlign = ADC_DATAALIGN_RIGHT;
  init.ScanConvMode = DISABLE;
  init.EOCSelection = ADC_EOC_SINGLE_CONV;
  init.LowPowerAutoWait = DISABLE;
  init.ContinuousConvMode = DISABLE;
  init.NbrOfConversion = 1;
  init.DiscontinuousConvMode = DISABLE;
  init.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_NONE;
  init.DMAContinuousRequests = DISABLE;
  init.Overrun = ADC_OVR_DATA_OVERWRITTEN;
  return init;
}

// What the replaced HAL_ADC_MspInit saw.
struct MspLog {
  int calls = 0;
  ADC_HandleTypeDef* last = nullptr;
  std::size_t trace_index = 0;  // trace length when the hook ran
  bool enable_clock = true;     // the hook switches the converters' bus clocks on, as a board's
};
inline MspLog g_msp;

// Runs at every tick, after the tick has advanced (from HAL_SYSTICK_Callback).
inline std::function<void()> g_on_tick;

// State words by name, for failure messages.
inline std::string state_name(std::uint32_t state) {
  static const std::pair<std::uint32_t, const char*> names[] = {
      {ADC_STATE_READY, "READY"},
      {ADC_STATE_BUSY_INTERNAL, "BUSY_INTERNAL"},
      {ADC_STATE_TIMEOUT, "TIMEOUT"},
      {ADC_STATE_ERROR_INTERNAL, "ERROR_INTERNAL"},
      {ADC_STATE_ERROR_CONFIG, "ERROR_CONFIG"},
      {ADC_STATE_REG_BUSY, "REG_BUSY"},
      {ADC_STATE_REG_EOC, "REG_EOC"},
      {ADC_STATE_REG_OVR, "REG_OVR"},
      {ADC_STATE_REG_EOSMP, "REG_EOSMP"},
      {ADC_STATE_INJ_BUSY, "INJ_BUSY"},
      {ADC_STATE_INJ_EOC, "INJ_EOC"},
      {ADC_STATE_MULTIMODE_SLAVE, "MULTIMODE_SLAVE"},
  };
  if (state == ADC_STATE_RESET) return "RESET";
  std::string out;
  for (const auto& [bit, name] : names) {
    if (state & bit) out += (out.empty() ? "" : "|") + std::string(name);
    state &= ~bit;
  }
  if (state) out += (out.empty() ? "0x" : "|0x") + std::to_string(state);
  return out;
}

// A handle's outcome in one value, so that a failure shows all three at once.
struct Outcome {
  std::uint32_t state;
  std::uint32_t error;
  HAL_LockTypeDef lock;
  bool operator==(const Outcome&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "State " << state_name(o.state) << ", ErrorCode " << o.error << ", Lock "
               << (o.lock == HAL_LOCKED ? "LOCKED" : "UNLOCKED");
  }
};
inline Outcome outcome(const ADC_HandleTypeDef& h) {
  return {h.State, h.ErrorCode, h.Lock};
}

class AdcTest : public test::ChipTest {
 protected:
  AdcTest() {
    g_msp = MspLog{};
    g_on_tick = nullptr;
    // Bus clocks of both pairs on, and the tick running at the reset clock (8 MHz).
    chip.set_hardware(kRccAhbenr, 0x14u | RCC_AHBENR_ADC12EN | RCC_AHBENR_ADC34EN);
    (void)HAL_InitTick(0);
    chip.trace().clear();
  }
  ~AdcTest() override { g_on_tick = nullptr; }

  // A handle for converter `n` with the application's init record.
  static ADC_HandleTypeDef handle(int n, std::uint32_t clock = ADC_CLOCK_SYNC_HCLK_DIV1) {
    ADC_HandleTypeDef h{};
    h.Instance = converter(n).instance;
    h.Init = app_init(clock);
    return h;
  }

  // HAL_ADC_Init, which must succeed; the trace is cleared afterwards.
  void init(ADC_HandleTypeDef& h) {
    ASSERT_EQ(HAL_ADC_Init(&h), HAL_OK) << outcome(h);
    chip.trace().clear();
  }
  // Init, then the converter enabled and ready; the trace is cleared afterwards.
  void init_and_enable(ADC_HandleTypeDef& h) {
    init(h);
    ASSERT_EQ(ADC_Enable(&h), HAL_OK) << outcome(h);
    chip.trace().clear();
  }

  // Spins on a register outside the ADC until the tick has just advanced, so that what follows
  // starts within a few microseconds after a tick. Returns the tick.
  std::uint32_t sync_to_tick() {
    const std::uint32_t start = uwTick;
    while (uwTick == start) (void)FLASH->ACR.load();
    return uwTick;
  }

  // CPU cycles from the write of `value` to `address` to the access after it: the time the
  // code between them took. nullopt when there is no such write or no access after it.
  std::optional<chip::Cycles> cycles_after_write(std::uint32_t address, std::uint32_t value) const {
    const auto& all = chip.trace().all();
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
      if (all[i].write && all[i].address == address && all[i].value == value) {
        return all[i + 1].time - all[i].time;
      }
    }
    return std::nullopt;
  }

  // Places the hardware's side of a register.
  void hw(std::uint32_t address, std::uint32_t value) {
    ASSERT_TRUE(chip.set_hardware(address, value)) << chip.describe(address);
  }

  std::size_t reads_of(std::uint32_t address) const {
    std::size_t n = 0;
    for (const auto& a : chip.trace().at(address)) n += a.write ? 0 : 1;
    return n;
  }
  std::size_t writes_of(std::uint32_t address) const { return writes(address).size(); }

  // No write to any of these registers.
  ::testing::AssertionResult NoWrites(const std::vector<std::uint32_t>& addresses) const {
    for (const auto address : addresses) {
      const auto seen = chip.trace().writes_to(address);
      if (!seen.empty()) {
        return ::testing::AssertionFailure()
               << "unexpected writes to " << chip.describe(address) << ":\n"
               << test::Listing(chip, seen);
      }
    }
    return ::testing::AssertionSuccess();
  }
};

}  // namespace adc_test
