// An observer of a run, for coverage and profiles: while one is set (Board::observe), the run
// loop runs the core one instruction at a time and tells it of each instruction and of what the
// board does between instructions. Without one the loop is as fast as ever.
#pragma once

#include <cstdint>
#include <span>

#include "core/cpu.h"

namespace board {

// The board between two instructions, after its own steps there (exceptions taken or returned
// from, a halt's or a sleep's time passed, a reset).
struct Boundary {
  const core::State& state;
  std::uint64_t cycles = 0;
  std::uint64_t instructions = 0;
  std::span<const std::uint8_t> active;  // the exceptions active, innermost last
  bool owes_return = false;              // an exception return's cycles are still to come
  std::uint64_t resets = 0;              // system resets so far
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Before the instruction at state.r[15] runs.
  virtual void before(const core::State& state) = 0;
  // After it, with the cycle count now: `ran` false when it did not complete (a fault, a
  // breakpoint, a halt seen before it).
  virtual void after(const core::State& state, std::uint64_t cycles, core::Exit exit, bool ran) = 0;
  virtual void boundary(const Boundary& boundary) = 0;
};

}  // namespace board
