// An ARMv7E-M core (Thumb, the DSP extension, FPv4-SP) that knows nothing of boards or
// peripherals: plain memory it was given, a bus for everything else, a system for the
// exception state. It runs instructions one after another, each costing its cycles
// (core/timing.h), and returns to its caller at a cycle bound or when something needs the
// caller (a semihosting BKPT, a sleep, a fault, a breakpoint).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/bus.h"
#include "core/state.h"
#include "core/timing.h"

namespace core {

class Cpu;

// An instruction as the decoder found it: the function that runs it, given the instruction's
// bits (first halfword in 31:16 for a 32-bit one).
using Handler = void (*)(Cpu&, std::uint32_t insn);

// The same instruction as a straight run goes through the code cache: it runs, and goes on to the
// instruction after it itself (Cpu::threaded).
struct Cached;
using Step = void (*)(Cpu&, const Cached* entry, std::uint32_t at, std::uint64_t until,
                      unsigned budget);

struct Decoded {
  Handler run = nullptr;
  Step step = nullptr;
  std::uint32_t insn = 0;
  std::uint8_t size = 0;  // bytes: 2 or 4
  bool breakpoint = false;
  const char* name = nullptr;  // the manual's name of the instruction, for tests and traces
};

// The step of an entry not yet decoded: it ends the chain, so that threaded dispatch goes on to
// the next entry without a test.
void end_of_chain(Cpu& cpu, const Cached* entry, std::uint32_t at, std::uint64_t until,
                  unsigned budget);

// A decoded instruction as the code cache keeps it, one entry per halfword: at a breakpoint, the
// functions that stop the run in place of the instruction's own.
struct Cached {
  Step step = &end_of_chain;
  Handler run = nullptr;  // nullptr while not decoded
  std::uint32_t insn = 0;
  std::uint8_t size = 0;
  bool breakpoint = false;
};

// Memory the core reaches directly: flash and SRAM. A region that is not writable sends its
// writes to the bus (which refuses them or not); a region whose code is cached has its
// instructions decoded once per halfword (invalidate_code() after a change by anyone else).
struct Memory {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::uint8_t* data = nullptr;
  bool writable = true;
  bool cache_code = false;
};

// Why run() returned. "Before" means the instruction at state().r[15] has not run; "after"
// means the instruction before it completed.
enum class Exit : std::uint8_t {
  None,
  Deadline,         // the cycle count reached the bound
  Requested,        // request_stop() during the last instruction (after it)
  Breakpoint,       // before an instruction at a breakpoint
  SelfLoop,         // before an unconditional branch to itself
  Sleep,            // after a WFI, or a WFE that found no event
  Bkpt,             // at a BKPT (bkpt_imm()), counted but PC left at it; semihosting is 0xAB
  Svc,              // after an SVC: take_svc() takes it
  Fault,            // before the faulting instruction (it did not complete): pending_fault()
  ExceptionReturn,  // after an exception return (its cycles not yet counted: owes_return())
};

// Thrown inside an instruction to abandon it: the fault is pending.
struct Abort {};

// Told of each instruction the core completes, while one is set (coverage and profiles): run()
// then takes a loop of its own, so that without one nothing is added to it.
class Observer {
 public:
  virtual ~Observer() = default;
  // The instruction at `pc`, `size` bytes, completed; `passed`: its IT condition held (true
  // outside an IT block); `exit`: why the run ends after it (None: it goes on). The state and
  // the cycle count are those after it (after the exception return it made, too).
  virtual void executed(const Cpu& cpu, std::uint32_t pc, unsigned size, bool passed,
                        Exit exit) = 0;
};

// ConditionPassed as the manual's table has it, for each condition code a row of 16 bits, one
// for each value of N:Z:C:V.
inline constexpr std::array<std::uint16_t, 16> kConditions = [] {
  std::array<std::uint16_t, 16> rows{};
  for (unsigned cond = 0; cond < 16; ++cond) {
    for (unsigned nzcv = 0; nzcv < 16; ++nzcv) {
      const bool n = (nzcv & 8u) != 0, z = (nzcv & 4u) != 0, c = (nzcv & 2u) != 0,
                 v = (nzcv & 1u) != 0;
      bool result = true;
      switch (cond >> 1) {
        case 0:
          result = z;
          break;
        case 1:
          result = c;
          break;
        case 2:
          result = n;
          break;
        case 3:
          result = v;
          break;
        case 4:
          result = c && !z;
          break;
        case 5:
          result = n == v;
          break;
        case 6:
          result = n == v && !z;
          break;
        default:
          result = true;
          break;
      }
      if ((cond & 1u) != 0 && cond != 15) result = !result;
      if (result) rows[cond] = static_cast<std::uint16_t>(rows[cond] | 1u << nzcv);
    }
  }
  return rows;
}();

class Cpu {
 public:
  Cpu(Bus& bus, System& system);
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  void map(const Memory& memory);
  // Whether a mapped region is reached directly (true) or through the bus (for watchpoints).
  void set_direct(std::uint32_t base, bool direct);
  // The decoded instructions of [address, address + length) are stale.
  void invalidate_code(std::uint32_t address, std::uint32_t length);
  void set_breakpoint(std::uint32_t address, bool on);
  void clear_breakpoints();

