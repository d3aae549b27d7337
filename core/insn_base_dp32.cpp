// The base 32-bit Thumb data-processing instructions, each as the manual's pseudocode has it:
// modified immediate, plain binary immediate, shifted register, register-controlled shifts and
// the miscellaneous operations. UNPREDICTABLE register choices (SP or PC where the manual
// forbids them, BadReg) are UNDEFINED on this core.
#include <bit>

#include "core/insn_base.h"

namespace core::insn {

using namespace arm;
using namespace ops;

namespace {

// ThumbExpandImm_C: the logical forms take the expansion's carry; the arithmetic forms only its
// value. The UNPREDICTABLE forms (a replicated pattern of imm8 zero) expand to zero here.
ExpandedImm expand_c(const Cpu& c, u32 imm12) {
  // The current carry goes in because an unrotated constant hands it back unchanged; a rotated one
  // replaces it with bit 31 of the expanded value. For imm12 = 0x4FF, 0xFF rotated right by 9
  // gives 0x7F800000 and a carry of 0.
  return ThumbExpandImm_C(imm12, c.state().c);
}
u32 expand(u32 imm12) {
  // The carry passed in affects only the carry that comes out, which is dropped here, so a
  // constant false does for the value.
  return ThumbExpandImm_C(imm12, false).value;
}

// The shifted register operand: DecodeImmShift then Shift_C with the current carry.
ResultCarry shifted(const Cpu& c, u32 m, u32 type, u32 imm5) {
  // An imm5 of 0 is special for three types: LSR and ASR then shift by 32, and type 3 becomes RRX.
  // RRX moves the current carry into bit 31, so the carry input matters to the result and not just
  // to the flags.
  const ImmShift s = DecodeImmShift(type, imm5);
  return Shift_C(c.R(m), s.type, s.amount, c.state().c);
}

ResultCarryOverflow add(u32 x, u32 y) {
  return AddWithCarry(x, y, false);
}
// Subtraction as x + NOT(y) + 1, so the carry means "no borrow": 5 - 3 gives 2 with C set, 3 - 5
// gives 0xFFFFFFFE with C clear.
ResultCarryOverflow sub(u32 x, u32 y) {
  return AddWithCarry(x, ~y, true);
}

// The SP forms of ADD and SUB (shifted register): with SP as destination only LSL #0-3.
bool bad_sp_shift(u32 d, u32 type, u32 imm5) {
  // Type 0 is LSL. With another destination this check lets every shift through.
  return d == 13 && (type != 0 || imm5 > 3);
}

// The bit fields: lsb..msb inclusive. msb below lsb (UNPREDICTABLE): this core: UNDEFINED.
u32 field_mask(u32 lsb, u32 msb) {
  // Needs msb >= lsb, which the callers check first; the width is then 1 to 32. For lsb 4 and msb
  // 7 it is 4 and the mask is 0xF0.
  const u32 width = msb - lsb + 1;
  // Shifting a 32-bit value by 32 is undefined in C++, so the full-width field (lsb 0, msb 31)
  // gets its mask directly.
  return (width == 32 ? 0xFFFFFFFFu : (1u << width) - 1u) << lsb;
}

}  // namespace

// ---- Modified immediate -----------------------------------------------------------------------

void TST_imm_T1(Cpu& c, u32 imm12, u32 n) {
  undefined_if(c, BadReg(n));
  const auto imm = expand_c(c, imm12);
  // The compare-like logical forms write no register and have no S field: N, Z and C are set
  // unconditionally, and V is left alone.
  set_nzc(c.state(), c.R(n) & imm.value, imm.carry);
}
void AND_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d) {
  undefined_if(c, BadReg(d) || BadReg(n));
  const auto imm = expand_c(c, imm12);
  // Rn is read while the arguments are evaluated, before write_logical stores to Rd, so Rd and Rn
  // may be the same register.
  write_logical(c, d, c.R(n) & imm.value, imm.carry, S != 0);
}
void BIC_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d) {
  undefined_if(c, BadReg(d) || BadReg(n));
  const auto imm = expand_c(c, imm12);
  write_logical(c, d, c.R(n) & ~imm.value, imm.carry, S != 0);
}
void MOV_imm_T2(Cpu& c, u32 imm12, u32 S, u32 d) {
  undefined_if(c, BadReg(d));
  const auto imm = expand_c(c, imm12);
  write_logical(c, d, imm.value, imm.carry, S != 0);
}
void ORR_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d) {
  // Only SP is refused as Rn: in this encoding group Rn = 15 means MOV (immediate), which has its
  // own function.
  undefined_if(c, BadReg(d) || n == 13);
  const auto imm = expand_c(c, imm12);
  write_logical(c, d, c.R(n) | imm.value, imm.carry, S != 0);
}
void MVN_imm_T1(Cpu& c, u32 imm12, u32 S, u32 d) {
  undefined_if(c, BadReg(d));
  const auto imm = expand_c(c, imm12);
  write_logical(c, d, ~imm.value, imm.carry, S != 0);
}
void ORN_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d) {
  // As for ORR, Rn = 15 is a different instruction here, MVN (immediate), so only SP is refused.
  undefined_if(c, BadReg(d) || n == 13);
  const auto imm = expand_c(c, imm12);
  write_logical(c, d, c.R(n) | ~imm.value, imm.carry, S != 0);
}
void TEQ_imm_T1(Cpu& c, u32 imm12, u32 n) {
  undefined_if(c, BadReg(n));
  const auto imm = expand_c(c, imm12);
  set_nzc(c.state(), c.R(n) ^ imm.value, imm.carry);
}
void EOR_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d) {
  undefined_if(c, BadReg(d) || BadReg(n));
  const auto imm = expand_c(c, imm12);
  write_logical(c, d, c.R(n) ^ imm.value, imm.carry, S != 0);
}
void CMN_imm_T1(Cpu& c, u32 imm12, u32 n) {
  // SP is a valid first operand for CMN and CMP, hence the check for PC alone instead of BadReg.
  undefined_if(c, n == 15);
  set_nzcv(c.state(), add(c.R(n), expand(imm12)));
}
void ADD_SP_imm_T3(Cpu& c, u32 imm12, u32 S, u32 d) {
  // SP must stay allowed as the destination, since this form also adjusts the stack pointer
  // itself.
  undefined_if(c, d == 15);
  write_arith(c, d, add(c.R(13), expand(imm12)), S != 0);
}
void ADD_imm_T3(Cpu& c, u32 imm12, u32 S, u32 n, u32 d) {
  undefined_if(c, BadReg(d) || n == 15);
  write_arith(c, d, add(c.R(n), expand(imm12)), S != 0);
}
void ADC_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d) {
  undefined_if(c, BadReg(d) || BadReg(n));
  // The old carry is read as an argument before write_arith replaces the flags, which is what lets
  // ADDS and ADCS chain into wider additions.
  write_arith(c, d, AddWithCarry(c.R(n), expand(imm12), c.state().c), S != 0);
}
void SBC_imm_T1(Cpu& c, u32 imm12, u32 S, u32 n, u32 d) {
  undefined_if(c, BadReg(d) || BadReg(n));
  // A clear carry is a pending borrow and takes away one more: 5 - 3 gives 2 with C set and 1 with
  // C clear.
  write_arith(c, d, AddWithCarry(c.R(n), ~expand(imm12), c.state().c), S != 0);
}
void CMP_imm_T2(Cpu& c, u32 imm12, u32 n) {
  undefined_if(c, n == 15);
  set_nzcv(c.state(), sub(c.R(n), expand(imm12)));
}
void SUB_SP_imm_T2(Cpu& c, u32 imm12, u32 S, u32 d) {
  undefined_if(c, d == 15);
  write_arith(c, d, sub(c.R(13), expand(imm12)), S != 0);
}
void SUB_imm_T3(Cpu& c, u32 imm12, u32 S, u32 n, u32 d) {
  undefined_if(c, BadReg(d) || n == 15);
  write_arith(c, d, sub(c.R(n), expand(imm12)), S != 0);
}
void RSB_imm_T2(Cpu& c, u32 imm12, u32 S, u32 n, u32 d) {
  undefined_if(c, BadReg(d) || BadReg(n));
  // The register is the one inverted, giving immediate - Rn: with Rn = 3 and an immediate of 10
  // the result is 7 with C set.
  write_arith(c, d, AddWithCarry(~c.R(n), expand(imm12), true), S != 0);
}

