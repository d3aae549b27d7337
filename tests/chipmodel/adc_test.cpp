// The ADC model on its own, driven through the chip's bus the way firmware would drive it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "chipmodel/chip.h"
#include "tests/support/violations.h"

namespace {

constexpr std::uint32_t kRccCr = 0x40021000u, kRccCfgr = 0x40021004u, kRccAhbenr = 0x40021014u,
                        kRccCfgr2 = 0x4002102Cu;
// Each bit clocks the registers of two converters and of their common block. With the bit off,
// reads give 0 and writes are ignored, and both are noted as violations.
constexpr std::uint32_t kAdc12En = 1u << 28, kAdc34En = 1u << 29;

// Slot 0 is a filler so that the converter number 1 to 4 indexes the table directly. Common blocks
// are indexed by pair from 0: pair 0 serves ADC1 and ADC2, pair 1 serves ADC3 and ADC4.
constexpr std::uint32_t kAdcBase[] = {0, 0x50000000u, 0x50000100u, 0x50000400u, 0x50000500u};
constexpr std::uint32_t kCommonBase[] = {0x50000300u, 0x50000700u};

// Register offsets.
constexpr std::uint32_t ISR = 0x00, CR = 0x08, CFGR = 0x0C, SMPR1 = 0x14, SMPR2 = 0x18, SQR1 = 0x30,
                        SQR2 = 0x34, SQR3 = 0x38, SQR4 = 0x3C, DR = 0x40, OFR1 = 0x60,
                        DIFSEL = 0xB0, CALFACT = 0xB4;
constexpr std::uint32_t CSR = 0x0, CCR = 0x8, CDR = 0xC;

// ISR flags.
constexpr std::uint32_t ADRDY = 0x1, EOSMP = 0x2, EOC = 0x4, EOS = 0x8, OVR = 0x10, JEOS = 0x40;
// CR bits.
constexpr std::uint32_t ADEN = 1u << 0, ADDIS = 1u << 1, ADSTART = 1u << 2, JADSTART = 1u << 3,
                        ADSTP = 1u << 4, JADSTP = 1u << 5, ADCALDIF = 1u << 30, ADCAL = 1u << 31;
// The three legal values of the two ADVREGEN bits, 29:28: 10 is off, 00 is the step between, 01 is
// on. Off is not zero, so a CR written as plain 0 puts the regulator in the intermediate state.
// The mask ADVREGEN is also the reserved value 11.
constexpr std::uint32_t REG_OFF = 0x20000000u, REG_MID = 0x00000000u, REG_ON = 0x10000000u;
constexpr std::uint32_t ADVREGEN = 0x30000000u;
// CFGR bits.
constexpr std::uint32_t ALIGN = 1u << 5, OVRMOD = 1u << 12, CONT = 1u << 13;
// Common CCR bits.
constexpr std::uint32_t VREFEN = 1u << 22, TSEN = 1u << 23, VBATEN = 1u << 24;

constexpr double kVdda = 3.3;
// The part's offset error with CALFACT 0: its factors 69 (single-ended) and 66 (differential)
// in steps of 1/16 LSB, rounded.
constexpr long kUncalibratedLsb = 4;

constexpr std::uint32_t at(int adc, std::uint32_t offset) {
  return kAdcBase[adc] + offset;
}
constexpr std::uint32_t common_at(int pair, std::uint32_t offset) {
  return kCommonBase[pair] + offset;
}

// The ideal 12-bit code of a single-ended input.
long code_of(double volts) {
  // lround rounds halves away from zero, which matters at mid-scale: 1.65 V gives 0.5 * 4095 =
  // 2047.5 and so 2048, the value many tests expect. 1.0 V gives 1240.9, so 1241.
  return std::lround(volts / kVdda * 4095.0);
}

// GoogleTest builds a new fixture for each test, so registers, simulated time and the list of
// violations start afresh every time. The helpers below act on this fixture's chip; tests that
// make a second chip must write its registers directly.
class AdcModel : public ::testing::Test {
 protected:
  AdcModel() {
    // The bus clocks come first: the CCR writes of set_ckmode would be ignored, and noted as
    // violations, while a pair is unclocked.
    chip.write(kRccAhbenr, 4, chip.peek(kRccAhbenr).value_or(0) | kAdc12En | kAdc34En);
    // Both pairs on HCLK/1: one ADC clock cycle is one CPU cycle.
    set_ckmode(0, 1);
    set_ckmode(1, 1);
  }

  // Reads through the bus, so side effects happen: reading DR clears EOC. An address without a
  // register fails the test but lets it go on with 0xDEADBEEF. A register whose bus clock is off
  // still exists and reads 0.
  std::uint32_t rd(std::uint32_t address) {
    const auto v = chip.read(address, 4);
    EXPECT_TRUE(v.has_value()) << "no register at " << chip.describe(address);
    return v.value_or(0xDEADBEEFu);
  }
  void wr(std::uint32_t address, std::uint32_t value) {
    EXPECT_TRUE(chip.write(address, 4, value)) << "no register at " << chip.describe(address);
  }
  std::uint32_t rd(int adc, std::uint32_t offset) { return rd(at(adc, offset)); }
  void wr(int adc, std::uint32_t offset, std::uint32_t value) { wr(at(adc, offset), value); }
  // Sets bits of a register by read-modify-write, as the drivers do.
  void set(int adc, std::uint32_t offset, std::uint32_t bits) {
    // Fit for registers that hold what is written. On ISR it would write back the flags it read as
    // ones and thereby clear them, so tests write ISR with wr alone.
    wr(adc, offset, rd(adc, offset) | bits);
  }
  // True when all the given bits are set, whereas cr_has below is true when at least one is. So
  // EXPECT_FALSE(flag(1, A | B)) still passes with one of the two up, while EXPECT_FALSE(cr_has(1,
  // A | B)) needs both down.
  bool flag(int adc, std::uint32_t bits) { return (rd(adc, ISR) & bits) == bits; }
  bool cr_has(int adc, std::uint32_t bits) { return (rd(adc, CR) & bits) != 0; }

  // CKMODE is bits 17:16 of the common CCR: 0 selects the asynchronous clock from the PLL, 1 is
  // HCLK/1 and 3 is HCLK/4. Mode 1 is therefore 0x10000, the value the tests with their own chip
  // write by hand. The other CCR bits are kept.
  void set_ckmode(int pair, std::uint32_t mode) {
    const std::uint32_t ccr = chip.peek(common_at(pair, CCR)).value_or(0);
    wr(common_at(pair, CCR), (ccr & ~0x30000u) | (mode << 16));
  }
  void set_common(int pair, std::uint32_t bits) {
    wr(common_at(pair, CCR), rd(common_at(pair, CCR)) | bits);
  }

  void wait_cycles(chip::Cycles n) { chip.advance(n); }
  // Turns microseconds into picoseconds and lets the chip say how many CPU cycles reach that
  // moment, so it holds at whatever CPU clock is set. At 8 MHz, 3 us are 24 cycles of 125 ns.
  void wait_us(double us) {
    chip.advance(chip.cycles_until(chip.picos() + static_cast<chip::Picos>(us * 1e6)));
  }

  // Regulator 10 -> 00 -> 01 and its start-up time.
  void regulator_on(int adc) {
    // Both writes replace the whole of CR, so ADEN, ADCALDIF and the rest go to 0; call this on a
    // converter that is idle. The middle step is needed because a direct change from 10 to 01 is
    // ignored. The 10 us let the regulator settle, or the next ADCAL or ADEN is noted as too
    // early.
    wr(adc, CR, REG_MID);
    wr(adc, CR, REG_ON);
    wait_us(10);
  }
  void enable(int adc) {
    set(adc, CR, ADEN);
    // ADRDY comes 14 ADC clock cycles after ADEN, which are 14 CPU cycles only with CKMODE 1. A
    // slower ADC clock needs a longer wait than this. The ASSERT leaves this helper but not the
    // calling test.
    wait_cycles(14);
    ASSERT_TRUE(flag(adc, ADRDY)) << "ADC" << adc << " not ready";
  }
  void calibrate(int adc, bool differential) {
    // The mode goes in before ADCAL because ADCALDIF holds its value while a calibration runs. The
    // converter must be disabled with its regulator settled, as ADCAL is ignored while ADEN is
    // set. A calibration lasts 112 ADC clock cycles.
    wr(adc, CR, (rd(adc, CR) & ~ADCALDIF) | (differential ? ADCALDIF : 0));
    set(adc, CR, ADCAL);
    wait_cycles(112);
    ASSERT_FALSE(cr_has(adc, ADCAL)) << "ADC" << adc << " calibration did not end";
  }
  // Regulator on, calibrated for single-ended inputs, enabled and ready.
  void bring_up(int adc) {
    // The order is fixed: calibration needs the regulator running and ADEN still 0, so enabling
    // comes last.
    regulator_on(adc);
    calibrate(adc, false);
    enable(adc);
  }
  // One rank of `channel` at sampling code `smp`.
  void one_rank(int adc, unsigned channel, unsigned smp = 0) {
    // Rank 1 sits in bits 10:6 of SQR1, and the length field in bits 3:0 stays 0, which means one
    // conversion. Sampling codes take three bits per channel, channels 1 to 9 in SMPR1 and 10 to
    // 18 in SMPR2: channel 16 lands at bit 18. Writing the whole register sets the other channels
    // in it to code 0.
    wr(adc, SQR1, channel << 6);
    if (channel < 10) {
      wr(adc, SMPR1, smp << (3 * channel));
    } else {
      wr(adc, SMPR2, smp << (3 * (channel - 10)));
    }
  }
  // Starts a single conversion and returns DR once EOC is up (at most 10 ms of waiting).
  std::uint32_t convert_once(int adc) {
    set(adc, CR, ADSTART);
    // Eight cycles are 1 us at 8 MHz, so the loop gives up after 10 ms. The final DR read clears
    // EOC, which is what lets a second call wait for its own result instead of seeing the old
    // flag.
    for (int i = 0; i < 10000 && !flag(adc, EOC); ++i) wait_cycles(8);
    EXPECT_TRUE(flag(adc, EOC)) << "no end of conversion on ADC" << adc;
    return rd(adc, DR);
  }
  // Searches the text of the violations noted since the chip was made, so a match may come from an
  // earlier step of the test. Tests that care about a single step compare violation_count before
  // and after it.
  bool violation_mentions(const std::string& text) const {
    for (const auto& v : chip.violations()) {
      if (v.text().find(text) != std::string::npos) return true;
    }
    return false;
  }

