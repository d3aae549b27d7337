#include "host/runtime.h"

#include <stdio.h>

#include <array>
#include <csignal>

#include "app/handlers.h"
#include "device/platform.h"
#include "hal/hal.h"
#include "startup/system.h"

namespace host {

namespace {

Session* g_active = nullptr;
volatile std::sig_atomic_t g_stop_requested = 0;

// While the firmware runs, the process's stdout is a stream whose bytes go to the session's
// console, line-buffered like the firmware's standard output.
class ConsoleStdout {
 public:
  explicit ConsoleStdout(chip::Console& console) : saved_(stdout) {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
      static_cast<chip::Console*>(cookie)->write(std::string_view(data, size));
      return static_cast<ssize_t>(size);
    };
    stream_ = fopencookie(&console, "w", io);
    if (stream_) {
      setvbuf(stream_, buffer_.data(), _IOLBF, buffer_.size());
      stdout = stream_;
    }
  }
  ~ConsoleStdout() {
    if (stream_) {
      std::fflush(stream_);
      stdout = saved_;
      std::fclose(stream_);
    }
  }
  ConsoleStdout(const ConsoleStdout&) = delete;
  ConsoleStdout& operator=(const ConsoleStdout&) = delete;

 private:
  std::FILE* saved_;
  std::FILE* stream_ = nullptr;
  std::array<char, 256> buffer_{};
};

}  // namespace

Session::Session() : previous_(g_active) {
  g_active = this;
  handlers_[chip::exc::kNmi] = NMI_Handler;
  handlers_[chip::exc::kHardFault] = HardFault_Handler;
  handlers_[chip::exc::kSvc] = SVC_Handler;
  handlers_[chip::exc::kPendSV] = PendSV_Handler;
  handlers_[chip::exc::kSysTick] = SysTick_Handler;
  uwTick = 0;
  SystemCoreClock = 8'000'000;
}

Session::~Session() {
  g_active = previous_;
}

Session& Session::active() {
  if (!g_active) [[unlikely]]
    no_session();
  return *g_active;
}

void Session::no_session() {
  std::fputs("firmware register access with no host session: create a host::Session first\n",
             stderr);
  std::abort();
}

std::optional<chip::Picos> Session::time_limit_picos() const {
  if (!time_limit_ms_) return std::nullopt;
  return *time_limit_ms_ * chip::kPicosPerMilli;
}

RunResult Session::run(const std::function<int()>& entry) {
  // However the run ends (a bound, a halt, a signal, main's return, a bus error), what the
  // console's stream still holds is written out, after the last partial line below.
  struct FlushAtEnd {
    chip::Console& console;
    ~FlushAtEnd() { console.flush(); }
  } flush_at_end{console_};
  ConsoleStdout redirect(console_);
  running_ = true;
  RunResult result;
  try {
    result.main_result = entry();
    std::fflush(stdout);
    result.reason = StopReason::Returned;
  } catch (const Stop& stop) {
    result.reason = stop.reason;
    result.where = stop.where;
  }
  running_ = false;
  return result;
}

void Session::request_stop() {
  g_stop_requested = 1;
}

// Without a time bound time_limit_picos_ is the largest time, which the clock never reaches.
inline bool Session::bound_reached() const {
  const bool ends = console_.ends_run(), late = chip_.picos() >= time_limit_picos_;
  return (g_stop_requested != 0) | ends | late;
}

inline void Session::check_bounds() {
  if (bound_reached()) [[unlikely]]
    stop_at_bound();
}

void Session::stop_at_bound() {
  if (g_stop_requested) throw Stop{StopReason::Interrupted, {}};
  if (!console_.forward_ok()) throw Stop{StopReason::OutputClosed, {}};
  if (console_.line_limit_reached()) throw Stop{StopReason::LineLimit, {}};
  throw Stop{StopReason::TimeLimit, {}};
}

void Session::no_register(const char* what, std::uint32_t address, unsigned size) {
  throw BusError(std::string(what) + " of " + std::to_string(size) + " bytes at " +
                 chip_.describe(address) + ": no register is modelled there");
}

