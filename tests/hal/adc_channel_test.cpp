// HAL_ADC_ConfigChannel: the three tiers (rank; sampling time and offset; input mode and internal
// paths), the field placement tables, and the refusals.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/hal/adc_fixture.h"

namespace {

using adc_test::AdcTest;
using adc_test::converter;
using adc_test::Converter;
using adc_test::kAdc1;
using adc_test::kAdc2;
using adc_test::kAdc3;
using adc_test::kAdc4;
using adc_test::kCcr12;
using adc_test::kCcr34;
using adc_test::outcome;
using adc_test::Outcome;

using adc_test::kEnabled;
using adc_test::kRegOn;
// Every implemented bit of the sequence and sampling-time registers, so that a write that
// clears more than its field shows.
constexpr std::uint32_t kSqr1All = 0x1F7DF7CFu;
constexpr std::uint32_t kSqrAll = 0x1F7DF7DFu;
constexpr std::uint32_t kSqr4All = 0x000007DFu;
constexpr std::uint32_t kSmpr1All = 0x3FFFFFF8u;
constexpr std::uint32_t kSmpr2All = 0x07FFFFFFu;

ADC_ChannelConfTypeDef channel(std::uint32_t ch, std::uint32_t rank = 1, std::uint32_t smp = 0) {
  return {ch, rank, smp, ADC_SINGLE_ENDED, ADC_OFFSET_NONE, 0};
}

class ChannelTest : public AdcTest {
 protected:
  ChannelTest() {
    h = handle(1);
    init(h);
  }
  // Converter `n` as the hardware has it: enabled and ready, or disabled.
  void set_enabled(int n, bool on) {
    hw(converter(n).regs.CR, on ? kEnabled : kRegOn);
    hw(converter(n).regs.ISR, on ? ADC_ISR_ADRDY : 0u);
  }
  HAL_StatusTypeDef config(ADC_HandleTypeDef& handle_, ADC_ChannelConfTypeDef c) {
    chip.trace().clear();
    return HAL_ADC_ConfigChannel(&handle_, &c);
  }
  ADC_HandleTypeDef h{};
};

// The application's call: channel 16 at rank 1, shortest sampling, no offset, single-ended.
TEST_F(ChannelTest, TemperatureSensorOnADisabledAdc1AppliesEveryTier) {
  hw(kAdc1.SQR1, 0x000007C0u);   // SQ1 31
  hw(kAdc1.SMPR2, 0x001C0000u);  // channel 16 at code 7
  hw(kAdc1.OFR1, ADC_OFR_OFFSET_EN | (16u << 26) | 0x123u);
  hw(kAdc1.OFR3, ADC_OFR_OFFSET_EN | (5u << 26) | 0x045u);
  hw(kAdc1.OFR4, ADC_OFR_OFFSET_EN | (16u << 26));
  hw(kAdc1.DIFSEL, (1u << 16) | (1u << 3));
  hw(kCcr12, ADC_CLOCK_SYNC_HCLK_DIV1 | ADC_CCR_VREFEN);

  EXPECT_EQ(config(h, channel(ADC_CHANNEL_TEMPSENSOR)), HAL_OK);

  EXPECT_EQ(reg(kAdc1.SQR1), 16u << 6);
  EXPECT_EQ(reg(kAdc1.SMPR2), 0u);
  EXPECT_EQ(reg(kAdc1.OFR1), (16u << 26) | 0x123u) << "switched off, channel and value kept";
  EXPECT_EQ(reg(kAdc1.OFR3), ADC_OFR_OFFSET_EN | (5u << 26) | 0x045u) << "names another channel";
  EXPECT_EQ(reg(kAdc1.OFR4), 16u << 26);
  EXPECT_TRUE(NoWrites({kAdc1.OFR2, kAdc1.OFR3}));
  EXPECT_EQ(reg(kAdc1.DIFSEL), 1u << 3);
  EXPECT_EQ(writes(kCcr12),
            (std::vector<std::uint32_t>{ADC_CLOCK_SYNC_HCLK_DIV1 | ADC_CCR_VREFEN | ADC_CCR_TSEN}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_NONE, HAL_UNLOCKED}));
}

