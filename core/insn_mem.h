// The loads and stores: single, dual, multiple, exclusive, the table branches and the memory
// hints; one function per encoding. The single loads and stores of every size share their
// addressing forms (mem::), each encoding's function naming the form with its size and
// extension.
#pragma once

#include <cstdint>

#include "core/arith.h"
#include "core/cpu.h"

namespace core::insn {

using u32 = std::uint32_t;

namespace mem {

inline constexpr u32 kSp = 13, kLr = 14, kPc = 15;

using arm::BadReg;

// Where a single access goes, and the base's value after it when it writes back.
struct Address {
  u32 address;
  u32 offset_addr;
  bool wback;
};

// The immediate forms: offset (index, no writeback), pre-indexed (index, writeback) or
// post-indexed (no index, writeback), adding or subtracting the offset.
inline Address indexed(const Cpu& c, u32 n, u32 imm32, bool index, bool add, bool wback) {
  const u32 base = c.R(n);
  const u32 offset_addr = add ? base + imm32 : base - imm32;
  return {index ? offset_addr : base, offset_addr, wback};
}
inline Address offset(const Cpu& c, u32 n, u32 imm32) {
  return indexed(c, n, imm32, true, true, false);
}
// Literal: from the word-aligned PC.
inline Address literal(const Cpu& c, u32 imm32, bool add) {
  const u32 base = c.pc_aligned();
  const u32 address = add ? base + imm32 : base - imm32;
  return {address, address, false};
}
// Register offset, shifted left by 0-3.
inline Address reg_offset(const Cpu& c, u32 n, u32 m, u32 shift) {
  return offset(c, n, c.R(m) << shift);
}
// The T3/T4 forms with P, U and W. P and W both clear is another encoding's space.
inline Address imm8_form(Cpu& c, u32 n, u32 t, u32 P, u32 U, u32 W, u32 imm8) {
  if (P == 0 && W == 0) c.undefined();
  // UNPREDICTABLE: writeback to the register transferred; this core: UNDEFINED.
  if (W == 1 && n == t) c.undefined();
  return indexed(c, n, imm8, P == 1, U == 1, W == 1);
}
// A single load of `Size` bytes, zero or sign extended. A load to PC must be word aligned
// (UNPREDICTABLE otherwise; this core: an UNALIGNED fault) and goes through LoadWritePC.
template <unsigned Size, bool Sign>
[[gnu::always_inline]] inline void load(Cpu& c, u32 t, u32 n, const Address& a) {
  u32 data = t == kPc ? c.read_a(a.address, 4) : c.read_u(a.address, Size);
  if constexpr (Sign) data = arm::SignExtend(data, 8 * Size);
  if (a.wback) c.W(n, a.offset_addr);
  if (t == kPc) {
    c.load_write_pc(data);
  } else {
    c.W(t, data);
  }
}

template <unsigned Size>
[[gnu::always_inline]] inline void store(Cpu& c, u32 t, u32 n, const Address& a) {
  c.write_u(a.address, Size, c.R(t));
  if (a.wback) c.W(n, a.offset_addr);
}
// The register checks of the 32-bit forms. A byte or halfword load to SP or PC (PC where it is
// not a hint) and a store of PC, of SP as a byte or halfword, or to a PC-relative address are
// UNPREDICTABLE or UNDEFINED; this core: UNDEFINED.
void check_load(Cpu& c, u32 t, unsigned size);
void check_store(Cpu& c, u32 n, u32 t, unsigned size);
// UNPREDICTABLE: an offset register of SP or PC; this core: UNDEFINED.
void check_offset(Cpu& c, u32 m);

// The 16-bit forms, for every size: an offset of imm5 scaled by the size, or a register.
template <unsigned Size, bool Sign>
void load_imm5(Cpu& c, u32 imm5, u32 n, u32 t) {
  load<Size, Sign>(c, t, n, offset(c, n, imm5 * Size));
}
template <unsigned Size, bool Sign>
void load_reg16(Cpu& c, u32 m, u32 n, u32 t) {
  load<Size, Sign>(c, t, n, reg_offset(c, n, m, 0));
}
template <unsigned Size>
void store_imm5(Cpu& c, u32 imm5, u32 n, u32 t) {
  store<Size>(c, t, n, offset(c, n, imm5 * Size));
}
template <unsigned Size>
void store_reg16(Cpu& c, u32 m, u32 n, u32 t) {
  store<Size>(c, t, n, reg_offset(c, n, m, 0));
}

// The 32-bit load forms, for every size.
template <unsigned Size, bool Sign>
void load_imm12(Cpu& c, u32 n, u32 t, u32 imm12) {
  check_load(c, t, Size);
  load<Size, Sign>(c, t, n, offset(c, n, imm12));
}
template <unsigned Size, bool Sign>
void load_imm8(Cpu& c, u32 n, u32 t, u32 P, u32 U, u32 W, u32 imm8) {
  check_load(c, t, Size);
  load<Size, Sign>(c, t, n, imm8_form(c, n, t, P, U, W, imm8));
}
template <unsigned Size, bool Sign>
void load_lit(Cpu& c, u32 U, u32 t, u32 imm12) {
  check_load(c, t, Size);
  load<Size, Sign>(c, t, kPc, literal(c, imm12, U == 1));
}
template <unsigned Size, bool Sign>
void load_reg(Cpu& c, u32 n, u32 t, u32 imm2, u32 m) {
  check_load(c, t, Size);
  check_offset(c, m);
  load<Size, Sign>(c, t, n, reg_offset(c, n, m, imm2));
}
// The unprivileged forms: with no MPU on this core they access as the normal forms do.
// UNPREDICTABLE: a target of SP or PC; this core: UNDEFINED.
template <unsigned Size, bool Sign>
void load_unprivileged(Cpu& c, u32 n, u32 t, u32 imm8) {
  if (BadReg(t)) c.undefined();
  load<Size, Sign>(c, t, n, offset(c, n, imm8));
}

// The 32-bit store forms, for every size.
template <unsigned Size>
void store_imm12(Cpu& c, u32 n, u32 t, u32 imm12) {
  check_store(c, n, t, Size);
  store<Size>(c, t, n, offset(c, n, imm12));
}
template <unsigned Size>
void store_imm8(Cpu& c, u32 n, u32 t, u32 P, u32 U, u32 W, u32 imm8) {
  check_store(c, n, t, Size);
  store<Size>(c, t, n, imm8_form(c, n, t, P, U, W, imm8));
}
template <unsigned Size>
void store_reg(Cpu& c, u32 n, u32 t, u32 imm2, u32 m) {
  check_store(c, n, t, Size);
  check_offset(c, m);
  store<Size>(c, t, n, reg_offset(c, n, m, imm2));
}
template <unsigned Size>
void store_unprivileged(Cpu& c, u32 n, u32 t, u32 imm8) {
  if (n == kPc || BadReg(t)) c.undefined();
  store<Size>(c, t, n, offset(c, n, imm8));
}

// Memory hints: no effect.
void hint(Cpu& c);
void preload(Cpu& c, u32 n_or_U, u32 imm);
void preload_reg(Cpu& c, u32 n, u32 imm2, u32 m);

inline constexpr bool kSigned = true, kUnsigned = false;

}  // namespace mem

// ---- 16-bit --------------------------------------------------------------------------------
inline constexpr auto& LDR_imm_T1 = mem::load_imm5<4, mem::kUnsigned>;
inline constexpr auto& LDRB_imm_T1 = mem::load_imm5<1, mem::kUnsigned>;
inline constexpr auto& LDRH_imm_T1 = mem::load_imm5<2, mem::kUnsigned>;
inline constexpr auto& STR_imm_T1 = mem::store_imm5<4>;
inline constexpr auto& STRB_imm_T1 = mem::store_imm5<1>;
inline constexpr auto& STRH_imm_T1 = mem::store_imm5<2>;
inline constexpr auto& LDR_reg_T1 = mem::load_reg16<4, mem::kUnsigned>;
inline constexpr auto& LDRB_reg_T1 = mem::load_reg16<1, mem::kUnsigned>;
inline constexpr auto& LDRH_reg_T1 = mem::load_reg16<2, mem::kUnsigned>;
inline constexpr auto& LDRSB_reg_T1 = mem::load_reg16<1, mem::kSigned>;
inline constexpr auto& LDRSH_reg_T1 = mem::load_reg16<2, mem::kSigned>;
inline constexpr auto& STR_reg_T1 = mem::store_reg16<4>;
inline constexpr auto& STRB_reg_T1 = mem::store_reg16<1>;
inline constexpr auto& STRH_reg_T1 = mem::store_reg16<2>;
void LDR_imm_T2(Cpu& c, u32 t, u32 imm8);  // [SP, #imm8 << 2]
void STR_imm_T2(Cpu& c, u32 t, u32 imm8);  // [SP, #imm8 << 2]
void LDR_lit_T1(Cpu& c, u32 t, u32 imm8);
void LDM_T1(Cpu& c, u32 n, u32 list);
void STM_T1(Cpu& c, u32 n, u32 list);
void PUSH_T1(Cpu& c, u32 M, u32 list);
void POP_T1(Cpu& c, u32 P, u32 list);

// ---- 32-bit: single loads ------------------------------------------------------------------
void POP_T3(Cpu& c, u32 t);
inline constexpr auto& LDR_imm_T3 = mem::load_imm12<4, mem::kUnsigned>;
inline constexpr auto& LDR_imm_T4 = mem::load_imm8<4, mem::kUnsigned>;
inline constexpr auto& LDR_lit_T2 = mem::load_lit<4, mem::kUnsigned>;
inline constexpr auto& LDR_reg_T2 = mem::load_reg<4, mem::kUnsigned>;
inline constexpr auto& LDRT_T1 = mem::load_unprivileged<4, mem::kUnsigned>;
inline constexpr auto& LDRB_imm_T2 = mem::load_imm12<1, mem::kUnsigned>;
inline constexpr auto& LDRB_imm_T3 = mem::load_imm8<1, mem::kUnsigned>;
inline constexpr auto& LDRB_lit_T1 = mem::load_lit<1, mem::kUnsigned>;
inline constexpr auto& LDRB_reg_T2 = mem::load_reg<1, mem::kUnsigned>;
inline constexpr auto& LDRBT_T1 = mem::load_unprivileged<1, mem::kUnsigned>;
inline constexpr auto& LDRH_imm_T2 = mem::load_imm12<2, mem::kUnsigned>;
inline constexpr auto& LDRH_imm_T3 = mem::load_imm8<2, mem::kUnsigned>;
inline constexpr auto& LDRH_lit_T1 = mem::load_lit<2, mem::kUnsigned>;
inline constexpr auto& LDRH_reg_T2 = mem::load_reg<2, mem::kUnsigned>;
inline constexpr auto& LDRHT_T1 = mem::load_unprivileged<2, mem::kUnsigned>;
inline constexpr auto& LDRSB_imm_T1 = mem::load_imm12<1, mem::kSigned>;
inline constexpr auto& LDRSB_imm_T2 = mem::load_imm8<1, mem::kSigned>;
inline constexpr auto& LDRSB_lit_T1 = mem::load_lit<1, mem::kSigned>;
inline constexpr auto& LDRSB_reg_T2 = mem::load_reg<1, mem::kSigned>;
inline constexpr auto& LDRSBT_T1 = mem::load_unprivileged<1, mem::kSigned>;
inline constexpr auto& LDRSH_imm_T1 = mem::load_imm12<2, mem::kSigned>;
inline constexpr auto& LDRSH_imm_T2 = mem::load_imm8<2, mem::kSigned>;
inline constexpr auto& LDRSH_lit_T1 = mem::load_lit<2, mem::kSigned>;
inline constexpr auto& LDRSH_reg_T2 = mem::load_reg<2, mem::kSigned>;
inline constexpr auto& LDRSHT_T1 = mem::load_unprivileged<2, mem::kSigned>;

// ---- 32-bit: single stores -----------------------------------------------------------------
void PUSH_T3(Cpu& c, u32 t);
inline constexpr auto& STR_imm_T3 = mem::store_imm12<4>;
inline constexpr auto& STR_imm_T4 = mem::store_imm8<4>;
inline constexpr auto& STR_reg_T2 = mem::store_reg<4>;
inline constexpr auto& STRT_T1 = mem::store_unprivileged<4>;
inline constexpr auto& STRB_imm_T2 = mem::store_imm12<1>;
inline constexpr auto& STRB_imm_T3 = mem::store_imm8<1>;
inline constexpr auto& STRB_reg_T2 = mem::store_reg<1>;
inline constexpr auto& STRBT_T1 = mem::store_unprivileged<1>;
inline constexpr auto& STRH_imm_T2 = mem::store_imm12<2>;
inline constexpr auto& STRH_imm_T3 = mem::store_imm8<2>;
inline constexpr auto& STRH_reg_T2 = mem::store_reg<2>;
inline constexpr auto& STRHT_T1 = mem::store_unprivileged<2>;

// ---- 32-bit: dual, multiple ----------------------------------------------------------------
void LDRD_lit_T1(Cpu& c, u32 P, u32 U, u32 W, u32 t, u32 t2, u32 imm8);
void LDRD_imm_T1(Cpu& c, u32 P, u32 U, u32 W, u32 n, u32 t, u32 t2, u32 imm8);
void STRD_imm_T1(Cpu& c, u32 P, u32 U, u32 W, u32 n, u32 t, u32 t2, u32 imm8);
void POP_T2(Cpu& c, u32 P, u32 M, u32 list);
void PUSH_T2(Cpu& c, u32 M, u32 list);
void LDM_T2(Cpu& c, u32 W, u32 n, u32 P, u32 M, u32 list);
void LDMDB_T1(Cpu& c, u32 W, u32 n, u32 P, u32 M, u32 list);
void STM_T2(Cpu& c, u32 W, u32 n, u32 M, u32 list);
void STMDB_T1(Cpu& c, u32 W, u32 n, u32 M, u32 list);

// ---- 32-bit: exclusives, table branches, hints ---------------------------------------------
void LDREX_T1(Cpu& c, u32 n, u32 t, u32 imm8);
void LDREXB_T1(Cpu& c, u32 n, u32 t);
void LDREXH_T1(Cpu& c, u32 n, u32 t);
void STREX_T1(Cpu& c, u32 n, u32 t, u32 d, u32 imm8);
void STREXB_T1(Cpu& c, u32 n, u32 t, u32 d);
void STREXH_T1(Cpu& c, u32 n, u32 t, u32 d);
void CLREX_T1(Cpu& c);
void TBB_T1(Cpu& c, u32 n, u32 m);
void TBH_T1(Cpu& c, u32 n, u32 m);
inline constexpr auto& PLD_imm_T1 = mem::preload;
inline constexpr auto& PLD_imm_T2 = mem::preload;
inline constexpr auto& PLD_lit_T1 = mem::preload;
inline constexpr auto& PLD_reg_T1 = mem::preload_reg;
inline constexpr auto& PLI_imm_T1 = mem::preload;
inline constexpr auto& PLI_imm_T2 = mem::preload;
inline constexpr auto& PLI_lit_T3 = mem::preload;
inline constexpr auto& PLI_reg_T1 = mem::preload_reg;
inline constexpr auto& Memory_hint_unallocated = mem::hint;

}  // namespace core::insn
