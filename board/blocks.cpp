// The code the engine runs: blocks as it translates them, what each instruction may do.
#include "board/board_impl.h"

#include <algorithm>

namespace board {

using thumb::wide;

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
  b.last_watch_index = -1;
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
    if (thumb::may_access_registers(hw)) {
      BlockInfo::Candidate c{static_cast<std::uint16_t>(info.count),
                             static_cast<std::uint16_t>(at - address)};
      if (const auto simple = thumb::immediate_access(hw, last_second)) {
        c.base = simple->base;
        c.size = simple->size;
        c.imm = simple->offset;
      }
      info.candidates.push_back(c);
    }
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
  return thumb::memory_operation(code_halfword(address), code_halfword(address + 2),
                                 [this](unsigned n) { return reg(static_cast<Reg>(n)); });
}

}  // namespace board
