// Random machine states for the differential tests: registers, flags, FP registers and FPSCR,
// RAM, with the values whose handling differs often among them.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "core/decoder.h"
#include "tests/core/oracle/engine_oracle.h"

namespace core::oracle {

constexpr std::array<std::uint32_t, 12> kInterestingWords = {
    0u,          1u,          2u,          0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
    0x0000FFFFu, 0xFFFF0000u, 0x00008000u, 0x7FFF7FFFu, 0x80008000u, 0x1Fu};
// Single-precision values whose handling differs: zeros, denormals, infinities, NaNs (quiet
// and signalling), ones, the largest finite, a tie to round.
constexpr std::array<std::uint32_t, 14> kInterestingFloats = {
    0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
    0x7F800001u, 0xFFA00000u, 0x3F800000u, 0xBF800000u, 0x7F7FFFFFu, 0x4B000001u, 0x3F000000u};

class StateGenerator {
 public:
  explicit StateGenerator(std::uint32_t seed) : rng_(seed) {}

  std::uint32_t word() {
    switch (rng_() % 4) {
      case 0:
        return kInterestingWords[rng_() % kInterestingWords.size()];
      case 1:  // an address in RAM, often aligned, so that loads and stores reach memory
        return kRamBase + 0x4000u + (rng_() % 0x8000u & ((rng_() % 2) ? ~3u : ~0u));
      default:
        return static_cast<std::uint32_t>(rng_());
    }
  }
  std::uint32_t single() {
    return rng_() % 2 ? kInterestingFloats[rng_() % kInterestingFloats.size()]
                      : static_cast<std::uint32_t>(rng_());
  }
  MachineState state() {
    MachineState s;
    for (unsigned i = 0; i < 13; ++i) s.r[i] = word();
    s.r[13] = kRamBase + 0x8000u + (rng_() % 0x1000u & ~3u);
    s.r[14] = word();
    s.r[15] = kCode;
    s.apsr = static_cast<std::uint32_t>(rng_()) & 0xF80F0000u;
    for (auto& v : s.s) v = single();
    // FPSCR: flags, AHP, DN, FZ, RMode and the cumulative flags at random.
    s.fpscr = static_cast<std::uint32_t>(rng_()) & kFpscrMask;
    for (std::size_t i = 0; i < s.ram.size(); i += 4) {
      const std::uint32_t v = static_cast<std::uint32_t>(rng_());
      for (unsigned k = 0; k < 4; ++k) s.ram[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return s;
  }
  // An instance of the encoding: random fields, the "should be" bits as the manual says (an
  // instance with them otherwise is UNPREDICTABLE: the core ignores them, the engine does not).
  std::uint32_t instance(const decode::Entry& e, unsigned size) {
    const std::uint32_t bits = size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const std::uint32_t free = ~e.mask & ~e.should_be_zero & ~e.should_be_one & bits;
    return e.expect | e.should_be_one | (static_cast<std::uint32_t>(rng_()) & free);
  }

 private:
  std::mt19937 rng_;
};

}  // namespace core::oracle
