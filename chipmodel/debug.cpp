/*
 * Answers register accesses to the core's debug blocks by decoding a byte offset, taking whole
 * words only and returning nullopt or false for an offset that a block does not hold. Core state
 * comes from the debug port when DHCSR is read, and a DCRSR write moves one core register through
 * DCRDR. DEMCR writes push the trace enable into the DWT, which keeps its own copy. The DWT's
 * cycle count is not ticked: it is worked out from an anchor (a count and the chip cycle it was
 * taken at), so a change to either enable has to re-anchor first.
 */
#include "chipmodel/debug.h"

#include "chipmodel/chip.h"

namespace chip {

namespace {
constexpr std::uint32_t kDhcsrKey = 0xA05Fu;
constexpr std::uint32_t kDhcsrControl =
    kDhcsrDebugEn | kDhcsrHalt | kDhcsrStep | kDhcsrMaskInts | kDhcsrSnapStall;
constexpr std::uint32_t kDcrsrRegSel = 0x7Fu, kDcrsrRegWnR = 1u << 16;
// DEMCR: the vector catches VC_CORERESET and VC_MMERR..VC_HARDERR, MON_EN..MON_REQ, TRCENA.
constexpr std::uint32_t kDemcrBits = 0x010F07F1u;

// DWT offsets from 0xE0001000; comparator n at 0x20 + 16n.
constexpr std::uint32_t kDwtCtrl = 0x000, kDwtCyccnt = 0x004, kDwtComp0 = 0x020;
// NUMCOMP sits in bits 31:28, so four comparators read as 0x40000000.
constexpr std::uint32_t kDwtNumComp = std::uint32_t{DwtModel::kComparators} << 28;
constexpr std::uint32_t kDwtCycCntEna = 1u << 0;

// FPB offsets from 0xE0002000; FP_CTRL's fields: ENABLE 0, KEY 1, NUM_CODE 7:4 (and 14:12 for
// more than 15), NUM_LIT 11:8.
constexpr std::uint32_t kFpCtrl = 0x000, kFpRemap = 0x004, kFpComp0 = 0x008;
constexpr std::uint32_t kFpEnable = 1u << 0, kFpKey = 1u << 1;
// Six code and two literal comparators give 0x60 | 0x200 = 0x260.
constexpr std::uint32_t kFpCtrlSizes = std::uint32_t{FpbModel::kCodeComparators} << 4 |
                                       std::uint32_t{FpbModel::kLiteralComparators} << 8;
constexpr std::uint32_t kFpRemapBits = 0x1FFFFFE0u;

// The comparator a DWT offset falls in and the register inside it (0 COMP, 4 MASK, 8 FUNCTION),
// or nullopt.
struct DwtSlot {
  unsigned comparator;
  std::uint32_t reg;
};
// Registers come in groups of 16 bytes with the last word of each unused. Offset 0x38 is 0x18 past
// the first comparator, so it gives comparator 1, register 8 (FUNCTION); 0x2C gives register 12
// and is refused.
std::optional<DwtSlot> dwt_slot(std::uint32_t offset) {
  if (offset < kDwtComp0 || (offset & 3u)) return std::nullopt;
  const std::uint32_t at = offset - kDwtComp0;
  const unsigned n = at / 16;
  const std::uint32_t reg = at % 16;
  if (n >= DwtModel::kComparators || reg > 8) return std::nullopt;
  return DwtSlot{n, reg};
}

// The FP_COMP index of an FPB offset, or nullopt.
std::optional<unsigned> fpb_comparator(std::uint32_t offset) {
  // The lower bound is tested before the subtraction below, which is unsigned and would wrap.
  // Offset 0x24 gives index 7, the last one; 0x28 gives 8 and is refused.
  if (offset < kFpComp0 || (offset & 3u)) return std::nullopt;
  const unsigned n = (offset - kFpComp0) / 4;
  if (n >= FpbModel::kCodeComparators + FpbModel::kLiteralComparators) return std::nullopt;
  return n;
}
}  // namespace

// --- Halting debug registers.

void DebugModel::reset() {
  dfsr_ = control_ = dcrdr_ = demcr_ = 0;
  register_ready_ = false;
  reset_seen_ = true;
  // Taking the present cycle makes S_RETIRE_ST read 0 until the cycle count moves.
  retire_seen_at_ = chip_->now();
  // The DWT holds a copy of TRCENA, so clearing DEMCR alone would leave it counting. As the
  // constructor calls reset(), the chip's DWT must exist before this model is built.
  chip_->dwt().set_trace_enabled(false);
}

// Reading changes state, so two reads in a row can differ. With the last read at cycle 1000, a
// read at 1040 reports S_RETIRE_ST, and another still at 1040 does not.
std::uint32_t DebugModel::read_dhcsr() {
  const DebugPort* port = chip_->debug_port();
  const Cycles now = chip_->now();
  std::uint32_t status = control_;
  if (register_ready_) status |= kDhcsrRegRdy;
  if (port && port->halted()) status |= kDhcsrSHalt;
  if (port && port->sleeping()) status |= kDhcsrSSleep;
  if (port && port->locked_up()) status |= kDhcsrSLockup;
  if (now != retire_seen_at_) status |= kDhcsrRetireSt;
  if (reset_seen_) status |= kDhcsrResetSt;
  // The two sticky bits clear when read.
  retire_seen_at_ = now;
  reset_seen_ = false;
  return status;
}

// A transfer between DCRDR and a core register; it completes at once.
void DebugModel::transfer(std::uint32_t dcrsr) {
  // For a write to the core, DCRDR must be loaded before DCRSR; for a read, DCRDR holds the result
  // afterwards. DCRSR 0x10003 writes DCRDR to register 3, and 0x3 reads register 3 into it. The
  // ready flag then stays set until reset().
  DebugPort* port = chip_->debug_port();
  const unsigned regsel = dcrsr & kDcrsrRegSel;
  if (dcrsr & kDcrsrRegWnR) {
    if (port) port->write_core_register(regsel, dcrdr_);
  } else {
    dcrdr_ = port ? port->read_core_register(regsel) : 0;
  }
  register_ready_ = true;
}

std::optional<std::uint32_t> DebugModel::read(std::uint32_t offset, unsigned size) {
  if (size != 4) return std::nullopt;
  switch (offset) {
    case kDfsr:
      return dfsr_;
    case kDhcsr:
      return read_dhcsr();
    case kDcrsr:
      return 0;  // write-only
    case kDcrdr:
      return dcrdr_;
    case kDemcr:
      return demcr_;
    default:
      return std::nullopt;
  }
}

bool DebugModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size != 4) return false;
  switch (offset) {
    case kDfsr:
      dfsr_ &= ~value;  // write 1 to clear
      return true;
    case kDhcsr:
      // Without the key in the upper half the value is dropped, yet the access still succeeds.
      // 0xA05F0003 leaves control_ at 3: C_DEBUGEN and C_HALT.
      if ((value >> 16) == kDhcsrKey) control_ = value & kDhcsrControl;
      return true;
    case kDcrsr:
      transfer(value);
      return true;
    case kDcrdr:
      dcrdr_ = value;
      return true;
    case kDemcr:
      demcr_ = value & kDemcrBits;
      // trace_enabled() reads demcr_, so the new value has to be stored first.
      chip_->dwt().set_trace_enabled(trace_enabled());
      return true;
    default:
      return false;
  }
}

