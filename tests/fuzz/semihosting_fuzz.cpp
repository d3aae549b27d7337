// Fuzz target: the semihosting request handler with arbitrary guest memory and registers. The
// input is a series of requests (operation and argument, as R0 and R1) and then the bytes of
// SRAM; flash is erased (no NUL anywhere) but for a copy of the same bytes at its start. No
// request may read outside the guest's memory, and the console's line bound holds.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "board/semihosting.h"
#include "chipmodel/console.h"

namespace {

struct Memory {
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(board::kFlashSize, 0xFF);
  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(board::kSramSize, 0);

  bool read(std::uint32_t address, std::span<std::uint8_t> out) const {
    for (const auto& [base, bytes] :
         {std::pair{board::kFlashBase, &flash}, std::pair{board::kSramBase, &sram}}) {
      if (address >= base && address - base <= bytes->size() &&
          out.size() <= bytes->size() - (address - base)) {
        std::memcpy(out.data(), bytes->data() + (address - base), out.size());
        return true;
      }
    }
    return false;
  }
};

std::uint32_t word(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t requests = std::min<std::size_t>(data[0] & 15u, (size - 2) / 5);
  const std::uint64_t line_limit = data[1];
  const std::uint8_t* request = data + 2;
  const std::uint8_t* rest = request + 5 * requests;
  const std::size_t rest_size = size - 2 - 5 * requests;

  static Memory memory;
  std::fill(memory.flash.begin(), memory.flash.end(), std::uint8_t{0xFF});
  std::fill(memory.sram.begin(), memory.sram.end(), std::uint8_t{0});
  std::copy_n(rest, std::min(rest_size, memory.sram.size()), memory.sram.begin());
  std::copy_n(rest, std::min(rest_size, memory.flash.size()), memory.flash.begin());

  chip::Console console;
  console.capture(true);
  if (line_limit) console.set_line_limit(line_limit);
  board::Semihosting semihosting(console);
  semihosting.record(true);
  const board::GuestReader reader = [](std::uint32_t address, std::span<std::uint8_t> out) {
    return memory.read(address, out);
  };
  for (std::size_t i = 0; i < requests; ++i, request += 5) {
    const auto out = semihosting.call(request[0], word(request + 1), reader);
    if (out.exit) break;
  }
  if (line_limit && console.lines() > line_limit) std::abort();
  if (console.captured().size() != console.bytes()) std::abort();
  return 0;
}