  // Reset: MSP and PC from the vector table at `vector_table`, thread mode, privileged, no
  // masks, no FP context, FPSCR 0, the monitor clear.
  void reset(std::uint32_t vector_table);

  // Runs until the cycle count reaches `until` or something ends the run (Exit). With
  // `step_over_breakpoint`, a breakpoint at the first instruction does not stop it.
  Exit run(std::uint64_t until, bool step_over_breakpoint = false);
  void set_observer(Observer* observer) { observer_ = observer; }
  // Ends run() after the instruction in progress (safe from a bus callback).
  void request_stop() { attention_ |= kAttendStop; }

  // Exceptions, as the architecture takes them (core/exceptions.cpp). Entry of the most urgent
  // takeable exceptions at this boundary (and the return cycles owed when none follows); false
  // when the core locked up.
  bool take_pending_exceptions();
  // Takes the pending fault (record, then HardFault entry or lockup); false on lockup.
  bool take_fault();
  bool take_svc();
  // Raises a fault from outside an instruction (the board: a BKPT with no debugger).
  void set_fault(const Fault& fault) { fault_ = fault; }
  const Fault& pending_fault() const { return fault_; }
  // Drops the pending fault untaken (the caller ends its run before the faulting instruction,
  // which faults again when run again).
  void clear_fault() { fault_pending_ = false; }
  bool locked_up() const { return locked_up_; }
  void set_locked_up(bool on) { locked_up_ = on; }
  // Cycles of exception entries, tail-chains and returns so far (part of cycles()).
  std::uint64_t exception_cycles() const { return exception_cycles_; }
  void set_exception_cycles(std::uint64_t c) { exception_cycles_ = c; }
  bool owes_return() const { return owes_return_; }
  // A caller's checkpoint puts back whether a return's cycles are still owed.
  void set_owes_return(bool on) { owes_return_ = on; }
  std::uint8_t bkpt_imm() const { return bkpt_imm_; }

  State& state() { return s_; }
  const State& state() const { return s_; }
  std::uint64_t cycles() const { return cycles_; }
  void set_cycles(std::uint64_t c) { cycles_ = c; }
  void add_cycles(std::uint64_t c) { cycles_ += c; }
  std::uint64_t instructions() const { return instructions_; }
  void set_instructions(std::uint64_t n) { instructions_ = n; }
  Masks masks() const { return {s_.primask, s_.faultmask, s_.basepri}; }

  // The decoder's view of the instruction at `address` (for tests and a disassembly).
  Decoded decode_at(std::uint32_t address);

