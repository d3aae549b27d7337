#include "board/board.h"

#include <cxxabi.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <atomic>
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
constexpr std::uint32_t kExcReturnFloor = 0xFFFFFF00u;    // a branch here is an exception return
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrFrameAligned = 1u << 9;  // stacked xPSR: a padding word was added
constexpr std::uint32_t kXpsrIpsr = 0x1FFu;
constexpr std::uint32_t kXpsrIt = 0x0600FC00u;  // the IT/ICI bits of the EPSR
constexpr std::uint16_t kBkptSemihosting = 0xBEABu;
constexpr std::uint16_t kWfi = 0xBF30u;
constexpr std::uint16_t kWfe = 0xBF20u;
constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

// The interrupt numbers the engine reports for its ARM core.
constexpr std::uint32_t kIntrSvc = 2;
constexpr std::uint32_t kIntrBkpt = 7;
constexpr std::uint32_t kIntrExceptionExit = 8;

// A run stops at least this often, so that an interrupt request is seen even by a firmware that
// never touches a register; the stop changes nothing in the run itself.
constexpr std::uint64_t kSliceInstructions = 20'000'000;

// Set from a signal handler or from a debugger's connection while a run is in progress.
std::atomic<int> g_interrupt = 0;
static_assert(std::atomic<int>::is_always_lock_free);

struct Region {
  std::uint32_t base;
  std::uint32_t size;
};
// The peripheral regions, each mapped once; every access in them goes to the chip model.
constexpr std::array<Region, 6> kPeripheralRegions{{
    {0x40007000u, 0x400u},      // PWR
    {0x40021000u, 0x400u},      // RCC
    {0x40022000u, 0x400u},      // FLASH interface
    {0x42000000u, 0x2000000u},  // peripheral bit-band alias
    {0x50000000u, 0x800u},      // ADC1..ADC4 and the two common blocks
    {0xE000E000u, 0x1000u},     // system control space: SysTick, NVIC, SCB
}};

constexpr std::array<int, 7> kUcExtraReg{
    UC_ARM_REG_FPSCR,   UC_ARM_REG_MSP,       UC_ARM_REG_PSP,    UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};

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

constexpr std::uint32_t kFlashAlias = 0x00000000u;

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
    case Stop::InstructionLimit:
    case Stop::Watchpoint:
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
    BusFault,
    Trap,
  };

  // A block of straight-line code as the engine translated it.
  struct BlockInfo {
    std::uint32_t size = 0;   // bytes
    std::uint32_t count = 0;  // instructions
    bool self_loop = false;   // a single unconditional branch to itself
    // The instructions that may access a register (every load and store that is not relative to
    // SP or PC): their index in the block and their byte offset from its start.
    struct Candidate {
      std::uint16_t index;
      std::uint16_t offset;
    };
    std::vector<Candidate> candidates;
  };

  struct Active {
    int exception;
    int priority;
  };
  struct RegionHook {
    Impl* board;
    std::uint32_t base;
  };

  // --- The engine's callbacks.
  static void on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
  static void on_interrupt(uc_engine* uc, std::uint32_t intno, void* user);
  static std::uint64_t on_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* user);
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
  int access_index(std::uint32_t address, unsigned size, bool store, int from) const;
  void time_access(std::uint32_t address, unsigned size, bool store);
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
  int current_priority() const;
  std::optional<int> takeable_exception() const;
  bool enter(int exception, std::uint32_t return_address);
  bool fault(std::uint32_t address);
  bool exception_return(std::uint32_t exc_return);
  bool semihosting_call(RunResult& result);

  RunResult run();
  RunResult halt_result() const;
  bool pass_time_halted();
  RunResult stopped(Stop stop, std::uint32_t at) const;

  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t value);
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
  std::vector<Active> active;
  bool svc_pending = false;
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
  int last_index = -1;          // the instruction of the last register access in the block
  std::uint32_t access_pc = 0;  // and its address
  std::uint32_t split_at = 0;   // Split: where the next run ends
  std::uint32_t pending_until = 0;
  std::unordered_map<std::uint32_t, BlockInfo> blocks;
  std::vector<BlockInfo*> flash_blocks = std::vector<BlockInfo*>(kFlashSize / 2);

  std::unordered_set<std::uint32_t> breakpoints;
  bool has_breakpoints = false;
  std::uint32_t resume_at_breakpoint = kNoAddress;

  std::optional<std::uint64_t> time_limit_ms;
  std::FILE* trace = nullptr;
  Stats stats;

  // A debugger's bound and watchpoints.
  std::optional<std::uint64_t> instruction_limit;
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

