// The architecture manual's helper functions, as plain functions with the manual's names, so
// that an instruction reads against its pseudocode line by line.
#pragma once

#include <cstdint>

namespace core::arm {

struct ResultCarry {
  std::uint32_t result;
  bool carry;
};

struct ResultCarryOverflow {
  std::uint32_t result;
  bool carry;
  bool overflow;
};

enum class SRType : std::uint8_t { LSL, LSR, ASR, ROR, RRX };

struct ImmShift {
  SRType type;
  unsigned amount;
};

// AddWithCarry(x, y, carry_in): the sum and its carry out and signed overflow.
// The signed sum overflows exactly when x and y have one sign and the result the other.
constexpr ResultCarryOverflow AddWithCarry(std::uint32_t x, std::uint32_t y, bool carry_in) {
  const std::uint64_t unsigned_sum = std::uint64_t{x} + y + (carry_in ? 1u : 0u);
  const auto result = static_cast<std::uint32_t>(unsigned_sum);
  return {result, (unsigned_sum >> 32) != 0, ((~(x ^ y) & (x ^ result)) >> 31) != 0};
}

constexpr ResultCarry LSL_C(std::uint32_t x, unsigned shift) {  // shift > 0
  if (shift > 32) return {0, false};
  const std::uint64_t extended = std::uint64_t{x} << shift;
  return {static_cast<std::uint32_t>(extended), ((extended >> 32) & 1u) != 0};
}
constexpr ResultCarry LSR_C(std::uint32_t x, unsigned shift) {  // shift > 0
  if (shift > 32) return {0, false};
  return {shift == 32 ? 0u : x >> shift, ((x >> (shift - 1)) & 1u) != 0};
}
constexpr ResultCarry ASR_C(std::uint32_t x, unsigned shift) {  // shift > 0
  if (shift >= 32) return {(x >> 31) != 0 ? 0xFFFFFFFFu : 0u, (x >> 31) != 0};
  return {static_cast<std::uint32_t>(static_cast<std::int32_t>(x) >> shift),
          ((x >> (shift - 1)) & 1u) != 0};
}
constexpr std::uint32_t ROR(std::uint32_t x, unsigned shift) {
  shift %= 32;
  return shift == 0 ? x : (x >> shift) | (x << (32 - shift));
}
constexpr ResultCarry ROR_C(std::uint32_t x, unsigned shift) {  // shift > 0
  const std::uint32_t result = ROR(x, shift);
  return {result, (result >> 31) != 0};
}
constexpr ResultCarry RRX_C(std::uint32_t x, bool carry_in) {
  return {(carry_in ? 0x80000000u : 0u) | x >> 1, (x & 1u) != 0};
}

// Shift_C(value, type, amount, carry_in): an amount of 0 leaves value and carry as they are.
constexpr ResultCarry Shift_C(std::uint32_t value, SRType type, unsigned amount, bool carry_in) {
  if (amount == 0 && type != SRType::RRX) return {value, carry_in};
  switch (type) {
    case SRType::LSL:
      return LSL_C(value, amount);
    case SRType::LSR:
      return LSR_C(value, amount);
    case SRType::ASR:
      return ASR_C(value, amount);
    case SRType::ROR:
      return ROR_C(value, amount);
    case SRType::RRX:
      return RRX_C(value, carry_in);
  }
  return {value, carry_in};
}
constexpr std::uint32_t Shift(std::uint32_t value, SRType type, unsigned amount, bool carry_in) {
  return Shift_C(value, type, amount, carry_in).result;
}

// DecodeImmShift(type, imm5): LSR/ASR #0 mean 32, ROR #0 means RRX.
constexpr ImmShift DecodeImmShift(std::uint32_t type, std::uint32_t imm5) {
  switch (type & 3u) {
    case 0:
      return {SRType::LSL, imm5};
    case 1:
      return {SRType::LSR, imm5 == 0 ? 32u : imm5};
    case 2:
      return {SRType::ASR, imm5 == 0 ? 32u : imm5};
    default:
      return imm5 == 0 ? ImmShift{SRType::RRX, 1} : ImmShift{SRType::ROR, imm5};
  }
}

// ThumbExpandImm_C(imm12, carry_in): the modified immediate of 32-bit data-processing
// instructions. Returns nothing valid for the UNPREDICTABLE form 0b00xx with imm8 == 0 (the
// caller decides): see `valid`.
struct ExpandedImm {
  std::uint32_t value;
  bool carry;
  bool valid;
};
constexpr ExpandedImm ThumbExpandImm_C(std::uint32_t imm12, bool carry_in) {
  const std::uint32_t imm8 = imm12 & 0xFFu;
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3u) {
      case 0:
        return {imm8, carry_in, true};
      case 1:
        return {imm8 << 16 | imm8, carry_in, imm8 != 0};
      case 2:
        return {imm8 << 24 | imm8 << 8, carry_in, imm8 != 0};
      default:
        return {imm8 << 24 | imm8 << 16 | imm8 << 8 | imm8, carry_in, imm8 != 0};
    }
  }
  const std::uint32_t unrotated = 0x80u | (imm12 & 0x7Fu);
  const ResultCarry r = ROR_C(unrotated, imm12 >> 7);
  return {r.result, r.carry, true};
}

// The registers the Thumb encodings call UNPREDICTABLE almost everywhere: SP and PC.
constexpr bool BadReg(std::uint32_t r) {
  return r == 13 || r == 15;
}

// SInt and UInt of a register's value.
constexpr std::int64_t SInt(std::uint32_t x) {
  return static_cast<std::int32_t>(x);
}
constexpr std::int64_t UInt(std::uint32_t x) {
  return x;
}

// SignExtend of the low `bits` bits.
constexpr std::uint32_t SignExtend(std::uint32_t x, unsigned bits) {
  const std::uint32_t m = 1u << (bits - 1);
  x &= (bits == 32) ? 0xFFFFFFFFu : (1u << bits) - 1u;
  return (x ^ m) - m;
}

// SignedSatQ / UnsignedSatQ: i saturated to an n-bit signed or unsigned range, and whether it
// saturated.
struct Saturated {
  std::uint32_t result;
  bool saturated;
};
constexpr Saturated SignedSatQ(std::int64_t i, unsigned n) {
  const std::int64_t max = (std::int64_t{1} << (n - 1)) - 1, min = -(std::int64_t{1} << (n - 1));
  if (i > max) return {static_cast<std::uint32_t>(max), true};
  if (i < min) return {static_cast<std::uint32_t>(min), true};
  return {static_cast<std::uint32_t>(i), false};
}
constexpr Saturated UnsignedSatQ(std::int64_t i, unsigned n) {
  const std::int64_t max = (std::int64_t{1} << n) - 1;
  if (i > max) return {static_cast<std::uint32_t>(max), true};
  if (i < 0) return {0, true};
  return {static_cast<std::uint32_t>(i), false};
}

}  // namespace core::arm
