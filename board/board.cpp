#include "board/board.h"

#include <cxxabi.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "board/semihosting.h"

namespace board {

namespace {

constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9u;   // back to thread mode, main stack
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1u;  // back to handler mode, main stack
constexpr std::uint32_t kExcReturnBasicFrame = 1u << 4;   // clear: the frame holds FP state
constexpr std::uint32_t kControlFpca = 1u << 2;           // CONTROL: FP context active
constexpr std::uint32_t kBasicFrameBytes = 32;
constexpr std::uint32_t kExtendedFrameBytes = 104;  // + S0-S15, FPSCR and a reserved word
constexpr std::uint32_t kFpStateOffset = 32;        // where S0 sits in an extended frame
constexpr unsigned kFpStackedRegisters = 16;
constexpr std::uint32_t kExcReturnFloor = 0xFFFFFF00u;  // a branch here is an exception return
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrFrameAligned = 1u << 9;  // stacked xPSR: a padding word was added
constexpr std::uint32_t kXpsrIpsr = 0x1FFu;
constexpr std::uint32_t kXpsrIt = 0x0600FC00u;  // the IT/ICI bits of the EPSR
constexpr std::uint16_t kBkptSemihosting = 0xBEABu;
constexpr std::uint16_t kWfi = 0xBF30u;
constexpr std::uint16_t kWfe = 0xBF20u;
constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

// Cycles of exception entry and return on this core with memory of no wait states: from the
// pending exception to the handler's first instruction, from one handler's return straight into
// the next (tail-chaining), and from the return to the interrupted code.
constexpr std::uint64_t kEntryCycles = 12;
constexpr std::uint64_t kTailChainCycles = 6;
constexpr std::uint64_t kReturnCycles = 10;

// The interrupt numbers the engine reports for its ARM core.
constexpr std::uint32_t kIntrSvc = 2;
constexpr std::uint32_t kIntrBkpt = 7;
constexpr std::uint32_t kIntrExceptionExit = 8;

// A run stops at least this often, so that an interrupt request is seen even by a firmware that
// never touches a register; the stop changes nothing in the run itself.
constexpr std::uint64_t kSliceInstructions = 20'000'000;

volatile std::sig_atomic_t g_interrupt = 0;

// The regions of the memory map that are not memory, each mapped once; every access in them
// goes to the chip model.
constexpr std::size_t kRegisterRegionCount = [] {
  std::size_t n = 0;
  for (const auto& r : memory_map::kRegions) n += r.kind != memory_map::Kind::Memory ? 1 : 0;
  return n;
}();
constexpr auto kPeripheralRegions = [] {
  std::array<memory_map::Region, kRegisterRegionCount> regions{};
  std::size_t n = 0;
  for (const auto& r : memory_map::kRegions) {
    if (r.kind != memory_map::Kind::Memory) regions[n++] = r;
  }
  return regions;
}();

constexpr std::array<int, 17> kUcReg{
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

bool is_fault_handler(int exception) {
  return exception >= chip::exc::kHardFault && exception <= chip::exc::kUsageFault;
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

bool inside(std::uint32_t address, std::uint64_t length, std::uint32_t base, std::uint32_t size) {
  return address >= base && std::uint64_t{address} - base + length <= size;
}

constexpr std::uint32_t kFlashAlias = memory_map::kFlashAlias.base;

bool in_guest_memory(std::uint32_t address, std::uint64_t length) {
  return inside(address, length, kFlashBase, kFlashSize) ||
         inside(address, length, kSramBase, kSramSize);
}

// A C++ function's name as written in the source, without its parameter list.
std::string display_name(const std::string& symbol) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> plain(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
  if (status != 0 || !plain) return symbol;
  std::string name = plain.get();
  if (const auto paren = name.find('('); paren != std::string::npos) name.resize(paren);
  return name;
}

}  // namespace

std::string check_image(const elf::File& image) {
  bool vectors = false;
  for (std::size_t i = 0; i < image.segments.size(); ++i) {
    const auto& s = image.segments[i];
    if (s.memsz == 0) continue;
    const std::string what = "segment " + std::to_string(i) + " (" + std::to_string(s.memsz) +
                             " bytes at " + hex(s.vaddr);
    if (!in_guest_memory(s.vaddr, s.memsz) || !in_guest_memory(s.paddr, s.data.size())) {
      return what + (s.paddr != s.vaddr ? ", loaded at " + hex(s.paddr) : std::string()) +
             ") does not fit the chip's memory (flash 256 KiB at 0x08000000, SRAM 40 KiB at "
             "0x20000000)";
    }
    if (s.paddr <= kFlashBase && std::uint64_t{s.paddr} + s.data.size() >= kFlashBase + 8) {
      vectors = true;
    }
  }
  if (!vectors) return "no vector table: the image loads nothing at 0x08000000";
  return {};
}

int exit_status(const RunResult& result) {
  switch (result.stop) {
    case Stop::TimeLimit:
    case Stop::LineLimit:
    case Stop::OutputClosed:
    case Stop::Breakpoint:
      return kExitOk;
    case Stop::Exit:
      return result.exit_reason == sys::kApplicationExit ? kExitOk : kExitError;
    case Stop::Halted:
      return kExitHalted;
    case Stop::FaultHalted:
      return kExitFault;
    case Stop::Interrupted:
      return kExitInterrupted;
    case Stop::Error:
      return kExitError;
  }
  return kExitError;
}

// ---------------------------------------------------------------------------------------------

struct Board::Impl {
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
  };

  // A block of straight-line code as the engine translated it.
  struct BlockInfo {
    std::uint32_t size = 0;   // bytes
    std::uint32_t count = 0;  // instructions
    bool self_loop = false;   // a single unconditional branch to itself
    bool unmasks = false;     // ends in CPSIE or MSR to a mask: an exception may be taken after it
    // What makes the block hook take its slow path (kAttention* bits); the board's own
    // attention mask says which of them matter now.
    std::uint8_t attention = kAttentionAlways;
    std::int16_t fp_index = -1;       // the first floating-point instruction, or -1
    std::uint8_t fp_coprocessor = 0;  // and its coprocessor (10 or 11)
    // The instructions that may access a register (every load and store that is not relative to
    // SP or PC): their index in the block and their byte offset from its start.
    struct Candidate {
      std::uint16_t index;
      std::uint16_t offset;
    };
    std::vector<Candidate> candidates;
  };

  static constexpr std::uint8_t kAttentionAlways = 1;  // every block (breakpoints)
  static constexpr std::uint8_t kAttentionSelfLoop = 2;
  static constexpr std::uint8_t kAttentionFp = 4;  // blocks with FP instructions (fp_trap)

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
  BlockInfo& block_info(std::uint32_t address, std::uint32_t size);
  void decode(std::uint32_t address, std::uint32_t size, BlockInfo& info) const;
  std::uint16_t code_halfword(std::uint32_t address) const;
  int index_in_block(std::uint32_t block, std::uint32_t address) const;
  std::uint32_t instruction_address(std::uint32_t block, std::uint32_t index) const;
  struct MemoryOperation {
    bool store;
    std::uint32_t address;
    std::uint32_t span;  // bytes
  };
  std::optional<MemoryOperation> memory_operation(std::uint32_t address) const;
  int access_index(std::uint32_t address, unsigned size, bool store) const;
  bool replayed_access(std::uint32_t& value);
  void log_access(std::uint32_t value);
  std::uint32_t faulting_instruction(std::uint32_t address, unsigned size, bool store) const;
  bool time_access(std::uint32_t address, unsigned size, bool store);
  void bus_error(const char* what, std::uint32_t address, unsigned size);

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
  bool enter(int exception, std::uint32_t return_address);
  bool fault(std::uint32_t address);
  bool exception_return(std::uint32_t exc_return);
  bool fp_access_allowed(int coprocessor) const;
  void plan_attention();
  void fp_instruction_trapped();
  void save_fp_state(std::uint32_t address);
  std::uint32_t engine_control() const;
  void set_engine_control(std::uint32_t control);
  bool restore_fp_state(std::uint32_t address);
  void charge_exception_cycles(std::uint64_t cycles);
  bool semihosting_call(RunResult& result);

  RunResult run();
  RunResult halt_result() const;
  bool pass_time_halted();
  RunResult stopped(Stop stop, std::uint32_t at) const;

  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t value);
  void refresh_core_state();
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

