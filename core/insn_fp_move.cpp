// The FPv4-SP register transfers, loads and stores, and the coprocessors this core does not have.
// Every FP instruction starts with ExecuteFPCheck, after the checks of its encoding.
#include <array>

#include "core/insn_fp.h"

namespace core::insn {

namespace {

// Single-precision register Vx:X, doubleword register X:Vx (D<n> is S<2n+1>:S<2n>; FPv4-SP has
// D0-D15).
constexpr u32 single_reg(u32 V, u32 X) {
  return V << 1 | X;
}
constexpr u32 double_reg(u32 X, u32 V) {
  return X << 4 | V;
}
constexpr u32 kDoubleRegs = 16;

// The single-precision register that is D:Vd's low word; UNDEFINED for D16-D31.
u32 double_low(Cpu& c, u32 D, u32 d) {
  const u32 dd = double_reg(D, d);
  if (dd >= kDoubleRegs) c.undefined();
  return 2 * dd;
}

bool bad_core_reg(u32 t) {
  return t == 13 || t == 15;
}

// Loads or stores `words` consecutive single-precision registers from S<first> on, at
// R[n] (add) or R[n] - imm32 (not add), then writes R[n] back by imm32. Everything is read
// before any register is written, so a faulting load leaves the registers as they were.
void transfer_multiple(Cpu& c, bool load, bool add, bool wback, u32 n, u32 first, u32 words,
                       u32 imm32) {
  c.execute_fp_check();
  const u32 base = c.R(n);
  const u32 address = add ? base : base - imm32;
  auto& s = c.state().s;
  if (load) {
    std::array<u32, 32> values{};
    for (u32 i = 0; i < words; ++i) values[i] = c.read_a(address + 4 * i, 4);
    for (u32 i = 0; i < words; ++i) s[first + i] = values[i];
  } else {
    for (u32 i = 0; i < words; ++i) c.write_a(address + 4 * i, 4, s[first + i]);
  }
  if (wback) c.W(n, add ? base + imm32 : base - imm32);
}

// VLDR/VSTR: one or two words at R[n] +/- imm8*4 (PC aligned for a literal load).
void transfer_one(Cpu& c, bool load, bool add, u32 n, u32 first, u32 words, u32 imm8) {
  if (!load && n == 15) c.undefined();  // UNPREDICTABLE: VSTR to a PC-relative address
  c.execute_fp_check();
  const u32 base = n == 15 ? c.pc_aligned() : c.R(n);
  const u32 address = add ? base + imm8 * 4 : base - imm8 * 4;
  auto& s = c.state().s;
  if (load) {
    const u32 low = c.read_a(address, 4);
    const u32 high = words == 2 ? c.read_a(address + 4, 4) : 0;
    s[first] = low;
    if (words == 2) s[first + 1] = high;
  } else {
    c.write_a(address, 4, s[first]);
    if (words == 2) c.write_a(address + 4, 4, s[first + 1]);
  }
}

// A multiple transfer of doubleword registers D<d>...: imm8 counts words (an odd count
// transfers imm8 DIV 2 doublewords and still moves the address by imm8 words, as the
// pseudocode's imm32 has it).
// UNPREDICTABLE: no registers, or past D15; this core: UNDEFINED.
void transfer_doubles(Cpu& c, bool load, bool add, bool wback, u32 n, u32 D, u32 d, u32 imm8) {
  const u32 dd = double_reg(D, d);
  const u32 regs = imm8 / 2;
  if (regs == 0 || dd + regs > kDoubleRegs) c.undefined();
  transfer_multiple(c, load, add, wback, n, 2 * dd, 2 * regs, imm8 * 4);
}
// UNPREDICTABLE: no registers, or past S31; this core: UNDEFINED.
void transfer_singles(Cpu& c, bool load, bool add, bool wback, u32 n, u32 D, u32 d, u32 imm8) {
  const u32 sd = single_reg(d, D);
  if (imm8 == 0 || sd + imm8 > 32) c.undefined();
  transfer_multiple(c, load, add, wback, n, sd, imm8, imm8 * 4);
}

// VLDM/VSTM: IA, IA! and DB!; P == U is undefined (P = 1, W = 0 is VLDR/VSTR and
// P = U = W = 0 the 64-bit moves, both matched before).
// UNPREDICTABLE: Rn = PC; this core: UNDEFINED.
using ListTransfer = void (*)(Cpu&, bool load, bool add, bool wback, u32 n, u32 D, u32 d, u32 imm8);
void transfer_listed(Cpu& c, bool load, ListTransfer transfer, u32 P, u32 U, u32 W, u32 n, u32 D,
                     u32 d, u32 imm8) {
  if (P == U || n == 15) c.undefined();
  transfer(c, load, U == 1, W == 1, n, D, d, imm8);
}

}  // namespace

// UNPREDICTABLE: Rt = SP or PC; this core: UNDEFINED.
void VMOV_reg_single_T1(Cpu& c, u32 op, u32 n, u32 t, u32 N) {
  if (bad_core_reg(t)) c.undefined();
  c.execute_fp_check();
  const u32 sn = single_reg(n, N);
  if (op == 1) {
    c.W(t, c.state().s[sn]);
  } else {
    c.state().s[sn] = c.R(t);
  }
}

// UNPREDICTABLE: Rt or Rt2 SP or PC, Sm = S31, or the same Rt and Rt2 for a move to the core
// registers; this core: UNDEFINED.
void VMOV_reg_2single_T1(Cpu& c, u32 op, u32 t2, u32 t, u32 M, u32 m) {
  const u32 sm = single_reg(m, M);
  if (bad_core_reg(t) || bad_core_reg(t2) || sm == 31 || (op == 1 && t == t2)) c.undefined();
  c.execute_fp_check();
  auto& s = c.state().s;
  if (op == 1) {
    c.W(t, s[sm]);
    c.W(t2, s[sm + 1]);
  } else {
    s[sm] = c.R(t);
    s[sm + 1] = c.R(t2);
  }
}

// UNPREDICTABLE: Rt or Rt2 SP or PC, or the same Rt and Rt2 for a move to the core registers;
// this core: UNDEFINED (and for D16-D31, which FPv4-SP does not have).
void VMOV_reg_double_T1(Cpu& c, u32 op, u32 t2, u32 t, u32 M, u32 m) {
  const u32 dm = double_reg(M, m);
  if (bad_core_reg(t) || bad_core_reg(t2) || dm >= kDoubleRegs || (op == 1 && t == t2)) {
    c.undefined();
  }
  c.execute_fp_check();
  auto& s = c.state().s;
  if (op == 1) {
    c.W(t, s[2 * dm]);
    c.W(t2, s[2 * dm + 1]);
  } else {
    s[2 * dm] = c.R(t);
    s[2 * dm + 1] = c.R(t2);
  }
}

// The 32-bit scalar forms: one word of a doubleword register, the lower (x = 0) or upper.
// UNPREDICTABLE: Rt = SP or PC; this core: UNDEFINED (and for D16-D31).
void VMOV_core_scalar_T1(Cpu& c, u32 x, u32 d, u32 t, u32 D) {
  const u32 dd = double_reg(D, d);
  if (bad_core_reg(t) || dd >= kDoubleRegs) c.undefined();
  c.execute_fp_check();
  c.state().s[2 * dd + x] = c.R(t);
}

void VMOV_scalar_core_T1(Cpu& c, u32 x, u32 n, u32 t, u32 N) {
  const u32 dn = double_reg(N, n);
  if (bad_core_reg(t) || dn >= kDoubleRegs) c.undefined();
  c.execute_fp_check();
  c.W(t, c.state().s[2 * dn + x]);
}

// Rt = PC is VMRS APSR_nzcv, FPSCR: FPSCR's N, Z, C, V to APSR.
// UNPREDICTABLE: Rt = SP; this core: UNDEFINED.
void VMRS_T1(Cpu& c, u32 t) {
  if (t == 13) c.undefined();
  c.execute_fp_check();
  const u32 fpscr = c.state().fpscr;
  if (t == 15) {
    auto& st = c.state();
    st.n = (fpscr & kFpscrN) != 0;
    st.z = (fpscr & kFpscrZ) != 0;
    st.c = (fpscr & kFpscrC) != 0;
    st.v = (fpscr & kFpscrV) != 0;
  } else {
    c.W(t, fpscr);
  }
}

// Only the bits FPSCR has on this core are written.
// UNPREDICTABLE: Rt = SP or PC; this core: UNDEFINED.
void VMSR_T1(Cpu& c, u32 t) {
  if (bad_core_reg(t)) c.undefined();
  c.execute_fp_check();
  c.state().fpscr = c.R(t) & kFpscrMask;
}

void VLDR_T1(Cpu& c, u32 U, u32 D, u32 n, u32 d, u32 imm8) {
  transfer_one(c, true, U == 1, n, double_low(c, D, d), 2, imm8);
}
void VLDR_T2(Cpu& c, u32 U, u32 D, u32 n, u32 d, u32 imm8) {
  transfer_one(c, true, U == 1, n, single_reg(d, D), 1, imm8);
}
void VSTR_T1(Cpu& c, u32 U, u32 D, u32 n, u32 d, u32 imm8) {
  transfer_one(c, false, U == 1, n, double_low(c, D, d), 2, imm8);
}
void VSTR_T2(Cpu& c, u32 U, u32 D, u32 n, u32 d, u32 imm8) {
  transfer_one(c, false, U == 1, n, single_reg(d, D), 1, imm8);
}

void VPUSH_T1(Cpu& c, u32 D, u32 d, u32 imm8) {
  transfer_doubles(c, false, false, true, 13, D, d, imm8);
}
void VPUSH_T2(Cpu& c, u32 D, u32 d, u32 imm8) {
  transfer_singles(c, false, false, true, 13, D, d, imm8);
}
void VPOP_T1(Cpu& c, u32 D, u32 d, u32 imm8) {
  transfer_doubles(c, true, true, true, 13, D, d, imm8);
}
void VPOP_T2(Cpu& c, u32 D, u32 d, u32 imm8) {
  transfer_singles(c, true, true, true, 13, D, d, imm8);
}

void VLDM_T1(Cpu& c, u32 P, u32 U, u32 D, u32 W, u32 n, u32 d, u32 imm8) {
  transfer_listed(c, true, &transfer_doubles, P, U, W, n, D, d, imm8);
}
void VLDM_T2(Cpu& c, u32 P, u32 U, u32 D, u32 W, u32 n, u32 d, u32 imm8) {
  transfer_listed(c, true, &transfer_singles, P, U, W, n, D, d, imm8);
}
void VSTM_T1(Cpu& c, u32 P, u32 U, u32 D, u32 W, u32 n, u32 d, u32 imm8) {
  transfer_listed(c, false, &transfer_doubles, P, U, W, n, D, d, imm8);
}
void VSTM_T2(Cpu& c, u32 P, u32 U, u32 D, u32 W, u32 n, u32 d, u32 imm8) {
  transfer_listed(c, false, &transfer_singles, P, U, W, n, D, d, imm8);
}

void CP_undefined(Cpu& c) {
  c.undefined();
}

// A coprocessor instruction for a coprocessor that is not there: a NOCP UsageFault.
void CP_absent(Cpu& c) {
  c.raise(FaultKind::NoCoprocessor);
}

}  // namespace core::insn
