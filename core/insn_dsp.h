// The DSP extension's instructions and the multiplies and divides: one function per encoding.
#pragma once

#include <cstdint>

#include "core/cpu.h"

namespace core::insn {

using u32 = std::uint32_t;

// The manual's "if d IN {13,15} || ... then UNPREDICTABLE" for these instructions: this core
// takes such an encoding as UNDEFINED.
template <typename... Regs>
inline void undefined_if_sp_or_pc(Cpu& c, Regs... regs) {
  if (((regs == 13u || regs == 15u) || ...)) c.undefined();
}

// 32-bit multiplies and divides (core/insn_dsp_multiply.cpp).
void MUL_T2(Cpu& c, u32 n, u32 d, u32 m);
void MLA_T1(Cpu& c, u32 n, u32 a, u32 d, u32 m);
void MLS_T1(Cpu& c, u32 n, u32 a, u32 d, u32 m);
void SMULL_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m);
void UMULL_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m);
void SMLAL_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m);
void UMLAL_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m);
void UMAAL_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 m);
void SDIV_T1(Cpu& c, u32 n, u32 d, u32 m);
void UDIV_T1(Cpu& c, u32 n, u32 d, u32 m);

// The DSP multiplies (core/insn_dsp_multiply.cpp). N and M pick the top (1) or bottom (0)
// halfword of Rn and Rm; X (M in the manual's SMLAD) swaps Rm's halfwords; R rounds.
void SMUL_xy_T1(Cpu& c, u32 n, u32 d, u32 N, u32 M, u32 m);
void SMLA_xy_T1(Cpu& c, u32 n, u32 a, u32 d, u32 N, u32 M, u32 m);
void SMULW_y_T1(Cpu& c, u32 n, u32 d, u32 M, u32 m);
void SMLAW_y_T1(Cpu& c, u32 n, u32 a, u32 d, u32 M, u32 m);
void SMUAD_T1(Cpu& c, u32 n, u32 d, u32 X, u32 m);
void SMLAD_T1(Cpu& c, u32 n, u32 a, u32 d, u32 X, u32 m);
void SMUSD_T1(Cpu& c, u32 n, u32 d, u32 X, u32 m);
void SMLSD_T1(Cpu& c, u32 n, u32 a, u32 d, u32 X, u32 m);
void SMMUL_T1(Cpu& c, u32 n, u32 d, u32 R, u32 m);
void SMMLA_T1(Cpu& c, u32 n, u32 a, u32 d, u32 R, u32 m);
void SMMLS_T1(Cpu& c, u32 n, u32 a, u32 d, u32 R, u32 m);
void SMLAL_xy_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 N, u32 M, u32 m);
void SMLALD_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 X, u32 m);
void SMLSLD_T1(Cpu& c, u32 n, u32 dLo, u32 dHi, u32 X, u32 m);

// Saturating arithmetic (core/insn_dsp.cpp).
void QADD_T1(Cpu& c, u32 n, u32 d, u32 m);
void QDADD_T1(Cpu& c, u32 n, u32 d, u32 m);
void QSUB_T1(Cpu& c, u32 n, u32 d, u32 m);
void QDSUB_T1(Cpu& c, u32 n, u32 d, u32 m);
void SSAT_T1(Cpu& c, u32 sh, u32 n, u32 imm5, u32 d, u32 sat_imm);
void USAT_T1(Cpu& c, u32 sh, u32 n, u32 imm5, u32 d, u32 sat_imm);
void SSAT16_T1(Cpu& c, u32 n, u32 d, u32 sat_imm);
void USAT16_T1(Cpu& c, u32 n, u32 d, u32 sat_imm);

// The SIMD adds and subtracts (core/insn_dsp.cpp): Rd from Rn and Rm lane by lane; each name
// with how its lanes' results are formed and which lanes meet.
// clang-format off
#define CORE_DSP_PARALLEL(X)                                    \
  X(SADD16, S, Add16) X(SASX, S, Asx) X(SSAX, S, Sax)           \
  X(SSUB16, S, Sub16) X(SADD8, S, Add8) X(SSUB8, S, Sub8)       \
  X(QADD16, Q, Add16) X(QASX, Q, Asx) X(QSAX, Q, Sax)           \
  X(QSUB16, Q, Sub16) X(QADD8, Q, Add8) X(QSUB8, Q, Sub8)       \
  X(SHADD16, SH, Add16) X(SHASX, SH, Asx) X(SHSAX, SH, Sax)     \
  X(SHSUB16, SH, Sub16) X(SHADD8, SH, Add8) X(SHSUB8, SH, Sub8) \
  X(UADD16, U, Add16) X(UASX, U, Asx) X(USAX, U, Sax)           \
  X(USUB16, U, Sub16) X(UADD8, U, Add8) X(USUB8, U, Sub8)       \
  X(UQADD16, UQ, Add16) X(UQASX, UQ, Asx) X(UQSAX, UQ, Sax)     \
  X(UQSUB16, UQ, Sub16) X(UQADD8, UQ, Add8) X(UQSUB8, UQ, Sub8) \
  X(UHADD16, UH, Add16) X(UHASX, UH, Asx) X(UHSAX, UH, Sax)     \
  X(UHSUB16, UH, Sub16) X(UHADD8, UH, Add8) X(UHSUB8, UH, Sub8)
// clang-format on
#define CORE_DSP_DECLARE(name, kind, shape) void name##_T1(Cpu& c, u32 n, u32 d, u32 m);
CORE_DSP_PARALLEL(CORE_DSP_DECLARE)
#undef CORE_DSP_DECLARE

void SEL_T1(Cpu& c, u32 n, u32 d, u32 m);
void USAD8_T1(Cpu& c, u32 n, u32 d, u32 m);
void USADA8_T1(Cpu& c, u32 n, u32 a, u32 d, u32 m);

// Packing and extension (core/insn_dsp.cpp); `rotate` is the rotation in bytes.
void PKHBT_T1(Cpu& c, u32 n, u32 imm5, u32 d, u32 tb, u32 m);
void SXTB_T2(Cpu& c, u32 d, u32 rotate, u32 m);
void SXTH_T2(Cpu& c, u32 d, u32 rotate, u32 m);
void UXTB_T2(Cpu& c, u32 d, u32 rotate, u32 m);
void UXTH_T2(Cpu& c, u32 d, u32 rotate, u32 m);
void SXTB16_T1(Cpu& c, u32 d, u32 rotate, u32 m);
void UXTB16_T1(Cpu& c, u32 d, u32 rotate, u32 m);
void SXTAB_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m);
void SXTAH_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m);
void SXTAB16_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m);
void UXTAB_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m);
void UXTAH_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m);
void UXTAB16_T1(Cpu& c, u32 n, u32 d, u32 rotate, u32 m);

}  // namespace core::insn
