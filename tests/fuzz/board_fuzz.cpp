// Fuzz target: guest code in flash, run on the board for a bounded virtual time. The input is
// the code at 0x08000100, entered from reset with the stack at the top of SRAM; HardFault stops
// in a branch to itself, every other exception returns at once. Whatever the code does, the run
// ends at a bound or a stop, and the board stays whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "board/board.h"
#include "elf/elf_file.h"

namespace {

constexpr std::uint32_t kCode = 0x100;   // where the input goes, from the start of flash
constexpr std::uint32_t kHang = 0xF0;    // b .
constexpr std::uint32_t kReturn = 0xF4;  // bx lr
constexpr std::size_t kMaxCode = 16 * 1024;

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (std::size_t k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxCode) return 0;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(kCode + size, 0);
  std::vector<std::uint8_t>& image = *bytes;
  put32(image, 0, board::kSramBase + board::kSramSize);
  put32(image, 4, board::kFlashBase + kCode + 1);
  for (std::size_t v = 2; v < 48; ++v) {
    put32(image, 4 * v, board::kFlashBase + (v == 3 ? kHang : kReturn) + 1);
  }
  image[kHang] = 0xFE;
  image[kHang + 1] = 0xE7;
  image[kReturn] = 0x70;
  image[kReturn + 1] = 0x47;
  std::copy(data, data + size, image.begin() + kCode);

  elf::File file;
  file.entry = board::kFlashBase + kCode + 1;
  elf::Segment text;
  text.vaddr = text.paddr = board::kFlashBase;
  text.memsz = static_cast<std::uint32_t>(image.size());
  text.flags = 5;
  text.data = image;
  file.segments.push_back(text);
  file.bytes = std::move(bytes);

  board::Board b(file);
  b.set_time_limit_ms(1);
  b.set_line_limit(64);
  const board::RunResult r = b.run();
  if (r.stop == board::Stop::Breakpoint || r.stop == board::Stop::Interrupted) std::abort();
  if (b.console().lines() > 64) std::abort();
  return 0;
}
