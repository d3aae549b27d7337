// The clock controller model on its own, through the chip's bus: oscillator and PLL start-up
// times, the system clock switch, the clock tree derived from the registers, the fields that
// hardware locks, the bit-band aliases, the ready interrupt flags and the hardware's side.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/chipmodel/rcc_test_fixture.h"

namespace rcc_model {
namespace {

// ---------------------------------------------------------------------------------------------
// Start-up and stop times

enum class Prepare { None, HseBypass, HsiStopped, BackupDomain, LseBypass };

// One row per oscillator or mode. The two times are pointers to members of RccTimings, so a row
// names a figure and the test body reads its value from the chip's own timings with
// timings.*o.startup, after the fixture has set them.
struct Oscillator {
  const char* name;
  std::uint32_t enable_reg, enable_bit, ready_reg, ready_bit;
  chip::Picos chip::RccTimings::*startup;
  chip::Picos chip::RccTimings::*stop;
  Prepare prepare;
};
// googletest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would print the raw bytes of the struct instead of the name.
void PrintTo(const Oscillator& c, std::ostream* os) {
  *os << c.name;
}

class StartUpTimes : public RccModel, public ::testing::WithParamInterface<Oscillator> {
 protected:
  // `timings` is a reference into the chip's clock model, so these assignments change the model
  // itself. They run before the test body, hence before any oscillator in it is switched.
  StartUpTimes() {
    // Distinct stop times, so that a flag that follows the wrong figure shows.
    timings.hsi_stop = us(3);
    timings.hse_stop = us(5);
    timings.pll_unlock = us(7);
    timings.lsi_stop = us(9);
    timings.lse_stop = us(11);
    // A start-up time, unlike the others here. The LseBypass row reads it through its startup
    // pointer, and 13 us differs from the 11 us after which the same LSERDY flag falls.
    timings.lse_bypass_startup = us(13);
  }
};

// Brings the chip to a state where the oscillator is off and may be started, then brackets both
// edges of its ready flag to a single CPU cycle: still unchanged one cycle before the deadline,
// changed on the next.
TEST_P(StartUpTimes, ReadyFlagFollowsItsEnableBitAfterItsTime) {
  const Oscillator& o = GetParam();
  // Only the preconditions are set up here. The enable bit under test is left at 0, except that
  // the HSI, which runs from reset, has to be stopped first.
  switch (o.prepare) {
    case Prepare::None:
      break;
    case Prepare::HseBypass:
      set(kCr, HSEBYP);
      break;
    case Prepare::HsiStopped:  // the HSE drives SYSCLK, so that the HSI may stop
      start_hse();
      switch_to(SW_HSE);
      clear(kCr, HSION);
      // HSIRDY outlives HSION by the stop time. Without this wait the flag would still be set and
      // the assertion after the switch would end the test.
      wait(timings.hsi_stop);
      break;
    case Prepare::LseBypass:
      // LSEBYP and LSEON are both in BDCR, which takes writes after PWREN and DBP are set, so the
      // domain is opened before the bypass bit is written.
      open_backup_domain();
      set(kBdcr, LSEBYP);
      break;
    case Prepare::BackupDomain:
      open_backup_domain();
      break;
  }
  ASSERT_FALSE(on(o.ready_reg, o.ready_bit));

  // Sampled before the enabling write, so the deadline counts from that write and the register
  // reads in between cannot shift it.
  const chip::Picos started = chip.picos();
  set(o.enable_reg, o.enable_bit);
  // Every row runs at 8 MHz here, from the HSI or the HSE, so a cycle is 125 ns. The HSI stop time
  // of 3 us, for example, is 24 cycles: the helper advances 23 and the single advance(1) reaches
  // the deadline.
  advance_to_just_before(started + timings.*o.startup);
  EXPECT_FALSE(on(o.ready_reg, o.ready_bit)) << "one cycle before the start-up time";
  chip.advance(1);
  EXPECT_TRUE(on(o.ready_reg, o.ready_bit)) << "at the start-up time";
  wait(ms(3));
  EXPECT_TRUE(on(o.ready_reg, o.ready_bit)) << "stays ready";

  const chip::Picos stopped = chip.picos();
  clear(o.enable_reg, o.enable_bit);
  EXPECT_TRUE(on(o.ready_reg, o.ready_bit)) << "right after the enable bit is cleared";
  advance_to_just_before(stopped + timings.*o.stop);
  EXPECT_TRUE(on(o.ready_reg, o.ready_bit)) << "one cycle before the stop time";
  chip.advance(1);
  EXPECT_FALSE(on(o.ready_reg, o.ready_bit)) << "at the stop time";
}

using T = chip::RccTimings;
// Rows for the same oscillator differ in their preparation and start-up pointer: HseCrystal and
// HseBypass watch the same two CR bits but expect different times. The last argument turns each
// name into part of the test's name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Rcc, StartUpTimes,
    ::testing::Values(Oscillator{"HseCrystal", kCr, HSEON, kCr, HSERDY, &T::hse_startup,
                                 &T::hse_stop, Prepare::None},
                      Oscillator{"HseBypass", kCr, HSEON, kCr, HSERDY, &T::hse_bypass_startup,
                                 &T::hse_stop, Prepare::HseBypass},
                      Oscillator{"Hsi", kCr, HSION, kCr, HSIRDY, &T::hsi_startup, &T::hsi_stop,
                                 Prepare::HsiStopped},
                      Oscillator{"PllFromHsi", kCr, PLLON, kCr, PLLRDY, &T::pll_lock,
                                 &T::pll_unlock, Prepare::None},
                      Oscillator{"Lsi", kCsr, LSION, kCsr, LSIRDY, &T::lsi_startup, &T::lsi_stop,
                                 Prepare::None},
                      Oscillator{"LseCrystal", kBdcr, LSEON, kBdcr, LSERDY, &T::lse_startup,
                                 &T::lse_stop, Prepare::BackupDomain},
                      Oscillator{"LseBypass", kBdcr, LSEON, kBdcr, LSERDY, &T::lse_bypass_startup,
                                 &T::lse_stop, Prepare::LseBypass}),
    [](const auto& param) { return std::string(param.param.name); });

// Enables the HSE and the PLL in one write, so that the PLL is asked to start while its input is
// still dead, then takes the input away again to see the lock lost.
TEST_F(RccModel, PllLocksOnlyOnceItsInputRuns) {
  // The multiplier is the field value plus 2, so 7 gives x9, and PREDIV is 0 after reset, which
  // divides by 1: 8 MHz x 9 = 72 MHz.
  wr(kCfgr, PLLSRC_HSE | pllmul_field(7));
  const chip::Picos started = chip.picos();
  set(kCr, HSEON | PLLON);
  // The two times add up. Were the lock time counted from the PLLON write, PLLRDY would already be
  // set at this point and the check below would fail.
  advance_to_just_before(started + timings.hse_startup + timings.pll_lock);
  EXPECT_TRUE(on(kCr, HSERDY));
  EXPECT_FALSE(on(kCr, PLLRDY)) << "the lock time counts from when the HSE runs";
  chip.advance(1);
  EXPECT_TRUE(on(kCr, PLLRDY));
  EXPECT_EQ(chip.rcc().pll_hz(), 72'000'000u);

  // The HSE stopped under a PLL that does not drive SYSCLK: the PLL loses its lock.
  const chip::Picos stopped = chip.picos();
  // This write takes effect because SYSCLK still comes from the HSI; a PLL driving SYSCLK would
  // hold its HSE on.
  clear(kCr, HSEON);
  // The unlock time counts from the clearing of HSEON, not from the later moment at which HSERDY
  // falls.
  advance_to_just_before(stopped + timings.pll_unlock);
  EXPECT_TRUE(on(kCr, PLLRDY));
  chip.advance(1);
  EXPECT_FALSE(on(kCr, PLLRDY));
  EXPECT_EQ(chip.rcc().pll_hz(), 0u);

  // Started without its input, it does not lock at all.
  wait(ms(5));
  // PLLON is the program's request and survives the loss of the input, while PLLRDY reports the
  // actual state. The two must not be derived from each other.
  EXPECT_TRUE(on(kCr, PLLON));
  EXPECT_FALSE(on(kCr, PLLRDY));
}

// ---------------------------------------------------------------------------------------------
// System clock switch

TEST_F(RccModel, SwitchHappensWhenTheRequestedSourceBecomesReady) {
  // SW is a standing request: it is stored at once, but SWS and the bus clock stay with the HSI
  // until PLLRDY rises. The PLL will give 4 MHz x 16 = 64 MHz.
  wr(kCfgr, SW_PLL | pllmul_field(14));  // HSI/2 x16, PLL still off
  EXPECT_EQ(sws(), SW_HSI) << "no switch to a source that is not ready";
  EXPECT_EQ(chip.hclk_hz(), 8'000'000u);

  const chip::Picos started = chip.picos();
  set(kCr, PLLON);
  // The cycles counted up to here are still 8 MHz ones. The next single cycle crosses the lock
  // time, and the switch must take effect within it.
  advance_to_just_before(started + timings.pll_lock);
  EXPECT_EQ(chip.hclk_hz(), 8'000'000u);
  chip.advance(1);
  // No register is read: the clock the bus runs on follows the switch by itself.
  EXPECT_EQ(chip.hclk_hz(), 64'000'000u);
  EXPECT_EQ(chip.rcc().sysclk_hz(), 64'000'000u);
  EXPECT_EQ(sws(), SW_PLL);
}

// Covers both ways in which a pending switch can lapse: the request changes while the source is
// starting, or the source is stopped while the request stands.
TEST_F(RccModel, SwitchIsNotMadeWhenTheRequestIsWithdrawnOrItsSourceStopped) {
  wr(kCfgr, SW_HSE);
  set(kCr, HSEON);
  wait(timings.hse_startup / 2);
  wr(kCfgr, SW_HSI);  // withdrawn before the HSE is ready
  // Half the start-up time has passed already, so the HSE is ready well before this wait ends.
  // HSERDY is checked first to show that SWS stayed at the HSI because of the withdrawal, not for
  // want of a source.
  wait(timings.hse_startup);
  EXPECT_TRUE(on(kCr, HSERDY));
  EXPECT_EQ(sws(), SW_HSI);

  wr(kCfgr, SW_PLL);
  set(kCr, PLLON);
  wait(timings.pll_lock / 2);
  // The PLL is requested but does not drive SYSCLK yet, so PLLON can be cleared. The wait that
  // follows runs past the original lock deadline, where a lock left scheduled would show up as a
  // switch.
  clear(kCr, PLLON);  // stopped before it locked
  wait(timings.pll_lock);
  EXPECT_FALSE(on(kCr, PLLRDY));
  EXPECT_EQ(sws(), SW_HSI);
  EXPECT_EQ(chip.hclk_hz(), 8'000'000u);
}

// For the PLL the input matters as well as the source, because the oscillator feeding a PLL that
// drives SYSCLK is held on with it.
enum class Driver { Hsi, Hse, PllFromHse, PllFromHsi };

struct StopAttempt {
  const char* name;
  Driver driver;
  std::uint32_t cleared;  // enable bits cleared in one CR write
  std::uint32_t kept;     // ready flags that must stay set
  std::uint32_t stopped;  // ready flags that must fall
};
void PrintTo(const StopAttempt& c, std::ostream* os) {
  *os << c.name;
}

class DrivingSource : public RccModel, public ::testing::WithParamInterface<StopAttempt> {
 protected:
  // The HSE is started in every case, and the HSI runs from reset. So each row has one oscillator
  // that is not needed and whose stop can be observed.
  void drive_from(Driver d) {
    start_hse();
    switch (d) {
      case Driver::Hsi:
        break;
      case Driver::Hse:
        switch_to(SW_HSE);
        break;
      case Driver::PllFromHse:
        // Field 4 means x6, so 8 MHz x 6 = 48 MHz. The HSI-fed case below needs field 10, x12, to
        // reach the same 48 MHz from HSI/2 = 4 MHz.
        start_pll(PLLSRC_HSE | pllmul_field(4));  // 48 MHz
        // The flash wait state has to be in place before the switch raises the clock from 8 to 48
        // MHz.
        wr(kAcr, 1);
        switch_to(SW_PLL);
        break;
      case Driver::PllFromHsi:
        start_pll(pllmul_field(10));  // 48 MHz
        wr(kAcr, 1);
        switch_to(SW_PLL);
        break;
    }
  }
};

// One CR write clears the enable bits of needed and unneeded sources together. The model must sort
// them: hold the needed ones and let the other stop, with SYSCLK unchanged.
TEST_P(DrivingSource, CannotBeStoppedWhileOthersStop) {
  const StopAttempt& a = GetParam();
  drive_from(a.driver);
  const std::uint32_t sysclk = chip.rcc().sysclk_hz();
  clear(kCr, a.cleared);
  // Ready flags fall only after a stop time, so a flag read right after the write would prove
  // nothing for either group.
  wait(ms(1));
  const std::uint32_t cr = rd(kCr);
  // Maps each ready flag that must survive to its enable bit, since the refused clear must also
  // read back as 1. For PllFromHse, PLLRDY | HSERDY yields PLLON | HSEON, while HSION is left out
  // of the check.
  const std::uint32_t kept_enables = (a.kept & HSIRDY ? HSION : 0u) |
                                     (a.kept & HSERDY ? HSEON : 0u) |
                                     (a.kept & PLLRDY ? PLLON : 0u);
  EXPECT_EQ(cr & (a.kept | kept_enables), a.kept | kept_enables) << "CR " << std::hex << cr;
  EXPECT_EQ(cr & a.stopped, 0u) << "CR " << std::hex << cr;
  EXPECT_EQ(chip.rcc().sysclk_hz(), sysclk);
}

// The PLL rows show the difference the input makes: with the same 48 MHz on SYSCLK, the HSI stops
// when the HSE feeds the PLL, and the HSE stops when the HSI does.
INSTANTIATE_TEST_SUITE_P(
    Rcc, DrivingSource,
    ::testing::Values(StopAttempt{"Hsi", Driver::Hsi, HSION | HSEON, HSIRDY, HSERDY},
                      StopAttempt{"Hse", Driver::Hse, HSEON | HSION, HSERDY, HSIRDY},
                      StopAttempt{"PllFromHse", Driver::PllFromHse, PLLON | HSEON | HSION,
                                  PLLRDY | HSERDY, HSIRDY},
                      StopAttempt{"PllFromHsi", Driver::PllFromHsi, PLLON | HSION | HSEON,
                                  PLLRDY | HSIRDY, HSERDY}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(RccModel, DrivingSourceKeepsRunningWhenClearedThroughItsBitBandAlias) {
  // An alias write reaches the register by another address, so the lock on the driving source has
  // to hold on this path as well as for whole-word writes.
  wr(bitband(kCr, 0), 0);  // HSION while the HSI drives SYSCLK
  wait(ms(1));
  EXPECT_TRUE(on(kCr, HSION | HSIRDY));

  // HSI/2 x6 = 24 MHz, low enough for the flash to run with the zero wait states set at reset.
  start_pll(pllmul_field(4));
  switch_to(SW_PLL);
  wr(bitband(kCr, 24), 0);  // PLLON while the PLL drives SYSCLK
  wait(ms(1));
  EXPECT_TRUE(on(kCr, PLLON | PLLRDY));
  // Back on the HSI, the PLL may stop.
  switch_to(SW_HSI);
  // The same write that was refused above now works, which shows that the refusal depends on what
  // drives SYSCLK and not on the alias.
  wr(bitband(kCr, 24), 0);
  wait(ms(1));
  EXPECT_EQ(rd(kCr) & (PLLON | PLLRDY), 0u);
}

// ---------------------------------------------------------------------------------------------
// Clock tree

constexpr std::uint32_t kNoPll = 0xFFFFFFFFu;

// The inputs of a clock configuration, in register codes, followed by the frequencies in Hz that
// the model must derive from them. An expected ADC clock of 0 means that it is stopped.
struct Tree {
  const char* name;
  bool hse;
  std::uint32_t pll;     // CFGR PLLSRC | PLLMUL, or kNoPll
  std::uint32_t prediv;  // CFGR2 PREDIV
  std::uint32_t sw;
  std::uint32_t dividers;  // CFGR HPRE | PPRE1 | PPRE2
  std::uint32_t adc;       // CFGR2 ADC12PRES | ADC34PRES
  std::uint32_t sysclk, hclk, pclk1, pclk2, adc12, adc34;
};
void PrintTo(const Tree& c, std::ostream* os) {
  *os << c.name;
}

class ClockTree : public RccModel, public ::testing::WithParamInterface<Tree> {};

TEST_P(ClockTree, DerivedFromTheRegisters) {
  const Tree& c = GetParam();
  // Two wait states cover the fastest row, 72 MHz, so they are set once for all rows before any
  // clock is raised.
  wr(kAcr, 2);
  if (c.hse) start_hse();
  // This writes the whole of CFGR2, so it comes before start_pll, which replaces PREDIV alone and
  // keeps the ADC codes. After the PLL start it would attempt to change the locked PREDIV in rows
  // with a nonzero one.
  wr(kCfgr2, c.adc);
  if (c.pll != kNoPll) start_pll(c.pll, c.prediv);
  // The divider fields are 0 after reset, so OR is enough to set them. They go in before the
  // switch so that the buses are already divided when SYSCLK rises.
  wr(kCfgr, rd(kCfgr) | c.dividers);
  switch_to(c.sw);
  const chip::Rcc& rcc = chip.rcc();
  EXPECT_EQ(rcc.sysclk_hz(), c.sysclk);
  EXPECT_EQ(rcc.hclk_hz(), c.hclk);
  EXPECT_EQ(rcc.pclk1_hz(), c.pclk1);
  EXPECT_EQ(rcc.pclk2_hz(), c.pclk2);
  EXPECT_EQ(rcc.adc_async_clock_hz(0), c.adc12);
  EXPECT_EQ(rcc.adc_async_clock_hz(1), c.adc34);
}

// PREDIV divides by its value plus 1: in HseThirdTimes9, 8 MHz / 3 x 9 must give exactly 24 MHz,
// which a quotient truncated before the multiplication would miss. Bus clocks round down: in
// AhbDiv512, 8 MHz / 512 = 15625 Hz, then / 16 = 976 and / 8 = 1953. PLLMUL field 15 stays at x16,
// like field 14, and HPRE codes below 8 and PPRE codes below 4 do not divide.
INSTANTIATE_TEST_SUITE_P(
    Rcc, ClockTree,
    ::testing::Values(
        Tree{"AtReset", false, kNoPll, 0, SW_HSI, 0, 0,  //
             8'000'000, 8'000'000, 8'000'000, 8'000'000, 0, 0},
        Tree{"HsiHalfTimes16", false, pllmul_field(14), 0, SW_PLL, ppre1(4),
             adc12pres(0x10) | adc34pres(0x11),  //
             64'000'000, 64'000'000, 32'000'000, 64'000'000, 64'000'000, 32'000'000},
        Tree{"PllmulField15IsTimes16", false, pllmul_field(15), 0, SW_PLL, ppre1(4), 0,  //
             64'000'000, 64'000'000, 32'000'000, 64'000'000, 0, 0},
        Tree{"HseThirdTimes9", true, PLLSRC_HSE | pllmul_field(7), 2, SW_PLL, 0,
             adc12pres(0x12),  //
             24'000'000, 24'000'000, 24'000'000, 24'000'000, 6'000'000, 0},
        Tree{"HseTimes9", true, PLLSRC_HSE | pllmul_field(7), 0, SW_PLL, ppre1(4),
             adc12pres(0x10) | adc34pres(0x13),  //
             72'000'000, 72'000'000, 36'000'000, 72'000'000, 72'000'000, 12'000'000},
        Tree{"HseSixteenthTimes2", true, PLLSRC_HSE | pllmul_field(0), 15, SW_PLL, 0, 0,  //
             1'000'000, 1'000'000, 1'000'000, 1'000'000, 0, 0},
        Tree{"HseDirectAhbDiv2", true, kNoPll, 0, SW_HSE, hpre(8) | ppre2(5), 0,  //
             8'000'000, 4'000'000, 4'000'000, 1'000'000, 0, 0},
        Tree{"AhbDiv512", false, kNoPll, 0, SW_HSI, hpre(15) | ppre1(7) | ppre2(6), 0,  //
             8'000'000, 15'625, 976, 1'953, 0, 0},
        Tree{"LowCodesDivideBy1", false, kNoPll, 0, SW_HSI, hpre(7) | ppre1(3) | ppre2(2), 0,
             8'000'000, 8'000'000, 8'000'000, 8'000'000, 0, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(RccModel, AdcPrescalerCodes) {
  struct Code {
    std::uint32_t code, divider;  // divider 0: clock stopped
  };
  // Bit 4 of a code turns the clock on, so codes below 0x10 give 0 whatever their low bits. The
  // divider tops out at 256: 0x1F gives the same as 0x1B.
  const std::vector<Code> codes = {
      {0x00, 0},  {0x07, 0},   {0x0F, 0},   {0x10, 1},   {0x11, 2},  {0x12, 4},
      {0x13, 6},  {0x14, 8},   {0x15, 10},  {0x16, 12},  {0x17, 16}, {0x18, 32},
      {0x19, 64}, {0x1A, 128}, {0x1B, 256}, {0x1F, 256},
  };
  start_pll(pllmul_field(14));  // 64 MHz, left off SYSCLK
  for (const Code& c : codes) {
    // The test for 0 stands for the stopped clock and also keeps the division from being by zero.
    // Code 0x16, for example, gives 64 MHz / 12 = 5333333 Hz, rounded down.
    const std::uint32_t want = c.divider ? 64'000'000u / c.divider : 0u;
    // A whole-register write, so the other ADC prescaler goes back to 0 and its clock must read 0.
    // PREDIV is written as the 0 it already holds, so the running PLL's locked field is not
    // changed.
    wr(kCfgr2, adc12pres(c.code));
    EXPECT_EQ(chip.rcc().adc_async_clock_hz(0), want) << "ADC12PRES " << std::hex << c.code;
    EXPECT_EQ(chip.rcc().adc_async_clock_hz(1), 0u);
    wr(kCfgr2, adc34pres(c.code));
    EXPECT_EQ(chip.rcc().adc_async_clock_hz(1), want) << "ADC34PRES " << std::hex << c.code;
    EXPECT_EQ(chip.rcc().adc_async_clock_hz(0), 0u);
  }
  // No clock from a PLL that does not run.
  wr(kCfgr2, adc12pres(0x10) | adc34pres(0x10));
  clear(kCr, PLLON);
  wait(timings.pll_unlock);
  EXPECT_EQ(chip.rcc().adc_async_clock_hz(0), 0u);
  EXPECT_EQ(chip.rcc().adc_async_clock_hz(1), 0u);
}

// Bit 29 is set before bit 28, so that swapped indices would show: after the first write ADC index
// 1 has its clock and index 0 has none.
TEST_F(RccModel, AdcBusAndPowerInterfaceClocksFollowTheirEnableBits) {
  EXPECT_FALSE(chip.rcc().adc_bus_clock(0));
  EXPECT_FALSE(chip.rcc().adc_bus_clock(1));
  EXPECT_FALSE(chip.rcc().pwr_clock());
  set(kAhbenr, 1u << 29);
  EXPECT_FALSE(chip.rcc().adc_bus_clock(0));
  EXPECT_TRUE(chip.rcc().adc_bus_clock(1));
  set(kAhbenr, 1u << 28);
  EXPECT_TRUE(chip.rcc().adc_bus_clock(0));
  set(kApb1enr, PWREN);
  EXPECT_TRUE(chip.rcc().pwr_clock());
}

// ---------------------------------------------------------------------------------------------
// Fields the hardware locks

TEST_F(RccModel, PllSettingsAreLockedWhilePllonIsSet) {
  start_pll(pllmul_field(7));  // HSI/2 x9 = 36 MHz
  // Mixes locked and free fields in one write. The lock must work field by field: the PLL bits
  // keep their old value while HPRE and PPRE1 take the new one.
  wr(kCfgr, PLLSRC_HSE | pllmul_field(14) | hpre(8) | ppre1(4));
  wr(kCfgr2, 5 | adc12pres(0x10));
  const std::uint32_t cfgr = rd(kCfgr);
  EXPECT_EQ(cfgr & (PLLSRC_HSE | PLLMUL), pllmul_field(7)) << "PLLSRC and PLLMUL kept";
  EXPECT_EQ(cfgr & (hpre(15) | ppre1(7)), hpre(8) | ppre1(4)) << "the rest is written";
  EXPECT_EQ(rd(kCfgr2), adc12pres(0x10)) << "PREDIV kept, ADC12PRES written";
  EXPECT_EQ(chip.rcc().pll_hz(), 36'000'000u);
  // Repeats the PLL fields with their present values while PLLON is 1. That must add no entry to
  // the list of broken rules compared at the end.
  wr(kCfgr, rd(kCfgr) | hpre(9));  // the PLL fields as they are: nothing ignored

  // No wait follows: the fields open as soon as PLLON reads 0, although PLLRDY has yet to fall.
  clear(kCr, PLLON);
  wr(kCfgr, PLLSRC_HSE | pllmul_field(14));
  wr(kCfgr2, 5);
  EXPECT_EQ(rd(kCfgr) & (PLLSRC_HSE | PLLMUL), PLLSRC_HSE | pllmul_field(14));
  EXPECT_EQ(rd(kCfgr2), 5u);
  // The two writes that changed a locked field are noted as ignored, and only they.
  EXPECT_EQ(test::broken_rules(chip), (std::vector<std::string>{"pll-setting-locked at RCC CFGR",
                                                                "pll-setting-locked at RCC CFGR2"}))
      << violations();
}

// HSEBYP is judged by the value HSEON had before the write. That is why setting both from off
// works, while clearing both together leaves HSEBYP set.
TEST_F(RccModel, HsebypChangesOnlyWhileTheHseIsOff) {
  start_hse();  // crystal
  set(kCr, HSEBYP);
  EXPECT_FALSE(on(kCr, HSEBYP)) << "HSEBYP written while HSEON is 1";
  clear(kCr, HSEON);
  wait(timings.hse_stop);
  set(kCr, HSEBYP);
  EXPECT_TRUE(on(kCr, HSEBYP));
  // Both in one write from off: the external clock is used at once.
  clear(kCr, HSEBYP);
  wr(kCr, rd(kCr) | HSEON | HSEBYP);
  // Waits for the bypass time, not the crystal's, so HSERDY here depends on the bypass having been
  // taken in the same write as HSEON.
  wait(timings.hse_bypass_startup);
  EXPECT_TRUE(on(kCr, HSEBYP | HSERDY));
  clear(kCr, HSEON | HSEBYP);
  EXPECT_TRUE(on(kCr, HSEBYP)) << "cleared in the same write that stops the HSE";
  // HSEON is now 0, so a second write can clear the bit, without waiting for the HSE to finish
  // stopping.
  clear(kCr, HSEBYP);
  EXPECT_FALSE(on(kCr, HSEBYP));
}

// ---------------------------------------------------------------------------------------------
// Bit-band aliases

struct Alias {
  const char* name;
  std::uint32_t reg;
  unsigned bit;
  Prepare prepare;
};
void PrintTo(const Alias& c, std::ostream* os) {
  *os << c.name;
}

class BitBand : public RccModel, public ::testing::WithParamInterface<Alias> {};

// Compares the whole register before and after each alias write. No time passes in between, so a
// ready flag cannot rise and disturb the comparison, even when PLLON or LSION is set.
TEST_P(BitBand, WritesOneBitAndReadsItBack) {
  const Alias& a = GetParam();
  // HSION is 1 after reset, but the test starts from a bit that reads 0. With the HSE on SYSCLK
  // the HSI can be stopped, and the final write of 0 is accepted too.
  if (a.prepare == Prepare::HsiStopped) {
    start_hse();
    switch_to(SW_HSE);
    clear(kCr, HSION);
    wait(timings.hsi_stop);
  }
  if (a.prepare == Prepare::BackupDomain) open_backup_domain();
  const std::uint32_t alias = bitband(a.reg, a.bit);
  const std::uint32_t mask = 1u << a.bit;
  const std::uint32_t before = rd(a.reg);
  ASSERT_EQ(before & mask, 0u);
  EXPECT_EQ(chip.read(alias, 4), 0u);
  // Reads the next bit through its own alias, four bytes on, to catch an alias that returns the
  // wrong bit. It needs a.bit + 1 to be a valid bit, so bit 31 cannot be a row.
  EXPECT_EQ(chip.read(bitband(a.reg, a.bit + 1), 4), (before >> (a.bit + 1)) & 1u)
      << "the neighbouring bit";

  wr(alias, 1);
  EXPECT_EQ(rd(a.reg), before | mask) << "only the one bit changes";
  EXPECT_EQ(chip.read(alias, 4), 1u);
  wr(alias, 0);
  EXPECT_EQ(rd(a.reg), before);
  EXPECT_EQ(chip.read(alias, 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rcc, BitBand,
                         ::testing::Values(Alias{"HSION", kCr, 0, Prepare::HsiStopped},
                                           Alias{"PLLON", kCr, 24, Prepare::None},
                                           Alias{"BDRST", kBdcr, 16, Prepare::BackupDomain},
                                           Alias{"LSION", kCsr, 0, Prepare::None}),
                         [](const auto& param) { return std::string(param.param.name); });

// Checks the formula against literal addresses. For BDCR bit 16: offset 0x21020 x 32 = 0x420400,
// plus 16 x 4 = 0x40, on the base 0x42000000 gives 0x42420440.
TEST_F(RccModel, BitBandAliasesSitWhereTheClockCodeWritesThem) {
  EXPECT_EQ(bitband(kCr, 0), 0x42420000u);
  EXPECT_EQ(bitband(kCr, 24), 0x42420060u);
  EXPECT_EQ(bitband(kBdcr, 16), 0x42420440u);
  EXPECT_EQ(bitband(kCsr, 0), 0x42420480u);
  // Started through the alias, the PLL locks like after a word write.
  wr(0x42420060u, 1);
  wait(timings.pll_lock);
  EXPECT_EQ(chip.read(0x42420064u, 4), 1u) << "PLLRDY through its alias";
  wr(0x42420480u, 1);
  wait(timings.lsi_startup);
  EXPECT_TRUE(on(kCsr, LSIRDY));
}

// ---------------------------------------------------------------------------------------------
// Clock-ready interrupt flags

TEST_F(RccModel, ReadyInterruptFlags) {
  constexpr std::uint32_t LSIRDYF = 1u << 0, PLLRDYF = 1u << 4, LSIRDYIE = 1u << 8,
                          PLLRDYIE = 1u << 12, LSIRDYC = 1u << 16;
  set(kCsr, LSION);
  wait(timings.lsi_startup);
  EXPECT_EQ(rd(kCir), 0u) << "a rise with its interrupt disabled raises no flag";
  clear(kCsr, LSION);
  // The flag is raised by the rise of LSIRDY, so the LSI must have stopped fully for the next
  // start to produce a new one.
  wait(timings.lsi_stop);

  wr(kCir, LSIRDYIE | PLLRDYIE | 0x9Fu);  // the flags themselves are read-only
  EXPECT_EQ(rd(kCir), LSIRDYIE | PLLRDYIE);
  set(kCsr, LSION);
  set(kCr, PLLON);
  // Waits for the PLL's lock time alone, so the LSI's start-up time has to fit within it for
  // LSIRDYF to be set as well.
  wait(timings.pll_lock);
  EXPECT_EQ(rd(kCir), LSIRDYIE | PLLRDYIE | LSIRDYF | PLLRDYF);

  wr(kCir, 0);  // enables off; writing 0 to the clear bits clears nothing
  EXPECT_EQ(rd(kCir), LSIRDYF | PLLRDYF);
  // Bit 16 clears bit 0. PLLRDYF, whose clear bit was written as 0, must survive.
  wr(kCir, LSIRDYC);
  EXPECT_EQ(rd(kCir), PLLRDYF) << "write 1 to clear, and the clear bit reads 0";
}

// ---------------------------------------------------------------------------------------------
// Reset values, read-only and reserved bits

TEST_F(RccModel, PowerOnResetValues) {
  struct Value {
    std::uint32_t address, value;
  };
  const std::vector<Value> values = {
      {kCr, 0x00000083u | (chip::Rcc::kHsiCalibration << 8)},
      {kCfgr, 0},
      {kCir, 0},
      {kApb2rstr, 0},
      {kApb1rstr, 0},
      {kAhbenr, 0x14},
      {kApb2enr, 0},
      {kApb1enr, 0},
      {kBdcr, 0},
      {kCsr, 0x0C000000u},
      {kAhbrstr, 0},
      {kCfgr2, 0},
      {kCfgr3, 0},
      {kAcr, 0x30},
      {kPwrCr, 0},
  };
  // Run twice with the same table, so that reset() is held to the very state of a newly built
  // chip. `when` tells the two passes apart in a failure message.
  auto check = [&](const char* when) {
    for (const Value& v : values)
      EXPECT_EQ(rd(v.address), v.value) << chip.describe(v.address) << " " << when;
    EXPECT_EQ(chip.hclk_hz(), 8'000'000u) << when;
  };
  check("at power-on");

  // Everything moved, then a power-on reset of the three blocks.
  run_at_72mhz();
  open_backup_domain();
  // Written after the domain is opened, so that BDCR really leaves its reset value; otherwise the
  // check after the reset could pass without testing it.
  wr(kBdcr, LSEON | 0x100);
  wr(kCir, 0x1F00);
  set(kCsr, LSION);
  wr(kCfgr3, 0x3);
  set(kAhbenr, 1u << 28);
  // Three seconds give the oscillators started above time to come up, so the reset has running
  // sources and raised flags to undo, not just written bits.
  wait(ms(3000));
  chip.rcc().reset();
  chip.flash().reset();
  chip.pwr().reset();
  check("after reset()");
}

TEST_F(RccModel, ReadOnlyAndReservedBits) {
  struct Case {
    std::uint32_t address, written, read;
  };
  // The rows run in order on one chip with no reset between them, and some rely on it: the first
  // CSR row finds the reset flags still set, the second clears them. In the ACR rows 0x3A shows
  // PRFTBS set along with PRFTBE, and 0x02 shows both gone.
  const std::vector<Case> cases = {
      // HSICAL is factory-set; HSIRDY is the hardware's; bit 2 is reserved.
      {kCr, 0x0000FF06u | HSION, 0x00000003u | (chip::Rcc::kHsiCalibration << 8)},
      // SWS is read-only (SW 0 asks for the HSI, already in use); bits 15:14 and 31:27 reserved.
      {kCfgr, 0xFFFFFFF0u, 0x07FF3FF0u},
      {kCfgr2, 0xFFFFFFFFu, 0x00003FFFu},
      {kCfgr3, 0xFFFFFFFFu, 0x00FF0333u},
      // The reset flags are read-only ...
      {kCsr, 0xFE000000u, 0x0C000000u},
      // ... and RMVF clears them; it reads 0 itself.
      {kCsr, 0x01000000u, 0u},
      {kAcr, 0xFFFFFFFAu, 0x3Au},
      {kAcr, 0x00000002u, 0x02u},  // PRFTBS follows PRFTBE off
  };
  for (const Case& c : cases) {
    wr(c.address, c.written);
    EXPECT_EQ(rd(c.address), c.read)
        << chip.describe(c.address) << " written with " << std::hex << c.written;
  }
}

// ---------------------------------------------------------------------------------------------
// The hardware's side

TEST_F(RccModel, HardwareStateOfARunningPllDrivingSysclk) {
  // set_hardware can place bits that a bus write cannot, such as ready flags and SWS. The sources
  // are made ready first, then CFGR names the PLL in both SW and SWS, so no start-up time has to
  // pass.
  ASSERT_TRUE(chip.set_hardware(kCr, HSION | HSIRDY | HSEON | HSERDY | PLLON | PLLRDY));
  ASSERT_TRUE(
      chip.set_hardware(kCfgr, PLLSRC_HSE | pllmul_field(7) | ppre1(4) | SW_PLL | (SW_PLL << 2)));
  ASSERT_TRUE(chip.set_hardware(kCfgr2, adc12pres(0x10)));
  EXPECT_EQ(rd(kCr) & (HSERDY | PLLRDY), HSERDY | PLLRDY);
  EXPECT_EQ(sws(), SW_PLL);
  EXPECT_EQ(chip.rcc().sysclk_hz(), 72'000'000u);
  EXPECT_EQ(chip.hclk_hz(), 72'000'000u);
  EXPECT_EQ(chip.rcc().pclk1_hz(), 36'000'000u);
  EXPECT_EQ(chip.rcc().adc_async_clock_hz(0), 72'000'000u);
  // The state set from the hardware's side must carry the same locks as one reached by register
  // writes: both clears are refused.
  clear(kCr, PLLON | HSEON);
  wait(ms(1));
  EXPECT_EQ(rd(kCr) & (HSERDY | PLLRDY), HSERDY | PLLRDY) << "it drives SYSCLK";
}

TEST_F(RccModel, HardwareFlagsReadAsSetThenFollowTheirEnableBits) {
  // These flags ignore ones written over the bus, so setting them from the hardware's side is the
  // way to have them pending without running an oscillator.
  ASSERT_TRUE(chip.set_hardware(kCir, 0x1Fu));
  EXPECT_EQ(rd(kCir), 0x1Fu) << "pending ready flags";
  wr(kCir, 0);
  EXPECT_EQ(rd(kCir), 0x1Fu);

  // HSERDY set without HSEON: it reads set now and falls after the stop time.
  ASSERT_TRUE(chip.set_hardware(kCr, HSION | HSIRDY | HSERDY));
  EXPECT_TRUE(on(kCr, HSERDY));
  wait(timings.hse_stop);
  EXPECT_FALSE(on(kCr, HSERDY));
  // HSEON without HSERDY: the oscillator starts now.
  ASSERT_TRUE(chip.set_hardware(kCr, HSION | HSIRDY | HSEON));
  EXPECT_FALSE(on(kCr, HSERDY));
  wait(timings.hse_startup);
  EXPECT_TRUE(on(kCr, HSERDY));

  // Done without opening the backup domain first: the hardware's side is not bound by the write
  // protection that a bus write meets.
  ASSERT_TRUE(chip.set_hardware(kBdcr, LSEON | LSERDY | 0x200));
  EXPECT_EQ(rd(kBdcr), LSEON | LSERDY | 0x200u);
  ASSERT_TRUE(chip.set_hardware(kCsr, LSIRDY));
  EXPECT_TRUE(on(kCsr, LSIRDY));
}

TEST_F(RccModel, RegistersAreNamed) {
  const std::vector<std::pair<std::uint32_t, std::string>> names = {
      {kCr, "RCC CR"},
      {kCfgr, "RCC CFGR"},
      {kCir, "RCC CIR"},
      {kApb2rstr, "RCC APB2RSTR"},
      {kApb1rstr, "RCC APB1RSTR"},
      {kAhbenr, "RCC AHBENR"},
      {kApb2enr, "RCC APB2ENR"},
      {kApb1enr, "RCC APB1ENR"},
      {kBdcr, "RCC BDCR"},
      {kCsr, "RCC CSR"},
      {kAhbrstr, "RCC AHBRSTR"},
      {kCfgr2, "RCC CFGR2"},
      {kCfgr3, "RCC CFGR3"},
      {kAcr, "FLASH ACR"},
      {kPwrCr, "PWR CR"},
      {bitband(kBdcr, 16), "RCC BDCR bit 16 (bit-band)"},
  };
  for (const auto& [address, name] : names) EXPECT_EQ(chip.describe(address), name);
  // Uses chip.read directly because the fixture's rd() reports a failure when an address has no
  // register, which is the expected result here.
  EXPECT_FALSE(chip.read(kRcc + 0x34, 4).has_value()) << "no register past CFGR3";
}

}  // namespace
}  // namespace rcc_model