  // The core between runs: the next instruction and the exceptions in progress.
  std::uint32_t pc = 0;
  bool locked_up = false;
  struct Halt {
    std::uint32_t pc;
    bool fault;
  };
  std::optional<Halt> halt;  // where the firmware stopped for good, once it has

  // Virtual time: instructions executed (one cycle each), counted a block at a time; the engine
  // stops before the instruction that would start at `deadline`.
  std::uint64_t icount = 0;
  std::uint64_t deadline = 0;
  Why why = Why::None;
  // The block being executed: its first instruction's count, its length.
  std::uint32_t cur_addr = 0;
  std::uint64_t cur_start = 0;
  std::uint32_t cur_len = 0;
  BlockInfo* cur_info = nullptr;
  int last_index = -1;                  // the instruction of the last register access in the block
  std::uint32_t access_pc = 0;          // and its address
  std::uint32_t unaligned_address = 0;  // of an unaligned access, as the instruction made it
  // The register accesses the instruction at access_pc has made (reads with their values).
  std::array<std::uint32_t, 16> insn_accesses{};
  unsigned insn_access_count = 0;
  int insn_access_index = -1;
  // Replaying: the instruction at `pc`, abandoned by the engine after a register write, is run
  // again to its end with its first `replay_skip` accesses served from insn_accesses.
  bool replaying = false;
  unsigned replay_skip = 0;
  unsigned replay_seen = 0;
  bool returned = false;  // an exception return's cycles are still to be counted
  // Floating point: the FPU's state owed to an extended frame reserved at entry (lazy stacking:
  // saved at FPCAR when the handler first uses the FPU), and whether a floating-point
  // instruction must stop the core first (CPACR closes the FPU, or the state is owed).
  bool lazy_state_owed = false;
  std::uint32_t fpcar = 0;
  bool fp_trap = true;
  std::uint32_t fp_checked = kNoAddress;  // a trapped instruction that may now run
  std::uint8_t attention = kAttentionAlways | kAttentionSelfLoop | kAttentionFp;
  std::uint64_t exception_cycles = 0;  // cycles of exception entries and returns
  std::uint32_t split_at = 0;          // Split: where the next run ends
  std::uint32_t pending_until = 0;
  std::unordered_map<std::uint32_t, BlockInfo> blocks;
  std::vector<BlockInfo*> flash_blocks = std::vector<BlockInfo*>(kFlashSize / 2);

  std::unordered_set<std::uint32_t> breakpoints;
  bool has_breakpoints = false;
  std::uint32_t resume_at_breakpoint = kNoAddress;

  std::optional<std::uint64_t> time_limit_ms;
  std::FILE* trace = nullptr;
  Stats stats;
};

Board::Impl::Impl(const elf::File& file) : image(file) {
  if (const std::string problem = check_image(image); !problem.empty()) {
    throw std::invalid_argument(problem);
  }
  auto check = [](uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
      throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
    }
  };
  // Thumb mode alone: with the M-class flag the engine replaces the selected model by a v8-M
  // core. The M4 it gives is an M-profile core all the same (handler mode, EXC_RETURN values);
  // set_reg(Reg::XPSR) keeps its view of handler mode current.
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "starting the emulated core");
  check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "selecting the Cortex-M4");
  int model = -1;
  if (uc_ctl_get_cpu_model(uc, &model) != UC_ERR_OK || model != UC_CPU_ARM_CORTEX_M4) {
    throw std::runtime_error("the emulation engine offers no Cortex-M4");
  }
  // Flash, and its alias at address 0 from which the core boots (VTOR is 0 until the firmware
  // moves it): one memory seen at both addresses. Erased flash reads as all ones.
  std::fill(flash.begin(), flash.end(), std::uint8_t{0xFF});
  for (const auto& s : image.segments) {
    if (!s.data.empty() && inside(s.paddr, s.data.size(), kFlashBase, kFlashSize)) {
      std::copy(s.data.begin(), s.data.end(), flash.begin() + (s.paddr - kFlashBase));
    }
  }
  check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()),
        "mapping flash");
  check(uc_mem_map_ptr(uc, kFlashAlias, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()),
        "mapping the boot alias of flash");
  check(uc_mmio_map(uc, kSramBase, kSramSize, on_sram_read, this, on_sram_write, this),
        "mapping SRAM");
  for (std::size_t i = 0; i < kPeripheralRegions.size(); ++i) {
    region_hooks[i] = {this, kPeripheralRegions[i].base};
    check(uc_mmio_map(uc, kPeripheralRegions[i].base, kPeripheralRegions[i].size, on_read,
                      &region_hooks[i], on_write, &region_hooks[i]),
          "mapping the peripherals");
  }
  uc_hook hook;
  check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0),
        "counting instructions");
  check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0),
        "catching exceptions");
  check(
      uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid), this, 1, 0),
      "catching faulting accesses");

  for (const auto& s : image.segments) {
    if (!s.data.empty() && inside(s.paddr, s.data.size(), kSramBase, kSramSize)) {
      std::copy(s.data.begin(), s.data.end(), sram.begin() + (s.paddr - kSramBase));
    }
  }

  // Reset: SP from word 0, PC from word 1 of the table at the start of flash.
  std::array<std::uint32_t, 2> reset{};
  read(kFlashBase, std::span(reinterpret_cast<std::uint8_t*>(reset.data()), 8));
  const auto [sp, entry] = reset;
  set_reg(Reg::SP, sp & ~3u);
  set_reg(Reg::XPSR, kXpsrThumb);
  pc = entry & ~1u;
  plan_attention();
  // A reset vector without the Thumb bit faults on the first instruction.
  if ((entry & 1u) == 0) fault(pc);
}

Board::Impl::~Impl() {
  if (uc) uc_close(uc);
}

// --- Engine callbacks ------------------------------------------------------------------------

void Board::Impl::on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user) {
  auto& b = *static_cast<Impl*>(user);
  b.icount += b.cur_len;  // the previous block ran to its end
  b.cur_len = 0;
  const auto at = static_cast<std::uint32_t>(address);
  if (b.cur_info && b.cur_info->unmasks && !b.replaying && b.takeable_exception()) [[unlikely]] {
    b.why = Why::Deadline;  // the masks it changed let an exception in before this block
    uc_emu_stop(uc);
    return;
  }
  BlockInfo& info = b.block_info(at, size);
  if (b.icount + info.count > b.deadline || (info.attention & b.attention) != 0) [[unlikely]] {
    if (b.stop_at_block(at, size, info)) {
      uc_emu_stop(uc);  // before the block's first instruction
      return;
    }
  }
  b.cur_addr = at;
  b.cur_start = b.icount;
  b.cur_len = info.count;
  b.cur_info = &info;
  b.last_index = -1;
}

