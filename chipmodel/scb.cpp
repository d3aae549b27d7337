/*
 * Models the system control block as a set of stored words plus a few values composed on reading.
 * Firmware accesses enter through read and write, which first check the offset, the size and the
 * alignment and refuse what the block does not offer; the word and byte helpers then apply each
 * register's own masks and side effects. The core side records faults, takes pend requests and
 * looks at the reset request through direct methods. SysTick's pending state and the active
 * exceptions live in other parts of the chip and are asked for through the chip link, so they are
 * not duplicated here.
 */
#include "chipmodel/scb.h"

#include "chipmodel/chip.h"

namespace chip {

// Offsets from 0xE000ED00.
namespace {
constexpr std::uint32_t kCpuid = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kScr = 0x10,
                        kCcr = 0x14, kShpr1 = 0x18, kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28,
                        kHfsr = 0x2C, kMmfar = 0x34, kBfar = 0x38, kCpacr = 0x88, kFpccr = 0x234,
                        kFpcar = 0x238, kMvfr0 = 0x240, kMvfr1 = 0x244;
// FPCCR's bits: LSPACT, USER, THREAD, HFRDY, MMRDY, BFRDY, MONRDY, LSPEN, ASPEN.
constexpr std::uint32_t kFpccrBits = 0xC000017Bu;
constexpr std::uint32_t kCpuidValue = 0x410FC241u;
// The media and FP features: single-precision FPv4 with square root and divide, flush-to-zero,
// default NaN, half-precision conversion, fused multiply-accumulate.
constexpr std::uint32_t kMvfr0Value = 0x10110021u, kMvfr1Value = 0x11000011u;
// Priority bytes of exceptions 7..10 and 13 are reserved: read as zero, writes ignored.
constexpr bool shp_reserved(std::uint32_t index) {
  // The index counts from exception 4, so exceptions 7 to 10 are indexes 3 to 6 and exception 13
  // is index 9.
  return (index >= 3 && index <= 6) || index == 9;
}
}  // namespace

// This also drops a reset request, so whoever acts on the request must have read it before calling
// this.
void ScbModel::reset() {
  vtor_ = 0;
  aircr_ = 0;
  scr_ = 0;
  ccr_ = 0x200;  // STKALIGN
  shp_.fill(0);
  shcsr_ = cfsr_ = hfsr_ = 0;
  mmfar_ = bfar_ = 0;
  cpacr_ = 0;
  fpccr_ = kFpccrAspen | kFpccrLspen;
  fpcar_ = 0;
  nmi_pending_ = pendsv_pending_ = false;
  reset_requested_ = false;
}

void ScbModel::record_fault(std::uint32_t cfsr, std::uint32_t hfsr,
                            std::optional<std::uint32_t> address) {
  // An address is stored only when the matching valid bit comes with it, so a fault without a
  // known address leaves the earlier one readable. The status bits are ORed in because they are
  // sticky: they pile up over several faults until something clears them.
  if (address && (cfsr & kCfsrBfarValid)) bfar_ = *address;
  if (address && (cfsr & kCfsrMmarValid)) mmfar_ = *address;
  cfsr_ |= cfsr;
  hfsr_ |= hfsr;
}

// The pairs accepted are a byte at +0, a byte at +1 and a halfword at +2. Other narrow accesses,
// such as a halfword at +0, are refused.
bool ScbModel::cfsr_part(std::uint32_t offset, unsigned size) {
  return (size == 1 && (offset == kCfsr || offset == kCfsr + 1)) ||
         (size == 2 && offset == kCfsr + 2);
}

// Both read and write ask this first, so a new register needs an entry here as well as in the word
// switches, or accesses to it are refused.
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
    case kFpccr:
    case kFpcar:
    case kMvfr0:
    case kMvfr1:
      return true;
    default:
      return false;
  }
}

