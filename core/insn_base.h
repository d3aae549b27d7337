// The base Thumb instructions of ARMv7-M: one function per encoding, named as the manual names
// the instruction and its encoding, its parameters the encoding's fields.
#pragma once

#include <cstdint>

#include "core/arith.h"
#include "core/cpu.h"

namespace core::insn {

using u32 = std::uint32_t;

// ---- 16-bit -----------------------------------------------------------------------------------
// Shift (immediate), add, subtract, move and compare.
void MOV_reg_T2(Cpu& c, u32 m, u32 d);
void LSL_imm_T1(Cpu& c, u32 imm5, u32 m, u32 d);
void LSR_imm_T1(Cpu& c, u32 imm5, u32 m, u32 d);
void ASR_imm_T1(Cpu& c, u32 imm5, u32 m, u32 d);
void ADD_reg_T1(Cpu& c, u32 m, u32 n, u32 d);
void SUB_reg_T1(Cpu& c, u32 m, u32 n, u32 d);
void ADD_imm_T1(Cpu& c, u32 imm3, u32 n, u32 d);
void SUB_imm_T1(Cpu& c, u32 imm3, u32 n, u32 d);
void MOV_imm_T1(Cpu& c, u32 d, u32 imm8);
void CMP_imm_T1(Cpu& c, u32 n, u32 imm8);
void ADD_imm_T2(Cpu& c, u32 dn, u32 imm8);
void SUB_imm_T2(Cpu& c, u32 dn, u32 imm8);
// Data processing (register).
void AND_reg_T1(Cpu& c, u32 m, u32 dn);
void EOR_reg_T1(Cpu& c, u32 m, u32 dn);
void LSL_reg_T1(Cpu& c, u32 m, u32 dn);
void LSR_reg_T1(Cpu& c, u32 m, u32 dn);
void ASR_reg_T1(Cpu& c, u32 m, u32 dn);
void ADC_reg_T1(Cpu& c, u32 m, u32 dn);
void SBC_reg_T1(Cpu& c, u32 m, u32 dn);
void ROR_reg_T1(Cpu& c, u32 m, u32 dn);
void TST_reg_T1(Cpu& c, u32 m, u32 n);
void RSB_imm_T1(Cpu& c, u32 n, u32 d);
void CMP_reg_T1(Cpu& c, u32 m, u32 n);
void CMN_reg_T1(Cpu& c, u32 m, u32 n);
void ORR_reg_T1(Cpu& c, u32 m, u32 dn);
void MUL_T1(Cpu& c, u32 n, u32 dm);
void BIC_reg_T1(Cpu& c, u32 m, u32 dn);
void MVN_reg_T1(Cpu& c, u32 m, u32 d);
// Special data processing and branch exchange.
void ADD_reg_T2(Cpu& c, u32 DN, u32 m, u32 dn);
void CMP_reg_T2(Cpu& c, u32 N, u32 m, u32 n);
void MOV_reg_T1(Cpu& c, u32 D, u32 m, u32 d);
void BX_T1(Cpu& c, u32 m);
void BLX_reg_T1(Cpu& c, u32 m);
// PC- and SP-relative addresses, miscellaneous.
void ADR_T1(Cpu& c, u32 d, u32 imm8);
void ADD_SP_imm_T1(Cpu& c, u32 d, u32 imm8);
void ADD_SP_imm_T2(Cpu& c, u32 imm7);
void SUB_SP_imm_T1(Cpu& c, u32 imm7);
void CBZ_T1(Cpu& c, u32 nonzero, u32 imm6, u32 n);
void SXTH_T1(Cpu& c, u32 m, u32 d);
void SXTB_T1(Cpu& c, u32 m, u32 d);
void UXTH_T1(Cpu& c, u32 m, u32 d);
void UXTB_T1(Cpu& c, u32 m, u32 d);
void REV_T1(Cpu& c, u32 m, u32 d);
void REV16_T1(Cpu& c, u32 m, u32 d);
void REVSH_T1(Cpu& c, u32 m, u32 d);
void CPS_T1(Cpu& c, u32 disable, u32 I, u32 F);
void BKPT_T1(Cpu& c, u32 imm8);
void IT_T1(Cpu& c, u32 firstcond, u32 mask);
// The hints (both encodings of each).
void NOP(Cpu& c);
void YIELD(Cpu& c);
void WFE(Cpu& c);
void WFI(Cpu& c);
void SEV(Cpu& c);
void UDF_T1(Cpu& c, u32 imm8);
void SVC_T1(Cpu& c, u32 imm8);
// One function for each condition (0000-1101), chosen at decode time.
template <u32 kCond>
void B_T1(Cpu& c, u32 imm8);
void B_T2(Cpu& c, u32 imm11);

// ---- 32-bit -----------------------------------------------------------------------------------
// Data processing (modified immediate).
void TST_imm_T1(Cpu& c, u32 imm12, u32 n);
void AND_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d);
void BIC_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d);
void MOV_imm_T2(Cpu& c, u32 imm12, u32 S, u32 d);
void ORR_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d);
void MVN_imm_T1(Cpu& c, u32 imm12, u32 S, u32 d);
void ORN_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d);
void TEQ_imm_T1(Cpu& c, u32 imm12, u32 n);
void EOR_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d);
void CMN_imm_T1(Cpu& c, u32 imm12, u32 n);
void ADD_SP_imm_T3(Cpu& c, u32 imm12, u32 S, u32 d);
void ADD_imm_T3(Cpu& c, u32 imm12, u32 S, u32 n, u32 d);
void ADC_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d);
void SBC_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d);
void CMP_imm_T2(Cpu& c, u32 imm12, u32 n);
void SUB_SP_imm_T2(Cpu& c, u32 imm12, u32 S, u32 d);
void SUB_imm_T3(Cpu& c, u32 imm12, u32 S, u32 n, u32 d);
void RSB_imm_T2(Cpu& c, u32 imm12, u32 S, u32 n, u32 d);
// Data processing (plain binary immediate).
void ADR_T3(Cpu& c, u32 imm12, u32 d);
void ADD_SP_imm_T4(Cpu& c, u32 imm12, u32 d);
void ADD_imm_T4(Cpu& c, u32 imm12, u32 n, u32 d);
void ADR_T2(Cpu& c, u32 imm12, u32 d);
void SUB_SP_imm_T3(Cpu& c, u32 imm12, u32 d);
void SUB_imm_T4(Cpu& c, u32 imm12, u32 n, u32 d);
void MOV_imm_T3(Cpu& c, u32 i, u32 imm4, u32 imm11, u32 d);
void MOVT_T1(Cpu& c, u32 i, u32 imm4, u32 imm11, u32 d);
void SBFX_T1(Cpu& c, u32 n, u32 lsb, u32 d, u32 widthm1);
void BFC_T1(Cpu& c, u32 lsb, u32 d, u32 msb);
void BFI_T1(Cpu& c, u32 n, u32 lsb, u32 d, u32 msb);
void UBFX_T1(Cpu& c, u32 n, u32 lsb, u32 d, u32 widthm1);
// Data processing (shifted register).
void TST_reg_T2(Cpu& c, u32 n, u32 imm5, u32 type, u32 m);
void AND_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m);
void BIC_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m);
void MOV_reg_T3(Cpu& c, u32 S, u32 d, u32 m);
void LSL_imm_T2(Cpu& c, u32 S, u32 imm5, u32 d, u32 m);
void LSR_imm_T2(Cpu& c, u32 S, u32 imm5, u32 d, u32 m);
void ASR_imm_T2(Cpu& c, u32 S, u32 imm5, u32 d, u32 m);
void RRX_T1(Cpu& c, u32 S, u32 d, u32 m);
void ROR_imm_T1(Cpu& c, u32 S, u32 imm5, u32 d, u32 m);
void ORR_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m);
void MVN_reg_T2(Cpu& c, u32 S, u32 imm5, u32 d, u32 type, u32 m);
void ORN_reg_T1(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m);
void TEQ_reg_T1(Cpu& c, u32 n, u32 imm5, u32 type, u32 m);
void EOR_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m);
void CMN_reg_T2(Cpu& c, u32 n, u32 imm5, u32 type, u32 m);
void ADD_SP_reg_T3(Cpu& c, u32 S, u32 imm5, u32 d, u32 type, u32 m);
void ADD_reg_T3(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m);
void ADC_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m);
void SBC_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m);
void CMP_reg_T3(Cpu& c, u32 n, u32 imm5, u32 type, u32 m);
void SUB_SP_reg_T1(Cpu& c, u32 S, u32 imm5, u32 d, u32 type, u32 m);
void SUB_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m);
void RSB_reg_T1(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m);
// Register-controlled shifts and the miscellaneous operations.
void LSL_reg_T2(Cpu& c, u32 S, u32 n, u32 d, u32 m);
void LSR_reg_T2(Cpu& c, u32 S, u32 n, u32 d, u32 m);
void ASR_reg_T2(Cpu& c, u32 S, u32 n, u32 d, u32 m);
void ROR_reg_T2(Cpu& c, u32 S, u32 n, u32 d, u32 m);
void REV_T2(Cpu& c, u32 m2, u32 d, u32 m);
void REV16_T2(Cpu& c, u32 m2, u32 d, u32 m);
void RBIT_T1(Cpu& c, u32 m2, u32 d, u32 m);
void REVSH_T2(Cpu& c, u32 m2, u32 d, u32 m);
void CLZ_T1(Cpu& c, u32 m2, u32 d, u32 m);
// Branches and miscellaneous control.
void MSR_reg_T1(Cpu& c, u32 n, u32 mask, u32 SYSm);
void MRS_T1(Cpu& c, u32 d, u32 SYSm);
void DBG_T1(Cpu& c, u32 option);
void DSB_T1(Cpu& c);
void DMB_T1(Cpu& c);
void ISB_T1(Cpu& c);
void UDF_T2(Cpu& c, u32 imm16);
// B T3 is drawn once per run of conditions that are not 111x (those encode the miscellaneous
// control instructions): kCond holds the condition's bits the pattern fixes.
template <u32 kCond>
void B_T3(Cpu& c, u32 S, u32 cond, u32 imm17, u32 J1, u32 J2);
void B_T4(Cpu& c, u32 S, u32 imm21, u32 J1, u32 J2);
void BL_T1(Cpu& c, u32 S, u32 imm10, u32 J1, u32 J2, u32 imm11);