// ---- Plain binary immediate -------------------------------------------------------------------

void ADR_T3(Cpu& c, u32 imm12, u32 d) {
  undefined_if(c, BadReg(d));
  // Here imm12 is a plain byte offset of 0 to 4095, neither expanded like a modified immediate nor
  // scaled by 4 as in ADR_T1. The forms in this group leave the flags alone.
  c.W(d, c.pc_aligned() + imm12);
}
void ADD_SP_imm_T4(Cpu& c, u32 imm12, u32 d) {
  undefined_if(c, d == 15);
  c.W(d, c.R(13) + imm12);
}
void ADD_imm_T4(Cpu& c, u32 imm12, u32 n, u32 d) {
  // Rn is not checked because 13 and 15 select the ADD SP and ADR forms in this encoding.
  undefined_if(c, BadReg(d));
  c.W(d, c.R(n) + imm12);
}
void ADR_T2(Cpu& c, u32 imm12, u32 d) {
  undefined_if(c, BadReg(d));
  c.W(d, c.pc_aligned() - imm12);
}
void SUB_SP_imm_T3(Cpu& c, u32 imm12, u32 d) {
  undefined_if(c, d == 15);
  c.W(d, c.R(13) - imm12);
}
void SUB_imm_T4(Cpu& c, u32 imm12, u32 n, u32 d) {
  undefined_if(c, BadReg(d));
  c.W(d, c.R(n) - imm12);
}
// MOVW: imm16 = imm4:i:imm3:imm8.
void MOV_imm_T3(Cpu& c, u32 i, u32 imm4, u32 imm11, u32 d) {
  undefined_if(c, BadReg(d));
  // imm11 already holds imm3:imm8, so i lands at bit 11 and imm4 at bits 15:12. The upper half of
  // Rd becomes zero.
  c.W(d, imm4 << 12 | i << 11 | imm11);
}
void MOVT_T1(Cpu& c, u32 i, u32 imm4, u32 imm11, u32 d) {
  undefined_if(c, BadReg(d));
  // The low half of Rd is kept, so a 32-bit constant is built with MOVW first and MOVT second; in
  // the other order MOVW would clear the upper half.
  c.W(d, (imm4 << 12 | i << 11 | imm11) << 16 | (c.R(d) & 0xFFFFu));
}
// lsb + width beyond bit 31 is UNPREDICTABLE; this core: UNDEFINED.
void SBFX_T1(Cpu& c, u32 n, u32 lsb, u32 d, u32 widthm1) {
  // widthm1 is the width less one, so the sum is the field's top bit: lsb 28 with widthm1 3 ends
  // at bit 31 and passes, widthm1 4 is refused.
  undefined_if(c, BadReg(d) || BadReg(n) || lsb + widthm1 > 31);
  // After the shift, bits above the field are still present; SignExtend looks only at the low
  // widthm1 + 1 bits. With Rn = 0xF0A0, lsb 4 and widthm1 3 the field is 0xA and the result
  // 0xFFFFFFFA.
  c.W(d, SignExtend(c.R(n) >> lsb, widthm1 + 1));
}
void UBFX_T1(Cpu& c, u32 n, u32 lsb, u32 d, u32 widthm1) {
  undefined_if(c, BadReg(d) || BadReg(n) || lsb + widthm1 > 31);
  c.W(d, (c.R(n) & field_mask(lsb, lsb + widthm1)) >> lsb);
}
void BFC_T1(Cpu& c, u32 lsb, u32 d, u32 msb) {
  // The encoding gives the top bit, not a width; msb equal to lsb is a valid one-bit field. The
  // check must come before field_mask, which relies on it.
  undefined_if(c, BadReg(d) || msb < lsb);
  c.W(d, c.R(d) & ~field_mask(lsb, msb));
}
void BFI_T1(Cpu& c, u32 n, u32 lsb, u32 d, u32 msb) {
  // Rn = 15 is the BFC encoding, so only SP is refused as the source.
  undefined_if(c, BadReg(d) || n == 13 || msb < lsb);
  const u32 mask = field_mask(lsb, msb);
  // Masking the shifted source keeps its higher bits from spilling past msb. With Rd = 0x12345678,
  // Rn = 0xAB, lsb 8 and msb 15 the result is 0x1234AB78.
  c.W(d, (c.R(d) & ~mask) | ((c.R(n) << lsb) & mask));
}

