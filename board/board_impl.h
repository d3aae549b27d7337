// The virtual board's inside, shared by its parts: the engine and its callbacks, the core's
// state between runs, virtual time. board.cpp sets it up and answers the public interface;
// blocks.cpp looks at the code the engine translates, memory.cpp serves the memory and the
// register accesses, exceptions.cpp enters and leaves exceptions as the architecture does,
// run.cpp runs the core.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "board/board.h"
#include "board/semihosting.h"
#include "board/thumb.h"

namespace board {

inline constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9u;   // back to thread mode, main stack
inline constexpr std::uint32_t kExcReturnProcess = 0xFFFFFFFDu;  // back to thread mode, PSP
inline constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1u;  // back to handler mode, main stack
inline constexpr std::uint32_t kExcReturnBasicFrame = 1u << 4;   // clear: the frame holds FP state
inline constexpr std::uint32_t kControlNpriv = 1u << 0;          // CONTROL: thread unprivileged
inline constexpr std::uint32_t kControlSpsel = 1u << 1;          // CONTROL: thread on PSP
inline constexpr std::uint32_t kControlFpca = 1u << 2;           // CONTROL: FP context active
inline constexpr std::uint32_t kBasicFrameBytes = 32;
inline constexpr std::uint32_t kExtendedFrameBytes = 104;  // + S0-S15, FPSCR and a reserved word
inline constexpr std::uint32_t kFpStateOffset = 32;        // where S0 sits in an extended frame
inline constexpr unsigned kFpStackedRegisters = 16;
inline constexpr std::uint32_t kExcReturnFloor =
    0xFFFFFF00u;  // a branch here is an exception return
inline constexpr std::uint32_t kXpsrThumb = 1u << 24;
inline constexpr std::uint32_t kXpsrFrameAligned = 1u
                                                   << 9;  // stacked xPSR: a padding word was added
inline constexpr std::uint32_t kXpsrIpsr = 0x1FFu;
inline constexpr std::uint32_t kXpsrIt = 0x0600FC00u;  // the IT/ICI bits of the EPSR
inline constexpr std::uint16_t kBkptSemihosting = 0xBEABu;
inline constexpr std::uint16_t kWfi = 0xBF30u;
inline constexpr std::uint16_t kWfe = 0xBF20u;
inline constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

// Cycles of exception entry and return on this core with memory of no wait states: from the
// pending exception to the handler's first instruction, from one handler's return straight into
// the next (tail-chaining), and from the return to the interrupted code.
inline constexpr std::uint64_t kEntryCycles = 12;
inline constexpr std::uint64_t kTailChainCycles = 6;
inline constexpr std::uint64_t kReturnCycles = 10;

// The interrupt numbers the engine reports for its ARM core.
inline constexpr std::uint32_t kIntrSvc = 2;
inline constexpr std::uint32_t kIntrBkpt = 7;
inline constexpr std::uint32_t kIntrExceptionExit = 8;
inline constexpr std::uint32_t kIntrPrefetchAbort = 3;
inline constexpr std::uint32_t kIntrNoCoprocessor = 17;
inline constexpr std::uint32_t kIntrInvalidState = 18;
inline constexpr std::uint32_t kIntrUnaligned = 22;

// A run stops at least this often, so that an interrupt request is seen even by a firmware that
// never touches a register; the stop changes nothing in the run itself.
inline constexpr std::uint64_t kSliceInstructions = 20'000'000;

// Set from a signal handler or from a debugger's connection while a run is in progress.
inline std::atomic<int> g_interrupt = 0;
static_assert(std::atomic<int>::is_always_lock_free);

// The regions of the memory map that are not memory, each mapped once; every access in them
// goes to the chip model.
inline constexpr std::size_t kRegisterRegionCount = [] {
  std::size_t n = 0;
  for (const auto& r : memory_map::kRegions) n += r.kind != memory_map::Kind::Memory ? 1 : 0;
  return n;
}();
inline constexpr auto kPeripheralRegions = [] {
  std::array<memory_map::Region, kRegisterRegionCount> regions{};
  std::size_t n = 0;
  for (const auto& r : memory_map::kRegions) {
    if (r.kind != memory_map::Kind::Memory) regions[n++] = r;
  }
  return regions;
}();

inline constexpr std::array<int, 17> kUcReg{
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

// The engine's numbers of the registers Board::extra_reg() reads after S0..S31.
inline constexpr std::array<int, 7> kUcExtraReg{
    UC_ARM_REG_FPSCR,   UC_ARM_REG_MSP,       UC_ARM_REG_PSP,    UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};

inline bool is_fault_handler(int exception) {
  return exception >= chip::exc::kHardFault && exception <= chip::exc::kUsageFault;
}

inline std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

inline bool inside(std::uint32_t address, std::uint64_t length, std::uint32_t base,
                   std::uint32_t size) {
  return address >= base && std::uint64_t{address} - base + length <= size;
}

inline constexpr std::uint32_t kFlashAlias = memory_map::kFlashAlias.base;

inline bool in_guest_memory(std::uint32_t address, std::uint64_t length) {
  return inside(address, length, kFlashBase, kFlashSize) ||
         inside(address, length, kSramBase, kSramSize);
}

// The core between runs, and what a run leaves for the next: everything of the board's own
// that the rest of the run depends on, besides the engine's registers, SRAM and the chip (a
// snapshot takes it whole).
struct CoreState {
  std::uint32_t pc = 0;  // the next instruction
  bool locked_up = false;
  struct Halt {
    std::uint32_t pc;
    bool fault;
  };
  std::optional<Halt> halt;  // where the firmware stopped for good, once it has
  // Virtual time: instructions executed (one cycle each), counted a block at a time, and the
  // cycles of exception entries and returns.
  std::uint64_t icount = 0;
  std::uint64_t exception_cycles = 0;
  std::uint32_t access_pc = 0;  // the instruction of the last register access
  std::string last_fault;       // the last fault's cause and place, for the stop message
  // The register accesses the instruction at access_pc has made (reads with their values).
  std::array<std::uint32_t, 16> insn_accesses{};
  unsigned insn_access_count = 0;
  int insn_access_index = -1;
  // Replaying: the instruction at `pc`, abandoned by the engine after a register write, is run
  // again to its end with its first `replay_skip` accesses served from insn_accesses.
  bool replaying = false;
  unsigned replay_skip = 0;
  unsigned replay_seen = 0;
  bool returned = false;                  // an exception return's cycles are still to be counted
  std::uint32_t fp_checked = kNoAddress;  // a trapped instruction that may now run
  std::uint32_t split_at = 0;             // Split: where the next run ends
  std::uint32_t pending_until = 0;
  std::uint32_t resume_at_breakpoint = kNoAddress;
  Stats stats;
};

struct Board::Impl : CoreState {
  explicit Impl(const elf::File& file);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Why the engine returned.
  enum class Why {
    None,
    Deadline,    // stopped before a block: time for an event or the bound
    SelfLoop,    // stopped before a branch to itself
    Breakpoint,  // stopped before a breakpoint's instruction
    Split,       // an event or breakpoint falls inside the next block: run up to it exactly
    Svc,
    Bkpt,
    ExceptionExit,
    BusFault,  // the chip refused a register access (at access_pc)
    MemFault,  // an access outside the memory the engine maps, or a write to flash (at access_pc)
    Boundary,  // a register write made an exception takeable: stop after its instruction
    FpTrap,    // before a floating-point instruction: the FPU is closed, or its state is owed
    Trap,
    Marks,  // a block needs marks the engine's translation of it lacks: translated again
  };

  // A block of straight-line code as the engine translated it.
  struct BlockInfo {
    std::uint32_t size = 0;   // bytes
    std::uint32_t count = 0;  // instructions
    bool self_loop = false;   // a single unconditional branch to itself
    bool unmasks = false;     // ends in CPSIE or MSR to a mask: an exception may be taken after it
    // What makes the block hook take its slow path (kAttention* bits); the board's own
    // attention mask says which of them matter now.
    std::uint8_t attention = 0;
    std::int16_t fp_index = -1;       // the first floating-point instruction, or -1
    std::uint8_t fp_coprocessor = 0;  // and its coprocessor (10 or 11)
    // The instructions that may access a register (every load and store that is not relative to
    // SP or PC): their index in the block and their byte offset from its start.
    struct Candidate {
      std::uint16_t index;
      std::uint16_t offset;
      // Base register, width, offset and direction of an immediate-offset load or store (base
      // kNoBase for any other form): its address needs one register.
      std::uint8_t base = kNoBase;
      std::uint8_t size = 0;
      std::uint16_t imm = 0;
      bool store = false;
      // The base register's value at this instruction is known from the block itself (a literal
      // load or a move of an immediate before it): base_value.
      bool base_known = false;
      std::uint32_t base_value = 0;
      // Its address at its own time can be computed whenever it has run or is running: the
      // registers it comes from are known from the block, or no instruction from it to the
      // block's last candidate may write them; and it is not conditional (or it is the last
      // candidate). An access it covers is then its own. For any other, the mark after it says
      // whether it has run.
      bool decisive = true;
    };
    static constexpr std::uint8_t kNoBase = 0xFF;
    std::vector<Candidate> candidates;
    // The instructions after candidates that are not decisive: each has a code hook (a mark)
    // that notes, as the block runs, that the candidate before it has run.
    std::vector<std::uint32_t> marks;
  };

  static constexpr std::uint8_t kAttentionBreakpoint = 1;  // a breakpoint at or inside the block
  static constexpr std::uint8_t kAttentionSelfLoop = 2;
  static constexpr std::uint8_t kAttentionFp = 4;  // blocks with FP instructions (fp_trap)

  // What the block hook needs of a block at each run of it, one entry per halfword of flash.
  struct BlockEntry {
    std::uint32_t size = kNoAddress;  // bytes; kNoAddress while the block is unknown
    std::uint32_t count = 0;
    std::uint8_t attention = 0;
    bool unmasks = false;
    BlockInfo* info = nullptr;
    BlockInfo* info_if_candidates = nullptr;  // the same, for a block with candidates
  };

  struct RegionHook {
    Impl* board;
    std::uint32_t base;
  };

  // --- The engine's callbacks.
  static void on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
  static void on_interrupt(uc_engine* uc, std::uint32_t intno, void* user);
  static std::uint64_t on_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* user);
  static bool on_invalid(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                         std::int64_t value, void* user);
  static std::uint64_t on_sram_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* user);
  static void on_sram_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                            void* user);
  bool move_sram_into_engine();
  static void on_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                       void* user);
  bool stop_at_block(std::uint32_t address, std::uint32_t size, const BlockInfo& info);
  void stop_before(std::uint32_t at);
  [[gnu::noinline]] void block_slow_path(std::uint32_t at, std::uint32_t size);
  BlockEntry& new_block(std::uint32_t address, std::uint32_t size);
  // The block starts: the current-block fields, those of its accesses only where it has
  // candidates.
  void enter_block(std::uint32_t at, const BlockEntry& e) {
    cur_addr = at;
    cur_start = icount;
    cur_len = e.count;
    cur_unmasks = e.unmasks;
    cur_info = e.info_if_candidates;
    if (e.info_if_candidates) {
      last_index = -1;
      last_watch_index = -1;
      insn_access_index = -1;
      passed = 0;
    }
  }
  const BlockInfo* current_block() const;
  void decode(std::uint32_t address, std::uint32_t size, BlockInfo& info) const;
  std::optional<std::uint32_t> constant_value(const thumb::ConstantWrite& w,
                                              std::optional<std::uint32_t> before) const;
  bool breakpoint_in(std::uint32_t address, std::uint32_t size) const;
  void mark_breakpoints();
  std::uint16_t code_halfword(std::uint32_t address) const;
  int index_in_block(std::uint32_t block, std::uint32_t address) const;
  std::uint32_t instruction_address(std::uint32_t block, std::uint32_t index) const;
  using MemoryOperation = thumb::MemoryOperation;
  std::optional<MemoryOperation> memory_operation(std::uint32_t address) const;
  int access_index(std::uint32_t address, unsigned size, bool store,
                   const BlockInfo::Candidate*& candidate);
  // With several candidates: the one that makes the access, after instruction `from` (or that
  // one again when it `continues`, making more accesses).
  int search_access(std::uint32_t address, unsigned size, bool store, int from,
                    bool continues) const;
  const BlockInfo::Candidate* find_candidate(std::uint32_t address, unsigned size, bool store,
                                             int from) const;
  bool candidate_covers(const BlockInfo::Candidate& c, std::uint32_t address, unsigned size,
                        bool store) const;
  bool continues_access(int index, std::uint32_t address, unsigned size, bool store) const;
  static void on_mark(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
  void install_marks();
  void forget_code();  // flash was written: the blocks decoded and translated are stale
  bool replayed_access(std::uint32_t& value);
  void log_access(std::uint32_t value);
  std::uint32_t faulting_instruction(std::uint32_t address, unsigned size, bool store) const;
  bool earlier_stands(std::uint32_t earlier, std::uint32_t later) const;
  std::optional<std::uint32_t> unaligned_access(const BlockInfo::Candidate* c) const;
  void after_register_access(std::uint32_t region);
  bool covers(std::uint32_t at, std::uint32_t address, unsigned size, bool store) const;
  bool time_access(std::uint32_t address, unsigned size, bool store);
  void bus_error(const char* what, std::uint32_t address, unsigned size);
  void check_watch(std::uint32_t address, unsigned size, bool store, std::uint64_t at);
  void watch_sram(std::uint32_t address, unsigned size, bool store);

  // --- Time.
  void sync_chip() { sync_to(icount); }
  void sync_to(chip::Cycles t) {
    if (t > chip.now()) chip.advance(t - chip.now());
  }
  std::optional<chip::Cycles> limit_cycle() const;
  void plan_deadline();
  void after_access();

  // --- Exceptions.
  void hand_masks();
  int current_priority();
  std::optional<int> takeable_exception();
  struct Frame {
    std::uint32_t address = 0;
    bool process = false;  // on the process stack (thread mode with CONTROL.SPSEL set)
    bool fp = false;       // extended: room for S0-S15 and FPSCR
    bool stacked = false;  // the words were written
  };
  // What a fault was, for the fault status registers and the stop message.
  enum class FaultKind {
    UnmappedRead,
    UnmappedWrite,
    FlashWrite,
    BusError,  // a register access the chip does not take (detail says which)
    Unaligned,
    UndefinedInstruction,
    FpuDisabled,
    BadExcReturn,
    InvalidState,
    InstructionFetch,
    Breakpoint,
    SvcNotLetIn,
    Stacking,
    Unstacking,
    Vector,
  };
  struct FaultCause {
    FaultKind kind;
    std::optional<std::uint32_t> address;  // the data address, where there is one
    std::string detail;                    // BusError: the access
  };
  void record_fault(std::uint32_t at, const FaultCause& cause);
  bool enter(int exception, std::uint32_t return_address);
  Frame push_stack(std::uint32_t return_address);
  std::optional<std::uint32_t> vector(int exception) const;
  void exception_taken(int exception, const Frame& frame, std::uint32_t handler);
  bool lock_up(std::uint32_t address);
  bool fault(std::uint32_t address, const FaultCause& cause);
  bool exception_return(std::uint32_t exc_return);
  bool fp_access_allowed(int coprocessor) const;
  void plan_attention();
  void fp_instruction_trapped();
  void save_fp_state(std::uint32_t address);
  std::uint32_t engine_control() const;
  void set_engine_control(std::uint32_t control);
  bool lift_npriv();
  std::uint32_t special_reg(int engine_reg);
  void set_special_reg(int engine_reg, std::uint32_t value);
  bool restore_fp_state(std::uint32_t address);
  void charge_exception_cycles(std::uint64_t cycles);
  bool semihosting_call(RunResult& result);

  RunResult run();
  std::optional<RunResult> bound_reached();
  void take_pending_exceptions();
  uc_err run_engine(std::uint32_t until);
  void count_time_run(uc_err err);
  std::optional<RunResult> engine_failed(uc_err err);
  std::optional<FaultCause> engine_fault(uc_err err) const;
  FaultCause trap_fault() const;
  std::optional<RunResult> engine_stopped(std::uint32_t until);
  std::optional<RunResult> stop_before_raising(std::uint32_t at, bool counted);
  RunResult halt_result() const;
  bool pass_time_halted();
  RunResult stopped(Stop stop, std::uint32_t at) const;

  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t value);
  void refresh_core_state();
  void reset_core();
  void system_reset();
  bool read(std::uint32_t address, std::span<std::uint8_t> out) const;
  bool write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  std::string where(std::uint32_t address) const;

  elf::File image;
  // SRAM is served from this buffer through callbacks: with this engine a store to its own RAM
  // costs several times a callback. Code cannot be fetched from there, so the first fetch from
  // SRAM moves its content into engine RAM for good (sram_in_engine).
  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramSize);
  bool sram_in_engine = false;
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize);
  chip::Chip chip;
  chip::Console console;
  Semihosting semihosting{console};
  uc_engine* uc = nullptr;
  std::array<RegionHook, kPeripheralRegions.size()> region_hooks{};

  // Virtual time (CoreState::icount): the engine stops before the instruction that would start
  // at `deadline`.
  std::uint64_t deadline = 0;
  Why why = Why::None;
  std::uint32_t stopped_before = kNoAddress;  // the block the engine stopped before, if it did
  // The block being executed: its address, its first instruction's count, its length, and
  // whether it ends by changing the masks. The block's candidates and what its register accesses
  // so far were are kept for a block that has candidates (cur_info null for any other).
  std::uint32_t cur_addr = 0;
  std::uint64_t cur_start = 0;
  std::uint32_t cur_len = 0;
  bool cur_unmasks = false;
  BlockInfo* cur_info = nullptr;
  int last_index = -1;  // the instruction of the last register access in the block
  // The last mark the block passed (0 for none yet): every instruction before it has run.
  std::uint32_t passed = 0;
  std::unordered_set<std::uint32_t> marked;  // the addresses with a mark
  std::vector<std::uint32_t> marks_wanted;   // marks to add, then the block to translate again
  std::uint32_t retranslate_at = 0, retranslate_size = 0;
  std::uint32_t unaligned_address = 0;
  std::uint32_t invalid_address = 0;  // of the access the engine could not make
  std::uint32_t trap_intno = 0;       // the engine's interrupt number of a Trap
  std::string bus_error_detail;       // what the last bus error was
  // Whether a floating-point instruction must stop the core first (CPACR closes the FPU, or the
  // state is owed to a frame).
  bool fp_trap = true;
  std::uint8_t attention = kAttentionBreakpoint | kAttentionSelfLoop | kAttentionFp;
  std::unordered_map<std::uint32_t, BlockInfo> blocks;
  std::vector<BlockEntry> flash_blocks = std::vector<BlockEntry>(kFlashSize / 2);
  BlockEntry outside_flash;  // the entry of a block outside flash, decoded at each run

  std::unordered_set<std::uint32_t> breakpoints;
  bool has_breakpoints = false;
  std::size_t breakpoints_marked = 0;  // how many breakpoints the blocks' attention bits show

  std::optional<std::uint64_t> time_limit_ms;
  std::FILE* trace = nullptr;

  // A debugger's bound and watchpoints.
  std::optional<std::uint64_t> instruction_limit;
  bool limit_not_past = false;
  bool exception_cycles_pass_limit();
  struct Watchpoint {
    std::uint32_t address;
    std::uint32_t length;
    Watch kind;
  };
  std::vector<Watchpoint> watchpoints;
  bool has_watchpoints = false;
  std::vector<WatchHit> watch_hits;  // of the run in progress
  int last_watch_index = -1;         // the instruction of the last watched SRAM access in the block
};

// The board between two runs, as Board::save takes it: everything the rest of the run depends
// on. The engine's translated code, what follows from the rest (the FP trap, the attention
// mask), the breakpoints, watchpoints and bounds, and where the trace and the console go are
// not part of it.
struct Snapshot {
  uc_context* context = nullptr;  // the engine's registers, the FP ones included
  std::vector<std::uint8_t> sram;
  chip::Chip chip;  // the exception state with it
  Semihosting::Handles handles;
  chip::Console::Mark console;
  CoreState core;

  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() {
    if (context) uc_context_free(context);
  }
};

}  // namespace board
