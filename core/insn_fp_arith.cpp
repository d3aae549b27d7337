// The FPv4-SP data-processing instructions, each as the manual's pseudocode has it, with the
// floating-point helpers of core/fp.h. Single precision only: the sz = 1 encodings are not in
// the table (undefined).
#include "core/fp.h"
#include "core/insn_fp.h"

namespace core::insn {

using namespace fp;

namespace {

// Single-precision register Vx:X.
constexpr u32 sreg(u32 V, u32 X) {
  return V << 1 | X;
}

// Sd = operation(Sn, Sm).
using Operation = u32 (*)(u32, u32, u32&);
void binary(Cpu& c, Operation operation, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m) {
  c.execute_fp_check();
  auto& st = c.state();
  st.s[sreg(d, D)] = operation(st.s[sreg(n, N)], st.s[sreg(m, M)], st.fpscr);
}

u32 negated_product(u32 op1, u32 op2, u32& fpscr) {
  return FPNeg(FPMul(op1, op2, fpscr));
}

}  // namespace

// op 0: VMLA, d + n * m; op 1: VMLS, d - n * m. Two roundings: the product's, the sum's.
void VMLA_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 op, u32 M, u32 m) {
  c.execute_fp_check();
  auto& st = c.state();
  const u32 product = FPMul(st.s[sreg(n, N)], st.s[sreg(m, M)], st.fpscr);
  const u32 addend = op == 1 ? FPNeg(product) : product;
  st.s[sreg(d, D)] = FPAdd(st.s[sreg(d, D)], addend, st.fpscr);
}

// op 1: VNMLA, -d - n * m; op 0: VNMLS, -d + n * m.
void VNMLA_T1(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 op, u32 M, u32 m) {
  c.execute_fp_check();
  auto& st = c.state();
  const u32 product = FPMul(st.s[sreg(n, N)], st.s[sreg(m, M)], st.fpscr);
  const u32 addend = op == 1 ? FPNeg(product) : product;
  st.s[sreg(d, D)] = FPAdd(FPNeg(st.s[sreg(d, D)]), addend, st.fpscr);
}

void VMUL_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m) {
  binary(c, &FPMul, D, n, d, N, M, m);
}

void VNMUL_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m) {
  binary(c, &negated_product, D, n, d, N, M, m);
}

void VADD_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m) {
  binary(c, &FPAdd, D, n, d, N, M, m);
}

void VSUB_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m) {
  binary(c, &FPSub, D, n, d, N, M, m);
}

void VDIV_T1(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m) {
  binary(c, &FPDiv, D, n, d, N, M, m);
}

// op 0: VFMA, d + n * m; op 1: VFMS, d + (-n) * m. One rounding.
void VFMA_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 op, u32 M, u32 m) {
  c.execute_fp_check();
  auto& st = c.state();
  const u32 op1 = op == 1 ? FPNeg(st.s[sreg(n, N)]) : st.s[sreg(n, N)];
  st.s[sreg(d, D)] = FPMulAdd(st.s[sreg(d, D)], op1, st.s[sreg(m, M)], st.fpscr);
}

// op 1: VFNMA, -d + (-n) * m; op 0: VFNMS, -d + n * m. One rounding.
void VFNMA_T1(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 op, u32 M, u32 m) {
  c.execute_fp_check();
  auto& st = c.state();
  const u32 op1 = op == 1 ? FPNeg(st.s[sreg(n, N)]) : st.s[sreg(n, N)];
  st.s[sreg(d, D)] = FPMulAdd(FPNeg(st.s[sreg(d, D)]), op1, st.s[sreg(m, M)], st.fpscr);
}

void VMOV_imm_T2(Cpu& c, u32 D, u32 imm8, u32 d) {
  c.execute_fp_check();
  c.state().s[sreg(d, D)] = VFPExpandImm(imm8);
}

void VMOV_reg_T2(Cpu& c, u32 D, u32 d, u32 M, u32 m) {
  c.execute_fp_check();
  c.state().s[sreg(d, D)] = c.state().s[sreg(m, M)];
}

void VABS_T2(Cpu& c, u32 D, u32 d, u32 M, u32 m) {
  c.execute_fp_check();
  c.state().s[sreg(d, D)] = FPAbs(c.state().s[sreg(m, M)]);
}

