// An observer of a run, for coverage and profiles: while one is set (Board::observe), the core
// tells it of each instruction it completes (core::Observer), and the run loop of what the board
// does between instructions. Without one the run is as fast as ever.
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
  std::span<const std::uint8_t> active;  // the exceptions active, outermost first
  bool owes_return = false;              // an exception return's cycles are still to come
  std::uint64_t resets = 0;              // system resets so far
};

class RunObserver : public core::Observer {
 public:
  // The core's run ended (before the board's steps on what it stopped for): the cycles and
  // instructions since the boundary before it are those of the instructions it told of.
  virtual void ran(const core::Cpu& cpu) = 0;
  virtual void boundary(const Boundary& boundary) = 0;
};

}  // namespace board
