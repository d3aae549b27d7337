// What the base instructions' tests share: the flags as NZCV bits, and a core loaded with a
// program held in a table.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/core/core_fixture.h"

namespace core::test {

namespace flag {
inline constexpr std::uint8_t N = 8, Z = 4, C = 2, V = 1;
}  // namespace flag

inline std::uint8_t nzcv(const State& s) {
  using namespace flag;
  return static_cast<std::uint8_t>((s.n ? N : 0) | (s.z ? Z : 0) | (s.c ? C : 0) | (s.v ? V : 0));
}

inline void set_nzcv(State& s, std::uint8_t bits) {
  using namespace flag;
  s.n = (bits & N) != 0;
  s.z = (bits & Z) != 0;
  s.c = (bits & C) != 0;
  s.v = (bits & V) != 0;
}

class CoreBaseTest : public CoreTest {
 protected:
  // Resets the core with `code` at kCode.
  void load_code(const std::vector<std::uint16_t>& code) {
    load({});
    place(kCode, code);
  }
  // Writes halfwords into flash at `address` (the decoded instructions there are dropped).
  void place(std::uint32_t address, const std::vector<std::uint16_t>& code) {
    for (const std::uint16_t hw : code) {
      flash[address - kFlash] = static_cast<std::uint8_t>(hw);
      flash[address - kFlash + 1] = static_cast<std::uint8_t>(hw >> 8);
      address += 2;
    }
    cpu.invalidate_code(kFlash, kFlashSize);
  }
};

}  // namespace core::test
