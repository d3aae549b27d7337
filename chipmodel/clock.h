// Virtual time of the chip.
//
// Time advances in CPU cycles at the current HCLK. The clock also keeps physical time in
// picoseconds, exactly (the remainder of each conversion is carried), so that deadlines given in
// microseconds or milliseconds stay right when HCLK changes.
#pragma once

#include <cstdint>

namespace chip {

using Cycles = std::uint64_t;
using Picos = std::uint64_t;

inline constexpr Picos kPicosPerMicro = 1'000'000;
inline constexpr Picos kPicosPerMilli = 1'000'000'000;

class Clock {
 public:
  Cycles cycles() const { return cycles_; }
  Picos picos() const { return picos_; }

  // Advances by `n` CPU cycles at `hclk_hz`.
  void advance(Cycles n, std::uint32_t hclk_hz) {
    cycles_ += n;
    const unsigned __int128 total =
        static_cast<unsigned __int128>(n) * 1'000'000'000'000u + remainder_;
    picos_ += static_cast<Picos>(total / hclk_hz);
    remainder_ = static_cast<std::uint64_t>(total % hclk_hz);
  }

  // Cycles at `hclk_hz` needed to reach physical time `t` (0 if already there).
  Cycles cycles_until(Picos t, std::uint32_t hclk_hz) const {
    if (t <= picos_) return 0;
    const unsigned __int128 need =
        static_cast<unsigned __int128>(t - picos_) * hclk_hz;
    const unsigned __int128 have = remainder_;
    if (need <= have) return 1;
    const unsigned __int128 rest = need - have;
    return static_cast<Cycles>((rest + 999'999'999'999u) / 1'000'000'000'000u);
  }

  void reset() { *this = Clock{}; }

 private:
  Cycles cycles_ = 0;
  Picos picos_ = 0;
  std::uint64_t remainder_ = 0;  // picosecond fraction, in units of 1/hclk
};

}  // namespace chip
