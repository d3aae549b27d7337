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

  void executed(const core::Cpu& cpu, std::uint32_t pc, unsigned size, bool passed,
                core::Exit exit) override;
  void boundary(const board::Boundary& boundary) override;

  const Counts& counts() const { return counts_; }
  const Profile& profile() const { return profile_; }

 private:
  std::uint32_t image_address(std::uint32_t address) const {
    return address - alias_ < alias_size_ ? address - alias_ + alias_of_ : address;
  }
  std::uint32_t index_of(std::uint32_t address) const {
    const std::uint32_t slot = (address - code_begin_) / 2;
    return slot < slots_.size() ? slots_[slot] : kNone;
  }
  void charge_idle(std::uint32_t pc, std::int64_t cycles, std::int64_t instructions);

  const Image& image_;
  std::uint32_t alias_, alias_size_, alias_of_;
  std::uint32_t code_begin_;
  std::vector<std::uint32_t> slots_;  // per halfword of the code: its instruction, or kNone
  // Per halfword of the code: what its instruction needs beyond its count.
  static constexpr std::uint8_t kConditional = 1, kBranch = 2, kCall = 4;
  std::vector<std::uint8_t> flags_;
  Counts counts_;
  Profile profile_;
  std::uint64_t cycles_ = 0, instructions_ = 0, resets_ = 0;
  bool owes_return_ = false;
};

}  // namespace profile
