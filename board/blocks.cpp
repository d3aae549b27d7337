// The code the engine runs: blocks as it translates them, what each instruction may do.
#include "board/board_impl.h"

#include <algorithm>
#include <stdexcept>

namespace board {

using thumb::wide;

// The block hook, run before every block: a look into the flash table, one compare with the
// deadline and one with the attention mask. Anything else is block_slow_path()'s.
void Board::Impl::on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  auto& b = *static_cast<Impl*>(user);
  const auto at = static_cast<std::uint32_t>(address);
  const std::uint32_t offset = at - kFlashBase;
  const std::uint64_t start = b.icount + b.cur_len;  // the previous block ran to its end
  if (b.cur_unmasks || offset >= kFlashSize) [[unlikely]]
    return b.block_slow_path(at, size);
  const BlockEntry& e = b.flash_blocks[offset / 2];
  if (e.size != size || start + e.count > b.deadline || (e.attention & b.attention) != 0)
      [[unlikely]] {
    return b.block_slow_path(at, size);
  }
  b.icount = start;
  b.enter_block(at, e);
}

void Board::Impl::block_slow_path(std::uint32_t at, std::uint32_t size) {
  // The previous block of this run, if any, ran to its end.
  const bool after_unmask = cur_unmasks && cur_len != 0;
  icount += cur_len;
  cur_len = 0;
  if (after_unmask && !replaying && takeable_exception()) {
    why = Why::Deadline;  // the masks it changed let an exception in before this block
    stop_before(at);
    return;
  }
  const std::uint32_t offset = at - kFlashBase;
  const BlockEntry* e = offset < kFlashSize ? &flash_blocks[offset / 2] : nullptr;
  if (!e || e->size != size) {
    e = &new_block(at, size);
    if (!marks_wanted.empty()) {
      retranslate_at = at;
      retranslate_size = size;
      why = Why::Marks;
      stop_before(at);
      return;
    }
  }
  if (icount + e->count > deadline || (e->attention & attention) != 0) {
    if (stop_at_block(at, size, *e->info)) {
      stop_before(at);
      return;
    }
  }
  enter_block(at, *e);
}