// DFSR as the core sets it and DHCSR's control bits without the key; DCRDR and DEMCR are
// written as by the CPU.
bool DebugModel::set_hardware(std::uint32_t offset, std::uint32_t value) {
  if (offset == kDfsr) {
    // Assigns the bits directly, since write() would clear them instead.
    dfsr_ = value & kDfsrBits;
    return true;
  }
  if (offset == kDhcsr) {
    control_ = value & kDhcsrControl;
    return true;
  }
  // DCRSR is refused here because writing it would start a transfer.
  return (offset == kDcrdr || offset == kDemcr) && write(offset, 4, value);
}

std::string DebugModel::register_name(std::uint32_t offset) const {
  switch (offset) {
    case kDfsr:
      return "DFSR";
    case kDhcsr:
      return "DHCSR";
    case kDcrsr:
      return "DCRSR";
    case kDcrdr:
      return "DCRDR";
    case kDemcr:
      return "DEMCR";
    default:
      return {};
  }
}

// --- DWT.

void DwtModel::reset() {
  cycle_counter_on_ = trace_enabled_ = false;
  count_at_anchor_ = 0;
  anchor_ = chip_->now();
  comparators_.fill({});
}

std::uint32_t DwtModel::cycle_count() const {
  if (!counting()) return count_at_anchor_;
  // Truncating the elapsed cycles keeps the sum right modulo 2^32: 0xFFFFFFF0 at the anchor reads
  // 0x10 after 0x20 cycles.
  return count_at_anchor_ + static_cast<std::uint32_t>(chip_->now() - anchor_);  // wraps at 2^32
}