// The slow path of the block hook: true when the run must stop before the block.
bool Board::Impl::stop_at_block(std::uint32_t at, std::uint32_t size, const BlockInfo& info) {
  if (replaying) return false;  // one instruction, finished whatever is due
  std::uint32_t split = kNoAddress;
  if (has_breakpoints) {
    if (breakpoints.contains(at)) {
      if (at == resume_at_breakpoint) {
        resume_at_breakpoint = kNoAddress;
      } else {
        why = Why::Breakpoint;
        return true;
      }
    }
    for (const std::uint32_t bp : breakpoints) {
      if (bp > at && bp < at + size) split = std::min(split, bp);
    }
  }
  if (icount >= deadline) {
    why = Why::Deadline;
    return true;
  }
  if (info.self_loop) {
    why = Why::SelfLoop;
    return true;
  }
  if (fp_trap && info.fp_index == 0) {
    if (at != fp_checked) {
      why = Why::FpTrap;
      return true;
    }
    fp_checked = kNoAddress;
  }
  if (fp_trap && info.fp_index > 0) {
    split = std::min(split, instruction_address(at, static_cast<std::uint32_t>(info.fp_index)));
  }
  if (icount + info.count > deadline) {
    split = std::min(split, instruction_address(at, static_cast<std::uint32_t>(deadline - icount)));
  }
  if (split == kNoAddress) return false;
  why = Why::Split;
  split_at = split;
  return true;
}

// --- The code the engine runs ----------------------------------------------------------------

namespace {

bool wide(std::uint16_t hw) {
  return (hw >> 11) >= 0x1Du;
}

// Whether a Thumb instruction (its first halfword) may load or store anywhere but the stack or
// a literal pool, that is, may be a register access.
bool may_access_registers(std::uint16_t hw) {
  if (!wide(hw)) {
    switch (hw >> 12) {
      case 0x5:  // load/store with a register offset
      case 0x6:  // word and byte with an immediate offset
      case 0x7:
      case 0x8:  // halfword with an immediate offset
      case 0xC:  // LDM/STM
        return true;
      default:
        return false;  // literal loads, SP-relative, PUSH/POP, everything else
    }
  }
  const unsigned rn = hw & 0xFu;
  const bool base = rn != 13 && rn != 15;
  if ((hw & 0xFE00u) == 0xE800u) return base;  // multiple, dual, exclusive
  if ((hw & 0xFE00u) == 0xF800u) return base;  // single loads and stores
  if ((hw & 0xEE00u) == 0xEC00u) return base;  // floating-point loads and stores
  return false;
}

// The registers an instruction may write, as a mask (more than it does at times, never fewer).
std::uint32_t registers_written(std::uint16_t hw1, std::uint16_t hw2) {
  constexpr std::uint32_t kSp = 1u << 13, kLr = 1u << 14;
  const std::uint32_t low3 = 1u << (hw1 & 7u), high3 = 1u << ((hw1 >> 8) & 7u);
  if (!wide(hw1)) {
    switch (hw1 >> 12) {
      case 0x0:
      case 0x1:
      case 0x5:
      case 0x6:
      case 0x7:
      case 0x8:
        return low3;
      case 0x2:
      case 0x3:
      case 0x9:
      case 0xA:
        return high3;
      case 0x4:
        if ((hw1 & 0xF800u) == 0x4800u) return high3;  // LDR literal
        if ((hw1 & 0xFC00u) == 0x4400u) return (1u << ((hw1 & 7u) | ((hw1 >> 4) & 8u))) | kLr;
        return low3;
      case 0xB:
        return low3 | kSp | (hw1 & 0xFFu) | ((hw1 & 0x100u) ? (1u << 15) : 0u);  // POP, PUSH
      case 0xC:
        return high3 | (hw1 & 0xFFu);  // LDM with writeback
      default:
        return 0;  // branches
    }
  }
  const std::uint32_t rn = 1u << (hw1 & 0xFu), rd = 1u << ((hw2 >> 8) & 0xFu),
                      rt = 1u << ((hw2 >> 12) & 0xFu);
  if ((hw1 & 0xFE00u) == 0xE800u) return rn | hw2 | rt | rd;  // multiple, dual, exclusive
  if ((hw1 & 0xFE00u) == 0xEA00u) return rd;
  if ((hw1 & 0xEC00u) == 0xEC00u && (hw1 & 0xF000u) != 0xF000u) return rn | rt;  // coprocessor
  if ((hw1 & 0xF800u) == 0xF000u) return rd | kLr;  // immediates, BL, MRS
  if ((hw1 & 0xFE00u) == 0xF800u) return rt | rn;   // single loads and stores
  return rd | rt;                                   // register data processing, multiplies
}

// The registers an address of a load or store is computed from, as a mask.
std::uint32_t address_registers(std::uint16_t hw1, std::uint16_t hw2) {
  if (!wide(hw1)) {
    switch (hw1 >> 12) {
      case 0x5:
        return 1u << ((hw1 >> 3) & 7u) | 1u << ((hw1 >> 6) & 7u);
      case 0x6:
      case 0x7:
      case 0x8:
        return 1u << ((hw1 >> 3) & 7u);
      case 0xC:
        return 1u << ((hw1 >> 8) & 7u);
      default:
        return 1u << 13;  // SP-relative, PUSH, POP
    }
  }
  return 1u << (hw1 & 0xFu) | 1u << (hw2 & 0xFu);
}

// The coprocessor (10 or 11) of a floating-point instruction, given its two halfwords; 0 for any
// other instruction. They are the coprocessor instructions (loads and stores, register
// transfers, data processing) of coprocessors 10 and 11.
int fp_coprocessor(std::uint16_t hw1, std::uint16_t hw2) {
  if ((hw1 & 0xEC00u) != 0xEC00u || (hw1 & 0x1000u) != 0) return 0;
  if ((hw1 & 0xFFE0u) == 0xEC00u) return 0;  // not a coprocessor instruction
  const unsigned cp = (hw2 >> 8) & 0xFu;
  return cp == 10 || cp == 11 ? static_cast<int>(cp) : 0;
}

}  // namespace

std::uint16_t Board::Impl::code_halfword(std::uint32_t address) const {
  std::uint16_t hw = 0;
  read(address, std::span(reinterpret_cast<std::uint8_t*>(&hw), 2));
  return hw;
}

void Board::Impl::decode(std::uint32_t address, std::uint32_t size, BlockInfo& info) const {
  info.size = size;
  info.count = 0;
  info.candidates.clear();
  info.fp_index = -1;
  std::uint32_t first = 0, second = 0, last = 0, last_second = 0;
  for (std::uint32_t at = address; at < address + size;) {
    const std::uint16_t hw = code_halfword(at);
    last = hw;
    last_second = wide(hw) ? code_halfword(at + 2) : 0;
    if (may_access_registers(hw)) {
      info.candidates.push_back(
          {static_cast<std::uint16_t>(info.count), static_cast<std::uint16_t>(at - address)});
    }
    if (info.fp_index < 0 && wide(hw)) {
      if (const int cp = fp_coprocessor(hw, code_halfword(at + 2)); cp != 0) {
        info.fp_index = static_cast<std::int16_t>(info.count);
        info.fp_coprocessor = static_cast<std::uint8_t>(cp);
      }
    }
    if (info.count == 0) {
      first = hw;
      second = wide(hw) ? code_halfword(at + 2) : 0;
    }
    ++info.count;
    at += wide(hw) ? 4 : 2;
  }
  // The engine ends a block after an instruction that changes the masks: CPSIE, or MSR to
  // PRIMASK, BASEPRI, BASEPRI_MAX or FAULTMASK.
  info.unmasks = (last == 0xB662u || last == 0xB661u) ||
                 ((last & 0xFFF0u) == 0xF380u && (last_second & 0xFF00u) == 0x8800u &&
                  (last_second & 0xFFu) >= 16 && (last_second & 0xFFu) <= 19);
  // b . (16 bits) or b.w . (32 bits)
  info.self_loop = info.count == 1 && (first == 0xE7FEu || (first == 0xF7FFu && second == 0xBFFEu));
  info.attention =
      static_cast<std::uint8_t>(kAttentionAlways | (info.self_loop ? kAttentionSelfLoop : 0) |
                                (info.fp_index >= 0 ? kAttentionFp : 0));
}

