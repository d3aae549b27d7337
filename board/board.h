// The virtual board: the real firmware image executed by an emulated Cortex-M4 core, with every
// peripheral access routed into the chip model.
//
// Virtual time is counted in executed instructions, one CPU cycle each at the modelled HCLK
// (an instruction whose condition fails counts too), a block of straight-line code at a time:
// the chip is advanced to the cycle of the accessing instruction before each of its registers is
// accessed, and the core stops exactly at the instruction where the next event (SysTick reaching
// zero) or the time bound falls due, never stepping one instruction at a time. Exceptions are
// entered and left as the core does it (an 8-word frame on the stack in use, main or process, or
// 26 words with the FP state stacked lazily, the handler from the vector table at VTOR and on the
// main stack, EXC_RETURN in LR; 12 cycles to enter, 6 to tail-chain, 10 to return), at the
// instruction boundary after whatever let them in; which exception is taken when is the chip
// model's decision. Faults are precise: the faulting instruction is stacked and has not run.
// Semihosting requests (BKPT 0xAB) reach the console. The same image and settings always give the
// same run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/image_check.h"
#include "chipmodel/chip.h"
#include "chipmodel/console.h"
#include "chipmodel/exit_status.h"
#include "device/memory_map.h"
#include "elf/elf_file.h"

namespace board {

inline constexpr std::uint32_t kFlashBase = memory_map::kFlash.base;
inline constexpr std::uint32_t kFlashSize = memory_map::kFlash.size;
inline constexpr std::uint32_t kSramBase = memory_map::kSram.base;
inline constexpr std::uint32_t kSramSize = memory_map::kSram.size;

enum class Stop {
  TimeLimit,     // the virtual time bound was reached
  LineLimit,     // the console reached its line bound
  Exit,          // the firmware asked to end the run (SYS_EXIT)
  Halted,        // the firmware stopped in a failure loop (a branch to itself)
  FaultHalted,   // it stopped in a fault handler, or the core locked up
  Breakpoint,    // a breakpoint address was reached (before its instruction ran)
  OutputClosed,  // the console's stream failed (a closed pipe)
  Interrupted,   // interrupt() was called (Ctrl-C)
  Error,         // something the board cannot emulate
  // For a debugger:
  InstructionLimit,  // the instruction bound was reached
  Watchpoint,        // a watched address was accessed (RunResult::watch_hits)
};

// A debugger's data watchpoint: which accesses by the CPU to its range stop a run.
enum class Watch : std::uint8_t { Write, Read, Access };

// One CPU access that matched a watchpoint.
struct WatchHit {
  std::uint32_t address = 0;  // the watchpoint's start
  std::uint32_t access = 0;   // the address accessed
  bool write = false;
  // The instruction count at which the accessing instruction started (the number of
  // instructions executed before it).
  std::uint64_t at = 0;
};

struct RunResult {
  Stop stop = Stop::Error;
  std::uint32_t pc = 0;              // the instruction the core stopped at
  std::string where;                 // "main (0x08000250)"
  std::uint32_t exit_reason = 0;     // for Exit: the reason code the firmware gave
  std::uint32_t exit_subcode = 0;    // and its subcode (SYS_EXIT_EXTENDED)
  std::string message;               // for Error: what went wrong
  std::string fault;                 // for FaultHalted: the fault's cause and the faulting place
  std::vector<WatchHit> watch_hits;  // for Watchpoint: in the order they happened
};

// Exit statuses of the command line, shared with the host program (chipmodel/exit_status.h).
using chip::kExitAbnormal;
using chip::kExitError;
using chip::kExitFault;
using chip::kExitHalted;
using chip::kExitInterrupted;
using chip::kExitOk;
using chip::kExitRuleBroken;
using chip::kExitUsage;
int exit_status(const RunResult& result);

struct Stats {
  std::uint64_t cycles = 0;        // virtual time: instructions and exception entries and returns
  std::uint64_t instructions = 0;  // one cycle each, a halt's or a sleep's time counted as ones
  std::uint64_t mmio_accesses = 0;
  std::uint64_t exceptions = 0;  // exception entries
  std::uint64_t semihosting_calls = 0;
  std::uint64_t system_resets = 0;  // asked for by AIRCR SYSRESETREQ
};

// One semihosting request as the board served it (recorded on request, for tests).
struct SemihostingCall {
  std::uint32_t operation = 0;
  std::int32_t result = 0;
  std::uint32_t handle = 0;  // SYS_WRITE, SYS_CLOSE
  std::uint32_t mode = 0;    // SYS_OPEN
  std::string text;          // SYS_OPEN: the name; the write operations: the bytes written
};

enum class Reg : int { R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, XPSR };
// The floating-point and special registers, for a debugger: S0..S31 are 0..31.
enum class ExtraReg : int { S0 = 0, FPSCR = 32, MSP, PSP, PRIMASK, BASEPRI, FAULTMASK, CONTROL };

// Everything a run depends on at one instruction boundary (see Board::save).
struct Snapshot;
// Told of each instruction of a run, for coverage and profiles (board/observer.h).
class RunObserver;

class Board {
 public:
  // Loads an image that passed check_image (std::invalid_argument otherwise) and resets the core:
  // SP from word 0 and PC from word 1 of the vector table at the start of flash.
  explicit Board(const elf::File& image);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  chip::Chip& chip();
  chip::Console& console();
  const elf::File& image() const;

