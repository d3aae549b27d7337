// The virtual board's inside: the core with the board's memory, its bus and system over the chip
// model, the run loop's state between runs, semihosting and the debugger's bounds.
// machine.cpp sets it up and answers the public interface, run.cpp runs the core, debugger.cpp
// has what a debugger needs (bounds, watchpoints, registers, snapshots).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "board/board.h"
#include "board/chip_bus.h"
#include "board/chip_system.h"
#include "board/debug_port.h"
#include "board/debugger.h"
#include "board/guest_memory.h"
#include "board/observer.h"
#include "board/semihosting.h"
#include "core/cpu.h"

namespace board {

inline constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

inline bool is_fault_handler(int exception) {
  return exception >= chip::exc::kHardFault && exception <= chip::exc::kUsageFault;
}

// What a run leaves for the next besides the core, SRAM and the chip (a snapshot takes it whole).
struct RunState {
  struct Halt {
    std::uint32_t pc;
    bool fault;
  };
  std::optional<Halt> halt;  // where the firmware stopped for good, once it has
  // A breakpoint reported here: the next run steps over it.
  std::uint32_t resume_at_breakpoint = kNoAddress;
  // The core is in WFI or WFE, its time passed to the event that wakes it, and has not woken yet.
  bool asleep = false;
  Stats stats;
};

struct Board::Impl {
  explicit Impl(const elf::File& file);

  RunResult run();
  std::optional<RunResult> bound_reached();
  bool exception_cycles_pass_limit();
  void take_pending_exceptions();
  std::optional<RunResult> handle(core::Exit exit);
  void observe_boundary();
  std::optional<RunResult> stop_before_raising(std::uint32_t at, bool counted);
  std::optional<RunResult> sleep();
  bool semihosting_call(RunResult& result);
  bool pass_time_halted();
  RunResult halt_result() const;
  RunResult stopped(Stop stop, std::uint32_t at) const;
  int current_priority() { return system.execution_priority(cpu.masks()); }
  void sync_chip() { chip.advance_to(cpu.cycles()); }
  void reset_core();
  void system_reset();
  std::uint32_t pc() const { return cpu.state().r[15]; }

  elf::File image;
  GuestMemory memory;
  chip::Chip chip;
  chip::Console console;
  Semihosting semihosting{console};
  Bounds bounds;
  Watchpoints watch;
  RunState st;
  ChipBus bus{chip, memory, bounds, watch, st.stats};
  ChipSystem system{chip, bus, image, st.stats};
  core::Cpu cpu{bus, system};
  RunObserver* observer = nullptr;  // coverage and profiles
  bool running = false;             // a run is in progress: the core is not halted for a debugger
  std::unique_ptr<BoardDebugPort> debug_port;  // set by Board, which it reaches the registers by
};

// The board between two runs, as Board::save takes it: everything the rest of the run depends
// on. The decoded code, the breakpoints, watchpoints and bounds, and where the trace and the
// console go are not part of it.
struct Snapshot {
  core::State core;
  std::uint64_t cycles = 0;
  std::uint64_t instructions = 0;
  std::uint64_t exception_cycles = 0;
  bool owes_return = false;
  bool locked_up = false;
  std::vector<std::uint8_t> sram;
  chip::Chip chip;  // the exception state with it
  Semihosting::Handles handles;
  chip::Console::Mark console;
  RunState run;
  std::uint32_t access_pc = 0;
  std::string last_fault;
};

}  // namespace board
