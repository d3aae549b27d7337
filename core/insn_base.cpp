// The base Thumb instructions, each as the manual's pseudocode has it: the 16-bit data
// processing, and the branches of both widths.
#include "core/insn_base.h"

namespace core::insn {

using namespace arm;
using namespace ops;

namespace {

// The 16-bit data-processing rule: flags are set outside an IT block only.
bool outside_it(const Cpu& c) {
  return !c.state().in_it_block();
}

void shift_imm16(Cpu& c, u32 type, u32 imm5, u32 m, u32 d) {
  const ImmShift s = DecodeImmShift(type, imm5);
  const ResultCarry r = Shift_C(c.R(m), s.type, s.amount, c.state().c);
  write_logical(c, d, r.result, r.carry, outside_it(c));
}

// The shift amount is the bottom byte of Rm.
void shift_reg16(Cpu& c, SRType type, u32 m, u32 dn) {
  const ResultCarry r = Shift_C(c.R(dn), type, c.R(m) & 0xFFu, c.state().c);
  write_logical(c, dn, r.result, r.carry, outside_it(c));
}

// A register operand with no shift: the carry stays as it was.
void logical16(Cpu& c, u32 d, u32 result) {
  write_logical(c, d, result, c.state().c, outside_it(c));
}

void arith16(Cpu& c, u32 d, const ResultCarryOverflow& r) {
  write_arith(c, d, r, outside_it(c));
}

}  // namespace

// MOVS Rd, Rm. UNPREDICTABLE inside an IT block; this core: as LSL #0 there, no flags.
void MOV_reg_T2(Cpu& c, u32 m, u32 d) {
  logical16(c, d, c.R(m));
}

void LSL_imm_T1(Cpu& c, u32 imm5, u32 m, u32 d) {
  shift_imm16(c, 0, imm5, m, d);
}
void LSR_imm_T1(Cpu& c, u32 imm5, u32 m, u32 d) {
  shift_imm16(c, 1, imm5, m, d);
}
void ASR_imm_T1(Cpu& c, u32 imm5, u32 m, u32 d) {
  shift_imm16(c, 2, imm5, m, d);
}

void ADD_reg_T1(Cpu& c, u32 m, u32 n, u32 d) {
  arith16(c, d, AddWithCarry(c.R(n), c.R(m), false));
}
void SUB_reg_T1(Cpu& c, u32 m, u32 n, u32 d) {
  arith16(c, d, AddWithCarry(c.R(n), ~c.R(m), true));
}
void ADD_imm_T1(Cpu& c, u32 imm3, u32 n, u32 d) {
  arith16(c, d, AddWithCarry(c.R(n), imm3, false));
}
void SUB_imm_T1(Cpu& c, u32 imm3, u32 n, u32 d) {
  arith16(c, d, AddWithCarry(c.R(n), ~imm3, true));
}

// MOVS outside an IT block, MOV inside it; the carry is unchanged.
void MOV_imm_T1(Cpu& c, u32 d, u32 imm8) {
  logical16(c, d, imm8);
}
void CMP_imm_T1(Cpu& c, u32 n, u32 imm8) {
  set_nzcv(c.state(), AddWithCarry(c.R(n), ~imm8, true));
}
void ADD_imm_T2(Cpu& c, u32 dn, u32 imm8) {
  arith16(c, dn, AddWithCarry(c.R(dn), imm8, false));
}
void SUB_imm_T2(Cpu& c, u32 dn, u32 imm8) {
  arith16(c, dn, AddWithCarry(c.R(dn), ~imm8, true));
}

void AND_reg_T1(Cpu& c, u32 m, u32 dn) {
  logical16(c, dn, c.R(dn) & c.R(m));
}
void EOR_reg_T1(Cpu& c, u32 m, u32 dn) {
  logical16(c, dn, c.R(dn) ^ c.R(m));
}
void LSL_reg_T1(Cpu& c, u32 m, u32 dn) {
  shift_reg16(c, SRType::LSL, m, dn);
}
void LSR_reg_T1(Cpu& c, u32 m, u32 dn) {
  shift_reg16(c, SRType::LSR, m, dn);
}
void ASR_reg_T1(Cpu& c, u32 m, u32 dn) {
  shift_reg16(c, SRType::ASR, m, dn);
}
void ADC_reg_T1(Cpu& c, u32 m, u32 dn) {
  arith16(c, dn, AddWithCarry(c.R(dn), c.R(m), c.state().c));
}
void SBC_reg_T1(Cpu& c, u32 m, u32 dn) {
  arith16(c, dn, AddWithCarry(c.R(dn), ~c.R(m), c.state().c));
}
void ROR_reg_T1(Cpu& c, u32 m, u32 dn) {
  shift_reg16(c, SRType::ROR, m, dn);
}
void TST_reg_T1(Cpu& c, u32 m, u32 n) {
  set_nz(c.state(), c.R(n) & c.R(m));
}
// NEGS: 0 - Rn.
void RSB_imm_T1(Cpu& c, u32 n, u32 d) {
  arith16(c, d, AddWithCarry(~c.R(n), 0, true));
}
void CMP_reg_T1(Cpu& c, u32 m, u32 n) {
  set_nzcv(c.state(), AddWithCarry(c.R(n), ~c.R(m), true));
}
void CMN_reg_T1(Cpu& c, u32 m, u32 n) {
  set_nzcv(c.state(), AddWithCarry(c.R(n), c.R(m), false));
}
void ORR_reg_T1(Cpu& c, u32 m, u32 dn) {
  logical16(c, dn, c.R(dn) | c.R(m));
}
// MULS: N and Z from the low 32 bits of the product; C and V unchanged.
void MUL_T1(Cpu& c, u32 n, u32 dm) {
  logical16(c, dm, c.R(n) * c.R(dm));
}
void BIC_reg_T1(Cpu& c, u32 m, u32 dn) {
  logical16(c, dn, c.R(dn) & ~c.R(m));
}
void MVN_reg_T1(Cpu& c, u32 m, u32 d) {
  logical16(c, d, ~c.R(m));
}

// ADD Rdn, Rm with high registers (SP and PC among them), no flags; to PC: ALUWritePC.
// UNPREDICTABLE with both PC; this core: UNDEFINED.
void ADD_reg_T2(Cpu& c, u32 DN, u32 m, u32 dn) {
  const u32 d = DN << 3 | dn;
  undefined_if(c, d == 15 && m == 15);
  const auto r = AddWithCarry(c.R(d), c.R(m), false);
  if (d == 15) {
    c.alu_write_pc(r.result);
  } else {
    c.W(d, r.result);
  }
}

// UNPREDICTABLE with PC as either operand; this core: UNDEFINED. Two low registers (also
// UNPREDICTABLE) compare as CMP (register) T1 would.
void CMP_reg_T2(Cpu& c, u32 N, u32 m, u32 n) {
  const u32 rn = N << 3 | n;
  undefined_if(c, rn == 15 || m == 15);
  set_nzcv(c.state(), AddWithCarry(c.R(rn), ~c.R(m), true));
}

// MOV Rd, Rm with high registers, no flags; to PC: BranchWritePC (no interworking).
void MOV_reg_T1(Cpu& c, u32 D, u32 m, u32 d) {
  const u32 rd = D << 3 | d;
  const u32 result = c.R(m);
  if (rd == 15) {
    c.alu_write_pc(result);
  } else {
    c.W(rd, result);
  }
}

void BX_T1(Cpu& c, u32 m) {
  c.bx_write_pc(c.R(m));
}

// BLXWritePC: interworking (bit 0 is the Thumb bit) but never an exception return. UNPREDICTABLE
// with PC; this core: UNDEFINED.
void BLX_reg_T1(Cpu& c, u32 m) {
  undefined_if(c, m == 15);
  const u32 target = c.R(m);
  c.W(14, c.next_pc() | 1u);
  c.set_thumb((target & 1u) != 0);
  c.branch_write_pc(target);
}

void ADR_T1(Cpu& c, u32 d, u32 imm8) {
  c.W(d, c.pc_aligned() + (imm8 << 2));
}
void ADD_SP_imm_T1(Cpu& c, u32 d, u32 imm8) {
  c.W(d, c.R(13) + (imm8 << 2));
}
void ADD_SP_imm_T2(Cpu& c, u32 imm7) {
  c.W(13, c.R(13) + (imm7 << 2));
}
void SUB_SP_imm_T1(Cpu& c, u32 imm7) {
  c.W(13, c.R(13) - (imm7 << 2));
}

// CBZ and CBNZ. UNPREDICTABLE inside an IT block; this core: runs as it would outside one.
void CBZ_T1(Cpu& c, u32 nonzero, u32 imm6, u32 n) {
  if ((c.R(n) == 0) != (nonzero != 0)) c.branch_write_pc(c.R(15) + (imm6 << 1));
}

void SXTH_T1(Cpu& c, u32 m, u32 d) {
  c.W(d, SignExtend(c.R(m), 16));
}
void SXTB_T1(Cpu& c, u32 m, u32 d) {
  c.W(d, SignExtend(c.R(m), 8));
}
void UXTH_T1(Cpu& c, u32 m, u32 d) {
  c.W(d, c.R(m) & 0xFFFFu);
}
void UXTB_T1(Cpu& c, u32 m, u32 d) {
  c.W(d, c.R(m) & 0xFFu);
}

void REV_T1(Cpu& c, u32 m, u32 d) {
  c.W(d, byte_reverse(c.R(m)));
}
void REV16_T1(Cpu& c, u32 m, u32 d) {
  c.W(d, ROR(byte_reverse(c.R(m)), 16));
}
void REVSH_T1(Cpu& c, u32 m, u32 d) {
  c.W(d, SignExtend(byte_reverse(c.R(m)) >> 16, 16));
}

void BKPT_T1(Cpu& c, u32 imm8) {
  c.set_bkpt_imm(static_cast<std::uint8_t>(imm8));
  c.exit_after(Exit::Bkpt);
}

void UDF_T1(Cpu& c, u32) {
  c.undefined();
}

void SVC_T1(Cpu& c, u32) {
  c.exit_after(Exit::Svc);
}

// The only instructions that check their own condition (the IT block's is checked by the loop).
// Inside an IT block a conditional branch is UNPREDICTABLE; this core: it checks its condition
// as it would outside one.
// The condition known at compile time is the flags it names, not a row of the table.
template <u32 kCond>
void B_T1(Cpu& c, u32 imm8) {
  const State& s = c.state();
  bool holds = true;
  if constexpr ((kCond >> 1) == 0) holds = s.z;
  if constexpr ((kCond >> 1) == 1) holds = s.c;
  if constexpr ((kCond >> 1) == 2) holds = s.n;
  if constexpr ((kCond >> 1) == 3) holds = s.v;
  if constexpr ((kCond >> 1) == 4) holds = s.c && !s.z;
  if constexpr ((kCond >> 1) == 5) holds = s.n == s.v;
  if constexpr ((kCond >> 1) == 6) holds = s.n == s.v && !s.z;
  if constexpr ((kCond & 1u) != 0) holds = !holds;
  if (holds) c.branch_write_pc(c.R(15) + SignExtend(imm8 << 1, 9));
}
template void B_T1<0x0>(Cpu&, u32);
template void B_T1<0x1>(Cpu&, u32);
template void B_T1<0x2>(Cpu&, u32);
template void B_T1<0x3>(Cpu&, u32);
template void B_T1<0x4>(Cpu&, u32);
template void B_T1<0x5>(Cpu&, u32);
template void B_T1<0x6>(Cpu&, u32);
template void B_T1<0x7>(Cpu&, u32);
template void B_T1<0x8>(Cpu&, u32);
template void B_T1<0x9>(Cpu&, u32);
template void B_T1<0xA>(Cpu&, u32);
template void B_T1<0xB>(Cpu&, u32);
template void B_T1<0xC>(Cpu&, u32);
template void B_T1<0xD>(Cpu&, u32);

namespace {

// An unconditional branch to itself outside an IT block: the firmware stopped in a loop, the
// run ends before it.
void branch_or_self_loop(Cpu& c, u32 target) {
  if (target == c.pc() && !c.state().in_it_block()) {
    c.exit_before(Exit::SelfLoop);
    return;
  }
  c.branch_write_pc(target);
}

}  // namespace

void B_T2(Cpu& c, u32 imm11) {
  branch_or_self_loop(c, c.R(15) + SignExtend(imm11 << 1, 12));
}

template <u32 kCond>
void B_T3(Cpu& c, u32 S, u32 cond, u32 imm17, u32 J1, u32 J2) {
  const u32 imm32 = SignExtend(S << 20 | J2 << 19 | J1 << 18 | imm17 << 1, 21);
  if (c.condition_passed(kCond | cond)) c.branch_write_pc(c.R(15) + imm32);
}
template void B_T3<0x0>(Cpu&, u32, u32, u32, u32, u32);
template void B_T3<0x8>(Cpu&, u32, u32, u32, u32, u32);
template void B_T3<0xC>(Cpu&, u32, u32, u32, u32, u32);

namespace {

// I1 = NOT(J1 EOR S), I2 = NOT(J2 EOR S): the 25-bit offset of B T4 and BL.
u32 branch_offset24(u32 S, u32 J1, u32 J2, u32 imm21) {
  const u32 I1 = ~(J1 ^ S) & 1u, I2 = ~(J2 ^ S) & 1u;
  return SignExtend(S << 24 | I1 << 23 | I2 << 22 | imm21 << 1, 25);
}

}  // namespace

void B_T4(Cpu& c, u32 S, u32 imm21, u32 J1, u32 J2) {
  branch_or_self_loop(c, c.R(15) + branch_offset24(S, J1, J2, imm21));
}

void BL_T1(Cpu& c, u32 S, u32 imm10, u32 J1, u32 J2, u32 imm11) {
  const u32 imm32 = branch_offset24(S, J1, J2, imm10 << 11 | imm11);
  c.W(14, c.next_pc() | 1u);
  c.branch_write_pc(c.R(15) + imm32);
}

}  // namespace core::insn
