// The host runtime: runs the firmware, compiled for the host, against the chip model.
//
// A Session owns one chip model and is the target of every firmware register access while it
// lives (register cells call host_bus_read/host_bus_write). Each access costs a fixed number of
// CPU cycles of virtual time; after each one the session takes the pending exceptions the chip
// model's exception state lets in (priorities, nesting and tail-chaining as on the core),
// calling the firmware's own handlers (SysTick_Handler ...), and checks the run's bounds. The
// firmware's endless loops (FIRMWARE_HALT) keep virtual time and SysTick running until a bound ends
// the run; the session learns where the firmware stopped.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "chipmodel/chip.h"
#include "chipmodel/console.h"

namespace host {

enum class StopReason {
  Returned,      // the entry function returned
  LineLimit,     // the console reached its line bound
  TimeLimit,     // virtual time reached its bound
  Halted,        // the firmware stopped in a failure loop
  FaultHalted,   // the firmware stopped in a fault handler
  OutputClosed,  // the console's stream was closed (a closed pipe)
  Interrupted,   // request_stop() was called (a signal handler)
  SystemReset,   // the firmware asked for a system reset (AIRCR SYSRESETREQ): not emulated here
};

struct RunResult {
  StopReason reason = StopReason::Returned;
  std::string where;  // for Halted and FaultHalted: "function (file:line)"
  int main_result = 0;
};

// An access to an address where the chip model implements no register.
class BusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Session {
 public:
  // Installs a fresh chip at power-on reset and puts the firmware's own globals (the tick,
  // SystemCoreClock) back to their values at reset.
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  chip::Chip& chip() { return chip_; }
  chip::Console& console() { return console_; }

  // Bounds of a run. The time bound (virtual milliseconds) is also how long a halted firmware
  // is watched; without one a halt ends the run at once. Default: 20000 ms.
  void set_time_limit_ms(std::optional<std::uint64_t> ms) {
    time_limit_ms_ = ms;
    time_limit_picos_ = ms ? *ms * chip::kPicosPerMilli : kNoLimit;
  }
  void set_line_limit(std::optional<std::uint64_t> lines) { console_.set_line_limit(lines); }
  // Virtual CPU cycles that one register access costs. Default 8.
  void set_access_cycles(chip::Cycles cycles) { access_cycles_ = cycles; }

  // Runs `entry` (for instance the firmware's main) with standard output carried to the console
  // until it returns or a bound, a halt or a closed output ends it.
  RunResult run(const std::function<int()>& entry);

  // The function called for an exception (a vector slot, chip::exc); by default the firmware's
  // own handler. Tests put their own in to watch nesting.
  void set_handler(int exception, std::function<void()> handler) {
    handlers_.at(static_cast<std::size_t>(exception)) = std::move(handler);
  }

  std::uint64_t accesses() const { return accesses_; }
  std::uint64_t exceptions_taken() const { return exceptions_taken_; }

  // Entry points of the firmware's register cells and endless loops.
  std::uint32_t bus_read(std::uint32_t address, unsigned size);
  void bus_write(std::uint32_t address, unsigned size, std::uint32_t value);
  [[noreturn]] void halt(std::string where, bool fault);
  // CPU time spent by code that touches no register (a delay loop's pass).
  void busy(chip::Cycles cycles);

  static Session& active();
  // Ends the active run at its next register access; safe to call from a signal handler.
  static void request_stop();

 private:
  struct Stop {
    StopReason reason;
    std::string where;
  };
  // Counts an access; true when a bound is reached or an exception pends (one branch for both).
  bool count_access();
  void after_access();
  bool bound_reached() const;
  void check_bounds();
  [[gnu::noinline]] void bound_or_exception();
  [[gnu::noinline]] std::uint32_t bound_or_exception(std::uint32_t value);
  // A read the chip's quiet way does not take: time advances, then the read.
  [[gnu::noinline]] std::uint32_t full_read(std::uint32_t address, unsigned size);
  [[gnu::noinline]] void full_write(std::uint32_t address, unsigned size, std::uint32_t value);
  [[noreturn, gnu::cold, gnu::noinline]] static void no_session();
  // The slow ends of an access, out of the way of the path every access takes.
  [[noreturn, gnu::cold, gnu::noinline]] void stop_at_bound();
  [[noreturn, gnu::cold, gnu::noinline]] void no_register(const char* what, std::uint32_t address,
                                                          unsigned size);
  void take_exceptions();
  std::optional<chip::Picos> time_limit_picos() const;

  chip::Chip chip_;
  chip::Console console_;
  static constexpr chip::Picos kNoLimit = ~chip::Picos{0};
  std::optional<std::uint64_t> time_limit_ms_ = 20'000;
  chip::Picos time_limit_picos_ = 20'000 * chip::kPicosPerMilli;  // kNoLimit without a bound
  chip::Cycles access_cycles_ = 8;
  std::uint64_t accesses_ = 0;
  std::uint64_t exceptions_taken_ = 0;
  std::array<std::function<void()>, 16> handlers_;
  bool running_ = false;
  Session* previous_ = nullptr;
};

}  // namespace host
