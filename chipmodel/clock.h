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

// Exact quotient and remainder of 64-bit numbers by a divisor that stays the same for a while (a
// clock rate), by a multiplication with its reciprocal instead of a division. With
// m = floor((2^64 - 1) / d), the high half of x * m is the quotient or one less; one compare of
// the remainder puts it right.
class Divider {
 public:
  Divider() = default;
  explicit Divider(std::uint64_t divisor) : d_(divisor), m_(~std::uint64_t{0} / divisor) {}

  std::uint64_t divisor() const { return d_; }

  // x / d, and x % d in `remainder`.
  std::uint64_t divide(std::uint64_t x, std::uint64_t& remainder) const {
    auto q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * m_) >> 64);
    std::uint64_t r = x - q * d_;
    if (r >= d_) {
      ++q;
      r -= d_;
    }
    remainder = r;
    return q;
  }

 private:
  std::uint64_t d_ = 1;
  std::uint64_t m_ = ~std::uint64_t{0};
};

class Clock {
 public:
  Cycles cycles() const { return cycles_; }
  Picos picos() const { return picos_; }

  // Advances by `n` CPU cycles at `hclk_hz`.
  void advance(Cycles n, std::uint32_t hclk_hz) {
    Step step;
    if (!same_step(n, hclk_hz, step)) [[unlikely]] {
      advance_changed(n, hclk_hz);
      return;
    }
    take(n, step);
  }

  // The same for steps whose length changes from one to the next (the board's accesses, each
  // at its own instruction's cycle): the step is worked out directly rather than remembered, so
  // the last step (same_step) stays as it was. The time reached is the same.
  void advance_varying(Cycles n, std::uint32_t hclk_hz) {
    if ((hclk_hz != hz_) | (n >= kShortStep)) [[unlikely]] {
      advance_changed(n, hclk_hz);
      return;
    }
    // n * 10^12 = n * (whole_ * hz + part_), and n * part_ plus the fraction carried stays below
    // 2^63 for a step this short: its quotient by hz comes from the reciprocal.
    std::uint64_t remainder = 0;
    const std::uint64_t carry = per_hz_.divide(n * part_ + remainder_, remainder);
    cycles_ += n;
    picos_ += n * whole_ + carry;
    remainder_ = remainder;
  }

  // The time after a step of `n` cycles at `hclk_hz`, worked out without taking it, when it is
  // the last step again at the same rate (one access after another); false otherwise.
  struct Step {
    Picos picos = 0;
    std::uint64_t remainder = 0;
  };
  bool same_step(Cycles n, std::uint32_t hclk_hz, Step& step) const {
    if ((hclk_hz != hz_) | (n != step_)) return false;
    // The picoseconds of the step, and the fractions that add up to one more: without a branch,
    // since whether they do follows no pattern a predictor keeps.
    const std::uint64_t remainder = remainder_ + step_part_;
    const bool carry = remainder >= hz_;
    step.picos = picos_ + step_whole_ + carry;
    step.remainder = remainder - (carry ? hz_ : 0);
    return true;
  }
  void take(Cycles n, const Step& step) {
    cycles_ += n;
    picos_ = step.picos;
    remainder_ = step.remainder;
  }

  // Cycles at `hclk_hz` needed to reach physical time `t` (0 if already there).
  Cycles cycles_until(Picos t, std::uint32_t hclk_hz) const {
    if (t <= picos_) return 0;
    const unsigned __int128 need = static_cast<unsigned __int128>(t - picos_) * hclk_hz;
    const unsigned __int128 have = remainder_;
    if (need <= have) return 1;
    const unsigned __int128 rest = need - have;
    return static_cast<Cycles>((rest + kPicosPerSecond - 1) / kPicosPerSecond);
  }

  void reset() { *this = Clock{}; }

 private:
  static constexpr std::uint64_t kPicosPerSecond = 1'000'000'000'000u;
  static constexpr Cycles kShortStep = Cycles{1} << 31;

  // A step of another length or at another rate.
  [[gnu::noinline]] void advance_changed(Cycles n, std::uint32_t hclk_hz) {
    if (hclk_hz != hz_) set_rate(hclk_hz);
    if (n != step_) {
      if (n >= kShortStep) {
        cycles_ += n;
        advance_long(n, hclk_hz);
        return;
      }
      set_step(n);
    }
    Step step;
    same_step(n, hclk_hz, step);
    take(n, step);
  }

  // Another step: n * 10^12 = n * (whole_ * hz + part_), where n * part_ stays below 2^63 for a
  // step this short and its quotient by hz comes from the reciprocal.
  void set_step(Cycles n) {
    std::uint64_t part = 0;
    const std::uint64_t carry = per_hz_.divide(n * part_, part);
    step_ = n;
    step_whole_ = n * whole_ + carry;
    step_part_ = part;
  }

  void advance_long(Cycles n, std::uint32_t hz) {
    const unsigned __int128 total =
        static_cast<unsigned __int128>(n) * kPicosPerSecond + remainder_;
    picos_ += static_cast<Picos>(total / hz);
    remainder_ = static_cast<std::uint64_t>(total % hz);
  }

  // A new HCLK. The remainder carried from the old rate counts at the new one, as whole
  // picoseconds and a fraction below one (which the steps rely on).
  void set_rate(std::uint32_t hz) {
    hz_ = hz;
    whole_ = kPicosPerSecond / hz;
    part_ = kPicosPerSecond % hz;
    per_hz_ = Divider(hz);
    picos_ += remainder_ / hz;
    remainder_ %= hz;
    step_ = 0;
    step_whole_ = step_part_ = 0;
  }

  Cycles cycles_ = 0;
  Picos picos_ = 0;
  std::uint64_t remainder_ = 0;  // picosecond fraction, in units of 1/hclk
  // The rate of the last step: one cycle is whole_ + part_ / hz_ picoseconds.
  std::uint32_t hz_ = 0;
  std::uint64_t whole_ = 0;
  std::uint64_t part_ = 0;
  Divider per_hz_;
  // The last step of fewer than kShortStep cycles at that rate: step_whole_ + step_part_ / hz_.
  Cycles step_ = 0;
  std::uint64_t step_whole_ = 0;
  std::uint64_t step_part_ = 0;
};

}  // namespace chip
