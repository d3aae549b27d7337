// What bounds a run, and a debugger's watchpoints: the time bound, a debugger's bound in
// instructions, and the data watchpoints checked before each access they cover.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "board/board.h"
#include "chipmodel/chip.h"
#include "core/bus.h"

namespace board {

// A run stops at least this often, so that an interrupt request is seen even by a firmware that
// never touches a register; the stop changes nothing in the run itself.
inline constexpr std::uint64_t kSliceInstructions = 20'000'000;

// Set from a signal handler or from a debugger's connection while a run is in progress.
inline std::atomic<int> g_interrupt = 0;
static_assert(std::atomic<int>::is_always_lock_free);

struct Bounds {
  std::optional<std::uint64_t> time_limit_ms;
  std::optional<std::uint64_t> instruction_limit;  // in cycles, see Board::set_instruction_limit
  bool not_past = false;

  // The first cycle a bound stops the run at.
  std::optional<chip::Cycles> limit_cycle(const chip::Chip& chip) const {
    std::optional<chip::Cycles> limit = instruction_limit;
    if (time_limit_ms) {
      const chip::Cycles t = chip.now() + chip.cycles_until(*time_limit_ms * chip::kPicosPerMilli);
      limit = std::min(limit.value_or(t), t);
    }
    return limit;
  }
  // Where the core must stop next, from cycle `now`: the next chip event, a bound, the slice.
  std::uint64_t deadline(const chip::Chip& chip, std::uint64_t now) const {
    std::uint64_t d = now + kSliceInstructions;
    if (const auto next = chip.next_event()) d = std::min(d, *next);
    if (const auto limit = limit_cycle(chip)) d = std::min(d, *limit);
    return d;
  }
};

class Watchpoints {
 public:
  void add(std::uint32_t address, std::uint32_t length, Watch kind) {
    list_.push_back({address, std::max(length, 1u), kind});
  }
  void clear() { list_.clear(); }
  bool any() const { return !list_.empty(); }
  // An access by an instruction, before it is made: true when it hits one.
  bool check(const core::Access& a) {
    bool hit = false;
    for (const Watchpoint& w : list_) {
      const bool kind = w.kind == Watch::Access || (w.kind == Watch::Write) == a.write;
      if (kind && a.address < std::uint64_t{w.address} + w.length &&
          a.address + a.size > w.address) {
        hits_.push_back({w.address, a.address, a.write, a.cycle});
        hit = true;
      }
    }
    return hit;
  }
  std::vector<WatchHit>& hits() { return hits_; }

 private:
  struct Watchpoint {
    std::uint32_t address;
    std::uint32_t length;
    Watch kind;
  };
  std::vector<Watchpoint> list_;
  std::vector<WatchHit> hits_;  // of the run in progress
};

}  // namespace board