Board::Impl::BlockInfo& Board::Impl::block_info(std::uint32_t address, std::uint32_t size) {
  if (inside(address, 2, kFlashBase, kFlashSize)) {
    BlockInfo*& slot = flash_blocks[(address - kFlashBase) / 2];
    if (!slot) slot = &blocks[address];
    if (slot->size != size) decode(address, size, *slot);
    return *slot;
  }
  // Code outside flash may change under the same address: decoded every time.
  BlockInfo& info = blocks[address];
  decode(address, size, info);
  return info;
}

// The index of the instruction at `address` in the block starting at `block`, or -1.
int Board::Impl::index_in_block(std::uint32_t block, std::uint32_t address) const {
  int index = 0;
  for (std::uint32_t at = block; at <= address && at - block < 0x10000u; ++index) {
    if (at == address) return index;
    at += wide(code_halfword(at)) ? 4 : 2;
  }
  return -1;
}

std::uint32_t Board::Impl::instruction_address(std::uint32_t block, std::uint32_t index) const {
  std::uint32_t at = block;
  for (std::uint32_t i = 0; i < index; ++i) at += wide(code_halfword(at)) ? 4 : 2;
  return at;
}

// What a load or store instruction at `address` accesses, computed from the registers as they
// are now; nullopt for anything else.
std::optional<Board::Impl::MemoryOperation> Board::Impl::memory_operation(
    std::uint32_t address) const {
  const std::uint16_t hw = code_halfword(address);
  auto r = [this](unsigned n) { return reg(static_cast<Reg>(n)); };
  auto plus = [](std::uint32_t base, bool up, std::uint32_t offset) {
    return up ? base + offset : base - offset;
  };
  if (!wide(hw)) {
    const unsigned rn = (hw >> 3) & 7u;
    const std::uint32_t imm5 = (hw >> 6) & 31u;
    switch (hw >> 12) {
      case 0x5: {  // STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH with a register offset
        static constexpr std::uint32_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned op = (hw >> 9) & 7u;
        return MemoryOperation{op < 3, r(rn) + r((hw >> 6) & 7u), kSize[op]};
      }
      case 0x6:
        return MemoryOperation{(hw & 0x800u) == 0, r(rn) + imm5 * 4, 4};
      case 0x7:
        return MemoryOperation{(hw & 0x800u) == 0, r(rn) + imm5, 1};
      case 0x8:
        return MemoryOperation{(hw & 0x800u) == 0, r(rn) + imm5 * 2, 2};
      case 0xC:
        return MemoryOperation{(hw & 0x800u) == 0, r((hw >> 8) & 7u),
                               4u * static_cast<std::uint32_t>(std::popcount(hw & 0xFFu))};
      case 0x9:  // SP-relative word
        return MemoryOperation{(hw & 0x800u) == 0, r(13) + (hw & 0xFFu) * 4, 4};
      case 0xB:
        if ((hw & 0x0600u) == 0x0400u) {  // PUSH, POP
          const auto span = 4u * static_cast<std::uint32_t>(std::popcount(hw & 0x1FFu));
          const bool push = (hw & 0x800u) == 0;
          return MemoryOperation{push, push ? r(13) - span : r(13), span};
        }
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }
  const std::uint16_t hw2 = code_halfword(address + 2);
  const std::uint32_t base = r(hw & 0xFu);
  const bool store = (hw & 0x10u) == 0;
  if ((hw & 0xFE00u) == 0xF800u) {  // single loads and stores
    const std::uint32_t size = 1u << ((hw >> 5) & 3u);
    if (hw & 0x80u) return MemoryOperation{store, base + (hw2 & 0xFFFu), size};
    if (hw2 & 0x800u) {
      const bool index = (hw2 & 0x400u) != 0, up = (hw2 & 0x200u) != 0;
      return MemoryOperation{store, index ? plus(base, up, hw2 & 0xFFu) : base, size};
    }
    if ((hw2 & 0xFC0u) == 0) {
      return MemoryOperation{store, base + (r(hw2 & 0xFu) << ((hw2 >> 4) & 3u)), size};
    }
    return std::nullopt;
  }
  if ((hw & 0xFE00u) == 0xE800u) {
    const bool index = (hw & 0x100u) != 0, up = (hw & 0x80u) != 0, back = (hw & 0x20u) != 0;
    if (hw & 0x40u) {
      if (index || back) {  // LDRD/STRD
        return MemoryOperation{store, index ? plus(base, up, (hw2 & 0xFFu) * 4) : base, 8};
      }
      if ((hw & 0xFFE0u) == 0xE840u) {  // LDREX/STREX
        return MemoryOperation{store, base + (hw2 & 0xFFu) * 4, 4};
      }
      return std::nullopt;
    }
    const auto span = 4u * static_cast<std::uint32_t>(std::popcount(hw2));
    if (up && !index) return MemoryOperation{store, base, span};         // LDM/STM IA
    if (index && !up) return MemoryOperation{store, base - span, span};  // LDMDB/STMDB
    return std::nullopt;
  }
  if ((hw & 0xEE00u) == 0xEC00u) {  // floating-point loads and stores
    const bool index = (hw & 0x100u) != 0, up = (hw & 0x80u) != 0, back = (hw & 0x20u) != 0;
    const std::uint32_t offset = (hw2 & 0xFFu) * 4;
    if (index && !back) {
      return MemoryOperation{store, plus(base, up, offset), (hw2 & 0x100u) ? 8u : 4u};  // VLDR
    }
    if (!index && up) return MemoryOperation{store, base, offset};                   // VLDM/VSTM IA
    if (index && !up && back) return MemoryOperation{store, base - offset, offset};  // DB
    return std::nullopt;
  }
  return std::nullopt;
}

// The instruction of the current block that makes a register access. With one candidate in
// the block it is that one; with several, the first (from the last access's on) that is a load
// or store of the right kind whose address, computed from the registers as they are now,
// covers the access. The registers are current: the engine keeps them up to date for every
// memory access, only PC is left behind.
int Board::Impl::access_index(std::uint32_t address, unsigned size, bool store) const {
  if (!cur_info || cur_info->candidates.empty()) return -1;
  const auto& candidates = cur_info->candidates;
  if (candidates.size() == 1) return candidates.front().index;
  int fallback = -1;
  // A match whose address registers an instruction after it overwrites is taken only if no
  // later candidate matches too: those registers hold the later values, so the earlier
  // instruction (say a store to SRAM, which comes by without a register access) has run.
  const BlockInfo::Candidate* found = nullptr;
  std::uint32_t found_uses = 0;
  std::uint32_t written = 0;
  std::uint32_t scanned = cur_addr;  // the instructions up to here are in `written`
  for (const auto& c : candidates) {
    if (c.index < last_index) continue;
    const std::uint32_t at = cur_addr + c.offset;
    if (found) {
      for (; scanned < at; scanned += wide(code_halfword(scanned)) ? 4 : 2) {
        written |= registers_written(code_halfword(scanned), code_halfword(scanned + 2));
      }
      if ((written & found_uses) == 0) return found->index;
    }
    const auto op = memory_operation(at);
    // The same instruction again only if it makes several accesses (LDM, LDRD ...).
    if (c.index == last_index && (!op || op->span <= 4)) continue;
    if (fallback < 0) fallback = c.index;
    if (!op || op->store != store) continue;
    const std::uint64_t begin = op->address, end = begin + op->span;
    if (address < end && std::uint64_t{address} + size > begin) {
      found = &c;
      found_uses = address_registers(code_halfword(at), code_halfword(at + 2));
      written = 0;
      scanned = at + (wide(code_halfword(at)) ? 4 : 2);
    }
  }
  if (found) return found->index;
  return fallback >= 0 ? fallback : std::max(last_index, 0);
}

// The instruction of the current block whose access at `address` the engine could not make: the
// instructions before it have all completed, so it is the first one from the last register
// access's on whose load or store, computed from the registers as they are now, covers the
// address. The block's first instruction when none does.
std::uint32_t Board::Impl::faulting_instruction(std::uint32_t address, unsigned size,
                                                bool store) const {
  if (!cur_info) return cur_addr;
  std::uint32_t at =
      instruction_address(cur_addr, static_cast<std::uint32_t>(std::max(last_index, 0)));
  for (std::uint32_t i = static_cast<std::uint32_t>(std::max(last_index, 0)); i < cur_info->count;
       ++i) {
    if (const auto op = memory_operation(at); op && op->store == store) {
      const std::uint64_t begin = op->address, end = begin + op->span;
      if (address < end && std::uint64_t{address} + size > begin) return at;
    }
    at += wide(code_halfword(at)) ? 4 : 2;
  }
  return cur_addr;
}

// Brings the chip to the cycle of the current register access.
// False when the instruction's access is unaligned: the engine hands such an access over in
// aligned pieces, so it is known by the instruction's own address, before its first piece.
bool Board::Impl::time_access(std::uint32_t address, unsigned size, bool store) {
  const int index = access_index(address, size, store);
  if (index < 0) {
    // No load or store in the block could make it: it is timed at the block's start.
    access_pc = cur_addr;
    sync_to(cur_start + 1);
    return true;
  }
  last_index = index;
  access_pc = instruction_address(cur_addr, static_cast<std::uint32_t>(index));
  sync_to(cur_start + static_cast<std::uint64_t>(index) + 1);
  if (index != insn_access_index) {
    insn_access_index = index;
    insn_access_count = 0;
    const auto op = memory_operation(access_pc);
    if (op && op->span <= 4 && (op->address & (op->span - 1)) != 0) {
      unaligned_address = op->address;
      return false;
    }
  }
  return true;
}

// While an instruction is replayed, the accesses it had made already are not made again: true
// for those, with a read's value as it was.
bool Board::Impl::replayed_access(std::uint32_t& value) {
  if (!replaying || replay_seen >= replay_skip) return false;
  value = insn_accesses[replay_seen++];
  return true;
}

void Board::Impl::log_access(std::uint32_t value) {
  if (insn_access_count < insn_accesses.size()) insn_accesses[insn_access_count] = value;
  ++insn_access_count;
}

void Board::Impl::on_interrupt(uc_engine* uc, std::uint32_t intno, void* user) {
  auto& b = *static_cast<Impl*>(user);
  switch (intno) {
    case kIntrSvc:
      b.why = Why::Svc;
      break;
    case kIntrBkpt:
      b.why = Why::Bkpt;
      break;
    case kIntrExceptionExit:
      b.why = Why::ExceptionExit;
      break;
    default:
      b.why = Why::Trap;
      break;
  }
  uc_emu_stop(uc);
}

// A bus fault: the engine abandons the instruction, which the fault then names. The firmware
// did something the chip does not take; it is noted as such.
void Board::Impl::bus_error(const char* what, std::uint32_t address, unsigned size) {
  why = Why::BusFault;
  chip.note_violation(std::string("bus error: ") + what + " of " + std::to_string(size) +
                      (size == 1 ? " byte at " : " bytes at ") + chip.describe(address) +
                      " by the instruction at " + hex(access_pc));
  uc_emu_stop(uc);
}

std::uint64_t Board::Impl::on_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  const auto& hook = *static_cast<RegionHook*>(user);
  Impl& b = *hook.board;
  const std::uint32_t address = hook.base + static_cast<std::uint32_t>(offset);
  if (b.why == Why::BusFault) return 0;  // the rest of an abandoned access
  if (std::uint32_t replayed = 0; b.replayed_access(replayed)) return replayed;
  if (!b.time_access(address, size, false)) {
    b.bus_error("unaligned read", b.unaligned_address, size);
    return 0;
  }
  ++b.stats.mmio_accesses;
  const auto value = b.chip.read(address, size);
  if (!value) {
    b.bus_error("read", address, size);
    return 0;
  }
  if (b.trace) {
    std::fprintf(
        b.trace, "%14.6f ms  %s\n", static_cast<double>(b.chip.picos()) / 1e9,
        b.chip.format({b.chip.now(), address, static_cast<std::uint8_t>(size), false, *value})
            .c_str());
  }
  b.log_access(*value);
  b.after_access();
  return *value;
}

