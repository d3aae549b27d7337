// The core's side of the chip's debug registers on the board (chip::DebugPort): DHCSR's status
// bits from the core and the run loop, and DCRSR's transfers to and from the core's registers.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "chipmodel/debug.h"
#include "core/cpu.h"

namespace board {

struct RunState;

class BoardDebugPort final : public chip::DebugPort {
 public:
  // `running`: whether a run is in progress; between runs the board is halted for its debugger.
  BoardDebugPort(Board& board, const core::Cpu& cpu, const RunState& state, const bool& running)
      : board_(board), cpu_(cpu), state_(state), running_(running) {}

  std::uint32_t read_core_register(unsigned regsel) override;
  void write_core_register(unsigned regsel, std::uint32_t value) override;
  bool halted() const override { return !running_; }
  bool sleeping() const override;
  bool locked_up() const override { return cpu_.locked_up(); }

 private:
  Board& board_;
  const core::Cpu& cpu_;
  const RunState& state_;
  const bool& running_;
};

}  // namespace board
