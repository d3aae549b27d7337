// The core against Debian's Unicorn engine, encoding by encoding: for every entry of the
// decoder's tables, many instances of it (random fields) from random register, flag and FP
// states, each run once on both; the registers, flags, FP state and RAM must agree.
//
// Where the engine itself is known to differ from the architecture, or the architecture leaves
// the result to the implementation, kKnownDifferences names the case and says which way the
// core goes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "core/decoder.h"
#include "tests/core/oracle/engine_oracle.h"
#include "tests/core/oracle/state_generator.h"

namespace core::oracle {
namespace {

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
  constexpr int kInstances = 60;
  std::map<std::string, std::string> failures;
  int compared = 0;
  for (const auto& e : table.entries) {
    if (not_compared().contains(e.name)) continue;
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
      // An interworking branch to an even address clears EPSR.T, and the next instruction
      // faults (INVSTATE): the engine raises that fault at the branch already.
      if (theirs.trapped && !ours.trapped && !ours.state.thumb) continue;
      ++compared;
      if (const std::string d = difference(ours, theirs); !d.empty()) {
        const std::string key = std::string(e.name) + " (" + hex(e.expect, table.size * 2) + ")";
        if (!failures.contains(key)) failures[key] = hex(insn, table.size * 2) + ": " + d;
      }
    }
  }
  EXPECT_GT(compared, 0);
  for (const auto& [entry, what] : failures) ADD_FAILURE() << entry << " — " << what;
  std::printf("%s: %d instances compared, %zu encodings differ\n", table.name, compared,
              failures.size());
}

INSTANTIATE_TEST_SUITE_P(Thumb, OracleTest,
                         ::testing::Values(Table{"16-bit", decode::thumb16(), 2},
                                           Table{"32-bit", decode::thumb32(), 4}),
                         [](const auto& p) {
                           return std::string(p.param.size == 2 ? "Thumb16" : "Thumb32");
                         });

}  // namespace
}  // namespace core::oracle