// The settling delay after TSEN: 10 us of passes at the core clock in whole MHz, before the
// operation returns. Only the switch-on of TSEN is followed by it.
TEST_F(ChannelTest, TemperatureSensorSettlesForTenMicrosecondsAtTheCoreClock) {
  for (const auto& c : adc_test::kDelayCases) {
    SCOPED_TRACE(::testing::Message() << "SystemCoreClock " << c.core_hz);
    hw(kCcr12, 0);
    SystemCoreClock = c.core_hz;
    ASSERT_EQ(config(h, channel(ADC_CHANNEL_TEMPSENSOR)), HAL_OK);
    (void)ADC1->ISR.load();  // the next access after the operation
    EXPECT_EQ(cycles_after_write(kCcr12, ADC_CCR_TSEN),
              c.passes * adc_test::kDelayPassCycles + adc_test::kAccessCycles);
  }
  SystemCoreClock = 72'000'000;
  for (const std::uint32_t ch : {ADC_CHANNEL_VBAT, ADC_CHANNEL_VREFINT}) {
    hw(kCcr12, 0);
    ASSERT_EQ(config(h, channel(ch)), HAL_OK);
    (void)ADC1->ISR.load();
    const std::uint32_t bit = ch == ADC_CHANNEL_VBAT ? ADC_CCR_VBATEN : ADC_CCR_VREFEN;
    EXPECT_EQ(cycles_after_write(kCcr12, bit), adc_test::kAccessCycles) << "channel " << ch;
  }
}

TEST_F(ChannelTest, EnabledIdleConverterGetsRankSamplingAndOffsetOnly) {
  set_enabled(1, true);
  hw(kAdc1.DIFSEL, 1u << 16);
  auto c = channel(ADC_CHANNEL_TEMPSENSOR, 1, ADC_SAMPLETIME_181CYCLES_5);
  c.OffsetNumber = ADC_OFFSET_1;
  c.Offset = 0x10;
  EXPECT_EQ(config(h, c), HAL_OK);
  EXPECT_EQ(reg(kAdc1.SQR1), 16u << 6);
  EXPECT_EQ(reg(kAdc1.SMPR2), 6u << 18);
  EXPECT_EQ(reg(kAdc1.OFR1), ADC_OFR_OFFSET_EN | (16u << 26) | 0x10u);
  EXPECT_TRUE(NoWrites({kAdc1.DIFSEL, kCcr12}));
  EXPECT_EQ(reads_of(kCcr12), 0u);
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_NONE, HAL_UNLOCKED}));
}

TEST_F(ChannelTest, WhileInjectedConvertsOnlyTheRankIsWritten) {
  hw(kAdc1.CR, kEnabled | ADC_CR_JADSTART);
  hw(kAdc1.ISR, ADC_ISR_ADRDY);
  auto c = channel(7, 2, ADC_SAMPLETIME_7CYCLES_5);
  c.OffsetNumber = ADC_OFFSET_2;
  c.Offset = 1;
  c.SingleDiff = ADC_DIFFERENTIAL_ENDED;
  EXPECT_EQ(config(h, c), HAL_OK);
  EXPECT_EQ(reg(kAdc1.SQR1), 7u << 12);
  EXPECT_TRUE(NoWrites({kAdc1.SMPR1, kAdc1.SMPR2, kAdc1.OFR1, kAdc1.OFR2, kAdc1.OFR3, kAdc1.OFR4,
                        kAdc1.DIFSEL, kCcr12}));
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY, ADC_ERROR_NONE, HAL_UNLOCKED}));
}

TEST_F(ChannelTest, WhileARegularConversionRunsNothingIsWritten) {
  hw(kAdc1.CR, kEnabled | ADC_CR_ADSTART);
  hw(kAdc1.ISR, ADC_ISR_ADRDY);
  EXPECT_EQ(config(h, channel(ADC_CHANNEL_TEMPSENSOR)), HAL_ERROR);
  EXPECT_TRUE(NoWrites({kAdc1.SQR1, kAdc1.SQR2, kAdc1.SQR3, kAdc1.SQR4, kAdc1.SMPR1, kAdc1.SMPR2,
                        kAdc1.OFR1, kAdc1.OFR2, kAdc1.OFR3, kAdc1.OFR4, kAdc1.DIFSEL, kCcr12}));
  EXPECT_EQ(outcome(h),
            (Outcome{ADC_STATE_READY | ADC_STATE_ERROR_CONFIG, ADC_ERROR_NONE, HAL_UNLOCKED}));
}

// --- Field placement --------------------------------------------------------------------------

