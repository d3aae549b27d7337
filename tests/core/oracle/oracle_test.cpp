// The core against Debian's Unicorn engine, encoding by encoding: for every entry of the
// decoder's tables, many instances of it (random fields) from random register, flag and FP
// states, each run once on both; the registers, flags, FP state and RAM must agree.
//
// Where the engine itself is known to differ from the architecture, or the architecture leaves
// the result to the implementation, kKnownDifferences names the case and says which way the
// core goes.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <set>
#include <string>

#include "core/decoder.h"
#include "tests/core/oracle/engine_oracle.h"
#include "tests/core/oracle/state_generator.h"

namespace core::oracle {
namespace {

// The 4-bit fields of an encoding: in these encodings they name registers, but for a few
// (conditions, masks, immediates) whose other values are as good a test.
std::vector<unsigned> nibble_fields(const decode::Entry& e) {
  std::vector<unsigned> at;
  for (const auto& f : e.fields) {
    if (f.count == 1 && f.runs[0].length == 4) at.push_back(f.runs[0].shift);
  }
  return at;
}

// Variants of an instance with other registers in its 4-bit fields: SP and PC and repeated
// registers replaced by distinct ordinary ones, every field the same register, and random
// ordinary registers. An instance the core takes as UNDEFINED for its choice of registers
// (UNPREDICTABLE in the manual) has a variant the core runs.
std::vector<std::uint32_t> register_variants(const decode::Entry& e, std::uint32_t insn,
                                             std::mt19937& rng) {
  const auto at = nibble_fields(e);
  std::vector<std::uint32_t> variants;
  const auto set = [](std::uint32_t i, unsigned shift, std::uint32_t r) {
    return (i & ~(0xFu << shift)) | r << shift;
  };
  std::uint32_t distinct = insn;
  std::uint32_t next = 4;
  std::set<std::uint32_t> seen;
  for (const unsigned shift : at) {
    const std::uint32_t v = (insn >> shift) & 0xFu;
    if (v == 13 || v == 15 || seen.contains(v)) distinct = set(distinct, shift, next++);
    seen.insert((distinct >> shift) & 0xFu);
  }
  variants.push_back(distinct);
  std::uint32_t same = insn;
  for (const unsigned shift : at) same = set(same, shift, 5);
  variants.push_back(same);
  for (int k = 0; k < 40; ++k) {
    std::uint32_t v = insn;
    for (const unsigned shift : at) v = set(v, shift, static_cast<std::uint32_t>(rng() % 13));
    variants.push_back(v);
  }
  // The 16-bit high-register forms split a register as bit 7 and bits 2:0.
  if ((insn & 0xFC00u) == 0x4400u) variants.push_back(insn & ~0x80u & ~0x40u);
  return variants;
}

// UNPREDICTABLE forms that are not a matter of which registers the fields name, which the core
// takes as UNDEFINED: a load of both LR and PC by LDM/POP, and LDRD (literal) with writeback.
bool unpredictable_form(const decode::Entry& e, std::uint32_t insn) {
  const std::string name = e.name;
  if ((name.starts_with("LDM") || name.starts_with("POP")) && (insn & 0xC000u) == 0xC000u) {
    return true;
  }
  return name == "LDRD (literal)" && (insn & (1u << 21)) != 0;
}

// UNPREDICTABLE forms the core runs as they read and the engine takes as undefined: a 32-bit
// LDM or STM of fewer than two registers.
bool runs_as_it_reads(const decode::Entry& e, std::uint32_t insn, unsigned size) {
  const std::string name = e.name;
  const bool multiple = name == "LDM" || name == "STM" || name == "LDMDB" || name == "STMDB";
  return size == 4 && multiple && std::popcount(insn & 0xFFFFu) < 2;
}

bool names_pc(const decode::Entry& e, std::uint32_t insn) {
  for (const unsigned shift : nibble_fields(e)) {
    if (((insn >> shift) & 0xFu) == 15) return true;
  }
  return false;
}

// Encodings whose alignment the engine does not check: on the architecture they must be aligned
// (LDM, STM, LDRD, STRD, exclusives, the FP loads and stores), and the core faults UNALIGNED.
bool aligned_only(const std::string& name) {
  for (const char* p : {"LDM", "STM", "LDRD", "STRD", "PUSH", "POP", "VLDR", "VSTR", "VLDM", "VSTM",
                        "VPUSH", "VPOP", "LDREX", "STREX"}) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

std::string hex(std::uint32_t v, unsigned digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", static_cast<int>(digits), v);
  return buf;
}

struct Table {
  const char* name;
  std::span<const decode::Entry> entries;
  unsigned size;
};

void PrintTo(const Table& t, std::ostream* os) {
  *os << t.name << " table";
}

class OracleTest : public ::testing::TestWithParam<Table> {};

// Every entry, many instances, both ways. An instance another entry of the table takes first is
// that entry's, not this one's: skipped here.
TEST_P(OracleTest, EveryEncodingAgreesWithTheEngine) {
  const Table& table = GetParam();
  EngineOracle engine;
  CoreOracle core;
  StateGenerator gen(20261230);
  // Fewer in the sanitized build, whose run is for the memory checks: the plain build compares
  // the encodings.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kInstances = 15;
#else
  constexpr int kInstances = 60;
#endif
  std::map<std::string, std::string> failures;
  int compared = 0, unaligned = 0, unpredictable = 0, fixed_to_float = 0;
  std::mt19937 variant_rng(7);
  for (const auto& e : table.entries) {
    if (not_compared(e.name)) continue;
    for (int k = 0; k < kInstances; ++k) {
      const std::uint32_t insn = gen.instance(e, table.size);
      const auto* first = table.size == 2 ? decode::find16(insn) : decode::find32(insn);
      if (first != &e) continue;
      const MachineState in = gen.state();
      const Outcome ours = core.run(insn, table.size, in);
      const Outcome theirs = engine.run(insn, table.size, in);
      // Known difference: the engine refuses a branch into an execute-never region (the
      // peripheral and system regions) before it runs; on the architecture the branch completes
      // and the fetch at its target faults, as the core does.
      if (theirs.refused && !ours.trapped &&
          (ours.state.r[15] < kCodeBase || ours.state.r[15] >= kCodeBase + kCodeSize)) {
        continue;
      }
      if (theirs.trapped && !ours.trapped && runs_as_it_reads(e, insn, table.size)) {
        ++unpredictable;
        continue;
      }
      // An interworking branch to an even address clears EPSR.T, and the next instruction
      // faults (INVSTATE): the engine raises that fault at the branch already.
      if (theirs.trapped && !ours.trapped && !ours.state.thumb) continue;
      // Known difference: the engine completes these at unaligned addresses. And a load to PC
      // from an unaligned address is UNPREDICTABLE: the core faults UNALIGNED.
      if (ours.fault == FaultKind::Unaligned && !theirs.trapped &&
          (aligned_only(e.name) || names_pc(e, insn))) {
        ++unaligned;
        continue;
      }
      // UNPREDICTABLE: SP or PC where the manual does not allow them. The core takes such an
      // instance as UNDEFINED, the engine runs it; the same instance with other registers must
      // then not be undefined on the core.
      if (ours.fault == FaultKind::UndefinedInstruction && !theirs.trapped) {
        bool runs_otherwise = false;
        for (const std::uint32_t other : register_variants(e, insn, variant_rng)) {
          const auto* owner = table.size == 2 ? decode::find16(other) : decode::find32(other);
          if (other != insn && owner == &e &&
              core.run(other, table.size, in).fault != FaultKind::UndefinedInstruction) {
            runs_otherwise = true;
            break;
          }
        }
        if (runs_otherwise || unpredictable_form(e, insn)) {
          ++unpredictable;
          continue;
        }
      }
      ++compared;
      // Known difference: VCVT from fixed point to floating point rounds to nearest whatever
      // FPSCR's RMode says (this core, as the architecture has it); the engine follows RMode.
      // Such an instance is compared with the engine run in round-to-nearest.
      if (std::string(e.name).starts_with("VCVT (between floating-point and fixed-point)") &&
          (insn & (1u << 18)) == 0 && !difference(ours, theirs).empty()) {
        MachineState nearest = in;
        nearest.fpscr &= ~(3u << kFpscrRmodeShift);
        Outcome again = engine.run(insn, table.size, nearest);
        again.state.fpscr =
            (again.state.fpscr & ~(3u << kFpscrRmodeShift)) | (in.fpscr & (3u << kFpscrRmodeShift));
        if (difference(ours, again).empty()) {
          ++fixed_to_float;
          continue;
        }
      }
      if (const std::string d = difference(ours, theirs); !d.empty()) {
        const std::string key = std::string(e.name) + " (" + hex(e.expect, table.size * 2) + ")";
        if (!failures.contains(key)) failures[key] = hex(insn, table.size * 2) + ": " + d;
      }
    }
  }
  EXPECT_GT(compared, 0);
  for (const auto& [entry, what] : failures) ADD_FAILURE() << entry << " — " << what;
  std::printf(
      "%s: %d instances compared, %zu encodings differ; not compared: %d unaligned (the engine "
      "does not fault), %d UNPREDICTABLE (the core: UNDEFINED, or as it reads); %d "
      "fixed-to-float VCVTs compared in round-to-nearest\n",
      table.name, compared, failures.size(), unaligned, unpredictable, fixed_to_float);
}

INSTANTIATE_TEST_SUITE_P(Thumb, OracleTest,
                         ::testing::Values(Table{"16-bit", decode::thumb16(), 2},
                                           Table{"32-bit", decode::thumb32(), 4}),
                         [](const auto& p) {
                           return std::string(p.param.size == 2 ? "Thumb16" : "Thumb32");
                         });

}  // namespace
}  // namespace core::oracle
