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
      kinds_(slots_.size(), kNoInstruction),
      plain_slots_(static_cast<std::uint32_t>(slots_.size())),
      runs_(slots_.size()),
      idle_runs_(image.instructions().size()),
      counts_(image),
      profile_(image) {
  const auto& insns = image.instructions();
  for (std::uint32_t i = 0; i < insns.size(); ++i) {
    const std::uint32_t slot = (insns[i].address - code_begin_) / 2;
    slots_[slot] = i;
    const Kind kind = insns[i].insn.kind;
    kinds_[slot] =
        static_cast<std::uint8_t>((insns[i].in_it ? kConditional : 0) |
                                  (kind == Kind::CondBranch || kind == Kind::Cbz ? kBranch : 0) |
                                  (kind == Kind::Call ? kCall : 0));
  }
  // Code that also runs at the alias counts at its image address: not on the hot path.
  if (image.code_begin() < alias + alias_size && alias < image.code_end()) plain_slots_ = 0;
}

void Recorder::catch_up(std::uint64_t cycles, std::uint64_t instructions) {
  profile_.advance(static_cast<std::int64_t>(cycles - cycles_));
  cycles_ = cycles;
  instructions_ = instructions;
}

// An instruction the hot path leaves: a branch, a call, a conditional one, a jump, the end of
// the run, or code outside the image's instructions (or at the alias).
void Recorder::noted(const core::Cpu& cpu, std::uint32_t pc_run, unsigned size, bool passed,
                     core::Exit exit) {
  catch_up(cpu.cycles(), cpu.instructions());
  const std::uint32_t pc = image_address(pc_run);
  const std::uint32_t slot = (pc - code_begin_) / 2;
  const std::uint32_t index = slot < slots_.size() ? slots_[slot] : kNone;
  if (index != kNone) {
    ++runs_[slot];
  } else {
    profile_.own(kNone, pc, core::kInstructionCycles);
  }
  const std::uint32_t next = image_address(cpu.state().r[15]);
  const std::uint8_t kind = index != kNone ? kinds_[slot] : 0;
  if (kind & kConditional) {
    ++(passed ? counts_.taken : counts_.not_taken)[index];
  } else if (kind & kBranch) {
    ++(next != pc + size ? counts_.taken : counts_.not_taken)[index];
  }
  if (exit == core::Exit::ExceptionReturn && cpu.owes_return()) {
    profile_.exception_returning();
    owes_return_ = true;
    return;
  }
  if ((kind & kCall) && passed && cpu.state().r[14] == ((pc + size) | 1u)) {
    profile_.call(pc, next, pc + size);
  } else if (next != pc + size && exit != core::Exit::Bkpt) {
    profile_.jump(pc, next);
  }
}

// A conditional branch of the image, not in an IT block, that went on in the run (in the code
// the hot path counts).
void Recorder::branched(const core::Cpu& cpu, std::uint32_t slot, std::uint32_t pc, unsigned size,
                        std::uint32_t next_run) {
  ++runs_[slot];
  const std::uint32_t index = slots_[slot];
  const std::uint32_t next = image_address(next_run);
  if (next == pc + size) {
    ++counts_.not_taken[index];
    return;
  }
  ++counts_.taken[index];
  catch_up(cpu.cycles(), cpu.instructions());
  profile_.jump(pc, next);
}

void Recorder::charge_idle(std::uint32_t pc, std::int64_t cycles, std::int64_t instructions) {
  const std::uint32_t index = index_of(pc);
  if (cycles != 0) profile_.idle(index, pc, cycles);
  if (instructions != 0 && index != kNone) {
    idle_runs_[index] += static_cast<std::uint64_t>(instructions);
  }
}

void Recorder::settle() const {
  const auto& insns = image_.instructions();
  std::vector<std::uint64_t> runs(insns.size());
  for (std::size_t i = 0; i < insns.size(); ++i) {
    runs[i] = runs_[(insns[i].address - code_begin_) / 2];
    counts_.executed[i] = runs[i] + idle_runs_[i];
  }
  profile_.set_runs(runs, static_cast<std::int64_t>(core::kInstructionCycles));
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
    profile_.runs_at(image_address(b.state.r[15]));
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
