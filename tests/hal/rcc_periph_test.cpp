// Peripheral clock selection (HAL_RCCEx_PeriphCLKConfig) against the chip model.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hal/hal_rcc.h"
#include "hal/hal_rcc_ex.h"
#include "tests/hal/rcc_fixture.h"

namespace {

using namespace rcc_test;
using test::W;

// Runs HAL_RCCEx_PeriphCLKConfig on the chip model and compares the register writes in the trace
// with what the request should cause. The table kFields drives both the test of each field on its
// own and the test of all of them together, so its row order is itself an expected result. The RTC
// tests are separate because that source lives in the backup domain: they first bring the LSE and
// RTC to a known state through the drivers and then clear the trace, so that only the call under
// test is judged.
class PeriphClock : public RccTest {};

TEST_F(PeriphClock, NothingSelectedTouchesNoRegister) {
  StartTick();
  RCC_PeriphCLKInitTypeDef init{};
  init.PeriphClockSelection = 0xFFFCCC00u;  // only bits that select nothing
  // The sources are filled in although no bit picks them, so a driver that went by the members
  // instead of the selection bits would leave an access in the trace.
  init.RTCClockSelection = RCC_RTCCLKSOURCE_LSI;
  init.Adc12ClockSelection = RCC_ADC12PLLCLK_DIV1;
  init.USBClockSelection = RCC_USBCLKSOURCE_PLL;
  EXPECT_EQ(HAL_RCCEx_PeriphCLKConfig(&init), HAL_OK);
  EXPECT_TRUE(chip.trace().all().empty()) << Condensed(chip.trace().all());
}

TEST_F(PeriphClock, ClockPlanSelectionWritesOnlyTheAdc12Prescaler) {
  StartTick();
  const std::uint32_t cfgr2 = reg(kCfgr2);
  RCC_PeriphCLKInitTypeDef init{};
  init.PeriphClockSelection = RCC_PERIPHCLK_ADC12;
  init.Adc12ClockSelection = RCC_ADC12PLLCLK_DIV1;
  init.Adc34ClockSelection = RCC_ADC34PLLCLK_DIV2;  // not selected

  EXPECT_EQ(HAL_RCCEx_PeriphCLKConfig(&init), HAL_OK);

  // The prescaler code is spelt out as a number, so a wrong constant in the header would show as
  // well: 0x100 shifted down by 4 is 0x10, the 0b10000 checked on the next line. The whole
  // register is compared, which also proves that the ADC34 divider stayed as it was.
  EXPECT_TRUE(WritesAre({W(kCfgr2, (cfgr2 & ~RCC_CFGR2_ADC12PRES) | 0x100u)}));
  EXPECT_EQ((reg(kCfgr2) & RCC_CFGR2_ADC12PRES) >> 4, 0b10000u);
}

// --- The single-field selections -------------------------------------------------------------

struct Field {
  const char* name;
  std::uint32_t bit;
  // A pointer to member lets one test body fill in the right selection for any row, as
  // `init.*f.member`.
  std::uint32_t RCC_PeriphCLKInitTypeDef::*member;
  std::uint32_t reg;
  std::uint32_t mask;
  std::uint32_t value;  // a code that differs from the all-ones field in both directions
  friend std::ostream& operator<<(std::ostream& out, const Field& f) { return out << f.name; }
};

using P = RCC_PeriphCLKInitTypeDef;

// In the order they are applied.
const Field kFields[] = {
    {"Usart1", RCC_PERIPHCLK_USART1, &P::Usart1ClockSelection, kCfgr3, RCC_CFGR3_USART1SW,
     RCC_USART1CLKSOURCE_SYSCLK},
    {"Usart2", RCC_PERIPHCLK_USART2, &P::Usart2ClockSelection, kCfgr3, RCC_CFGR3_USART2SW,
     RCC_USART2CLKSOURCE_LSE},
    {"Usart3", RCC_PERIPHCLK_USART3, &P::Usart3ClockSelection, kCfgr3, RCC_CFGR3_USART3SW,
     RCC_USART3CLKSOURCE_SYSCLK},
    {"I2c1", RCC_PERIPHCLK_I2C1, &P::I2c1ClockSelection, kCfgr3, RCC_CFGR3_I2C1SW,
     RCC_I2C1CLKSOURCE_HSI},
    {"Usb", RCC_PERIPHCLK_USB, &P::USBClockSelection, kCfgr, RCC_CFGR_USBPRE,
     RCC_USBCLKSOURCE_PLL_DIV1_5},
    {"I2c2", RCC_PERIPHCLK_I2C2, &P::I2c2ClockSelection, kCfgr3, RCC_CFGR3_I2C2SW,
     RCC_I2C2CLKSOURCE_HSI},
    {"Uart4", RCC_PERIPHCLK_UART4, &P::Uart4ClockSelection, kCfgr3, RCC_CFGR3_UART4SW,
     RCC_UART4CLKSOURCE_LSE},
    {"Uart5", RCC_PERIPHCLK_UART5, &P::Uart5ClockSelection, kCfgr3, RCC_CFGR3_UART5SW,
     RCC_UART5CLKSOURCE_SYSCLK},
    {"I2s", RCC_PERIPHCLK_I2S, &P::I2sClockSelection, kCfgr, RCC_CFGR_I2SSRC,
     RCC_I2SCLKSOURCE_SYSCLK},
    {"Adc12", RCC_PERIPHCLK_ADC12, &P::Adc12ClockSelection, kCfgr2, RCC_CFGR2_ADC12PRES,
     RCC_ADC12PLLCLK_DIV6},
    {"Adc34", RCC_PERIPHCLK_ADC34, &P::Adc34ClockSelection, kCfgr2, RCC_CFGR2_ADC34PRES,
     RCC_ADC34PLLCLK_DIV6},
    {"Tim1", RCC_PERIPHCLK_TIM1, &P::Tim1ClockSelection, kCfgr3, RCC_CFGR3_TIM1SW,
     RCC_TIM1CLKSOURCE_PCLK2},
    {"Tim8", RCC_PERIPHCLK_TIM8, &P::Tim8ClockSelection, kCfgr3, RCC_CFGR3_TIM8SW,
     RCC_TIM8CLKSOURCE_PCLK2},
};

// Every member holds its whole field, so a value taken from the wrong member shows.
RCC_PeriphCLKInitTypeDef FullFields() {
  RCC_PeriphCLKInitTypeDef init{};
  // PeriphClockSelection stays 0 here, so the result selects nothing until the caller sets a bit.
  for (const Field& f : kFields) init.*f.member = f.mask;
  return init;
}

class PeriphField : public RccTest, public ::testing::WithParamInterface<Field> {};

TEST_P(PeriphField, ReplacesItsFieldAndNothingElse) {
  const Field& f = GetParam();
  StartTick();
  // Every selection field of the three registers at all ones, the rest as at reset.
  for (const std::uint32_t r : {kCfgr, kCfgr2, kCfgr3}) {
    std::uint32_t fields = 0;
    // Collects the masks of the rows that live in this register; for CFGR that is just USBPRE and
    // I2SSRC.
    for (const Field& g : kFields) fields |= g.reg == r ? g.mask : 0u;
    chip.set_hardware(r, reg(r) | fields);
  }
  // Read after the fields were filled, so it holds ones in the field under test. A driver that
  // only ORs the new code in would leave the field full and fail the comparison below.
  const std::uint32_t before = reg(f.reg);
  RCC_PeriphCLKInitTypeDef init = FullFields();
  init.PeriphClockSelection = f.bit;
  // Must follow FullFields(), which gives this member its full mask too. The other members keep
  // theirs, but their selection bits are clear.
  init.*f.member = f.value;

  EXPECT_EQ(HAL_RCCEx_PeriphCLKConfig(&init), HAL_OK);

  EXPECT_TRUE(WritesAre({W(f.reg, (before & ~f.mask) | f.value)}));
  EXPECT_EQ(reg(f.reg), (before & ~f.mask) | f.value);
}

INSTANTIATE_TEST_SUITE_P(Selections, PeriphField, ::testing::ValuesIn(kFields), ByName());

TEST_F(PeriphClock, SelectionsFollowTheFixedOrder) {
  StartTick();
  RCC_PeriphCLKInitTypeDef init{};
  for (const Field& f : kFields) {
    init.PeriphClockSelection |= f.bit;
    init.*f.member = f.mask;  // every field set, so every write changes its register
  }

  ASSERT_EQ(HAL_RCCEx_PeriphCLKConfig(&init), HAL_OK);

  const auto seen = ClockWrites();
  // One write per selected field, with none merged or repeated. It has to be an ASSERT because the
  // loop below uses the write's index to pick a row of kFields.
  ASSERT_EQ(seen.size(), std::size(kFields)) << Condensed(seen);
  std::uint32_t cfgr = 0, cfgr2 = 0, cfgr3 = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Field& f = kFields[i];
    EXPECT_EQ(seen[i].address, f.reg) << "write " << i + 1 << " should be " << f.name << ":\n"
                                      << Condensed(seen);
    EXPECT_EQ(seen[i].value & f.mask, f.mask) << f.name << " field not set by write " << i + 1;
    // The fields applied so far, and only those, are set in that register.
    std::uint32_t& applied = f.reg == kCfgr ? cfgr : f.reg == kCfgr2 ? cfgr2 : cfgr3;
    // Keeps a running total per register. The fifth write, Usb, goes to CFGR and expects only
    // USBPRE there; the sixth, I2c2, returns to CFGR3 and expects the four fields set earlier plus
    // its own. This relies on the fields being 0 after reset.
    applied |= f.mask;
    std::uint32_t all_fields = 0;
    for (const Field& g : kFields) all_fields |= g.reg == f.reg ? g.mask : 0u;
    EXPECT_EQ(seen[i].value & all_fields, applied) << "after " << f.name;
  }
}