void DwtModel::reanchor() {
  // The count must be taken before the anchor moves, or the cycles since the old anchor would be
  // lost.
  count_at_anchor_ = cycle_count();
  anchor_ = chip_->now();
}

void DwtModel::set_trace_enabled(bool on) {
  // Closes the span under the old flag. Were the flag changed first, cycles spent stopped would be
  // counted, or counted ones dropped.
  reanchor();
  trace_enabled_ = on;
}

std::optional<std::uint32_t> DwtModel::read(std::uint32_t offset, unsigned size) {
  if (size != 4) return std::nullopt;
  if (offset == kDwtCtrl) return kDwtNumComp | (cycle_counter_on_ ? kDwtCycCntEna : 0u);
  if (offset == kDwtCyccnt) return cycle_count();
  const auto slot = dwt_slot(offset);
  if (!slot) return std::nullopt;
  const Comparator& c = comparators_[slot->comparator];
  return slot->reg == 0 ? c.comp : slot->reg == 4 ? c.mask : c.function;
}

bool DwtModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size != 4) return false;
  if (offset == kDwtCtrl) {
    // As for the trace enable, re-anchor before the flag changes. A count of 500 at cycle 1000,
    // stopped at 1200, holds 700; restarted at 5000, it reads 710 at 5010.
    reanchor();
    cycle_counter_on_ = (value & kDwtCycCntEna) != 0;
    return true;
  }
  if (offset == kDwtCyccnt) {
    count_at_anchor_ = value;
    // Moving the anchor too makes counting go on from the written value, without adding cycles
    // from before the write.
    anchor_ = chip_->now();
    return true;
  }
  const auto slot = dwt_slot(offset);
  if (!slot) return false;
  // dwt_slot() yields only 0, 4 or 8, so the last branch is FUNCTION.
  Comparator& c = comparators_[slot->comparator];
  (slot->reg == 0 ? c.comp : slot->reg == 4 ? c.mask : c.function) = value;
  return true;
}

bool DwtModel::set_hardware(std::uint32_t offset, std::uint32_t value) {
  return write(offset, 4, value);
}

std::string DwtModel::register_name(std::uint32_t offset) const {
  if (offset == kDwtCtrl) return "CTRL";
  if (offset == kDwtCyccnt) return "CYCCNT";
  const auto slot = dwt_slot(offset);
  if (!slot) return {};
  const char* reg = slot->reg == 0 ? "COMP" : slot->reg == 4 ? "MASK" : "FUNCTION";
  return reg + std::to_string(slot->comparator);
}

// --- FPB.

void FpbModel::reset() {
  enabled_ = false;
  remap_ = 0;
  comparators_.fill(0);
}

std::optional<std::uint32_t> FpbModel::read(std::uint32_t offset, unsigned size) {
  if (size != 4) return std::nullopt;
  // KEY is never stored and reads as 0.
  if (offset == kFpCtrl) return kFpCtrlSizes | (enabled_ ? kFpEnable : 0u);
  if (offset == kFpRemap) return remap_;
  const auto n = fpb_comparator(offset);
  if (!n) return std::nullopt;
  return comparators_[*n];
}

bool FpbModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size != 4) return false;
  if (offset == kFpCtrl) {
    // Writing 3 enables and 2 disables; 1 lacks KEY, so it changes nothing but is still accepted.
    if (value & kFpKey) enabled_ = (value & kFpEnable) != 0;
    return true;
  }
  if (offset == kFpRemap) {
    // Bits outside the mask are dropped and read back as 0.
    remap_ = value & kFpRemapBits;
    return true;
  }
  const auto n = fpb_comparator(offset);
  if (!n) return false;
  comparators_[*n] = value;
  return true;
}

bool FpbModel::set_hardware(std::uint32_t offset, std::uint32_t value) {
  // KEY is added for FP_CTRL so that the caller's ENABLE bit takes effect whether or not it
  // supplied the key.
  return write(offset, 4, offset == kFpCtrl ? value | kFpKey : value);
}

std::string FpbModel::register_name(std::uint32_t offset) const {
  if (offset == kFpCtrl) return "FP_CTRL";
  if (offset == kFpRemap) return "FP_REMAP";
  const auto n = fpb_comparator(offset);
  return n ? "FP_COMP" + std::to_string(*n) : std::string{};
}

}  // namespace chip
