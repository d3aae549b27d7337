/*
 * Models the clock tree as stored register bits, one deadline-driven flag per oscillator and PLL,
 * and cached bus frequencies. A register read first calls settle(), which ends the changes whose
 * deadline has passed, raises flags in CIR and completes a SYSCLK switch. A CPU write settles the
 * past, applies the register's own rules, settles again at the same instant, then runs recompute()
 * and check_limits() on the result. set_hardware() takes a similar path without the locks. The bus
 * clock queries read the cache and settle only when a pending switch is due.
 */
#include "chipmodel/rcc.h"

#include <algorithm>

#include "chipmodel/chip.h"

namespace chip {

namespace {

// Register offsets.
constexpr std::uint32_t kCr = 0x00, kCfgr = 0x04, kCir = 0x08, kApb2rstr = 0x0C, kApb1rstr = 0x10,
                        kAhbenr = 0x14, kApb2enr = 0x18, kApb1enr = 0x1C, kBdcr = 0x20, kCsr = 0x24,
                        kAhbrstr = 0x28, kCfgr2 = 0x2C, kCfgr3 = 0x30;
// Indexed by offset / 4, so the order must follow the offsets above: 0x2C / 4 = 11 gives "CFGR2".
constexpr const char* kNames[] = {"CR",      "CFGR",    "CIR",     "APB2RSTR", "APB1RSTR",
                                  "AHBENR",  "APB2ENR", "APB1ENR", "BDCR",     "CSR",
                                  "AHBRSTR", "CFGR2",   "CFGR3"};

// CR
constexpr std::uint32_t kHsion = 1u << 0, kHsirdy = 1u << 1, kHsitrim = 0x1Fu << 3,
                        kHsical = 0xFFu << 8, kHseon = 1u << 16, kHserdy = 1u << 17,
                        kHsebyp = 1u << 18, kCsson = 1u << 19, kPllon = 1u << 24,
                        kPllrdy = 1u << 25;
// The ready flags and HSICAL are left out: read_cr() adds the flags, and write_cr() carries the
// calibration over from the old value.
constexpr std::uint32_t kCrWritable = kHsion | kHsitrim | kHseon | kHsebyp | kCsson | kPllon;

// CFGR
constexpr std::uint32_t kSw = 0x3u, kPllsrc = 1u << 16, kPllxtpre = 1u << 17, kPllmul = 0xFu << 18;
constexpr unsigned kPllmulPos = 18;
// SW, HPRE, PPRE1, PPRE2, PLLXTPRE, USBPRE, I2SSRC, MCO: writable at any time.
constexpr std::uint32_t kCfgrFree =
    kSw | 0xF0u | 0x700u | 0x3800u | kPllxtpre | (1u << 22) | (1u << 23) | (0x7u << 24);
constexpr std::uint32_t kCfgrPllFields = kPllsrc | kPllmul;  // only while PLLON is 0

// CFGR2
constexpr std::uint32_t kPrediv = 0xFu, kAdc12pres = 0x1Fu << 4, kAdc34pres = 0x1Fu << 9;

// CFGR3: USART1SW, I2C1SW, I2C2SW, TIM1SW, TIM8SW, USART2SW, USART3SW, UART4SW, UART5SW.
constexpr std::uint32_t kCfgr3Writable = 0x00FF0333u;

// CIR: ready flags at bits 0..4 (LSI, LSE, HSI, HSE, PLL, the order of FlagIndex), their
// interrupt enables 8 bits up, their clear bits 16 bits up; CSSF bit 7, CSSC bit 23.
constexpr std::uint32_t kCirFlags = 0x1Fu, kCssf = 1u << 7, kCirEnables = 0x1Fu << 8,
                        kCssc = 1u << 23;

// Clock enables and resets: the bits of the peripherals the part has; the rest read 0.
constexpr std::uint32_t kAhbenrWritable = 0x317E0057u;
constexpr std::uint32_t kAhbrstrWritable = 0x317E0000u;
// One mask serves both the enable and the reset register of each APB bus; the AHB needs two, as
// some of its enable bits have no reset bit.
constexpr std::uint32_t kApb2Writable = 0x00077801u;
constexpr std::uint32_t kApb1Writable = 0x32FEC837u;

// BDCR
constexpr std::uint32_t kLseon = 1u << 0, kLserdy = 1u << 1, kLsebyp = 1u << 2, kLsedrv = 0x3u << 3,
                        kRtcsel = 0x3u << 8, kRtcen = 1u << 15, kBdrst = 1u << 16;
// BDRST is not in the mask because write_bdcr() handles it before the other bits.
constexpr std::uint32_t kBdcrWritable = kLseon | kLsebyp | kLsedrv | kRtcsel | kRtcen;

// CSR
constexpr std::uint32_t kLsion = 1u << 0, kLsirdy = 1u << 1, kRmvf = 1u << 24,
                        kResetFlags = 0x7Fu << 25;
constexpr std::uint32_t kCsrPowerOn = 0x0C000000u;  // PINRSTF, PORRSTF

constexpr std::uint32_t kMaxPllHz = 72'000'000, kMaxHclkHz = 72'000'000, kMaxPclk1Hz = 36'000'000;

std::string hz_text(std::uint64_t hz) {
  return std::to_string(hz) + " Hz";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ready flags

void Rcc::ReadyFlag::head_for(bool target, Picos now, Picos delay, bool is_stuck) {
  // The level at this instant is the starting point, so a change still under way is dropped. With
  // HSEON set at 0 and cleared at 1 ms, before the 2 ms start-up ends, the flag still reads 0,
  // equals the target and is held there: the rise is cancelled.
  const bool current = value(now, is_stuck);
  if (current == target) {
    hold(current);
    return;
  }
  before = current;
  after = target;
  at = now + delay;
}

// Until this runs, an expired change is still stored as before/after/at, though value() already
// reads the new level. A rise that expires while stuck is held at 0, so it takes a new head_for()
// to start another one.
bool Rcc::ReadyFlag::commit(Picos now, bool is_stuck) {
  if (stable() || now < at) return false;
  const bool v = value(now, is_stuck);
  // Must be worked out before hold() overwrites `before`; otherwise no rise would be seen and the
  // ready interrupt flag would be lost.
  const bool rose = v && !before;
  hold(v);
  return rose;
}

// A flag on its way down gives kNever even while it still reads 1, so nothing gets planned on a
// source that is about to stop. The max covers a rise whose deadline has passed but which has not
// been committed yet.
Picos Rcc::ReadyFlag::ready_from(Picos now, bool is_stuck) const {
  if (stable()) return before ? now : kNever;
  if (!after || is_stuck) return kNever;  // falling, or a rise that never completes
  return std::max(now, at);
}

bool Rcc::stuck(FlagIndex f) const {
  switch (f) {
    case kHseFlag:
      return chip_->faults().active(Fault::Hse);
    case kPllFlag:
      return chip_->faults().active(Fault::Pll);
    case kLseFlag:
      return chip_->faults().active(Fault::Lse);
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// State

void Rcc::reset() {
  // HSION, trim 16 and calibration 0x80 make 0x8081; with HSIRDY added on a read, CR shows 0x8083.
  cr_ = kHsion | (16u << 3) | (kHsiCalibration << 8);
  cfgr_ = cir_ = 0;
  apb2rstr_ = apb1rstr_ = ahbrstr_ = 0;
  ahbenr_ = 0x00000014u;  // SRAM and flash interface
  apb2enr_ = apb1enr_ = 0;
  bdcr_ = 0;
  csr_ = kCsrPowerOn;
  cfgr2_ = cfgr3_ = 0;
  for (auto& f : flags_) f.hold(false);
  // The HSI drives SYSCLK straight out of reset, so it is ready at once instead of after
  // hsi_startup.
  flag(kHsiFlag).hold(true);
  sws_ = kHsi;
  switch_at_ = kNever;
  // Forgetting the old notes lets a limit broken again after the reset be noted again.
  limit_notes_ = {};
  // Nothing in reset() goes through chip_, which matters because the constructor calls it while
  // the owning Chip may still be under construction. The generation counter is bumped here, not
  // cleared, so holders of an old value see the change.
  recompute();
}

void Rcc::system_reset() {
  const std::uint32_t bdcr = bdcr_;
  // The whole flag is saved, deadline included: an LSE that is still starting becomes ready at the
  // time first planned.
  const ReadyFlag lse = flag(kLseFlag);
  reset();
  bdcr_ = bdcr;
  flag(kLseFlag) = lse;
}

bool Rcc::hsi_drives_sysclk() const {
  // SWS 3 is reserved; the part runs on the HSI then.
  return sws_ == kHsi || sws_ == 3 || (sws_ == kPll && !pll_from_hse());
}

bool Rcc::hse_drives_sysclk() const {
  return sws_ == kHse || (sws_ == kPll && pll_from_hse());
}

// Reads cr_, cfgr_ and the input's flag, so callers must have updated these first. A missing,
// stopping or stuck input counts as no input, and the PLL then unlocks even with PLLON at 1.
void Rcc::plan_pll(Picos now) {
  const FlagIndex input = pll_from_hse() ? kHseFlag : kHsiFlag;
  const bool input_on = (cr_ & (pll_from_hse() ? kHseon : kHsion)) != 0;
  const Picos input_ready = input_on ? flag(input).ready_from(now, stuck(input)) : kNever;
  ReadyFlag& pll = flag(kPllFlag);
  if (!pll_on() || input_ready == kNever) {
    pll.head_for(false, now, timings_.pll_unlock, stuck(kPllFlag));
    return;
  }
  // Already locked with its input running: holding the flag also cancels an unlock that was under
  // way.
  if (pll.value(now, stuck(kPllFlag))) {
    pll.hold(true);
    return;
  }
  // The PLL starts to lock once its input clock runs.
  pll.before = false;
  pll.after = true;
  // With HSEON and PLLON set by one write at time 0 and the default timings, the HSE is ready at 2
  // ms and the PLL locks at 2.15 ms.
  pll.at = std::max(now, input_ready) + timings_.pll_lock;
}

// Calling this twice for the same instant is harmless: a committed flag is stable, and a completed
// switch leaves SW equal to SWS.
void Rcc::settle(Picos now) {
  // The warning has to go out before any flag or SWS moves, while the old clocks can still be
  // queried. With nothing pending the limit is kNever and no warning is sent.
  if (now >= clocks_steady_until()) chip_->clocks_changing();
  for (unsigned i = 0; i < kFlagCount; ++i) {
    const auto f = static_cast<FlagIndex>(i);
    // A rise while its ready interrupt is enabled raises the flag in CIR.
    if (flag(f).commit(now, stuck(f)) && (cir_ & (1u << (i + 8)))) cir_ |= 1u << i;
  }
  const std::uint32_t sw = cfgr_ & kSw;
  constexpr FlagIndex kSourceFlag[] = {kHsiFlag, kHseFlag, kPllFlag};
  // The test for 3 must come before the lookup, as the table has three entries.
  if (sw != sws_ && sw != 3 && !chip_->faults().active(Fault::Sws) && ready(kSourceFlag[sw], now)) {
    sws_ = sw;
    recompute();
    check_limits("RCC CFGR");
  }
  // Runs last so that the deadline reflects the flags and SWS as they now stand.
  plan_switch(now);
}

// Leaves kNever when no switch is wanted or the source is not on its way up. A later write that
// starts the source ends in settle(), which plans again.
void Rcc::plan_switch(Picos now) {
  const std::uint32_t sw = cfgr_ & kSw;
  switch_at_ = kNever;
  if (sw == sws_ || sw == 3 || chip_->faults().active(Fault::Sws)) return;
  constexpr FlagIndex kSourceFlag[] = {kHsiFlag, kHseFlag, kPllFlag};
  switch_at_ = flag(kSourceFlag[sw]).ready_from(now, stuck(kSourceFlag[sw]));
}

// Lets the const clock queries complete a switch. If SW asks for a PLL that locks at 2.15 ms,
// queries before then return the old clock, and the first one after it settles and returns the new
// clock.
void Rcc::catch_up_switch() const {
  const Picos now = chip_->picos();
  // The cached clocks are a view of the state; bringing the state up to now keeps them right.
  if (now >= switch_at_) const_cast<Rcc*>(this)->settle(now);
}

// PLLMUL code 0 means x2 and codes 14 and 15 both mean x16. Code 7 on the undivided 8 MHz HSE
// gives 72 MHz; the HSI enters halved, so its highest output is 4 MHz x 16 = 64 MHz.
std::uint64_t Rcc::pll_config_hz() const {
  const std::uint64_t mul = std::min<std::uint64_t>(((cfgr_ & kPllmul) >> kPllmulPos) + 2, 16);
  // Multiplying before dividing keeps the rounding small: x2 with PREDIV 2 (divide by 3) gives
  // 5333333 Hz, against 5333332 the other way round.
  if (pll_from_hse()) return std::uint64_t{kHseHz} * mul / ((cfgr2_ & kPrediv) + 1);
  return std::uint64_t{kHsiHz / 2} * mul;
}

// Works down the tree, each clock from the one above it, so the order matters. The generation
// rises on every call, even if no frequency turns out different.
void Rcc::recompute() {
  ++generation_;
  // Stays in force for SWS 0 and for the reserved 3, in line with hsi_drives_sysclk().
  std::uint64_t sys = kHsiHz;
  if (sws_ == kHse) sys = kHseHz;
  if (sws_ == kPll) sys = pll_config_hz();
  sysclk_hz_ = static_cast<std::uint32_t>(sys);

  // HPRE 0xxx: /1; 1000..1111: /2, 4, 8, 16, 64, 128, 256, 512.
  constexpr std::uint32_t kAhbDiv[] = {2, 4, 8, 16, 64, 128, 256, 512};
  const std::uint32_t hpre = (cfgr_ >> 4) & 0xFu;
  // Code 1000 turns 72 MHz into 36 MHz; code 1100 divides by 64, as there is no /32.
  hclk_hz_ = hpre < 8 ? sysclk_hz_ : sysclk_hz_ / kAhbDiv[hpre - 8];
  // PPREx 0xx: /1; 100..111: /2, 4, 8, 16.
  auto apb = [this](std::uint32_t code) { return code < 4 ? hclk_hz_ : hclk_hz_ >> (code - 3); };
  // PPRE1 code 100 shifts by 1: an HCLK of 72 MHz gives a PCLK1 of 36 MHz, just within its limit.
  pclk1_hz_ = apb((cfgr_ >> 8) & 0x7u);
  pclk2_hz_ = apb((cfgr_ >> 11) & 0x7u);

  // ADCxPRES 0b0xxxx: clock stopped; 0b1xxxx: /1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256 (the
  // codes above it: /256).
  constexpr std::uint32_t kAdcDiv[] = {1,  2,  4,   6,   8,   10,  12,  16,
                                       32, 64, 128, 256, 256, 256, 256, 256};
  const auto pll = static_cast<std::uint32_t>(pll_config_hz());
  // These are the rates a locked PLL would give; adc_async_clock_hz() returns 0 until it is
  // locked. Code 0x11 divides by 2, so 72 MHz becomes 36 MHz, while a code below 0x10 stores 0.
  for (std::size_t pair = 0; pair < adc_async_hz_.size(); ++pair) {
    const std::uint32_t code = (cfgr2_ >> (pair == 0 ? 4 : 9)) & 0x1Fu;
    adc_async_hz_[pair] = (code & 0x10u) ? pll / kAdcDiv[code & 0xFu] : 0;
  }
}

std::uint32_t Rcc::pll_hz() const {
  return ready(kPllFlag, chip_->picos()) ? static_cast<std::uint32_t>(pll_config_hz()) : 0;
}

bool Rcc::pll_locked_now() const {
  return ready(kPllFlag, chip_->picos());
}

// Builds a text for each broken limit and compares it with the last one. A limit that stays broken
// at the same figures is noted once; new figures make a new text and a new note.
void Rcc::check_limits(const std::string& where, bool note) {
  std::array<std::string, 4> found{};
  constexpr std::array<Rule, 4> kRule = {Rule::PllLimit, Rule::HclkLimit, Rule::Pclk1Limit,
                                         Rule::FlashLatency};
  // Judged from the settings as soon as PLLON is 1, without waiting for the lock.
  const std::uint64_t pll = pll_on() ? pll_config_hz() : 0;
  if (pll > kMaxPllHz) found[0] = "PLL output " + hz_text(pll) + " above 72 MHz";
  if (hclk_hz_ > kMaxHclkHz) found[1] = "HCLK " + hz_text(hclk_hz_) + " above 72 MHz";
  if (pclk1_hz_ > kMaxPclk1Hz) found[2] = "PCLK1 " + hz_text(pclk1_hz_) + " above 36 MHz";
  // Flash wait states: 0 up to 24 MHz, 1 up to 48 MHz, 2 (or more) up to 72 MHz.
  const std::uint32_t latency = chip_->flash().latency();
  const std::uint32_t allowed = latency == 0   ? 24'000'000u
                                : latency == 1 ? 48'000'000u
                                               : 72'000'000u;
  if (hclk_hz_ > allowed) {
    found[3] = "LATENCY " + std::to_string(latency) + " too low for HCLK " + hz_text(hclk_hz_) +
               " (allows up to " + hz_text(allowed) + ")";
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (note && !found[i].empty() && found[i] != limit_notes_[i]) {
      chip_->note_violation(kRule[i], where, found[i]);
    }
    // Stored even when `note` is false, so a state set by a test is not reported at the next CPU
    // write. A limit that holds again stores an empty text, which re-arms its note.
    limit_notes_[i] = found[i];
  }
}

// ---------------------------------------------------------------------------------------------
// Registers

std::uint32_t Rcc::read_cr(Picos now) const {
  // The stored bits hold no ready flags, so OR alone gives the right level for each.
  return cr_ | (ready(kHsiFlag, now) ? kHsirdy : 0u) | (ready(kHseFlag, now) ? kHserdy : 0u) |
         (ready(kPllFlag, now) ? kPllrdy : 0u);
}

std::uint32_t Rcc::read_bdcr(Picos now) const {
  return bdcr_ | (ready(kLseFlag, now) ? kLserdy : 0u);
}

std::uint32_t Rcc::read_csr(Picos now) const {
  return csr_ | (ready(kLsiFlag, now) ? kLsirdy : 0u);
}

// `wanted` is what the write asks for and `next` what the hardware grants; their difference is
// what was refused. Writing 0 while the PLL runs from the HSE and drives SYSCLK keeps HSEON and
// PLLON, but does switch the HSI off.
void Rcc::write_cr(std::uint32_t value, Picos now) {
  const std::uint32_t old = cr_;
  const std::uint32_t wanted = (value & kCrWritable) | (old & kHsical);
  std::uint32_t next = wanted;
  // A source that drives SYSCLK, directly or through the PLL, keeps running.
  if (hsi_drives_sysclk()) next |= old & kHsion;
  if (hse_drives_sysclk()) next |= old & kHseon;
  if (sws_ == kPll) next |= old & kPllon;
  // HSEBYP changes only while the HSE is off.
  if (old & kHseon) next = (next & ~kHsebyp) | (old & kHsebyp);
  // Stored before the planning below, because plan_pll() reads PLLON and the input's enable bit
  // from cr_.
  cr_ = next;
  if ((wanted ^ next) & (kHsion | kHseon | kPllon)) {
    chip_->note_violation(Rule::ClockSourceInUse, "RCC CR",
                          "a clock that drives SYSCLK switched off: kept running");
  }
  if ((wanted ^ next) & kHsebyp) {
    chip_->note_violation(Rule::BypassLocked, "RCC CR", "HSEBYP changed while HSEON is 1: ignored");
  }

  // Deadlines are set only for bits that changed; writing the same HSEON again does not restart
  // its start-up.
  const std::uint32_t changed = old ^ next;
  if (changed & kHsion) {
    const bool on = (next & kHsion) != 0;
    flag(kHsiFlag).head_for(on, now, on ? timings_.hsi_startup : timings_.hsi_stop, false);
  }
  if (changed & kHseon) {
    const bool on = (next & kHseon) != 0;
    // Uses the new HSEBYP, so setting it together with HSEON gives the short start-up at once.
    const Picos startup = (next & kHsebyp) ? timings_.hse_bypass_startup : timings_.hse_startup;
    flag(kHseFlag).head_for(on, now, on ? startup : timings_.hse_stop, stuck(kHseFlag));
  }
  // Comes after the oscillator flags have been given their deadlines, since the lock time is
  // counted from the input's.
  const bool input_changed = (changed & (pll_from_hse() ? kHseon : kHsion)) != 0;
  if ((changed & kPllon) || input_changed) plan_pll(now);
}

// SW is only stored as a request here, and SWS is not writable; the settle() that follows in
// write() makes the switch. Writing the locked fields with their present values is accepted
// without a note.
void Rcc::write_cfgr(std::uint32_t value) {
  const std::uint32_t locked = pll_on() ? kCfgrPllFields : 0u;
  const std::uint32_t writable = kCfgrFree | (kCfgrPllFields & ~locked);
  if ((value ^ cfgr_) & locked) {
    chip_->note_violation(Rule::PllSettingLocked, "RCC CFGR",
                          "PLLSRC or PLLMUL changed while PLLON is 1: ignored");
  }
  cfgr_ = (cfgr_ & ~writable) | (value & writable);
}

void Rcc::write_cfgr2(std::uint32_t value) {
  const std::uint32_t writable = kAdc12pres | kAdc34pres | (pll_on() ? 0u : kPrediv);
  if (pll_on() && ((value ^ cfgr2_) & kPrediv)) {
    chip_->note_violation(Rule::PllSettingLocked, "RCC CFGR2",
                          "PREDIV changed while PLLON is 1: ignored");
  }
  cfgr2_ = (cfgr2_ & ~writable) | (value & writable);
}

// Flags can be cleared but not set by a write, while the enables are replaced. Writing 0x00100000
// clears the PLL flag (bit 20 to bit 4) and also turns off every enable, so software must repeat
// the ones it wants to keep.
void Rcc::write_cir(std::uint32_t value) {
  cir_ = (cir_ & (kCirFlags | kCssf)) | (value & kCirEnables);
  cir_ &= ~((value >> 16) & kCirFlags);  // write 1 to clear
  if (value & kCssc) cir_ &= ~kCssf;
}

void Rcc::write_bdcr(std::uint32_t value, Picos now) {
  if (!chip_->pwr().dbp()) {
    // The backup domain is write-protected.
    if ((value ^ bdcr_) & (kBdcrWritable | kBdrst)) {
      chip_->note_violation(Rule::BackupDomainLocked, "RCC BDCR",
                            "written while PWR CR DBP is 0: ignored");
    }
    return;
  }
  if (value & kBdrst) {
    // Held in reset: the whole domain goes back to its reset state, the LSE stops at once.
    bdcr_ = kBdrst;
    flag(kLseFlag).hold(false);
    return;
  }
  if (bdcr_ & kBdrst) bdcr_ = 0;  // out of reset; the rest of this write applies
  // Taken after the release from reset, so LSEON and RTCSEL are 0 here and neither lock applies.
  // This is how RTCSEL can be chosen again: write BDRST as 1, then a value with BDRST 0 and the
  // new selection.
  const std::uint32_t old = bdcr_;
  std::uint32_t next = value & kBdcrWritable;
  if (old & kLseon) next = (next & ~kLsebyp) | (old & kLsebyp);   // LSEBYP only while LSE off
  if (old & kRtcsel) next = (next & ~kRtcsel) | (old & kRtcsel);  // RTCSEL is set once
  const std::uint32_t refused = (value & kBdcrWritable) ^ next;
  bdcr_ = next;
  if (refused & kLsebyp) {
    chip_->note_violation(Rule::BypassLocked, "RCC BDCR",
                          "LSEBYP changed while LSEON is 1: ignored");
  }
  if (refused & kRtcsel) {
    chip_->note_violation(Rule::RtcselLocked, "RCC BDCR",
                          "RTCSEL changed once set, without a backup domain reset: ignored");
  }
  if ((old ^ next) & kLseon) {
    const bool on = (next & kLseon) != 0;
    const Picos startup = (next & kLsebyp) ? timings_.lse_bypass_startup : timings_.lse_startup;
    flag(kLseFlag).head_for(on, now, on ? startup : timings_.lse_stop, stuck(kLseFlag));
  }
}

void Rcc::write_csr(std::uint32_t value, Picos now) {
  const std::uint32_t old = csr_;
  // The reset flags come from the old value, so a write cannot set them. RMVF itself is not stored
  // and reads 0.
  std::uint32_t next = (old & kResetFlags) | (value & kLsion);
  if (value & kRmvf) next &= ~kResetFlags;  // RMVF clears the reset flags
  csr_ = next;
  if ((old ^ next) & kLsion) {
    const bool on = (next & kLsion) != 0;
    flag(kLsiFlag).head_for(on, now, on ? timings_.lsi_startup : timings_.lsi_stop, false);
  }
}

std::optional<std::uint32_t> Rcc::read(std::uint32_t offset, unsigned size) {
  if (size != 4 || (offset & 3u) || offset > kCfgr3) return std::nullopt;
  const Picos now = chip_->picos();
  // Brings CIR and SWS up to this instant before they are read, so a loop polling them sees the
  // change.
  settle(now);
  switch (offset) {
    case kCr:
      return read_cr(now);
    case kCfgr:
      return cfgr_ | (sws_ << 2);
    case kCir:
      return cir_;
    case kApb2rstr:
      return apb2rstr_;
    case kApb1rstr:
      return apb1rstr_;
    case kAhbenr:
      return ahbenr_;
    case kApb2enr:
      return apb2enr_;
    case kApb1enr:
      return apb1enr_;
    case kBdcr:
      return read_bdcr(now);
    case kCsr:
      return read_csr(now);
    case kAhbrstr:
      return ahbrstr_;
    case kCfgr2:
      return cfgr2_;
    case kCfgr3:
      return cfgr3_;
    default:
      return std::nullopt;
  }
}

// The enable, reset and selection registers: plain storage of their implemented bits, the same
// for a CPU write and for the hardware's side. False for any other register.
bool Rcc::store_plain(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kApb2rstr:
      apb2rstr_ = value & kApb2Writable;
      return true;
    case kApb1rstr:
      apb1rstr_ = value & kApb1Writable;
      return true;
    case kAhbenr:
      ahbenr_ = value & kAhbenrWritable;
      return true;
    case kApb2enr:
      apb2enr_ = value & kApb2Writable;
      return true;
    case kApb1enr:
      apb1enr_ = value & kApb1Writable;
      return true;
    case kAhbrstr:
      ahbrstr_ = value & kAhbrstrWritable;
      return true;
    case kCfgr3:
      cfgr3_ = value & kCfgr3Writable;
      return true;
    default:
      return false;
  }
}

bool Rcc::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size != 4 || (offset & 3u) || offset > kCfgr3) return false;
  const Picos now = chip_->picos();
  const bool clocks = offset == kCr || offset == kCfgr || offset == kCfgr2;
  // Sent ahead of the write so that listeners can still work with the clocks that held until now.
  if (clocks) chip_->clocks_changing();
  // Events already due must be judged by the old registers: a rise that fell due before this write
  // raises its CIR flag according to the enable set before it.
  settle(now);
  switch (offset) {
    case kCr:
      write_cr(value, now);
      break;
    case kCfgr:
      write_cfgr(value);
      break;
    case kCir:
      write_cir(value);
      break;
    case kBdcr:
      write_bdcr(value, now);
      break;
    case kCsr:
      write_csr(value, now);
      break;
    case kCfgr2:
      write_cfgr2(value);
      break;
    default:
      if (!store_plain(offset, value)) return false;
      break;
  }
  settle(now);  // a change that needs no time (a switch to a source that is ready)
  // settle() recomputes only when SWS moves, so a new prescaler or PLL setting would otherwise
  // leave the cached clocks stale.
  recompute();
  check_limits("RCC " + std::string(kNames[offset / 4]));
  if (clocks) chip_->clocks_changing();
  return true;
}

bool Rcc::set_hardware(std::uint32_t offset, std::uint32_t value) {
  if ((offset & 3u) || offset > kCfgr3) return false;
  const Picos now = chip_->picos();
  chip_->clocks_changing();
  settle(now);
  // A flag as given, then following its enable bit from now on if the two differ.
  auto take_flag = [&](FlagIndex f, bool set, bool enabled, Picos on_delay, Picos off_delay) {
    // hold() must come first: head_for() starts from the flag's present level.
    flag(f).hold(set);
    if (set != enabled) flag(f).head_for(enabled, now, enabled ? on_delay : off_delay, stuck(f));
  };
  switch (offset) {
    case kCr:
      cr_ = value & (kCrWritable | kHsical);
      take_flag(kHsiFlag, value & kHsirdy, value & kHsion, timings_.hsi_startup, timings_.hsi_stop);
      take_flag(kHseFlag, value & kHserdy, value & kHseon,
                (value & kHsebyp) ? timings_.hse_bypass_startup : timings_.hse_startup,
                timings_.hse_stop);
      flag(kPllFlag).hold(value & kPllrdy);
      // The PLL goes through plan_pll() because its rise depends on its input, whose flag was set
      // just above. A PLLRDY that agrees with PLLON stays as given, whatever the input does.
      if (((value & kPllon) != 0) != ((value & kPllrdy) != 0)) plan_pll(now);
      break;
    case kCfgr:
      cfgr_ = value & (kCfgrFree | kCfgrPllFields);
      // Taken directly, without looking at the source's ready flag: 0xA sets both SW and SWS to
      // the PLL.
      sws_ = (value >> 2) & 3u;
      break;
    case kCir:
      cir_ = value & (kCirFlags | kCssf | kCirEnables);
      break;
    case kBdcr:
      bdcr_ = value & (kBdcrWritable | kBdrst);
      // While BDRST is 1 the LSE counts as disabled, so a given LSERDY falls after lse_stop even
      // with LSEON set.
      take_flag(kLseFlag, value & kLserdy, (value & kLseon) && !(value & kBdrst),
                (value & kLsebyp) ? timings_.lse_bypass_startup : timings_.lse_startup,
                timings_.lse_stop);
      break;
    case kCsr:
      csr_ = value & (kLsion | kResetFlags);
      take_flag(kLsiFlag, value & kLsirdy, value & kLsion, timings_.lsi_startup, timings_.lsi_stop);
      break;
    case kCfgr2:
      cfgr2_ = value & (kPrediv | kAdc12pres | kAdc34pres);
      break;
    default:
      if (!store_plain(offset, value)) return false;
      break;
  }
  settle(now);
  recompute();
  check_limits({}, false);
  chip_->clocks_changing();
  return true;
}

std::string Rcc::register_name(std::uint32_t offset) const {
  if ((offset & 3u) || offset > kCfgr3) return {};
  return kNames[offset / 4];
}

}  // namespace chip
