// A debugger's accesses to the chip: whole register blocks read with their reserved words as 0,
// no hardware rule of the firmware's noted, nothing traced, and what a read does in hardware
// done as on the chip when a probe reads.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "chipmodel/adc_registers.h"
#include "chipmodel/chip.h"
#include "device/mcu.h"

namespace {

namespace map = memory_map;
namespace adc_regs = chip::adc_regs;
constexpr std::uint32_t kRccAhbenr = map::kRcc.base + 0x14u;
constexpr std::uint32_t kVtor = 0xE000ED08u, kShpr2 = 0xE000ED1Cu;

struct DebuggerAccessTest : ::testing::Test {
  DebuggerAccessTest() {
    chip.on_violation([this](const chip::Violation& v, bool) { told.push_back(v.detail); });
  }
  void clock_adc12() {
    ASSERT_TRUE(chip.write(kRccAhbenr, 4, *chip.read(kRccAhbenr, 4) | RCC_AHBENR_ADC12EN));
  }
  std::vector<std::uint8_t> block(std::uint32_t address, std::size_t length) {
    std::vector<std::uint8_t> bytes(length, 0xEE);
    EXPECT_TRUE(chip.debug_read(address, bytes)) << std::hex << address;
    return bytes;
  }
  static std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
  }
  chip::Chip chip;
  std::vector<std::string> told;
};

