// The loads and stores, each as the manual's pseudocode has it. Every access goes through the
// core's MemA (read_a/write_a: LDM/STM, PUSH/POP of several registers, LDRD/STRD, exclusives,
// a load to PC) or MemU (read_u/write_u: every other single access). A refused access abandons
// the instruction, so each one reads everything first and writes its registers and the base's
// writeback last: a faulting load leaves the registers as they were.
#include "core/insn_mem.h"

#include <array>
#include <bit>
#include <cstring>

#include "core/arith.h"

namespace core::insn {

using namespace arm;

namespace mem {

// The register checks of the 32-bit forms. A byte or halfword load to SP or PC (PC where it is
// not a hint) and a store of PC, of SP as a byte or halfword, or to a PC-relative address are
// UNPREDICTABLE or UNDEFINED; this core: UNDEFINED.
void check_load(Cpu& c, u32 t, unsigned size) {
  if (size != 4 && BadReg(t)) c.undefined();
}
void check_store(Cpu& c, u32 n, u32 t, unsigned size) {
  if (n == kPc || t == kPc || (size != 4 && t == kSp)) c.undefined();
}
// UNPREDICTABLE: an offset register of SP or PC; this core: UNDEFINED.
void check_offset(Cpu& c, u32 m) {
  if (BadReg(m)) c.undefined();
}

// The preload hints do nothing here beyond being instructions, and never fault (an offset
// register of SP or PC, UNPREDICTABLE, is no exception). The halfword loads' encodings with Rt
// of PC are memory hints the architecture does not allocate: NOPs too.
void hint(Cpu&) {}
void preload(Cpu&, u32, u32) {}
void preload_reg(Cpu&, u32, u32, u32) {}

}  // namespace mem

namespace {

using namespace mem;

// The bits set in a register list, counted in place (std::popcount is a library call on a host
// target without a population count instruction).
u32 bit_count(u32 registers) {
  u32 v = registers - ((registers >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0Fu;
  return (v * 0x01010101u) >> 24;
}

// LDM/POP: every word read (MemA) from `address` upwards before any register is written; then
// the registers in order, the base's writeback, and PC last through LoadWritePC. Words in plain
// memory the core reaches directly are read in one go.
void load_multiple(Cpu& c, u32 registers, u32 address, bool wback, u32 n, u32 new_base) {
  std::array<u32, 16> words{};
  if (const std::uint8_t* p = c.direct_words(address, bit_count(registers))) {
    for (u32 left = registers; left != 0; left &= left - 1, p += 4) {
      std::memcpy(&words[static_cast<unsigned>(std::countr_zero(left))], p, 4);
    }
  } else {
    for (u32 left = registers, a = address; left != 0; left &= left - 1, a += 4) {
      words[static_cast<unsigned>(std::countr_zero(left))] = c.read_a(a, 4);
    }
  }
  for (u32 left = registers & ~(1u << kPc); left != 0; left &= left - 1) {
    const auto i = static_cast<unsigned>(std::countr_zero(left));
    c.W(i, words[i]);
  }
  if (wback) c.W(n, new_base);
  if ((registers >> kPc) & 1u) c.load_write_pc(words[kPc]);
}

// STM/PUSH: the registers (as they were before the instruction) stored upwards from `address`;
// a fault leaves the stores made before it, and the base as it was.
void store_multiple(Cpu& c, u32 registers, u32 address, bool wback, u32 n, u32 new_base) {
  if (std::uint8_t* p = c.direct_words_to_write(address, bit_count(registers))) {
    for (u32 left = registers; left != 0; left &= left - 1, p += 4) {
      const u32 v = c.R(static_cast<unsigned>(std::countr_zero(left)));
      std::memcpy(p, &v, 4);
    }
  } else {
    for (u32 left = registers, a = address; left != 0; left &= left - 1, a += 4) {
      c.write_a(a, 4, c.R(static_cast<unsigned>(std::countr_zero(left))));
    }
  }
  if (wback) c.W(n, new_base);
}

u32 bytes_of(u32 registers) {
  return 4u * bit_count(registers);
}

// The 32-bit LDM forms' register list: P:M:'0':list (bit 13 is a should-be-zero bit, ignored).
// UNPREDICTABLE: an empty list, both LR and PC, or writeback with the base in the list; this
// core: UNDEFINED. One register is executed as it reads.
u32 load_list(Cpu& c, u32 W, u32 n, u32 P, u32 M, u32 list) {
  const u32 registers = P << 15 | M << 14 | list;
  if (n == kPc || registers == 0 || (P == 1 && M == 1)) c.undefined();
  if (W == 1 && ((registers >> n) & 1u) != 0) c.undefined();
  return registers;
}
// The 32-bit STM forms': '0':M:'0':list. UNPREDICTABLE: an empty list, a base of PC, or
// writeback with the base in the list; this core: UNDEFINED.
u32 store_list(Cpu& c, u32 W, u32 n, u32 M, u32 list) {
  const u32 registers = M << 14 | list;
  if (n == kPc || registers == 0) c.undefined();
  if (W == 1 && ((registers >> n) & 1u) != 0) c.undefined();
  return registers;
}

// LDRD/STRD with P, U and W (P and W both clear is the exclusives' space). UNPREDICTABLE:
// writeback to a register transferred, a register of SP or PC; this core: UNDEFINED.
Address dual_form(Cpu& c, u32 P, u32 U, u32 W, u32 n, u32 t, u32 t2, u32 imm8) {
  if (P == 0 && W == 0) c.undefined();
  if (W == 1 && (n == t || n == t2)) c.undefined();
  if (BadReg(t) || BadReg(t2)) c.undefined();
  return indexed(c, n, imm8 << 2, P == 1, U == 1, W == 1);
}

void load_dual(Cpu& c, u32 n, u32 t, u32 t2, const Address& a) {
  // UNPREDICTABLE: the same register twice; this core: UNDEFINED.
  if (t == t2) c.undefined();
  const u32 first = c.read_a(a.address, 4);
  const u32 second = c.read_a(a.address + 4, 4);
  c.W(t, first);
  c.W(t2, second);
  if (a.wback) c.W(n, a.offset_addr);
}

// The local monitor. LDREX tags the address; STREX stores (and writes 0 to Rd) only while the
// monitor is set, else writes 1 and stores nothing; either way the monitor is clear after it.
// This core's single local monitor does not compare the STREX's address with the tagged one
// (the architecture leaves that to the implementation). An unaligned exclusive faults
// UNALIGNED whether the monitor is set or not.
void load_exclusive(Cpu& c, u32 n, u32 t, u32 imm32, unsigned size) {
  // UNPREDICTABLE: SP or PC as Rt, PC as Rn; this core: UNDEFINED.
  if (BadReg(t) || n == kPc) c.undefined();
  const u32 address = c.R(n) + imm32;
  const u32 data = c.read_a(address, size);
  c.state().exclusive = true;
  c.state().exclusive_address = address;
  c.W(t, data);
}

void store_exclusive(Cpu& c, u32 n, u32 t, u32 d, u32 imm32, unsigned size) {
  // UNPREDICTABLE: SP or PC as Rd or Rt, PC as Rn, Rd the same as Rt or Rn; this core: UNDEFINED.
  if (BadReg(d) || BadReg(t) || n == kPc || d == n || d == t) c.undefined();
  const u32 address = c.R(n) + imm32;
  if ((address & (size - 1)) != 0) c.raise(FaultKind::Unaligned);
  const bool passed = c.state().exclusive;
  if (passed) c.write_a(address, size, c.R(t));
  c.W(d, passed ? 0u : 1u);
  c.state().exclusive = false;
}

}  // namespace

// ---- 16-bit ----------------------------------------------------------------------------------

// SP-relative and literal.
void LDR_imm_T2(Cpu& c, u32 t, u32 imm8) {
  load<4, false>(c, t, kSp, offset(c, kSp, imm8 << 2));
}
void STR_imm_T2(Cpu& c, u32 t, u32 imm8) {
  store<4>(c, t, kSp, offset(c, kSp, imm8 << 2));
}
void LDR_lit_T1(Cpu& c, u32 t, u32 imm8) {
  load<4, false>(c, t, kPc, literal(c, imm8 << 2, true));
}

// Writes back unless the base is in the list (then the base gets the loaded word).
// UNPREDICTABLE: an empty list; this core: UNDEFINED.
void LDM_T1(Cpu& c, u32 n, u32 list) {
  if (list == 0) c.undefined();
  const u32 base = c.R(n);
  load_multiple(c, list, base, ((list >> n) & 1u) == 0, n, base + bytes_of(list));
}

// Always writes back. UNPREDICTABLE: an empty list; this core: UNDEFINED. The base in the list
// but not its lowest register stores an UNKNOWN value; this core: the base as it was.
void STM_T1(Cpu& c, u32 n, u32 list) {
  if (list == 0) c.undefined();
  const u32 base = c.R(n);
  store_multiple(c, list, base, true, n, base + bytes_of(list));
}

// UNPREDICTABLE: an empty list; this core: UNDEFINED.
void PUSH_T1(Cpu& c, u32 M, u32 list) {
  const u32 registers = M << kLr | list;
  if (registers == 0) c.undefined();
  const u32 address = c.R(kSp) - bytes_of(registers);
  store_multiple(c, registers, address, true, kSp, address);
}

// With PC in the list: LoadWritePC (interworking, an exception return in handler mode), after
// SP is written back. UNPREDICTABLE: an empty list; this core: UNDEFINED.
void POP_T1(Cpu& c, u32 P, u32 list) {
  const u32 registers = P << kPc | list;
  if (registers == 0) c.undefined();
  const u32 sp = c.R(kSp);
  load_multiple(c, registers, sp, true, kSp, sp + bytes_of(registers));
}

// ---- 32-bit: single loads and stores ---------------------------------------------------------

// LDR Rt, [SP], #4. UNPREDICTABLE: Rt of SP; this core: UNDEFINED.
void POP_T3(Cpu& c, u32 t) {
  if (t == kSp) c.undefined();
  load<4, false>(c, t, kSp, indexed(c, kSp, 4, false, true, true));
}

// STR Rt, [SP, #-4]!. UNPREDICTABLE: Rt of SP or PC; this core: UNDEFINED.
void PUSH_T3(Cpu& c, u32 t) {
  if (BadReg(t)) c.undefined();
  store<4>(c, t, kSp, indexed(c, kSp, 4, true, false, true));
}

// ---- 32-bit: dual, multiple --------------------------------------------------------------------

// UNPREDICTABLE: writeback (W set); this core: UNDEFINED.
void LDRD_lit_T1(Cpu& c, u32 P, u32 U, u32 W, u32 t, u32 t2, u32 imm8) {
  if (P == 0 && W == 0) c.undefined();
  if (W == 1 || BadReg(t) || BadReg(t2)) c.undefined();
  load_dual(c, kPc, t, t2, literal(c, imm8 << 2, U == 1));
}
void LDRD_imm_T1(Cpu& c, u32 P, u32 U, u32 W, u32 n, u32 t, u32 t2, u32 imm8) {
  load_dual(c, n, t, t2, dual_form(c, P, U, W, n, t, t2, imm8));
}
// UNPREDICTABLE: a base of PC; this core: UNDEFINED.
void STRD_imm_T1(Cpu& c, u32 P, u32 U, u32 W, u32 n, u32 t, u32 t2, u32 imm8) {
  if (n == kPc) c.undefined();
  const Address a = dual_form(c, P, U, W, n, t, t2, imm8);
  c.write_a(a.address, 4, c.R(t));
  c.write_a(a.address + 4, 4, c.R(t2));
  if (a.wback) c.W(n, a.offset_addr);
}

void POP_T2(Cpu& c, u32 P, u32 M, u32 list) {
  LDM_T2(c, 1, kSp, P, M, list);
}
void PUSH_T2(Cpu& c, u32 M, u32 list) {
  STMDB_T1(c, 1, kSp, M, list);
}
void LDM_T2(Cpu& c, u32 W, u32 n, u32 P, u32 M, u32 list) {
  const u32 registers = load_list(c, W, n, P, M, list);
  const u32 base = c.R(n);
  load_multiple(c, registers, base, W == 1, n, base + bytes_of(registers));
}
void LDMDB_T1(Cpu& c, u32 W, u32 n, u32 P, u32 M, u32 list) {
  const u32 registers = load_list(c, W, n, P, M, list);
  const u32 address = c.R(n) - bytes_of(registers);
  load_multiple(c, registers, address, W == 1, n, address);
}
void STM_T2(Cpu& c, u32 W, u32 n, u32 M, u32 list) {
  const u32 registers = store_list(c, W, n, M, list);
  const u32 base = c.R(n);
  store_multiple(c, registers, base, W == 1, n, base + bytes_of(registers));
}
void STMDB_T1(Cpu& c, u32 W, u32 n, u32 M, u32 list) {
  const u32 registers = store_list(c, W, n, M, list);
  const u32 address = c.R(n) - bytes_of(registers);
  store_multiple(c, registers, address, W == 1, n, address);
}

// ---- 32-bit: exclusives, table branches, hints --------------------------------------------

void LDREX_T1(Cpu& c, u32 n, u32 t, u32 imm8) {
  load_exclusive(c, n, t, imm8 << 2, 4);
}
void LDREXB_T1(Cpu& c, u32 n, u32 t) {
  load_exclusive(c, n, t, 0, 1);
}
void LDREXH_T1(Cpu& c, u32 n, u32 t) {
  load_exclusive(c, n, t, 0, 2);
}
void STREX_T1(Cpu& c, u32 n, u32 t, u32 d, u32 imm8) {
  store_exclusive(c, n, t, d, imm8 << 2, 4);
}
void STREXB_T1(Cpu& c, u32 n, u32 t, u32 d) {
  store_exclusive(c, n, t, d, 0, 1);
}
void STREXH_T1(Cpu& c, u32 n, u32 t, u32 d) {
  store_exclusive(c, n, t, d, 0, 2);
}
void CLREX_T1(Cpu& c) {
  c.state().exclusive = false;
}

// Forwards by twice the table's entry (from the PC as it reads, so a base of PC is the table
// right after the instruction). UNPREDICTABLE: a base of SP, an index of SP or PC; this core:
// UNDEFINED.
void TBB_T1(Cpu& c, u32 n, u32 m) {
  if (n == kSp || BadReg(m)) c.undefined();
  const u32 halfwords = c.read_u(c.R(n) + c.R(m), 1);
  c.branch_write_pc(c.R(kPc) + 2 * halfwords);
}
void TBH_T1(Cpu& c, u32 n, u32 m) {
  if (n == kSp || BadReg(m)) c.undefined();
  const u32 halfwords = c.read_u(c.R(n) + (c.R(m) << 1), 2);
  c.branch_write_pc(c.R(kPc) + 2 * halfwords);
}

}  // namespace core::insn
