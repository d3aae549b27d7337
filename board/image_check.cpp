#include "board/image_check.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "board/board.h"
#include "board/naming.h"

namespace board {

namespace {

constexpr std::uint32_t kExcReturnFloor = 0xFFFFFF00u;  // EXC_RETURN values start here

// A part of the address space, [begin, end).
struct Range {
  std::uint64_t begin, end;
  bool holds(std::uint64_t address, std::uint64_t length) const {
    return address >= begin && address + length <= end;
  }
};
constexpr Range kFlash{kFlashBase, std::uint64_t{kFlashBase} + kFlashSize};
constexpr Range kBootAlias{0, kFlashSize};  // flash as the core sees it from address 0
constexpr Range kSram{kSramBase, std::uint64_t{kSramBase} + kSramSize};

bool in_guest_memory(std::uint32_t address, std::uint64_t length) {
  return kFlash.holds(address, length) || kSram.holds(address, length);
}

// "segment 1 (116 bytes at 0x20000000, loaded at 0x08003398)"
std::string describe(const elf::File& image, std::size_t i) {
  const auto& s = image.segments[i];
  return "segment " + std::to_string(i) + " (" + std::to_string(s.memsz) + " bytes at " +
         hex(s.vaddr) + (s.paddr != s.vaddr ? ", loaded at " + hex(s.paddr) : std::string()) + ")";
}

std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// The first two words of the vector table, as the core takes them at reset.
std::string check_vectors(std::uint32_t sp, std::uint32_t reset) {
  const std::string table = "vector table: ";
  if (sp <= kSramBase || sp > kSramBase + kSramSize) {
    return table + "initial stack pointer " + hex(sp) +
           " is not inside SRAM (0x20000000 to 0x2000A000)";
  }
  if ((sp & 3u) != 0) return table + "initial stack pointer " + hex(sp) + " is not word-aligned";
  const std::string vector = "reset vector " + hex(reset);
  if (reset >= kExcReturnFloor) {
    return table + vector + " is an exception-return value, not an address of code";
  }
  if ((reset & 1u) == 0) return table + vector + " is even: the core runs Thumb code only";
  if (kSram.holds(reset & ~1u, 2)) {
    return table + vector + " is in SRAM, which holds no code at reset";
  }
  if (!kFlash.holds(reset & ~1u, 2) && !kBootAlias.holds(reset & ~1u, 2)) {
    return table + vector + " is not in flash";
  }
  return {};
}

}  // namespace

std::string check_image(const elf::File& image) {
  // Where each segment's bytes go: loaded at paddr, and at run time (if elsewhere) at vaddr.
  struct Extent {
    std::uint64_t begin, end;
    std::size_t segment;
  };
  std::vector<Extent> extents;
  const elf::Segment* vectors = nullptr;
  for (std::size_t i = 0; i < image.segments.size(); ++i) {
    const auto& s = image.segments[i];
    if (s.memsz == 0) continue;
    if (!in_guest_memory(s.vaddr, s.memsz) || !in_guest_memory(s.paddr, s.data.size())) {
      return describe(image, i) +
             " does not fit the chip's memory (flash 256 KiB at 0x08000000, SRAM 40 KiB at "
             "0x20000000)";
    }
    extents.push_back({s.vaddr, std::uint64_t{s.vaddr} + s.memsz, i});
    if (s.paddr != s.vaddr && !s.data.empty()) {
      extents.push_back({s.paddr, std::uint64_t{s.paddr} + s.data.size(), i});
    }
    if (s.paddr <= kFlashBase && std::uint64_t{s.paddr} + s.data.size() >= kFlashBase + 8) {
      vectors = &s;
    }
  }
  // Sorted by start, an extent overlaps an earlier one when it starts before the farthest end.
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.segment < b.segment;
  });
  std::uint64_t reach = 0;
  std::size_t reaching = 0;
  for (const Extent& e : extents) {
    if (e.begin < reach && e.segment != reaching) {
      return describe(image, std::max(e.segment, reaching)) + " overlaps " +
             describe(image, std::min(e.segment, reaching));
    }
    if (e.end > reach) {
      reach = e.end;
      reaching = e.segment;
    }
  }
  if (!vectors) return "no vector table: the image loads nothing at 0x08000000";
  return check_vectors(word(vectors->data, kFlashBase - vectors->paddr),
                       word(vectors->data, kFlashBase - vectors->paddr + 4));
}

}  // namespace board