// ---- Shifted register -------------------------------------------------------------------------

void TST_reg_T2(Cpu& c, u32 n, u32 imm5, u32 type, u32 m) {
  undefined_if(c, BadReg(n) || BadReg(m));
  const auto op = shifted(c, m, type, imm5);
  set_nzc(c.state(), c.R(n) & op.result, op.carry);
}
void AND_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || BadReg(n) || BadReg(m));
  const auto op = shifted(c, m, type, imm5);
  write_logical(c, d, c.R(n) & op.result, op.carry, S != 0);
}
void BIC_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || BadReg(n) || BadReg(m));
  const auto op = shifted(c, m, type, imm5);
  write_logical(c, d, c.R(n) & ~op.result, op.carry, S != 0);
}
// MOV.W: without flags, SP may be either register (not both); with flags neither.
void MOV_reg_T3(Cpu& c, u32 S, u32 d, u32 m) {
  // The conditional binds more loosely than ||, so each arm is a whole list of refused registers.
  undefined_if(c, S != 0 ? BadReg(d) || BadReg(m) : d == 15 || m == 15 || (d == 13 && m == 13));
  // With no shift there is no new carry; passing the current one back means MOVS changes only N
  // and Z.
  write_logical(c, d, c.R(m), c.state().c, S != 0);
}