// --- The RTC clock and the backup domain -----------------------------------------------------

class RtcClock : public RccTest {
 protected:
  void SetUp() override {
    // Short enough to keep the tests quick, yet long enough for the driver's polling to read
    // LSERDY as 0 before it reads 1, which the reset cases look for.
    chip.rcc().timings().lse_startup = 3 * chip::kPicosPerMilli;
    StartTick();
  }

  // The LSE running and, if `rtcsel` is not 0, the RTC clocked from `rtcsel` (both set up by the
  // drivers, which leave the power interface clock off again); the trace starts afresh.
  void Prepare(bool lse, std::uint32_t rtcsel) {
    if (lse) {
      RCC_OscInitTypeDef osc{};
      osc.OscillatorType = RCC_OSC_LSE;
      osc.LSEState = RCC_LSE_ON;
      ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
    }
    if (rtcsel != 0) {
      ASSERT_EQ(Select(rtcsel), HAL_OK);
    }
    ASSERT_EQ(reg(kBdcr) & RCC_BDCR_RTCSEL, rtcsel);
    // The call under test must start with the power interface clock off, so that switching it on
    // and off again is the driver's own doing.
    ASSERT_EQ(reg(kApb1enr) & RCC_APB1ENR_PWREN, 0u);
    chip.trace().clear();
  }

