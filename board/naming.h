// How the board names places and values in its messages: "0x08000250", "main (0x08000250)".
#pragma once

#include <cstdint>
#include <string>

#include "elf/elf_file.h"

namespace board {

std::string hex(std::uint32_t v);
// "main (0x08000250)": the function or object holding the address, or the address alone.
std::string where(const elf::File& image, std::uint32_t address);

inline bool inside(std::uint32_t address, std::uint64_t length, std::uint32_t base,
                   std::uint32_t size) {
  return address >= base && std::uint64_t{address} - base + length <= size;
}

}  // namespace board
