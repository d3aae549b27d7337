// The board's run as the coverage and the profile see it: each instruction the core ran (its
// count, its cycles, whether a conditional one was taken, a call, a jump elsewhere), and what the
// board did between instructions (exceptions entered and returned from, a halt's time, a reset).
#pragma once

#include <cstdint>
#include <vector>

#include "board/observer.h"
#include "profile/coverage.h"
#include "profile/image.h"
#include "profile/profile.h"

namespace profile {

class Recorder final : public board::RunObserver {
 public:
  // `alias` and `alias_size`: code run at [alias, alias + alias_size) is the image's at
  // `alias_of` on (the boot alias of flash).
  Recorder(const Image& image, std::uint32_t alias, std::uint32_t alias_size,
           std::uint32_t alias_of);

  // The hot path: an instruction of the image that is none of the branches, calls or IT
  // instructions the coverage and the profile look at, going on in sequence, is one count of its
  // halfword. Its cycles are known (each instruction costs kInstructionCycles): they reach the
  // frames' clocks at the next instruction that is none of those, or when the run ends. A
  // conditional branch is counted on a path of its own.
  void executed(const core::Cpu& cpu, std::uint32_t pc, unsigned size, bool passed,
                core::Exit exit) override {
    const std::uint32_t slot = (pc - code_begin_) / 2;
    if (slot < plain_slots_ && exit == core::Exit::None) [[likely]] {
      const std::uint8_t kind = kinds_[slot];
      const std::uint32_t next = cpu.state().r[15];
      if (kind == 0 && next == pc + size) [[likely]] {
        ++runs_[slot];
        return;
      }
      if (kind == kBranch) {
        branched(cpu, slot, pc, size, next);
        return;
      }
    }
    noted(cpu, pc, size, passed, exit);
  }
  void ran(const core::Cpu& cpu) override { catch_up(cpu.cycles(), cpu.instructions()); }
  void boundary(const board::Boundary& boundary) override;

  const Counts& counts() const {
    settle();
    return counts_;
  }
  const Profile& profile() const {
    settle();
    return profile_;
  }

 private:
  std::uint32_t image_address(std::uint32_t address) const {
    return address - alias_ < alias_size_ ? address - alias_ + alias_of_ : address;
  }
  std::uint32_t index_of(std::uint32_t address) const {
    const std::uint32_t slot = (address - code_begin_) / 2;
    return slot < slots_.size() ? slots_[slot] : kNone;
  }
  void noted(const core::Cpu& cpu, std::uint32_t pc, unsigned size, bool passed, core::Exit exit);
  void branched(const core::Cpu& cpu, std::uint32_t slot, std::uint32_t pc, unsigned size,
                std::uint32_t next_run);
  // The cycles the core's instructions took since the last catch-up, into the frames' clocks.
  void catch_up(std::uint64_t cycles, std::uint64_t instructions);
  void charge_idle(std::uint32_t pc, std::int64_t cycles, std::int64_t instructions);
  // The runs counted by halfword into the counts and the profile.
  void settle() const;

  const Image& image_;
  std::uint32_t alias_, alias_size_, alias_of_;
  std::uint32_t code_begin_;
  std::vector<std::uint32_t> slots_;  // per halfword of the code: its instruction, or kNone
  // Per halfword of the code: what its instruction needs beyond its count (0: nothing).
  static constexpr std::uint8_t kConditional = 1, kBranch = 2, kCall = 4, kNoInstruction = 8;
  std::vector<std::uint8_t> kinds_;
  // The halfwords the hot path counts: all of them, unless the code is at the alias too.
  std::uint32_t plain_slots_;
  std::vector<std::uint64_t> runs_;       // per halfword of the code: the core ran it so often
  std::vector<std::uint64_t> idle_runs_;  // per instruction: passed at a boundary (a halt's loop)
  mutable Counts counts_;
  mutable Profile profile_;
  // The core's counts where the cycles of its instructions last reached the profile, and where
  // the board's own steps were last seen.
  std::uint64_t cycles_ = 0, instructions_ = 0, resets_ = 0;
  bool owes_return_ = false;
};

}  // namespace profile