// What the chip's exception state lets in now, one after the other: a handler's own accesses
// come back here, so an exception of higher priority pends and runs inside it (nesting), and one
// that may not pre-empt it follows once it returns (tail-chaining).
void Session::take_exceptions() {
  chip::Exceptions& exceptions = chip_.exceptions();
  while (const auto e = exceptions.takeable()) {
    exceptions.activate(*e);
    ++exceptions_taken_;
    if (const auto& handler = handlers_[static_cast<std::size_t>(*e)]) handler();
    exceptions.deactivate();
  }
}

// After every access: one branch while no bound is reached and nothing is pending, the bound's
// reason and the exceptions only then.
inline bool Session::count_access() {
  ++accesses_;
  const bool bound = bound_reached(), pending = chip_.exception_pending();
  return bound | pending;
}

inline void Session::after_access() {
  if (count_access()) [[unlikely]]
    bound_or_exception();
}

void Session::bound_or_exception() {
  check_bounds();
  if (chip_.exception_pending()) take_exceptions();
}

std::uint32_t Session::bound_or_exception(std::uint32_t value) {
  bound_or_exception();
  return value;
}

// Nearly every read takes the chip's quiet way and finds no bound and nothing pending; the rest
// are tail calls, so that this path keeps nothing across a call.
std::uint32_t Session::bus_read(std::uint32_t address, unsigned size) {
  std::uint32_t value = 0;
  if (!chip_.quiet_load(access_cycles_, address, size, value)) [[unlikely]]
    return full_read(address, size);
  if (count_access()) [[unlikely]]
    return bound_or_exception(value);
  return value;
}

std::uint32_t Session::full_read(std::uint32_t address, unsigned size) {
  chip_.advance(access_cycles_);
  std::uint32_t value = 0;
  if (!chip_.load(address, size, value)) no_register("read", address, size);
  after_access();
  return value;
}

void Session::bus_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  // A clear of a converter's flags cannot ask for a reset.
  if (chip_.quiet_store(access_cycles_, address, size, value)) [[likely]] {
    after_access();
    return;
  }
  full_write(address, size, value);
}

void Session::full_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  chip_.advance(access_cycles_);
  if (!chip_.write(address, size, value)) [[unlikely]]
    no_register("write", address, size);
  if (chip_.reset_requested()) [[unlikely]]
    throw Stop{StopReason::SystemReset, {}};
  after_access();
}

void Session::busy(chip::Cycles cycles) {
  chip_.advance(cycles);
  check_bounds();
  take_exceptions();
}

void Session::halt(std::string where, bool fault) {
  const StopReason reason = fault ? StopReason::FaultHalted : StopReason::Halted;
  const auto limit = time_limit_picos();
  if (!limit) throw Stop{reason, std::move(where)};
  // The core branches to itself: time goes on, and outside a fault handler so does SysTick.
  while (chip_.picos() < *limit) {
    chip::Cycles step = chip_.cycles_until(*limit);
    if (!fault) {
      if (const auto next = chip_.next_event(); next && *next > chip_.now()) {
        step = std::min(step, *next - chip_.now());
      }
    }
    chip_.advance(std::max<chip::Cycles>(step, 1));
    if (!fault) take_exceptions();
  }
  throw Stop{reason, std::move(where)};
}

}  // namespace host

// --- The firmware's side: register cells and endless loops.

// The session's short way inline here, where every access of the firmware enters.
[[gnu::flatten]] std::uint32_t host_bus_read(std::uint32_t address, unsigned size) {
  return host::Session::active().bus_read(address, size);
}

[[gnu::flatten]] void host_bus_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  host::Session::active().bus_write(address, size, value);
}

void host_firmware_busy_cycles(unsigned cycles) {
  host::Session::active().busy(cycles);
}

void host_firmware_halt(const char* function, const char* file, int line) {
  host::Session::active().halt(
      std::string(function) + " (" + file + ":" + std::to_string(line) + ")", false);
}

void host_firmware_fault_halt(const char* function, const char* file, int line) {
  host::Session::active().halt(
      std::string(function) + " (" + file + ":" + std::to_string(line) + ")", true);
}
