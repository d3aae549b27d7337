// The core with its FPU open: words of SRAM by address, and one FP instruction run on operands
// placed in its registers.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "tests/core/core_fixture.h"

namespace core::test {

class FpTest : public CoreTest {
 protected:
  std::uint32_t sram_word(std::uint32_t address) const {
    const std::size_t i = address - kSram;
    return std::uint32_t{sram[i]} | std::uint32_t{sram[i + 1]} << 8 |
           std::uint32_t{sram[i + 2]} << 16 | std::uint32_t{sram[i + 3]} << 24;
  }
  void set_sram_word(std::uint32_t address, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) {
      sram[address - kSram + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
  // Loads the code, then gives the core an active FP context (so that FPSCR is not replaced by
  // FPDSCR's defaults at the first FP instruction) and this FPSCR.
  void load_fp(std::initializer_list<std::uint16_t> code, std::uint32_t fpscr = 0) {
    load(code);
    cpu.state().control |= kControlFpca;
    cpu.state().fpscr = fpscr;
  }
  std::uint32_t& S(unsigned i) { return cpu.state().s[i]; }
};

}  // namespace core::test
