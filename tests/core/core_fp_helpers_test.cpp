// The floating-point helpers on their own: against the host's IEEE single-precision arithmetic
// where the two agree by definition, and tables of the cases where the architecture has its own
// rules (tininess before rounding, flush-to-zero, NaN propagation, conversions).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>

#include "core/fp.h"
#include "core/state.h"

namespace core::fp {
namespace {

// Random single-precision bit patterns weighted towards the interesting: zeros, denormals,
// values near the ends of the range, infinities, and exponents close to each other.
u32 random_operand(std::mt19937& rng) {
  const u32 sign = (rng() & 1u) << 31;
  switch (rng() % 8) {
    case 0:
      return sign | (rng() & 0x7FFFFFu);  // denormal or zero
    case 1:
      return sign | (rng() % 4 == 0 ? 0x7F800000u : 0x7F7FFFFFu - (rng() & 0xFFu));
    case 2:
      return sign | ((0x7Fu + rng() % 5) << 23) | (rng() & 0x7FFFFFu);  // about 1
    case 3:
      return sign | ((1u + rng() % 30) << 23) | (rng() & 0x7FFFFFu);  // just above denormals
    default:
      return sign | ((1u + rng() % 0xFEu) << 23) | (rng() & 0x7FFFFFu);
  }
}

// The host's flags as FPSCR's (underflow left out: the host detects tininess after rounding).
u32 host_flags() {
  u32 f = 0;
  if (std::fetestexcept(FE_INVALID)) f |= kFpscrIoc;
  if (std::fetestexcept(FE_DIVBYZERO)) f |= kFpscrDzc;
  if (std::fetestexcept(FE_OVERFLOW)) f |= kFpscrOfc;
  if (std::fetestexcept(FE_INEXACT)) f |= kFpscrIxc;
  return f;
}

float as_float(u32 v) {
  return std::bit_cast<float>(v);
}

// An operation as the host computes it and as the helpers do, on operands a, b, c.
struct HostCase {
  const char* name;
  float (*host)(float, float, float);
  u32 (*ours)(u32, u32, u32, u32&);
};
const HostCase kHostCases[] = {
    {"add", [](float a, float b, float) { return a + b; },
     [](u32 a, u32 b, u32, u32& f) { return FPAdd(a, b, f); }},
    {"sub", [](float a, float b, float) { return a - b; },
     [](u32 a, u32 b, u32, u32& f) { return FPSub(a, b, f); }},
    {"mul", [](float a, float b, float) { return a * b; },
     [](u32 a, u32 b, u32, u32& f) { return FPMul(a, b, f); }},
    {"div", [](float a, float b, float) { return a / b; },
     [](u32 a, u32 b, u32, u32& f) { return FPDiv(a, b, f); }},
    {"sqrt", [](float a, float, float) { return std::sqrt(a); },
     [](u32 a, u32, u32, u32& f) { return FPSqrt(a, f); }},
    {"fma", [](float a, float b, float c) { return std::fma(b, c, a); },
     [](u32 a, u32 b, u32 c, u32& f) { return FPMulAdd(a, b, c, f); }},
};

// Without flush-to-zero and NaN operands the architecture's results are IEEE 754's, and so are
// its flags but for underflow; the host's default NaN differs in sign.
TEST(CoreFpHelpers, AgreeWithHostIeeeArithmeticInEveryRoundingMode) {
  const int host_modes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  std::mt19937 rng(20240611);
  const int saved = std::fegetround();
  for (u32 mode = 0; mode < 4; ++mode) {
    for (const HostCase& k : kHostCases) {
      for (int i = 0; i < 8000; ++i) {
        const u32 a = random_operand(rng), b = random_operand(rng), c = random_operand(rng);
        volatile float fa = as_float(a), fb = as_float(b), fc = as_float(c);
        std::fesetround(host_modes[mode]);
        std::feclearexcept(FE_ALL_EXCEPT);
        const float host = k.host(fa, fb, fc);
        const u32 flags = host_flags();
        std::fesetround(saved);
        u32 fpscr = mode << kFpscrRmodeShift;
        const u32 ours = k.ours(a, b, c, fpscr);
        const u32 expected = std::isnan(host) ? FPDefaultNaN() : std::bit_cast<u32>(host);
        ASSERT_EQ(ours, expected) << k.name << " RMode " << mode << std::hex << " a " << a << " b "
                                  << b << " c " << c;
        ASSERT_EQ(fpscr & (kFpscrFlags & ~kFpscrUfc), flags)
            << k.name << " RMode " << mode << std::hex << " a " << a << " b " << b << " c " << c;
      }
    }
  }
}

// Integers to single precision round by RMode as the host's conversion does; single precision to
// integers (FPSCR rounding) as the host's nearbyint then saturation.
TEST(CoreFpHelpers, IntegerConversionsAgreeWithTheHostInEveryRoundingMode) {
  const int host_modes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  std::mt19937 rng(7);
  const int saved = std::fegetround();
  for (u32 mode = 0; mode < 4; ++mode) {
    for (int i = 0; i < 20000; ++i) {
      const u32 bits = rng() >> (rng() % 32);
      const u32 operand = random_operand(rng);
      std::fesetround(host_modes[mode]);
      std::feclearexcept(FE_ALL_EXCEPT);
      volatile std::int32_t si = static_cast<std::int32_t>(bits);
      volatile std::uint32_t ui = bits;
      const float from_signed = static_cast<float>(si);
      const bool signed_inexact = std::fetestexcept(FE_INEXACT) != 0;
      std::feclearexcept(FE_ALL_EXCEPT);
      const float from_unsigned = static_cast<float>(ui);
      const bool unsigned_inexact = std::fetestexcept(FE_INEXACT) != 0;
      const float rounded = std::nearbyint(as_float(operand));
      std::fesetround(saved);

      u32 fpscr = mode << kFpscrRmodeShift;
      ASSERT_EQ(FixedToFP(bits, 32, 0, false, false, fpscr), std::bit_cast<u32>(from_signed))
          << std::hex << bits << " RMode " << mode;
      ASSERT_EQ((fpscr & kFpscrIxc) != 0, signed_inexact) << std::hex << bits;
      fpscr = mode << kFpscrRmodeShift;
      ASSERT_EQ(FixedToFP(bits, 32, 0, true, false, fpscr), std::bit_cast<u32>(from_unsigned))
          << std::hex << bits << " RMode " << mode;
      ASSERT_EQ((fpscr & kFpscrIxc) != 0, unsigned_inexact) << std::hex << bits;

      for (const bool is_unsigned : {false, true}) {
        const double lo = is_unsigned ? 0.0 : -2147483648.0;
        const double hi = is_unsigned ? 4294967295.0 : 2147483647.0;
        const double r = std::clamp(static_cast<double>(rounded), lo, hi);
        const u32 expected =
            is_unsigned ? static_cast<u32>(r) : static_cast<u32>(static_cast<std::int32_t>(r));
        const bool saturated = r != static_cast<double>(rounded);
        fpscr = mode << kFpscrRmodeShift;
        ASSERT_EQ(FPToFixed(operand, 32, 0, is_unsigned, false, fpscr), expected)
            << std::hex << operand << " RMode " << mode << " unsigned " << is_unsigned;
        const u32 flags = saturated ? kFpscrIoc : rounded != as_float(operand) ? kFpscrIxc : 0u;
        ASSERT_EQ(fpscr & kFpscrFlags, flags) << std::hex << operand << " RMode " << mode;
      }
    }
  }
}

}  // namespace
}  // namespace core::fp
