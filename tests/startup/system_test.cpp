// SystemInit against the chip model: its ten register accesses in order, each read-modify-write
// keeping the bits it must keep, and the clock tree it leaves behind from different starting
// states.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "device/mcu.h"
#include "startup/system.h"
#include "tests/support/chip_test.h"

namespace {

constexpr std::uint32_t kCpacr = SCB_BASE + 0x88;
constexpr std::uint32_t kVtor = SCB_BASE + 0x08;
constexpr std::uint32_t kRccCr = RCC_BASE + 0x00;
constexpr std::uint32_t kRccCfgr = RCC_BASE + 0x04;
constexpr std::uint32_t kRccCir = RCC_BASE + 0x08;
constexpr std::uint32_t kRccCfgr2 = RCC_BASE + 0x2C;
constexpr std::uint32_t kRccCfgr3 = RCC_BASE + 0x30;
constexpr std::uint32_t kFlashAcr = FLASH_R_BASE + 0x00;

// One of the ten steps: a read-modify-write (new = (old AND keep) OR set) or a plain write.
struct Step {
  std::uint32_t reg;
  bool read_modify_write;
  std::uint32_t keep;  // for a read-modify-write
  std::uint32_t set;   // bits set, or the value of a plain write
};

const std::vector<Step> kSteps = {
    {kCpacr, true, 0xFFFFFFFFu, 0x00F00000u},  // CP10, CP11 full access
    {kRccCr, true, 0xFFFFFFFFu, 0x00000001u},  // HSION
    {kRccCfgr, true, 0xF87FC00Cu, 0},          // SW, HPRE, PPRE1, PPRE2, I2SSRC, MCO
    {kRccCr, true, 0xFEF6FFFFu, 0},            // HSEON, CSSON, PLLON
    {kRccCr, true, ~0x00040000u, 0},           // HSEBYP
    {kRccCfgr, true, ~0x007F0000u, 0},         // PLLSRC, PLLXTPRE, PLLMUL, USBPRE
    {kRccCfgr2, true, ~0x0000000Fu, 0},        // PREDIV
    {kRccCfgr3, true, 0xFF00FCCCu, 0},         // serial-port, I2C, timer clock selections
    {kRccCir, false, 0, 0x00000000u},          // every ready interrupt off
    {kVtor, false, 0, 0x08000000u},            // table at the start of flash
};

// A register's state after the call: the bits under `mask` equal `value`, or are as they were
// before the call.
struct Expect {
  const char* what;
  std::uint32_t reg;
  std::uint32_t mask;
  std::optional<std::uint32_t> value;
};
constexpr std::nullopt_t kAsBefore = std::nullopt;

struct Case {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> before;  // hardware state at entry
  std::vector<Expect> after;
};

// Bits of RCC CR and CFGR that SystemInit must clear, and those it must keep.
constexpr std::uint32_t kCrCleared = RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_CSSON | RCC_CR_PLLON;
constexpr std::uint32_t kCfgrCleared =
    RCC_CFGR_SW | RCC_CFGR_HPRE | RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2 | RCC_CFGR_PLLSRC |
    RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL | RCC_CFGR_USBPRE | RCC_CFGR_I2SSRC | RCC_CFGR_MCO;
constexpr std::uint32_t kCfgr3Cleared = 0x00FF0333u;
constexpr std::uint32_t kHsiTrimCal = RCC_CR_HSITRIM | RCC_CR_HSICAL;

// The chip after a restart without a full reset, on the PLL: HSE in bypass ×9, clock security
// on, APB1 ÷2, the clock output on, PREDIV ÷2 and the ADC12 prescaler set, some peripheral
// clock selections made, two flash wait states.
constexpr std::uint32_t kPllCr = RCC_CR_HSION | RCC_CR_HSIRDY | (0x13u << 3) | (0x7Au << 8) |
                                 RCC_CR_HSEON | RCC_CR_HSERDY | RCC_CR_HSEBYP | RCC_CR_CSSON |
                                 RCC_CR_PLLON | RCC_CR_PLLRDY;
constexpr std::uint32_t kPllCfgr = 0x2u /*SW PLL*/ | RCC_CFGR_SWS_PLL | (0x4u << 8) /*PPRE1 /2*/ |
                                   RCC_CFGR_PLLSRC | (7u << RCC_CFGR_PLLMUL_Pos) | RCC_CFGR_USBPRE |
                                   (0x4u << 24) /*MCO SYSCLK*/;
constexpr std::uint32_t kPllCfgr2 = 0x1u /*PREDIV /2*/ | (0x10u << 4) /*ADC12PRES /1*/;
constexpr std::uint32_t kPllCfgr3 = 0x1u | 0x10u | 0x100u | 0x10000u;
constexpr std::uint32_t kPendingFlags =
    RCC_CIR_LSIRDYF | RCC_CIR_HSERDYF | RCC_CIR_PLLRDYF | RCC_CIR_CSSF;
constexpr std::uint32_t kReadyEnables = RCC_CIR_LSIRDYIE | RCC_CIR_HSERDYIE | RCC_CIR_PLLRDYIE;

// Every bit the clearing steps clear, set on entry (SW 11 and SWS on the PLL, PLLMUL x16 from
// HSE/16, every divider at its largest code), so that a mask that keeps any one of them shows.
constexpr std::uint32_t kAllCr = RCC_CR_HSION | RCC_CR_HSIRDY | (0x10u << 3) | (0x80u << 8) |
                                 kCrCleared | RCC_CR_HSERDY | RCC_CR_PLLRDY;
constexpr std::uint32_t kAllCfgr = kCfgrCleared | RCC_CFGR_SWS_PLL;

const Case kCases[] = {
    {"FromResetValues",
     {},
     {
         {"CPACR gains CP10, CP11", kCpacr, 0xFFFFFFFFu, 0x00F00000u},
         {"VTOR", kVtor, 0xFFFFFFFFu, 0x08000000u},
         {"CR", kRccCr, 0xFFFFFFFFu, kAsBefore},
         {"CFGR", kRccCfgr, 0xFFFFFFFFu, kAsBefore},
         {"CFGR2", kRccCfgr2, 0xFFFFFFFFu, kAsBefore},
         {"CFGR3", kRccCfgr3, 0xFFFFFFFFu, kAsBefore},
         {"CIR", kRccCir, 0xFFFFFFFFu, kAsBefore},
         {"flash wait states", kFlashAcr, 0xFFFFFFFFu, kAsBefore},
     }},
    {"FromThePll",
     {{kRccCr, kPllCr},
      {kRccCfgr, kPllCfgr},
      {kRccCfgr2, kPllCfgr2},
      {kRccCfgr3, kPllCfgr3},
      {kFlashAcr, 0x00000032u}},
     {
         {"CR: HSI on", kRccCr, RCC_CR_HSION, RCC_CR_HSION},
         {"CR: HSE, bypass, CSS, PLL off", kRccCr, kCrCleared, 0},
         {"CR: HSITRIM and HSICAL kept", kRccCr, kHsiTrimCal, kPllCr& kHsiTrimCal},
         {"CFGR: HSI selected, dividers /1, PLL settings cleared", kRccCfgr, kCfgrCleared, 0},
         {"CFGR2: PREDIV /1", kRccCfgr2, 0x0000000Fu, 0},
         {"CFGR2: ADC prescalers kept", kRccCfgr2, 0x00003FF0u, kPllCfgr2 & 0x00003FF0u},
         {"CFGR3: selections back to 0", kRccCfgr3, kCfgr3Cleared, 0},
         {"flash wait states", kFlashAcr, 0xFFFFFFFFu, kAsBefore},
     }},
    {"WithEveryClearedBitSet",
     {{kRccCr, kAllCr}, {kRccCfgr, kAllCfgr}, {kRccCfgr2, 0x0000000Fu}, {kRccCfgr3, kCfgr3Cleared}},
     {
         {"CR: HSE, bypass, CSS, PLL off", kRccCr, kCrCleared, 0},
         {"CFGR: every field cleared", kRccCfgr, kCfgrCleared, 0},
         {"CFGR2: PREDIV /1", kRccCfgr2, 0x0000000Fu, 0},
         {"CFGR3: selections back to 0", kRccCfgr3, kCfgr3Cleared, 0},
     }},
    {"WithPendingReadyFlags",
     {{kRccCir, kPendingFlags | kReadyEnables}},
     {
         {"CIR: pending flags stay", kRccCir, kPendingFlags, kPendingFlags},
         {"CIR: every enable off", kRccCir, 0x00001F00u, 0},
     }},
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class SystemInitTest : public test::ChipTest, public ::testing::WithParamInterface<Case> {};

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// The accesses to the registers SystemInit touches, listed for failure messages.
std::string listing(const chip::Chip& chip) {
  return test::Listing(chip, chip.trace().all());
}

TEST_P(SystemInitTest, TenAccessesInOrderThenTheDefaultClockTree) {
  const Case& c = GetParam();
  for (const auto& [reg, value] : c.before) {
    ASSERT_TRUE(chip.set_hardware(reg, value)) << chip.describe(reg);
  }
  std::vector<std::uint32_t> before;
  for (const Expect& e : c.after) before.push_back(reg(e.reg));
  SystemCoreClock = 12345u;
  chip.trace().clear();

  SystemInit();

  // Every access is one of the ten steps: a read and a write for each read-modify-write, one
  // write for the others, nothing else.
  const auto& seen = chip.trace().all();
  std::size_t at = 0;
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    const Step& step = kSteps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ", " + chip.describe(step.reg));
    std::uint32_t expected = step.set;
    if (step.read_modify_write) {
      ASSERT_LT(at, seen.size()) << listing(chip);
      ASSERT_FALSE(seen[at].write) << listing(chip);
      ASSERT_EQ(seen[at].address, step.reg) << listing(chip);
      expected = (seen[at].value & step.keep) | step.set;
      ++at;
    }
    ASSERT_LT(at, seen.size()) << listing(chip);
    ASSERT_TRUE(seen[at].write) << listing(chip);
    ASSERT_EQ(seen[at].address, step.reg) << listing(chip);
    EXPECT_EQ(hex(seen[at].value), hex(expected)) << "value written";
    ++at;
  }
  EXPECT_EQ(at, seen.size()) << "accesses after the ten steps:\n" << listing(chip);

  for (std::size_t i = 0; i < c.after.size(); ++i) {
    const Expect& e = c.after[i];
    const std::uint32_t now = reg(e.reg);
    EXPECT_EQ(hex(now & e.mask), hex(e.value.value_or(before[i]) & e.mask))
        << e.what << ": " << chip.describe(e.reg) << " = " << hex(now) << " (" << hex(before[i])
        << " before the call), bits " << hex(e.mask);
  }
  // Registers only: the initialised variables get their values after SystemInit.
  EXPECT_EQ(SystemCoreClock, 12345u);
}

INSTANTIATE_TEST_SUITE_P(Start, SystemInitTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