struct Snapshot {
  uc_context* context = nullptr;  // the engine's registers
  std::vector<std::uint8_t> sram;
  chip::Chip chip;
  Semihosting::Handles handles;
  chip::Console::Mark console;
  std::uint32_t pc = 0;
  std::vector<Board::Impl::Active> active;
  bool svc_pending = false;
  bool locked_up = false;
  std::optional<Board::Impl::Halt> halt;
  std::uint64_t icount = 0;
  std::uint32_t pending_until = 0;
  std::uint32_t resume_at_breakpoint = 0;
  Stats stats;

  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() {
    if (context) uc_context_free(context);
  }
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
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc),
        "starting the emulated core");
  check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "selecting the Cortex-M4");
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
  BlockInfo& info = b.block_info(at, size);
  if (b.icount + info.count > b.deadline || info.self_loop || b.has_breakpoints) [[unlikely]] {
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
  b.last_watch_index = -1;
}

// The slow path of the block hook: true when the run must stop before the block.
bool Board::Impl::stop_at_block(std::uint32_t at, std::uint32_t size, const BlockInfo& info) {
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
  std::uint32_t first = 0, second = 0;
  for (std::uint32_t at = address; at < address + size;) {
    const std::uint16_t hw = code_halfword(at);
    if (may_access_registers(hw)) {
      info.candidates.push_back(
          {static_cast<std::uint16_t>(info.count), static_cast<std::uint16_t>(at - address)});
    }
    if (info.count == 0) {
      first = hw;
      second = wide(hw) ? code_halfword(at + 2) : 0;
    }
    ++info.count;
    at += wide(hw) ? 4 : 2;
  }
  // b . (16 bits) or b.w . (32 bits)
  info.self_loop = info.count == 1 && (first == 0xE7FEu || (first == 0xF7FFu && second == 0xBFFEu));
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
int Board::Impl::access_index(std::uint32_t address, unsigned size, bool store, int from) const {
  if (!cur_info || cur_info->candidates.empty()) return -1;
  const auto& candidates = cur_info->candidates;
  if (candidates.size() == 1) return candidates.front().index;
  int fallback = -1;
  for (const auto& c : candidates) {
    if (c.index < from) continue;
    const auto op = memory_operation(cur_addr + c.offset);
    // The same instruction again only if it makes several accesses (LDM, LDRD ...).
    if (c.index == from && (!op || op->span <= 4)) continue;
    if (fallback < 0) fallback = c.index;
    if (!op || op->store != store) continue;
    const std::uint64_t begin = op->address, end = begin + op->span;
    if (address < end && std::uint64_t{address} + size > begin) return c.index;
  }
  return fallback >= 0 ? fallback : std::max(from, 0);
}

// Brings the chip to the cycle of the current register access.
void Board::Impl::time_access(std::uint32_t address, unsigned size, bool store) {
  const int index = access_index(address, size, store, last_index);
  if (index < 0) {
    // No load or store in the block could make it: it is timed at the block's start.
    access_pc = cur_addr;
    sync_to(cur_start + 1);
    return;
  }
  last_index = index;
  access_pc = instruction_address(cur_addr, static_cast<std::uint32_t>(index));
  sync_to(cur_start + static_cast<std::uint64_t>(index) + 1);
}

// A CPU access at instruction count `at` against the watchpoints: a hit ends the run at the end
// of the block (plan_deadline).
void Board::Impl::check_watch(std::uint32_t address, unsigned size, bool store, std::uint64_t at) {
  for (const Watchpoint& w : watchpoints) {
    const bool kind = w.kind == Watch::Access || (w.kind == Watch::Write) == store;
    if (kind && address < std::uint64_t{w.address} + w.length && address + size > w.address) {
      watch_hits.push_back({w.address, address, store, at});
      deadline = icount;
    }
  }
}

// An SRAM access: its instruction found as for a register access (an SP-relative one, which
// is not looked for, is placed at the block's start).
void Board::Impl::watch_sram(std::uint32_t address, unsigned size, bool store) {
  const int index = access_index(address, size, store, last_watch_index);
  if (index >= 0) last_watch_index = index;
  check_watch(address, size, store, cur_start + static_cast<std::uint64_t>(std::max(index, 0)));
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

std::uint64_t Board::Impl::on_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* user) {
  const auto& hook = *static_cast<RegionHook*>(user);
  Impl& b = *hook.board;
  const std::uint32_t address = hook.base + static_cast<std::uint32_t>(offset);
  b.time_access(address, size, false);
  ++b.stats.mmio_accesses;
  const auto value = b.chip.read(address, size);
  if (!value) {
    // A bus fault: the engine abandons the instruction, which the fault then names.
    b.why = Why::BusFault;
    uc_emu_stop(uc);
    return 0;
  }
  if (b.trace) {
    std::fprintf(
        b.trace, "%14.6f ms  %s\n", static_cast<double>(b.chip.picos()) / 1e9,
        b.chip.format({b.chip.now(), address, static_cast<std::uint8_t>(size), false, *value})
            .c_str());
  }
  b.after_access();
  if (b.has_watchpoints) [[unlikely]]
    b.check_watch(address, size, false, b.chip.now() - 1);
  return *value;
}

void Board::Impl::on_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                           void* user) {
  const auto& hook = *static_cast<RegionHook*>(user);
  Impl& b = *hook.board;
  const std::uint32_t address = hook.base + static_cast<std::uint32_t>(offset);
  const auto v = static_cast<std::uint32_t>(value);
  b.time_access(address, size, true);
  ++b.stats.mmio_accesses;
  if (!b.chip.write(address, size, v)) {
    b.why = Why::BusFault;
    uc_emu_stop(uc);
    return;
  }
  if (b.trace) {
    std::fprintf(
        b.trace, "%14.6f ms  %s\n", static_cast<double>(b.chip.picos()) / 1e9,
        b.chip.format({b.chip.now(), address, static_cast<std::uint8_t>(size), true, v}).c_str());
  }
  b.after_access();
  if (b.has_watchpoints) [[unlikely]]
    b.check_watch(address, size, true, b.chip.now() - 1);
}

