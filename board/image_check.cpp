#include "board/image_check.h"

#include <cstdio>

#include "board/board.h"

namespace board {

namespace {

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

bool inside(std::uint32_t address, std::uint64_t length, std::uint32_t base, std::uint32_t size) {
  return address >= base && std::uint64_t{address} - base + length <= size;
}

bool in_guest_memory(std::uint32_t address, std::uint64_t length) {
  return inside(address, length, kFlashBase, kFlashSize) ||
         inside(address, length, kSramBase, kSramSize);
}

}  // namespace

std::string check_image(const elf::File& image) {
  bool vectors = false;
  for (std::size_t i = 0; i < image.segments.size(); ++i) {
    const auto& s = image.segments[i];
    if (s.memsz == 0) continue;
    const std::string what = "segment " + std::to_string(i) + " (" + std::to_string(s.memsz) +
                             " bytes at " + hex(s.vaddr);
    if (!in_guest_memory(s.vaddr, s.memsz) || !in_guest_memory(s.paddr, s.data.size())) {
      return what + (s.paddr != s.vaddr ? ", loaded at " + hex(s.paddr) : std::string()) +
             ") does not fit the chip's memory (flash 256 KiB at 0x08000000, SRAM 40 KiB at "
             "0x20000000)";
    }
    if (s.paddr <= kFlashBase && std::uint64_t{s.paddr} + s.data.size() >= kFlashBase + 8) {
      vectors = true;
    }
  }
  if (!vectors) return "no vector table: the image loads nothing at 0x08000000";
  return {};
}

}  // namespace board
