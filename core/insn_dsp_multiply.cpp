// The 32-bit multiplies, the long multiplies, the divides and the DSP extension's multiplies,
// each as the manual's pseudocode has it.
#include <cstdint>

#include "core/arith.h"
#include "core/insn_dsp.h"

namespace core::insn {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using u64 = std::uint64_t;
using arm::SInt;

constexpr u32 kCcrDiv0Trp = 1u << 4;

// The signed top (high) or bottom halfword of x.
constexpr i64 half(u32 x, u32 high) {
  return static_cast<std::int16_t>(high != 0 ? x >> 16 : x);
}
constexpr u32 lo32(u64 x) {
  return static_cast<u32>(x);
}
constexpr u32 hi32(u64 x) {
  return static_cast<u32>(x >> 32);
}
constexpr u64 pair(u32 hi, u32 lo) {
  return u64{hi} << 32 | lo;
}
// Whether a sum needs more than 32 signed bits: the manual's result != SInt(result<31:0>).
constexpr bool overflows32(i64 result) {
  return result != static_cast<i32>(static_cast<u32>(result));
}
// Rm's halfwords, swapped for the X forms: the manual's operand2.
constexpr u32 dual_operand(u32 rm, u32 X) {
  return X != 0 ? rm >> 16 | rm << 16 : rm;
}
// The two products of the dual multiplies: bottom by bottom, top by top.
struct Products {
  i64 bottom;
  i64 top;
};
constexpr Products dual_products(u32 rn, u32 operand2) {
  return {half(rn, 0) * half(operand2, 0), half(rn, 1) * half(operand2, 1)};
}

void write_long(Cpu& c, u32 dLo, u32 dHi, u64 result) {
  c.W(dHi, hi32(result));
  c.W(dLo, lo32(result));
}
// The long multiplies' registers: SP or PC anywhere, or RdHi == RdLo, is UNPREDICTABLE.
void check_long(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m) {
  undefined_if_sp_or_pc(c, dLo, dHi, n, m);
  if (dHi == dLo) c.undefined();
}

// The result of a divide by zero: 0, or with CCR.DIV_0_TRP a DIVBYZERO UsageFault.
u32 divide_by_zero(Cpu& c) {
  if ((c.system().ccr() & kCcrDiv0Trp) != 0) c.raise(FaultKind::DivideByZero);
  return 0;
}

}  // namespace

// UNPREDICTABLE: Rd, Rn or Rm SP or PC (and Ra SP in the accumulating forms); this core:
// UNDEFINED. The same holds for every function of this file.
void MUL_T2(Cpu& c, u32 n, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, c.R(n) * c.R(m));
}

void MLA_T1(Cpu& c, u32 n, u32 a, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m, a);
  c.W(d, c.R(n) * c.R(m) + c.R(a));
}

void MLS_T1(Cpu& c, u32 n, u32 a, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m, a);
  c.W(d, c.R(a) - c.R(n) * c.R(m));
}

// UNPREDICTABLE also: RdHi == RdLo; this core: UNDEFINED, for every long multiply.
void SMULL_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m) {
  check_long(c, n, dLo, dHi, m);
  write_long(c, dLo, dHi, static_cast<u64>(SInt(c.R(n)) * SInt(c.R(m))));
}

void UMULL_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m) {
  check_long(c, n, dLo, dHi, m);
  write_long(c, dLo, dHi, u64{c.R(n)} * c.R(m));
}

void SMLAL_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m) {
  check_long(c, n, dLo, dHi, m);
  const u64 product = static_cast<u64>(SInt(c.R(n)) * SInt(c.R(m)));
  write_long(c, dLo, dHi, product + pair(c.R(dHi), c.R(dLo)));
}

void UMLAL_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m) {
  check_long(c, n, dLo, dHi, m);
  write_long(c, dLo, dHi, u64{c.R(n)} * c.R(m) + pair(c.R(dHi), c.R(dLo)));
}

void UMAAL_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m) {
  check_long(c, n, dLo, dHi, m);
  write_long(c, dLo, dHi, u64{c.R(n)} * c.R(m) + c.R(dHi) + c.R(dLo));
}

// INT_MIN / -1 gives INT_MIN (the quotient's low 32 bits).
void SDIV_T1(Cpu& c, u32 n, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  const u32 divisor = c.R(m);
  c.W(d, divisor == 0 ? divide_by_zero(c) : static_cast<u32>(SInt(c.R(n)) / SInt(divisor)));
}

void UDIV_T1(Cpu& c, u32 n, u32 d, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  const u32 divisor = c.R(m);
  c.W(d, divisor == 0 ? divide_by_zero(c) : c.R(n) / divisor);
}

// ---- The DSP multiplies: Q is set where a 32-bit result overflows, never cleared -------------

