// Shared by the tests of the clock, power and flash interface models: register addresses and bits
// (written from the hardware's description, not taken from the firmware's headers) and a fixture
// that drives a bare chip model through its bus.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "chipmodel/chip.h"
#include "tests/support/violations.h"

namespace rcc_model {

inline constexpr std::uint32_t kRcc = 0x40021000u;
inline constexpr std::uint32_t kCr = kRcc + 0x00, kCfgr = kRcc + 0x04, kCir = kRcc + 0x08,
                               kApb2rstr = kRcc + 0x0C, kApb1rstr = kRcc + 0x10,
                               kAhbenr = kRcc + 0x14, kApb2enr = kRcc + 0x18,
                               kApb1enr = kRcc + 0x1C, kBdcr = kRcc + 0x20, kCsr = kRcc + 0x24,
                               kAhbrstr = kRcc + 0x28, kCfgr2 = kRcc + 0x2C, kCfgr3 = kRcc + 0x30;
inline constexpr std::uint32_t kAcr = 0x40022000u;
inline constexpr std::uint32_t kPwrCr = 0x40007000u;

// Bit-band alias of a peripheral bit.
constexpr std::uint32_t bitband(std::uint32_t address, unsigned bit) {
  return 0x42000000u + (address - 0x40000000u) * 32u + bit * 4u;
}

// RCC CR
inline constexpr std::uint32_t HSION = 1u << 0, HSIRDY = 1u << 1, HSEON = 1u << 16,
                               HSERDY = 1u << 17, HSEBYP = 1u << 18, PLLON = 1u << 24,
                               PLLRDY = 1u << 25;
// RCC CFGR
inline constexpr std::uint32_t SW = 0x3u, SWS = 0xCu, SW_HSI = 0, SW_HSE = 1, SW_PLL = 2;
inline constexpr std::uint32_t PLLSRC_HSE = 1u << 16, PLLMUL = 0xFu << 18;
constexpr std::uint32_t pllmul_field(std::uint32_t field) {
  return field << 18;
}
constexpr std::uint32_t hpre(std::uint32_t code) {
  return code << 4;
}
constexpr std::uint32_t ppre1(std::uint32_t code) {
  return code << 8;
}
constexpr std::uint32_t ppre2(std::uint32_t code) {
  return code << 11;
}
// RCC CFGR2
inline constexpr std::uint32_t PREDIV = 0xFu;
constexpr std::uint32_t adc12pres(std::uint32_t code) {
  return code << 4;
}
constexpr std::uint32_t adc34pres(std::uint32_t code) {
  return code << 9;
}
// RCC APB1ENR, BDCR, CSR
inline constexpr std::uint32_t PWREN = 1u << 28;
inline constexpr std::uint32_t LSEON = 1u << 0, LSERDY = 1u << 1, LSEBYP = 1u << 2,
                               RTCSEL = 0x3u << 8, BDRST = 1u << 16;
inline constexpr std::uint32_t LSION = 1u << 0, LSIRDY = 1u << 1;
// FLASH ACR, PWR CR
inline constexpr std::uint32_t LATENCY = 0x7u, PRFTBE = 1u << 4, PRFTBS = 1u << 5;
inline constexpr std::uint32_t DBP = 1u << 8;

constexpr chip::Picos us(chip::Picos n) {
  return n * chip::kPicosPerMicro;
}
constexpr chip::Picos ms(chip::Picos n) {
  return n * chip::kPicosPerMilli;
}

class RccModel : public ::testing::Test {
 protected:
  std::uint32_t rd(std::uint32_t address) {
    const auto v = chip.read(address, 4);
    EXPECT_TRUE(v.has_value()) << "no register at " << chip.describe(address);
    return v.value_or(0);
  }
  void wr(std::uint32_t address, std::uint32_t value) {
    EXPECT_TRUE(chip.write(address, 4, value)) << "no register at " << chip.describe(address);
  }
  void set(std::uint32_t address, std::uint32_t bits) { wr(address, rd(address) | bits); }
  void clear(std::uint32_t address, std::uint32_t bits) { wr(address, rd(address) & ~bits); }
  bool on(std::uint32_t address, std::uint32_t bits) { return (rd(address) & bits) == bits; }
  std::uint32_t sws() { return (rd(kCfgr) & SWS) >> 2; }

  // Lets physical time pass (by whole CPU cycles at the current HCLK).
  void wait(chip::Picos d) { chip.advance(chip.cycles_until(chip.picos() + d)); }
  // To the last CPU cycle before `t`, which must be ahead.
  void advance_to_just_before(chip::Picos t) { chip.advance(chip.cycles_until(t) - 1); }

  void start_hse() {
    set(kCr, HSEON);
    wait(timings.hse_startup);
    ASSERT_TRUE(on(kCr, HSERDY));
  }
  // PLL settings (PLLSRC and PLLMUL as in CFGR, PREDIV), then PLLON and its lock.
  void start_pll(std::uint32_t cfgr_pll, std::uint32_t prediv = 0) {
    wr(kCfgr2, (rd(kCfgr2) & ~PREDIV) | prediv);
    wr(kCfgr, (rd(kCfgr) & ~(PLLSRC_HSE | PLLMUL)) | cfgr_pll);
    set(kCr, PLLON);
    wait(timings.pll_lock);
    ASSERT_TRUE(on(kCr, PLLRDY));
  }
  void switch_to(std::uint32_t source) {
    wr(kCfgr, (rd(kCfgr) & ~SW) | source);
    ASSERT_EQ(sws(), source) << "SWS after a switch to a ready source";
  }
  // 72 MHz from the HSE through the PLL, 2 wait states, APB1 at 36 MHz.
  void run_at_72mhz() {
    wr(kAcr, PRFTBE | 2);
    start_hse();
    start_pll(PLLSRC_HSE | pllmul_field(7));
    wr(kCfgr, rd(kCfgr) | ppre1(4));
    switch_to(SW_PLL);
    ASSERT_EQ(chip.hclk_hz(), 72'000'000u);
  }
  void open_backup_domain() {
    set(kApb1enr, PWREN);
    set(kPwrCr, DBP);
    ASSERT_TRUE(on(kPwrCr, DBP));
  }
  // The violations noted, one per line.
  std::string violations() const { return test::violation_listing(chip); }

  chip::Chip chip;
  chip::RccTimings& timings = chip.rcc().timings();
};

}  // namespace rcc_model
