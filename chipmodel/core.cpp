/*
 * Models the registers of three core peripherals: SysTick, SCB and NVIC. In each, read() and
 * write() apply access sizes, masks and side effects and refuse an access with nullopt or false,
 * while set_hardware() puts values in place with fewer rules. SysTick is not stepped: it keeps an
 * anchor (a cycle and the count at it) and derives the count, the fires and the pending time from
 * chip_->now(). A change to its setup therefore first moves the anchor under the old settings and
 * ends with plan_pending(). The SCB keeps no SysTick pending bit of its own; ICSR asks and tells
 * the SysTick model.
 */
#include "chipmodel/core.h"

#include "chipmodel/chip.h"

namespace chip {

namespace {
constexpr std::uint32_t kSysTickCtrl = 0x0, kSysTickLoad = 0x4, kSysTickVal = 0x8,
                        kSysTickCalib = 0xC;
// The low 24 bits are 0x15F8F = 89,999: 10 ms at 9 MHz are 90,000 ticks, and a reload value of N
// gives a period of N + 1.
constexpr std::uint32_t kCalib = 0x40015F8Fu;  // SKEW set, TENMS for 10 ms at HCLK/8 = 9 MHz
}  // namespace

// ---------------------------------------------------------------------------------------------
// SysTick

void SysTickModel::reset() {
  ctrl_ = 0;
  load_ = 0;
  anchor_ = chip_->now();
  anchor_value_ = 0;
  fires_seen_by_countflag_ = fires_seen_by_pending_ = 0;
  countflag_latched_ = pending_latched_ = false;
  // Last, since the plan is worked out from the anchor, the load and the seen counts set above.
  plan_pending();
}

// Whole timer ticks, rounded down: with a divider of 8, 20 cycles are 2 ticks. While the timer is
// disabled this is 0, which makes the derived count stand still at anchor_value_.
std::uint64_t SysTickModel::ticks_since_anchor() const {
  if (!enabled()) return 0;
  return (chip_->now() - anchor_) / divider();
}

// How often the count has reached 0 since the anchor. Callers compare this with a "seen" count to
// tell new fires from those already dealt with, so it must not be compared across a move of the
// anchor.
std::uint64_t SysTickModel::fires_since_anchor() const {
  const std::uint64_t t = ticks_since_anchor();
  const std::uint64_t period = std::uint64_t{load_} + 1;
  if (load_ == 0) return (anchor_value_ > 0 && t >= anchor_value_) ? 1 : 0;
  // A count of 0 at the anchor needs one tick to reload, so its first fire takes a full period.
  // With load_ 9 and anchor_value_ 3, fires come at ticks 3, 13 and 23; with anchor_value_ 0, at
  // 10, 20 and 30.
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
    // From a count of 0, tick 1 loads load_ and each later one takes one off: with load_ 9, ticks
    // 0, 1, 2 and 9 give 0, 9, 8 and 1.
    return t == 0 ? 0 : static_cast<std::uint32_t>(load_ - (t - 1));
  }
  // After the first fire the same pattern repeats: u is the number of ticks since the last time
  // the count was 0.
  const std::uint64_t u = (t - first) % period;
  return u == 0 ? 0 : static_cast<std::uint32_t>(load_ - (u - 1));
}

bool SysTickModel::pending() const {
  return pending_at(chip_->now());
}

void SysTickModel::set_pending(bool on) {
  pending_latched_ = on;
  // Fires up to now are marked as seen; otherwise one that came before a clear would make the
  // exception pending again at once.
  fires_seen_by_pending_ = fires_since_anchor();
  plan_pending();
}