std::uint8_t ScbModel::read_byte(std::uint32_t offset) const {
  // Bytes are little-endian within the word: offset 0x22 reads the word at 0x20 and shifts it
  // right by 16.
  return static_cast<std::uint8_t>(read_word(offset & ~3u) >> (8 * (offset & 3u)));
}

std::uint32_t ScbModel::read_word(std::uint32_t offset) const {
  switch (offset) {
    case kCpuid:
      return kCpuidValue;
    case kIcsr:
      // Nothing is stored for this register. It is put together from the two pending flags and
      // SysTick's own state, so it cannot drift from them.
      return (nmi_pending_ ? 0x80000000u : 0u) | (pendsv_pending_ ? 0x10000000u : 0u) |
             (chip_->systick().pending() ? 0x04000000u : 0u);
    case kVtor:
      return vtor_;
    case kAircr:
      // The upper half reads back as 0xFA05, not as the 0x05FA that a write needs. Software that
      // writes back a value it has read must therefore put the key in again.
      return 0xFA050000u | aircr_;
    case kScr:
      return scr_;
    case kCcr:
      return ccr_;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3: {
      // The base is 0, 4 or 8, so the four bytes taken stay inside the 12-byte array.
      const std::uint32_t base = offset - kShpr1;
      return std::uint32_t{shp_[base]} | std::uint32_t{shp_[base + 1]} << 8 |
             std::uint32_t{shp_[base + 2]} << 16 | std::uint32_t{shp_[base + 3]} << 24;
    }
    case kShcsr: {
      // The enables as written; the active and pending bits are the exception state's.
      const Exceptions& e = chip_->exceptions();
      return shcsr_ | (e.is_active(exc::kSvc) ? 1u << 7 : 0u) |
             (e.is_active(exc::kPendSV) ? 1u << 10 : 0u) |
             (e.is_active(exc::kSysTick) ? 1u << 11 : 0u) |
             (e.is_pending(exc::kSvc) ? 1u << 15 : 0u);
    }
    case kCfsr:
      return cfsr_;
    case kHfsr:
      return hfsr_;
    case kMmfar:
      return mmfar_;
    case kBfar:
      return bfar_;
    case kCpacr:
      return cpacr_;
    case kFpccr:
      return fpccr_;
    case kFpcar:
      return fpcar_;
    case kMvfr0:
      return kMvfr0Value;
    case kMvfr1:
      return kMvfr1Value;
    default:
      return 0;
  }
}

// Offsets outside the priority bytes are dropped without a sign; the callers have already limited
// the range.
void ScbModel::write_byte(std::uint32_t offset, std::uint8_t value) {
  if (offset >= kShpr1 && offset < kShpr1 + 12) {
    const std::uint32_t index = offset - kShpr1;
    // Only the upper four bits are kept: writing 0xFF reads back as 0xF0.
    if (!shp_reserved(index)) shp_[index] = static_cast<std::uint8_t>(value & 0xF0u);
  }
}

