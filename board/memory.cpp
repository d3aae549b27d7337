// Memory and the register accesses: flash, SRAM, the peripheral regions as the engine reaches
// them, each access timed at its instruction.
#include "board/board_impl.h"

#include <algorithm>
#include <cstring>

namespace board {

using thumb::wide;

// Of two instructions that both seem to make an access the engine could not make (their
// addresses, computed from the registers as they are now, cover it) and that are no candidates
// (relative to SP), the earlier one stands unless an instruction between them writes a register
// its address comes from.
bool Board::Impl::earlier_stands(std::uint32_t earlier, std::uint32_t later) const {
  const std::uint32_t uses =
      thumb::address_registers(code_halfword(earlier), code_halfword(earlier + 2));
  std::uint32_t written = 0;
  for (std::uint32_t at = earlier + (wide(code_halfword(earlier)) ? 4 : 2); at < later;
       at += wide(code_halfword(at)) ? 4 : 2) {
    written |= thumb::registers_written(code_halfword(at), code_halfword(at + 2));
  }
  return (written & uses) == 0;
}

// Whether the load or store at `at`, computed from the registers as they are now, covers the
// access.
bool Board::Impl::covers(std::uint32_t at, std::uint32_t address, unsigned size, bool store) const {
  const auto op = memory_operation(at);
  if (!op || op->store != store) return false;
  const std::uint64_t begin = op->address, end = begin + op->span;
  return address < end && std::uint64_t{address} + size > begin;
}

// Whether candidate `c`, if it is the instruction running, makes the access: its address from
// the registers as they are now, its base from the block where the block gave it its value.
bool Board::Impl::candidate_covers(const BlockInfo::Candidate& c, std::uint32_t address,
                                   unsigned size, bool store) const {
  if (c.base == BlockInfo::kNoBase) return covers(cur_addr + c.offset, address, size, store);
  if (c.store != store) return false;
  const std::uint64_t begin =
      (c.base_known ? c.base_value : reg(static_cast<Reg>(c.base))) + std::uint64_t{c.imm};
  return address < begin + c.size && std::uint64_t{address} + size > begin;
}

// Whether the instruction with `index`, which made the last access, makes this one too: it makes
// several (LDM, LDRD ...), fewer so far than it makes in all, and this one is among them.
bool Board::Impl::continues_access(int index, std::uint32_t address, unsigned size,
                                   bool store) const {
  if (index < 0 || index != insn_access_index) return false;
  const std::uint32_t at = instruction_address(cur_addr, static_cast<std::uint32_t>(index));
  const auto op = memory_operation(at);
  return op && op->span > 4 && insn_access_count < op->span / 4 && covers(at, address, size, store);
}

// The instruction of the current block that makes a register access. With one candidate in
// the block it is that one; with several, search_access() finds it.
// `candidate` is the instruction's entry among the candidates, null if it is none of them.
int Board::Impl::access_index(std::uint32_t address, unsigned size, bool store,
                              const BlockInfo::Candidate*& candidate) {
  candidate = nullptr;
  if (!cur_info) return -1;
  const auto& candidates = cur_info->candidates;
  if (candidates.size() == 1) {
    candidate = &candidates.front();
    return candidate->index;
  }
  const bool continues = continues_access(last_index, address, size, store);
  if (!continues) candidate = find_candidate(address, size, store, last_index);
  if (candidate) return candidate->index;
  return search_access(address, size, store, last_index, continues);
}

// The candidate after instruction `from` that makes the access, the first one whose address
// covers it. The registers are current (the engine keeps them up to date for every memory
// access, only PC is left behind), so an earlier candidate whose address covers the access makes
// it if that address is still its own (decisive), else if the mark after it has not been passed:
// it has not run yet. One that ran before made this access at its own time, and so a callback of
// its own then, which is its own access, not this one.
const Board::Impl::BlockInfo::Candidate* Board::Impl::find_candidate(std::uint32_t address,
                                                                     unsigned size, bool store,
                                                                     int from) const {
  if (!cur_info) return nullptr;
  for (const auto& c : cur_info->candidates) {
    if (c.index <= from || !candidate_covers(c, address, size, store)) continue;
    if (c.decisive || passed <= cur_addr + c.offset) return &c;
  }
  return nullptr;
}

// The instruction that makes the access: `from` again when it `continues`, else the candidate
// after it that covers the access; the first candidate after `from` when none does, `from`
// itself (or the block's first instruction) when none follows.
int Board::Impl::search_access(std::uint32_t address, unsigned size, bool store, int from,
                               bool continues) const {
  if (!cur_info || cur_info->candidates.empty()) return -1;
  if (continues) return from;
  if (const auto* c = find_candidate(address, size, store, from)) return c->index;
  for (const auto& c : cur_info->candidates) {
    if (c.index > from) return c.index;
  }
  return std::max(from, 0);
}

// The instruction of the current block whose access at `address` the engine could not make: the
// instructions before it have all completed, so it is the instruction of the last register
// access again, or the candidate after it that covers the address (found as a register access
// is). Else an access relative to SP, from the last register access's instruction on, told from
// an earlier one by earlier_stands(); the block's first instruction when none covers it.
std::uint32_t Board::Impl::faulting_instruction(std::uint32_t address, unsigned size,
                                                bool store) const {
  const BlockInfo* info = current_block();
  if (!info) return cur_addr;
  if (cur_info) {
    if (continues_access(last_index, address, size, store)) {
      return instruction_address(cur_addr, static_cast<std::uint32_t>(last_index));
    }
    if (const auto* c = find_candidate(address, size, store, last_index))
      return cur_addr + c->offset;
  }
  // No register access yet in a block without candidates.
  const auto first = static_cast<std::uint32_t>(cur_info ? std::max(last_index, 0) : 0);
  std::uint32_t found = kNoAddress;
  std::uint32_t at = instruction_address(cur_addr, first);
  for (std::uint32_t i = first; i < info->count; ++i, at += wide(code_halfword(at)) ? 4 : 2) {
    if (thumb::may_access_registers(code_halfword(at)) || !covers(at, address, size, store)) {
      continue;
    }
    if (found != kNoAddress && earlier_stands(found, at)) return found;
    found = at;
  }
  return found != kNoAddress ? found : cur_addr;
}

// Brings the chip to the cycle of the current register access.
// False when the instruction's access is unaligned: the engine hands such an access over in
// aligned pieces, so it is known by the instruction's own address, before its first piece.
bool Board::Impl::time_access(std::uint32_t address, unsigned size, bool store) {
  const BlockInfo::Candidate* candidate = nullptr;
  const int index = access_index(address, size, store, candidate);
  if (index < 0) {
    // No load or store in the block could make it: it is timed at the block's start.
    access_pc = cur_addr;
    sync_to(cur_start + 1);
    return true;
  }
  last_index = index;
  access_pc = candidate ? cur_addr + candidate->offset
                        : instruction_address(cur_addr, static_cast<std::uint32_t>(index));
  sync_to(cur_start + static_cast<std::uint64_t>(index) + 1);
  if (index != insn_access_index) {
    insn_access_index = index;
    insn_access_count = 0;
    if (const auto unaligned = unaligned_access(candidate)) {
      unaligned_address = *unaligned;
      return false;
    }
  }
  return true;
}

// The address of the instruction's access if it is a single one not aligned to its width. The
// usual immediate-offset form needs one register (none for a byte); any other is decoded.
std::optional<std::uint32_t> Board::Impl::unaligned_access(const BlockInfo::Candidate* c) const {
  if (c && c->base != BlockInfo::kNoBase) {
    if (c->size == 1) return std::nullopt;
    const std::uint32_t a = reg(static_cast<Reg>(c->base)) + c->imm;
    if ((a & (c->size - 1u)) == 0) return std::nullopt;
    return a;
  }
  const auto op = memory_operation(access_pc);
  if (op && op->span <= 4 && (op->address & (op->span - 1)) != 0) return op->address;
  return std::nullopt;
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

// After a register access. The next deadline (the next SysTick, the run's bound) moves only with
// SysTick, the SCB, the clocks (RCC, FLASH) or the bit-band alias that reaches them, and while a
// change of the clocks by time alone is due; the converters' and PWR's registers move none of
// it. Any access may find an exception pending that must be taken after this instruction.
void Board::Impl::after_register_access(std::uint32_t region) {
  if ((region != memory_map::kAdc.base && region != memory_map::kPwr.base) ||
      chip.picos() >= chip.rcc().clocks_steady_until()) {
    after_access();
    return;
  }
  if (g_interrupt) deadline = icount;
  if (chip.exception_pending() && takeable_exception()) deadline = icount;
}

// A bus fault: the engine abandons the instruction, which the fault then names. The firmware
// did something the chip does not take; it is noted as such.
void Board::Impl::bus_error(const char* what, std::uint32_t address, unsigned size) {
  why = Why::BusFault;
  invalid_address = address;
  bus_error_detail = std::string("bus error: ") + what + " of " + std::to_string(size) +
                     (size == 1 ? " byte at " : " bytes at ") + hex(address) + " (" +
                     chip.describe(address) + ")";
  chip.note_violation(chip::Rule::PeripheralAccess, chip.describe(address),
                      bus_error_detail + " by the instruction at " + hex(access_pc));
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
  b.after_register_access(hook.base);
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
  b.after_register_access(hook.base);
  const bool fp_trap = b.fp_trap;
  b.plan_attention();  // CPACR may have opened or closed the FPU
  // A write that lets an exception in, or brings the next event into this block, ends the run
  // after its instruction. The engine abandons the instruction here, so it runs again up to its
  // end with the accesses made so far not repeated.
  if (!b.replaying &&
      (b.deadline < b.cur_start + b.cur_len || b.fp_trap != fp_trap || b.chip.reset_requested())) {
    b.why = Why::Boundary;
    b.replay_skip = b.insn_access_count;
    uc_emu_stop(uc);
  }
  if (b.has_watchpoints) [[unlikely]]
    b.check_watch(address, size, true, b.chip.now() - 1);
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
  b.invalid_address = static_cast<std::uint32_t>(address);
  b.access_pc = b.faulting_instruction(static_cast<std::uint32_t>(address),
                                       static_cast<unsigned>(size), store);
  return false;
}

// SRAM as the engine reaches it: a byte, a halfword or a word (the engine splits anything
// wider), each copied at its width.
std::uint64_t Board::Impl::on_sram_read(uc_engine*, std::uint64_t offset, unsigned size,
                                        void* user) {
  auto& b = *static_cast<Impl*>(user);
  if (b.has_watchpoints) [[unlikely]]
    b.watch_sram(kSramBase + static_cast<std::uint32_t>(offset), size, false);
  const std::uint8_t* at = b.sram.data() + offset;
  switch (size) {
    case 1:
      return *at;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, at, 2);
      return v;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, at, 4);
      return v;
    }
    default: {
      std::uint64_t v = 0;
      std::memcpy(&v, at, std::min<std::size_t>(size, sizeof v));
      return v;
    }
  }
}

void Board::Impl::on_sram_write(uc_engine*, std::uint64_t offset, unsigned size,
                                std::uint64_t value, void* user) {
  auto& b = *static_cast<Impl*>(user);
  if (b.has_watchpoints) [[unlikely]]
    b.watch_sram(kSramBase + static_cast<std::uint32_t>(offset), size, true);
  std::uint8_t* at = b.sram.data() + offset;
  switch (size) {
    case 1:
      *at = static_cast<std::uint8_t>(value);
      return;
    case 2: {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(at, &v, 2);
      return;
    }
    case 4: {
      const auto v = static_cast<std::uint32_t>(value);
      std::memcpy(at, &v, 4);
      return;
    }
    default:
      std::memcpy(at, &value, std::min<std::size_t>(size, sizeof value));
      return;
  }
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

}  // namespace board