// Turns the question "is there an unseen fire" into one cycle number, pend_from_. It goes stale
// when the anchor, the load, the control bits or fires_seen_by_pending_ change, so it must be
// planned again after each of these.
void SysTickModel::plan_pending() {
  // fires_since_anchor() > k from the tick at which the count reaches 0 for the (k + 1)th time.
  pend_from_ = kNever;
  if (!enabled()) return;
  const std::uint64_t k = fires_seen_by_pending_;
  std::uint64_t tick;
  if (load_ == 0) {
    if (anchor_value_ == 0 || k > 0) return;  // one count to 0, then it stays stopped
    tick = anchor_value_;
  } else {
    const std::uint64_t period = std::uint64_t{load_} + 1;
    const std::uint64_t first = anchor_value_ > 0 ? anchor_value_ : period;
    // With load_ 9, a count of 0 at the anchor and 2 fires seen, this is tick 10 + 2 * 10 = 30,
    // the third fire.
    tick = first + k * period;
  }
  pend_from_ = anchor_ + tick * divider();
}

// The cycle of the next fire, strictly later than now, whether or not earlier ones are still
// pending. Empty when the timer is disabled, or when LOAD is 0 and no count is left to run out.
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
    // On a fire's own tick this gives the following one: with first and period both 10, t = 10
    // gives 20 and t = 25 gives 30.
    tick = t < first ? first : first + ((t - first) / period + 1) * period;
  }
  return anchor_ + tick * divider();
}

// Moves the anchor to now without changing the count, COUNTFLAG or the pending state. All three
// are worked out before any field is written, since they depend on the old anchor, and callers
// change CTRL or LOAD only afterwards so that past ticks count under the old settings. The caller
// must then call plan_pending(), as pend_from_ still belongs to the old anchor.
void SysTickModel::reanchor() {
  const std::uint32_t value = current_value();
  const bool countflag = countflag_latched_ || fires_since_anchor() > fires_seen_by_countflag_;
  const bool pend = pending();
  anchor_ = chip_->now();
  anchor_value_ = value;
  // Fires are counted from the new anchor, so the seen counts start at 0 and what was unseen lives
  // on in the two latches.
  fires_seen_by_countflag_ = fires_seen_by_pending_ = 0;
  countflag_latched_ = countflag;
  pending_latched_ = pend;
}

