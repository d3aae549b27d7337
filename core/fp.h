// The architecture manual's floating-point helpers for single precision (and half precision for
// the conversions), exact to the bit: values are taken apart into an integer mantissa and a
// power of two, computed exactly (or with a sticky bit that keeps the rounding right) and rounded
// once by FPRound, with FPSCR's controls (AHP, DN, FZ, RMode) read from and its cumulative flags
// (IDC, IXC, UFC, OFC, DZC, IOC) set in the FPSCR passed by reference. This core has no FP
// exception traps.
#pragma once

#include <cstdint>
#include <optional>

namespace core::fp {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// FPSCR's cumulative exception flags.
inline constexpr u32 kFpscrFlags = 0x9Fu;

enum class FPType : std::uint8_t { Nonzero, Zero, Infinity, QNaN, SNaN };

// A value as FPUnpack finds it: for Nonzero, mant * 2^exp exactly (mant != 0); for the others
// mant is 0.
struct Unpacked {
  FPType type = FPType::Zero;
  bool sign = false;
  int exp = 0;
  u64 mant = 0;
};

// FPUnpack: with FPSCR.FZ a denormal input is a zero of its sign (and sets IDC).
Unpacked FPUnpack(u32 fpval, u32& fpscr);
// The half-precision FPUnpack: never flushed; with FPSCR.AHP an exponent of all ones is a
// number, not an infinity or NaN.
Unpacked FPUnpackHalf(u32 fpval, u32 fpscr);
// FPRound of the non-zero value mant * 2^exp to single precision: tininess is detected before
// rounding; with FZ a tiny value is flushed to a zero of its sign (UFC, not IXC).
u32 FPRound(bool sign, int exp, u64 mant, u32& fpscr);
// FPRound to half precision (IEEE, or the alternative format with FPSCR.AHP; never flushed).
u32 FPRoundHalf(bool sign, int exp, u64 mant, u32& fpscr);

constexpr u32 FPDefaultNaN() {
  return 0x7FC00000u;
}
constexpr u32 FPInfinity(bool sign) {
  return (sign ? 0x80000000u : 0u) | 0x7F800000u;
}
constexpr u32 FPZero(bool sign) {
  return sign ? 0x80000000u : 0u;
}
constexpr u32 FPAbs(u32 op) {
  return op & 0x7FFFFFFFu;
}
constexpr u32 FPNeg(u32 op) {
  return op ^ 0x80000000u;
}
// VFPExpandImm for single precision: sign, NOT(b):bbbbb:cd, efgh then zeros.
constexpr u32 VFPExpandImm(u32 imm8) {
  const u32 b = (imm8 >> 6) & 1u;
  const u32 exp = (b ^ 1u) << 7 | (b != 0 ? 0x7Cu : 0u) | ((imm8 >> 4) & 3u);
  return (imm8 >> 7) << 31 | exp << 23 | (imm8 & 0xFu) << 19;
}

// FPProcessNaN: a signalling NaN quietened (IOC); the default NaN with FPSCR.DN.
u32 FPProcessNaN(FPType type, u32 op, u32& fpscr);
// FPProcessNaNs, FPProcessNaNs3: the first signalling NaN in operand order, else the first quiet
// one, processed; nothing when no operand is a NaN.
std::optional<u32> FPProcessNaNs(FPType type1, FPType type2, u32 op1, u32 op2, u32& fpscr);
std::optional<u32> FPProcessNaNs3(FPType type1, FPType type2, FPType type3, u32 op1, u32 op2,
                                  u32 op3, u32& fpscr);

u32 FPAdd(u32 op1, u32 op2, u32& fpscr);
u32 FPSub(u32 op1, u32 op2, u32& fpscr);
u32 FPMul(u32 op1, u32 op2, u32& fpscr);
// addend + op1 * op2 with one rounding.
u32 FPMulAdd(u32 addend, u32 op1, u32 op2, u32& fpscr);
u32 FPDiv(u32 op1, u32 op2, u32& fpscr);
u32 FPSqrt(u32 op, u32& fpscr);
// NZCV (in bits 3:0): 0110 equal, 1000 less, 0010 greater, 0011 unordered (IOC for a signalling
// NaN, or any NaN with quiet_nan_exc).
u32 FPCompare(u32 op1, u32 op2, bool quiet_nan_exc, u32& fpscr);

// FPToFixed to an M-bit integer with fraction_bits, saturated (IOC; a NaN gives 0), returned
// extended to 32 bits (sign-extended when signed); round_towards_zero overrides RMode.
u32 FPToFixed(u32 op, unsigned M, unsigned fraction_bits, bool is_unsigned, bool round_towards_zero,
              u32& fpscr);
// FixedToFP of the low M bits of op; round_to_nearest overrides RMode.
u32 FixedToFP(u32 op, unsigned M, unsigned fraction_bits, bool is_unsigned, bool round_to_nearest,
              u32& fpscr);
u32 FPHalfToSingle(u32 op, u32& fpscr);
u32 FPSingleToHalf(u32 op, u32& fpscr);

}  // namespace core::fp