  static HAL_StatusTypeDef Select(std::uint32_t rtcsel, std::uint32_t also = 0) {
    RCC_PeriphCLKInitTypeDef init{};
    init.PeriphClockSelection = RCC_PERIPHCLK_RTC | also;
    init.RTCClockSelection = rtcsel;
    // Takes effect only when `also` holds RCC_PERIPHCLK_ADC12. Prepare leaves that out, so a
    // prescaler found later was written by the call under test.
    init.Adc12ClockSelection = RCC_ADC12PLLCLK_DIV1;
    return HAL_RCCEx_PeriphCLKConfig(&init);
  }

  // Counts writes to the BDRST alias, so one complete pulse counts as two.
  std::size_t BackupResets() const { return writes(kBdrstBB).size(); }
};

struct RtcCase {
  const char* name;
  bool lse;
  std::uint32_t rtcsel_before;
  std::uint32_t selection;
  // True when a source was already selected and the new selection differs from it; choosing NONE
  // over a running source counts as a change.
  bool reset;
  friend std::ostream& operator<<(std::ostream& out, const RtcCase& c) { return out << c.name; }
};

const RtcCase kRtcCases[] = {
    {"NoClockYetNoReset", true, RCC_RTCCLKSOURCE_NONE, RCC_RTCCLKSOURCE_LSE, false},
    {"SameSourceNoReset", false, RCC_RTCCLKSOURCE_LSI, RCC_RTCCLKSOURCE_LSI, false},
    {"LseToLsiWithRunningLse", true, RCC_RTCCLKSOURCE_LSE, RCC_RTCCLKSOURCE_LSI, true},
    {"LsiToHseDiv32", false, RCC_RTCCLKSOURCE_LSI, RCC_RTCCLKSOURCE_HSE_DIV32, true},
    {"NoneWhileSelected", true, RCC_RTCCLKSOURCE_LSE, RCC_RTCCLKSOURCE_NONE, true},
};

