// The backup domain, the power interface's write protection, the flash wait states, the clock
// limits, the fault switches of the clock hardware, and SysTick running on the derived HCLK.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

#include "tests/chipmodel/rcc_test_fixture.h"

namespace rcc_model {
namespace {

// ---------------------------------------------------------------------------------------------
// Power interface and backup domain

TEST_F(RccModel, DbpSetsOnlyWithThePowerInterfaceClock) {
  // PWREN has not been set yet, so this write must leave DBP at 0.
  wr(kPwrCr, DBP);
  EXPECT_FALSE(on(kPwrCr, DBP)) << "PWREN is 0: the write is lost";
  set(kApb1enr, PWREN);
  wr(kPwrCr, DBP);
  EXPECT_TRUE(on(kPwrCr, DBP)) << "reads back at once";
  EXPECT_TRUE(chip.pwr().dbp());
  clear(kApb1enr, PWREN);
  // The lock works in both directions: with the interface clock off, DBP keeps its 1 just as it
  // kept its 0 above.
  wr(kPwrCr, 0);
  EXPECT_TRUE(on(kPwrCr, DBP)) << "nor can it be cleared without the clock";
}

TEST_F(RccModel, BackupDomainIsWritableOnlyWithDbp) {
  // This write lacks both conditions, the interface clock and DBP. The next one has the clock and
  // lacks only DBP, which shows that PWREN alone does not open the domain.
  wr(kBdcr, LSEON | 0x100);
  set(kApb1enr, PWREN);
  wr(kBdcr, LSEON | 0x100);
  // Waits as long as a real start would take, so an LSE started by mistake would show its ready
  // bit in the read below.
  wait(timings.lse_startup);
  EXPECT_EQ(rd(kBdcr), 0u) << "DBP is 0";
  wr(bitband(kBdcr, 16), 1);
  EXPECT_EQ(rd(kBdcr), 0u) << "BDRST too is protected";

  set(kPwrCr, DBP);
  wr(kBdcr, LSEON | 0x100);
  EXPECT_EQ(rd(kBdcr), LSEON | 0x100u);
  wait(timings.lse_startup);
  EXPECT_TRUE(on(kBdcr, LSERDY));

  clear(kPwrCr, DBP);
  // Had it got through, this write would stop the LSE and clear RTCSEL, so the unchanged value
  // covers both.
  wr(kBdcr, 0);
  EXPECT_EQ(rd(kBdcr), LSEON | LSERDY | 0x100u) << "protected again";
}

// Follows RTCSEL through its whole life: chosen once, locked against another source and against 0,
// cleared by the domain reset, then free to be chosen again.
TEST_F(RccModel, RtcselIsSetOnceAndOnlyADomainResetChangesIt) {
  open_backup_domain();
  wr(kBdcr, LSEON | 0x100);  // RTC from the LSE
  wait(timings.lse_startup);
  wr(kBdcr, LSEON | 0x200);
  EXPECT_EQ(rd(kBdcr) & RTCSEL, 0x100u) << "RTCSEL once set";
  wr(kBdcr, LSEON);
  EXPECT_EQ(rd(kBdcr) & RTCSEL, 0x100u) << "not even back to 0";

  // Held in reset, the whole domain is at its reset state and ignores other writes.
  wr(bitband(kBdcr, 16), 1);
  EXPECT_EQ(rd(kBdcr), BDRST) << "LSE off at once, RTCSEL 0";
  // BDRST is kept at 1 in this write so that the domain stays in reset. The LSEON and RTCSEL bits
  // beside it must be dropped, not stored for later.
  wr(kBdcr, BDRST | LSEON | 0x200);
  EXPECT_EQ(rd(kBdcr), BDRST);
  wr(bitband(kBdcr, 16), 0);
  EXPECT_EQ(rd(kBdcr), 0u);
  // Gives an oscillator that was still running, or that a write during the reset had started, time
  // to show itself.
  wait(timings.lse_startup);
  EXPECT_FALSE(on(kBdcr, LSERDY));

  // The same value was refused before the reset; taking it now proves that the reset lifted the
  // lock.
  wr(kBdcr, 0x200);  // now the LSI
  EXPECT_EQ(rd(kBdcr) & RTCSEL, 0x200u);
}

// The order of writes decides: the bypass is refused once LSEON is 1, and accepted when it is set
// first, with LSEON following in a write of its own.
TEST_F(RccModel, LsebypChangesOnlyWhileTheLseIsOff) {
  open_backup_domain();
  wr(kBdcr, LSEON);
  wr(kBdcr, LSEON | LSEBYP);
  EXPECT_FALSE(on(kBdcr, LSEBYP));
  // Stops the LSE, which unlocks LSEBYP for the next write.
  wr(kBdcr, 0);
  wr(kBdcr, LSEBYP);
  wr(kBdcr, LSEBYP | LSEON);
  wait(timings.lse_bypass_startup);
  EXPECT_TRUE(on(kBdcr, LSEBYP | LSEON | LSERDY));
}

// ---------------------------------------------------------------------------------------------
// Flash wait states and the clock limits

TEST_F(RccModel, LatencyReadsBackAtOnce) {
  // Goes down through the values and then straight from 0 to 2, so neither direction depends on a
  // step of one. At the reset clock of 8 MHz even 0 wait states are enough, hence no violations.
  for (std::uint32_t latency : {2u, 1u, 0u, 2u}) {
    wr(kAcr, PRFTBE | latency);
    EXPECT_EQ(rd(kAcr), PRFTBE | PRFTBS | latency);
    EXPECT_EQ(chip.flash().latency(), latency);
  }
  EXPECT_TRUE(chip.violations().empty()) << violations();
}

TEST_F(RccModel, AReservedLatencyReadsBackAndIsNoted) {
  // Turns the prefetch on first, so that the loop's first write has prefetch bits to clear and the
  // exact comparison can see them go.
  wr(kAcr, PRFTBE | 1);
  for (std::uint32_t latency = 3; latency <= 7; ++latency) {
    wr(kAcr, latency);  // prefetch off
    EXPECT_EQ(rd(kAcr), latency) << "LATENCY " << latency << " as written, the prefetch bits too";
  }
  // One note for each of the five values 3 to 7; the valid write before the loop adds none.
  EXPECT_EQ(test::broken_rules(chip), std::vector<std::string>(5, "latency-reserved at FLASH ACR"))
      << violations();
  EXPECT_NE(chip.violations().back().detail.find("LATENCY 7 is reserved"), std::string::npos);
}

// Writes the hardware ignores in the state they meet: the register keeps its bits, and the
// write is noted once as the rule it breaks.
enum class Before { Reset, OnHse, OnPllFromHsi, HseRunning, BackupOpen, LseRunning, RtcOnLse };

// One row is a starting state, a single write that this state forbids, and the one rule that the
// write must be noted under.
struct IgnoredWrite {
  const char* name;
  Before before;
  std::uint32_t address;
  std::uint32_t bits;  // written 1, or 0 where `set` is false
  bool set;
  const char* rule;  // "name at REGISTER"
};
void PrintTo(const IgnoredWrite& c, std::ostream* os) {
  *os << c.name;
}

class IgnoredWrites : public RccModel, public ::testing::WithParamInterface<IgnoredWrite> {
 protected:
  // Brings the chip into the state by permitted steps alone. The test asserts that no violation is
  // on record afterwards, so a step added here must not break a rule either.
  void prepare(Before before) {
    switch (before) {
      case Before::Reset:
        break;
      case Before::OnHse:
        start_hse();
        switch_to(SW_HSE);
        break;
      case Before::OnPllFromHsi:
        // The wait state comes before the switch: 36 MHz with LATENCY 0 would itself be noted and
        // spoil the starting state.
        wr(kAcr, 1);
        start_pll(pllmul_field(7));  // HSI/2 x9 = 36 MHz
        switch_to(SW_PLL);
        break;
      case Before::HseRunning:
        start_hse();
        break;
      case Before::BackupOpen:
        open_backup_domain();
        break;
      // LSEON alone is enough to lock LSEBYP, so this state does not wait for LSERDY.
      case Before::LseRunning:
        open_backup_domain();
        set(kBdcr, LSEON);
        break;
      case Before::RtcOnLse:
        open_backup_domain();
        set(kBdcr, 0x1u << 8);
        break;
    }
  }
};

TEST_P(IgnoredWrites, KeepTheRegisterAndAreNoted) {
  const IgnoredWrite& c = GetParam();
  prepare(c.before);
  // Starting from an empty list lets the last check compare the whole list with a single rule.
  ASSERT_TRUE(chip.violations().empty()) << violations();
  const std::uint32_t before = rd(c.address);
  if (c.set) {
    set(c.address, c.bits);
  } else {
    clear(c.address, c.bits);
  }
  // Compares just the bits under test with their earlier value. For RtcselOnceSet the field holds
  // 0x100 and the write adds 0x200; that bit was 0 and must still read 0.
  EXPECT_EQ(rd(c.address) & c.bits, before & c.bits) << chip.describe(c.address);
  EXPECT_EQ(test::broken_rules(chip), std::vector<std::string>{c.rule}) << violations();
}

INSTANTIATE_TEST_SUITE_P(
    Rcc, IgnoredWrites,
    ::testing::Values(IgnoredWrite{"HseStoppedWhileItDrivesSysclk", Before::OnHse, kCr, HSEON,
                                   false, "clock-in-use at RCC CR"},
                      IgnoredWrite{"HsiStoppedUnderThePll", Before::OnPllFromHsi, kCr, HSION, false,
                                   "clock-in-use at RCC CR"},
                      IgnoredWrite{"HsebypWhileHseon", Before::HseRunning, kCr, HSEBYP, true,
                                   "bypass-locked at RCC CR"},
                      IgnoredWrite{"BdcrWithoutDbp", Before::Reset, kBdcr, LSEON, true,
                                   "backup-domain-locked at RCC BDCR"},
                      IgnoredWrite{"LsebypWhileLseon", Before::LseRunning, kBdcr, LSEBYP, true,
                                   "bypass-locked at RCC BDCR"},
                      IgnoredWrite{"RtcselOnceSet", Before::RtcOnLse, kBdcr, 0x2u << 8, true,
                                   "rtcsel-locked at RCC BDCR"},
                      IgnoredWrite{"PwrCrWithoutItsClock", Before::Reset, kPwrCr, DBP, true,
                                   "pwr-clock at PWR CR"}),
    [](const auto& param) { return std::string(param.param.name); });

struct WaitStates {
  const char* name;
  // The PLL input is 4 MHz, half of the HSI, so a field of 14 gives 4 x 16 = 64 MHz.
  std::uint32_t pllmul;  // HSI/2 times (field + 2)
  std::uint32_t latency;
  bool violation;
};
void PrintTo(const WaitStates& c, std::ostream* os) {
  *os << c.name;
}

class FlashWaitStates : public RccModel, public ::testing::WithParamInterface<WaitStates> {};

// The wait states are set before the switch, so the switch to the PLL is the moment that HCLK
// outgrows them. The rows sit on both sides of the limits: 24 and 28 MHz for LATENCY 0, 48 and 52
// MHz for LATENCY 1.
TEST_P(FlashWaitStates, TooFewForHclkAreFlagged) {
  const WaitStates& w = GetParam();
  wr(kAcr, PRFTBE | w.latency);
  start_pll(pllmul_field(w.pllmul));
  switch_to(SW_PLL);
  // APB1 is undivided here, so the rows above 36 MHz break the PCLK1 limit as well and the list
  // need not be empty. The check reads the last note alone, and so relies on the flash note coming
  // after the others of the same switch.
  const bool flagged =
      !chip.violations().empty() && chip.violations().back().rule == chip::Rule::FlashLatency;
  EXPECT_EQ(flagged, w.violation) << "HCLK " << chip.hclk_hz() << " Hz, LATENCY " << w.latency
                                  << "; violations:\n"
                                  << violations();
}

INSTANTIATE_TEST_SUITE_P(Flash, FlashWaitStates,
                         ::testing::Values(WaitStates{"Hclk24MHzLatency0", 4, 0, false},
                                           WaitStates{"Hclk28MHzLatency0", 5, 0, true},
                                           WaitStates{"Hclk48MHzLatency1", 10, 1, false},
                                           WaitStates{"Hclk52MHzLatency1", 11, 1, true},
                                           WaitStates{"Hclk64MHzLatency1", 14, 1, true},
                                           WaitStates{"Hclk64MHzLatency2", 14, 2, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// Reaches the same shortage from both sides: first HCLK rises under a fixed LATENCY, then LATENCY
// falls under a fixed HCLK. Each note must name the register whose write caused it.
TEST_F(RccModel, WaitStatesAreCheckedWhenLatencyOrHclkChanges) {
  wr(kAcr, 1);
  start_pll(pllmul_field(14));  // 64 MHz
  // With HCLK halved to 32 MHz, LATENCY 1 is enough. APB1 is halved too, so that PCLK1 is 32 MHz,
  // under its 36 MHz limit, once the AHB divider is removed below; otherwise a second rule would
  // break there.
  wr(kCfgr, rd(kCfgr) | hpre(8) | ppre1(4));
  switch_to(SW_PLL);  // HCLK 32 MHz
  ASSERT_TRUE(chip.violations().empty()) << violations();

  // The mask of 15 clears the whole AHB divider field and leaves the APB1 divider and the PLL
  // selection as they are.
  wr(kCfgr, rd(kCfgr) & ~hpre(15));  // HCLK 64 MHz
  ASSERT_EQ(chip.violations().size(), 1u) << violations();
  EXPECT_EQ(chip.violations()[0].rule, chip::Rule::FlashLatency);
  EXPECT_EQ(chip.violations()[0].where, "RCC CFGR") << "the write that made HCLK faster";
  EXPECT_NE(chip.violations()[0].detail.find("LATENCY 1 too low for HCLK 64000000 Hz"),
            std::string::npos);

  // Raising LATENCY adds no note, and the old one stays on record, so the count goes from 1 to 2
  // through the next write alone.
  wr(kAcr, 2);
  wr(kAcr, 0);  // lowered under a fast clock
  ASSERT_EQ(chip.violations().size(), 2u) << violations();
  EXPECT_EQ(chip.violations()[1].where, "FLASH ACR");
  EXPECT_NE(chip.violations()[1].detail.find("LATENCY 0"), std::string::npos);

  wr(kAcr, 2);
  // The clock goes down before the wait states do. In the other order the write of 0 would be
  // noted once more.
  switch_to(SW_HSI);
  wr(kAcr, 0);  // after the switch down: fine
  EXPECT_EQ(chip.violations().size(), 2u) << violations();
}

enum class Run {
  At72MHz,
  Apb1Undivided,
  Apb1UndividedUnclocked,
  PllAbove72,
  HclkAbove72,
  Pclk1At36MHz,
  Pclk1At40MHz
};

// Names a way of running the clocks and a piece of text to look for in the violations it causes.
struct Limit {
  const char* name;
  Run run;
  const char* noted;  // "" for none
};
void PrintTo(const Limit& c, std::ostream* os) {
  *os << c.name;
}

class ClockLimits : public RccModel, public ::testing::WithParamInterface<Limit> {};

// Sets up the clocks of one row, then either demands an empty list or looks for the row's text.
// LATENCY is raised before each switch made here, which keeps the flash rule out of the way.
TEST_P(ClockLimits, AreFlagged) {
  const Limit& l = GetParam();
  switch (l.run) {
    case Run::At72MHz:
      run_at_72mhz();
      break;
    case Run::Apb1Undivided:  // with an APB1 peripheral clocked from it
      wr(kApb1enr, PWREN);
      [[fallthrough]];
    // The HSE of 8 MHz times 9 gives 72 MHz, and PCLK1 gets all of it because APB1 is not divided.
    case Run::Apb1UndividedUnclocked:  // no APB1 peripheral clocked: the limit holds all the same
      wr(kAcr, 2);
      start_hse();
      start_pll(PLLSRC_HSE | pllmul_field(7));
      switch_to(SW_PLL);
      break;
    // There is no switch afterwards, so SYSCLK stays on its old source: the limit on the PLL
    // output must be noted even when nothing runs from it.
    case Run::PllAbove72:  // HSE x16 = 128 MHz, left off SYSCLK
      start_hse();
      start_pll(PLLSRC_HSE | pllmul_field(14));
      break;
    // 4 MHz x 9 = 36 MHz must leave the list empty, and 4 MHz x 10 = 40 MHz must not, so the limit
    // itself is still allowed.
    case Run::Pclk1At36MHz:  // HSI/2 x9 and x10, APB1 undivided: at the limit and just above
    case Run::Pclk1At40MHz:
      wr(kAcr, 2);
      start_pll(pllmul_field(l.run == Run::Pclk1At36MHz ? 7 : 8));
      switch_to(SW_PLL);
      break;
    case Run::HclkAbove72:  // HSE x10 = 80 MHz
      wr(kAcr, 2);
      start_hse();
      start_pll(PLLSRC_HSE | pllmul_field(8));
      // Divides APB1 by 4, to 20 MHz. A division by 2 would give 40 MHz and break the PCLK1 limit
      // as well.
      wr(kCfgr, rd(kCfgr) | ppre1(5));
      switch_to(SW_PLL);
      break;
  }
  if (*l.noted == '\0') {
    EXPECT_TRUE(chip.violations().empty()) << violations();
    return;
  }
  // Other notes are tolerated: at 80 MHz, for example, the PLL output is over its own limit along
  // with HCLK.
  bool found = false;
  for (const auto& v : chip.violations()) {
    found = found || v.text().find(l.noted) != std::string::npos;
  }
  EXPECT_TRUE(found) << "expected \"" << l.noted << "\"; violations:\n" << violations();
}

INSTANTIATE_TEST_SUITE_P(
    Rcc, ClockLimits,
    ::testing::Values(Limit{"At72MHzWithApb1Halved", Run::At72MHz, ""},
                      Limit{"Pclk1Above36MHz", Run::Apb1Undivided, "PCLK1 72000000 Hz"},
                      Limit{"Pclk1Above36MHzUnclocked", Run::Apb1UndividedUnclocked,
                            "PCLK1 72000000 Hz"},
                      Limit{"Pclk1At36MHz", Run::Pclk1At36MHz, ""},
                      Limit{"Pclk1At40MHz", Run::Pclk1At40MHz, "PCLK1 40000000 Hz"},
                      Limit{"PllAbove72MHz", Run::PllAbove72, "PLL output 128000000 Hz"},
                      Limit{"HclkAbove72MHz", Run::HclkAbove72, "HCLK 80000000 Hz"}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------
// Fault switches: each scenario works with its switch off and shows the fault with it on.

struct FaultCase {
  const char* name;
  chip::Fault fault;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs each scenario twice, with its switch off and on. The run with the switch off shows that the
// scenario can succeed at all, without which a failure with the switch on would prove nothing.
class FaultSwitch : public RccModel,
                    public ::testing::WithParamInterface<std::tuple<FaultCase, bool>> {
 protected:
  // Runs the scenario of `fault`; true when the hardware did what was asked.
  bool scenario(chip::Fault fault) {
    switch (fault) {
      case chip::Fault::Hse:
        set(kCr, HSEON);
        // The scenarios wait for a fixed time instead of until the bit appears, since with the
        // fault on it never does.
        wait(ms(1000));
        return on(kCr, HSERDY);
      case chip::Fault::Pll:
        set(kCr, PLLON);
        wait(ms(100));
        return on(kCr, PLLRDY);
      case chip::Fault::Sws: {
        wr(kAcr, 2);
        start_pll(pllmul_field(14));
        // Selects the PLL directly and leaves the verdict to SWS, because a selection that is not
        // carried out is a valid outcome here.
        wr(kCfgr, rd(kCfgr) | SW_PLL);
        wait(ms(100));
        const bool switched = sws() == SW_PLL;
        // Checked in both runs: 4 MHz x 16 = 64 MHz after a real switch, or still the HSI's 8 MHz
        // when SWS has not followed.
        EXPECT_EQ(chip.hclk_hz(), switched ? 64'000'000u : 8'000'000u)
            << "HCLK follows the source actually in use";
        return switched;
      }
      case chip::Fault::Latency:
        wr(kAcr, PRFTBE | 2);
        return (rd(kAcr) & LATENCY) == 2;
      case chip::Fault::Dbp:
        set(kApb1enr, PWREN);
        set(kPwrCr, DBP);
        wait(ms(200));
        return on(kPwrCr, DBP);
      case chip::Fault::Lse:
        open_backup_domain();
        set(kBdcr, LSEON);
        wait(ms(6000));
        return on(kBdcr, LSERDY);
      default:
        // A fault added to the table without a scenario fails in both runs, even though the false
        // returned here would satisfy the run with the switch on.
        ADD_FAILURE() << "no scenario";
        return false;
    }
  }
};

TEST_P(FaultSwitch, BreaksOnlyItsPart) {
  const auto& [c, active] = GetParam();
  // The switch is set before the scenario touches the hardware, so the fault is there from the
  // first register write.
  chip.faults().set(c.fault, active);
  EXPECT_EQ(scenario(c.fault), !active) << chip::fault_name(c.fault);
}

// Six faults, each with the switch off and on, make twelve tests with names such as HseOff and
// HseOn.
INSTANTIATE_TEST_SUITE_P(
    Rcc, FaultSwitch,
    ::testing::Combine(::testing::Values(FaultCase{"Hse", chip::Fault::Hse},
                                         FaultCase{"Pll", chip::Fault::Pll},
                                         FaultCase{"Sws", chip::Fault::Sws},
                                         FaultCase{"Latency", chip::Fault::Latency},
                                         FaultCase{"Dbp", chip::Fault::Dbp},
                                         FaultCase{"Lse", chip::Fault::Lse}),
                       ::testing::Bool()),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "On" : "Off");
    });

// The PLL's own fault switch stays off: the PLL fails to lock because its input never starts.
TEST_F(RccModel, HseFaultKeepsAPllFedByTheHseFromLocking) {
  chip.faults().set(chip::Fault::Hse);
  // The source and the factor are written before PLLON, while the PLL is still stopped.
  wr(kCfgr, PLLSRC_HSE | pllmul_field(7));
  set(kCr, HSEON | PLLON);
  wait(ms(100));
  EXPECT_FALSE(on(kCr, PLLRDY));
  EXPECT_EQ(chip.rcc().pll_hz(), 0u);
}

// ---------------------------------------------------------------------------------------------
// SysTick and the time of each access follow the derived HCLK

constexpr std::uint32_t kSysTickCtrl = 0xE000E010u, kSysTickLoad = 0xE000E014u,
                        kSysTickVal = 0xE000E018u;

enum class Clock { Hsi8MHz, Pll72MHz, Pll64MHzAhbHalved };

struct Tick {
  const char* name;
  Clock clock;
  // The counter takes LOAD + 1 clocks for a period: 72 MHz gives 72,000 clocks in a millisecond,
  // so LOAD is 71,999.
  std::uint32_t load;  // one millisecond of HCLK, minus one
};
void PrintTo(const Tick& c, std::ostream* os) {
  *os << c.name;
}

class SysTickOnHclk : public RccModel, public ::testing::WithParamInterface<Tick> {};

TEST_P(SysTickOnHclk, OnePeriodPerMillisecond) {
  const Tick& t = GetParam();
  switch (t.clock) {
    case Clock::Hsi8MHz:
      break;
    case Clock::Pll72MHz:
      run_at_72mhz();
      break;
    case Clock::Pll64MHzAhbHalved:
      // One wait state is enough because the AHB divider is written before the switch: HCLK goes
      // to 32 MHz without passing through 64 MHz. PCLK1 is then 32 MHz as well, within its limit
      // undivided.
      wr(kAcr, 1);
      start_pll(pllmul_field(14));
      wr(kCfgr, rd(kCfgr) | hpre(8));
      switch_to(SW_PLL);
      break;
  }
  wr(kSysTickLoad, t.load);
  // Clears the count before the counter is enabled, so that its first clock loads LOAD.
  wr(kSysTickVal, 0);
  wr(kSysTickCtrl, 7);  // processor clock, interrupt, enabled
  // Goes straight to the next event, the first expiry. It is acknowledged so that the pending
  // state seen later can come only from the second one.
  chip.advance(chip.next_event().value() - chip.now());
  chip.acknowledge(chip::exc::kSysTick);
  const chip::Picos first = chip.picos();
  // Measures from one expiry to the next, which leaves the cycles spent on the register writes
  // above out of the period.
  chip.advance(chip.next_event().value() - chip.now());
  EXPECT_TRUE(chip.systick().pending());
  EXPECT_EQ(chip.picos() - first, ms(1));

  // One microsecond of CPU cycles at this HCLK.
  const chip::Picos before = chip.picos();
  // This is 8, 72 or 32 cycles. At 72 MHz one cycle is not a whole number of picoseconds, but 72
  // of them are exactly 1,000,000, so the comparison can be exact.
  chip.advance(chip.hclk_hz() / 1'000'000u);
  EXPECT_EQ(chip.picos() - before, us(1));
}

INSTANTIATE_TEST_SUITE_P(Rcc, SysTickOnHclk,
                         ::testing::Values(Tick{"Hsi8MHz", Clock::Hsi8MHz, 7'999},
                                           Tick{"Pll72MHz", Clock::Pll72MHz, 71'999},
                                           Tick{"Pll64MHzAhbHalved", Clock::Pll64MHzAhbHalved,
                                                31'999}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace rcc_model