std::uint64_t Board::Impl::on_sram_read(uc_engine*, std::uint64_t offset, unsigned size,
                                        void* user) {
  auto& b = *static_cast<Impl*>(user);
  std::uint32_t v = 0;
  std::memcpy(&v, b.sram.data() + offset, size);
  if (b.has_watchpoints) [[unlikely]]
    b.watch_sram(kSramBase + static_cast<std::uint32_t>(offset), size, false);
  return v;
}

void Board::Impl::on_sram_write(uc_engine*, std::uint64_t offset, unsigned size,
                                std::uint64_t value, void* user) {
  auto& b = *static_cast<Impl*>(user);
  const auto v = static_cast<std::uint32_t>(value);
  std::memcpy(b.sram.data() + offset, &v, size);
  if (b.has_watchpoints) [[unlikely]]
    b.watch_sram(kSramBase + static_cast<std::uint32_t>(offset), size, true);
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
  std::optional<chip::Cycles> limit = instruction_limit;
  if (time_limit_ms) {
    const chip::Cycles t = chip.now() + chip.cycles_until(*time_limit_ms * chip::kPicosPerMilli);
    limit = std::min(limit.value_or(t), t);
  }
  return limit;
}

void Board::Impl::plan_deadline() {
  deadline = icount + kSliceInstructions;
  if (const auto next = chip.next_event()) deadline = std::min(deadline, *next);
  if (const auto limit = limit_cycle()) deadline = std::min(deadline, *limit);
  if (g_interrupt || !watch_hits.empty()) deadline = icount;
}