void Board::Impl::on_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                           void* user) {
  const auto& hook = *static_cast<RegionHook*>(user);
  Impl& b = *hook.board;
  const std::uint32_t address = hook.base + static_cast<std::uint32_t>(offset);
  const auto v = static_cast<std::uint32_t>(value);
  if (b.why == Why::BusFault) return;  // the rest of an abandoned access
  if (std::uint32_t replayed = 0; b.replayed_access(replayed)) return;
  if (!b.time_access(address, size, true)) {
    b.bus_error("unaligned write", b.unaligned_address, size);
    return;
  }
  ++b.stats.mmio_accesses;
  if (!b.chip.write(address, size, v)) {
    b.bus_error("write", address, size);
    return;
  }
  if (b.trace) {
    std::fprintf(
        b.trace, "%14.6f ms  %s\n", static_cast<double>(b.chip.picos()) / 1e9,
        b.chip.format({b.chip.now(), address, static_cast<std::uint8_t>(size), true, v}).c_str());
  }
  b.log_access(v);
  b.after_access();
  const bool fp_trap = b.fp_trap;
  b.plan_attention();  // CPACR may have opened or closed the FPU
  // A write that lets an exception in, or brings the next event into this block, ends the run
  // after its instruction. The engine abandons the instruction here, so it runs again up to its
  // end with the accesses made so far not repeated.
  if (!b.replaying && (b.deadline < b.cur_start + b.cur_len || b.fp_trap != fp_trap)) {
    b.why = Why::Boundary;
    b.replay_skip = b.insn_access_count;
    uc_emu_stop(uc);
  }
}

// An access the engine cannot make: unmapped memory, a write to flash. The engine's PC is still
// the block's start, so the faulting instruction is found from the access. Fetches report their
// own address.
bool Board::Impl::on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                             std::int64_t, void* user) {
  auto& b = *static_cast<Impl*>(user);
  if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) return false;
  const bool store = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  b.why = Why::MemFault;
  b.access_pc = b.faulting_instruction(static_cast<std::uint32_t>(address),
                                       static_cast<unsigned>(size), store);
  return false;
}

std::uint64_t Board::Impl::on_sram_read(uc_engine*, std::uint64_t offset, unsigned size,
                                        void* user) {
  std::uint32_t v = 0;
  std::memcpy(&v, static_cast<Impl*>(user)->sram.data() + offset, size);
  return v;
}

void Board::Impl::on_sram_write(uc_engine*, std::uint64_t offset, unsigned size,
                                std::uint64_t value, void* user) {
  const auto v = static_cast<std::uint32_t>(value);
  std::memcpy(static_cast<Impl*>(user)->sram.data() + offset, &v, size);
}

// Code runs from SRAM: from now on the engine holds SRAM as RAM of its own.
bool Board::Impl::move_sram_into_engine() {
  if (sram_in_engine) return false;
  if (uc_mem_unmap(uc, kSramBase, kSramSize) != UC_ERR_OK ||
      uc_mem_map(uc, kSramBase, kSramSize, UC_PROT_ALL) != UC_ERR_OK ||
      uc_mem_write(uc, kSramBase, sram.data(), sram.size()) != UC_ERR_OK) {
    return false;
  }
  sram_in_engine = true;
  return true;
}