  chip::Chip chip;
};

// ---------------------------------------------------------------------------------------------
// Voltage regulator

TEST_F(AdcModel, RegulatorMustPassThroughTheIntermediateState) {
  EXPECT_EQ(rd(1, CR), REG_OFF) << "reset value";
  wr(1, CR, REG_ON);
  EXPECT_EQ(rd(1, CR) & ADVREGEN, REG_OFF) << "10 -> 01 in one write is ignored";
  wr(1, CR, REG_MID);
  EXPECT_EQ(rd(1, CR) & ADVREGEN, REG_MID);
  wr(1, CR, REG_ON);
  EXPECT_EQ(rd(1, CR) & ADVREGEN, REG_ON);
  wr(1, CR, ADVREGEN);
  EXPECT_EQ(rd(1, CR) & ADVREGEN, REG_ON) << "11 is not a state";
  wr(1, CR, REG_OFF);
  EXPECT_EQ(rd(1, CR) & ADVREGEN, REG_ON) << "01 -> 10 in one write is ignored";
  wr(1, CR, REG_MID);
  wr(1, CR, REG_OFF);
  EXPECT_EQ(rd(1, CR) & ADVREGEN, REG_OFF);
  EXPECT_EQ(rd(2, CR), REG_OFF) << "the other converter is untouched";
  // Each skipping write is noted as ignored; the reserved 11 is not a step at all.
  EXPECT_EQ(test::broken_rules(chip), (std::vector<std::string>{"adc-regulator-step at ADC1 CR",
                                                                "adc-regulator-step at ADC1 CR"}))
      << test::violation_listing(chip);
  EXPECT_NE(chip.violations().front().detail.find("ADVREGEN 10 to 01 without passing 00"),
            std::string::npos)
      << test::violation_listing(chip);
}

// The regulator leaving 01 takes the converter's supply: whatever it was doing stops, and it
// is off as if never enabled. Each case is noted once.
TEST_F(AdcModel, TakingTheRegulatorAwayStopsTheConverter) {
  struct Case {
    const char* name;  // as the note says it
    bool calibrating;  // else enabled and converting continuously
  };
  for (const Case c : {Case{"enabled", false}, Case{"calibrating", true}}) {
    SCOPED_TRACE(c.name);
    // Both cases share one chip. The reset puts the converter's registers back, but the violations
    // already noted remain, which is why the test counts from a size taken just before the
    // regulator goes.
    chip.adc(1).reset();
    regulator_on(1);
    one_rank(1, 1);
    if (c.calibrating) {
      set(1, CR, ADCAL);
      // Well inside the 112 cycles, so the calibration is cut short before its factor is loaded.
      wait_cycles(50);
    } else {
      enable(1);
      wr(1, CFGR, CONT | OVRMOD);
      set(1, CR, ADSTART);
      wait_cycles(100);
      ASSERT_TRUE(flag(1, EOC));
    }
    const std::size_t noted = chip.violations().size();
    // Writing the bits back as they read shows that the model itself drops them: the write asks
    // for ADEN, ADSTART or ADCAL to stay, and CR still reads 0 afterwards.
    wr(1, CR, rd(1, CR) & ~ADVREGEN);  // 01 -> 00, the other bits as they read
    EXPECT_EQ(rd(1, CR), REG_MID) << "ADEN, ADSTART and ADCAL fall with the supply";
    EXPECT_FALSE(flag(1, ADRDY));
    wr(1, ISR, EOSMP | EOC | EOS | OVR);
    wait_cycles(1000);
    EXPECT_EQ(rd(1, ISR), 0u) << "nothing samples or converts any more";
    EXPECT_EQ(rd(1, CALFACT), 0u) << "a calibration cut short leaves no factor";
    // 00 to 10 is a legal step, so it adds no second violation to the one for leaving 01.
    wr(1, CR, REG_OFF);
    ASSERT_EQ(chip.violations().size(), noted + 1) << test::violation_listing(chip);
    EXPECT_EQ(chip.violations().back().rule, chip::Rule::AdcRegulatorRemoved);
    EXPECT_NE(chip.violations().back().detail.find(c.name), std::string::npos);
  }
}

TEST_F(AdcModel, CrReservedBitsReadZero) {
  // The mask covers bits 27:6, those between the request bits and ADVREGEN.
  wr(1, CR, REG_MID | 0x0FFFFFC0u);
  EXPECT_EQ(rd(1, CR), REG_MID);
}

TEST_F(AdcModel, EnablingOrCalibratingBeforeTheRegulatorSettledIsNotedNotRefused) {
  wr(1, CR, REG_MID);
  wr(1, CR, REG_ON);
  wait_us(3);
  set(1, CR, ADCAL);
  EXPECT_TRUE(violation_mentions("ADC1 CR: calibrated 3.0 us after its voltage regulator"))
      << test::violation_listing(chip);
  wr(2, CR, REG_MID);
  wr(2, CR, REG_ON);
  wait_us(1);
  set(2, CR, ADEN);
  EXPECT_TRUE(violation_mentions("ADC2 CR: enabled 1.0 us after its voltage regulator"));
  // One wait serves both converters: 112 cycles finish the calibration of ADC1 and are far more
  // than the 14 that ADC2 needs to become ready.
  wait_cycles(112);
  EXPECT_FALSE(cr_has(1, ADCAL)) << "the calibration runs anyway";
  EXPECT_TRUE(flag(2, ADRDY)) << "so does the enable";

  // The violations provoked above are still listed, so the well-behaved sequence on ADC3 is judged
  // by the count not growing.
  const auto before = chip.violation_count();
  regulator_on(3);
  calibrate(3, false);
  enable(3);
  EXPECT_EQ(chip.violation_count(), before) << "no violation once the regulator has settled";
}

// With no supply the requests are taken but make no progress: ADEN brings no ADRDY, and ADCAL
// stays set for as long as one waits. Compare the test above, where a regulator that is on but not
// settled still lets both finish.
TEST_F(AdcModel, WithTheRegulatorOffNothingCompletes) {
  set(1, CR, ADEN);
  set(3, CR, ADCAL);
  wait_us(1000);
  EXPECT_FALSE(flag(1, ADRDY));
  EXPECT_TRUE(cr_has(3, ADCAL));
  EXPECT_TRUE(violation_mentions("ADC1 CR: enabled with its voltage regulator off"));
  EXPECT_TRUE(violation_mentions("ADC3 CR: calibrated with its voltage regulator off"));
}

// ---------------------------------------------------------------------------------------------
// Enable and disable

TEST_F(AdcModel, AdrdyRisesEnableCyclesAfterAden) {
  regulator_on(1);
  set(1, CR, ADEN);
  EXPECT_TRUE(cr_has(1, ADEN));
  wait_cycles(13);
  EXPECT_FALSE(flag(1, ADRDY));
  wait_cycles(1);
  EXPECT_TRUE(flag(1, ADRDY));

  // The same count at HCLK/4 takes four times as long.
  set_ckmode(1, 3);
  regulator_on(3);
  set(3, CR, ADEN);
  // 14 ADC cycles at HCLK/4 are 56 CPU cycles, so 55 must not be enough and one more must be.
  wait_cycles(14 * 4 - 1);
  EXPECT_FALSE(flag(3, ADRDY));
  wait_cycles(1);
  EXPECT_TRUE(flag(3, ADRDY));
}

TEST_F(AdcModel, AFixedEnableTimeReplacesTheCount) {
  // A set enable_time is absolute, in picoseconds, and no longer depends on the ADC clock. At 8
  // MHz the 2 ms are 16000 CPU cycles; the test looks at the last cycle before the due time and
  // then at the due cycle itself.
  chip.adc(1).timings().enable_time = 2 * chip::kPicosPerMilli;
  regulator_on(1);
  set(1, CR, ADEN);
  const chip::Picos due = chip.picos() + 2 * chip::kPicosPerMilli;
  chip.advance(chip.cycles_until(due) - 1);
  EXPECT_FALSE(flag(1, ADRDY));
  chip.advance(1);
  EXPECT_TRUE(flag(1, ADRDY));
}

TEST_F(AdcModel, AdenIsIgnoredWhileAnyOtherRequestBitIsSet) {
  for (const std::uint32_t busy : {ADCAL, ADSTP, JADSTP, ADSTART, JADSTART, ADDIS}) {
    // Each request bit gets a new chip, so nothing is left over from the one before. set_hardware
    // puts the bit into CR directly, which a bus write could not do for cases such as ADDIS
    // without ADEN. The following write keeps that bit and asks for ADEN, and only ADEN must be
    // refused.
    chip::Chip fresh;
    fresh.write(kRccAhbenr, 4, kAdc12En);
    fresh.write(common_at(0, CCR), 4, 0x10000u);
    ASSERT_TRUE(fresh.set_hardware(at(1, CR), REG_ON | busy));
    fresh.write(at(1, CR), 4, REG_ON | busy | ADEN);
    EXPECT_EQ(fresh.read(at(1, CR), 4).value() & ADEN, 0u) << "with CR bit " << busy;
  }
}

TEST_F(AdcModel, DisableTakesDisableCyclesAndDropsAdrdy) {
  regulator_on(1);
  set(1, CR, ADDIS);
  EXPECT_FALSE(cr_has(1, ADDIS)) << "ADDIS without ADEN is ignored";
  enable(1);
  set(1, CR, ADDIS);
  EXPECT_EQ(rd(1, CR) & (ADEN | ADDIS), ADEN | ADDIS);
  // A disable takes 4 cycles. ADEN and ADDIS both read 1 for the first three and fall together on
  // the fourth, along with ADRDY.
  wait_cycles(3);
  EXPECT_EQ(rd(1, CR) & (ADEN | ADDIS), ADEN | ADDIS);
  wait_cycles(1);
  EXPECT_EQ(rd(1, CR) & (ADEN | ADDIS), 0u);
  EXPECT_FALSE(flag(1, ADRDY));
}

TEST_F(AdcModel, DisableIsIgnoredWhileAConversionRuns) {
  // Continuous mode keeps the conversion from ending by itself, so the refusal cannot depend on
  // how much time has passed. ADSTP then needs 4 cycles before ADSTART falls and ADDIS is
  // accepted.
  bring_up(1);
  one_rank(1, 1);
  set(1, CFGR, CONT);
  set(1, CR, ADSTART);
  set(1, CR, ADDIS);
  EXPECT_FALSE(cr_has(1, ADDIS));
  set(1, CR, ADSTP);
  wait_cycles(4);
  set(1, CR, ADDIS);
  EXPECT_TRUE(cr_has(1, ADDIS)) << "accepted once the conversion has stopped";
}

TEST_F(AdcModel, DisablingBeforeReadyMeansReadyNeverComes) {
  regulator_on(1);
  set(1, CR, ADEN);
  // Five of the 14 cycles of the enable have gone by. The 100 cycles after ADDIS are longer than
  // the rest of the enable and the 4 cycles of the disable together, so a late ADRDY would show.
  wait_cycles(5);
  set(1, CR, ADDIS);
  wait_cycles(100);
  EXPECT_EQ(rd(1, CR) & (ADEN | ADDIS), 0u);
  EXPECT_FALSE(flag(1, ADRDY));
}

// ---------------------------------------------------------------------------------------------
// Clocks

TEST_F(AdcModel, WithoutAKernelClockTheConverterStandsStill) {
  set_ckmode(0, 0);  // the asynchronous clock, and the PLL is off
  regulator_on(1);
  set(1, CR, ADEN);
  wait_us(1000);
  EXPECT_FALSE(flag(1, ADRDY));
  set_ckmode(0, 1);
  // The change is noted because ADEN is already set, even though the converter is not ready yet.
  // The next test changes CKMODE during a calibration, with ADEN 0, and expects no note.
  EXPECT_TRUE(violation_mentions("ADC12_COMMON CCR: CKMODE changed while a converter of the pair"));
  wait_cycles(13);
  EXPECT_FALSE(flag(1, ADRDY)) << "the count starts when the clock does";
  wait_cycles(1);
  EXPECT_TRUE(flag(1, ADRDY));
}

TEST_F(AdcModel, AClockModeChangeTakesEffectMidCalibration) {
  regulator_on(1);
  set(1, CR, ADCAL);
  wait_cycles(56);  // half of the 112 cycles at HCLK/1
  set_ckmode(0, 3);
  // The remaining half is still 56 ADC cycles but now takes four CPU cycles each: 56 + 224 = 280
  // CPU cycles in all. Work already done is kept, not restarted or rescaled.
  wait_cycles(56 * 4 - 1);
  EXPECT_TRUE(cr_has(1, ADCAL));
  wait_cycles(1);
  EXPECT_FALSE(cr_has(1, ADCAL));
  EXPECT_FALSE(violation_mentions("CKMODE")) << "no converter was enabled";
}

TEST_F(AdcModel, TheAsynchronousClockComesFromThePll) {
  // PLL from HSI/2 times 9: 36 MHz; ADC12PRES 0b10000 divides by 1. HCLK stays at 8 MHz.
  wr(kRccCfgr, 7u << 18);
  // Sets PLLON; bit 25, checked below, is the lock flag. The multiplier was written before this
  // because the PLL settings can only be changed while the PLL is off.
  wr(kRccCr, rd(kRccCr) | (1u << 24));
  wait_us(1000);
  ASSERT_NE(rd(kRccCr) & (1u << 25), 0u) << "PLL not locked";
  wr(kRccCfgr2, 0x10u << 4);
  ASSERT_EQ(chip.rcc().adc_async_clock_hz(0), 36'000'000u);
  set_ckmode(0, 0);
  regulator_on(1);
  // 112 cycles at 36 MHz: 3.11 us, 24.9 CPU cycles at 8 MHz.
  set(1, CR, ADCAL);
  wait_cycles(24);
  EXPECT_TRUE(cr_has(1, ADCAL));
  wait_cycles(1);
  EXPECT_FALSE(cr_has(1, ADCAL));

  // A prescaler code without bit 4 stops the clock.
  wr(kRccCfgr2, 0x0Fu << 4);
  set(1, CR, ADCAL);
  wait_us(1000);
  EXPECT_TRUE(cr_has(1, ADCAL));
}

TEST_F(AdcModel, RegistersNeedTheBusClock) {
  wr(kRccAhbenr, rd(kRccAhbenr) & ~kAdc12En);
  const auto before = chip.violation_count();
  EXPECT_EQ(rd(1, CR), 0u) << "reads give 0";
  wr(1, CR, REG_MID);
  wr(common_at(0, CCR), TSEN);
  EXPECT_EQ(rd(common_at(0, CCR)), 0u);
  // Four accesses, four violations: the read and the write of CR, and the write and the read of
  // CCR. Reads without the bus clock count as well as writes.
  EXPECT_EQ(chip.violation_count(), before + 4);
  EXPECT_TRUE(
      violation_mentions("ADC1 CR: written while the bus clock is off (RCC AHBENR ADC12EN)"));
  EXPECT_EQ(rd(3, CR), REG_OFF) << "the other pair has its clock";

  wr(kRccAhbenr, rd(kRccAhbenr) | kAdc12En);
  EXPECT_EQ(rd(1, CR), REG_OFF) << "the write was ignored";
  EXPECT_EQ(rd(common_at(0, CCR)) & TSEN, 0u);
}

// ---------------------------------------------------------------------------------------------
// Calibration

TEST_F(AdcModel, CalibrationRunsItsCyclesAndLoadsTheFactorOfItsMode) {
  // The two modes get different factors so that a mix-up would show. CALFACT holds the
  // single-ended one in its low bits and the differential one from bit 16 up, and a calibration
  // replaces only the factor of its own mode: 0x45 is still there beside 0x23 at the end.
  chip.env().calfactor_single = 0x45;
  chip.env().calfactor_diff = 0x23;
  regulator_on(1);
  set(1, CR, ADCAL);
  wait_cycles(111);
  EXPECT_TRUE(cr_has(1, ADCAL));
  EXPECT_EQ(rd(1, CALFACT), 0u);
  wait_cycles(1);
  EXPECT_FALSE(cr_has(1, ADCAL));
  EXPECT_EQ(rd(1, CALFACT), 0x45u);

  set(1, CR, ADCALDIF);
  set(1, CR, ADCAL);
  wr(1, CR, rd(1, CR) & ~ADCALDIF);
  EXPECT_TRUE(cr_has(1, ADCALDIF)) << "the mode holds while the calibration runs";
  wait_cycles(112);
  EXPECT_FALSE(cr_has(1, ADCAL));
  EXPECT_EQ(rd(1, CALFACT), 0x00230045u);
}

TEST_F(AdcModel, CalibrationIsIgnoredWhileEnabledAndNoted) {
  regulator_on(1);
  enable(1);
  set(1, CR, ADCAL);
  EXPECT_FALSE(cr_has(1, ADCAL));
  EXPECT_EQ(rd(1, CALFACT), 0u) << "no new factor";
  // The list is compared as a whole, so this also shows that nothing else was noted.
  EXPECT_EQ(test::broken_rules(chip), std::vector<std::string>{"adc-cal-enabled at ADC1 CR"})
      << test::violation_listing(chip);
}

// ADEN and ADDIS in a state where the hardware ignores them: CR keeps its bits, and the write is
// noted as the rule it breaks.
enum class Ignored { AdenWhileCalibrating, AddisWhileDisabled, AddisWhileConverting };

// One write that must be refused. The test picks the setup by `what`, then compares four CR bits
// with cr_bits and the whole list of broken rules with the single entry `rule`.
struct IgnoredCase {
  const char* name;
  Ignored what;
  std::uint32_t cr_bits;  // ADEN, ADCAL, ADSTART as they stay
  const char* rule;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct. It has to stay in the same namespace as the type.
void PrintTo(const IgnoredCase& c, std::ostream* os) {
  *os << c.name;
}

class AdcIgnoredWrite : public AdcModel, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(AdcIgnoredWrite, LeavesCrAndIsNoted) {
  const IgnoredCase& c = GetParam();
  regulator_on(1);
  switch (c.what) {
    case Ignored::AdenWhileCalibrating:
      set(1, CR, ADCAL);
      set(1, CR, ADEN);
      break;
    case Ignored::AddisWhileDisabled:
      set(1, CR, ADDIS);
      break;
    case Ignored::AddisWhileConverting:
      enable(1);
      one_rank(1, 1);
      wr(1, CFGR, CONT | OVRMOD);
      set(1, CR, ADSTART);
      set(1, CR, ADDIS);
      break;
  }
  wait_cycles(20);  // longer than an enable or a disable takes
  // The 20 cycles are also shorter than a calibration, so ADCAL must still be set in the first
  // case. An ADEN or ADDIS that was taken after all would have changed these bits by now.
  EXPECT_EQ(rd(1, CR) & (ADEN | ADDIS | ADCAL | ADSTART), c.cr_bits);
  EXPECT_EQ(test::broken_rules(chip), std::vector<std::string>{c.rule})
      << test::violation_listing(chip);
}

INSTANTIATE_TEST_SUITE_P(
    Cr, AdcIgnoredWrite,
    ::testing::Values(IgnoredCase{"AdenWhileCalibrating", Ignored::AdenWhileCalibrating, ADCAL,
                                  "adc-enable-busy at ADC1 CR"},
                      IgnoredCase{"AddisWhileDisabled", Ignored::AddisWhileDisabled, 0,
                                  "adc-disable-refused at ADC1 CR"},
                      IgnoredCase{"AddisWhileConverting", Ignored::AddisWhileConverting,
                                  ADEN | ADSTART, "adc-disable-refused at ADC1 CR"}),
    [](const auto& p) { return std::string(p.param.name); });

// The offset error is the part's; the factor in CALFACT corrects it, whether a calibration put
// it there or the firmware wrote it back from storage, and a wrong factor shows. Factors count
// in sixteenths of an LSB.
TEST_F(AdcModel, TheFactorInCalfactCorrectsThePartsOffsetError) {
  regulator_on(1);
  enable(1);
  one_rank(1, 3);  // VDDA/2: 2048 without an offset error
  struct Case {
    const char* name;
    bool differential;
    std::uint32_t calfact;
    // Expected distance from 2048 in whole LSB. The part's 69 sixteenths are 4.31 LSB, rounded to
    // 4 with factor 0. A factor of 69 + 32 takes off 32/16 = 2 LSB too much and reads 2046; 69 -
    // 16 leaves 1 LSB and reads 2049.
    long offset_lsb;
  };
  for (const Case c : {
           Case{"reset value", false, 0, kUncalibratedLsb},
           Case{"the part's own factor, written back", false, 69, 0},
           Case{"two LSB too much", false, 69 + 32, -2},
           Case{"one LSB too little", false, 69 - 16, 1},
           Case{"differential, its factor in CALFACT_D", true, 66u << 16, 0},
           Case{"differential with the single-ended factor only", true, 69, kUncalibratedLsb},
       }) {
    SCOPED_TRACE(c.name);
    // DIFSEL has one bit per channel; bit 3 makes channel 3 differential and with it selects which
    // half of CALFACT is applied. The register is written in each case, so no mode is carried
    // over.
    wr(1, DIFSEL, c.differential ? 1u << 3 : 0u);
    wr(1, CALFACT, c.calfact);
    EXPECT_EQ(static_cast<long>(convert_once(1)), 2048 + c.offset_lsb);
  }
}

TEST_F(AdcModel, CalibrationRemovesTheOffsetErrorOfItsInputMode) {
  regulator_on(1);
  enable(1);
  one_rank(1, 3);
  // Factor 0 leaves the 4 LSB error in both modes, so both raw readings are 2052: half scale for a
  // single-ended input at VDDA/2, and mid-scale for a differential pair at equal voltages.
  const std::uint32_t raw_single = convert_once(1);
  wr(1, DIFSEL, 1u << 3);
  const std::uint32_t raw_diff = convert_once(1);
  EXPECT_GE(raw_single, 2048u + 1) << "a converter never calibrated is off by a few LSB";
  EXPECT_LE(raw_single, 2048u + 8);
  EXPECT_EQ(raw_single - 2048, static_cast<std::uint32_t>(kUncalibratedLsb));
  EXPECT_EQ(raw_diff, raw_single) << "mid-scale for equal inputs, with the same error";

  set(1, CR, ADDIS);
  // The converter must be fully off before the next calibration, since ADCAL is ignored while ADEN
  // is set. The disable takes these 4 cycles.
  wait_cycles(4);
  calibrate(1, false);
  enable(1);
  EXPECT_EQ(convert_once(1), raw_diff) << "differential inputs still uncalibrated";
  wr(1, DIFSEL, 0);
  EXPECT_EQ(convert_once(1), 2048u) << "single-ended: the error is gone";

  set(1, CR, ADDIS);
  wait_cycles(4);
  calibrate(1, true);
  enable(1);
  wr(1, DIFSEL, 1u << 3);
  EXPECT_EQ(convert_once(1), 2048u);
}

// ---------------------------------------------------------------------------------------------
// Conversion timing: every sampling time at every resolution

struct TimingCase {
  unsigned smp;
  unsigned res;
};

// The parameter is the pair of sampling code and resolution code, as made by Combine below: 8
// times 4 gives 32 cases.
class AdcConversionTiming : public AdcModel,
                            public ::testing::WithParamInterface<std::tuple<unsigned, unsigned>> {};

TEST_P(AdcConversionTiming, FlagsComeAtTheEndOfSamplingAndOfConversion) {
  const auto [smp, res] = GetParam();
  constexpr double kSampling[] = {1.5, 2.5, 4.5, 7.5, 19.5, 61.5, 181.5, 601.5};
  constexpr double kConversion[] = {12.5, 10.5, 8.5, 6.5};
  // Times ending on half a cycle show at the next whole cycle. For codes 0 and 0, sampling ends at
  // 1.5, seen at cycle 2, and the result comes at 1.5 + 12.5 = 14. The sum is rounded once;
  // rounding the parts separately would give 2 + 13 = 15.
  const auto sampled = static_cast<chip::Cycles>(std::ceil(kSampling[smp]));
  const auto converted = static_cast<chip::Cycles>(std::ceil(kSampling[smp] + kConversion[res]));

  bring_up(1);
  // Channel 12 keeps its default input of VDDA/2 and takes its sampling time from SMPR2.
  one_rank(1, 12, smp);
  wr(1, CFGR, res << 3);
  set(1, CR, ADSTART);
  wait_cycles(sampled - 1);
  EXPECT_EQ(rd(1, ISR) & (EOSMP | EOC), 0u);
  wait_cycles(1);
  EXPECT_EQ(rd(1, ISR) & (EOSMP | EOC), EOSMP);
  wait_cycles(converted - sampled - 1);
  EXPECT_EQ(rd(1, ISR) & (EOC | EOS), 0u);
  EXPECT_TRUE(cr_has(1, ADSTART));
  wait_cycles(1);
  EXPECT_EQ(rd(1, ISR) & (EOC | EOS), EOC | EOS);
  EXPECT_FALSE(cr_has(1, ADSTART)) << "single mode ends with the sequence";
  // Half of full scale at every resolution.
  EXPECT_EQ(rd(1, DR), 1u << (11 - 2 * res));
}

INSTANTIATE_TEST_SUITE_P(AllCodes, AdcConversionTiming,
                         ::testing::Combine(::testing::Range(0u, 8u), ::testing::Range(0u, 4u)));

// ---------------------------------------------------------------------------------------------
// Sequences and flags

TEST_F(AdcModel, SixteenRanksConvertInOrderAndEndWithEos) {
  bring_up(1);
  // Rank r converts channel (r * 7) % 15 + 1, each channel at its own voltage.
  std::vector<unsigned> channel(17);
  std::uint32_t sqr[4] = {15u, 0, 0, 0};  // L = 15: sixteen ranks
  for (unsigned r = 1; r <= 16; ++r) {
    // 7 and 15 have no common factor, so ranks 1 to 15 visit each of the 15 channels once in mixed
    // order (8, 15, 7, ...), and rank 16 comes back to channel 8.
    channel[r] = (r * 7) % 15 + 1;
    // SQR1 holds ranks 1 to 4 above the length field, SQR2 ranks 5 to 9, SQR3 ranks 10 to 14 and
    // SQR4 the last two. Fields are six bits apart: rank 7 goes to SQR2 at shift 12.
    const unsigned reg = r < 5 ? 0 : r < 10 ? 1 : r < 15 ? 2 : 3;
    const unsigned shift = 6 * (r < 5 ? r : r < 10 ? r - 5 : r < 15 ? r - 10 : r - 15);
    sqr[reg] |= channel[r] << shift;
  }
  // Neighbouring channels are 0.2 V, about 248 codes, apart, so a result from the wrong rank
  // cannot pass. The highest, 3.0 V, stays below VDDA.
  for (int c = 1; c <= 15; ++c) chip.adc(1).set_input_voltage(c, 0.2 * c);
  wr(1, SQR1, sqr[0]);
  wr(1, SQR2, sqr[1]);
  wr(1, SQR3, sqr[2]);
  wr(1, SQR4, sqr[3]);
  set(1, CR, ADSTART);
  for (unsigned r = 1; r <= 16; ++r) {
    // All channels use sampling code 0, so a rank takes 1.5 + 12.5 = 14 cycles. DR is read inside
    // each turn, which is why OVR stays clear at the end.
    wait_cycles(14);
    EXPECT_TRUE(flag(1, EOC)) << "rank " << r;
    EXPECT_EQ(flag(1, EOS), r == 16) << "rank " << r;
    EXPECT_EQ(cr_has(1, ADSTART), r < 16) << "rank " << r;
    EXPECT_EQ(static_cast<long>(rd(1, DR)), code_of(0.2 * channel[r]))
        << "rank " << r << ", channel " << channel[r];
    EXPECT_FALSE(flag(1, EOC)) << "reading DR clears EOC";
  }
  EXPECT_FALSE(flag(1, OVR));
}

TEST_F(AdcModel, EachRankSamplesForItsChannelsTime) {
  bring_up(1);
  // Rank 1: channel 2 at 7.5 cycles; rank 2: channel 11 at 19.5 cycles; 12-bit.
  wr(1, SQR1, 1u | (2u << 6) | (11u << 12));
  wr(1, SMPR1, 3u << 6);
  wr(1, SMPR2, 4u << 3);
  set(1, CR, ADSTART);
  wait_cycles(20);  // 7.5 + 12.5
  EXPECT_TRUE(flag(1, EOC));
  wr(1, ISR, EOC | EOSMP);
  // Cycle 39 lies just before the end of sampling at 39.5; the flag shows at cycle 40.
  wait_cycles(19);  // rank 2 samples until 20 + 19.5
  EXPECT_FALSE(flag(1, EOSMP));
  wait_cycles(1);
  EXPECT_TRUE(flag(1, EOSMP));
  wait_cycles(11);
  EXPECT_FALSE(flag(1, EOC));
  wait_cycles(1);  // 20 + 19.5 + 12.5 = 52
  EXPECT_TRUE(flag(1, EOC | EOS));
}

// While EOSMP is set, nothing looks at the end of the next sampling; a clear of the flag after
// that end, before any access, must still find it ended: the flag stays clear.
TEST_F(AdcModel, EosmpClearedAfterAnUnseenSamplingEndStaysClear) {
  // Two ways to clear the flag: firmware writes a one to it, while set_hardware stores the ISR
  // value without it. The same sequence runs once with each.
  const std::vector<std::pair<const char*, std::function<void()>>> clears = {
      {"CPU write", [&] { wr(1, ISR, EOSMP); }},
      {"hardware's side", [&] { ASSERT_TRUE(chip.set_hardware(at(1, ISR), rd(1, ISR) & ~EOSMP)); }},
  };
  bring_up(1);
  // Rank 1: channel 2 at 7.5 cycles; rank 2: channel 11 at 19.5 cycles; 12-bit.
  wr(1, SQR1, 1u | (2u << 6) | (11u << 12));
  wr(1, SMPR1, 3u << 6);
  wr(1, SMPR2, 4u << 3);
  for (const auto& [how, clear] : clears) {
    SCOPED_TRACE(how);
    set(1, CR, ADSTART);
    wait_cycles(20);  // rank 1 sampled and converted
    ASSERT_TRUE(flag(1, EOSMP | EOC));
    wait_cycles(20);  // rank 2's sampling ended at 20 + 19.5, unseen
    // Cycle 40, half a cycle after rank 2 stopped sampling. The model has to count that end as
    // past before it clears the flag, or the ISR read that follows would raise EOSMP again.
    clear();
    EXPECT_FALSE(flag(1, EOSMP));
    wait_cycles(12);  // rank 2's result at 52
    EXPECT_TRUE(flag(1, EOC | EOS));
    EXPECT_FALSE(flag(1, EOSMP)) << "no sampling ended after the clear";
    EXPECT_FALSE(cr_has(1, ADSTART));
    // Clears what this pass raised, so that the second way of clearing starts from the same flags.
    wr(1, ISR, EOC | EOS | OVR);
  }
}
class AdcOverrun : public AdcModel, public ::testing::WithParamInterface<bool> {};

TEST_P(AdcOverrun, AResultArrivingOverAnUnreadOneRaisesOvr) {
  const bool overwrite = GetParam();
  bring_up(1);
  chip.adc(1).set_input_voltage(1, 1.0);
  chip.adc(1).set_input_voltage(2, 2.0);
  // Two ranks, channel 1 then channel 2. DR is not read in between, so rank 2 arrives while EOC is
  // still set. OVR rises whichever way OVRMOD is set; the bit only decides whether DR keeps 1.0 V
  // or takes 2.0 V.
  wr(1, SQR1, 1u | (1u << 6) | (2u << 12));
  wr(1, CFGR, overwrite ? OVRMOD : 0);
  set(1, CR, ADSTART);
  wait_cycles(14);
  EXPECT_FALSE(flag(1, OVR));
  wait_cycles(14);
  EXPECT_TRUE(flag(1, OVR | EOC | EOS));
  EXPECT_EQ(static_cast<long>(rd(1, DR)), code_of(overwrite ? 2.0 : 1.0));
}

INSTANTIATE_TEST_SUITE_P(Ovrmod, AdcOverrun, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "NewResult" : "OldResult"; });

TEST_F(AdcModel, ASingleSequenceLookedAtLongAfterItsEndGaveOneResultEach) {
  bring_up(1);
  chip.adc(1).set_input_voltage(1, 1.0);
  wr(1, SQR1, 1u << 6);
  set(1, CR, ADSTART);
  // The 8000 cycles hold hundreds of conversion times, but the sequence ran once and ended at
  // cycle 14. A model that catches up on access must not invent further results, which would show
  // as OVR.
  wait_us(1000);
  EXPECT_FALSE(cr_has(1, ADSTART));
  EXPECT_EQ(rd(1, ISR) & (EOC | EOS | OVR), EOC | EOS);
  EXPECT_EQ(static_cast<long>(rd(1, DR)), code_of(1.0));
}

TEST_F(AdcModel, ATwoRankSequenceLookedAtAfterItsEndShowsOverrun) {
  bring_up(1);
  chip.adc(1).set_input_voltage(1, 1.0);
  chip.adc(1).set_input_voltage(2, 2.0);
  wr(1, SQR1, 1u | (1u << 6) | (2u << 12));
  set(1, CR, ADSTART);
  wait_us(1000);
  EXPECT_FALSE(cr_has(1, ADSTART));
  EXPECT_EQ(rd(1, ISR) & (EOC | EOS | OVR), EOC | EOS | OVR) << "rank 2 ended over rank 1";
  EXPECT_EQ(static_cast<long>(rd(1, DR)), code_of(1.0)) << "OVRMOD 0 keeps the first result";
}

TEST_F(AdcModel, IsrFlagsClearOnlyWhereAOneIsWritten) {
  bring_up(1);
  one_rank(1, 1);
  wr(1, CFGR, OVRMOD);
  set(1, CR, ADSTART);
  // The first result has not been read, so the second conversion raises OVR and completes the set
  // of five flags.
  wait_cycles(14);
  set(1, CR, ADSTART);
  wait_cycles(14);
  const std::uint32_t all = ADRDY | EOSMP | EOC | EOS | OVR;
  ASSERT_EQ(rd(1, ISR), all);
  wr(1, ISR, 0);
  EXPECT_EQ(rd(1, ISR), all) << "0 changes nothing";
  // 0x1C is EOC, EOS and OVR together; 0x3 below is ADRDY and EOSMP.
  wr(1, ISR, 0x1C);
  EXPECT_EQ(rd(1, ISR), ADRDY | EOSMP);
  wr(1, ISR, 0x3);
  EXPECT_EQ(rd(1, ISR), 0u);
  // set_hardware raises flags that no conversion in this test would produce, so the width of the
  // register and the clearing of JEOS can be checked too.
  ASSERT_TRUE(chip.set_hardware(at(1, ISR), 0xFFFFFFFFu));
  EXPECT_EQ(rd(1, ISR), 0x7FFu) << "no flags above bit 10";
  wr(1, ISR, JEOS);
  EXPECT_EQ(rd(1, ISR), 0x7FFu & ~JEOS);
}

// ADSTART is refused in two states, with ADEN 0 and with ADEN set but the 14 enable cycles not
// over, and accepted once the converter is ready.
TEST_F(AdcModel, AdstartNeedsAReadyConverter) {
  regulator_on(1);
  one_rank(1, 1);
  set(1, CR, ADSTART);
  EXPECT_FALSE(cr_has(1, ADSTART)) << "disabled";
  set(1, CR, ADEN);
  set(1, CR, ADSTART);
  EXPECT_FALSE(cr_has(1, ADSTART)) << "enabled, ADRDY not yet up";
  wait_cycles(14);
  set(1, CR, ADSTART);
  EXPECT_TRUE(cr_has(1, ADSTART));
}

// ADRDY is a flag the firmware may clear: the converter stays ready all the same.
TEST_F(AdcModel, AClearedAdrdyFlagDoesNotKeepTheConverterFromStarting) {
  bring_up(1);
  one_rank(1, 1);
  wr(1, ISR, ADRDY);
  ASSERT_FALSE(flag(1, ADRDY));
  EXPECT_EQ(convert_once(1), 2048u);
  set(1, CR, JADSTART);
  EXPECT_TRUE(cr_has(1, JADSTART));
  EXPECT_FALSE(flag(1, ADRDY)) << "the flag stays as the firmware left it";
}

// ---------------------------------------------------------------------------------------------
// Continuous mode and stop

TEST_F(AdcModel, ContinuousModeRunsForHoursUnreadAndStopsOnAdstp) {
  bring_up(1);
  one_rank(1, 1);
  wr(1, CFGR, CONT | OVRMOD);
  set(1, CR, ADSTART);
  // At 14 cycles a conversion this hour holds about two billion of them, so the model has to work
  // out the outcome without stepping through each one, or this test would take very long.
  chip.advance(8'000'000ull * 3600);  // an hour at 8 MHz, with nobody reading
  EXPECT_TRUE(cr_has(1, ADSTART));
  EXPECT_TRUE(flag(1, EOC | EOS | OVR));
  EXPECT_EQ(rd(1, DR), 2048u);
  wr(1, ISR, 0x1C);
  // A span of 14 cycles contains exactly one end of conversion wherever in a conversion it starts,
  // so EOC comes back but OVR does not.
  wait_cycles(14);
  EXPECT_TRUE(flag(1, EOC));
  EXPECT_FALSE(flag(1, OVR)) << "one result since the flags were cleared";

  set(1, CR, ADSTP);
  EXPECT_EQ(rd(1, CR) & (ADSTART | ADSTP), ADSTART | ADSTP);
  // Clearing the flags after the stop request makes the last check cover the 4 stop cycles as well
  // as the 1000 that follow.
  wr(1, ISR, 0x1C);
  wait_cycles(3);
  EXPECT_EQ(rd(1, CR) & (ADSTART | ADSTP), ADSTART | ADSTP);
  wait_cycles(1);
  EXPECT_EQ(rd(1, CR) & (ADSTART | ADSTP), 0u);
  wait_cycles(1000);
  EXPECT_EQ(rd(1, ISR) & (EOC | EOS), 0u) << "no results after the stop";
}

// A stop bit is taken only when its own start bit is set: ADSTP goes with ADSTART and JADSTP with
// JADSTART. With neither group running, both read back 0 at once.
TEST_F(AdcModel, StopRequestsNeedSomethingToStop) {
  bring_up(1);
  set(1, CR, ADSTP | JADSTP);
  EXPECT_EQ(rd(1, CR) & (ADSTP | JADSTP), 0u);

  // An injected conversion the test puts in place stops on JADSTP.
  ASSERT_TRUE(chip.set_hardware(at(1, CR), rd(1, CR) | JADSTART));
  set(1, CR, JADSTP);
  EXPECT_EQ(rd(1, CR) & (JADSTART | JADSTP), JADSTART | JADSTP);
  wait_cycles(4);
  EXPECT_EQ(rd(1, CR) & (JADSTART | JADSTP), 0u);

  // So does a regular conversion put in place: it converts nothing by itself.
  ASSERT_TRUE(chip.set_hardware(at(1, CR), rd(1, CR) | ADSTART));
  wait_cycles(1000);
  EXPECT_TRUE(cr_has(1, ADSTART));
  EXPECT_FALSE(flag(1, EOC));
  set(1, CR, ADSTP);
  wait_cycles(4);
  EXPECT_FALSE(cr_has(1, ADSTART | ADSTP));
}

TEST_F(AdcModel, AHardwareTriggerThatNeverComesKeepsTheSequenceWaiting) {
  bring_up(1);
  one_rank(1, 1);
  wr(1, CFGR, 0x400u | (3u << 6));  // rising edge of some trigger
  set(1, CR, ADSTART);
  wait_us(100);
  EXPECT_TRUE(cr_has(1, ADSTART));
  EXPECT_EQ(rd(1, ISR) & (EOSMP | EOC), 0u);
}

// ---------------------------------------------------------------------------------------------
// Values

struct InternalCase {
  int adc;
  unsigned channel;
  std::uint32_t enable_bit;
  double volts;  // what it reads with its path on; 0: never anything but near 0
};
void PrintTo(const InternalCase& c, std::ostream* os) {
  *os << "ADC" << c.adc << " channel " << c.channel;
  if (c.volts == 0) {
    *os << " not its own";
  } else {
    *os << " reads " << c.volts << " V";
  }
}

class AdcInternalChannel : public AdcModel, public ::testing::WithParamInterface<InternalCase> {};

TEST_P(AdcInternalChannel, ReadsItsSourceOnlyWithItsPathOn) {
  const InternalCase c = GetParam();
  // ADC1 and ADC2 give pair 0, ADC3 and ADC4 pair 1.
  const int pair = (c.adc - 1) / 2;
  bring_up(c.adc);
  // Code 7 samples for 601.5 cycles, about 75 us at 8 MHz, far beyond the 2.2 us the temperature
  // sensor asks for.
  one_rank(c.adc, c.channel, 7);
  EXPECT_LE(convert_once(c.adc), 4u) << "path off";
  set_common(pair, c.enable_bit);
  wait_us(10);
  const std::uint32_t value = convert_once(c.adc);
  if (c.volts == 0) {
    EXPECT_LE(value, 4u) << "not this converter's channel";
  } else {
    EXPECT_EQ(static_cast<long>(value), code_of(c.volts));
  }
}

// The sensor gives 1.43 V at 25 degrees and 4.3 mV less per degree, so 1.4085 V at 30 degrees:
// code 1748. The battery channel reads half of 3.3 V, code 2048, and the reference 1.23 V, code
// 1526. The last four cases switch a path on and read the channel from a converter that does not
// have it.
INSTANTIATE_TEST_SUITE_P(
    Paths, AdcInternalChannel,
    ::testing::Values(InternalCase{1, 16, TSEN, 1.43 - 0.0043 * 5},  // 30 degrees: about 1748
                      InternalCase{1, 17, VBATEN, 3.3 / 2}, InternalCase{1, 18, VREFEN, 1.23},
                      InternalCase{2, 18, VREFEN, 1.23}, InternalCase{3, 18, VREFEN, 1.23},
                      InternalCase{4, 18, VREFEN, 1.23}, InternalCase{2, 16, TSEN, 0},
                      InternalCase{2, 17, VBATEN, 0}, InternalCase{3, 16, TSEN, 0},
                      InternalCase{4, 17, VBATEN, 0}));

TEST_F(AdcModel, VrefintPathBelongsToThePair) {
  bring_up(1);
  bring_up(3);
  one_rank(1, 18);
  one_rank(3, 18);
  set_common(1, VREFEN);
  EXPECT_LE(convert_once(1), 4u) << "ADC34's VREFEN does not reach ADC1";
  EXPECT_EQ(static_cast<long>(convert_once(3)), code_of(1.23));
}

TEST_F(AdcModel, TemperatureSensorNeedsItsSettlingTime) {
  bring_up(1);
  one_rank(1, 16);
  set_common(0, TSEN);
  wait_us(9);
  EXPECT_LE(convert_once(1), 4u) << "9 us after TSEN";
  EXPECT_TRUE(
      violation_mentions("ADC1 CR: ADSTART sampled the temperature sensor before it settled"));
  wait_us(1);
  // Sampling code 0 is also too short for the sensor, but that is noted once and the first
  // conversion has already done so. The count therefore stays level when the second one is in
  // order.
  const auto noted = chip.violation_count();
  const std::uint32_t settled = convert_once(1);
  EXPECT_EQ(chip.violation_count(), noted);
  EXPECT_NEAR(settled, 1750u, 5u) << "readings near 1750 at 30 degrees";
  EXPECT_EQ(static_cast<long>(settled), code_of(1.43 - 0.0043 * 5));
}

TEST_F(AdcModel, ShortSamplingOfTheTemperatureSensorIsNotedOnce) {
  bring_up(1);
  one_rank(1, 16, 0);
  convert_once(1);
  convert_once(1);
  // Two conversions, one violation. 1.5 cycles of 125 ns are 187.5 ns, which the text gives as
  // 187.
  EXPECT_EQ(chip.violation_count(), 1u) << test::violation_listing(chip);
  EXPECT_TRUE(violation_mentions("ADC1 CR: ADSTART samples the temperature sensor for 187 ns"));

  // A second chip with no violations yet, brought up by hand because the fixture's helpers act on
  // the other one. The 80 cycles are the regulator's 10 us, and 7 << 18 is sampling code 7 for
  // channel 16.
  chip::Chip slow;  // 601.5 cycles at 8 MHz: 75 us
  slow.write(kRccAhbenr, 4, kAdc12En);
  slow.write(common_at(0, CCR), 4, 0x10000u);
  slow.write(at(1, CR), 4, REG_MID);
  slow.write(at(1, CR), 4, REG_ON);
  slow.advance(80);
  slow.write(at(1, CR), 4, REG_ON | ADEN);
  slow.advance(14);
  slow.write(at(1, SQR1), 4, 16u << 6);
  slow.write(at(1, SMPR2), 4, 7u << 18);
  slow.write(at(1, CR), 4, REG_ON | ADEN | ADSTART);
  EXPECT_EQ(slow.violation_count(), 0u) << test::violation_listing(slow);
}

// The sensor's minimum of 2.2 us, from either side: 61.5 cycles at 28 MHz (the PLL at HSI/2
// x7) are 2.196 us; 19.5 cycles at 8.8 MHz (HSE/5 x11, then /2) are 2.216 us.
struct SamplingCase {
  const char* name;
  bool hse;
  std::uint32_t cfgr, cfgr2;
  unsigned smp;
  bool noted;
};

void PrintTo(const SamplingCase& c, std::ostream* os) {
  *os << c.name;
}

class SensorSampling : public AdcModel, public ::testing::WithParamInterface<SamplingCase> {};

TEST_P(SensorSampling, UnderTwoPointTwoMicrosecondsIsNoted) {
  const SamplingCase& c = GetParam();
  if (c.hse) {
    wr(kRccCr, rd(kRccCr) | (1u << 16));  // HSEON
    wait_us(2100);
  }
  // The divider and the multiplier are set before PLLON, and the HSE, where used, has been given
  // time to start before the PLL needs it. CFGR leaves the CPU on its 8 MHz clock, so cycle counts
  // in the helpers are not scaled by the PLL.
  wr(kRccCfgr2, c.cfgr2);
  wr(kRccCfgr, c.cfgr);
  wr(kRccCr, rd(kRccCr) | (1u << 24));  // PLLON
  wait_us(200);
  ASSERT_NE(rd(kRccCr) & (1u << 25), 0u) << "the PLL did not lock";
  set_ckmode(0, 0);  // the asynchronous clock from the PLL
  ASSERT_EQ(chip.rcc().adc_async_clock_hz(0), c.hse ? 8800000u : 28000000u);
  // The helpers wait in CPU cycles at 8 MHz. Both ADC clocks here are faster than that, so 14 and
  // 112 CPU cycles are more than enough.
  bring_up(1);
  one_rank(1, 16, c.smp);
  set_common(0, TSEN);
  wait_us(10);
  convert_once(1);
  // Looks for this rule's tag alone; the outcome does not depend on whether other rules were
  // noted.
  EXPECT_EQ(violation_mentions("[ts-sampling]"), c.noted) << test::violation_listing(chip);
}

INSTANTIATE_TEST_SUITE_P(
    Sensor, SensorSampling,
    ::testing::Values(
        // ADC12PRES 0b10000 (/1) and 0b10001 (/2) in CFGR2 bits 8:4; PREDIV /5 in bits 3:0.
        SamplingCase{"Cycles61_5At28MHz", false, 5u << 18, 0x100u, 5, true},
        SamplingCase{"Cycles19_5At8_8MHz", true, (1u << 16) | (9u << 18), 0x110u | 4u, 4, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AdcModel, ReadingsFollowTheDieTemperatureMidRun) {
  bring_up(1);
  one_rank(1, 16, 4);
  set_common(0, TSEN);
  wait_us(10);
  wr(1, CFGR, CONT | OVRMOD);
  set(1, CR, ADSTART);
  wait_cycles(100);
  const auto at_30 = static_cast<long>(rd(1, DR));
  for (const double t : {40.0, 85.0, -20.0}) {
    chip.env().die_temperature_c = t;
    // At code 4 a conversion takes 19.5 + 12.5 = 32 cycles, so 100 cycles hold at least one that
    // both began and ended after the temperature changed, whatever the phase of the running
    // sequence.
    wait_cycles(100);
    const auto reading = static_cast<long>(rd(1, DR));
    // -4.3 mV per degree at 3.3 V full scale: about -5.3 LSB per degree.
    EXPECT_NEAR(reading - at_30, -5.336 * (t - 30.0), 1.0) << t << " degrees";
  }
}

TEST_F(AdcModel, ResolutionAndAlignmentPlaceTheResult) {
  struct Case {
    unsigned res;
    bool left;
    std::uint32_t dr;
  };
  bring_up(1);
  chip.adc(1).set_input_voltage(1, kVdda * 0.75);  // 3071 = 0xBFF at 12 bits
  one_rank(1, 1);
  // Lower resolutions drop low bits: 0xBFF becomes 0x2FF, 0xBF and 0x2F. Left alignment shifts by
  // 4, 6 and 8 to fill the upper end of 16 bits, but at 6 bits the result is aligned within the
  // low byte: 0x2F << 2 = 0xBC.
  for (const Case c :
       {Case{0, false, 0xBFF}, Case{1, false, 0x2FF}, Case{2, false, 0xBF}, Case{3, false, 0x2F},
        Case{0, true, 0xBFF0}, Case{1, true, 0xBFC0}, Case{2, true, 0xBF00}, Case{3, true, 0xBC}}) {
    wr(1, CFGR, (c.res << 3) | (c.left ? ALIGN : 0));
    EXPECT_EQ(convert_once(1), c.dr) << "RES " << c.res << (c.left ? " left" : " right");
  }
}

TEST_F(AdcModel, OffsetRegistersSubtractFromTheChannelTheyName) {
  struct Case {
    const char* what;
    // Values for OFR1 to OFR4: bit 31 enables, bits 30:26 name the channel and bits 11:0 are the
    // amount. The lowest-numbered enabled register for the channel counts alone: 2048 - 0x10 =
    // 2032 in the case with two. The offset comes off before the resolution is cut, so (2048 -
    // 1024) >> 2 = 256 at 10 bits.
    std::uint32_t ofr[4];
    unsigned res;
    std::uint32_t dr;
  };
  constexpr std::uint32_t EN = 1u << 31;
  constexpr std::uint32_t CH1 = 1u << 26, CH2 = 2u << 26;
  const Case cases[] = {
      {"OFR1 on channel 1", {EN | CH1 | 0x100, 0, 0, 0}, 0, 2048 - 0x100},
      {"OFR4 on channel 1", {0, 0, 0, EN | CH1 | 0x7FF}, 0, 1},
      {"down to 0", {0, 0, EN | CH1 | 0x800, 0}, 0, 0},
      {"saturating at 0", {0, EN | CH1 | 0xFFF, 0, 0}, 0, 0},
      {"another channel", {EN | CH2 | 0x100, 0, 0, 0}, 0, 2048},
      {"not enabled", {CH1 | 0x100, 0, 0, 0}, 0, 2048},
      {"the first enabled of two", {CH1 | 0x300, EN | CH1 | 0x10, 0, EN | CH1 | 0x20}, 0, 2032},
      {"at 10 bits, in 12-bit units", {0, EN | CH1 | 0x400, 0, 0}, 1, (2048 - 0x400) >> 2},
  };
  bring_up(1);
  one_rank(1, 1);
  for (const Case& c : cases) {
    // All four registers are written in each case, zeros included, so an offset from the case
    // before cannot linger.
    for (unsigned y = 0; y < 4; ++y) wr(1, OFR1 + 4 * y, c.ofr[y]);
    wr(1, CFGR, c.res << 3);
    EXPECT_EQ(convert_once(1), c.dr) << c.what;
  }
  wr(1, OFR1, 0xFFFFFFFFu);
  EXPECT_EQ(rd(1, OFR1), 0xFC000FFFu) << "bits 25:12 are reserved";
}

TEST_F(AdcModel, DifferentialInputsMeasureTheDifference) {
  regulator_on(1);
  calibrate(1, true);
  enable(1);
  one_rank(1, 5);
  wr(1, DIFSEL, 1u << 5);
  EXPECT_EQ(convert_once(1), 2048u) << "equal inputs: mid-scale";
  // The input is 0.33 V above its partner, a tenth of VDDA, which moves the code by 0.1 * 2048 =
  // 204.8, so 205.
  chip.adc(1).set_input_voltage(5, kVdda / 2 + 0.33);
  EXPECT_EQ(convert_once(1), 2048u + 205) << "+0.1 VDDA: a tenth of half scale above";
  // Channel 6 is the negative input of channel 5. Raising it to 0.66 V above the middle makes the
  // difference -0.33 V, as far below mid-scale as before above it.
  chip.adc(1).set_input_voltage(6, kVdda / 2 + 0.66);
  EXPECT_EQ(convert_once(1), 2048u - 205);
  wr(1, DIFSEL, 0);
  EXPECT_EQ(static_cast<long>(convert_once(1)), code_of(kVdda / 2 + 0.33) + kUncalibratedLsb)
      << "single-ended again: channel 5 alone, not calibrated for that mode";
}

// ---------------------------------------------------------------------------------------------
// Noise

std::vector<std::uint32_t> readings(std::optional<std::uint64_t> seed, int adc = 1) {
  chip::Chip c;
  c.env().noise_seed = seed;
  c.write(kRccAhbenr, 4, kAdc12En | kAdc34En);
  c.write(common_at((adc - 1) / 2, CCR), 4, 0x10000u);
  c.set_hardware(at(adc, CR), REG_ON | ADEN);
  c.set_hardware(at(adc, ISR), ADRDY);
  c.write(at(adc, SQR1), 4, 1u << 6);
  c.write(at(adc, CFGR), 4, CONT);
  c.write(at(adc, CR), 4, REG_ON | ADEN | ADSTART);
  std::vector<std::uint32_t> out;
  for (int i = 0; i < 40; ++i) {
    c.advance(14);
    out.push_back(c.read(at(adc, DR), 4).value());
  }
  return out;
}

TEST(AdcNoise, ASeedGivesTheSameReadingsEveryRunWithinTwoLsb) {
  const auto quiet = readings(std::nullopt);
  const auto a = readings(1234);
  EXPECT_EQ(a, readings(1234)) << "same seed, same readings";
  EXPECT_NE(a, readings(99)) << "another seed, other readings";
  EXPECT_NE(a, readings(1234, 3)) << "another converter, other readings";
  for (const auto q : quiet) EXPECT_EQ(q, quiet.front()) << "no seed, no noise";
  std::uint32_t lo = 0xFFFF, hi = 0;
  for (const auto v : a) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // The bound is written as lo + 2 because quiet - 2 is unsigned arithmetic and would wrap for a
  // reading near 0.
  EXPECT_GE(lo + 2, quiet.front());
  EXPECT_LE(hi, quiet.front() + 2);
  // Holds for this seed and this number of readings. Both ends of the range must turn up among the
  // 40, so a change of seed or count can break it without the model being wrong.
  EXPECT_EQ(hi - lo, 4u) << "40 readings cover the whole -2..+2";
}

// ---------------------------------------------------------------------------------------------
// Fault switches

TEST_F(AdcModel, RegulatorFaultIgnoresAdvregenWrites) {
  chip.faults().set(chip::Fault::Regulator);
  wr(1, CR, REG_MID);
  wr(1, CR, REG_ON);
  EXPECT_EQ(rd(1, CR), REG_OFF);
}

TEST_F(AdcModel, AdrdyFaultKeepsTheConverterFromBecomingReady) {
  chip.faults().set(chip::Fault::Adrdy);
  regulator_on(1);
  set(1, CR, ADEN);
  wait_us(1000);
  EXPECT_TRUE(cr_has(1, ADEN));
  EXPECT_FALSE(flag(1, ADRDY));
}

TEST_F(AdcModel, AddisFaultKeepsTheConverterOn) {
  chip.faults().set(chip::Fault::Addis);
  regulator_on(1);
  enable(1);
  set(1, CR, ADDIS);
  wait_us(1000);
  EXPECT_EQ(rd(1, CR) & (ADEN | ADDIS), ADEN | ADDIS);
}

TEST_F(AdcModel, AdstpFaultKeepsBothGroupsStarted) {
  chip.faults().set(chip::Fault::Adstp);
  bring_up(1);
  one_rank(1, 1);
  wr(1, CFGR, CONT);
  set(1, CR, ADSTART);
  ASSERT_TRUE(chip.set_hardware(at(1, CR), rd(1, CR) | JADSTART));
  set(1, CR, ADSTP);
  set(1, CR, JADSTP);
  // Clears EOC, EOS and OVR after the stop requests, so an EOC seen after the wait could only come
  // from a later conversion. With this fault the start and stop bits stay set, yet no further
  // result arrives.
  wr(1, ISR, 0x1C);
  wait_us(1000);
  EXPECT_EQ(rd(1, CR) & (ADSTART | JADSTART | ADSTP | JADSTP), ADSTART | JADSTART | ADSTP | JADSTP);
  EXPECT_FALSE(flag(1, EOC)) << "the regular group converts no more";
}

TEST_F(AdcModel, CalSlowFaultMakesCalibrationTakeTwentyMilliseconds) {
  chip.faults().set(chip::Fault::CalSlow);
  regulator_on(1);
  set(1, CR, ADCAL);
  const chip::Picos due = chip.picos() + 20 * chip::kPicosPerMilli;
  // 20 ms are 160000 cycles at 8 MHz, in place of the usual 112. The calibration still ends
  // properly and loads its factor, unlike the next fault.
  chip.advance(chip.cycles_until(due) - 1);
  EXPECT_TRUE(cr_has(1, ADCAL));
  chip.advance(1);
  EXPECT_FALSE(cr_has(1, ADCAL));
  EXPECT_EQ(rd(1, CALFACT), chip.env().calfactor_single);
}

TEST_F(AdcModel, CalFaultMakesCalibrationNeverEnd) {
  chip.faults().set(chip::Fault::Cal);
  regulator_on(1);
  set(1, CR, ADCAL);
  // 100 ms, five times what the slow calibration takes, so the two faults cannot be confused.
  wait_us(100'000);
  EXPECT_TRUE(cr_has(1, ADCAL));
  EXPECT_EQ(rd(1, CALFACT), 0u);
}

TEST_F(AdcModel, ConvFaultMakesConversionsNeverEnd) {
  chip.faults().set(chip::Fault::Conv);
  bring_up(1);
  one_rank(1, 1);
  set(1, CR, ADSTART);
  wait_us(1000);
  EXPECT_TRUE(cr_has(1, ADSTART));
  // Not even the sampling ends with this fault, so EOSMP stays down as well.
  EXPECT_EQ(rd(1, ISR) & (EOSMP | EOC | EOS), 0u);
  set(1, CR, ADSTP);
  wait_cycles(4);
  EXPECT_FALSE(cr_has(1, ADSTART)) << "a stop still works";
}

// ---------------------------------------------------------------------------------------------
// Register map

TEST(AdcRegisterMap, NamesEveryRegisterAndNothingElse) {
  chip::Chip c;
  const std::pair<std::uint32_t, const char*> named[] = {
      {0x00, "ISR"},    {0x04, "IER"},     {0x08, "CR"},   {0x0C, "CFGR"},   {0x14, "SMPR1"},
      {0x18, "SMPR2"},  {0x20, "TR1"},     {0x24, "TR2"},  {0x28, "TR3"},    {0x30, "SQR1"},
      {0x34, "SQR2"},   {0x38, "SQR3"},    {0x3C, "SQR4"}, {0x40, "DR"},     {0x4C, "JSQR"},
      {0x60, "OFR1"},   {0x64, "OFR2"},    {0x68, "OFR3"}, {0x6C, "OFR4"},   {0x80, "JDR1"},
      {0x84, "JDR2"},   {0x88, "JDR3"},    {0x8C, "JDR4"}, {0xA0, "AWD2CR"}, {0xA4, "AWD3CR"},
      {0xB0, "DIFSEL"}, {0xB4, "CALFACT"},
  };
  for (const auto& [offset, name] : named) {
    EXPECT_EQ(c.adc(2).register_name(offset), name);
  }
  EXPECT_EQ(c.describe(at(4, 0x64)), "ADC4 OFR2");
  EXPECT_EQ(c.describe(common_at(1, CCR)), "ADC34_COMMON CCR");
  EXPECT_EQ(c.describe(common_at(0, CSR)), "ADC12_COMMON CSR");
  // Gaps between registers, plus 0x02, which lies inside ISR but is not the start of a register. A
  // gap has an empty name and a bus read that fails, unlike an unclocked register, which reads 0.
  for (const std::uint32_t reserved : {0x10u, 0x1Cu, 0x44u, 0x70u, 0xA8u, 0xB8u, 0x02u}) {
    EXPECT_EQ(c.adc(1).register_name(reserved), "") << reserved;
    EXPECT_FALSE(c.read(at(1, reserved), 4).has_value()) << reserved;
  }
  EXPECT_FALSE(c.read(common_at(0, 0x4), 4).has_value());
}

TEST_F(AdcModel, ReservedAndReadOnlyBitsStayZero) {
  wr(1, CFGR, 0xFFFFFFFFu);
  EXPECT_EQ(rd(1, CFGR), 0xFFFF7FFBu) << "bits 2 and 15";
  wr(1, SMPR1, 0xFFFFFFFFu);
  EXPECT_EQ(rd(1, SMPR1), 0x3FFFFFF8u) << "channels 1-9";
  wr(1, SMPR2, 0xFFFFFFFFu);
  EXPECT_EQ(rd(1, SMPR2), 0x07FFFFFFu) << "channels 10-18";
  wr(1, SQR1, 0xFFFFFFFFu);
  // What is left is the length field in bits 3:0 and four rank fields of five bits at 6, 12, 18
  // and 24. SQR4 below keeps two such fields, at 0 and 6.
  EXPECT_EQ(rd(1, SQR1), 0x1F7DF7CFu);
  wr(1, SQR4, 0xFFFFFFFFu);
  EXPECT_EQ(rd(1, SQR4), 0x7DFu);
  wr(1, CALFACT, 0xFFFFFFFFu);
  EXPECT_EQ(rd(1, CALFACT), 0x007F007Fu);
  wr(1, DR, 0x1234u);
  EXPECT_EQ(rd(1, DR), 0u) << "DR is read-only";
  wr(common_at(0, CCR), 0xFFFFFFFFu);
  // Kept are bits 4:0, 15:8, CKMODE in 17:16 and the three path enables in 24:22.
  EXPECT_EQ(rd(common_at(0, CCR)), 0x01C3FF1Fu);
  wr(common_at(0, CSR), 0xFFFFFFFFu);
  wr(common_at(0, CDR), 0xFFFFFFFFu);
  EXPECT_EQ(rd(common_at(0, CSR)), 0u);
  EXPECT_EQ(rd(common_at(0, CDR)), 0u);
}

TEST_F(AdcModel, CommonCsrMirrorsMasterAndSlaveFlags) {
  ASSERT_TRUE(chip.set_hardware(at(1, ISR), ADRDY | EOS));
  ASSERT_TRUE(chip.set_hardware(at(2, ISR), EOC | JEOS));
  ASSERT_TRUE(chip.set_hardware(at(3, ISR), OVR));
  // The odd-numbered converter of the pair shows in the low half and the even-numbered one 16 bits
  // higher: EOC | JEOS of ADC2 is 0x44 and appears as 0x440000.
  EXPECT_EQ(rd(common_at(0, CSR)), (ADRDY | EOS) | ((EOC | JEOS) << 16));
  EXPECT_EQ(rd(common_at(1, CSR)), OVR);
  // Flags the converter raises by itself show at once.
  ASSERT_TRUE(chip.set_hardware(at(4, CR), REG_ON));
  wr(4, CR, REG_ON | ADEN);
  wait_cycles(14);
  EXPECT_EQ(rd(common_at(1, CSR)), OVR | (ADRDY << 16));
}

TEST_F(AdcModel, ResetRestoresThePowerOnState) {
  bring_up(1);
  one_rank(1, 1);
  set_common(0, TSEN);
  convert_once(1);
  // The converter and the common block are reset separately. The second reset also takes CKMODE
  // back to 0, so after it the pair no longer runs on HCLK as the fixture had set it.
  chip.adc(1).reset();
  chip.adc_common(0).reset();
  EXPECT_EQ(rd(1, CR), REG_OFF);
  EXPECT_EQ(rd(1, ISR), 0u);
  EXPECT_EQ(rd(1, SQR1), 0u);
  EXPECT_EQ(rd(1, CALFACT), 0u);
  EXPECT_EQ(rd(common_at(0, CCR)), 0u);
}

}  // namespace