namespace {

// MOV (register) with a shift: the LSL, LSR, ASR, ROR (immediate) and RRX forms.
void shift_imm32(Cpu& c, u32 S, u32 type, u32 imm5, u32 d, u32 m) {
  undefined_if(c, BadReg(d) || BadReg(m));
  const auto r = shifted(c, m, type, imm5);
  write_logical(c, d, r.result, r.carry, S != 0);
}

}  // namespace

void LSL_imm_T2(Cpu& c, u32 S, u32 imm5, u32 d, u32 m) {
  shift_imm32(c, S, 0, imm5, d, m);
}
void LSR_imm_T2(Cpu& c, u32 S, u32 imm5, u32 d, u32 m) {
  // An imm5 of 0 means a shift by 32: the result is 0 and the carry is bit 31 of Rm.
  shift_imm32(c, S, 1, imm5, d, m);
}
void ASR_imm_T2(Cpu& c, u32 S, u32 imm5, u32 d, u32 m) {
  shift_imm32(c, S, 2, imm5, d, m);
}
void RRX_T1(Cpu& c, u32 S, u32 d, u32 m) {
  // Type 3 with a zero amount is what DecodeImmShift reads as RRX. Rm = 3 with C set gives
  // 0x80000001 and a carry of 1.
  shift_imm32(c, S, 3, 0, d, m);
}
void ROR_imm_T1(Cpu& c, u32 S, u32 imm5, u32 d, u32 m) {
  // imm5 must be 1 to 31 here, since 0 would be carried out as RRX.
  shift_imm32(c, S, 3, imm5, d, m);
}
void ORR_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || n == 13 || BadReg(m));
  const auto op = shifted(c, m, type, imm5);
  write_logical(c, d, c.R(n) | op.result, op.carry, S != 0);
}
void MVN_reg_T2(Cpu& c, u32 S, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || BadReg(m));
  const auto op = shifted(c, m, type, imm5);
  write_logical(c, d, ~op.result, op.carry, S != 0);
}
void ORN_reg_T1(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || n == 13 || BadReg(m));
  const auto op = shifted(c, m, type, imm5);
  write_logical(c, d, c.R(n) | ~op.result, op.carry, S != 0);
}
void TEQ_reg_T1(Cpu& c, u32 n, u32 imm5, u32 type, u32 m) {
  undefined_if(c, BadReg(n) || BadReg(m));
  const auto op = shifted(c, m, type, imm5);
  set_nzc(c.state(), c.R(n) ^ op.result, op.carry);
}
void EOR_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || BadReg(n) || BadReg(m));
  const auto op = shifted(c, m, type, imm5);
  write_logical(c, d, c.R(n) ^ op.result, op.carry, S != 0);
}
void CMN_reg_T2(Cpu& c, u32 n, u32 imm5, u32 type, u32 m) {
  undefined_if(c, n == 15 || BadReg(m));
  // Only the shifted value is used: C comes from the addition, not from the shifter.
  set_nzcv(c.state(), add(c.R(n), shifted(c, m, type, imm5).result));
}
void ADD_SP_reg_T3(Cpu& c, u32 S, u32 imm5, u32 d, u32 type, u32 m) {
  // SP is allowed as Rd only with the small left shifts, while Rm may be neither SP nor PC.
  undefined_if(c, bad_sp_shift(d, type, imm5) || d == 15 || BadReg(m));
  write_arith(c, d, add(c.R(13), shifted(c, m, type, imm5).result), S != 0);
}
void ADD_reg_T3(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || n == 15 || BadReg(m));
  write_arith(c, d, add(c.R(n), shifted(c, m, type, imm5).result), S != 0);
}
void ADC_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || BadReg(n) || BadReg(m));
  // The carry is used twice, by the shifter (for RRX) and by the addition below; both read it
  // before the flags are written.
  const u32 op = shifted(c, m, type, imm5).result;
  write_arith(c, d, AddWithCarry(c.R(n), op, c.state().c), S != 0);
}
void SBC_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || BadReg(n) || BadReg(m));
  const u32 op = shifted(c, m, type, imm5).result;
  write_arith(c, d, AddWithCarry(c.R(n), ~op, c.state().c), S != 0);
}
void CMP_reg_T3(Cpu& c, u32 n, u32 imm5, u32 type, u32 m) {
  undefined_if(c, n == 15 || BadReg(m));
  set_nzcv(c.state(), sub(c.R(n), shifted(c, m, type, imm5).result));
}
void SUB_SP_reg_T1(Cpu& c, u32 S, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, bad_sp_shift(d, type, imm5) || d == 15 || BadReg(m));
  write_arith(c, d, sub(c.R(13), shifted(c, m, type, imm5).result), S != 0);
}
void SUB_reg_T2(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || n == 15 || BadReg(m));
  write_arith(c, d, sub(c.R(n), shifted(c, m, type, imm5).result), S != 0);
}
void RSB_reg_T1(Cpu& c, u32 S, u32 n, u32 imm5, u32 d, u32 type, u32 m) {
  undefined_if(c, BadReg(d) || BadReg(n) || BadReg(m));
  // Reversing the operands makes the shifted register the value subtracted from, which SUB cannot
  // do.
  const u32 op = shifted(c, m, type, imm5).result;
  write_arith(c, d, AddWithCarry(~c.R(n), op, true), S != 0);
}

