// The FPv4-SP instructions: one function per encoding, named as the manual names the
// instruction and its encoding, its parameters the encoding's fields. Single-precision registers
// are numbered Vd:D, doubleword registers (loads, stores and moves only) D:Vd.
#pragma once

#include <cstdint>

#include "core/cpu.h"

namespace core::insn {

using u32 = std::uint32_t;

// Register transfers.
void VMOV_reg_single_T1(Cpu& c, u32 op, u32 n, u32 t, u32 N);
void VMOV_reg_2single_T1(Cpu& c, u32 op, u32 t2, u32 t, u32 M, u32 m);
void VMOV_reg_double_T1(Cpu& c, u32 op, u32 t2, u32 t, u32 M, u32 m);
void VMOV_core_scalar_T1(Cpu& c, u32 x, u32 d, u32 t, u32 D);
void VMOV_scalar_core_T1(Cpu& c, u32 x, u32 n, u32 t, u32 N);
void VMRS_T1(Cpu& c, u32 t);
void VMSR_T1(Cpu& c, u32 t);

// Loads and stores (T1: doubleword registers, T2: single-precision registers).
void VLDR_T1(Cpu& c, u32 U, u32 D, u32 n, u32 d, u32 imm8);
void VLDR_T2(Cpu& c, u32 U, u32 D, u32 n, u32 d, u32 imm8);
void VSTR_T1(Cpu& c, u32 U, u32 D, u32 n, u32 d, u32 imm8);
void VSTR_T2(Cpu& c, u32 U, u32 D, u32 n, u32 d, u32 imm8);
void VPUSH_T1(Cpu& c, u32 D, u32 d, u32 imm8);
void VPUSH_T2(Cpu& c, u32 D, u32 d, u32 imm8);
void VPOP_T1(Cpu& c, u32 D, u32 d, u32 imm8);
void VPOP_T2(Cpu& c, u32 D, u32 d, u32 imm8);
void VLDM_T1(Cpu& c, u32 P, u32 U, u32 D, u32 W, u32 n, u32 d, u32 imm8);
void VLDM_T2(Cpu& c, u32 P, u32 U, u32 D, u32 W, u32 n, u32 d, u32 imm8);
void VSTM_T1(Cpu& c, u32 P, u32 U, u32 D, u32 W, u32 n, u32 d, u32 imm8);
void VSTM_T2(Cpu& c, u32 P, u32 U, u32 D, u32 W, u32 n, u32 d, u32 imm8);

// Data processing (single precision).
void VMLA_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 op, u32 M, u32 m);
void VNMLA_T1(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 op, u32 M, u32 m);
void VMUL_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m);
void VNMUL_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m);
void VADD_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m);
void VSUB_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m);
void VDIV_T1(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 M, u32 m);
void VFMA_T2(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 op, u32 M, u32 m);
void VFNMA_T1(Cpu& c, u32 D, u32 n, u32 d, u32 N, u32 op, u32 M, u32 m);
void VMOV_imm_T2(Cpu& c, u32 D, u32 imm8, u32 d);
void VMOV_reg_T2(Cpu& c, u32 D, u32 d, u32 M, u32 m);
void VABS_T2(Cpu& c, u32 D, u32 d, u32 M, u32 m);
void VNEG_T2(Cpu& c, u32 D, u32 d, u32 M, u32 m);
void VSQRT_T1(Cpu& c, u32 D, u32 d, u32 M, u32 m);
void VCVTB_T1(Cpu& c, u32 D, u32 op, u32 d, u32 T, u32 M, u32 m);
void VCMP_T1(Cpu& c, u32 D, u32 d, u32 E, u32 M, u32 m);
void VCMP_T2(Cpu& c, u32 D, u32 d, u32 E);
void VCVT_fp_int_T1(Cpu& c, u32 D, u32 opc2, u32 d, u32 op, u32 M, u32 m);
void VCVT_fp_fixed_T1(Cpu& c, u32 D, u32 op, u32 U, u32 d, u32 sx, u32 i, u32 imm4);

// The rest of the coprocessor space: the encodings FPv4-SP does not define (and those no
// coprocessor has) are undefined; the coprocessors this core does not have are absent (NOCP).
void CP_undefined(Cpu& c);
void CP_absent(Cpu& c);

}  // namespace core::insn
