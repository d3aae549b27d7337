// The DSP extension's SIMD adds and subtracts, SEL and the sums of absolute differences, the
// saturating instructions, and packing and extension, each as the manual's pseudocode has it.
#include <cstdint>
#include <cstdlib>

#include "core/arith.h"
#include "core/insn_dsp.h"

namespace core::insn {

using namespace arm;

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// ---- SIMD lanes -------------------------------------------------------------------------------

// How a lane's result is formed: modulo (S, U: setting GE), saturated (Q, UQ) or halved (SH, UH).
enum class Kind : std::uint8_t { S, Q, SH, U, UQ, UH };

constexpr bool is_signed(Kind k) {
  return k == Kind::S || k == Kind::Q || k == Kind::SH;
}

// Which lanes of Rn and Rm meet and how: the 16-bit ASX subtracts Rm's top halfword from Rn's
// bottom one and adds Rm's bottom to Rn's top; SAX the other way round.
enum class Shape : std::uint8_t { Add16, Asx, Sax, Sub16, Add8, Sub8 };

constexpr unsigned lanes(Shape s) {
  return s == Shape::Add8 || s == Shape::Sub8 ? 4 : 2;
}
constexpr bool subtracts(Shape s, unsigned lane) {
  switch (s) {
    case Shape::Sub16:
    case Shape::Sub8:
      return true;
    case Shape::Asx:
      return lane == 0;
    case Shape::Sax:
      return lane == 1;
    default:
      return false;
  }
}
constexpr bool crosses(Shape s) {
  return s == Shape::Asx || s == Shape::Sax;
}

template <Kind K, Shape S>
void parallel(Cpu& c, u32 n, u32 d, u32 m) {
  // UNPREDICTABLE: Rd, Rn or Rm SP or PC; this core: UNDEFINED.
  undefined_if_sp_or_pc(c, d, n, m);
  constexpr unsigned count = lanes(S), width = 32 / count;
  constexpr u32 mask = (1u << width) - 1u;
  constexpr unsigned ge_bits = 4 / count;  // GE bits per lane: two for a halfword
  const u32 rn = c.R(n), rm = c.R(m);
  u32 result = 0;
  std::uint8_t ge = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned j = crosses(S) ? 1 - i : i;  // the lane of Rm this lane meets
    u32 x = (rn >> (i * width)) & mask, y = (rm >> (j * width)) & mask;
    if constexpr (is_signed(K)) {
      x = SignExtend(x, width);
      y = SignExtend(y, width);
    }
    const i32 a = static_cast<i32>(x), b = static_cast<i32>(y);
    const bool sub = subtracts(S, i);
    const i32 r = sub ? a - b : a + b;
    u32 lane = 0;
    bool ge_lane = false;
    switch (K) {
      case Kind::S:
        lane = static_cast<u32>(r);
        ge_lane = r >= 0;
        break;
      case Kind::U:
        lane = static_cast<u32>(r);
        ge_lane = sub ? r >= 0 : r >= static_cast<i32>(1u << width);
        break;
      case Kind::Q:
        lane = SignedSatQ(r, width).result;
        break;
      case Kind::UQ:
        lane = UnsignedSatQ(r, width).result;
        break;
      case Kind::SH:
      case Kind::UH:
        lane = static_cast<u32>(r >> 1);
        break;
    }
    result |= (lane & mask) << (i * width);
    if (ge_lane) ge |= static_cast<std::uint8_t>(((1u << ge_bits) - 1u) << (i * ge_bits));
  }
  c.W(d, result);
  if constexpr (K == Kind::S || K == Kind::U) c.state().ge = ge;
}

// ---- Saturation -------------------------------------------------------------------------------

constexpr i64 SInt(u32 x) {
  return static_cast<i32>(x);
}

