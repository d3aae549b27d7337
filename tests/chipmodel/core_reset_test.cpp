// A system reset asked for by AIRCR SYSRESETREQ: the chip as at power-on but for the backup
// domain; the host runtime ends its run there.
#include <gtest/gtest.h>

#include <cstdint>

#include "chipmodel/chip.h"
#include "host/runtime.h"
#include "tests/chipmodel/core_registers.h"

namespace {

using core_registers::kAircr;
using core_registers::kVtor;
constexpr std::uint32_t kApb1enr = 0x4002101Cu, kBdcr = 0x40021020u, kPwrCr = 0x40007000u;
constexpr std::uint32_t kPwren = 1u << 28, kDbp = 1u << 8, kLseon = 1u, kRtcselLse = 1u << 8;
// The key 0x05FA fills the upper half and bit 2 is SYSRESETREQ; the test below sends each alone to
// show that neither is enough.
constexpr std::uint32_t kResetRequest = 0x05FA0004u;

TEST(SystemReset, OnlyTheKeyedRequestAsksForIt) {
  chip::Chip chip;
  ASSERT_TRUE(chip.write(kAircr, 4, 0x00000004u));
  EXPECT_FALSE(chip.reset_requested()) << "no key";
  ASSERT_TRUE(chip.write(kAircr, 4, 0x05FA0000u));
  EXPECT_FALSE(chip.reset_requested()) << "no SYSRESETREQ";
  ASSERT_TRUE(chip.write(kAircr, 4, kResetRequest));
  EXPECT_TRUE(chip.reset_requested());
}

TEST(SystemReset, PutsTheChipBackButKeepsTheBackupDomain) {
  chip::Chip chip;
  // The order matters: PWREN clocks the PWR registers, DBP then lifts the write protection of the
  // backup domain, and only after that does BDCR take the LSE and RTC clock bits.
  ASSERT_TRUE(chip.write(kApb1enr, 4, kPwren));
  ASSERT_TRUE(chip.write(kPwrCr, 4, kDbp));
  ASSERT_TRUE(chip.write(kBdcr, 4, kLseon | kRtcselLse));
  ASSERT_TRUE(chip.write(kVtor, 4, 0x08001000u));
  chip.pend(chip::exc::kPendSV);
  chip.advance(100'000);
  // Read after the clock has moved on, so whatever the LSE's ready flag has become by now is part
  // of the value compared after the reset.
  const std::uint32_t bdcr = *chip.peek(kBdcr);
  ASSERT_EQ(bdcr & (kLseon | kRtcselLse), kLseon | kRtcselLse);
  ASSERT_TRUE(chip.write(kAircr, 4, kResetRequest));

  // The AIRCR write only leaves a request; the state goes back when the chip's owner calls this.
  chip.system_reset();
  EXPECT_FALSE(chip.reset_requested());
  EXPECT_EQ(*chip.peek(kBdcr), bdcr) << "the backup domain, the LSE's ready flag too";
  EXPECT_EQ(*chip.peek(kApb1enr), 0u);
  EXPECT_EQ(*chip.peek(kPwrCr), 0u);
  EXPECT_EQ(*chip.peek(kVtor), 0u);
  EXPECT_FALSE(chip.exception_pending());
  EXPECT_EQ(chip.now(), 100'000u) << "time goes on";
}

TEST(SystemReset, EndsTheHostRunWithItsOwnReason) {
  host::Session session;
  bool after = false;
  const auto r = session.run([&] {
    // The run ends inside this write, so control never comes back to the lambda and its return
    // value is not used.
    session.bus_write(kAircr, 4, kResetRequest);
    after = true;
    return 0;
  });
  EXPECT_EQ(r.reason, host::StopReason::SystemReset);
  EXPECT_FALSE(after);
}

}  // namespace
