// Fuzz target: random Thumb code on the core and on Debian's Unicorn engine (its Cortex-M4), from
// the same state; where both run it to its end, the registers, flags, FP state and RAM must
// agree, and where one takes an exception the other must too. The input's first four bytes seed
// the state (tests/core/oracle/state_generator.h), the rest is the code, at most
// kMaxProgram bytes, run for at most kLimit instructions (a loop that does not end is not
// compared).
//
// Not compared, as in the encoding-by-encoding oracle test: code that runs an instruction
// not_compared() names, and these known differences of the engine, where the core follows the
// architecture:
// - VCVT from fixed point to floating point rounds to nearest whatever FPSCR's RMode; the
//   engine rounds as RMode says.
// - A branch into an execute-never region, or an interworking branch to an even address: the
//   engine traps at the branch, the core at the next fetch; both trap, which is compared.
// - LDM, STM, LDRD, STRD at an unaligned address: the engine completes them; the core takes the
//   UNALIGNED UsageFault.
// - A value with bits 1:0 set written to SP (UNPREDICTABLE): the core clears them, the engine
//   keeps them, and SP-relative addresses differ from then on.
// - Advanced SIMD element and structure loads and stores (first halfword 1111 1001 xxx0): the
//   engine runs them on its Cortex-M4; they are UNDEFINED on this architecture, as on the core.
// - VMSR and VMRS naming a register other than FPSCR: the engine has the other floating-point
//   system registers of its A-profile ancestry; they are UNDEFINED on this architecture, as on
//   the core.
// - UNPREDICTABLE encodings: "should be" bits not as they should be (the core ignores them), and
//   SP or PC where a register may not be either: where the core's choice is UNDEFINED and the
//   engine runs them, or the engine refuses one the core runs, the code is not compared.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/decoder.h"
#include "tests/core/oracle/engine_oracle.h"
#include "tests/core/oracle/state_generator.h"

namespace {

using namespace core::oracle;

constexpr std::uint64_t kLimit = 200;

// VCVT (between floating-point and fixed-point), to floating point: 1110 1110 1D11 1o1U with
// o = 0, then 101 sf sx 1 i 0 imm4.
bool fixed_to_float(const Executed& e) {
  return e.size == 4 && (e.insn & 0xFFBE0E50u) == 0xEEBA0A40u;
}

// Advanced SIMD element or structure load/store: 1111 1001 xxx0 in the first halfword.
bool simd_load_store(const Executed& e) {
  return e.size == 4 && (e.insn & 0xFF100000u) == 0xF9000000u;
}

// VMSR or VMRS: 1110 1110 111L reg, then tttt 1010 xxx1 xxxx; only reg = 0001 (FPSCR) exists.
bool other_fp_system_register(const Executed& e) {
  return e.size == 4 && (e.insn & 0xFFE00F10u) == 0xEEE00A10u && ((e.insn >> 16) & 0xFu) != 1u;
}

// An instance whose "should be" bits are not as the manual says is UNPREDICTABLE: the core
// ignores them, the engine does not.
bool should_be_bits_differ(const Executed& e) {
  const auto* entry = e.size == 4 ? core::decode::find32(e.insn) : core::decode::find16(e.insn);
  return entry && ((e.insn & entry->should_be_zero) != 0 ||
                   (e.insn & entry->should_be_one) != entry->should_be_one);
}

bool compared(const Outcome& ours) {
  for (const Executed& e : ours.executed) {
    if (e.name && not_compared(e.name)) return false;
    if (should_be_bits_differ(e)) return false;
    if (fixed_to_float(e)) return false;
    if (other_fp_system_register(e)) return false;
  }
  return true;
}

[[noreturn]] void report(const std::string& what, std::span<const std::uint8_t> code,
                         const Outcome& ours) {
  std::fprintf(stderr, "core and engine differ: %s\ncode:", what.c_str());
  for (const std::uint8_t b : code) std::fprintf(stderr, " %02X", b);
  std::fprintf(stderr, "\nrun on the core:\n");
  for (const Executed& e : ours.executed) {
    std::fprintf(stderr, "  %0*X %s\n", e.size * 2, e.insn, e.name ? e.name : "?");
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6 || size > 4 + kMaxProgram) return 0;
  static EngineOracle engine;
  static CoreOracle core;
  const std::uint32_t seed = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t{data[3]} << 24;
  const std::span<const std::uint8_t> code(data + 4, (size - 4) & ~std::size_t{1});
  StateGenerator generator(seed);
  const MachineState in = generator.state();

  const Outcome ours = core.run_program(code, kLimit, in);
  if ((!ours.finished && !ours.trapped) || !compared(ours)) return 0;
  // The engine may count instructions its own way (inside IT blocks): room to spare.
  const Outcome theirs = engine.run_program(code, 2 * kLimit, in);
  if (theirs.sp_unaligned) return 0;
  if (ours.trapped && !theirs.trapped && ours.fault && !ours.executed.empty()) {
    if (*ours.fault == core::FaultKind::Unaligned) return 0;
    if (simd_load_store(ours.executed.back())) return 0;
    const char* name = ours.executed.back().name;
    const bool in_table = name && std::string_view(name).substr(0, 9) != "UNDEFINED";
    if (*ours.fault == core::FaultKind::UndefinedInstruction && in_table) return 0;
  }
  if (theirs.trapped && theirs.refused && !ours.trapped) return 0;
  if (ours.trapped != theirs.trapped) {
    report(ours.trapped ? "the core trapped, the engine did not"
                        : "the engine trapped, the core did not",
           code, ours);
  }
  if (ours.trapped) return 0;
  if (!theirs.finished) report("the core ran to the end, the engine did not", code, ours);
  if (const std::string d = difference(ours, theirs); !d.empty()) report(d, code, ours);
  return 0;
}