// ---- What these instructions share --------------------------------------------------------------
namespace ops {

using arm::BadReg;

// UNPREDICTABLE for a bad register: this core takes it as UNDEFINED.
inline void undefined_if(Cpu& c, bool unpredictable) {
  if (unpredictable) c.undefined();
}

inline void set_nz(State& s, u32 result) {
  s.n = (result >> 31) != 0;
  s.z = result == 0;
}
inline void set_nzc(State& s, u32 result, bool carry) {
  set_nz(s, result);
  s.c = carry;
}
inline void set_nzcv(State& s, const arm::ResultCarryOverflow& r) {
  set_nz(s, r.result);
  s.c = r.carry;
  s.v = r.overflow;
}

// The result of a logical operation (flags N, Z and the shifter's carry) or an arithmetic one
// (N, Z, C, V) written to R0-R14.
inline void write_logical(Cpu& c, u32 d, u32 result, bool carry, bool setflags) {
  c.W(d, result);
  if (setflags) set_nzc(c.state(), result, carry);
}
inline void write_arith(Cpu& c, u32 d, const arm::ResultCarryOverflow& r, bool setflags) {
  c.W(d, r.result);
  if (setflags) set_nzcv(c.state(), r);
}

inline u32 byte_reverse(u32 x) {
  return __builtin_bswap32(x);
}
inline u32 bit_reverse(u32 x) {
  u32 r = 0;
  for (unsigned i = 0; i < 32; ++i, x >>= 1) r = r << 1 | (x & 1u);
  return r;
}

}  // namespace ops

}  // namespace core::insn