// Each halfword of `value` saturated to `bits` bits, signed or unsigned; Q set if one saturated.
template <bool Signed>
void saturate16(Cpu& c, u32 d, u32 value, unsigned bits) {
  u32 result = 0;
  bool saturated = false;
  for (unsigned i = 0; i < 2; ++i) {
    const i64 x = static_cast<std::int16_t>(value >> (16 * i));
    const Saturated s = Signed ? SignedSatQ(x, bits) : UnsignedSatQ(x, bits);
    result |= (s.result & 0xFFFFu) << (16 * i);
    saturated = saturated || s.saturated;
  }
  c.W(d, result);
  if (saturated) c.state().q = true;
}

u32 signed_sat_q(Cpu& c, i64 value) {
  const Saturated s = SignedSatQ(value, 32);
  if (s.saturated) c.state().q = true;
  return s.result;
}

// ---- Extension --------------------------------------------------------------------------------

// Rm rotated right by a whole number of bytes.
u32 rotated(Cpu& c, u32 m, u32 rotate) {
  return ROR(c.R(m), 8 * rotate);
}
// The two bytes at 7:0 and 23:16, each extended to a halfword.
constexpr u32 extend16(u32 x, bool Signed) {
  const u32 lo = Signed ? SignExtend(x & 0xFFu, 8) : x & 0xFFu;
  const u32 hi = Signed ? SignExtend((x >> 16) & 0xFFu, 8) : (x >> 16) & 0xFFu;
  return (lo & 0xFFFFu) | hi << 16;
}
// Two halfwords added lane by lane (no carry between them).
constexpr u32 add16(u32 x, u32 y) {
  return ((x + y) & 0xFFFFu) | ((x >> 16) + (y >> 16)) << 16;
}

}  // namespace

#define CORE_DSP_DEFINE(name, kind, shape)          \
  void name##_T1(Cpu& c, u32 n, u32 d, u32 m) {     \
    parallel<Kind::kind, Shape::shape>(c, n, d, m); \
  }
CORE_DSP_PARALLEL(CORE_DSP_DEFINE)
#undef CORE_DSP_DEFINE

// Each byte from Rn where its GE bit is set, else from Rm.
void SEL_T1(Cpu& c, u32 n, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  const u32 ge = c.state().ge;
  u32 from_n = 0;
  for (unsigned i = 0; i < 4; ++i) from_n |= ((ge >> i) & 1u) != 0 ? 0xFFu << (8 * i) : 0u;
  c.W(d, (c.R(n) & from_n) | (c.R(m) & ~from_n));
}

void USAD8_T1(Cpu& c, u32 n, u32 d, u32 m) {
  USADA8_T1(c, n, 15, d, m);
}

// Ra == 15 is USAD8 (no accumulator).
void USADA8_T1(Cpu& c, u32 n, u32 a, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  if (a == 13) c.undefined();  // UNPREDICTABLE; this core: UNDEFINED
  const u32 rn = c.R(n), rm = c.R(m);
  u32 sum = a == 15 ? 0u : c.R(a);
  for (unsigned i = 0; i < 4; ++i) {
    sum += static_cast<u32>(std::abs(static_cast<i32>((rn >> (8 * i)) & 0xFFu) -
                                     static_cast<i32>((rm >> (8 * i)) & 0xFFu)));
  }
  c.W(d, sum);
}

// ---- Saturating arithmetic: Q is set when a result saturates, never cleared ------------------
// UNPREDICTABLE: Rd, Rn or Rm SP or PC; this core: UNDEFINED (every function below).

void QADD_T1(Cpu& c, u32 n, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, signed_sat_q(c, SInt(c.R(m)) + SInt(c.R(n))));
}

void QSUB_T1(Cpu& c, u32 n, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, signed_sat_q(c, SInt(c.R(m)) - SInt(c.R(n))));
}

// Rn doubled (saturated, setting Q) then added to Rm (saturated again).
void QDADD_T1(Cpu& c, u32 n, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  const u32 doubled = signed_sat_q(c, 2 * SInt(c.R(n)));
  c.W(d, signed_sat_q(c, SInt(c.R(m)) + SInt(doubled)));
}

void QDSUB_T1(Cpu& c, u32 n, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  const u32 doubled = signed_sat_q(c, 2 * SInt(c.R(n)));
  c.W(d, signed_sat_q(c, SInt(c.R(m)) - SInt(doubled)));
}