// --- Time ------------------------------------------------------------------------------------

std::optional<chip::Cycles> Board::Impl::limit_cycle() const {
  if (!time_limit_ms) return std::nullopt;
  return chip.now() + chip.cycles_until(*time_limit_ms * chip::kPicosPerMilli);
}

void Board::Impl::plan_deadline() {
  deadline = icount + kSliceInstructions;
  if (const auto next = chip.next_event()) deadline = std::min(deadline, *next);
  if (const auto limit = limit_cycle()) deadline = std::min(deadline, *limit);
  if (g_interrupt) deadline = icount;
}

// After a register access: the access may have changed HCLK or SysTick, or pended an exception
// that must be taken after this instruction.
void Board::Impl::after_access() {
  plan_deadline();
  if (chip.exception_pending() && takeable_exception()) deadline = icount;
}

// --- Exceptions ------------------------------------------------------------------------------

// The exception state is the chip's; the masks live in the engine's registers and are handed
// over before each question.
void Board::Impl::hand_masks() {
  std::uint32_t primask = 0, faultmask = 0, basepri = 0;
  uc_reg_read(uc, UC_ARM_REG_PRIMASK, &primask);
  uc_reg_read(uc, UC_ARM_REG_FAULTMASK, &faultmask);
  uc_reg_read(uc, UC_ARM_REG_BASEPRI, &basepri);
  chip.exceptions().set_masks(
      {(primask & 1u) != 0, (faultmask & 1u) != 0, static_cast<std::uint8_t>(basepri)});
}

int Board::Impl::current_priority() {
  hand_masks();
  return chip.exceptions().execution_priority();
}

std::optional<int> Board::Impl::takeable_exception() {
  hand_masks();
  return chip.exceptions().takeable();
}

// Exception entry: the frame on the main stack, the handler from the vector table at VTOR.
// False when the core locks up instead.
bool Board::Impl::enter(int exception, std::uint32_t return_address) {
  const std::uint32_t sp = reg(Reg::SP) & ~3u;
  const bool pad = (sp & 4u) != 0;
  // With an FP context active the frame is extended; its FP part is only reserved here and
  // filled when the handler first uses the FPU (lazy stacking).
  const std::uint32_t control = engine_control();
  const bool fp_frame = (control & kControlFpca) != 0;
  const std::uint32_t frame_bytes = fp_frame ? kExtendedFrameBytes : kBasicFrameBytes;
  const std::uint32_t frame = (sp - frame_bytes) & ~7u;
  const std::uint32_t xpsr = (reg(Reg::XPSR) | kXpsrThumb) & ~kXpsrFrameAligned;
  const std::array<std::uint32_t, 8> words{
      reg(Reg::R0),  reg(Reg::R1), reg(Reg::R2),   reg(Reg::R3),
      reg(Reg::R12), reg(Reg::LR), return_address, xpsr | (pad ? kXpsrFrameAligned : 0u)};
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t k = 0; k < 4; ++k)
      bytes[4 * i + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
  }
  const bool stacked = inside(frame, frame_bytes, kSramBase, kSramSize) && write(frame, bytes);
  std::uint32_t vector = 0;
  const bool vector_ok = read(chip.scb().vtor() + 4u * static_cast<std::uint32_t>(exception),
                              std::span(reinterpret_cast<std::uint8_t*>(&vector), 4)) &&
                         (vector & 1u) != 0;
  if ((!stacked || !vector_ok) && exception != chip::exc::kHardFault) {
    // A derived fault: stacking failed, or the vector is unusable.
    return fault(return_address);
  }
  if (!vector_ok) {
    locked_up = true;
    return false;
  }
  charge_exception_cycles(returned ? kTailChainCycles : kEntryCycles);
  const bool from_thread = chip.exceptions().nesting() == 0;
  chip.exceptions().activate(exception);
  set_reg(Reg::SP, frame);
  set_reg(Reg::LR, (from_thread ? kExcReturnThread : kExcReturnHandler) &
                       ~(fp_frame ? kExcReturnBasicFrame : 0u));
  if (fp_frame) {
    lazy_state_owed = true;
    fpcar = frame + kFpStateOffset;
    set_engine_control(control & ~kControlFpca);
  }
  set_reg(Reg::XPSR, kXpsrThumb | static_cast<std::uint32_t>(exception));
  pc = vector & ~1u;
  plan_attention();
  ++stats.exceptions;
  resume_at_breakpoint = kNoAddress;
  return true;
}

// A synchronous fault at `address`. The configurable fault exceptions are never enabled by this
// system, so every fault is taken as a HardFault; one that happens where a HardFault cannot be
// taken (in the HardFault or NMI handler) locks the core up.
bool Board::Impl::fault(std::uint32_t address) {
  if (current_priority() <= chip.exception_priority(chip::exc::kHardFault)) {
    locked_up = true;
    pc = address;
    return false;
  }
  return enter(chip::exc::kHardFault, address);
}

// Entry, tail-chaining and return take the core's time; a return's cycles are counted once it is
// known whether the next handler follows at once.
void Board::Impl::charge_exception_cycles(std::uint64_t cycles) {
  returned = false;
  icount += cycles;
  exception_cycles += cycles;
  sync_chip();
}

bool Board::Impl::exception_return(std::uint32_t exc_return) {
  const bool fp_frame = (exc_return & kExcReturnBasicFrame) == 0;
  const bool to_thread = (exc_return | kExcReturnBasicFrame) == kExcReturnThread;
  const bool to_handler = (exc_return | kExcReturnBasicFrame) == kExcReturnHandler;
  // Anything else (the process stack, an extended frame) this core never hands out; a return to
  // the wrong mode is an invalid one.
  const std::size_t nesting = chip.exceptions().nesting();
  if (nesting == 0 || (!to_thread && !to_handler) || (to_thread && nesting != 1) ||
      (to_handler && nesting < 2)) {
    return fault(exc_return & ~1u);
  }
  const std::uint32_t sp = reg(Reg::SP);
  std::array<std::uint8_t, 32> bytes{};
  if ((sp & 3u) != 0 || !read(sp, bytes) ||
      (fp_frame && !inside(sp, kExtendedFrameBytes, kSramBase, kSramSize))) {
    return fault(exc_return & ~1u);
  }
  std::array<std::uint32_t, 8> w{};
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
           std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
  }
  chip.exceptions().deactivate();
  returned = true;
  if (fp_frame) {
    // The FP state comes back from the frame, unless it was never saved there: then the
    // registers still hold it.
    if (lazy_state_owed && fpcar == sp + kFpStateOffset) {
      lazy_state_owed = false;
    } else {
      restore_fp_state(sp + kFpStateOffset);
    }
  }
  const std::uint32_t control = engine_control();
  set_engine_control(fp_frame ? (control | kControlFpca) : (control & ~kControlFpca));
  set_reg(Reg::R0, w[0]);
  set_reg(Reg::R1, w[1]);
  set_reg(Reg::R2, w[2]);
  set_reg(Reg::R3, w[3]);
  set_reg(Reg::R12, w[4]);
  set_reg(Reg::LR, w[5]);
  pc = w[6] & ~1u;
  const std::uint32_t ipsr = static_cast<std::uint32_t>(chip.exceptions().active());
  set_reg(Reg::XPSR, (w[7] & ~(kXpsrFrameAligned | kXpsrIpsr)) | ipsr | kXpsrThumb);
  set_reg(Reg::SP, sp + (fp_frame ? kExtendedFrameBytes : kBasicFrameBytes) +
                       ((w[7] & kXpsrFrameAligned) ? 4u : 0u));
  plan_attention();
  return true;
}

// --- Floating point --------------------------------------------------------------------------