  // Bounds of a run. The time bound (virtual milliseconds since reset) is also how long a
  // firmware stopped in a failure loop is watched; without one a halt ends the run at once.
  void set_time_limit_ms(std::optional<std::uint64_t> ms);
  void set_line_limit(std::optional<std::uint64_t> lines);
  // A breakpoint stops a run before the instruction at `address` (bit 0 ignored) executes; the
  // next run goes on from there.
  void add_breakpoint(std::uint32_t address);
  void clear_breakpoints();
  // Every MMIO access, one line each with its virtual time, to `out` (nullptr: off).
  void trace_to(std::FILE* out);
  void record_semihosting(bool on);
  // Tells `observer` of every instruction and of what happens between them from the next run
  // on (nullptr: no one); it must outlive the runs.
  void observe(RunObserver* observer);
  const std::vector<SemihostingCall>& semihosting_calls() const;

  // Runs until a bound, a stop of the firmware, a breakpoint or an error. May be called again
  // after a breakpoint or a bound (with a larger bound) to go on.
  RunResult run();
  // Asks a running run() to end at the next instruction; safe from a signal handler.
  static void interrupt();
  // Whether interrupt() was called and no run has ended for it yet.
  static bool interrupt_requested();

  // Pends an exception as a debugger or an event would: NMI, SVCall, PendSV or SysTick (vector
  // numbers, chip::exc). It is taken when the run goes on, if its priority allows.
  void pend(int exception);
  // The exception the core is handling (0 in thread mode).
  int active_exception() const;

  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t value);
  // The guest's flash and SRAM only; false outside them.
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes);
  std::optional<std::uint32_t> read_word(std::uint32_t address) const;
  // The value of an ELF symbol's word in memory (nullopt if the symbol is missing).
  std::optional<std::uint32_t> read_symbol_word(std::string_view name) const;

  const Stats& stats() const;
  // "main (0x08000250)": the function or object holding the address, or the address alone.
  std::string where(std::uint32_t address) const;
  // The instruction that makes the register access under way (the last one, between accesses).
  std::uint32_t access_pc() const;

  // --- For a debugger ------------------------------------------------------------------------
  // Instructions executed since reset: the board's position in its run.
  std::uint64_t instructions() const;
  // A bound in instructions (the count includes the cycles of exception entries and returns):
  // the run stops (Stop::InstructionLimit) at the first instruction boundary where the count
  // reaches it, before the exceptions pending there are taken and after the cycles of a return
  // just made. With `not_past`, at the last boundary at or before it instead: an exception entry
  // or return's cycles that would end past the bound are not begun, so the run may stop with a
  // return's cycles owed (owes_return_cycles). A firmware stopped in a failure loop reports that
  // stop instead.
  void set_instruction_limit(std::optional<std::uint64_t> count, bool not_past = false);
  // Between an exception return and the counting of its cycles: no place a run forward stops at.
  bool owes_return_cycles() const;
  // A CPU load or store touching [address, address + length) in SRAM or a peripheral register
  // ends the run (Stop::Watchpoint) at the end of the block of code in progress; the result
  // names each hit and the instruction that made it. Exception stacking, code run from SRAM and
  // the debugger's own accesses are not watched.
  void add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind);
  void clear_watchpoints();
  // While set, PendSV, SysTick and the external interrupts are not taken (they stay pending), as
  // a debugger's stepping masks them on the chip; NMI, SVC and the faults are taken as ever.
  void mask_interrupts(bool on);
  // Whether an exception that mask_interrupts holds back would be taken at this boundary.
  bool interrupt_takeable();
  // The next run stops at a breakpoint at the current instruction too, though the board was
  // restored to a state that had stopped there (the run reaches this place anew).
  void forget_breakpoint_stop();
  std::uint32_t extra_reg(ExtraReg r) const;
  void set_extra_reg(ExtraReg r, std::uint32_t value);
  // A debugger's access to the register regions of the memory map (peripherals, the bit-band
  // alias, the core's system space), as a probe's through the debug port: Chip::debug_read and
  // debug_write, the chip first brought to the board's position as before a firmware access. A
  // reserved word inside a region reads 0 and ignores writes; no hardware rule is noted. False
  // when a byte lies outside the register regions.
  bool debug_read(std::uint32_t address, std::span<std::uint8_t> out);
  bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // The complete state between two runs: the core's registers, SRAM, the exceptions in progress,
  // the chip model, the semihosting handles, the statistics and the console's counts.
  // Restoring one and running again gives the same run as it did the first time; the console
  // bytes it repeats are counted but not sent again, unless `rewind_console` is false (a reset).
  std::shared_ptr<const Snapshot> save() const;
  void restore(const Snapshot& snapshot, bool rewind_console = true);
  // The bytes a snapshot holds.
  std::size_t snapshot_bytes(const Snapshot& snapshot) const;
  // A debugger's flash programming, at flash's own addresses or its boot alias: erasing sets
  // the bytes to 0xFF, writing puts the bytes there as they are; false outside flash. The code
  // run from then on is the new one. Snapshots hold no flash: restoring one keeps what is there.
  bool erase_flash(std::uint32_t address, std::uint32_t length);
  bool write_flash(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // Puts the core back at the reset vector of the flash as it is now (SP from word 0, PC from
  // word 1, no masks, thread mode), leaving memory and the chip as they are.
  void reset_core();

 private:
  struct Impl;
  friend struct Snapshot;
  std::unique_ptr<Impl> impl_;
};

}  // namespace board
