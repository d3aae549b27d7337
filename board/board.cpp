#include "board/board.h"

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

#include "board/board_impl.h"
#include "board/semihosting.h"

namespace board {

// ---------------------------------------------------------------------------------------------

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

  reset_core();
}

// Reset: SP from word 0, PC from word 1 of the table at the start of flash; nothing active or
// masked, no FP context, LR unknown (all ones).
void Board::Impl::reset_core() {
  std::array<std::uint32_t, 2> reset{};
  read(kFlashBase, std::span(reinterpret_cast<std::uint8_t*>(reset.data()), 8));
  const auto [sp, entry] = reset;
  for (const int r : {UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI}) {
    const std::uint32_t zero = 0;
    uc_reg_write(uc, r, &zero);
  }
  set_engine_control(0);
  set_reg(Reg::SP, sp & ~3u);
  set_reg(Reg::LR, 0xFFFFFFFFu);
  set_reg(Reg::XPSR, kXpsrThumb);
  pc = entry & ~1u;
  locked_up = false;
  returned = false;
  halt.reset();
  plan_attention();
  // A reset vector without the Thumb bit faults on the first instruction.
  if ((entry & 1u) == 0) fault(pc, {FaultKind::InvalidState, std::nullopt, {}});
}

// A system reset asked for by AIRCR SYSRESETREQ: the chip and the core start again, SRAM and
// virtual time go on.
void Board::Impl::system_reset() {
  chip.system_reset();
  reset_core();
  ++stats.system_resets;
}

Board::Impl::~Impl() {
  if (uc) uc_close(uc);
}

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

std::string Board::Impl::where(std::uint32_t address) const {
  return board::where(image, address);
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
bool Board::interrupt_requested() {
  return g_interrupt != 0;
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

std::uint32_t Board::access_pc() const {
  return impl_->access_pc;
}

}  // namespace board