std::optional<std::uint32_t> SysTickModel::read(std::uint32_t offset, unsigned size) {
  if (size != 4) return std::nullopt;
  switch (offset) {
    case kSysTickCtrl: {
      // The latch stands for fires before the last move of the anchor, the comparison for those
      // since. Both have to be cleared below, or the flag would show again on the next read.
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
      // The count under way goes on from its present value; the new LOAD counts from the next
      // reload.
      reanchor();
      load_ = value & 0x00FFFFFFu;
      break;
    case kSysTickVal: {  // any write clears the count and COUNTFLAG
      // Not reanchor(), which would keep the count and COUNTFLAG. The pending state does survive
      // the write, so it is taken before the anchor moves.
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

// Unlike write(), this can set COUNTFLAG through bit 16 of CTRL and give VAL a count other than 0,
// with COUNTFLAG and the pending state left as they were.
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

// ---------------------------------------------------------------------------------------------
// SCB (offsets from 0xE000ED00)

namespace {
constexpr std::uint32_t kCpuid = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kScr = 0x10,
                        kCcr = 0x14, kShpr1 = 0x18, kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28,
                        kHfsr = 0x2C, kMmfar = 0x34, kBfar = 0x38, kCpacr = 0x88;
constexpr std::uint32_t kCpuidValue = 0x410FC241u;
// Priority bytes of exceptions 7..10 and 13 are reserved: read as zero, writes ignored.
constexpr bool shp_reserved(std::uint32_t index) {
  // Index 0 is exception 4, so exceptions 7 to 10 are indexes 3 to 6 and exception 13 is index 9.
  return (index >= 3 && index <= 6) || index == 9;
}
}  // namespace

void ScbModel::reset() {
  vtor_ = 0;
  aircr_ = 0;
  scr_ = 0;
  ccr_ = 0x200;  // STKALIGN
  shp_.fill(0);
  shcsr_ = cfsr_ = hfsr_ = 0;
  cpacr_ = 0;
  nmi_pending_ = pendsv_pending_ = false;
}

// Takes offsets of whole words. Gaps in the list, such as 0x30, make read() and write() refuse the
// access.
bool ScbModel::implemented(std::uint32_t word_offset) {
  switch (word_offset) {
    case kCpuid:
    case kIcsr:
    case kVtor:
    case kAircr:
    case kScr:
    case kCcr:
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3:
    case kShcsr:
    case kCfsr:
    case kHfsr:
    case kMmfar:
    case kBfar:
    case kCpacr:
      return true;
    default:
      return false;
  }
}

// Little-endian: offset 0x1A is bits 16 to 23 of the word at 0x18.
std::uint8_t ScbModel::read_byte(std::uint32_t offset) const {
  return static_cast<std::uint8_t>(read_word(offset & ~3u) >> (8 * (offset & 3u)));
}

std::uint32_t ScbModel::read_word(std::uint32_t offset) const {
  switch (offset) {
    case kCpuid:
      return kCpuidValue;
    case kIcsr:
      return (nmi_pending_ ? 0x80000000u : 0u) | (pendsv_pending_ ? 0x10000000u : 0u) |
             (chip_->systick().pending() ? 0x04000000u : 0u);
    case kVtor:
      return vtor_;
    case kAircr:
      // The upper half reads as 0xFA05, not as the key 0x05FA that a write needs, so writing back
      // a value just read changes nothing.
      return 0xFA050000u | aircr_;
    case kScr:
      return scr_;
    case kCcr:
      return ccr_;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3: {
      const std::uint32_t base = offset - kShpr1;
      return std::uint32_t{shp_[base]} | std::uint32_t{shp_[base + 1]} << 8 |
             std::uint32_t{shp_[base + 2]} << 16 | std::uint32_t{shp_[base + 3]} << 24;
    }
    case kShcsr:
      return shcsr_;
    case kCfsr:
      return cfsr_;
    case kHfsr:
      return hfsr_;
    case kMmfar:
    case kBfar:
      return 0;
    case kCpacr:
      return cpacr_;
    default:
      return 0;
  }
}

// Changes priority bytes only; other offsets are ignored. The low four bits are dropped, so 0xFF
// is kept as 0xF0.
void ScbModel::write_byte(std::uint32_t offset, std::uint8_t value) {
  if (offset >= kShpr1 && offset < kShpr1 + 12) {
    const std::uint32_t index = offset - kShpr1;
    if (!shp_reserved(index)) shp_[index] = static_cast<std::uint8_t>(value & 0xF0u);
  }
}

void ScbModel::write_word(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kIcsr:
      // Zero bits leave the state alone. The clear bits are tested after the set bits, so a write
      // with both ends up cleared.
      if (value & 0x80000000u) nmi_pending_ = true;
      if (value & 0x10000000u) pendsv_pending_ = true;
      if (value & 0x08000000u) pendsv_pending_ = false;
      if (value & 0x04000000u) chip_->systick().set_pending(true);
      if (value & 0x02000000u) chip_->systick().set_pending(false);
      break;
    case kVtor:
      vtor_ = value & 0xFFFFFF80u;
      break;
    case kAircr:
      // The endianness bit keeps its value here; only set_hardware() changes it.
      if ((value >> 16) == 0x05FAu) aircr_ = (aircr_ & 0x8000u) | (value & 0x0700u);  // key
      break;
    case kScr:
      scr_ = value & 0x16u;
      break;
    case kCcr:
      // STKALIGN stays set whatever is written.
      ccr_ = (value & 0x31Bu) | 0x200u;
      break;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3:
      // Byte by byte, so that the reserved bytes and the low bits follow the rules of
      // write_byte().
      for (std::uint32_t i = 0; i < 4; ++i)
        write_byte(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
      break;
    case kShcsr:
      shcsr_ = value & 0x00070000u;
      break;
    case kCfsr:
      // Ones clear and zeros keep: with 0x8200 held, writing 0x8000 leaves 0x0200.
      cfsr_ &= ~value;
      break;  // write-1-to-clear
    case kHfsr:
      hfsr_ &= ~value;
      break;
    case kCpacr:
      cpacr_ = value & 0x00F00000u;
      break;
    default:
      break;  // CPUID, MMFAR, BFAR: read-only here
  }
}

std::optional<std::uint32_t> ScbModel::read(std::uint32_t offset, unsigned size) {
  const std::uint32_t word = offset & ~3u;
  if (!implemented(word)) return std::nullopt;
  if (size == 4) {
    if (offset != word) return std::nullopt;
    return read_word(offset);
  }
  // Byte and halfword reads are allowed on the priority registers only.
  if (word < kShpr1 || word > kShpr3) return std::nullopt;
  if (size == 1) return read_byte(offset);
  if (size == 2 && (offset & 1u) == 0) {
    // The offset is even, so both bytes lie in the same word.
    return std::uint32_t{read_byte(offset)} | std::uint32_t{read_byte(offset + 1)} << 8;
  }
  return std::nullopt;
}

bool ScbModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t word = offset & ~3u;
  // Only unknown offsets are refused here. A word write to a read-only register such as CPUID is
  // accepted and has no effect.
  if (!implemented(word)) return false;
  if (size == 4) {
    if (offset != word) return false;
    write_word(offset, value);
    return true;
  }
  if (word < kShpr1 || word > kShpr3) return false;
  if (size == 1) {
    write_byte(offset, static_cast<std::uint8_t>(value));
    return true;
  }
  if (size == 2 && (offset & 1u) == 0) {
    write_byte(offset, static_cast<std::uint8_t>(value));
    write_byte(offset + 1, static_cast<std::uint8_t>(value >> 8));
    return true;
  }
  return false;
}

// Stores fault status bits as given, where write() could only clear them, and needs no AIRCR key.
// Priority bytes are kept unmasked, the reserved ones too. Registers not listed, such as ICSR and
// SCR, are refused.
bool ScbModel::set_hardware(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kAircr:
      aircr_ = value & 0x8700u;
      return true;  // PRIGROUP, ENDIANNESS
    case kVtor:
      vtor_ = value;
      return true;
    case kCpacr:
      cpacr_ = value;
      return true;
    case kCfsr:
      cfsr_ = value;
      return true;
    case kHfsr:
      hfsr_ = value;
      return true;
    default:
      if (offset >= kShpr1 && offset < kShpr1 + 12) {
        shp_[offset - kShpr1] = static_cast<std::uint8_t>(value);
        return true;
      }
      return false;
  }
}

std::string ScbModel::register_name(std::uint32_t offset) const {
  // Priorities are named by byte, so 0x23 is SHP[11]; this comes first because the range covers
  // three whole words.
  if (offset >= kShpr1 && offset < kShpr1 + 12) {
    return "SHP[" + std::to_string(offset - kShpr1) + "]";
  }
  switch (offset) {
    case kCpuid:
      return "CPUID";
    case kIcsr:
      return "ICSR";
    case kVtor:
      return "VTOR";
    case kAircr:
      return "AIRCR";
    case kScr:
      return "SCR";
    case kCcr:
      return "CCR";
    case kShcsr:
      return "SHCSR";
    case kCfsr:
      return "CFSR";
    case kHfsr:
      return "HFSR";
    case kMmfar:
      return "MMFAR";
    case kBfar:
      return "BFAR";
    case kCpacr:
      return "CPACR";
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------------------------
// NVIC (offsets from 0xE000E100)

namespace {
constexpr std::uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200,
                        kIp = 0x300;
constexpr std::uint32_t kWords = 3;  // 82 interrupts fit in three 32-bit words
// The 82 priority bytes rounded up to whole words, so that the last word can be read in one
// access; ip_ needs this many entries.
constexpr std::uint32_t kIpBytes = 84;
// The last word has 18 bits set: 32 + 32 + 18 = 82.
constexpr std::uint32_t kImplementedMask[kWords] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0x0003FFFFu};
}  // namespace

void NvicModel::reset() {
  iser_.fill(0);
  ispr_.fill(0);
  ip_.fill(0);
}

std::optional<std::uint32_t> NvicModel::read(std::uint32_t offset, unsigned size) {
  // Priorities come first because they alone allow byte access; the bit registers below take
  // aligned words only.
  if (offset >= kIp && offset < kIp + kIpBytes) {
    const std::uint32_t i = offset - kIp;
    if (size == 1) return ip_[i];
    if (size == 4 && (i & 3u) == 0) {
      return std::uint32_t{ip_[i]} | std::uint32_t{ip_[i + 1]} << 8 |
             std::uint32_t{ip_[i + 2]} << 16 | std::uint32_t{ip_[i + 3]} << 24;
    }
    return std::nullopt;
  }
  if (size != 4 || (offset & 3u)) return std::nullopt;
  // Each bank of bit registers spans 0x80 bytes: offset 0x184 is bank 0x180 (ICPR) and word 1,
  // which is interrupts 32 to 63.
  const std::uint32_t n = (offset & 0x7Fu) / 4;
  if (n >= kWords) return std::nullopt;
  switch (offset & ~0x7Fu) {
    // The set and clear registers are two views of the same bits, so either one reads back the
    // current state.
    case kIser:
    case kIcer:
      return iser_[n];
    case kIspr:
    case kIcpr:
      return ispr_[n];
    case kIabr:
      return 0;
    default:
      return std::nullopt;
  }
}

bool NvicModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (offset >= kIp && offset < kIp + kIpBytes) {
    const std::uint32_t i = offset - kIp;
    if (size == 1) {
      // A byte past the last interrupt is accepted but not stored.
      if (i < kInterrupts) ip_[i] = static_cast<std::uint8_t>(value & 0xF0u);
      return true;
    }
    if (size == 4 && (i & 3u) == 0) {
      for (std::uint32_t b = 0; b < 4; ++b) {
        if (i + b < kInterrupts) ip_[i + b] = static_cast<std::uint8_t>((value >> (8 * b)) & 0xF0u);
      }
      return true;
    }
    return false;
  }
  if (size != 4 || (offset & 3u)) return false;
  const std::uint32_t n = (offset & 0x7Fu) / 4;
  if (n >= kWords) return false;
  // Keeps bits of interrupts that do not exist from ever being enabled or made pending.
  value &= kImplementedMask[n];
  switch (offset & ~0x7Fu) {
    case kIser:
      // Only ones act, here and in the three cases below, so one interrupt can be changed without
      // reading the others first.
      iser_[n] |= value;
      return true;
    case kIcer:
      iser_[n] &= ~value;
      return true;
    case kIspr:
      ispr_[n] |= value;
      return true;
    case kIcpr:
      ispr_[n] &= ~value;
      return true;
    case kIabr:
      return true;
    default:
      return false;
  }
}

// Only priorities can be set this way, unmasked and up to the last interrupt; enable and pending
// bits are refused.
bool NvicModel::set_hardware(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kIp && offset < kIp + kInterrupts) {
    ip_[offset - kIp] = static_cast<std::uint8_t>(value);
    return true;
  }
  return false;
}

std::string NvicModel::register_name(std::uint32_t offset) const {
  if (offset >= kIp && offset < kIp + kIpBytes) return "IP[" + std::to_string(offset - kIp) + "]";
  const std::uint32_t n = (offset & 0x7Fu) / 4;
  // An empty name means that there is no register at this offset.
  if (n >= kWords) return {};
  const std::string index = "[" + std::to_string(n) + "]";
  switch (offset & ~0x7Fu) {
    case kIser:
      return "ISER" + index;
    case kIcer:
      return "ICER" + index;
    case kIspr:
      return "ISPR" + index;
    case kIcpr:
      return "ICPR" + index;
    case kIabr:
      return "IABR" + index;
    default:
      return {};
  }
}

}  // namespace chip
