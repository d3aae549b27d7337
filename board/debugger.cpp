// What a debugger needs of the board: a bound in instructions, data watchpoints, the FP and
// special registers, and the board's whole state saved and put back.
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "board/board_impl.h"

namespace board {

namespace {

int engine_reg(ExtraReg r) {
  const int n = static_cast<int>(r);
  return n < 32 ? UC_ARM_REG_S0 + n : kUcExtraReg[static_cast<std::size_t>(n - 32)];
}

}  // namespace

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
// is not looked for, is placed at the block's start). The instruction of the last one makes it
// again if it makes several accesses and covers this one.
void Board::Impl::watch_sram(std::uint32_t address, unsigned size, bool store) {
  bool continues = false;
  if (last_watch_index >= 0) {
    const std::uint32_t at =
        instruction_address(cur_addr, static_cast<std::uint32_t>(last_watch_index));
    const auto op = memory_operation(at);
    continues = op && op->span > 4 && covers(at, address, size, store);
  }
  const int index = search_access(address, size, store, last_watch_index, continues);
  if (index >= 0) last_watch_index = index;
  check_watch(address, size, store, cur_start + static_cast<std::uint64_t>(std::max(index, 0)));
}

std::uint64_t Board::instructions() const {
  return impl_->icount;
}
void Board::set_instruction_limit(std::optional<std::uint64_t> count, bool not_past) {
  impl_->instruction_limit = count;
  impl_->limit_not_past = not_past;
}

bool Board::owes_return_cycles() const {
  return impl_->returned;
}

// Whether the exception entry or return take_pending_exceptions() would begin now ends past the
// instruction bound.
bool Board::Impl::exception_cycles_pass_limit() {
  std::uint64_t cycles = returned ? kReturnCycles : 0;
  if (!replaying && takeable_exception()) cycles = returned ? kTailChainCycles : kEntryCycles;
  return icount + cycles > *instruction_limit;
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
  return impl_->special_reg(engine_reg(r));
}
void Board::set_extra_reg(ExtraReg r, std::uint32_t value) {
  impl_->set_special_reg(engine_reg(r), value);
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
  s->core = b;
  return s;
}

void Board::restore(const Snapshot& s, bool rewind_console) {
  Impl& b = *impl_;
  uc_context_restore(b.uc, s.context);
  b.refresh_core_state();
  b.write(kSramBase, s.sram);
  b.chip = s.chip;
  b.semihosting.set_handles(s.handles);
  if (rewind_console) b.console.rewind(s.console);
  static_cast<CoreState&>(b) = s.core;
  b.plan_attention();  // the FP trap follows from CPACR and the state owed
}

std::size_t Board::snapshot_bytes(const Snapshot& s) const {
  return sizeof(Snapshot) + uc_context_size(impl_->uc) + s.sram.capacity() + 4 * sizeof(chip::Adc) +
         2 * sizeof(chip::AdcCommon) + s.chip.trace().all().capacity() * sizeof(chip::Access) +
         s.chip.violations().capacity() * sizeof(chip::Violation) + s.core.last_fault.capacity();
}

namespace {

// The offset in flash of [address, address + length), at flash's addresses or the alias's.
std::optional<std::uint32_t> flash_offset(std::uint32_t address, std::uint64_t length) {
  for (const std::uint32_t base : {kFlashBase, kFlashAlias}) {
    if (address >= base && address - base <= kFlashSize &&
        length <= kFlashSize - (address - base)) {
      return address - base;
    }
  }
  return std::nullopt;
}

}  // namespace

// The code there changed: every block the board decoded, and the engine translated, goes.
void Board::Impl::forget_code() {
  blocks.clear();
  std::fill(flash_blocks.begin(), flash_blocks.end(), BlockEntry{});
  outside_flash = {};
  cur_info = nullptr;
  uc_ctl_remove_cache(uc, kFlashBase, kFlashBase + kFlashSize);
  uc_ctl_remove_cache(uc, kFlashAlias, kFlashAlias + kFlashSize);
}

bool Board::erase_flash(std::uint32_t address, std::uint32_t length) {
  const auto offset = flash_offset(address, length);
  if (!offset) return false;
  std::fill_n(impl_->flash.begin() + *offset, length, std::uint8_t{0xFF});
  impl_->forget_code();
  return true;
}

bool Board::write_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const auto offset = flash_offset(address, bytes.size());
  if (!offset) return false;
  std::copy(bytes.begin(), bytes.end(), impl_->flash.begin() + *offset);
  impl_->forget_code();
  return true;
}

void Board::reset_core() {
  impl_->reset_core();
}

}  // namespace board