TEST_F(ChannelTest, EachRankHasItsFieldInSqr1ToSqr4) {
  const struct {
    std::uint32_t rank, address, shift, all;
  } cases[] = {
      {1, kAdc1.SQR1, 6, kSqr1All},  {2, kAdc1.SQR1, 12, kSqr1All}, {4, kAdc1.SQR1, 24, kSqr1All},
      {5, kAdc1.SQR2, 0, kSqrAll},   {9, kAdc1.SQR2, 24, kSqrAll},  {10, kAdc1.SQR3, 0, kSqrAll},
      {12, kAdc1.SQR3, 12, kSqrAll}, {14, kAdc1.SQR3, 24, kSqrAll}, {15, kAdc1.SQR4, 0, kSqr4All},
      {16, kAdc1.SQR4, 6, kSqr4All},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rank " << c.rank);
    for (const std::uint32_t address : {kAdc1.SQR1, kAdc1.SQR2, kAdc1.SQR3, kAdc1.SQR4}) {
      hw(address, 0xFFFFFFFFu);
    }
    set_enabled(1, true);  // the rank tier alone decides here
    ASSERT_EQ(config(h, channel(5, c.rank)), HAL_OK);
    EXPECT_EQ(reg(c.address), (c.all & ~(0x1Fu << c.shift)) | (5u << c.shift));
    EXPECT_EQ(writes_of(c.address), 1u);
    for (const std::uint32_t address : {kAdc1.SQR1, kAdc1.SQR2, kAdc1.SQR3, kAdc1.SQR4}) {
      if (address != c.address) {
        EXPECT_EQ(writes_of(address), 0u) << chip.describe(address);
      }
    }
  }
}

TEST_F(ChannelTest, EachChannelHasItsSamplingTimeFieldInSmpr1OrSmpr2) {
  const struct {
    std::uint32_t ch, address, shift, all;
  } cases[] = {
      {1, kAdc1.SMPR1, 3, kSmpr1All},   {3, kAdc1.SMPR1, 9, kSmpr1All},
      {9, kAdc1.SMPR1, 27, kSmpr1All},  {10, kAdc1.SMPR2, 0, kSmpr2All},
      {16, kAdc1.SMPR2, 18, kSmpr2All}, {18, kAdc1.SMPR2, 24, kSmpr2All},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channel " << c.ch);
    hw(kAdc1.SMPR1, 0xFFFFFFFFu);
    hw(kAdc1.SMPR2, 0xFFFFFFFFu);
    set_enabled(1, true);
    ASSERT_EQ(config(h, channel(c.ch, 1, ADC_SAMPLETIME_4CYCLES_5)), HAL_OK);
    EXPECT_EQ(reg(c.address), (c.all & ~(0x7u << c.shift)) | (2u << c.shift));
    EXPECT_EQ(writes_of(kAdc1.SMPR1) + writes_of(kAdc1.SMPR2), 1u);
  }
}

