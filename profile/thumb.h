// What the coverage and the profile need to know of a Thumb instruction from its bits alone: its
// size, whether it is a conditional branch (B<cond>, CBZ, CBNZ), whether it calls (BL, BLX
// register), and whether it opens an IT block (its mask tells how many follow).
#pragma once

#include <cstdint>

namespace profile {

enum class Kind : std::uint8_t {
  Other,
  CondBranch,  // B<cond>
  Cbz,         // CBZ, CBNZ
  Call,        // BL, BLX (register)
  It,          // IT: `it_count` instructions after it are conditional
};

struct Insn {
  Kind kind = Kind::Other;
  std::uint8_t size = 2;  // bytes
  std::uint8_t it_count = 0;
};

// The instruction whose first halfword is `hw1` and, for a 32-bit one, second `hw2`.
Insn classify(std::uint16_t hw1, std::uint16_t hw2);

}  // namespace profile
