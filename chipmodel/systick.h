// The core's SysTick timer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chipmodel/clock.h"
#include "chipmodel/exceptions.h"
#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

// SysTick: a 24-bit down-counter at HCLK (CLKSOURCE 1) or HCLK/8 (0). The count is computed
// from the CPU cycle counter when asked: from an anchor (the cycle and value of the last write
// that restarted it) the counter goes down to 0, setting COUNTFLAG and, with TICKINT, pending
// the exception, and reloads LOAD on the next clock: the period is LOAD + 1 clocks.
class SysTickModel final : public Peripheral {
 public:
  explicit SysTickModel(Chip& chip) : chip_(chip) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "SysTick"; }
  std::string register_name(std::uint32_t offset) const override;

  bool enabled() const { return (ctrl_ & 1u) != 0; }
  // The exception is pending: a count reached 0 with TICKINT set since the last acknowledge.
  bool pending() const;
  // The same, at CPU cycle `now` (the chip's present): a compare, for the check after every
  // access.
  bool pending_at(Cycles now) const { return pending_latched_ | (now >= pend_from_); }
  void set_pending(bool on);
  // CPU cycle at which the counter next reaches 0, or nullopt when it is stopped.
  std::optional<Cycles> next_fire() const;
  std::uint32_t load() const { return load_; }
  std::uint32_t ctrl() const { return ctrl_; }

 private:
  std::uint64_t divider() const { return (ctrl_ & 4u) ? 1 : 8; }
  std::uint64_t ticks_since_anchor() const;
  std::uint64_t fires_since_anchor() const;  // times the count went from 1 to 0
  std::uint32_t current_value() const;
  void reanchor();  // restart the formula at now with the current count, keeping latched flags
  // Works out pend_from_ again; every change of the state the count depends on calls it.
  void plan_pending();

  ChipLink chip_;
  std::uint32_t ctrl_ = 0;  // ENABLE, TICKINT, CLKSOURCE as written
  std::uint32_t load_ = 0;
  Cycles anchor_ = 0;
  std::uint32_t anchor_value_ = 0;
  std::uint64_t fires_seen_by_countflag_ = 0;
  std::uint64_t fires_seen_by_pending_ = 0;
  bool countflag_latched_ = false;
  bool pending_latched_ = false;
  // With TICKINT, the first CPU cycle at which fires_since_anchor() exceeds
  // fires_seen_by_pending_ (the count only grows with time, so from then on it does); kNever
  // without TICKINT or when the counter is stopped.
  Cycles pend_from_ = kNever;
  static constexpr Cycles kNever = ~Cycles{0};
};

}  // namespace chip
