// The base Thumb instructions of ARMv7-M: one function per encoding, named as the manual names
// the instruction and its encoding, its parameters the encoding's fields.
#pragma once

#include <cstdint>

#include "core/cpu.h"

namespace core::insn {

using u32 = std::uint32_t;

// 16-bit
void MOV_imm_T1(Cpu& c, u32 d, u32 imm8);
void ADD_reg_T2(Cpu& c, u32 DN, u32 m, u32 dn);
void B_T1(Cpu& c, u32 cond, u32 imm8);
void B_T2(Cpu& c, u32 imm11);
void BX_T1(Cpu& c, u32 m);
void BKPT_T1(Cpu& c, u32 imm8);
void NOP_T1(Cpu& c);

// 32-bit
void BL_T1(Cpu& c, u32 S, u32 imm10, u32 J1, u32 J2, u32 imm11);

}  // namespace core::insn