// After a register access: the access may have changed HCLK or SysTick, or pended an exception
// that must be taken after this instruction.
void Board::Impl::after_access() {
  plan_deadline();
  if ((chip.pending_exception() || svc_pending) && takeable_exception()) deadline = icount;
}

// --- Exceptions ------------------------------------------------------------------------------

int Board::Impl::current_priority() const {
  int priority = active.empty() ? 256 : active.back().priority;
  std::uint32_t primask = 0, faultmask = 0, basepri = 0;
  uc_reg_read(uc, UC_ARM_REG_PRIMASK, &primask);
  uc_reg_read(uc, UC_ARM_REG_FAULTMASK, &faultmask);
  uc_reg_read(uc, UC_ARM_REG_BASEPRI, &basepri);
  if (basepri & 0xF0u) {
    const std::uint32_t group_mask = (0xFFu << (chip.scb().prigroup() + 1)) & 0xFFu;
    priority = std::min(priority, static_cast<int>(basepri & 0xF0u & group_mask));
  }
  if (primask & 1u) priority = std::min(priority, 0);
  if (faultmask & 1u) priority = std::min(priority, -1);
  return priority;
}

std::optional<int> Board::Impl::takeable_exception() const {
  const int current = current_priority();
  std::optional<int> best = chip.pending_exception(current);
  if (svc_pending) {
    const int svc = chip.exception_priority(chip::exc::kSvc);
    // Of equal priorities the lower exception number wins, and SVCall is below PendSV/SysTick.
    if (svc < current && (!best || svc <= chip.exception_priority(*best))) best = chip::exc::kSvc;
  }
  return best;
}

// Exception entry: the frame on the main stack, the handler from the vector table at VTOR.
// False when the core locks up instead.
bool Board::Impl::enter(int exception, std::uint32_t return_address) {
  const std::uint32_t sp = reg(Reg::SP) & ~3u;
  const bool pad = (sp & 4u) != 0;
  const std::uint32_t frame = (sp - 32u) & ~7u;
  const std::uint32_t xpsr = (reg(Reg::XPSR) | kXpsrThumb) & ~kXpsrFrameAligned;
  const std::array<std::uint32_t, 8> words{
      reg(Reg::R0),  reg(Reg::R1), reg(Reg::R2),   reg(Reg::R3),
      reg(Reg::R12), reg(Reg::LR), return_address, xpsr | (pad ? kXpsrFrameAligned : 0u)};
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t k = 0; k < 4; ++k)
      bytes[4 * i + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
  }
  const int priority = chip.exception_priority(exception);
  const bool stacked = write(frame, bytes);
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
  if (exception == chip::exc::kSvc)
    svc_pending = false;
  else
    chip.acknowledge(exception);
  set_reg(Reg::SP, frame);
  set_reg(Reg::LR, active.empty() ? kExcReturnThread : kExcReturnHandler);
  set_reg(Reg::XPSR, kXpsrThumb | static_cast<std::uint32_t>(exception));
  pc = vector & ~1u;
  active.push_back({exception, priority});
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