  // ---- For the decoder -------------------------------------------------------------------------
  // Threaded dispatch, each instruction's Step: the instruction at `at` (`entry` in the code
  // cache, kSize bytes) runs by `Run`. When it completes without asking for attention, PC and the
  // cycle count advance, and while the bound is not reached and the budget lasts, the entry where
  // it went on to runs from here: each instruction's own dispatch of the next is told apart by
  // the host's branch prediction, where a single loop's would not be. The budget bounds the depth
  // of these calls where the compiler leaves them calls (an unoptimised build); straight_run()
  // starts the next chain when it runs out, or sees to what ended it.
  template <unsigned kSize, Handler Run>
  [[gnu::always_inline]] static void threaded(Cpu& c, const Cached* entry, std::uint32_t at,
                                              std::uint64_t until, unsigned budget) {
    const std::uint32_t next = at + kSize;
    c.next_pc_ = next;
    Run(c, entry->insn);
    if (c.attention_ != 0) [[unlikely]]
      return;
    const std::uint32_t to = c.next_pc_;
    c.s_.r[15] = to;
    c.cycles_ += kInstructionCycles;
    if (c.cycles_ >= until || --budget == 0) [[unlikely]]
      return;
    const Cached* d = entry + kSize / 2;
    if (to != next) {
      if (to - c.code_base_ >= c.code_size_) return;
      d = c.code_ + (to - c.code_base_) / 2;
    }
    d->step(c, d, to, until, budget);
  }
  // Instructions one chain of threaded dispatch runs at most.
  static constexpr unsigned kChainBudget = 256;

  // ---- For the instruction functions ---------------------------------------------------------
  // A register as an instruction reads it: PC is the instruction's address + 4.
  std::uint32_t R(unsigned n) const { return n == 15 ? s_.r[15] + 4 : s_.r[n]; }
  // Writes R0-R14 (SP with its low bits cleared, as the core keeps it word aligned).
  void W(unsigned n, std::uint32_t value) { s_.r[n] = n == 13 ? value & ~3u : value; }
  // The address of the instruction being run, and of the one after it.
  std::uint32_t pc() const { return s_.r[15]; }
  std::uint32_t next_pc() const { return next_pc_; }
  // Word-aligned PC for literal addressing: Align(PC, 4).
  std::uint32_t pc_aligned() const { return (s_.r[15] + 4) & ~3u; }
  void branch_write_pc(std::uint32_t address) { next_pc_ = address & ~1u; }
  void alu_write_pc(std::uint32_t address) { branch_write_pc(address); }
  // BXWritePC: an EXC_RETURN value in handler mode returns from the exception; bit 0 is the
  // Thumb bit (clear: the next instruction faults INVSTATE).
  void bx_write_pc(std::uint32_t address);
  void load_write_pc(std::uint32_t address) { bx_write_pc(address); }
  // ConditionPassed for a condition code (1110 and 1111: always): the flags as one nibble pick a
  // bit of the condition's row, without a branch. The four flags are four bytes in a row (N
  // first); one multiplication gathers them as N:Z:C:V in bits 27-24, every other product
  // landing below or beyond them.
  bool condition_passed(unsigned cond) const {
    std::uint32_t flags = 0;
    std::memcpy(&flags, &s_.n, 4);
    const unsigned nzcv = ((flags * 0x08040201u) >> 24) & 15u;
    return ((kConditions[cond & 15u] >> nzcv) & 1u) != 0;
  }
  // The IT instruction sets ITSTATE; the loop does not advance it past the IT itself.
  void set_itstate(std::uint8_t it) {
    s_.it = it;
    it_written_ = true;
    attention_ |= kAttendIt;
  }