void VNEG_T2(Cpu& c, u32 D, u32 d, u32 M, u32 m) {
  c.execute_fp_check();
  c.state().s[sreg(d, D)] = FPNeg(c.state().s[sreg(m, M)]);
}

void VSQRT_T1(Cpu& c, u32 D, u32 d, u32 M, u32 m) {
  c.execute_fp_check();
  auto& st = c.state();
  st.s[sreg(d, D)] = FPSqrt(st.s[sreg(m, M)], st.fpscr);
}

// VCVTB (T 0) and VCVTT (T 1): op 0 half (bottom or top half of Sm) to single, op 1 single to
// half (into that half of Sd, the other half kept).
void VCVTB_T1(Cpu& c, u32 D, u32 op, u32 d, u32 T, u32 M, u32 m) {
  c.execute_fp_check();
  auto& st = c.state();
  const unsigned lowbit = T == 1 ? 16 : 0;
  u32& sd = st.s[sreg(d, D)];
  const u32 sm = st.s[sreg(m, M)];
  if (op == 0) {
    sd = FPHalfToSingle((sm >> lowbit) & 0xFFFFu, st.fpscr);
  } else {
    sd = (sd & ~(0xFFFFu << lowbit)) | FPSingleToHalf(sm, st.fpscr) << lowbit;
  }
}

// E 1: VCMPE, which signals on a quiet NaN too. The result goes to FPSCR's N, Z, C, V.
void VCMP_T1(Cpu& c, u32 D, u32 d, u32 E, u32 M, u32 m) {
  c.execute_fp_check();
  auto& st = c.state();
  const u32 nzcv = FPCompare(st.s[sreg(d, D)], st.s[sreg(m, M)], E == 1, st.fpscr);
  st.fpscr = (st.fpscr & 0x0FFFFFFFu) | nzcv << 28;
}

// VCMP and VCMPE with +0.0.
void VCMP_T2(Cpu& c, u32 D, u32 d, u32 E) {
  c.execute_fp_check();
  auto& st = c.state();
  const u32 nzcv = FPCompare(st.s[sreg(d, D)], FPZero(false), E == 1, st.fpscr);
  st.fpscr = (st.fpscr & 0x0FFFFFFFu) | nzcv << 28;
}

// opc2 0b000: to float from an integer (op 1 signed), rounded by RMode; 0b10x: to an integer
// (opc2<0> 1 signed), op 1 VCVT towards zero, op 0 VCVTR by RMode. Other opc2 are undefined.
void VCVT_fp_int_T1(Cpu& c, u32 D, u32 opc2, u32 d, u32 op, u32 M, u32 m) {
  if (opc2 != 0b000 && opc2 != 0b100 && opc2 != 0b101) c.undefined();
  c.execute_fp_check();
  auto& st = c.state();
  const u32 sm = st.s[sreg(m, M)];
  if ((opc2 & 0b100u) != 0) {
    st.s[sreg(d, D)] = FPToFixed(sm, 32, 0, (opc2 & 1u) == 0, op == 1, st.fpscr);
  } else {
    st.s[sreg(d, D)] = FixedToFP(sm, 32, 0, op == 0, false, st.fpscr);
  }
}

// op 1: to fixed point (towards zero), op 0: to float (to nearest whatever RMode); sx picks a
// 16- or 32-bit fixed-point value in Sd, U unsigned; fraction bits size - imm4:i.
// UNPREDICTABLE: fewer than no fraction bits (imm4:i > 16 with 16 bits); this core: UNDEFINED.
void VCVT_fp_fixed_T1(Cpu& c, u32 D, u32 op, u32 U, u32 d, u32 sx, u32 i, u32 imm4) {
  const unsigned size = sx == 1 ? 32 : 16;
  const u32 imm5 = imm4 << 1 | i;
  if (imm5 > size) c.undefined();
  const unsigned frac_bits = size - imm5;
  c.execute_fp_check();
  auto& st = c.state();
  u32& sd = st.s[sreg(d, D)];
  if (op == 1) {
    sd = FPToFixed(sd, size, frac_bits, U == 1, true, st.fpscr);
  } else {
    sd = FixedToFP(sd, size, frac_bits, U == 1, true, st.fpscr);
  }
}

}  // namespace core::insn