// CPACR's field for the coprocessor: full access, or access for privileged code.
bool Board::Impl::fp_access_allowed(int coprocessor) const {
  const std::uint32_t field = (chip.scb().cpacr() >> (2 * coprocessor)) & 3u;
  if (field != 1u) return field == 3u;
  return chip.exceptions().nesting() != 0 || (engine_control() & 1u) == 0;  // privileged
}

// Whether a floating-point instruction must stop the core before it runs, and so which blocks
// the block hook looks at more closely.
void Board::Impl::plan_attention() {
  fp_trap = lazy_state_owed || !fp_access_allowed(10) || !fp_access_allowed(11);
  attention = static_cast<std::uint8_t>(kAttentionSelfLoop | (fp_trap ? kAttentionFp : 0) |
                                        (has_breakpoints ? kAttentionAlways : 0));
}

// The core stopped before a floating-point instruction at `pc`: without access it is a NOCP
// UsageFault (a HardFault here), else the FP state owed to a frame is saved first and the
// instruction runs.
void Board::Impl::fp_instruction_trapped() {
  const int coprocessor = fp_coprocessor(code_halfword(pc), code_halfword(pc + 2));
  if (!fp_access_allowed(coprocessor)) {
    fault(pc);
    return;
  }
  if (lazy_state_owed) {
    save_fp_state(fpcar);
    lazy_state_owed = false;
    plan_attention();
  }
  fp_checked = pc;
}

// S0-S15 and FPSCR, as an extended frame holds them from its ninth word on.
void Board::Impl::save_fp_state(std::uint32_t address) {
  std::array<std::uint32_t, kFpStackedRegisters + 1> words{};
  for (unsigned i = 0; i < kFpStackedRegisters; ++i) {
    uc_reg_read(uc, UC_ARM_REG_S0 + static_cast<int>(i), &words[i]);
  }
  uc_reg_read(uc, UC_ARM_REG_FPSCR, &words[kFpStackedRegisters]);
  write(address, std::span(reinterpret_cast<const std::uint8_t*>(words.data()), sizeof words));
}

bool Board::Impl::restore_fp_state(std::uint32_t address) {
  std::array<std::uint32_t, kFpStackedRegisters + 1> words{};
  if (!read(address, std::span(reinterpret_cast<std::uint8_t*>(words.data()), sizeof words))) {
    return false;
  }
  for (unsigned i = 0; i < kFpStackedRegisters; ++i) {
    uc_reg_write(uc, UC_ARM_REG_S0 + static_cast<int>(i), &words[i]);
  }
  uc_reg_write(uc, UC_ARM_REG_FPSCR, &words[kFpStackedRegisters]);
  return true;
}

std::uint32_t Board::Impl::engine_control() const {
  std::uint32_t control = 0;
  uc_reg_read(uc, UC_ARM_REG_CONTROL, &control);
  return control;
}

void Board::Impl::set_engine_control(std::uint32_t control) {
  uc_reg_write(uc, UC_ARM_REG_CONTROL, &control);
  refresh_core_state();
}

// BKPT 0xAB: the request in R0 and R1, the answer in R0, and on to the next instruction.
bool Board::Impl::semihosting_call(RunResult& result) {
  ++stats.semihosting_calls;
  const GuestReader reader = [this](std::uint32_t address, std::span<std::uint8_t> out) {
    return read(address, out);
  };
  const auto outcome = semihosting.call(reg(Reg::R0), reg(Reg::R1), reader);
  set_reg(Reg::R0, outcome.r0);
  pc += 2;
  if (outcome.exit) {
    result = stopped(Stop::Exit, pc - 2);
    result.exit_reason = outcome.exit_reason;
    return false;
  }
  return true;
}

// --- Running ---------------------------------------------------------------------------------

RunResult Board::Impl::stopped(Stop stop, std::uint32_t at) const {
  RunResult r;
  r.stop = stop;
  r.pc = at;
  r.where = where(at);
  return r;
}

// The result for a firmware that stopped for good: where it loops.
RunResult Board::Impl::halt_result() const {
  RunResult r = stopped(halt->fault ? Stop::FaultHalted : Stop::Halted, halt->pc);
  if (locked_up) r.message = "the core locked up";
  return r;
}

// The firmware branches to itself: nothing changes any more unless an exception is taken. Time
// jumps to the next moment that matters, the bound or the next SysTick (if it can pre-empt what
// runs), as if the loop had run until then. False when the run ends here.
bool Board::Impl::pass_time_halted() {
  const auto limit = limit_cycle();
  if (!limit) return false;
  std::uint64_t until = *limit;
  const auto next = chip.next_event();
  if (!locked_up && next && chip.exception_priority(chip::exc::kSysTick) < current_priority()) {
    until = std::min(until, *next);
  }
  icount = std::max(icount, until);
  sync_chip();
  return true;
}

RunResult Board::Impl::run() {
  for (;;) {
    if (g_interrupt) {
      g_interrupt = 0;
      return stopped(Stop::Interrupted, pc);
    }
    if (const auto limit = limit_cycle(); limit && icount >= *limit) {
      return halt ? halt_result() : stopped(Stop::TimeLimit, pc);
    }
    if (locked_up) {
      if (!halt) halt = Halt{pc, true};
      if (!pass_time_halted()) return halt_result();
      continue;
    }
    if (!console.forward_ok()) return stopped(Stop::OutputClosed, pc);
    if (console.line_limit_reached()) return stopped(Stop::LineLimit, pc);

    // Pending exceptions that the current priority lets in, most urgent first; not in the
    // middle of an instruction being finished.
    bool entered = !replaying;
    while (entered) {
      entered = false;
      if (const auto e = takeable_exception()) {
        if (!enter(*e, pc)) break;
        entered = true;
      }
    }
    if (locked_up) continue;
    if (returned) charge_exception_cycles(kReturnCycles);

    plan_deadline();
    why = Why::None;
    // A run that must end inside a block ends at `until`: the block is translated anew with
    // its end there, and dropped again afterwards.
    const std::uint32_t until = pending_until;
    pending_until = 0;
    if (until) uc_ctl_remove_cache(uc, until, until + 2);
    cur_len = 0;
    cur_info = nullptr;
    const uc_err err = uc_emu_start(uc, pc | 1u, until, 0, 0);
    if (until) uc_ctl_remove_cache(uc, until, until + 2);
    pc = reg(Reg::PC);
    // The block in progress: run to its end, or stopped at `pc` inside it (the instruction
    // there did not complete).
    // After a bus fault the engine's PC is the block's start: the fault names the instruction.
    if (why == Why::BusFault || why == Why::MemFault) pc = access_pc;
    if (why == Why::Boundary) pc = access_pc;
    const bool partial = why == Why::BusFault || why == Why::MemFault || why == Why::Boundary ||
                         ((err != UC_ERR_OK || why == Why::Trap) && cur_len > 0 && pc >= cur_addr &&
                          pc < instruction_address(cur_addr, cur_len));
    if (partial) {
      const int index = index_in_block(cur_addr, pc);
      icount = cur_start + static_cast<std::uint64_t>(std::max(index, 0));
    } else {
      icount += cur_len;
    }
    cur_len = 0;
    sync_chip();
    replaying = false;

    if (err != UC_ERR_OK) {
      // An access outside every mapped region, a write to flash, an undefined instruction.
      if (err == UC_ERR_FETCH_PROT && inside(pc, 2, kSramBase, kSramSize) &&
          move_sram_into_engine()) {
        continue;
      }
      if (err == UC_ERR_FETCH_UNMAPPED && pc >= kExcReturnFloor &&
          chip.exceptions().nesting() != 0) {
        exception_return(pc | 1u);
        continue;
      }
      if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED ||
          err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_READ_PROT || err == UC_ERR_WRITE_PROT ||
          err == UC_ERR_FETCH_PROT || err == UC_ERR_INSN_INVALID || err == UC_ERR_READ_UNALIGNED ||
          err == UC_ERR_WRITE_UNALIGNED || err == UC_ERR_FETCH_UNALIGNED ||
          err == UC_ERR_EXCEPTION) {
        fault(pc);
        continue;
      }
      RunResult r = stopped(Stop::Error, pc);
      r.message = std::string("the emulated core failed: ") + uc_strerror(err);
      return r;
    }

    switch (why) {
      case Why::None: {
        if (until && pc == until) break;  // the end of a run up to an event or breakpoint
        // The engine stops after WFI and WFE: the core sleeps until the next event, as if a
        // loop ran until then. With nothing that could wake it, that is a halt.
        std::uint16_t previous = 0;
        read(pc - 2, std::span(reinterpret_cast<std::uint8_t*>(&previous), 2));
        if (previous != kWfi && previous != kWfe) break;
        if (!chip.next_event() && !time_limit_ms) {
          halt = Halt{pc - 2, is_fault_handler(chip.exceptions().active())};
          return halt_result();
        }
        std::uint64_t wake = icount + kSliceInstructions;
        if (const auto next = chip.next_event()) wake = std::min(wake, *next);
        if (const auto limit = limit_cycle()) wake = std::min(wake, *limit);
        icount = std::max(icount, wake);
        sync_chip();
        break;
      }
      case Why::Deadline:
        break;
      case Why::FpTrap:
        fp_instruction_trapped();
        break;
      case Why::Boundary:
        replaying = true;
        replay_seen = 0;
        pending_until = pc + (wide(code_halfword(pc)) ? 4 : 2);
        break;
      case Why::Split:
        pending_until = split_at;
        break;
      case Why::Breakpoint:
        resume_at_breakpoint = pc;
        return stopped(Stop::Breakpoint, pc);
      case Why::SelfLoop:
        halt = Halt{pc, is_fault_handler(chip.exceptions().active())};
        if (!pass_time_halted()) return halt_result();
        break;
      case Why::Svc:
        // The return address is the instruction after the SVC. An SVC that its priority does
        // not let in escalates to a HardFault.
        if (chip.exception_priority(chip::exc::kSvc) < current_priority()) {
          enter(chip::exc::kSvc, pc);
        } else {
          fault(pc);
        }
        break;
      case Why::Bkpt: {
        std::uint16_t insn = 0;
        read(pc, std::span(reinterpret_cast<std::uint8_t*>(&insn), 2));
        if (insn != kBkptSemihosting) {
          fault(pc);  // no debugger for any other breakpoint: a HardFault
          break;
        }
        RunResult r;
        if (!semihosting_call(r)) return r;
        break;
      }
      case Why::ExceptionExit:
        exception_return(pc | 1u);
        break;
      case Why::BusFault:
      case Why::MemFault:
      case Why::Trap:
        fault(pc);
        break;
    }
  }
}