// The engine stops before the block's first instruction. Its PC is not always the block's
// there: it is written only where the engine needs it (a code hook writes its own).
void Board::Impl::stop_before(std::uint32_t at) {
  stopped_before = at;
  uc_emu_stop(uc);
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

std::uint16_t Board::Impl::code_halfword(std::uint32_t address) const {
  std::uint16_t hw = 0;
  read(address, std::span(reinterpret_cast<std::uint8_t*>(&hw), 2));
  return hw;
}

// The value a constant write gives its register (`before`: what the block gave it earlier, if
// anything); nullopt for a literal outside flash, which may change.
std::optional<std::uint32_t> Board::Impl::constant_value(
    const thumb::ConstantWrite& w, std::optional<std::uint32_t> before) const {
  using Kind = thumb::ConstantWrite::Kind;
  switch (w.kind) {
    case Kind::Value:
      return w.value;
    case Kind::Top:
      if (!before) return std::nullopt;
      return (*before & 0xFFFFu) | w.value;
    case Kind::Literal: {
      std::uint32_t word = 0;
      const bool in_flash =
          inside(w.value, 4, kFlashBase, kFlashSize) || inside(w.value, 4, kFlashAlias, kFlashSize);
      if (!in_flash || !read(w.value, std::span(reinterpret_cast<std::uint8_t*>(&word), 4))) {
        return std::nullopt;
      }
      return word;
    }
  }
  return std::nullopt;
}

void Board::Impl::decode(std::uint32_t address, std::uint32_t size, BlockInfo& info) const {
  info.size = size;
  info.count = 0;
  info.candidates.clear();
  info.marks.clear();
  info.fp_index = -1;
  std::uint32_t first = 0, second = 0, last = 0, last_second = 0;
  // What each instruction may write, and the registers each candidate's address comes from and
  // whether it is conditional (in an IT block).
  std::vector<std::uint32_t> written, offsets;
  std::vector<std::pair<std::uint32_t, bool>> uses;
  std::array<std::optional<std::uint32_t>, 16> known{};  // values the block gave registers
  unsigned it_left = 0;
  for (std::uint32_t at = address; at < address + size;) {
    const std::uint16_t hw = code_halfword(at);
    last = hw;
    last_second = wide(hw) ? code_halfword(at + 2) : 0;
    const bool conditional = it_left > 0;
    it_left = conditional ? it_left - 1 : thumb::it_length(hw);
    if (thumb::may_access_registers(hw)) {
      BlockInfo::Candidate c{static_cast<std::uint16_t>(info.count),
                             static_cast<std::uint16_t>(at - address)};
      std::uint32_t from = thumb::address_registers(hw, last_second);
      if (const auto simple = thumb::immediate_access(hw, last_second)) {
        c.base = simple->base;
        c.size = simple->size;
        c.imm = simple->offset;
        c.store = simple->store;
        c.base_known = known[c.base].has_value();
        c.base_value = known[c.base].value_or(0);
        from = c.base_known ? 0 : 1u << c.base;
      }
      info.candidates.push_back(c);
      uses.emplace_back(from, conditional);
    }
    const std::uint32_t writes = thumb::registers_written(hw, last_second);
    const auto constant = thumb::constant_write(hw, last_second, at);
    const std::optional<std::uint32_t> before = constant ? known[constant->reg] : std::nullopt;
    for (unsigned r = 0; r < known.size(); ++r) {
      if (writes & (1u << r)) known[r].reset();
    }
    if (constant && !conditional) known[constant->reg] = constant_value(*constant, before);
    written.push_back(writes);
    offsets.push_back(at - address);
    if (info.fp_index < 0 && wide(hw)) {
      if (const int cp = thumb::fp_coprocessor(hw, code_halfword(at + 2)); cp != 0) {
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
  offsets.push_back(size);
  if (!info.candidates.empty()) {
    const std::uint32_t end = info.candidates.back().index;
    for (std::size_t n = 0; n < info.candidates.size(); ++n) {
      auto& c = info.candidates[n];
      std::uint32_t changed = 0;
      for (std::uint32_t i = c.index; i < end; ++i) changed |= written[i];
      c.decisive = c.index == end || (!uses[n].second && (changed & uses[n].first) == 0);
      if (!c.decisive) info.marks.push_back(address + offsets[c.index + 1u]);
    }
  }
  // The engine ends a block after an instruction that changes the masks: CPSIE, or MSR to
  // PRIMASK, BASEPRI, BASEPRI_MAX or FAULTMASK.
  info.unmasks = (last == 0xB662u || last == 0xB661u) ||
                 ((last & 0xFFF0u) == 0xF380u && (last_second & 0xFF00u) == 0x8800u &&
                  (last_second & 0xFFu) >= 16 && (last_second & 0xFFu) <= 19);
  // b . (16 bits) or b.w . (32 bits)
  info.self_loop = info.count == 1 && (first == 0xE7FEu || (first == 0xF7FFu && second == 0xBFFEu));
  info.attention = static_cast<std::uint8_t>(
      (breakpoint_in(address, size) ? kAttentionBreakpoint : 0) |
      (info.self_loop ? kAttentionSelfLoop : 0) | (info.fp_index >= 0 ? kAttentionFp : 0));
}

// Whether a breakpoint is at the block's first instruction or inside it.
bool Board::Impl::breakpoint_in(std::uint32_t address, std::uint32_t size) const {
  return std::any_of(breakpoints.begin(), breakpoints.end(), [=](std::uint32_t bp) {
    return bp >= address && std::uint64_t{bp} < std::uint64_t{address} + size;
  });
}

// The breakpoints changed: the attention bit of every block known so far follows them.
void Board::Impl::mark_breakpoints() {
  breakpoints_marked = breakpoints.size();
  for (auto& [address, info] : blocks) {
    info.attention =
        static_cast<std::uint8_t>((info.attention & ~kAttentionBreakpoint) |
                                  (breakpoint_in(address, info.size) ? kAttentionBreakpoint : 0));
    if (const std::uint32_t offset = address - kFlashBase; offset < kFlashSize) {
      BlockEntry& e = flash_blocks[offset / 2];
      if (e.info == &info) e.attention = info.attention;
    }
  }
}

// The entry of a block the flash table does not know yet, or knows with another length (the
// engine translated it anew for a run that ends inside it): decoded. Code outside flash may
// change under the same address: decoded every time.
Board::Impl::BlockEntry& Board::Impl::new_block(std::uint32_t address, std::uint32_t size) {
  const std::uint32_t offset = address - kFlashBase;
  BlockEntry* e = offset < kFlashSize ? &flash_blocks[offset / 2] : &outside_flash;
  BlockInfo& info = blocks[address];
  decode(address, size, info);
  for (const std::uint32_t m : info.marks) {
    if (!marked.contains(m)) marks_wanted.push_back(m);
  }
  *e = {info.size,    info.count, info.attention,
        info.unmasks, &info,      info.candidates.empty() ? nullptr : &info};
  return *e;
}

// A mark: the instructions before it in the block have run.
void Board::Impl::on_mark(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  static_cast<Impl*>(user)->passed = static_cast<std::uint32_t>(address);
}

// The marks a block wants, each a code hook of its own; the engine translates the block again
// with them. The engine calls a code hook only for code it translates after the hook was added.
void Board::Impl::install_marks() {
  for (const std::uint32_t m : marks_wanted) {
    if (marked.contains(m)) continue;
    uc_hook hook = 0;
    if (uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_mark), this, m, m) !=
        UC_ERR_OK) {
      throw std::runtime_error("adding a code hook to the emulated core failed");
    }
    marked.insert(m);
  }
  marks_wanted.clear();
  uc_ctl_remove_cache(uc, retranslate_at, retranslate_at + retranslate_size);
}

// The decoded block being executed, for the rare paths that need it whatever it holds.
const Board::Impl::BlockInfo* Board::Impl::current_block() const {
  if (cur_info) return cur_info;
  const auto it = blocks.find(cur_addr);
  return it != blocks.end() ? &it->second : nullptr;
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
  return thumb::memory_operation(code_halfword(address), code_halfword(address + 2),
                                 [this](unsigned n) { return reg(static_cast<Reg>(n)); });
}

}  // namespace board
