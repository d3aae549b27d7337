// The base Thumb instructions, each as the manual's pseudocode has it.
#include "core/insn_base.h"

#include "core/arith.h"

namespace core::insn {

using namespace arm;

void MOV_imm_T1(Cpu& c, u32 d, u32 imm8) {
  // MOVS outside an IT block, MOV inside it.
  c.W(d, imm8);
  if (!c.state().in_it_block()) {
    c.state().n = false;
    c.state().z = imm8 == 0;
  }
}

void ADD_reg_T2(Cpu& c, u32 DN, u32 m, u32 dn) {
  const u32 d = DN << 3 | dn;
  const auto r = AddWithCarry(c.R(d), c.R(m), false);
  if (d == 15) {
    c.alu_write_pc(r.result);
  } else {
    c.W(d, r.result);
  }
}

void B_T1(Cpu& c, u32 cond, u32 imm8) {
  if (cond == 0xE) c.undefined();  // the permanently undefined UDF space
  if (cond == 0xF) c.undefined();  // SVC's space; never reached (SVC comes first)
  if (c.condition_passed(cond)) c.branch_write_pc(c.R(15) + SignExtend(imm8 << 1, 9));
}

void B_T2(Cpu& c, u32 imm11) {
  const u32 target = c.R(15) + SignExtend(imm11 << 1, 12);
  if (target == c.pc() && !c.state().in_it_block()) {
    c.exit_before(Exit::SelfLoop);
    return;
  }
  c.branch_write_pc(target);
}

void BX_T1(Cpu& c, u32 m) {
  c.bx_write_pc(c.R(m));
}

void BKPT_T1(Cpu& c, u32 imm8) {
  c.set_bkpt_imm(static_cast<std::uint8_t>(imm8));
  c.exit_after(Exit::Bkpt);
}

void NOP_T1(Cpu&) {}

void BL_T1(Cpu& c, u32 S, u32 imm10, u32 J1, u32 J2, u32 imm11) {
  const u32 I1 = ~(J1 ^ S) & 1u, I2 = ~(J2 ^ S) & 1u;
  const u32 imm32 = SignExtend(S << 24 | I1 << 23 | I2 << 22 | imm10 << 12 | imm11 << 1, 25);
  c.W(14, c.next_pc() | 1u);
  c.branch_write_pc(c.R(15) + imm32);
}

}  // namespace core::insn
