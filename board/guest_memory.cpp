/*
 * Holds the board's flash and SRAM as byte buffers, fills them from an ELF image and shares them
 * with the CPU, so that both sides see the same bytes. Each access is checked as a whole range
 * before an address becomes a buffer offset. Ordinary writes reach SRAM only; flash changes
 * through its own erase and write calls.
 */
#include "board/guest_memory.h"

#include <algorithm>
#include <cstring>

#include "board/naming.h"

namespace board {

GuestMemory::GuestMemory(const elf::File& image) {
  for (const auto& s : image.segments) {
    if (s.data.empty()) continue;
    // Segments are placed by physical (load) address, so initial values of variables land in
    // flash, where startup code copies them from. A segment that does not fit wholly in one region
    // is skipped.
    if (inside(s.paddr, s.data.size(), kFlashBase, kFlashSize)) {
      std::copy(s.data.begin(), s.data.end(), flash_.begin() + (s.paddr - kFlashBase));
    } else if (inside(s.paddr, s.data.size(), kSramBase, kSramSize)) {
      std::copy(s.data.begin(), s.data.end(), sram_.begin() + (s.paddr - kSramBase));
    }
  }
}

// Both flash mappings point at one buffer, so a change shows at either address. The pointers lead
// into this object, which must stay alive while the CPU uses them.
void GuestMemory::map_into(core::Cpu& cpu) {
  cpu.map({kFlashBase, kFlashSize, flash_.data(), false, true});
  cpu.map({kFlashAlias, kFlashSize, flash_.data(), false, true});
  cpu.map({kSramBase, kSramSize, sram_.data(), true, false});
}

bool GuestMemory::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (out.empty()) {
    return inside(address, 0, kFlashBase, kFlashSize) || inside(address, 0, kSramBase, kSramSize);
  }
  // An alias address is moved to its flash address, so one copy path serves both.
  if (inside(address, out.size(), kFlashAlias, kFlashSize)) address += kFlashBase - kFlashAlias;
  if (inside(address, out.size(), kFlashBase, kFlashSize)) {
    std::memcpy(out.data(), flash_.data() + (address - kFlashBase), out.size());
    return true;
  }
  if (inside(address, out.size(), kSramBase, kSramSize)) {
    std::memcpy(out.data(), sram_.data() + (address - kSramBase), out.size());
    return true;
  }
  return false;
}

bool GuestMemory::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!inside(address, bytes.size(), kSramBase, kSramSize)) return false;
  if (!bytes.empty()) std::memcpy(sram_.data() + (address - kSramBase), bytes.data(), bytes.size());
  return true;
}

namespace {

// The offset in flash of [address, address + length), at flash's addresses or the alias's.
std::optional<std::uint32_t> flash_offset(std::uint32_t address, std::uint64_t length) {
  for (const std::uint32_t base : {kFlashBase, kFlashAlias}) {
    if (inside(address, length, base, kFlashSize)) return address - base;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> GuestMemory::erase_flash(std::uint32_t address, std::uint32_t length) {
  const auto offset = flash_offset(address, length);
  // Exactly the given range is filled, without rounding to pages.
  if (offset) std::fill_n(flash_.begin() + *offset, length, std::uint8_t{0xFF});
  return offset;
}

std::optional<std::uint32_t> GuestMemory::write_flash(std::uint32_t address,
                                                      std::span<const std::uint8_t> bytes) {
  const auto offset = flash_offset(address, bytes.size());
  if (offset) std::copy(bytes.begin(), bytes.end(), flash_.begin() + *offset);
  return offset;
}

// The pointer is good for `size` bytes only; callers must handle null.
std::uint8_t* GuestMemory::sram_at(std::uint32_t address, unsigned size) {
  return inside(address, size, kSramBase, kSramSize) ? sram_.data() + (address - kSramBase)
                                                     : nullptr;
}

}  // namespace board
