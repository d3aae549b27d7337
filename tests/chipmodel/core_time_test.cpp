// Virtual time and the SysTick exception's pending state against plain references: the
// divider's quotients against the division operator, the clock's picoseconds against one exact
// 128-bit division per step, and SysTick's pending state against a counter stepped one clock at
// a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "chipmodel/chip.h"
#include "chipmodel/clock.h"
#include "tests/chipmodel/core_registers.h"

namespace {

using chip::Cycles;
using chip::Picos;
using core_registers::kCtrl;
using core_registers::kLoad;
using core_registers::kVal;

TEST(Divider, QuotientAndRemainderAreThoseOfTheDivision) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::uint64_t> divisors = {1,
                                               2,
                                               3,
                                               7,
                                               15'625,
                                               8'000'000,
                                               72'000'000,
                                               4'294'967'295u,
                                               4'294'967'297u,
                                               1'000'000'000'000u,
                                               4'000'000'000'000u,
                                               (1ull << 63) - 1,
                                               1ull << 63,
                                               kMax};
  std::mt19937_64 rng(7);
  for (const std::uint64_t d : divisors) {
    const chip::Divider divider(d);
    std::vector<std::uint64_t> numerators = {0,        1,    d - 1,        d,
                                             kMax - 1, kMax, kMax / d * d, kMax / d * d - 1};
    if (d <= kMax / 2) numerators.insert(numerators.end(), {d + 1, 2 * d - 1, 2 * d});
    for (int i = 0; i < 200; ++i) numerators.push_back(rng() >> (rng() % 64));
    for (const std::uint64_t x : numerators) {
      std::uint64_t r = 0;
      const std::uint64_t q = divider.divide(x, r);
      ASSERT_EQ(q, x / d) << x << " / " << d;
      ASSERT_EQ(r, x % d) << x << " % " << d;
    }
  }
}

// The clock as it is defined: n * 10^12 picoseconds plus the carried remainder, divided by the
// rate, at every step.
struct ExactClock {
  Cycles cycles = 0;
  Picos picos = 0;
  unsigned __int128 remainder = 0;

  void advance(Cycles n, std::uint32_t hz) {
    cycles += n;
    const unsigned __int128 total =
        static_cast<unsigned __int128>(n) * 1'000'000'000'000u + remainder;
    picos += static_cast<Picos>(total / hz);
    remainder = total % hz;
  }
};

