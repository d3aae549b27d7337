#include "profile/recorder.h"

#include "core/timing.h"

namespace profile {

Recorder::Recorder(const Image& image, std::uint32_t alias, std::uint32_t alias_size,
                   std::uint32_t alias_of)
    : image_(image),
      alias_(alias),
      alias_size_(alias_size),
      alias_of_(alias_of),
      code_begin_(image.code_begin()),
      slots_((image.code_end() - image.code_begin()) / 2, kNone),
      counts_(image),
      profile_(image) {
  const auto& insns = image.instructions();
  for (std::uint32_t i = 0; i < insns.size(); ++i) {
    slots_[(insns[i].address - code_begin_) / 2] = i;
  }
}

void Recorder::before(const core::State& state) {
  pc_ = image_address(state.r[15]);
  index_ = index_of(pc_);
  taken_.reset();
  if (index_ == kNone) return;
  const Instruction& insn = image_.instructions()[index_];
  if (state.it != 0) {
    taken_ = condition_holds(state.it >> 4, state.n, state.z, state.c, state.v);
  } else if (insn.insn.kind == Kind::CondBranch) {
    taken_ = condition_holds(insn.insn.cond, state.n, state.z, state.c, state.v);
  } else if (insn.insn.kind == Kind::Cbz) {
    taken_ = (state.r[insn.insn.reg] == 0) != insn.insn.nonzero;
  }
}

void Recorder::after(const core::State& state, std::uint64_t cycles, core::Exit exit, bool ran) {
  const auto spent = static_cast<std::int64_t>(cycles - cycles_);
  cycles_ = cycles;
  if (!ran) {
    charge_idle(pc_, spent, 0);
    return;
  }
  ++instructions_;
  profile_.instruction(index_, pc_, spent);
  const std::uint32_t next = image_address(state.r[15]);
  unsigned size = 2;
  bool call = false;
  if (index_ != kNone) {
    const Instruction& insn = image_.instructions()[index_];
    size = insn.insn.size;
    ++counts_.executed[index_];
    if (taken_) ++(*taken_ ? counts_.taken : counts_.not_taken)[index_];
    call =
        insn.insn.kind == Kind::Call && taken_.value_or(true) && state.r[14] == ((pc_ + size) | 1u);
  }
  if (exit == core::Exit::ExceptionReturn) {
    profile_.exception_returning();
    owes_return_ = true;
    return;
  }
  if (call) {
    profile_.call(pc_, next, pc_ + size);
  } else if (next != pc_ + size && exit != core::Exit::Bkpt) {
    profile_.jump(pc_, next);
  }
}

void Recorder::charge_idle(std::uint32_t pc, std::int64_t cycles, std::int64_t instructions) {
  const std::uint32_t index = index_of(pc);
  if (cycles != 0) profile_.idle(index, pc, cycles);
  if (instructions != 0 && index != kNone) {
    counts_.executed[index] += static_cast<std::uint64_t>(instructions);
  }
}

// The exceptions entered since the last boundary cost 12 cycles each, or 6 for the one that
// follows a return at once; a return that nothing followed, 10. What remains is time that passed
// at the current instruction (a halt, a sleep, a lockup) or was taken back.
void Recorder::boundary(const board::Boundary& b) {
  auto remaining = static_cast<std::int64_t>(b.cycles - cycles_);
  cycles_ = b.cycles;
  const auto instructions = static_cast<std::int64_t>(b.instructions - instructions_);
  instructions_ = b.instructions;
  if (b.resets != resets_) {
    resets_ = b.resets;
    profile_.reset();
    owes_return_ = false;
  }
  // The exceptions still active that the profile has, in order and not returning.
  std::size_t kept = 0;
  while (kept < b.active.size() && kept < profile_.exception_depth() &&
         profile_.exception_at(kept) == b.active[kept] &&
         !(kept + 1 == profile_.exception_depth() && profile_.returning())) {
    ++kept;
  }
  const bool tail_chain = owes_return_;
  const auto take = [&remaining](std::uint64_t cost) {
    const std::int64_t c = std::min<std::int64_t>(static_cast<std::int64_t>(cost), remaining);
    remaining -= std::max<std::int64_t>(c, 0);
    return std::max<std::int64_t>(c, 0);
  };
  if (kept < b.active.size()) {
    profile_.drop_exceptions_from(kept);
    for (std::size_t i = kept; i < b.active.size(); ++i) {
      const bool chained = i == kept && tail_chain;
      profile_.exception_entered(b.active[i],
                                 take(chained ? core::kTailChainCycles : core::kEntryCycles));
    }
    owes_return_ = false;
  } else if (profile_.exception_depth() > kept) {
    if (owes_return_ && !b.owes_return && profile_.returning()) {
      profile_.exception_returned(take(core::kReturnCycles));
      owes_return_ = false;
    }
    if (!profile_.returning() || !b.owes_return) profile_.drop_exceptions_from(kept);
  }
  if (!b.owes_return) owes_return_ = false;
  charge_idle(image_address(b.state.r[15]), remaining, instructions);
}

}  // namespace profile
