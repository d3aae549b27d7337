/*
 * Computes the SysTick counter on demand instead of stepping it: the state is a count at an anchor
 * time, and the elapsed cycles give the present count and how often it has reached 0. COUNTFLAG
 * and the pending state each remember how many of those fires they have already accounted for,
 * plus a latched flag for older ones. A change to the settings must first fold the past into a new
 * anchor and afterwards plan the next pending time again, because the formulas assume constant
 * settings since the anchor.
 */
#include "chipmodel/systick.h"

#include "chipmodel/chip.h"

namespace chip {

namespace {
constexpr std::uint32_t kSysTickCtrl = 0x0, kSysTickLoad = 0x4, kSysTickVal = 0x8,
                        kSysTickCalib = 0xC;
constexpr std::uint32_t kCalib = 0x40015F8Fu;  // SKEW set, TENMS for 10 ms at HCLK/8 = 9 MHz
}  // namespace

void SysTickModel::reset() {
  ctrl_ = 0;
  load_ = 0;
  anchor_ = chip_->now();
  anchor_value_ = 0;
  fires_seen_by_countflag_ = fires_seen_by_pending_ = 0;
  countflag_latched_ = pending_latched_ = false;
  plan_pending();
}

std::uint64_t SysTickModel::ticks_since_anchor() const {
  // A stopped counter has no elapsed ticks, so its count stays at the anchor value however far the
  // clock moves.
  if (!enabled()) return 0;
  return (chip_->now() - anchor_) / divider();
}

// With LOAD 9 the period is 10 ticks. An anchor count of 3 reaches 0 at ticks 3, 13 and 23, so
// tick 23 gives 1 + 20 / 10 = 3 fires. From an anchor count of 0 the first fire comes a full
// period later, at tick 10. With LOAD 0 a running count reaches 0 once and stays there.
std::uint64_t SysTickModel::fires_since_anchor() const {
  const std::uint64_t t = ticks_since_anchor();
  const std::uint64_t period = std::uint64_t{load_} + 1;
  if (load_ == 0) return (anchor_value_ > 0 && t >= anchor_value_) ? 1 : 0;
  const std::uint64_t first = anchor_value_ > 0 ? anchor_value_ : period;
  return t < first ? 0 : 1 + (t - first) / period;
}

std::uint32_t SysTickModel::current_value() const {
  const std::uint64_t t = ticks_since_anchor();
  if (load_ == 0) return t < anchor_value_ ? static_cast<std::uint32_t>(anchor_value_ - t) : 0;
  const std::uint64_t period = std::uint64_t{load_} + 1;
  const std::uint64_t first = anchor_value_ > 0 ? anchor_value_ : period;
  if (t < first) {
    if (anchor_value_ > 0) return static_cast<std::uint32_t>(anchor_value_ - t);
    // From 0 the first tick loads LOAD and the count goes down from there: with LOAD 9, tick 0
    // shows 0, tick 1 shows 9 and tick 9 shows 1.
    return t == 0 ? 0 : static_cast<std::uint32_t>(load_ - (t - 1));
  }
  const std::uint64_t u = (t - first) % period;
  // The same pattern in later periods: u is the number of ticks since the latest fire, 0 at the
  // fire itself and LOAD one tick later.
  return u == 0 ? 0 : static_cast<std::uint32_t>(load_ - (u - 1));
}

bool SysTickModel::pending() const {
  return pending_at(chip_->now());
}

void SysTickModel::set_pending(bool on) {
  pending_latched_ = on;
  // Marking past fires as seen keeps them from pending the exception again right after it was
  // cleared.
  fires_seen_by_pending_ = fires_since_anchor();
  plan_pending();
}

void SysTickModel::plan_pending() {
  // fires_since_anchor() > k from the tick at which the count reaches 0 for the (k + 1)th time.
  pend_from_ = kNever;
  if (!enabled() || !(ctrl_ & 2u)) return;  // without TICKINT a count to 0 pends nothing
  const std::uint64_t k = fires_seen_by_pending_;
  std::uint64_t tick;
  if (load_ == 0) {
    if (anchor_value_ == 0 || k > 0) return;  // one count to 0, then it stays stopped
    tick = anchor_value_;
  } else {
    const std::uint64_t period = std::uint64_t{load_} + 1;
    const std::uint64_t first = anchor_value_ > 0 ? anchor_value_ : period;
    // The first k fires are already accounted for, so fire k + 1 is wanted: with first 3, period
    // 10 and k = 2 this is tick 23.
    tick = first + k * period;
  }
  pend_from_ = anchor_ + tick * divider();
}

// Gives a time strictly after the current tick: at tick 3, with a first fire at 3 and a period of
// 10, the answer is tick 13. TICKINT is not looked at, so this also covers fires that pend
// nothing.
std::optional<Cycles> SysTickModel::next_fire() const {
  if (!enabled()) return std::nullopt;
  const std::uint64_t t = ticks_since_anchor();
  std::uint64_t tick;
  if (load_ == 0) {
    if (anchor_value_ == 0 || t >= anchor_value_) return std::nullopt;
    tick = anchor_value_;
  } else {
    const std::uint64_t period = std::uint64_t{load_} + 1;
    const std::uint64_t first = anchor_value_ > 0 ? anchor_value_ : period;
    tick = t < first ? first : first + ((t - first) / period + 1) * period;
  }
  return anchor_ + tick * divider();
}

// Must run before CTRL or LOAD changes, since the ticks so far have to be counted with the old
// settings. The count and both flags are worked out before the anchor moves, as all three depend
// on it. The caller plans the pending time afterwards, once the new settings are in place.
void SysTickModel::reanchor() {
  const std::uint32_t value = current_value();
  const bool countflag = countflag_latched_ || fires_since_anchor() > fires_seen_by_countflag_;
  const bool pend = pending();
  anchor_ = chip_->now();
  anchor_value_ = value;
  fires_seen_by_countflag_ = fires_seen_by_pending_ = 0;
  countflag_latched_ = countflag;
  pending_latched_ = pend;
}

std::optional<std::uint32_t> SysTickModel::read(std::uint32_t offset, unsigned size) {
  if (size != 4) return std::nullopt;
  switch (offset) {
    case kSysTickCtrl: {
      // The flag is taken before it is cleared, so this read still reports it and the next one
      // does not, unless the count has reached 0 again.
      const bool countflag = countflag_latched_ || fires_since_anchor() > fires_seen_by_countflag_;
      countflag_latched_ = false;  // reading CTRL clears COUNTFLAG
      fires_seen_by_countflag_ = fires_since_anchor();
      return ctrl_ | (countflag ? 0x10000u : 0u);
    }
    case kSysTickLoad:
      return load_;
    case kSysTickVal:
      return current_value();
    case kSysTickCalib:
      return kCalib;
    default:
      return std::nullopt;
  }
}

bool SysTickModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size != 4) return false;
  switch (offset) {
    case kSysTickCtrl:
      reanchor();
      ctrl_ = value & 7u;
      break;
    case kSysTickLoad:
      reanchor();
      load_ = value & 0x00FFFFFFu;
      break;
    case kSysTickVal: {  // any write clears the count and COUNTFLAG
      // Pending is saved before the anchor moves because clearing the count does not withdraw an
      // exception that is already pending.
      const bool pend = pending();
      anchor_ = chip_->now();
      anchor_value_ = 0;
      fires_seen_by_countflag_ = fires_seen_by_pending_ = 0;
      countflag_latched_ = false;
      pending_latched_ = pend;
      break;
    }
    case kSysTickCalib:
      return true;  // read-only
    default:
      return false;
  }
  plan_pending();
  return true;
}

// Unlike a firmware write, this can set COUNTFLAG through bit 16 of CTRL and give VAL a real
// count, such as 5 for a fire five ticks from now.
bool SysTickModel::set_hardware(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kSysTickCtrl:
      reanchor();
      ctrl_ = value & 7u;
      countflag_latched_ = (value & 0x10000u) != 0;
      break;
    case kSysTickLoad:
      reanchor();
      load_ = value & 0x00FFFFFFu;
      break;
    case kSysTickVal:
      // Folding first keeps both flags; only the count is then replaced.
      reanchor();
      anchor_value_ = value & 0x00FFFFFFu;
      break;
    default:
      return false;
  }
  plan_pending();
  return true;
}

std::string SysTickModel::register_name(std::uint32_t offset) const {
  switch (offset) {
    case kSysTickCtrl:
      return "CTRL";
    case kSysTickLoad:
      return "LOAD";
    case kSysTickVal:
      return "VAL";
    case kSysTickCalib:
      return "CALIB";
    default:
      return {};
  }
}

}  // namespace chip
