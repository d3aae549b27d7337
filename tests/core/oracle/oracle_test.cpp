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

namespace core::oracle {
namespace {

// Encodings the two are not compared on, with why.
const std::map<std::string, std::string> kNotCompared = {
    // System instructions: the engine's view of privilege, masks and the special registers is
    // its own M-profile emulation, not this core's; the core's tests cover them.
    {"MSR", "special registers"},
    {"MRS", "special registers"},
    {"CPS", "masks"},
    {"SVC", "an exception: both trap, nothing to compare"},
    {"BKPT", "an exception: both trap, nothing to compare"},
    {"WFI", "the engine does not sleep"},
    {"WFE", "the engine does not sleep"},
    {"SEV", "the event register is the core's"},
    {"YIELD", "the engine takes YIELD for an undefined instruction"},
    {"IT",
     "ITSTATE is compared through the instructions an IT block runs, in the program "
     "tests"},
    {"LDREX", "the exclusive monitor"},
    {"LDREXB", "the exclusive monitor"},
    {"LDREXH", "the exclusive monitor"},
    {"STREX", "the exclusive monitor"},
    {"STREXB", "the exclusive monitor"},
    {"STREXH", "the exclusive monitor"},
    {"CLREX", "the exclusive monitor"},
};

constexpr std::array<std::uint32_t, 12> kInterestingWords = {
    0u,          1u,          2u,          0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
    0x0000FFFFu, 0xFFFF0000u, 0x00008000u, 0x7FFF7FFFu, 0x80008000u, 0x1Fu};
// Single-precision values whose handling differs: zeros, denormals, infinities, NaNs (quiet
// and signalling), ones, the largest finite, a tie to round.
constexpr std::array<std::uint32_t, 14> kInterestingFloats = {
    0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
    0x7F800001u, 0xFFA00000u, 0x3F800000u, 0xBF800000u, 0x7F7FFFFFu, 0x4B000001u, 0x3F000000u};

class StateGenerator {
 public:
  explicit StateGenerator(std::uint32_t seed) : rng_(seed) {}

  std::uint32_t word() {
    switch (rng_() % 4) {
      case 0:
        return kInterestingWords[rng_() % kInterestingWords.size()];
      case 1:  // an address in RAM, often aligned, so that loads and stores reach memory
        return kRamBase + 0x4000u + (rng_() % 0x8000u & ((rng_() % 2) ? ~3u : ~0u));
      default:
        return static_cast<std::uint32_t>(rng_());
    }
  }
  std::uint32_t single() {
    return rng_() % 2 ? kInterestingFloats[rng_() % kInterestingFloats.size()]
                      : static_cast<std::uint32_t>(rng_());
  }
  MachineState state() {
    MachineState s;
    for (unsigned i = 0; i < 13; ++i) s.r[i] = word();
    s.r[13] = kRamBase + 0x8000u + (rng_() % 0x1000u & ~3u);
    s.r[14] = word();
    s.r[15] = kCode;
    s.apsr = static_cast<std::uint32_t>(rng_()) & 0xF80F0000u;
    for (auto& v : s.s) v = single();
    // FPSCR: flags, AHP, DN, FZ, RMode and the cumulative flags at random.
    s.fpscr = static_cast<std::uint32_t>(rng_()) & kFpscrMask;
    for (std::size_t i = 0; i < s.ram.size(); i += 4) {
      const std::uint32_t v = static_cast<std::uint32_t>(rng_());
      for (unsigned k = 0; k < 4; ++k) s.ram[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return s;
  }
  std::uint32_t instance(const decode::Entry& e, unsigned size) {
    const std::uint32_t bits = size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    return e.expect | (static_cast<std::uint32_t>(rng_()) & ~e.mask & bits);
  }

 private:
  std::mt19937 rng_;
};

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
    if (kNotCompared.contains(e.name)) continue;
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