  // Memory as instructions reach it. MemA: the access must be aligned (UNALIGNED otherwise);
  // MemU: may be unaligned unless CCR.UNALIGN_TRP is set. A failed access raises its fault.
  std::uint32_t read_a(std::uint32_t address, unsigned size);
  std::uint32_t read_u(std::uint32_t address, unsigned size) {
    // An aligned access to plain memory reached directly, inline; anything else out of line.
    if ((address & (size - 1)) == 0) {
      std::uint32_t v = 0;
      if (const Window& w = windows_[0]; address - w.base < w.size) {
        std::memcpy(&v, w.data + (address - w.base), size);
        return v;
      }
      if (const std::uint8_t* p = window_after_first(address, read_windows_)) {
        std::memcpy(&v, p, size);
        return v;
      }
    }
    return read_u_slow(address, size);
  }
  void write_a(std::uint32_t address, unsigned size, std::uint32_t value);
  void write_u(std::uint32_t address, unsigned size, std::uint32_t value) {
    if ((address & (size - 1)) == 0) {
      if (const Window& w = windows_[0]; address - w.base < w.size) {
        std::memcpy(w.data + (address - w.base), &value, size);
        return;
      }
      if (std::uint8_t* p = window_after_first(address, write_windows_)) {
        std::memcpy(p, &value, size);
        return;
      }
    }
    write_u_slow(address, size, value);
  }

  // `count` aligned words from `address` in plain memory reached directly, for the loads and
  // stores of several registers: the bytes, or nullptr when they must go one by one (unaligned,
  // elsewhere, or across the end of a region).
  const std::uint8_t* direct_words(std::uint32_t address, std::uint32_t count) const {
    return words_in(address, count, read_windows_);
  }
  std::uint8_t* direct_words_to_write(std::uint32_t address, std::uint32_t count) const {
    return words_in(address, count, write_windows_);
  }

  // Raises a synchronous fault by the instruction being run: it is abandoned.
  [[noreturn, gnu::noinline, gnu::cold]] void raise(
      FaultKind kind, std::optional<std::uint32_t> address = std::nullopt);
  [[noreturn]] void undefined() { raise(FaultKind::UndefinedInstruction); }
  // Ends the run before the instruction being run (it is not counted), or after it.
  void exit_before(Exit why) {
    exit_ = why;
    exit_before_ = true;
    attention_ |= kAttendExit;
  }
  void exit_after(Exit why) {
    exit_ = why;
    attention_ |= kAttendExit;
  }
  // Sets EPSR.T; with it clear the next instruction faults INVSTATE.
  void set_thumb(bool on) {
    s_.t = on;
    if (!on) attention_ |= kAttendThumb;
  }
  void set_bkpt_imm(std::uint8_t imm) { bkpt_imm_ = imm; }

  // ExecuteFPCheck: a NOCP fault while CPACR closes the FPU; else the lazily owed FP state is
  // saved first, and CONTROL.FPCA is set (core/fp_check.cpp).
  void execute_fp_check();

  Bus& bus() { return bus_; }
  System& system() { return system_; }

 private:
  struct Region {
    Memory memory;
    bool direct = true;
    std::vector<Cached> code;  // one per halfword
  };

  Exit run_observed(std::uint64_t until, bool step_over_breakpoint);
  Region* region_of(std::uint32_t address, unsigned size);
  // Out of line, so that an instruction's dispatch, which inlines all it calls, stays small.
  [[gnu::noinline]] std::uint32_t read_u_slow(std::uint32_t address, unsigned size);
  [[gnu::noinline]] void write_u_slow(std::uint32_t address, unsigned size, std::uint32_t value);
  void plan_windows();

  // The direct regions as the inline accesses look them up: first those that take writes
  // directly (and hold no cached code), then those that are only read directly. The first window
  // is always there, empty (size 0) when no region takes writes directly: the inline accesses
  // look at it before anything else without a count or a null pointer to test.
  struct Window {
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    std::uint8_t* data = nullptr;
  };
  static constexpr unsigned kMaxWindows = 8;
  std::array<Window, kMaxWindows> windows_{};
  unsigned read_windows_ = 1, write_windows_ = 1;
  // Whether every region reached directly has a window: an aligned access outside the windows
  // then goes to the bus at once.
  bool all_windowed_ = true;
  // The bytes at `address` in the windows after the first (SRAM on a board, looked at before)
  // and before window `windows`, or nullptr.
  std::uint8_t* window_after_first(std::uint32_t address, unsigned windows) const {
    for (unsigned i = 1; i < windows; ++i) {
      const Window& w = windows_[i];
      if (address - w.base < w.size) return w.data + (address - w.base);
    }
    return nullptr;
  }
  std::uint8_t* words_in(std::uint32_t address, std::uint32_t count, unsigned windows) const {
    if ((address & 3u) != 0) return nullptr;
    for (unsigned i = 0; i < windows; ++i) {
      const Window& w = windows_[i];
      if (address - w.base < w.size && w.size - (address - w.base) >= 4u * count)
        return w.data + (address - w.base);
    }
    return nullptr;
  }
  std::uint32_t bus_read(std::uint32_t address, unsigned size, Requester who);
  void bus_write(std::uint32_t address, unsigned size, std::uint32_t value, Requester who);
  const Cached& fetch(std::uint32_t address);
  Decoded decode(std::uint32_t address);
  static Cached cached(const Decoded& d);
  std::uint16_t fetch_halfword(std::uint32_t address);