void ScbModel::write_word(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kIcsr:
      // A zero bit changes nothing, so one source can be pended without touching the others. The
      // clear bits are tested after the set bits, so a write carrying both leaves the source not
      // pending.
      if (value & 0x80000000u) nmi_pending_ = true;
      if (value & 0x10000000u) pendsv_pending_ = true;
      if (value & 0x08000000u) pendsv_pending_ = false;
      if (value & 0x04000000u) chip_->systick().set_pending(true);
      if (value & 0x02000000u) chip_->systick().set_pending(false);
      break;
    case kVtor:
      // The low seven bits are dropped, which keeps the table on a 128-byte boundary: 0x08000123
      // is stored as 0x08000100.
      vtor_ = value & 0xFFFFFF80u;
      break;
    case kAircr:
      if ((value >> 16) == 0x05FAu) {  // the key
        // Bit 15 keeps its old value because firmware cannot change it; only the priority grouping
        // in bits 10:8 is taken. Without the key the whole write is ignored, yet the access itself
        // still succeeds.
        aircr_ = (aircr_ & 0x8000u) | (value & 0x0700u);
        if (value & 0x4u) reset_requested_ = true;  // SYSRESETREQ
      }
      break;
    case kScr:
      scr_ = value & 0x16u;
      break;
    case kCcr:
      // Bit 9 is forced on, so stack alignment stays enabled whatever is written.
      ccr_ = (value & 0x31Bu) | 0x200u;
      break;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3:
      // Going byte by byte applies the reserved-byte and upper-bits rules in a single place for
      // word, halfword and byte writes.
      for (std::uint32_t i = 0; i < 4; ++i)
        write_byte(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
      break;
    case kShcsr:
      // Only the three enable bits are stored; a read adds the active and pending bits from the
      // exception state.
      shcsr_ = value & 0x00070000u;
      break;
    case kCfsr:
      cfsr_ &= ~value;
      break;  // write-1-to-clear
    case kHfsr:
      hfsr_ &= ~value;
      break;
    case kCpacr:
      cpacr_ = value & 0x00F00000u;
      break;
    case kFpccr:
      fpccr_ = value & kFpccrBits;
      break;
    case kFpcar:
      // The FP frame address is kept 8-byte aligned, as it is when the core sets it.
      fpcar_ = value & ~7u;
      break;
    default:
      break;  // CPUID, MMFAR, BFAR, MVFR0, MVFR1: read-only here
  }
}

// An empty result means the access is refused, which differs from a register that reads as 0.
std::optional<std::uint32_t> ScbModel::read(std::uint32_t offset, unsigned size) {
  const std::uint32_t word = offset & ~3u;
  if (!implemented(word)) return std::nullopt;
  if (size == 4) {
    if (offset != word) return std::nullopt;
    return read_word(offset);
  }
  // The fault status register's parts: the MMFSR and BFSR bytes, the UFSR halfword.
  if (word == kCfsr) {
    if (!cfsr_part(offset, size)) return std::nullopt;
    // A halfword at 0x2A is shifted by 16 and masked with 0xFFFF; a byte at 0x29 is shifted by 8
    // and masked with 0xFF.
    return (cfsr_ >> (8 * (offset - kCfsr))) & ((1u << (8 * size)) - 1u);
  }
  // Otherwise byte and halfword reads are allowed on the priority registers only.
  if (word < kShpr1 || word > kShpr3) return std::nullopt;
  if (size == 1) return read_byte(offset);
  if (size == 2 && (offset & 1u) == 0) {
    return std::uint32_t{read_byte(offset)} | std::uint32_t{read_byte(offset + 1)} << 8;
  }
  return std::nullopt;
}

bool ScbModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t word = offset & ~3u;
  if (!implemented(word)) return false;
  if (size == 4) {
    if (offset != word) return false;
    write_word(offset, value);
    // Success means that the access was accepted, not that a value changed: writes to read-only
    // registers also end here.
    return true;
  }
  if (word == kCfsr) {
    if (!cfsr_part(offset, size)) return false;
    // The value is cut to the access size and moved to its place in the word, so the neighbouring
    // parts keep their bits. Writing 0x02 to the byte at 0x29 clears only bit 9, the precise bus
    // error.
    cfsr_ &= ~((value & ((1u << (8 * size)) - 1u)) << (8 * (offset - kCfsr)));  // write 1 to clear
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

// Puts a state in place from the hardware side, so the firmware's rules do not apply: no key for
// AIRCR, no write-1-to-clear for the fault status, no reserved priority bytes. The values replace
// what was there, and no reset request arises. For the priority registers the offset names a
// single byte, and only the low byte of the value is used.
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
  // Priority registers are named by byte, so this comes before the word offsets: 0x22 gives
  // SHP[10], the byte of exception 14. An unknown offset gives an empty name.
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
    case kFpccr:
      return "FPCCR";
    case kFpcar:
      return "FPCAR";
    case kMvfr0:
      return "MVFR0";
    case kMvfr1:
      return "MVFR1";
    default:
      return {};
  }
}

}  // namespace chip