// A differential input: its DIFSEL bit, and the negative input (the next channel) gets the same
// sampling time, in whichever register holds that channel.
TEST_F(ChannelTest, DifferentialChannelAlsoTimesItsNeighbour) {
  const struct {
    std::uint32_t ch;
    std::uint32_t smpr1, smpr2;  // fields expected to hold code 5
  } cases[] = {
      {3, (7u << 9) | (7u << 12), 0},
      {9, 7u << 27, 7u << 0},
      {12, 0, (7u << 6) | (7u << 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channel " << c.ch);
    hw(kAdc1.SMPR1, 0);
    hw(kAdc1.SMPR2, 0);
    hw(kAdc1.DIFSEL, 1u << 1);
    auto conf = channel(c.ch, 1, ADC_SAMPLETIME_61CYCLES_5);
    conf.SingleDiff = ADC_DIFFERENTIAL_ENDED;
    ASSERT_EQ(config(h, conf), HAL_OK);
    constexpr std::uint32_t k5 = 0x5u * 0x09249249u;  // code 5 in every 3-bit field
    EXPECT_EQ(reg(kAdc1.SMPR1), k5 & c.smpr1);
    EXPECT_EQ(reg(kAdc1.SMPR2), k5 & c.smpr2);
    EXPECT_EQ(reg(kAdc1.DIFSEL), (1u << 1) | (1u << c.ch));
  }
  // Single-ended again: the bit is cleared, the neighbour's time is left.
  ASSERT_EQ(config(h, channel(12, 1, ADC_SAMPLETIME_61CYCLES_5)), HAL_OK);
  EXPECT_EQ(reg(kAdc1.DIFSEL), 1u << 1);
  EXPECT_EQ(writes_of(kAdc1.SMPR2), 1u);
}

// OFFSETy at the current resolution: the value is aligned to 12 bits (shift 2 x RES).
TEST_F(ChannelTest, OffsetIsProgrammedInTheNamedRegisterAlignedToTwelveBits) {
  const struct {
    int number;
    std::uint32_t resolution, offset, field;
  } cases[] = {
      {1, ADC_RESOLUTION_12B, 0xFFF, 0xFFF}, {2, ADC_RESOLUTION_10B, 0x100, 0x400},
      {3, ADC_RESOLUTION_8B, 0x3F, 0x3F0},   {4, ADC_RESOLUTION_6B, 0x3F, 0xFC0},
      {1, ADC_RESOLUTION_12B, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "OFR" << c.number << " RES 0x" << std::hex << c.resolution);
    hw(kAdc1.CFGR, ADC_CFGR_OVRMOD | c.resolution);
    const std::uint32_t ofr = adc_test::kAdc1.OFR(c.number);
    hw(ofr, 0xFFFFFFFFu);  // an old enable, channel and offset, and whatever bits 25:12 hold
    const std::uint32_t before = reg(ofr);
    auto conf = channel(11);
    conf.OffsetNumber = static_cast<std::uint32_t>(c.number);
    conf.Offset = c.offset;
    ASSERT_EQ(config(h, conf), HAL_OK);
    EXPECT_EQ(writes(ofr), (std::vector<std::uint32_t>{(before & 0x83FFF000u) | 0x80000000u |
                                                       (11u << 26) | c.field}));
    for (int other = 1; other <= 4; ++other) {
      if (other != c.number) {
        EXPECT_EQ(writes_of(adc_test::kAdc1.OFR(other)), 0u) << "OFR" << other;
      }
    }
  }
}

// A channel that OFR3 already names keeps that offset when OFR1 is programmed for it too; with
// no offset asked, each register naming it is switched off, in order, and no other.
TEST_F(ChannelTest, OffsetRegistersNamingTheChannelAreSwitchedOffOnlyWithoutAnOffset) {
  hw(kAdc1.OFR3, ADC_OFR_OFFSET_EN | (9u << 26) | 0x20u);
  auto conf = channel(9);
  conf.OffsetNumber = ADC_OFFSET_1;
  conf.Offset = 0x30;
  ASSERT_EQ(config(h, conf), HAL_OK);
  EXPECT_EQ(reg(kAdc1.OFR1), ADC_OFR_OFFSET_EN | (9u << 26) | 0x30u);
  EXPECT_EQ(reg(kAdc1.OFR3), ADC_OFR_OFFSET_EN | (9u << 26) | 0x20u);

  // Channel 25 has the low four bits of 9: only the whole 5-bit field tells them apart.
  hw(kAdc1.OFR2, ADC_OFR_OFFSET_EN | (25u << 26) | 0x1u);
  for (const std::uint32_t none : {ADC_OFFSET_NONE, 5u}) {
    SCOPED_TRACE(::testing::Message() << "OffsetNumber " << none);
    conf.OffsetNumber = none;
    ASSERT_EQ(config(h, conf), HAL_OK);
    EXPECT_EQ(reg(kAdc1.OFR1), (9u << 26) | 0x30u);
    EXPECT_EQ(reg(kAdc1.OFR2), ADC_OFR_OFFSET_EN | (25u << 26) | 0x1u);
    EXPECT_EQ(reg(kAdc1.OFR3), (9u << 26) | 0x20u);
    EXPECT_TRUE(NoWrites({kAdc1.OFR2, kAdc1.OFR4}));
  }
}

// --- Internal paths ---------------------------------------------------------------------------

struct PathCase {
  const char* name;
  int adc;
  std::uint32_t ch;
  std::uint32_t ccr_before;  // path bits already on
  int enabled;               // a converter found enabled (not this one), 0 for none
  HAL_StatusTypeDef result;
  std::uint32_t ccr_set;  // bits set in the converter's own CCR
  bool pair_read;         // the other converter of the pair was looked at
  friend std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.name; }
};

class InternalPath : public AdcTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(InternalPath, IsSwitchedOnByTheRightInstanceWhileThePairIsDisabled) {
  const auto& c = GetParam();
  const Converter me = converter(c.adc);
  const Converter pair = converter(c.adc % 2 == 1 ? c.adc + 1 : c.adc - 1);
  const Converter other_block = converter(c.adc <= 2 ? 3 : 1);
  hw(me.ccr, ADC_CLOCK_SYNC_HCLK_DIV1 | c.ccr_before);
  hw(other_block.ccr, ADC_CLOCK_SYNC_HCLK_DIV1);
  if (c.enabled != 0) {
    hw(converter(c.enabled).regs.CR, kEnabled);
    hw(converter(c.enabled).regs.ISR, ADC_ISR_ADRDY);
  }
  ADC_HandleTypeDef h = handle(c.adc);
  h.State = ADC_STATE_READY;
  chip.trace().clear();
  auto conf = channel(c.ch);
  EXPECT_EQ(HAL_ADC_ConfigChannel(&h, &conf), c.result);
  EXPECT_EQ(reg(me.ccr), ADC_CLOCK_SYNC_HCLK_DIV1 | c.ccr_before | c.ccr_set);
  EXPECT_EQ(writes_of(me.ccr), c.ccr_set != 0 ? 1u : 0u);
  EXPECT_EQ(writes_of(other_block.ccr), 0u);
  EXPECT_EQ(reads_of(pair.regs.CR) != 0, c.pair_read);
  const std::uint32_t config_error = c.result == HAL_OK ? 0u : ADC_STATE_ERROR_CONFIG;
  EXPECT_EQ(outcome(h), (Outcome{ADC_STATE_READY | config_error, ADC_ERROR_NONE, HAL_UNLOCKED}));
  // The earlier tiers stay applied whatever the path's outcome.
  EXPECT_EQ(reg(me.regs.SQR1), c.ch << 6);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, InternalPath,
    ::testing::Values(
        PathCase{"TemperatureOnAdc1", 1, 16, 0, 0, HAL_OK, ADC_CCR_TSEN, true},
        PathCase{"TemperatureWithTheOtherPairEnabled", 1, 16, 0, 3, HAL_OK, ADC_CCR_TSEN, true},
        PathCase{"TemperatureAlreadyOnIsNotTested", 1, 16, ADC_CCR_TSEN, 2, HAL_OK, 0, false},
        PathCase{"TemperatureWithAdc2Enabled", 1, 16, 0, 2, HAL_ERROR, 0, true},
        PathCase{"TemperatureOnAdc2IsNotSwitched", 2, 16, 0, 0, HAL_OK, 0, true},
        // The pair is tested before the instance.
        PathCase{"TemperatureOnAdc2WithAdc1Enabled", 2, 16, 0, 1, HAL_ERROR, 0, true},
        PathCase{"TemperatureOnAdc3IsNotSwitched", 3, 16, 0, 0, HAL_OK, 0, true},
        PathCase{"VbatOnAdc1", 1, 17, ADC_CCR_TSEN, 0, HAL_OK, ADC_CCR_VBATEN, true},
        // Its own enable bit, not another path's, tells whether VBAT is on already.
        PathCase{"VbatAlreadyOnIsNotTested", 1, 17, ADC_CCR_VBATEN, 2, HAL_OK, 0, false},
        PathCase{"VbatWithTheSensorOnAndAdc2Enabled", 1, 17, ADC_CCR_TSEN, 2, HAL_ERROR, 0, true},
        PathCase{"VbatOnAdc2IsNotSwitched", 2, 17, 0, 0, HAL_OK, 0, true},
        PathCase{"VbatOnAdc4IsNotSwitched", 4, 17, 0, 0, HAL_OK, 0, true},
        PathCase{"VrefintOnAdc2", 2, 18, 0, 0, HAL_OK, ADC_CCR_VREFEN, true},
        PathCase{"VrefintOnAdc4", 4, 18, ADC_CCR_TSEN, 0, HAL_OK, ADC_CCR_VREFEN, true},
        PathCase{"VrefintOnAdc3WithAdc4Enabled", 3, 18, 0, 4, HAL_ERROR, 0, true},
        PathCase{"VrefintAlreadyOnOnAdc3WithAdc4Enabled", 3, 18, ADC_CCR_VREFEN, 4, HAL_OK, 0,
                 false},
        PathCase{"ExternalChannelLeavesTheCommonBlock", 1, 5, 0, 2, HAL_OK, 0, false}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(ChannelTest, ExternalChannelDoesNotReadTheCommonBlock) {
  EXPECT_EQ(config(h, channel(5)), HAL_OK);
  EXPECT_EQ(reads_of(kCcr12), 0u);
}

// --- Arguments that do not fit their fields ---------------------------------------------------

// Refused before anything is written: a rank outside 1..16 (0 would land on the length field),
// a channel without a sampling-time field, a sampling code wider than 3 bits, a differential
// input without a neighbour.
TEST_F(ChannelTest, ArgumentsOutsideTheirFieldsAreRefusedWithoutAWrite) {
  const struct {
    const char* what;
    ADC_ChannelConfTypeDef conf;
  } cases[] = {
      {"rank 0", {5, 0, 0, ADC_SINGLE_ENDED, ADC_OFFSET_NONE, 0}},
      {"rank 17", {5, 17, 0, ADC_SINGLE_ENDED, ADC_OFFSET_NONE, 0}},
      {"channel 0", {0, 1, 0, ADC_SINGLE_ENDED, ADC_OFFSET_NONE, 0}},
      {"channel 19", {19, 1, 0, ADC_SINGLE_ENDED, ADC_OFFSET_NONE, 0}},
      {"channel 31", {31, 1, 0, ADC_SINGLE_ENDED, ADC_OFFSET_NONE, 0}},
      {"sampling code 8", {5, 1, 8, ADC_SINGLE_ENDED, ADC_OFFSET_NONE, 0}},
      {"differential 18", {18, 1, 0, ADC_DIFFERENTIAL_ENDED, ADC_OFFSET_NONE, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.State = ADC_STATE_READY;
    EXPECT_EQ(config(h, c.conf), HAL_ERROR);
    EXPECT_TRUE(NoWrites({kAdc1.SQR1, kAdc1.SQR2, kAdc1.SQR3, kAdc1.SQR4, kAdc1.SMPR1, kAdc1.SMPR2,
                          kAdc1.OFR1, kAdc1.DIFSEL, kCcr12}));
    EXPECT_EQ(outcome(h),
              (Outcome{ADC_STATE_READY | ADC_STATE_ERROR_CONFIG, ADC_ERROR_NONE, HAL_UNLOCKED}));
  }
  // The edges of the ranges are accepted.
  for (const auto& conf : {ADC_ChannelConfTypeDef{1, 16, 7, ADC_SINGLE_ENDED, 0, 0},
                           ADC_ChannelConfTypeDef{17, 1, 0, ADC_DIFFERENTIAL_ENDED, 0, 0}}) {
    EXPECT_EQ(config(h, conf), HAL_OK);
  }
}

// An offset too wide for OFFSETy at the current resolution would reach the channel field: the
// rank and sampling time of the call stay written, the offset register is not touched.
TEST_F(ChannelTest, OffsetTooWideForItsFieldIsRefused) {
  const struct {
    std::uint32_t resolution, offset;
  } cases[] = {
      {ADC_RESOLUTION_12B, 0x1000}, {ADC_RESOLUTION_10B, 0x400}, {ADC_RESOLUTION_6B, 0x40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "RES 0x" << std::hex << c.resolution << " offset 0x" << c.offset);
    hw(kAdc1.CFGR, c.resolution);
    h.State = ADC_STATE_READY;
    auto conf = channel(6, 3, ADC_SAMPLETIME_19CYCLES_5);
    conf.OffsetNumber = ADC_OFFSET_2;
    conf.Offset = c.offset;
    EXPECT_EQ(config(h, conf), HAL_ERROR);
    EXPECT_EQ(writes_of(kAdc1.SQR1), 1u);
    EXPECT_EQ(writes_of(kAdc1.SMPR1), 1u);
    EXPECT_TRUE(NoWrites({kAdc1.OFR2, kAdc1.DIFSEL}));
    EXPECT_EQ(outcome(h),
              (Outcome{ADC_STATE_READY | ADC_STATE_ERROR_CONFIG, ADC_ERROR_NONE, HAL_UNLOCKED}));
  }
  // Only a programmed offset is looked at.
  auto conf = channel(6);
  conf.Offset = 0xFFFFF;
  EXPECT_EQ(config(h, conf), HAL_OK);
}

}  // namespace
