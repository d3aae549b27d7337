// The core's fetch, decode and execute loop, and memory as instructions reach it.
#include "core/cpu.h"

#include <algorithm>

#include "core/decoder.h"

namespace core {

void end_of_chain(Cpu&, const Cached*, std::uint32_t, std::uint64_t, unsigned) {}

namespace {

// An encoding no table knows: UNDEFINSTR when it is run.
void undefined_instruction(Cpu& cpu, std::uint32_t) {
  cpu.undefined();
}

// Runs in place of an instruction at a breakpoint: the run ends before it.
void breakpoint_stop(Cpu& cpu, std::uint32_t) {
  cpu.exit_before(Exit::Breakpoint);
}

// The two as threaded dispatch reaches them (neither goes on).
template <unsigned kSize>
void undefined_step(Cpu& cpu, const Cached* entry, std::uint32_t at, std::uint64_t until,
                    unsigned budget) {
  Cpu::threaded<kSize, &undefined_instruction>(cpu, entry, at, until, budget);
}
void breakpoint_step(Cpu& cpu, const Cached* entry, std::uint32_t at, std::uint64_t until,
                     unsigned budget) {
  Cpu::threaded<2, &breakpoint_stop>(cpu, entry, at, until, budget);
}

std::uint32_t load_le(const std::uint8_t* p, unsigned size) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= std::uint32_t{p[i]} << (8 * i);
  return v;
}

void store_le(std::uint8_t* p, unsigned size, std::uint32_t v) {
  for (unsigned i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint32_t kCcrUnalignTrp = 1u << 3;

}  // namespace

Cpu::Cpu(Bus& bus, System& system) : bus_(bus), system_(system) {}

void Cpu::map(const Memory& memory) {
  Region region{memory, true, {}};
  // One entry per halfword, and two past the end that are never decoded: a straight run ends
  // there (after a 32-bit instruction in the last halfword, too).
  if (memory.cache_code) region.code.resize(memory.size / 2 + 2);
  regions_.push_back(std::move(region));
  plan_windows();
  // The first region with cached code is looked up first at each fetch; the region of the last
  // access first at each access.
  last_region_ = nullptr;
  for (auto& r : regions_) {
    if (!r.code.empty()) {
      code_base_ = r.memory.base;
      code_size_ = r.memory.size;
      code_ = r.code.data();
      break;
    }
  }
}

void Cpu::set_direct(std::uint32_t base, bool direct) {
  for (auto& r : regions_) {
    if (r.memory.base == base) r.direct = direct;
  }
  plan_windows();
}

void Cpu::plan_windows() {
  windows_ = {};
  read_windows_ = write_windows_ = 0;
  all_windowed_ = true;
  const auto add = [this](const Region& r) {
    if (read_windows_ < kMaxWindows) {
      windows_[read_windows_++] = {r.memory.base, r.memory.size, r.memory.data};
    } else {
      all_windowed_ = false;
    }
  };
  for (const auto& r : regions_) {
    if (r.direct && r.memory.writable && r.code.empty()) add(r);
  }
  // No region takes writes directly: the first window stays, empty.
  if (read_windows_ == 0) read_windows_ = 1;
  write_windows_ = read_windows_;
  for (const auto& r : regions_) {
    if (r.direct && !(r.memory.writable && r.code.empty())) add(r);
  }
}

void Cpu::invalidate_code(std::uint32_t address, std::uint32_t length) {
  for (auto& r : regions_) {
    if (r.code.empty()) continue;
    const std::uint64_t begin = std::max<std::uint64_t>(address, r.memory.base) & ~1ull;
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{address} + length,
                                                      std::uint64_t{r.memory.base} + r.memory.size);
    // An instruction that starts in the halfword before the change may end in it.
    for (std::uint64_t a = begin >= r.memory.base + 2u ? begin - 2 : begin; a < end; a += 2) {
      r.code[(a - r.memory.base) / 2] = Cached{};
    }
  }
}

void Cpu::set_breakpoint(std::uint32_t address, bool on) {
  address &= ~1u;
  if (on) {
    breakpoints_.insert(address);
  } else {
    breakpoints_.erase(address);
  }
  invalidate_code(address, 2);
}

void Cpu::clear_breakpoints() {
  const auto old = breakpoints_;
  breakpoints_.clear();
  for (const std::uint32_t a : old) invalidate_code(a, 2);
}

Cpu::Region* Cpu::region_of(std::uint32_t address, unsigned size) {
  const auto holds = [address, size](const Region& r) {
    return address - r.memory.base < r.memory.size &&
           address - r.memory.base + size <= r.memory.size;
  };
  if (last_region_ && holds(*last_region_)) return last_region_;
  for (auto& r : regions_) {
    if (holds(r)) return last_region_ = &r;
  }
  return nullptr;
}

std::uint32_t Cpu::bus_read(std::uint32_t address, unsigned size, Requester who) {
  const Access access{address, static_cast<std::uint8_t>(size), false, who, s_.r[15], cycles_};
  const auto value = bus_.read(access);
  if (!value) raise(FaultKind::BusRead, address);
  return *value;
}

void Cpu::bus_write(std::uint32_t address, unsigned size, std::uint32_t value, Requester who) {
  const Access access{address, static_cast<std::uint8_t>(size), true, who, s_.r[15], cycles_};
  if (!bus_.write(access, value)) raise(FaultKind::BusWrite, address);
}

std::uint32_t Cpu::read_u_slow(std::uint32_t address, unsigned size) {
  const bool aligned = (address & (size - 1)) == 0;
  if (!aligned && (system_.ccr() & kCcrUnalignTrp) != 0) raise(FaultKind::Unaligned);
  if (aligned && all_windowed_) return bus_read(address, size, Requester::Data);
  if (Region* r = region_of(address, size); r && r->direct) {
    return load_le(r->memory.data + (address - r->memory.base), size);
  }
  return bus_read(address, size, Requester::Data);
}

std::uint32_t Cpu::read_a(std::uint32_t address, unsigned size) {
  if ((address & (size - 1)) != 0) raise(FaultKind::Unaligned);
  return read_u(address, size);
}

void Cpu::write_u_slow(std::uint32_t address, unsigned size, std::uint32_t value) {
  if ((address & (size - 1)) != 0 && (system_.ccr() & kCcrUnalignTrp) != 0) {
    raise(FaultKind::Unaligned);
  }
  if (Region* r = region_of(address, size); r && r->direct && r->memory.writable) {
    store_le(r->memory.data + (address - r->memory.base), size, value);
    if (!r->code.empty()) invalidate_code(address, size);
    return;
  }
  bus_write(address, size, value, Requester::Data);
}

void Cpu::write_a(std::uint32_t address, unsigned size, std::uint32_t value) {
  if ((address & (size - 1)) != 0) raise(FaultKind::Unaligned);
  write_u(address, size, value);
}

void Cpu::raise(FaultKind kind, std::optional<std::uint32_t> address) {
  fault_ = Fault{kind, s_.r[15], address};
  throw Abort{};
}

void Cpu::bx_write_pc(std::uint32_t address) {
  if (s_.handler_mode() && (address >> 28) == 0xFu) {
    pending_return_ = address;
    exit_after(Exit::ExceptionReturn);
    return;
  }
  set_thumb((address & 1u) != 0);
  next_pc_ = address & ~1u;
}

std::uint16_t Cpu::fetch_halfword(std::uint32_t address) {
  if (Region* r = region_of(address, 2); r) {
    return static_cast<std::uint16_t>(load_le(r->memory.data + (address - r->memory.base), 2));
  }
  const Access access{address, 2, false, Requester::Fetch, address, cycles_};
  const auto value = bus_.read(access);
  if (!value) {
    fault_ = Fault{FaultKind::InstructionFetch, s_.r[15], address};
    throw Abort{};
  }
  return static_cast<std::uint16_t>(*value);
}

Decoded Cpu::decode(std::uint32_t address) {
  const std::uint16_t hw1 = fetch_halfword(address);
  Decoded d;
  if (decode::is_wide(hw1)) {
    const std::uint32_t insn = std::uint32_t{hw1} << 16 | fetch_halfword(address + 2);
    const auto* e = decode::find32(insn);
    d = Decoded{e ? e->run : &undefined_instruction,
                e ? e->step : &undefined_step<4>,
                insn,
                4,
                false,
                e ? e->name : "UNDEFINED"};
  } else {
    const auto* e = decode::find16(hw1);
    d = Decoded{e ? e->run : &undefined_instruction,
                e ? e->step : &undefined_step<2>,
                hw1,
                2,
                false,
                e ? e->name : "UNDEFINED"};
  }
  d.breakpoint = breakpoints_.contains(address);
  return d;
}

Decoded Cpu::decode_at(std::uint32_t address) {
  return decode(address);
}

Cached Cpu::cached(const Decoded& d) {
  if (d.breakpoint) return {&breakpoint_step, &breakpoint_stop, d.insn, d.size, true};
  return {d.step, d.run, d.insn, d.size, false};
}

const Cached& Cpu::fetch(std::uint32_t address) {
  for (auto& r : regions_) {
    if (r.code.empty() || address - r.memory.base >= r.memory.size) continue;
    Cached& d = r.code[(address - r.memory.base) / 2];
    if (d.run == nullptr) d = cached(decode(address));
    return d;
  }
  uncached_ = cached(decode(address));
  return uncached_;
}

// The common case runs straight on: in the code cache, outside an IT block, instructions decoded
// before, until one asks for attention (attention_, one byte) or the bound comes. Anything else
// is one careful step at a time. The instructions run are counted from the cycles at each return.
Exit Cpu::run(std::uint64_t until, bool step_over_breakpoint) {
  attention_ = 0;
  exit_ = Exit::None;
  run_start_ = cycles_;
  try {
    if (!s_.t && cycles_ < until) raise(FaultKind::InvalidState);
    if (observer_ != nullptr) [[unlikely]]
      return run_observed(until, step_over_breakpoint);
    for (;;) {
      if (cycles_ >= until) [[unlikely]] {
        count_run();
        return Exit::Deadline;
      }
      if (!straight_run<false>(until)) careful_step(step_over_breakpoint && cycles_ == run_start_);
      if (attention_ != 0) [[unlikely]] {
        if (const auto why = attend(until)) return *why;
      }
    }
  } catch (const Abort&) {
    count_run();
    exit_ = Exit::None;
    exit_before_ = false;
    attention_ = 0;
    fault_pending_ = true;
    return Exit::Fault;
  }
}

// With an observer (coverage and profiles): the same straight runs and careful steps, each
// instruction that completes told to it with the state after it (and the instructions counted
// up to it).
Exit Cpu::run_observed(std::uint64_t until, bool step_over_breakpoint) {
  const std::uint64_t start = cycles_;
  for (;;) {
    if (cycles_ >= until) {
      count_run();
      return Exit::Deadline;
    }
    if (!straight_run<true>(until)) observed_step(step_over_breakpoint && cycles_ == start);
    if (attention_ != 0) {
      const bool before = (attention_ & kAttendExit) != 0 && exit_before_;
      const std::optional<Exit> why = attend(until);
      if (!before) tell(held_pc_, held_size_, held_passed_, why.value_or(Exit::None));
      if (why) return *why;
    }
  }
}

bool Cpu::observed_step(bool step_over_breakpoint) {
  const std::uint32_t pc = s_.r[15];
  const unsigned size = fetch(pc).size;
  const std::uint8_t it = s_.it;
  const bool passed = it == 0 || condition_passed(it >> 4);
  careful_step(step_over_breakpoint);
  if (attention_ == 0) {
    tell(pc, size, passed, Exit::None);
    return true;
  }
  held_pc_ = pc;
  held_size_ = size;
  held_passed_ = passed;
  return false;
}

// Instructions one after another from the code cache while nothing else needs the loop, each
// one's successor the next entry unless it branched; an IT instruction's block a careful step at
// a time. False when the first instruction needs a careful step; true otherwise (the run went
// until the bound, an instruction outside the cache or not yet decoded, or one that asks for
// attention, its PC and cycle not advanced).
template <bool kObserved>
bool Cpu::straight_run(std::uint64_t until) {
  // The cache does not move while the core runs (a change only clears entries).
  const std::uint32_t base = code_base_, size = code_size_;
  const Cached* const code = code_;
  std::uint32_t at = s_.r[15];
  if (at - base >= size || s_.it != 0) return false;
  const Cached* d = code + (at - base) / 2;
  // Only the first instruction can be a breakpoint stepped over; at any later one the entry's
  // function ends the run.
  if (d->run == nullptr || d->breakpoint) return false;
  for (;;) {
    if constexpr (kObserved) {
      // One instruction at a time, each told to the observer; on to the next entry at once
      // while the instructions complete and do not branch away from the cache.
      for (;;) {
        const std::uint32_t next = at + d->size;
        next_pc_ = next;
        d->run(*this, d->insn);
        if (attention_ != 0) [[unlikely]]
          break;
        s_.r[15] = next_pc_;
        cycles_ += kInstructionCycles;
        tell(at, d->size, true, Exit::None);
        if (cycles_ >= until) return true;
        if (next_pc_ == next) {
          d += d->size / 2;
        } else {
          if (next_pc_ - base >= size) return true;
          d = code + (next_pc_ - base) / 2;
        }
        at = next_pc_;
        if (d->run == nullptr) return true;
      }
    } else {
      // Each instruction dispatches the next itself, a chain at a time. A chain ends after an
      // instruction that completed, at the bound, at the end of its budget or before an
      // instruction outside the cache or not yet decoded; or at an instruction that asks for
      // attention, PC left at it.
      d->step(*this, d, at, until, kChainBudget);
    }
    if (attention_ != 0) [[unlikely]] {
      if (attention_ != kAttendIt) {
        if constexpr (kObserved) {
          held_pc_ = at;
          held_size_ = d->size;
          held_passed_ = true;
        }
        return true;
      }
      // An IT instruction: it completes, and its block runs here a careful step at a time.
      attention_ = 0;
      s_.r[15] = next_pc_;
      cycles_ += kInstructionCycles;
      if constexpr (kObserved) tell(at, d->size, true, Exit::None);
      while (s_.it != 0) {
        if (cycles_ >= until) return true;
        if constexpr (kObserved) {
          if (!observed_step(false)) return true;
        } else {
          careful_step(false);
          if (attention_ != 0) return true;
        }
      }
    }
    if (cycles_ >= until) return true;
    at = s_.r[15];
    if (at - base >= size) return true;
    d = code + (at - base) / 2;
    if (d->run == nullptr) return true;
  }
}

// One instruction with everything looked at: fetched (and decoded) wherever it is, stopped at a
// breakpoint (unless stepped over), run under the IT block's condition.
void Cpu::careful_step(bool step_over_breakpoint) {
  const std::uint32_t pc = s_.r[15];
  const std::uint32_t offset = pc - code_base_;
  const Cached& d =
      offset < code_size_ && code_[offset / 2].run != nullptr ? code_[offset / 2] : fetch(pc);
  next_pc_ = pc + d.size;
  Handler handler = d.run;
  // Stepped over, the instruction at a breakpoint runs its own function, not the cache's stop.
  if (d.breakpoint && step_over_breakpoint) handler = decode(pc).run;
  if (const std::uint8_t it = s_.it; it != 0 && handler != &breakpoint_stop) {
    // Inside an IT block: the instruction runs if its condition holds, and ITSTATE advances past
    // it either way (but not past the IT instruction itself).
    it_written_ = false;
    if (condition_passed(it >> 4)) handler(*this, d.insn);
    if (!exit_before_ && !it_written_) {
      s_.it = (it & 0x07u) == 0 ? 0 : static_cast<std::uint8_t>((it & 0xE0u) | ((it << 1) & 0x1Fu));
    }
  } else {
    handler(*this, d.insn);
  }
  if (attention_ == 0) {
    s_.r[15] = next_pc_;
    cycles_ += kInstructionCycles;
  }
}

// After an instruction that asked for attention: the end of the run (the instruction counted
// unless it ended the run before itself), or nullopt to go on after it.
std::optional<Exit> Cpu::attend(std::uint64_t until) {
  const std::uint8_t what = attention_;
  attention_ = 0;
  if ((what & kAttendExit) != 0) {
    const Exit why = exit_;
    exit_ = Exit::None;
    if (exit_before_) {
      exit_before_ = false;
      count_run();
      return why;
    }
    cycles_ += kInstructionCycles;
    count_run();
    if (why == Exit::ExceptionReturn) {
      exception_return(pending_return_);
      return fault_pending_ ? Exit::Fault : why;
    }
    if (why != Exit::Bkpt) s_.r[15] = next_pc_;
    return why;
  }
  s_.r[15] = next_pc_;
  cycles_ += kInstructionCycles;
  if ((what & kAttendStop) != 0) {
    count_run();
    return Exit::Requested;
  }
  // The Thumb bit was cleared: the next instruction faults, unless the bound comes first.
  if (!s_.t && cycles_ < until) raise(FaultKind::InvalidState);
  return std::nullopt;
}

}  // namespace core