// ---- Register-controlled shifts ---------------------------------------------------------------

namespace {

// The shift amount is the bottom byte of Rm: 0 leaves the carry, 32 and more shift everything
// out (ROR by a multiple of 32 leaves the value and takes bit 31 as the carry).
void shift_reg32(Cpu& c, SRType type, u32 S, u32 n, u32 d, u32 m) {
  undefined_if(c, BadReg(d) || BadReg(n) || BadReg(m));
  // Only the low byte counts: Rm = 0x100 shifts by 0 and keeps the carry, while Rm = 0x120 shifts
  // by 32, so LSL gives 0 with bit 0 of Rn as the carry.
  const auto r = Shift_C(c.R(n), type, c.R(m) & 0xFFu, c.state().c);
  write_logical(c, d, r.result, r.carry, S != 0);
}

}  // namespace

void LSL_reg_T2(Cpu& c, u32 S, u32 n, u32 d, u32 m) {
  shift_reg32(c, SRType::LSL, S, n, d, m);
}
void LSR_reg_T2(Cpu& c, u32 S, u32 n, u32 d, u32 m) {
  shift_reg32(c, SRType::LSR, S, n, d, m);
}
void ASR_reg_T2(Cpu& c, u32 S, u32 n, u32 d, u32 m) {
  shift_reg32(c, SRType::ASR, S, n, d, m);
}
void ROR_reg_T2(Cpu& c, u32 S, u32 n, u32 d, u32 m) {
  shift_reg32(c, SRType::ROR, S, n, d, m);
}

// ---- Miscellaneous operations -----------------------------------------------------------------

namespace {

// These encodings carry Rm twice; the two copies differing is UNPREDICTABLE, as is SP or PC:
// this core: UNDEFINED.
u32 misc_operand(Cpu& c, u32 m2, u32 d, u32 m) {
  // The check runs inside the operand read, so each caller below has it done before its write to
  // Rd.
  undefined_if(c, m2 != m || BadReg(d) || BadReg(m));
  return c.R(m);
}

}  // namespace

void REV_T2(Cpu& c, u32 m2, u32 d, u32 m) {
  c.W(d, byte_reverse(misc_operand(c, m2, d, m)));
}
void REV16_T2(Cpu& c, u32 m2, u32 d, u32 m) {
  // Reversing all four bytes also swaps the halfwords, and the rotation swaps them back:
  // 0x11223344 becomes 0x44332211, then 0x22114433.
  c.W(d, ROR(byte_reverse(misc_operand(c, m2, d, m)), 16));
}
void RBIT_T1(Cpu& c, u32 m2, u32 d, u32 m) {
  c.W(d, bit_reverse(misc_operand(c, m2, d, m)));
}
void REVSH_T2(Cpu& c, u32 m2, u32 d, u32 m) {
  // The full reversal puts the swapped low halfword on top, so it is shifted down before its sign
  // is extended: 0x11223380 gives 0x8033, then 0xFFFF8033.
  c.W(d, SignExtend(byte_reverse(misc_operand(c, m2, d, m)) >> 16, 16));
}
void CLZ_T1(Cpu& c, u32 m2, u32 d, u32 m) {
  // countl_zero is defined for zero and returns 32, the result CLZ needs there; an operand of 1
  // gives 31.
  c.W(d, static_cast<u32>(std::countl_zero(misc_operand(c, m2, d, m))));
}

}  // namespace core::insn