// Rn shifted (LSL, or ASR with sh; an ASR of 0 is the 16-bit form, decoded first), then
// saturated to sat_imm + 1 signed bits.
void SSAT_T1(Cpu& c, u32 sh, u32 n, u32 imm5, u32 d, u32 sat_imm) {
  undefined_if_sp_or_pc(c, d, n);
  const ImmShift shift = DecodeImmShift(sh << 1, imm5);
  const u32 operand = Shift(c.R(n), shift.type, shift.amount, c.state().c);
  const Saturated s = SignedSatQ(SInt(operand), sat_imm + 1);
  c.W(d, s.result);
  if (s.saturated) c.state().q = true;
}

// The same saturated to sat_imm unsigned bits (0 to 31).
void USAT_T1(Cpu& c, u32 sh, u32 n, u32 imm5, u32 d, u32 sat_imm) {
  undefined_if_sp_or_pc(c, d, n);
  const ImmShift shift = DecodeImmShift(sh << 1, imm5);
  const u32 operand = Shift(c.R(n), shift.type, shift.amount, c.state().c);
  const Saturated s = UnsignedSatQ(SInt(operand), sat_imm);
  c.W(d, s.result);
  if (s.saturated) c.state().q = true;
}

void SSAT16_T1(Cpu& c, u32 n, u32 d, u32 sat_imm) {
  undefined_if_sp_or_pc(c, d, n);
  saturate16<true>(c, d, c.R(n), sat_imm + 1);
}

void USAT16_T1(Cpu& c, u32 n, u32 d, u32 sat_imm) {
  undefined_if_sp_or_pc(c, d, n);
  saturate16<false>(c, d, c.R(n), sat_imm);
}

// ---- Packing and extension --------------------------------------------------------------------
// UNPREDICTABLE: Rd, Rn or Rm SP or PC (Rn 15 is the plain extend); this core: UNDEFINED.

// PKHBT: Rn's bottom halfword, the top of Rm shifted left; PKHTB (tb): Rn's top halfword, the
// bottom of Rm shifted right arithmetically (by 32 for an amount of 0).
void PKHBT_T1(Cpu& c, u32 n, u32 imm5, u32 d, u32 tb, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  const ImmShift shift = DecodeImmShift(tb << 1, imm5);
  const u32 operand2 = Shift(c.R(m), shift.type, shift.amount, c.state().c);
  const u32 rn = c.R(n);
  c.W(d, tb != 0 ? (rn & 0xFFFF0000u) | (operand2 & 0xFFFFu)
                 : (operand2 & 0xFFFF0000u) | (rn & 0xFFFFu));
}

void SXTB_T2(Cpu& c, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, m);
  c.W(d, SignExtend(rotated(c, m, rotate), 8));
}

void SXTH_T2(Cpu& c, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, m);
  c.W(d, SignExtend(rotated(c, m, rotate), 16));
}

void UXTB_T2(Cpu& c, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, m);
  c.W(d, rotated(c, m, rotate) & 0xFFu);
}

void UXTH_T2(Cpu& c, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, m);
  c.W(d, rotated(c, m, rotate) & 0xFFFFu);
}

void SXTB16_T1(Cpu& c, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, m);
  c.W(d, extend16(rotated(c, m, rotate), true));
}

void UXTB16_T1(Cpu& c, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, m);
  c.W(d, extend16(rotated(c, m, rotate), false));
}

void SXTAB_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, c.R(n) + SignExtend(rotated(c, m, rotate), 8));
}

void SXTAH_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, c.R(n) + SignExtend(rotated(c, m, rotate), 16));
}

void UXTAB_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, c.R(n) + (rotated(c, m, rotate) & 0xFFu));
}

void UXTAH_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, c.R(n) + (rotated(c, m, rotate) & 0xFFFFu));
}

void SXTAB16_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, add16(c.R(n), extend16(rotated(c, m, rotate), true)));
}

void UXTAB16_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, add16(c.R(n), extend16(rotated(c, m, rotate), false)));
}

}  // namespace core::insn
