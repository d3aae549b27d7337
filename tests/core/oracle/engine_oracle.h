// Two ways to run one Thumb instruction from the same state: on the board's own core and on
// Debian's Unicorn engine (its Cortex-M4 model, in Thumb mode), for the differential tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bus.h"

namespace core::oracle {

inline constexpr std::uint32_t kCodeBase = 0x08000000u, kCodeSize = 0x10000u;
inline constexpr std::uint32_t kCode = kCodeBase + 0x1000u;
inline constexpr std::uint32_t kRamBase = 0x20000000u, kRamSize = 0x10000u;

// What an instruction can change: the registers, the flags, the FP state and RAM.
struct MachineState {
  std::array<std::uint32_t, 16> r{};  // r[15]: the next instruction's address (bit 0 clear)
  std::uint32_t apsr = 0;             // N Z C V Q and GE[3:0] in their xPSR places
  bool thumb = true;                  // EPSR.T
  std::array<std::uint32_t, 32> s{};
  std::uint32_t fpscr = 0;
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize);
};

// An instruction the core ran in run_program, as its decoder named it.
struct Executed {
  const char* name = nullptr;
  std::uint32_t insn = 0;  // first halfword in 31:16 for a 32-bit one
  std::uint8_t size = 0;
};

struct Outcome {
  bool trapped = false;  // the instruction raised an exception (a fault, UDF, SVC ...)
  // run_program: the code ran to its end (PC at the first byte after it) without trapping.
  bool finished = false;
  std::vector<Executed> executed;  // run_program on the core: what ran, in order
  // run_program on the engine: SP held a value with bits 1:0 set before some instruction (the
  // engine keeps them; writing them is UNPREDICTABLE, the core clears them).
  bool sp_unaligned = false;
  // The engine only: it refused the instruction as invalid, which it also does for a branch
  // whose target lies in an execute-never region (without running the branch).
  bool refused = false;
  // The core only: the fault it raised, when it trapped with one.
  std::optional<FaultKind> fault;
  MachineState state;
};

// The first difference between two outcomes, as text; empty when they agree. A trapped outcome
// is compared only for having trapped.
std::string difference(const Outcome& ours, const Outcome& theirs);

// Whether the two are not compared on an instruction of this name (the decoder's): the reasons
// are in engine_oracle.cpp.
bool not_compared(const std::string& name);

// The most code run_program takes (the bytes after it, up to this, are cleared to zero).
inline constexpr std::size_t kMaxProgram = 1024;

class EngineOracle {
 public:
  EngineOracle();
  ~EngineOracle();
  EngineOracle(const EngineOracle&) = delete;
  EngineOracle& operator=(const EngineOracle&) = delete;
  // Runs the instruction (2 or 4 bytes, first halfword first) at kCode from `in`.
  Outcome run(std::uint32_t insn, unsigned size, const MachineState& in);
  // Runs `code` (at most kMaxProgram bytes) at kCode from `in` until PC reaches its end, an
  // exception, or `limit` instructions.
  Outcome run_program(std::span<const std::uint8_t> code, std::uint64_t limit,
                      const MachineState& in);

 private:
  struct Engine;
  void open();
  Engine* engine_;
};

class CoreOracle {
 public:
  CoreOracle();
  ~CoreOracle();
  CoreOracle(const CoreOracle&) = delete;
  CoreOracle& operator=(const CoreOracle&) = delete;
  Outcome run(std::uint32_t insn, unsigned size, const MachineState& in);
  Outcome run_program(std::span<const std::uint8_t> code, std::uint64_t limit,
                      const MachineState& in);

 private:
  struct Machine;
  Machine* machine_;
};

}  // namespace core::oracle