bool Board::Impl::exception_return(std::uint32_t exc_return) {
  const bool to_thread = exc_return == kExcReturnThread;
  const bool to_handler = exc_return == kExcReturnHandler;
  // Anything else (the process stack, an extended frame) this core never hands out; a return to
  // the wrong mode is an invalid one.
  if (active.empty() || (!to_thread && !to_handler) || (to_thread && active.size() != 1) ||
      (to_handler && active.size() < 2)) {
    return fault(exc_return & ~1u);
  }
  const std::uint32_t sp = reg(Reg::SP);
  std::array<std::uint8_t, 32> bytes{};
  if ((sp & 3u) != 0 || !read(sp, bytes)) return fault(exc_return & ~1u);
  std::array<std::uint32_t, 8> w{};
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
           std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
  }
  active.pop_back();
  set_reg(Reg::R0, w[0]);
  set_reg(Reg::R1, w[1]);
  set_reg(Reg::R2, w[2]);
  set_reg(Reg::R3, w[3]);
  set_reg(Reg::R12, w[4]);
  set_reg(Reg::LR, w[5]);
  pc = w[6] & ~1u;
  const std::uint32_t ipsr =
      active.empty() ? 0u : static_cast<std::uint32_t>(active.back().exception);
  set_reg(Reg::XPSR, (w[7] & ~(kXpsrFrameAligned | kXpsrIpsr)) | ipsr | kXpsrThumb);
  set_reg(Reg::SP, sp + 32u + ((w[7] & kXpsrFrameAligned) ? 4u : 0u));
  return true;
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
  watch_hits.clear();
  for (;;) {
    if (g_interrupt) {
      g_interrupt = 0;
      return stopped(Stop::Interrupted, pc);
    }
    if (!watch_hits.empty()) {
      RunResult r = stopped(Stop::Watchpoint, pc);
      r.watch_hits = std::move(watch_hits);
      watch_hits.clear();
      return r;
    }
    if (const auto limit = limit_cycle(); limit && icount >= *limit) {
      if (halt) return halt_result();
      const bool timed_out = !instruction_limit || icount < *instruction_limit ||
                             (time_limit_ms && chip.millis() >= *time_limit_ms);
      return stopped(timed_out ? Stop::TimeLimit : Stop::InstructionLimit, pc);
    }
    if (locked_up) {
      if (!halt) halt = Halt{pc, true};
      if (!pass_time_halted()) return halt_result();
      continue;
    }
    if (!console.forward_ok()) return stopped(Stop::OutputClosed, pc);
    if (console.line_limit_reached()) return stopped(Stop::LineLimit, pc);

    // Pending exceptions that the current priority lets in, most urgent first.
    bool entered = true;
    while (entered) {
      entered = false;
      if (const auto e = takeable_exception()) {
        if (!enter(*e, pc)) break;
        entered = true;
      }
    }
    if (locked_up) continue;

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
    if (why == Why::BusFault) pc = access_pc;
    const bool partial =
        why == Why::BusFault || ((err != UC_ERR_OK || why == Why::Trap) && cur_len > 0 &&
                                 pc >= cur_addr && pc < instruction_address(cur_addr, cur_len));
    if (partial) {
      const int index = index_in_block(cur_addr, pc);
      icount = cur_start + static_cast<std::uint64_t>(std::max(index, 0));
    } else {
      icount += cur_len;
    }
    cur_len = 0;
    sync_chip();
    stats.instructions = icount;

    if (err != UC_ERR_OK) {
      // An access outside every mapped region, a write to flash, an undefined instruction.
      if (err == UC_ERR_FETCH_PROT && inside(pc, 2, kSramBase, kSramSize) &&
          move_sram_into_engine()) {
        continue;
      }
      if (err == UC_ERR_FETCH_UNMAPPED && pc >= kExcReturnFloor && !active.empty()) {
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
          halt = Halt{pc - 2, !active.empty() && is_fault_handler(active.back().exception)};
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
      case Why::Split:
        pending_until = split_at;
        break;
      case Why::Breakpoint:
        resume_at_breakpoint = pc;
        return stopped(Stop::Breakpoint, pc);
      case Why::SelfLoop:
        halt = Halt{pc, !active.empty() && is_fault_handler(active.back().exception)};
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
}
void Board::clear_breakpoints() {
  impl_->breakpoints.clear();
  impl_->has_breakpoints = false;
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
  if (exception == chip::exc::kSvc)
    impl_->svc_pending = true;
  else
    impl_->chip.pend(exception);
}

int Board::active_exception() const {
  return impl_->active.empty() ? 0 : impl_->active.back().exception;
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
  impl_->stats.instructions = impl_->icount;
  return impl_->stats;
}
std::string Board::where(std::uint32_t address) const {
  return impl_->where(address);
}

// --- For a debugger --------------------------------------------------------------------------

std::uint64_t Board::instructions() const {
  return impl_->icount;
}
void Board::set_instruction_limit(std::optional<std::uint64_t> count) {
  impl_->instruction_limit = count;
}
void Board::add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind) {
  impl_->watchpoints.push_back({address, std::max(length, 1u), kind});
  impl_->has_watchpoints = true;
}
void Board::clear_watchpoints() {
  impl_->watchpoints.clear();
  impl_->has_watchpoints = false;
}

std::uint32_t Board::extra_reg(ExtraReg r) const {
  const int n = static_cast<int>(r);
  const int id = n < 32 ? UC_ARM_REG_S0 + n : kUcExtraReg[static_cast<std::size_t>(n - 32)];
  std::uint32_t v = 0;
  uc_reg_read(impl_->uc, id, &v);
  return v;
}
void Board::set_extra_reg(ExtraReg r, std::uint32_t value) {
  const int n = static_cast<int>(r);
  const int id = n < 32 ? UC_ARM_REG_S0 + n : kUcExtraReg[static_cast<std::size_t>(n - 32)];
  uc_reg_write(impl_->uc, id, &value);
}

std::shared_ptr<const Snapshot> Board::save() const {
  const Impl& b = *impl_;
  auto s = std::make_shared<Snapshot>();
  if (uc_context_alloc(b.uc, &s->context) != UC_ERR_OK ||
      uc_context_save(b.uc, s->context) != UC_ERR_OK) {
    throw std::runtime_error("saving the emulated core's registers failed");
  }
  s->sram.resize(kSramSize);
  b.read(kSramBase, s->sram);
  s->chip = b.chip;
  s->handles = b.semihosting.handles();
  s->console = b.console.mark();
  s->pc = b.pc;
  s->active = b.active;
  s->svc_pending = b.svc_pending;
  s->locked_up = b.locked_up;
  s->halt = b.halt;
  s->icount = b.icount;
  s->pending_until = b.pending_until;
  s->resume_at_breakpoint = b.resume_at_breakpoint;
  s->stats = b.stats;
  return s;
}

void Board::restore(const Snapshot& s, bool rewind_console) {
  Impl& b = *impl_;
  uc_context_restore(b.uc, s.context);
  b.write(kSramBase, s.sram);
  b.chip = s.chip;
  b.semihosting.set_handles(s.handles);
  if (rewind_console) b.console.rewind(s.console);
  b.pc = s.pc;
  b.active = s.active;
  b.svc_pending = s.svc_pending;
  b.locked_up = s.locked_up;
  b.halt = s.halt;
  b.icount = s.icount;
  b.pending_until = s.pending_until;
  b.resume_at_breakpoint = s.resume_at_breakpoint;
  b.stats = s.stats;
}

std::size_t Board::snapshot_bytes(const Snapshot& s) const {
  return sizeof(Snapshot) + uc_context_size(impl_->uc) + s.sram.capacity() +
         s.active.capacity() * sizeof(Impl::Active) + 4 * sizeof(chip::Adc) +
         2 * sizeof(chip::AdcCommon) + s.chip.trace().all().capacity() * sizeof(chip::Access);
}

}  // namespace board
