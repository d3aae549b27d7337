#include "core/fp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "core/state.h"

namespace core::fp {

namespace {

constexpr u32 kRmodeMask = 3u << kFpscrRmodeShift;
enum Rmode : u32 { kNearest = 0, kPlusInfinity = 1, kMinusInfinity = 2, kZero = 3 };

Rmode rmode(u32 fpscr) {
  return static_cast<Rmode>((fpscr >> kFpscrRmodeShift) & 3u);
}

struct Format {
  int minimum_exp;
  unsigned E, F, N;
};
constexpr Format kSingle{-126, 8, 23, 32};
constexpr Format kHalf{-14, 5, 10, 16};

// The bits of `mant` below bit `shift` as the rounding sees them: the integer part, whether the
// error is at least a half, and whether anything is below the half.
struct Split {
  u64 int_part;
  bool half;
  bool rest;
};
Split split(u64 mant, int shift) {
  if (shift <= 0) return {mant << -shift, false, false};
  if (shift > 64) return {0, false, mant != 0};
  const u64 below_half = shift == 1 ? 0 : mant & ((u64{1} << (shift - 1)) - 1u);
  return {shift == 64 ? 0 : mant >> shift, ((mant >> (shift - 1)) & 1u) != 0, below_half != 0};
}

// Whether the rounding mode rounds the magnitude up, given its error (half, rest) and the lowest
// bit of the truncated magnitude.
bool round_up(Rmode mode, bool sign, const Split& s) {
  const bool inexact = s.half || s.rest;
  switch (mode) {
    case kNearest:
      return s.half && (s.rest || (s.int_part & 1u) != 0);
    case kPlusInfinity:
      return inexact && !sign;
    case kMinusInfinity:
      return inexact && sign;
    case kZero:
      return false;
  }
  return false;
}

u32 round(bool sign, int exp, u64 mant, const Format& f, u32& fpscr) {
  const bool half_format = f.N == 16;
  const int exponent = exp + (63 - std::countl_zero(mant));  // value in [2^e, 2^(e+1))
  if ((fpscr & kFpscrFz) != 0 && !half_format && exponent < f.minimum_exp) {
    fpscr |= kFpscrUfc;
    return FPZero(sign);
  }
  int biased_exp = std::max(exponent - f.minimum_exp + 1, 0);
  // The weight of the result's last place: fixed below the normal range.
  const int ulp = (biased_exp > 0 ? exponent : f.minimum_exp) - static_cast<int>(f.F);
  const Split s = split(mant, ulp - exp);
  u64 int_mant = s.int_part;
  bool inexact = s.half || s.rest;
  if (biased_exp == 0 && inexact) fpscr |= kFpscrUfc;
  const Rmode mode = rmode(fpscr);
  const bool overflow_to_inf =
      mode == kNearest || (mode == kPlusInfinity && !sign) || (mode == kMinusInfinity && sign);
  if (round_up(mode, sign, s)) {
    ++int_mant;
    if (int_mant == u64{1} << f.F) biased_exp = 1;  // from denormal to normal
    if (int_mant == u64{1} << (f.F + 1)) {          // to the next exponent
      ++biased_exp;
      int_mant >>= 1;
    }
  }
  const u32 sign_bit = sign ? 1u << (f.N - 1) : 0u;
  u32 result = sign_bit | static_cast<u32>(biased_exp) << f.F |
               static_cast<u32>(int_mant & ((u64{1} << f.F) - 1u));
  if (!half_format || (fpscr & kFpscrAhp) == 0) {
    if (biased_exp >= (1 << f.E) - 1) {
      const u32 max_normal = ((1u << f.E) - 2u) << f.F | ((1u << f.F) - 1u);
      const u32 infinity = ((1u << f.E) - 1u) << f.F;
      result = sign_bit | (overflow_to_inf ? infinity : max_normal);
      fpscr |= kFpscrOfc;
      inexact = true;
    }
  } else if (biased_exp >= 1 << f.E) {
    result = sign_bit | 0x7FFFu;
    fpscr |= kFpscrIoc;
    inexact = false;
  }
  if (inexact) fpscr |= kFpscrIxc;
  return result;
}

u32 invalid(u32& fpscr) {
  fpscr |= kFpscrIoc;
  return FPDefaultNaN();
}

bool is_nan(FPType t) {
  return t == FPType::QNaN || t == FPType::SNaN;
}

// The sum of two values mant * 2^exp (either may be zero), rounded once. The smaller operand's
// bits shifted out are kept as a sticky 1 in the lowest bit: both operands are moved up to bit
// 62 first, whose low bits are then zero, so that the sticky bit lies well below any rounding
// position and the exact sum and the approximate one round alike.
u32 round_sum(bool sign_a, int exp_a, u64 mant_a, bool sign_b, int exp_b, u64 mant_b, u32& fpscr) {
  // Zeros of one sign keep it; otherwise an exact zero is negative only rounding to -infinity.
  if (mant_a == 0 && mant_b == 0) {
    return FPZero(sign_a == sign_b ? sign_a : rmode(fpscr) == kMinusInfinity);
  }
  if (mant_b == 0) return FPRound(sign_a, exp_a, mant_a, fpscr);
  if (mant_a == 0) return FPRound(sign_b, exp_b, mant_b, fpscr);
  const int la = std::countl_zero(mant_a) - 1, lb = std::countl_zero(mant_b) - 1;
  mant_a <<= la;
  exp_a -= la;
  mant_b <<= lb;
  exp_b -= lb;
  if (exp_a < exp_b || (exp_a == exp_b && mant_a < mant_b)) {
    std::swap(sign_a, sign_b);
    std::swap(exp_a, exp_b);
    std::swap(mant_a, mant_b);
  }
  const int d = exp_a - exp_b;
  u64 shifted = 1;  // all of it below the lowest bit
  if (d < 64) {
    shifted = mant_b >> d;
    if (d > 0 && (mant_b & ((u64{1} << d) - 1u)) != 0) shifted |= 1u;
  }
  const u64 mant = sign_a == sign_b ? mant_a + shifted : mant_a - shifted;
  if (mant == 0) return FPZero(rmode(fpscr) == kMinusInfinity);
  return FPRound(sign_a, exp_a, mant, fpscr);
}

// Two operands unpacked and their NaNs processed, as the two-operand operations begin.
struct Operands {
  Unpacked a, b;
  std::optional<u32> nan;
  bool inf1, inf2, zero1, zero2;
};
Operands unpack_two(u32 op1, u32 op2, u32& fpscr) {
  const Unpacked a = FPUnpack(op1, fpscr), b = FPUnpack(op2, fpscr);
  return {a,
          b,
          FPProcessNaNs(a.type, b.type, op1, op2, fpscr),
          a.type == FPType::Infinity,
          b.type == FPType::Infinity,
          a.type == FPType::Zero,
          b.type == FPType::Zero};
}

u32 add_sub(u32 op1, u32 op2, bool subtract, u32& fpscr) {
  const Operands o = unpack_two(op1, op2, fpscr);
  if (o.nan) return *o.nan;
  const bool sign1 = o.a.sign, sign2 = o.b.sign != subtract;
  if (o.inf1 && o.inf2 && sign1 != sign2) return invalid(fpscr);
  if ((o.inf1 && !sign1) || (o.inf2 && !sign2)) return FPInfinity(false);
  if ((o.inf1 && sign1) || (o.inf2 && sign2)) return FPInfinity(true);
  return round_sum(sign1, o.a.exp, o.a.mant, sign2, o.b.exp, o.b.mant, fpscr);
}

// The value as a double, exactly (single-precision values and infinities all are one).
double to_double(const Unpacked& u) {
  double v = 0.0;
  if (u.type == FPType::Infinity) v = std::numeric_limits<double>::infinity();
  if (u.type == FPType::Nonzero) v = std::ldexp(static_cast<double>(u.mant), u.exp);
  return u.sign ? -v : v;
}

// floor(sqrt(x)).
u64 isqrt(u64 x) {
  auto r = static_cast<u64>(std::sqrt(static_cast<double>(x)));
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  return r;
}

}  // namespace

Unpacked FPUnpack(u32 fpval, u32& fpscr) {
  const bool sign = (fpval >> 31) != 0;
  const u32 exp32 = (fpval >> 23) & 0xFFu, frac32 = fpval & 0x7FFFFFu;
  if (exp32 == 0) {
    if (frac32 == 0 || (fpscr & kFpscrFz) != 0) {
      if (frac32 != 0) fpscr |= kFpscrIdc;  // a denormal input flushed to zero
      return {FPType::Zero, sign, 0, 0};
    }
    return {FPType::Nonzero, sign, -149, frac32};
  }
  if (exp32 == 0xFFu) {
    if (frac32 == 0) return {FPType::Infinity, sign, 0, 0};
    return {(frac32 >> 22) != 0 ? FPType::QNaN : FPType::SNaN, sign, 0, 0};
  }
  return {FPType::Nonzero, sign, static_cast<int>(exp32) - 150, frac32 | 1u << 23};
}

Unpacked FPUnpackHalf(u32 fpval, u32 fpscr) {
  const bool sign = ((fpval >> 15) & 1u) != 0;
  const u32 exp16 = (fpval >> 10) & 0x1Fu, frac16 = fpval & 0x3FFu;
  if (exp16 == 0) {
    if (frac16 == 0) return {FPType::Zero, sign, 0, 0};
    return {FPType::Nonzero, sign, -24, frac16};
  }
  if (exp16 == 0x1Fu && (fpscr & kFpscrAhp) == 0) {
    if (frac16 == 0) return {FPType::Infinity, sign, 0, 0};
    return {(frac16 >> 9) != 0 ? FPType::QNaN : FPType::SNaN, sign, 0, 0};
  }
  return {FPType::Nonzero, sign, static_cast<int>(exp16) - 25, frac16 | 1u << 10};
}

u32 FPRound(bool sign, int exp, u64 mant, u32& fpscr) {
  return round(sign, exp, mant, kSingle, fpscr);
}

u32 FPRoundHalf(bool sign, int exp, u64 mant, u32& fpscr) {
  return round(sign, exp, mant, kHalf, fpscr);
}

u32 FPProcessNaN(FPType type, u32 op, u32& fpscr) {
  u32 result = op;
  if (type == FPType::SNaN) {
    result |= 1u << 22;
    fpscr |= kFpscrIoc;
  }
  if ((fpscr & kFpscrDn) != 0) result = FPDefaultNaN();
  return result;
}

std::optional<u32> FPProcessNaNs(FPType type1, FPType type2, u32 op1, u32 op2, u32& fpscr) {
  if (type1 == FPType::SNaN) return FPProcessNaN(type1, op1, fpscr);
  if (type2 == FPType::SNaN) return FPProcessNaN(type2, op2, fpscr);
  if (type1 == FPType::QNaN) return FPProcessNaN(type1, op1, fpscr);
  if (type2 == FPType::QNaN) return FPProcessNaN(type2, op2, fpscr);
  return std::nullopt;
}

std::optional<u32> FPProcessNaNs3(FPType type1, FPType type2, FPType type3, u32 op1, u32 op2,
                                  u32 op3, u32& fpscr) {
  if (type1 == FPType::SNaN) return FPProcessNaN(type1, op1, fpscr);
  if (type2 == FPType::SNaN) return FPProcessNaN(type2, op2, fpscr);
  if (type3 == FPType::SNaN) return FPProcessNaN(type3, op3, fpscr);
  if (type1 == FPType::QNaN) return FPProcessNaN(type1, op1, fpscr);
  if (type2 == FPType::QNaN) return FPProcessNaN(type2, op2, fpscr);
  if (type3 == FPType::QNaN) return FPProcessNaN(type3, op3, fpscr);
  return std::nullopt;
}

u32 FPAdd(u32 op1, u32 op2, u32& fpscr) {
  return add_sub(op1, op2, false, fpscr);
}

u32 FPSub(u32 op1, u32 op2, u32& fpscr) {
  return add_sub(op1, op2, true, fpscr);
}

u32 FPMul(u32 op1, u32 op2, u32& fpscr) {
  const Operands o = unpack_two(op1, op2, fpscr);
  if (o.nan) return *o.nan;
  const bool sign = o.a.sign != o.b.sign;
  if ((o.inf1 && o.zero2) || (o.zero1 && o.inf2)) return invalid(fpscr);
  if (o.inf1 || o.inf2) return FPInfinity(sign);
  if (o.zero1 || o.zero2) return FPZero(sign);
  return FPRound(sign, o.a.exp + o.b.exp, o.a.mant * o.b.mant, fpscr);
}

u32 FPMulAdd(u32 addend, u32 op1, u32 op2, u32& fpscr) {
  const Unpacked A = FPUnpack(addend, fpscr), a = FPUnpack(op1, fpscr), b = FPUnpack(op2, fpscr);
  const bool inf1 = a.type == FPType::Infinity, inf2 = b.type == FPType::Infinity;
  const bool zero1 = a.type == FPType::Zero, zero2 = b.type == FPType::Zero;
  const auto nan = FPProcessNaNs3(A.type, a.type, b.type, addend, op1, op2, fpscr);
  // A quiet NaN addend does not hide the invalid product of a zero and an infinity.
  if (A.type == FPType::QNaN && ((inf1 && zero2) || (zero1 && inf2))) return invalid(fpscr);
  if (nan) return *nan;
  const bool infA = A.type == FPType::Infinity, zeroA = A.type == FPType::Zero;
  const bool signP = a.sign != b.sign, infP = inf1 || inf2, zeroP = zero1 || zero2;
  if ((inf1 && zero2) || (zero1 && inf2) || (infA && infP && A.sign != signP)) {
    return invalid(fpscr);
  }
  if ((infA && !A.sign) || (infP && !signP)) return FPInfinity(false);
  if ((infA && A.sign) || (infP && signP)) return FPInfinity(true);
  if (zeroA && zeroP && A.sign == signP) return FPZero(A.sign);
  return round_sum(A.sign, A.exp, A.mant, signP, a.exp + b.exp, zeroP ? 0 : a.mant * b.mant, fpscr);
}

u32 FPDiv(u32 op1, u32 op2, u32& fpscr) {
  const Operands o = unpack_two(op1, op2, fpscr);
  if (o.nan) return *o.nan;
  const Unpacked &a = o.a, &b = o.b;
  const bool sign = a.sign != b.sign;
  if ((o.inf1 && o.inf2) || (o.zero1 && o.zero2)) return invalid(fpscr);
  if (o.inf1 || o.zero2) {
    if (!o.inf1) fpscr |= kFpscrDzc;
    return FPInfinity(sign);
  }
  if (o.zero1 || o.inf2) return FPZero(sign);
  // The dividend moved up to bit 63 gives a quotient of at least 39 bits; a remainder is kept
  // as a sticky lowest bit.
  const int k = std::countl_zero(a.mant);
  const u64 dividend = a.mant << k;
  u64 q = dividend / b.mant;
  if (dividend % b.mant != 0) q |= 1u;
  return FPRound(sign, a.exp - k - b.exp, q, fpscr);
}

u32 FPSqrt(u32 op, u32& fpscr) {
  const Unpacked u = FPUnpack(op, fpscr);
  if (is_nan(u.type)) return FPProcessNaN(u.type, op, fpscr);
  if (u.type == FPType::Zero) return FPZero(u.sign);
  if (u.type == FPType::Infinity && !u.sign) return FPInfinity(false);
  if (u.sign) return invalid(fpscr);
  // The mantissa moved up to bit 61 or 62 so that the exponent is even: a root of at least 31
  // bits, inexact kept as a sticky lowest bit.
  int k = std::countl_zero(u.mant) - 1;
  if (((u.exp - k) & 1) != 0) --k;
  const u64 m = u.mant << k;
  u64 r = isqrt(m);
  if (r * r != m) r |= 1u;
  return FPRound(false, (u.exp - k) / 2, r, fpscr);
}

u32 FPCompare(u32 op1, u32 op2, bool quiet_nan_exc, u32& fpscr) {
  const Unpacked a = FPUnpack(op1, fpscr), b = FPUnpack(op2, fpscr);
  if (is_nan(a.type) || is_nan(b.type)) {
    if (a.type == FPType::SNaN || b.type == FPType::SNaN || quiet_nan_exc) fpscr |= kFpscrIoc;
    return 0b0011u;
  }
  const double v1 = to_double(a), v2 = to_double(b);
  if (v1 == v2) return 0b0110u;
  return v1 < v2 ? 0b1000u : 0b0010u;
}

u32 FPToFixed(u32 op, unsigned M, unsigned fraction_bits, bool is_unsigned, bool round_towards_zero,
              u32& fpscr) {
  u32 env = fpscr;
  if (round_towards_zero) env |= kRmodeMask;
  const Unpacked u = FPUnpack(op, env);
  if (is_nan(u.type)) env |= kFpscrIoc;
  // The magnitude scaled by 2^fraction_bits, split into its integer part and error; a value too
  // large for any destination is taken as 2^40 (it saturates either way).
  constexpr u64 kHuge = u64{1} << 40;
  Split s{0, false, false};
  if (u.type == FPType::Infinity) s.int_part = kHuge;
  if (u.type == FPType::Nonzero) {
    const int e = u.exp + static_cast<int>(fraction_bits);
    const int top = 63 - std::countl_zero(u.mant);
    s = e >= 0 && top + e >= 40 ? Split{kHuge, false, false} : split(u.mant, -e);
  }
  const bool inexact = s.half || s.rest;
  const auto magnitude =
      static_cast<std::int64_t>(s.int_part + (round_up(rmode(env), u.sign, s) ? 1u : 0u));
  const std::int64_t value = u.sign ? -magnitude : magnitude;
  const std::int64_t max =
      is_unsigned ? (std::int64_t{1} << M) - 1 : (std::int64_t{1} << (M - 1)) - 1;
  const std::int64_t min = is_unsigned ? 0 : -(std::int64_t{1} << (M - 1));
  const std::int64_t result = std::clamp(value, min, max);
  if (result != value) {
    env |= kFpscrIoc;
  } else if (inexact) {
    env |= kFpscrIxc;
  }
  fpscr |= env & kFpscrFlags;
  return static_cast<u32>(result);
}

u32 FixedToFP(u32 op, unsigned M, unsigned fraction_bits, bool is_unsigned, bool round_to_nearest,
              u32& fpscr) {
  u32 env = fpscr;
  if (round_to_nearest) env &= ~kRmodeMask;
  const u32 bits = M == 32 ? op : op & ((1u << M) - 1u);
  const std::int64_t value = is_unsigned ? std::int64_t{bits}
                                         : static_cast<std::int64_t>(bits ^ (1u << (M - 1))) -
                                               (std::int64_t{1} << (M - 1));
  if (value == 0) return FPZero(false);
  const u32 result = FPRound(value < 0, -static_cast<int>(fraction_bits),
                             static_cast<u64>(value < 0 ? -value : value), env);
  fpscr |= env & kFpscrFlags;
  return result;
}

u32 FPHalfToSingle(u32 op, u32& fpscr) {
  const Unpacked u = FPUnpackHalf(op, fpscr);
  if (is_nan(u.type)) {
    if (u.type == FPType::SNaN) fpscr |= kFpscrIoc;
    if ((fpscr & kFpscrDn) != 0) return FPDefaultNaN();
    return (u.sign ? 0x80000000u : 0u) | 0x7FC00000u | (op & 0x1FFu) << 13;
  }
  if (u.type == FPType::Infinity) return FPInfinity(u.sign);
  if (u.type == FPType::Zero) return FPZero(u.sign);
  return FPRound(u.sign, u.exp, u.mant, fpscr);
}

u32 FPSingleToHalf(u32 op, u32& fpscr) {
  const Unpacked u = FPUnpack(op, fpscr);
  const bool ahp = (fpscr & kFpscrAhp) != 0;
  const u32 sign = u.sign ? 0x8000u : 0u;
  if (is_nan(u.type)) {
    if (u.type == FPType::SNaN || ahp) fpscr |= kFpscrIoc;
    if (ahp) return sign;  // the alternative format has no NaN: a zero
    if ((fpscr & kFpscrDn) != 0) return 0x7E00u;
    return sign | 0x7E00u | ((op >> 13) & 0x1FFu);
  }
  if (u.type == FPType::Infinity) {
    if (ahp) {
      fpscr |= kFpscrIoc;
      return sign | 0x7FFFu;
    }
    return sign | 0x7C00u;
  }
  if (u.type == FPType::Zero) return sign;
  return FPRoundHalf(u.sign, u.exp, u.mant, fpscr);
}

}  // namespace core::fp