class RtcSelection : public RtcClock, public ::testing::WithParamInterface<RtcCase> {};

TEST_P(RtcSelection, ResetsTheBackupDomainOnlyToChangeASource) {
  const RtcCase& c = GetParam();
  Prepare(c.lse, c.rtcsel_before);
  // Taken before the call, because the expected restore value is derived from it.
  const std::uint32_t bdcr = reg(kBdcr);

  ASSERT_EQ(Select(c.selection, RCC_PERIPHCLK_ADC12), HAL_OK);

  EXPECT_EQ(reg(kBdcr) & RCC_BDCR_RTCSEL, c.selection);
  EXPECT_EQ(reg(kCfgr2) & RCC_CFGR2_ADC12PRES, RCC_ADC12PLLCLK_DIV1) << "the later selection";
  EXPECT_EQ(reg(kApb1enr) & RCC_APB1ENR_PWREN, 0u) << "the power interface clock is off again";
  EXPECT_EQ(reg(kPwrCr) & PWR_CR_DBP, PWR_CR_DBP);
  if (c.lse) {
    EXPECT_EQ(reg(kBdcr) & (RCC_BDCR_LSEON | RCC_BDCR_LSERDY), RCC_BDCR_LSEON | RCC_BDCR_LSERDY)
        << "the LSE runs afterwards";
  }
  if (!c.reset) {
    EXPECT_EQ(BackupResets(), 0u);
    // A plain OR gives the full expected value, since on this path RTCSEL is either still 0 or
    // already equal to the selection.
    EXPECT_TRUE(Sequence({Write(kBdcr, bdcr | c.selection)})) << "the field is (re)written";
    return;
  }
  // Saved without RTCSEL, BDRST pulsed, restored by a plain write, the LSE awaited if it was on,
  // then the new source.
  const std::uint32_t saved = bdcr & ~RCC_BDCR_RTCSEL;
  // RTCSEL cannot be changed once a source is chosen until the backup domain is reset, and that
  // reset also clears the LSE enable. Hence the save, the pulse and the restore, in this order.
  std::vector<Event> events = {Read(kBdcr, 0, 0), Write(kBdrstBB, 1), Write(kBdrstBB, 0),
                               Write(kBdcr, saved)};
  if (c.lse) {
    // Seeing LSERDY at 0 and then at 1 proves that the driver waited for the restarted LSE before
    // it selected the source.
    events.push_back(Read(kBdcr, RCC_BDCR_LSERDY, 0));
    events.push_back(Read(kBdcr, RCC_BDCR_LSERDY, RCC_BDCR_LSERDY));
  }
  // The 1u is LSEON, the lowest bit. In NoneWhileSelected the selection is 0 and the LSE runs, so
  // the masked value must be exactly 1.
  events.push_back(Write(kBdcr, RCC_BDCR_RTCSEL | RCC_BDCR_LSEON, c.selection | (c.lse ? 1u : 0u)));
  events.push_back(Write(kApb1enr, RCC_APB1ENR_PWREN, 0));
  EXPECT_TRUE(Sequence(events));
  // Sequence lets other accesses come between its events, so these exact counts rule out a second
  // pulse or a BDCR write beyond the restore and the new source.
  EXPECT_EQ(writes(kBdrstBB), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(writes(kBdcr).size(), 2u) << Condensed(chip.trace().writes_to(kBdcr));
}

INSTANTIATE_TEST_SUITE_P(Sources, RtcSelection, ::testing::ValuesIn(kRtcCases), ByName());

}  // namespace
