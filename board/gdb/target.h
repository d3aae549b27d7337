// What the GDB command handler needs of a target: registers, memory, breakpoints, watchpoints,
// runs forwards and backwards, and the reason each run stopped. The virtual board is one
// (board_target.h); the protocol's own tests use a small fake.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/board.h"

namespace gdb {

// The registers in the order of the target description: r0..r12, sp, lr, pc, xpsr (0..16),
// d0..d15 (17..32, 8 bytes each), fpscr (33), msp, psp, primask, basepri, faultmask, control
// (34..39).
inline constexpr int kRegisterCount = 40;
inline constexpr int kFirstD = 17;
inline constexpr int kFpscr = 33;
inline constexpr int kFirstSpecial = 34;
constexpr unsigned register_size(int n) {
  return n >= kFirstD && n < kFpscr ? 8u : 4u;
}

struct Stopped {
  enum class Why {
    Step,          // a step or a run up to a position ended where asked
    Interrupted,   // Ctrl-C
    Breakpoint,    // at a breakpoint, before its instruction
    Watchpoint,    // before the instruction that accesses a watched address
    Fault,         // in a fault handler (or locked up)
    Halted,        // in a failure loop
    HistoryBegin,  // going back reached the oldest point kept
    Exited,        // the run ended (a bound, the firmware's exit, an error)
  };
  Why why = Why::Step;
  bool hardware = false;      // Breakpoint: one set with Z1
  std::uint32_t address = 0;  // Watchpoint: the watchpoint's address
  board::Watch watch = board::Watch::Write;
  int exit_status = 0;  // Exited
  std::string note;     // one line for the user, or empty
};

class Target {
 public:
  virtual ~Target() = default;

  // n in 0..kRegisterCount-1 (std::out_of_range otherwise).
  virtual std::uint64_t read_register(int n) = 0;
  virtual void write_register(int n, std::uint64_t value) = 0;
  virtual bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
  virtual void set_breakpoint(std::uint32_t address, bool hardware, bool on) = 0;
  // False for a range the target cannot watch.
  virtual bool set_watchpoint(std::uint32_t address, std::uint32_t length, board::Watch kind,
                              bool on) = 0;
  // One instruction, or on until something stops the run.
  virtual Stopped resume(bool step) = 0;
  // Back one instruction, or back to the last breakpoint or watchpoint hit before now.
  virtual Stopped reverse(bool step) = 0;
  // A monitor command's output (lines ending in '\n').
  virtual std::string monitor(std::string_view command) = 0;

  // A debugger's flash programming (gdb's load): erase, write, and done when all is written.
  // False where the target has no flash.
  virtual bool erase_flash(std::uint32_t, std::uint32_t) { return false; }
  virtual bool write_flash(std::uint32_t, std::span<const std::uint8_t>) { return false; }
  virtual void flash_done() {}
  // The program started again from reset, as it was when the target was made; false if the
  // target cannot.
  virtual bool restart() { return false; }
  // The debugger leaves: its breakpoints and watchpoints go with it.
  virtual void detach() {}
};

}  // namespace gdb
