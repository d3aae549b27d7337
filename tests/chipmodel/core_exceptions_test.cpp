// The chip's exception state: what may be taken now under priorities, grouping, nesting and the
// masks; and the host runtime taking exceptions by it, nested and tail-chained.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "chipmodel/chip.h"
#include "host/runtime.h"
#include "tests/chipmodel/core_registers.h"

namespace {

namespace exc = chip::exc;

using core_registers::kAircr;
using core_registers::kIcsr;
constexpr std::uint32_t kShpr3 = 0xE000ED20u;
constexpr std::uint32_t kPendSvSet = 1u << 28, kPendStSet = 1u << 26, kNmiPendSet = 1u << 31;

// PendSV at priority byte `pendsv`, SysTick at `systick`, both pending, `active` (0: none)
// running under `masks`: what is taken.
TEST(Exceptions, WhatMayBeTakenFollowsPrioritiesGroupingAndMasks) {
  const struct {
    const char* name;
    std::uint32_t prigroup;
    std::uint8_t pendsv, systick;
    int active;
    chip::Masks masks;
    bool nmi;
    std::optional<int> taken;
  } cases[] = {
      {"thread: the higher priority first", 0, 0xC0, 0x80, 0, {}, false, exc::kSysTick},
      {"equal: the lower number first", 0, 0x40, 0x40, 0, {}, false, exc::kPendSV},
      {"a handler is pre-empted by a higher one",
       0,
       0x00,
       0x40,
       exc::kSysTick,
       {},
       false,
       exc::kPendSV},
      {"not by an equal or lower one", 0, 0x40, 0x40, exc::kSysTick, {}, false, std::nullopt},
      {"sub-priority does not pre-empt (PRIGROUP 6: bit 7 is the group)",
       6,
       0x00,
       0x40,
       exc::kSysTick,
       {},
       false,
       std::nullopt},
      {"PRIMASK keeps them out", 0, 0x00, 0x40, 0, {true, false, 0}, false, std::nullopt},
      {"but not NMI", 0, 0x00, 0x40, 0, {true, false, 0}, true, exc::kNmi},
      {"BASEPRI 0x80 keeps out 0x80 and below",
       0,
       0x80,
       0xC0,
       0,
       {false, false, 0x80},
       false,
       std::nullopt},
      {"BASEPRI 0x80 lets 0x40 in", 0, 0x40, 0xC0, 0, {false, false, 0x80}, false, exc::kPendSV},
      {"FAULTMASK keeps all but NMI out", 0, 0x00, 0x00, 0, {false, true, 0}, true, exc::kNmi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chip::Chip chip;
    ASSERT_TRUE(chip.write(kAircr, 4, 0x05FA0000u | (c.prigroup << 8)));
    ASSERT_TRUE(
        chip.write(kShpr3, 4, std::uint32_t{c.systick} << 24 | std::uint32_t{c.pendsv} << 16));
    chip::Exceptions& e = chip.exceptions();
    if (c.active) e.activate(c.active);
    e.pend(exc::kPendSV);
    e.pend(exc::kSysTick);
    if (c.nmi) e.pend(exc::kNmi);
    e.set_masks(c.masks);
    EXPECT_EQ(e.takeable(), c.taken);
  }
}

// The host runtime asks the chip what may be taken after every access, handlers included: a
// handler's access lets a higher exception in at once, one that may not pre-empt follows the
// handler's return. The board takes the same scenario in the same order
// (tests/board/core_test.cpp).
TEST(Exceptions, HostRuntimeNestsAndTailChainsInPriorityOrder) {
  host::Session session;
  std::vector<int> order;  // +entry, -return
  session.chip().exceptions().observe(
      [&](int exception, bool entered) { order.push_back(entered ? exception : -exception); });
  int pendsv_runs = 0;
  session.set_handler(exc::kPendSV, [&] {
    if (++pendsv_runs == 1) session.bus_write(kIcsr, 4, kPendStSet);
  });
  session.set_handler(exc::kSysTick,
                      [&] { session.bus_write(kIcsr, 4, kNmiPendSet | kPendSvSet); });
  session.set_handler(exc::kNmi, [] {});
  const auto r = session.run([&] {
    session.bus_write(kShpr3, 4, 0x80C00000u);  // SysTick 0x80, PendSV 0xC0
    session.bus_write(kIcsr, 4, kPendSvSet);
    return 0;
  });
  EXPECT_EQ(r.reason, host::StopReason::Returned);
  const std::vector<int> expected{14, 15, 2, -2, -15, -14, 14, -14};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(session.exceptions_taken(), 4u);
  EXPECT_EQ(session.chip().exceptions().nesting(), 0u);
}

// The fault status registers keep what the core recorded until the firmware writes 1 to a bit.
TEST(Exceptions, FaultStatusIsStickyAndClearedByWritingOne) {
  constexpr std::uint32_t kCfsr = 0xE000ED28u, kHfsr = 0xE000ED2Cu, kBfar = 0xE000ED38u;
  chip::Chip chip;
  chip.scb().record_fault(chip::kCfsrPreciseErr | chip::kCfsrBfarValid, chip::kHfsrForced,
                          0x60000000u);
  chip.scb().record_fault(chip::kCfsrUndefInstr, chip::kHfsrForced);
  EXPECT_EQ(*chip.read(kCfsr, 4),
            chip::kCfsrPreciseErr | chip::kCfsrBfarValid | chip::kCfsrUndefInstr);
  EXPECT_EQ(*chip.read(kBfar, 4), 0x60000000u);
  ASSERT_TRUE(chip.write(kCfsr, 4, chip::kCfsrUndefInstr));
  EXPECT_EQ(*chip.read(kCfsr, 4), chip::kCfsrPreciseErr | chip::kCfsrBfarValid);
  ASSERT_TRUE(chip.write(kHfsr, 4, 0));
  EXPECT_EQ(*chip.read(kHfsr, 4), chip::kHfsrForced) << "writing 0 clears nothing";
  ASSERT_TRUE(chip.write(kHfsr, 4, chip::kHfsrForced));
  EXPECT_EQ(*chip.read(kHfsr, 4), 0u);
}

// CFSR's parts at their own widths: the MMFSR byte, the BFSR byte, the UFSR halfword; other
// narrow accesses are bus errors.
TEST(Exceptions, FaultStatusPartsAreReadAndClearedAtTheirWidths) {
  constexpr std::uint32_t kCfsr = 0xE000ED28u;
  chip::Chip chip;
  chip.scb().record_fault(chip::kCfsrDaccViol | chip::kCfsrMmarValid | chip::kCfsrPreciseErr |
                              chip::kCfsrBfarValid | chip::kCfsrInvPc | chip::kCfsrDivByZero,
                          chip::kHfsrForced, 0x60000000u);
  EXPECT_EQ(chip.read(kCfsr, 1), 0x82u) << "MMFSR";
  EXPECT_EQ(chip.read(kCfsr + 1, 1), 0x82u) << "BFSR";
  EXPECT_EQ(chip.read(kCfsr + 2, 2), 0x0204u) << "UFSR";
  for (const auto& [offset, size] :
       {std::pair{2u, 1u}, std::pair{3u, 1u}, std::pair{0u, 2u}, std::pair{1u, 2u}}) {
    EXPECT_FALSE(chip.read(kCfsr + offset, size).has_value()) << offset << " " << size;
  }

  ASSERT_TRUE(chip.write(kCfsr + 1, 1, 0x02));    // PRECISERR
  ASSERT_TRUE(chip.write(kCfsr + 2, 2, 0x0200));  // DIVBYZERO
  EXPECT_EQ(*chip.read(kCfsr, 4),
            chip::kCfsrDaccViol | chip::kCfsrMmarValid | chip::kCfsrBfarValid | chip::kCfsrInvPc)
      << "each write clears only its own part's bits";
  ASSERT_TRUE(chip.write(kCfsr, 1, 0xFF));
  EXPECT_EQ(*chip.read(kCfsr, 4), chip::kCfsrBfarValid | chip::kCfsrInvPc);
}

}  // namespace
