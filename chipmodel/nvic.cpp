/*
 * Models the NVIC registers as stored words and priority bytes. read and write try the priority
 * range first, then split the offset into a bank (offset & ~0x7F) and a word index inside it; a
 * refused access gives nullopt or false. The set and clear registers are two views of one stored
 * word: banks 0x000 and 0x080 share iser_, 0x100 and 0x180 share ispr_.
 */
#include "chipmodel/nvic.h"

#include "chipmodel/chip.h"

namespace chip {

// Offsets from 0xE000E100.
namespace {
constexpr std::uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200,
                        kIp = 0x300;
constexpr std::uint32_t kWords = 3;  // 82 interrupts fit in three 32-bit words
// The 82 priority bytes rounded up to whole words, so that a word read of bytes 80 to 83 stays
// inside ip_. Bytes 82 and 83 accept writes but keep 0.
constexpr std::uint32_t kIpBytes = 84;
// The third word has 82 - 64 = 18 interrupts, hence its low 18 bits; write drops the bits above
// them.
constexpr std::uint32_t kImplementedMask[kWords] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0x0003FFFFu};
}  // namespace

void NvicModel::reset() {
  iser_.fill(0);
  ispr_.fill(0);
  ip_.fill(0);
}

std::optional<std::uint32_t> NvicModel::read(std::uint32_t offset, unsigned size) {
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
  // Offset 0x104 gives bank 0x100 and word 1, which is ISPR[1].
  const std::uint32_t n = (offset & 0x7Fu) / 4;
  if (n >= kWords) return std::nullopt;
  switch (offset & ~0x7Fu) {
    case kIser:
    case kIcer:
      return iser_[n];
    case kIspr:
    case kIcpr:
      return ispr_[n];
    case kIabr:
      // No active state is kept: IABR reads 0 and takes writes without effect.
      return 0;
    default:
      return std::nullopt;
  }
}

bool NvicModel::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (offset >= kIp && offset < kIp + kIpBytes) {
    const std::uint32_t i = offset - kIp;
    if (size == 1) {
      if (i < kInterrupts) ip_[i] = static_cast<std::uint8_t>(value & 0xF0u);
      return true;
    }
    if (size == 4 && (i & 3u) == 0) {
      // The lowest byte goes to the lowest index: 0x000000FF written at IP[4] stores 0xF0 there
      // and 0 in IP[5] to IP[7].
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
  value &= kImplementedMask[n];
  switch (offset & ~0x7Fu) {
    case kIser:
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
