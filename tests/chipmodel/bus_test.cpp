// The chip's bus: the access widths each region takes, narrow accesses to registers the models
// keep as words, and unaligned accesses refused as bus errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "chipmodel/chip.h"
#include "device/memory_map.h"

namespace {

namespace map = memory_map;

constexpr std::uint32_t kRccCr = map::kRcc.base + 0x00u;
constexpr std::uint32_t kRccApb1enr = map::kRcc.base + 0x1Cu;
constexpr std::uint32_t kPwrCr = map::kPwr.base;
constexpr std::uint32_t kFlashAcr = map::kFlashInterface.base;
constexpr std::uint32_t kAdc1Cr = map::kAdc1 + 0x08u;

// Every width a region takes reads its lanes of the register; the others, and any access not
// aligned to its width, are refused.
TEST(Bus, ReadsOfEachWidthAreTakenWhereTheRegionTakesThem) {
  const struct {
    const char* name;
    std::uint32_t address;
    unsigned size;
    bool taken;
  } cases[] = {
      {"RCC CR byte 1", kRccCr + 1, 1, true},
      {"RCC CR halfword 1", kRccCr + 2, 2, true},
      {"RCC CR halfword at an odd address", kRccCr + 1, 2, false},
      {"RCC CR word at +2", kRccCr + 2, 4, false},
      {"PWR CR halfword", kPwrCr, 2, true},
      {"PWR CR byte", kPwrCr, 1, false},
      {"FLASH ACR halfword", kFlashAcr, 2, false},
      {"FLASH ACR byte", kFlashAcr + 1, 1, false},
      {"ADC1 CR halfword", kAdc1Cr, 2, false},
      {"ADC1 CR byte", kAdc1Cr, 1, false},
  };
  chip::Chip chip;
  const std::uint32_t cr = *chip.peek(kRccCr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = chip.read(c.address, c.size);
    ASSERT_EQ(value.has_value(), c.taken);
    if (!value) continue;
    const std::uint32_t word = *chip.peek(c.address & ~3u);
    const std::uint32_t lanes = c.size == 4 ? ~0u : (1u << (8 * c.size)) - 1u;
    EXPECT_EQ(*value, (word >> (8 * (c.address & 3u))) & lanes);
  }
  EXPECT_EQ(*chip.read(kRccCr + 1, 1), (cr >> 8) & 0xFFu) << "the HSI calibration byte";
}

// A narrow write changes its own byte lanes and leaves the others as they were.
TEST(Bus, NarrowWritesChangeOnlyTheirLanes) {
  chip::Chip chip;
  ASSERT_TRUE(chip.write(kRccApb1enr, 4, 0x00000001u));
  ASSERT_TRUE(chip.write(kRccApb1enr + 3, 1, 0x10u));  // PWREN
  EXPECT_EQ(*chip.peek(kRccApb1enr), 0x10000001u);
  ASSERT_TRUE(chip.write(kRccApb1enr, 2, 0x0000u));
  EXPECT_EQ(*chip.peek(kRccApb1enr), 0x10000000u);
  ASSERT_TRUE(chip.write(kPwrCr, 2, 0x0100u));  // DBP, with PWREN on
  EXPECT_TRUE(chip.pwr().dbp());

  EXPECT_FALSE(chip.write(kRccApb1enr + 1, 2, 0xFFFFu)) << "unaligned";
  EXPECT_FALSE(chip.write(kFlashAcr, 2, 0x0002u)) << "FLASH takes words only";
  EXPECT_EQ(*chip.peek(kRccApb1enr), 0x10000000u);
  EXPECT_EQ(*chip.peek(kFlashAcr), 0x00000030u);
}

// The chip routes each block of the memory map to its model, and the map finds the region of
// any address.
TEST(Bus, TheChipRoutesTheBlocksOfTheMemoryMap) {
  const struct {
    std::uint32_t address;
    const char* name;
  } blocks[] = {
      {map::kPwr.base, "PWR CR"},
      {map::kRcc.base, "RCC CR"},
      {map::kFlashInterface.base, "FLASH ACR"},
      {map::kAdc1, "ADC1 "},
      {map::kAdc2, "ADC2 "},
      {map::kAdc12Common, "ADC12"},
      {map::kAdc3, "ADC3 "},
      {map::kAdc4, "ADC4 "},
      {map::kAdc34Common, "ADC34"},
      {map::kSysTick, "SysTick CTRL"},
      {map::kNvic, "NVIC ISER[0]"},
      {map::kScb, "SCB CPUID"},
  };
  chip::Chip chip;
  for (const auto& b : blocks) {
    EXPECT_EQ(chip.describe(b.address).rfind(b.name, 0), 0u) << chip.describe(b.address);
    const map::Region* region = map::region_at(b.address);
    ASSERT_NE(region, nullptr);
    EXPECT_NE(region->kind, map::Kind::Memory);
  }
  ASSERT_NE(map::region_at(map::kSram.base + map::kSram.size - 1), nullptr);
  EXPECT_EQ(map::region_at(map::kSram.base + map::kSram.size - 1)->base, map::kSram.base);
  EXPECT_EQ(map::region_at(map::kSram.base + map::kSram.size), nullptr);
  EXPECT_EQ(map::region_at(0x60000000u), nullptr);
}

}  // namespace