  // The architecture's steps of exception entry and return (core/exceptions.cpp).
  struct Frame {
    std::uint32_t address = 0;
    bool process = false;  // on the process stack
    bool fp = false;       // extended: room for S0-S15 and FPSCR
    bool stacked = false;  // the words were written
  };
  bool enter(int exception, std::uint32_t return_address);
  Frame push_stack(std::uint32_t return_address);
  std::optional<std::uint32_t> vector(int exception);
  void exception_taken(int exception, const Frame& frame, std::uint32_t handler);
  bool fault(const Fault& fault);
  bool lock_up(std::uint32_t address);
  void exception_return(std::uint32_t exc_return);
  void charge_exception_cycles(std::uint64_t cycles);
  bool read_frame(std::uint32_t address, std::span<std::uint32_t> words);
  bool preserve_fp_state(std::uint32_t address);
  bool write_frame(std::uint32_t address, std::span<const std::uint32_t> words);

  State s_;
  Bus& bus_;
  System& system_;
  std::vector<Region> regions_;
  Region* last_region_ = nullptr;
  std::uint32_t code_base_ = 0, code_size_ = 0;
  Cached* code_ = nullptr;
  std::unordered_set<std::uint32_t> breakpoints_;
  Cached uncached_;  // an instruction decoded outside the code cache

  std::uint64_t cycles_ = 0;
  std::uint64_t instructions_ = 0;
  std::uint32_t next_pc_ = 0;
  std::uint32_t pending_return_ = 0;
  bool fault_pending_ = false;
  std::uint64_t exception_cycles_ = 0;
  bool it_written_ = false;
  Exit exit_ = Exit::None;
  bool exit_before_ = false;
  // What the loop must look at after an instruction, in one byte: an exit, a stop asked for, the
  // Thumb bit cleared, ITSTATE set.
  static constexpr std::uint8_t kAttendExit = 1, kAttendStop = 2, kAttendThumb = 4, kAttendIt = 8;
  std::uint8_t attention_ = 0;
  std::uint64_t run_start_ = 0;  // the cycle count when run() began
  // The instructions run since run() began (or since the last count), counted; again is no
  // harm.
  void count_run() {
    instructions_ += (cycles_ - run_start_) / kInstructionCycles;
    run_start_ = cycles_;
  }
  template <bool kObserved>
  bool straight_run(std::uint64_t until);
  // With an observer: one careful step, told to it when it completes (true), else held for
  // attend() (false).
  bool observed_step(bool step_over_breakpoint);
  void tell(std::uint32_t pc, unsigned size, bool passed, Exit exit) {
    count_run();
    observer_->executed(*this, pc, size, passed, exit);
  }
  // The instruction that asked for attention while an observer is set.
  std::uint32_t held_pc_ = 0;
  unsigned held_size_ = 0;
  bool held_passed_ = true;
  void careful_step(bool step_over_breakpoint);
  std::optional<Exit> attend(std::uint64_t until);
  std::uint8_t bkpt_imm_ = 0;
  Fault fault_;
  bool locked_up_ = false;
  bool owes_return_ = false;
  Observer* observer_ = nullptr;
};

}  // namespace core