void SMUL_xy_T1(Cpu& c, u32 n, u32 d, u32 N, u32 M, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, static_cast<u32>(half(c.R(n), N) * half(c.R(m), M)));  // cannot overflow
}

void SMLA_xy_T1(Cpu& c, u32 n, u32 a, u32 d, u32 N, u32 M, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m, a);
  const i64 result = half(c.R(n), N) * half(c.R(m), M) + SInt(c.R(a));
  c.W(d, static_cast<u32>(result));
  if (overflows32(result)) c.state().q = true;
}

// The 48-bit product's bits 47:16.
void SMULW_y_T1(Cpu& c, u32 n, u32 d, u32 M, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  c.W(d, static_cast<u32>((SInt(c.R(n)) * half(c.R(m), M)) >> 16));
}

void SMLAW_y_T1(Cpu& c, u32 n, u32 a, u32 d, u32 M, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m, a);
  const i64 result = (SInt(c.R(n)) * half(c.R(m), M) + SInt(c.R(a)) * 65536) >> 16;
  c.W(d, static_cast<u32>(result));
  if (overflows32(result)) c.state().q = true;
}

void SMUAD_T1(Cpu& c, u32 n, u32 d, u32 X, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  const Products p = dual_products(c.R(n), dual_operand(c.R(m), X));
  const i64 result = p.bottom + p.top;
  c.W(d, static_cast<u32>(result));
  if (overflows32(result)) c.state().q = true;
}

void SMLAD_T1(Cpu& c, u32 n, u32 a, u32 d, u32 X, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m, a);
  const Products p = dual_products(c.R(n), dual_operand(c.R(m), X));
  const i64 result = p.bottom + p.top + SInt(c.R(a));
  c.W(d, static_cast<u32>(result));
  if (overflows32(result)) c.state().q = true;
}

void SMUSD_T1(Cpu& c, u32 n, u32 d, u32 X, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  const Products p = dual_products(c.R(n), dual_operand(c.R(m), X));
  c.W(d, static_cast<u32>(p.bottom - p.top));  // cannot overflow
}

void SMLSD_T1(Cpu& c, u32 n, u32 a, u32 d, u32 X, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m, a);
  const Products p = dual_products(c.R(n), dual_operand(c.R(m), X));
  const i64 result = p.bottom - p.top + SInt(c.R(a));
  c.W(d, static_cast<u32>(result));
  if (overflows32(result)) c.state().q = true;
}

// The most significant word of the 64-bit result; R adds 0x80000000 first (rounds). The sums
// are taken modulo 2^64, as only bits 63:32 are kept.
void SMMUL_T1(Cpu& c, u32 n, u32 d, u32 R, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m);
  const u64 product = static_cast<u64>(SInt(c.R(n)) * SInt(c.R(m)));
  c.W(d, hi32(product + (R != 0 ? 0x80000000u : 0u)));
}

void SMMLA_T1(Cpu& c, u32 n, u32 a, u32 d, u32 R, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m, a);
  const u64 product = static_cast<u64>(SInt(c.R(n)) * SInt(c.R(m)));
  c.W(d, hi32(pair(c.R(a), 0) + product + (R != 0 ? 0x80000000u : 0u)));
}

void SMMLS_T1(Cpu& c, u32 n, u32 a, u32 d, u32 R, u32 m) {
  undefined_if_sp_or_pc(c, d, n, m, a);
  const u64 product = static_cast<u64>(SInt(c.R(n)) * SInt(c.R(m)));
  c.W(d, hi32(pair(c.R(a), 0) - product + (R != 0 ? 0x80000000u : 0u)));
}

// The 64-bit accumulates: RdHi:RdLo plus the products, modulo 2^64 (no Q).
void SMLAL_xy_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 N, u32 M, u32 m) {
  check_long(c, n, dLo, dHi, m);
  const u64 product = static_cast<u64>(half(c.R(n), N) * half(c.R(m), M));
  write_long(c, dLo, dHi, pair(c.R(dHi), c.R(dLo)) + product);
}

void SMLALD_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 X, u32 m) {
  check_long(c, n, dLo, dHi, m);
  const Products p = dual_products(c.R(n), dual_operand(c.R(m), X));
  write_long(c, dLo, dHi, pair(c.R(dHi), c.R(dLo)) + static_cast<u64>(p.bottom + p.top));
}

void SMLSLD_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 X, u32 m) {
  check_long(c, n, dLo, dHi, m);
  const Products p = dual_products(c.R(n), dual_operand(c.R(m), X));
  write_long(c, dLo, dHi, pair(c.R(dHi), c.R(dLo)) + static_cast<u64>(p.bottom - p.top));
}

}  // namespace core::insn