// Each block read whole, as a debugger's memory or peripheral view asks for it: the reserved
// words read 0 there, while the firmware's read of one is still a bus error.
TEST_F(DebuggerAccessTest, AWholeBlockReadsWithItsReservedWordsAs0) {
  clock_adc12();
  const struct {
    const char* name;
    std::uint32_t base, length, reserved;
  } cases[] = {
      {"ADC1", map::kAdc1, 0x100, map::kAdc1 + 0x10},
      {"ADC12 common", map::kAdc12Common, 0x100, map::kAdc12Common + 0x04},
      {"between the converters", map::kAdc.base + 0x200, 0x100, map::kAdc.base + 0x200},
      {"RCC", map::kRcc.base, 0x400, map::kRcc.base + 0x3FC},
      {"FLASH", map::kFlashInterface.base, 0x400, map::kFlashInterface.base + 0x3FC},
      {"PWR", map::kPwr.base, 0x400, map::kPwr.base + 0x3FC},
      {"SCB", map::kScb, 0x100, map::kScb + 0x90},
      {"DWT", map::kDwt.base, 0x1000, map::kDwt.base + 0x08},
      {"FPB", map::kFpb.base, 0x1000, map::kFpb.base + 0x28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = block(c.base, c.length);
    EXPECT_EQ(word_at(bytes, c.reserved - c.base), 0u);
    EXPECT_FALSE(chip.read(c.reserved, 4).has_value()) << "the firmware's read";
  }
  const auto adc = block(map::kAdc1, 0x100);
  EXPECT_EQ(word_at(adc, adc_regs::kCr), 0x20000000u) << "a register reads as it is";
  const auto scb = block(map::kScb, 0x100);
  EXPECT_EQ(word_at(scb, 0), 0x410FC241u);
  EXPECT_EQ(word_at(scb, 0x0C), 0xFA050000u);
  EXPECT_TRUE(told.empty());
}

TEST_F(DebuggerAccessTest, AWriteToAReservedWordIsIgnored) {
  clock_adc12();
  for (const std::uint32_t reserved :
       {map::kAdc1 + 0x10, map::kRcc.base + 0x3FC, map::kScb + 0x90, map::kAdc.base + 0x200}) {
    SCOPED_TRACE(testing::Message() << std::hex << reserved);
    EXPECT_TRUE(chip.debug_write(reserved, 4, 0xFFFFFFFFu));
    EXPECT_EQ(chip.debug_read(reserved, 4), 0u);
    EXPECT_FALSE(chip.write(reserved, 4, 0xFFFFFFFFu)) << "the firmware's write";
  }
  EXPECT_TRUE(told.empty());
}

// Memory (flash, SRAM) is not the chip model's, and an address in no region is unmapped: the
// debugger's access there fails as a whole, a block that runs past its region's end too.
TEST_F(DebuggerAccessTest, OutsideTheRegisterRegionsNothingIsRead) {
  const struct {
    const char* name;
    std::uint32_t address, length;
  } cases[] = {
      {"flash", map::kFlash.base, 4},
      {"SRAM", map::kSram.base, 4},
      {"unmapped", 0x60000000u, 4},
      {"past the ADC area", map::kAdc.base + map::kAdc.size - 4, 8},
      {"before the system space", map::kScs.base - 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes(c.length, 0x5A);
    EXPECT_FALSE(chip.debug_read(c.address, bytes));
    EXPECT_FALSE(chip.debug_write(c.address, bytes));
  }
}

// A register of a converter whose bus clock is off: the firmware's access breaks a rule, the
// debugger's does not (it reads 0, as the firmware's does).
TEST_F(DebuggerAccessTest, AnUnclockedConverterBreaksNoRuleForTheDebugger) {
  EXPECT_EQ(chip.debug_read(map::kAdc1 + adc_regs::kCr, 4), 0u);
  EXPECT_TRUE(chip.debug_write(map::kAdc1 + adc_regs::kCr, 4, adc_regs::kAden));
  block(map::kAdc1, 0x100);
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(chip.violation_count(), 0u);
  EXPECT_EQ(chip.rules_broken(), 0u);
  EXPECT_FALSE(chip.debugger_access());
  ASSERT_TRUE(chip.read(map::kAdc1 + adc_regs::kCr, 4).has_value());
  EXPECT_EQ(told.size(), 1u) << "the firmware's read is noted";
  EXPECT_EQ(chip.violation_count(), 1u);
}

// What a read does in hardware, a probe's read does too: DR clears EOC; DHCSR's sticky bits
// clear.
TEST_F(DebuggerAccessTest, AReadsEffectInHardwareIsKept) {
  clock_adc12();
  ASSERT_TRUE(chip.set_hardware(map::kAdc1 + adc_regs::kIsr, adc_regs::kEoc));
  ASSERT_TRUE(chip.set_hardware(map::kAdc1 + adc_regs::kDr, 1748));
  EXPECT_EQ(chip.debug_read(map::kAdc1 + adc_regs::kDr, 4), 1748u);
  EXPECT_EQ(*chip.debug_read(map::kAdc1 + adc_regs::kIsr, 4) & adc_regs::kEoc, 0u);
  constexpr std::uint32_t kResetSt = 1u << 25;
  EXPECT_EQ(*chip.debug_read(map::kDhcsr, 4) & kResetSt, kResetSt);
  EXPECT_EQ(*chip.debug_read(map::kDhcsr, 4) & kResetSt, 0u);
}

TEST_F(DebuggerAccessTest, TheDebuggersAccessesAreNotTraced) {
  clock_adc12();
  chip.trace().enable();
  block(map::kAdc1, 0x100);
  ASSERT_TRUE(chip.debug_write(kVtor, 4, 0x08000000u));
  EXPECT_TRUE(chip.trace().all().empty());
  ASSERT_TRUE(chip.read(kVtor, 4).has_value());
  EXPECT_EQ(chip.trace().all().size(), 1u);
}

// A byte or halfword goes in at its own width where its register takes it (RCC, the priority
// bytes); into a word-only register it is merged into the word as it reads.
TEST_F(DebuggerAccessTest, NarrowWritesChangeOnlyTheirBytes) {
  const struct {
    const char* name;
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    std::uint32_t word, before, after;
  } cases[] = {
      {"VTOR, a word-only register: byte 1", kVtor + 1, {0x12}, kVtor, 0x08000080u, 0x08001280u},
      {"VTOR: the upper halfword", kVtor + 2, {0x00, 0x20}, kVtor, 0x08000080u, 0x20000080u},
      {"VTOR: three bytes across the middle",
       kVtor + 1,
       {0x01, 0x02, 0x03},
       kVtor,
       0x00000000u,
       0x03020100u},
      {"a priority byte", kShpr2 + 3, {0xA0}, kShpr2, 0x00000000u, 0xA0000000u},
      {"RCC AHBENR byte 3", kRccAhbenr + 3, {0x10}, kRccAhbenr, 0x00000014u, 0x10000014u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(chip.debug_write(c.word, 4, c.before));
    ASSERT_TRUE(chip.debug_write(c.address, c.bytes));
    EXPECT_EQ(chip.debug_read(c.word, 4), c.after);
  }
}

// A read that starts or ends inside a word reads the words it touches, each once.
TEST_F(DebuggerAccessTest, UnalignedReadsTakeTheirBytesFromTheWords) {
  ASSERT_TRUE(chip.debug_write(kVtor, 4, 0x11223380u));
  std::array<std::uint8_t, 5> bytes{};
  ASSERT_TRUE(chip.debug_read(kVtor + 1, bytes));
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 5>{0x33, 0x22, 0x11, 0x00, 0x00}))
      << "VTOR's upper three bytes, then AIRCR's 0x0000 below its key";
  EXPECT_EQ(chip.debug_read(kVtor + 2, 2), 0x1122u);
  EXPECT_EQ(chip.debug_read(0xE000ED0Eu, 2), 0xFA05u);
}

}  // namespace