TEST(Clock, EveryStepAtEveryRateGivesTheExactPicoseconds) {
  // HCLK from the slowest divider to the fastest clock the model makes, and rates that divide
  // 10^12 unevenly; steps of one access, of delay loops, of a halted core's long waits.
  const std::vector<std::uint32_t> rates = {8'000'000,  72'000'000, 36'000'000,     15'625,
                                            64'000'000, 7,          4'294'967'295u, 1};
  std::mt19937_64 rng(11);
  chip::Clock clock;
  ExactClock exact;
  std::uint32_t hz = rates[0];
  for (int i = 0; i < 200'000; ++i) {
    if (rng() % 500 == 0) hz = rates[rng() % rates.size()];
    Cycles n = 8;
    switch (rng() % 8) {
      case 0:
        n = rng() % 4;
        break;
      case 1:
        n = rng() % 100'000;
        break;
      case 2:
        n = (Cycles{1} << 31) - 1 + rng() % 3;  // around the largest short step
        break;
      case 3:
        n = rng() % (Cycles{1} << 40);
        break;
      default:
        break;  // the bus access's step, again and again
    }
    // The board's accesses step by lengths that vary; the other callers repeat theirs. Both
    // kinds in turn, so that neither disturbs what the other remembers.
    if (i % 3 == 0) {
      clock.advance_varying(n, hz);
    } else {
      clock.advance(n, hz);
    }
    exact.advance(n, hz);
    ASSERT_EQ(clock.picos(), exact.picos) << "step " << i << ": " << n << " cycles at " << hz;
    ASSERT_EQ(clock.cycles(), exact.cycles) << "step " << i;
  }
}

// SysTick, one counter clock at a time: from its start value the count goes down; reaching 0
// pends the exception (with TICKINT); at 0 the next clock reloads LOAD. A write of CTRL, LOAD or
// VAL starts the clocks afresh from that cycle (VAL clears the count).
class SteppedSysTick {
 public:
  void start(std::uint32_t load, std::uint32_t value, std::uint32_t ctrl, Cycles now) {
    load_ = load;
    count_ = value;
    ctrl_ = ctrl;
    restart(now);
  }
  void set_load(std::uint32_t load, Cycles now) {
    catch_up(now);
    load_ = load;
    restart(now);
  }
  void clear_value(Cycles now) {
    catch_up(now);
    count_ = 0;
    restart(now);
  }
  bool pending(Cycles now) {
    catch_up(now);
    return pending_;
  }
  void acknowledge() { pending_ = false; }

 private:
  void restart(Cycles now) {
    origin_ = now;
    clocks_ = 0;
  }
  void catch_up(Cycles now) {
    if (!(ctrl_ & 1u)) return;
    const Cycles divider = (ctrl_ & 4u) ? 1 : 8;
    for (; clocks_ < (now - origin_) / divider; ++clocks_) {
      if (count_ == 0) {
        count_ = load_;
      } else if (--count_ == 0 && (ctrl_ & 2u)) {
        pending_ = true;
      }
    }
  }

  std::uint32_t load_ = 0, count_ = 0, ctrl_ = 0;
  Cycles origin_ = 0, clocks_ = 0;
  bool pending_ = false;
};

struct SysTickCase {
  const char* name;
  std::uint32_t load;
  std::uint32_t start_value;  // VAL as the hardware holds it before the counter starts
  std::uint32_t ctrl;
  enum class Ack { AtOnce, Never, EveryFourthCycle } ack;
  std::optional<Cycles> load_write_at, value_write_at;
  std::uint32_t new_load = 0;
};

void PrintTo(const SysTickCase& c, std::ostream* os) {
  *os << c.name;
}

class SysTickPending : public ::testing::TestWithParam<SysTickCase> {};

TEST_P(SysTickPending, FollowsTheCounterClockByClock) {
  const SysTickCase& c = GetParam();
  chip::Chip chip;
  ASSERT_TRUE(chip.set_hardware(kLoad, c.load));
  ASSERT_TRUE(chip.set_hardware(kVal, c.start_value));
  ASSERT_TRUE(chip.write(kCtrl, 4, c.ctrl));
  SteppedSysTick stepped;
  stepped.start(c.load, c.start_value, c.ctrl, chip.now());
  for (Cycles cycle = 1; cycle <= 400; ++cycle) {
    chip.advance(1);
    if (c.load_write_at == cycle) {
      ASSERT_TRUE(chip.write(kLoad, 4, c.new_load));
      stepped.set_load(c.new_load, chip.now());
    }
    if (c.value_write_at == cycle) {
      ASSERT_TRUE(chip.write(kVal, 4, 0));
      stepped.clear_value(chip.now());
    }
    const bool expected = stepped.pending(chip.now());
    ASSERT_EQ(chip.systick().pending(), expected) << "cycle " << cycle;
    ASSERT_EQ(chip.exception_pending(), expected) << "cycle " << cycle;
    ASSERT_EQ(chip.pending_exception(),
              expected ? std::optional<int>(chip::exc::kSysTick) : std::nullopt)
        << "cycle " << cycle;
    const bool ack = c.ack == SysTickCase::Ack::AtOnce ||
                     (c.ack == SysTickCase::Ack::EveryFourthCycle && cycle % 4 == 0);
    if (expected && ack) {
      chip.acknowledge(chip::exc::kSysTick);
      stepped.acknowledge();
    }
  }
}

using Ack = SysTickCase::Ack;
INSTANTIATE_TEST_SUITE_P(
    Counts, SysTickPending,
    ::testing::Values(
        SysTickCase{"PeriodicOnHclk", 4, 0, 7, Ack::AtOnce, {}, {}, 0},
        SysTickCase{"PeriodicOnHclkBy8", 2, 0, 3, Ack::AtOnce, {}, {}, 0},
        SysTickCase{"LeftPendingStaysPending", 3, 0, 7, Ack::Never, {}, {}, 0},
        SysTickCase{"AcknowledgedLate", 5, 0, 7, Ack::EveryFourthCycle, {}, {}, 0},
        SysTickCase{"FromAStartValueThenPeriodic", 6, 2, 7, Ack::AtOnce, {}, {}, 0},
        SysTickCase{"LoadZeroCountsOnceFromItsStartValue", 0, 5, 7, Ack::AtOnce, {}, {}, 0},
        SysTickCase{"LoadZeroFromZeroNeverPends", 0, 0, 7, Ack::AtOnce, {}, {}, 0},
        SysTickCase{"WithoutTickintNeverPends", 3, 0, 5, Ack::AtOnce, {}, {}, 0},
        SysTickCase{"StoppedNeverPends", 3, 2, 6, Ack::AtOnce, {}, {}, 0},
        SysTickCase{"LoadWrittenMidCount", 9, 0, 7, Ack::AtOnce, 13, {}, 3},
        SysTickCase{"LoadZeroWrittenMidCount", 4, 0, 3, Ack::AtOnce, 21, {}, 0},
        SysTickCase{"ValueWrittenMidCount", 5, 0, 7, Ack::EveryFourthCycle, {}, 7, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