// --- Registers and memory --------------------------------------------------------------------

std::uint32_t Board::Impl::reg(Reg r) const {
  if (r == Reg::PC) {
    std::uint32_t v = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &v);
    return v & ~1u;
  }
  std::uint32_t v = 0;
  uc_reg_read(uc, kUcReg[static_cast<std::size_t>(r)], &v);
  return v;
}

void Board::Impl::set_reg(Reg r, std::uint32_t value) {
  if (r == Reg::PC) {
    pc = value & ~1u;
    resume_at_breakpoint = kNoAddress;
    return;
  }
  uc_reg_write(uc, kUcReg[static_cast<std::size_t>(r)], &value);
  if (r == Reg::XPSR) refresh_core_state();
}

// The engine translates code for the core's state as it was when it last changed it itself, so
// a new exception number in IPSR (handler or thread mode, whether a branch to an EXC_RETURN value
// is an exception return) would go unseen. Writing its status register back to itself makes it
// take the state anew; the value read is the one written, nothing else changes.
void Board::Impl::refresh_core_state() {
  std::uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
}

bool Board::Impl::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (out.empty()) return in_guest_memory(address, 0);
  if (inside(address, out.size(), kFlashAlias, kFlashSize)) address += kFlashBase - kFlashAlias;
  if (inside(address, out.size(), kFlashBase, kFlashSize)) {
    std::memcpy(out.data(), flash.data() + (address - kFlashBase), out.size());
    return true;
  }
  if (!in_guest_memory(address, out.size())) return false;
  if (address >= kSramBase && !sram_in_engine) {
    std::memcpy(out.data(), sram.data() + (address - kSramBase), out.size());
    return true;
  }
  return uc_mem_read(uc, address, out.data(), out.size()) == UC_ERR_OK;
}

bool Board::Impl::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!inside(address, bytes.size(), kSramBase, kSramSize)) return false;
  if (bytes.empty()) return true;
  if (!sram_in_engine) {
    std::memcpy(sram.data() + (address - kSramBase), bytes.data(), bytes.size());
    return true;
  }
  return uc_mem_write(uc, address, bytes.data(), bytes.size()) == UC_ERR_OK;
}

std::string Board::Impl::where(std::uint32_t address) const {
  if (const elf::Symbol* s = image.symbol_at(address)) {
    return display_name(s->name) + " (" + hex(address) + ")";
  }
  return hex(address);
}

// --- Board -----------------------------------------------------------------------------------

Board::Board(const elf::File& image) : impl_(std::make_unique<Impl>(image)) {}
Board::~Board() = default;

chip::Chip& Board::chip() {
  return impl_->chip;
}
chip::Console& Board::console() {
  return impl_->console;
}
const elf::File& Board::image() const {
  return impl_->image;
}

void Board::set_time_limit_ms(std::optional<std::uint64_t> ms) {
  impl_->time_limit_ms = ms;
}
void Board::set_line_limit(std::optional<std::uint64_t> lines) {
  impl_->console.set_line_limit(lines);
}
void Board::add_breakpoint(std::uint32_t address) {
  impl_->breakpoints.insert(address & ~1u);
  impl_->has_breakpoints = true;
  impl_->plan_attention();
}
void Board::clear_breakpoints() {
  impl_->breakpoints.clear();
  impl_->has_breakpoints = false;
  impl_->plan_attention();
}
void Board::trace_to(std::FILE* out) {
  impl_->trace = out;
}
void Board::record_semihosting(bool on) {
  impl_->semihosting.record(on);
}
const std::vector<SemihostingCall>& Board::semihosting_calls() const {
  return impl_->semihosting.calls();
}

RunResult Board::run() {
  return impl_->run();
}
void Board::interrupt() {
  g_interrupt = 1;
}

void Board::pend(int exception) {
  impl_->chip.pend(exception);
}

int Board::active_exception() const {
  return impl_->chip.exceptions().active();
}

std::uint32_t Board::reg(Reg r) const {
  return r == Reg::PC ? impl_->pc : impl_->reg(r);
}
void Board::set_reg(Reg r, std::uint32_t value) {
  impl_->set_reg(r, value);
}
bool Board::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
  return impl_->read(address, out);
}
bool Board::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  return impl_->write(address, bytes);
}
std::optional<std::uint32_t> Board::read_word(std::uint32_t address) const {
  std::array<std::uint8_t, 4> b{};
  if (!impl_->read(address, b)) return std::nullopt;
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}
std::optional<std::uint32_t> Board::read_symbol_word(std::string_view name) const {
  const elf::Symbol* s = impl_->image.symbol(name);
  if (!s) return std::nullopt;
  return read_word(s->value);
}

const Stats& Board::stats() const {
  impl_->stats.cycles = impl_->icount;
  impl_->stats.instructions = impl_->icount - impl_->exception_cycles;
  return impl_->stats;
}
std::string Board::where(std::uint32_t address) const {
  return impl_->where(address);
}

}  // namespace board
