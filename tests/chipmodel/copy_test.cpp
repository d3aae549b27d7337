// A copy of the chip is a chip of its own: it starts in the state copied and from then on its
// models act on its own clock and registers, as the original's on theirs.
#include <gtest/gtest.h>

#include <cstdint>

#include "chipmodel/chip.h"

namespace {

constexpr std::uint32_t kRccCr = 0x40021000u, kRccAhbenr = 0x40021014u;
constexpr std::uint32_t kHseOn = 1u << 16, kHseRdy = 1u << 17;
constexpr std::uint32_t kAdc1Cr = 0x50000008u, kAdc12En = 1u << 28;
constexpr std::uint32_t kRegulatorIntermediate = 0x00000000u, kRegulatorOn = 0x10000000u;

chip::Cycles cycles_to(const chip::Chip& c, chip::Picos from_now) {
  return c.cycles_until(c.picos() + from_now);
}

TEST(ChipCopy, TheCopyGoesOnOnItsOwnClockAndTheOriginalIsUntouched) {
  chip::Chip original;
  ASSERT_TRUE(original.write(kRccCr, 4, *original.read(kRccCr, 4) | kHseOn));
  chip::Chip copy(original);
  EXPECT_EQ(copy.now(), original.now());
  copy.advance(cycles_to(copy, 2 * original.rcc().timings().hse_startup));
  EXPECT_NE(*copy.read(kRccCr, 4) & kHseRdy, 0u) << "HSERDY rises in the copy, on its own clock";
  EXPECT_EQ(*original.read(kRccCr, 4) & kHseRdy, 0u) << "the original's clock did not move";
  EXPECT_EQ(original.now(), 0u);
}

TEST(ChipCopy, AssignmentBringsEveryModelBackToTheStateCopied) {
  chip::Chip c;
  ASSERT_TRUE(c.write(kRccAhbenr, 4, kAdc12En));
  ASSERT_TRUE(c.write(kAdc1Cr, 4, kRegulatorIntermediate));
  ASSERT_TRUE(c.write(kAdc1Cr, 4, kRegulatorOn));
  c.faults().set(chip::Fault::Cal);
  c.env().die_temperature_c = 55.0;
  c.pend(chip::exc::kPendSV);
  c.exceptions().activate(chip::exc::kSysTick);
  c.exceptions().set_masks({.primask = true});
  const chip::Chip saved = c;

  c.advance(1000);
  ASSERT_TRUE(c.write(kRccAhbenr, 4, 0));
  c.faults().clear();
  c.env().die_temperature_c = 20.0;
  c.acknowledge(chip::exc::kPendSV);
  c.exceptions().deactivate();
  c.exceptions().set_masks({});

  c = saved;
  EXPECT_EQ(c.now(), saved.now());
  EXPECT_EQ(*c.read(kRccAhbenr, 4), kAdc12En);
  EXPECT_EQ(*c.read(kAdc1Cr, 4), kRegulatorOn);
  EXPECT_TRUE(c.faults().active(chip::Fault::Cal));
  EXPECT_EQ(c.env().die_temperature_c, 55.0);
  EXPECT_TRUE(c.exceptions().is_pending(chip::exc::kPendSV));
  EXPECT_EQ(c.exceptions().active(), chip::exc::kSysTick);
  EXPECT_TRUE(c.exceptions().masks().primask);
  // The converter still looks at the RCC of its own chip: with its bus clock turned off there, a
  // read of its register is noted as unclocked on this chip.
  const auto before = c.violation_count();
  ASSERT_TRUE(c.write(kRccAhbenr, 4, 0));
  c.read(kAdc1Cr, 4);
  EXPECT_EQ(c.violation_count(), before + 1);
  EXPECT_EQ(saved.violation_count(), before);
}

}  // namespace
