// The core's exception state: which exceptions are pending and which active (nested, innermost
// last), their group priorities from the SCB's priority bytes and PRIGROUP, and the masks the CPU
// hands over (PRIMASK, FAULTMASK, BASEPRI). The virtual board and the host runtime both ask it
// the one question "what may be taken now" and tell it what they took and returned from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

// Exception numbers (vector slots) of the system exceptions.
namespace exc {
inline constexpr int kReset = 1;
inline constexpr int kNmi = 2;
inline constexpr int kHardFault = 3;
inline constexpr int kMemManage = 4;
inline constexpr int kBusFault = 5;
inline constexpr int kUsageFault = 6;
inline constexpr int kSvc = 11;
inline constexpr int kDebugMon = 12;
inline constexpr int kPendSV = 14;
inline constexpr int kSysTick = 15;
}  // namespace exc

// The execution priority of thread mode with nothing masked: below every exception.
inline constexpr int kThreadPriority = 256;

struct Masks {
  bool primask = false;      // everything configurable is masked
  bool faultmask = false;    // HardFault too
  std::uint8_t basepri = 0;  // 0: no effect; else exceptions at this priority or lower are masked
};

class Exceptions {
 public:
  explicit Exceptions(Chip& chip) : chip_(chip) {}
  // Another chip's exception state (a copy of the whole chip); the observer stays.
  Exceptions& operator=(const Exceptions& other) {
    masks_ = other.masks_;
    svc_pending_ = other.svc_pending_;
    active_ = other.active_;
    depth_ = other.depth_;
    return *this;
  }

  void reset();

  // Group priority of an exception as the core compares them (Reset -3, NMI -2, HardFault -1).
  int priority(int exception) const;
  // The priority of what runs now: the innermost active exception's, lowered by the masks.
  int execution_priority() const;

  void set_masks(const Masks& masks) { masks_ = masks; }
  const Masks& masks() const { return masks_; }

  void pend(int exception) { set_pending(exception, true); }
  void clear_pending(int exception) { set_pending(exception, false); }
  void set_pending(int exception, bool on);
  bool is_pending(int exception) const;
  bool svc_pending() const { return svc_pending_; }
  // Some exception is pending, whatever its priority: a few compares, asked after every access.
  bool any_pending() const;
  // The pending exception that would pre-empt what runs now, the most urgent first (of equal
  // priorities the lower number); nullopt if none may be taken.
  std::optional<int> takeable() const;
  // The pending exception that would pre-empt code running at `priority`.
  std::optional<int> most_urgent(int priority) const;

  // The core took `exception`: it is no longer pending and is now the innermost active one.
  void activate(int exception);
  // The core returned from the innermost active exception.
  void deactivate();
  // The innermost active exception, 0 in thread mode.
  int active() const { return depth_ == 0 ? 0 : active_[depth_ - 1]; }
  std::size_t nesting() const { return depth_; }
  // The active exceptions, outermost first.
  std::span<const std::uint8_t> active_stack() const { return {active_.data(), depth_}; }
  bool is_active(int exception) const;

  // Called on every activation (entered) and return (!entered), for tests and traces.
  using Observer = std::function<void(int exception, bool entered)>;
  void observe(Observer observer) { observer_ = std::move(observer); }

 private:
  ChipLink chip_;
  Masks masks_;
  bool svc_pending_ = false;
  std::array<std::uint8_t, 16> active_{};  // each exception is active at most once
  std::size_t depth_ = 0;
  Observer observer_;
};

}  // namespace chip
