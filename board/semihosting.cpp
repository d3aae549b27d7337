#include "board/semihosting.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace board {

namespace {

constexpr std::int32_t kRefused = -1;
constexpr std::string_view kConsoleName = ":tt";
// A longer name cannot be the console; it is refused without being read.
constexpr std::uint32_t kMaxName = 256;

// The argument block of a request: `n` words at `address`, false when it cannot be read. Into
// the caller's array rather than an optional one: that one GCC builds on the stack and reads
// back wider than it wrote, which the processor waits for on every console line.
template <std::size_t N>
bool words(std::uint32_t address, const GuestReader& read, std::array<std::uint32_t, N>& out) {
  std::array<std::uint8_t, 4 * N> raw{};
  if ((address & 3u) != 0 || !read(address, raw)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = std::uint32_t{raw[4 * i]} | std::uint32_t{raw[4 * i + 1]} << 8 |
             std::uint32_t{raw[4 * i + 2]} << 16 | std::uint32_t{raw[4 * i + 3]} << 24;
  }
  return true;
}

}  // namespace

SemihostingOutcome Semihosting::call(std::uint32_t operation, std::uint32_t argument,
                                     const GuestReader& read) {
  SemihostingCall log;
  log.operation = operation;
  SemihostingOutcome out;
  std::int32_t result = kRefused;
  switch (operation) {
    case sys::kOpen:
      result = open(argument, read, log);
      break;
    case sys::kClose:
      result = close(argument, read, log);
      break;
    case sys::kWrite:
      result = write(argument, read, log);
      break;
    case sys::kWrite0:
      result = write0(argument, read, log);
      break;
    case sys::kWriteC: {
      std::array<std::uint8_t, 1> c{};
      if (read(argument, c)) {
        log.text.assign(1, static_cast<char>(c[0]));
        console_.write(log.text);
        result = 0;
      }
      break;
    }
    case sys::kExit:
      // On a 32-bit core the reason is the argument itself, not a pointer to it.
      out.exit = true;
      out.exit_reason = argument;
      result = 0;
      break;
    case sys::kExitExtended:
      if (std::array<std::uint32_t, 2> args{}; words(argument, read, args)) {  // reason, subcode
        out.exit = true;
        out.exit_reason = args[0];
        out.exit_subcode = args[1];
        result = 0;
      }
      break;
    default:
      break;  // refused: nothing else is served
  }
  log.result = result;
  out.r0 = static_cast<std::uint32_t>(result);
  if (record_) calls_.push_back(std::move(log));
  return out;
}

std::int32_t Semihosting::open(std::uint32_t argument, const GuestReader& read,
                               SemihostingCall& log) {
  std::array<std::uint32_t, 3> args{};  // name, mode, length of the name
  if (!words(argument, read, args)) return kRefused;
  const auto [name, mode, length] = args;
  log.mode = mode;
  if (length > kMaxName) return kRefused;
  std::string text(length, '\0');
  if (!read(name, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
    return kRefused;
  }
  log.text = text;
  if (text != kConsoleName || mode > 11) return kRefused;
  // The lowest free handle, as a host's file descriptors are given out.
  for (std::uint32_t handle = 1; handle <= sys::kMaxOpenHandles; ++handle) {
    if (!is_open(handle)) {
      open_handles_.set(handle - 1);
      log.handle = handle;
      return static_cast<std::int32_t>(handle);
    }
  }
  return kRefused;
}

std::int32_t Semihosting::close(std::uint32_t argument, const GuestReader& read,
                                SemihostingCall& log) {
  std::array<std::uint32_t, 1> args{};
  if (!words(argument, read, args)) return kRefused;
  log.handle = args[0];
  if (!is_open(log.handle)) return kRefused;
  open_handles_.reset(log.handle - 1);
  return 0;
}

std::int32_t Semihosting::write(std::uint32_t argument, const GuestReader& read,
                                SemihostingCall& log) {
  std::array<std::uint32_t, 3> args{};  // handle, buffer, length
  if (!words(argument, read, args)) return kRefused;
  const auto [handle, buffer, length] = args;
  log.handle = handle;
  // The result is the number of bytes not written: all of them on an error.
  const auto failed = static_cast<std::int32_t>(length);
  if (!is_open(handle) || length > kSramSize + kFlashSize) return failed;
  std::string text(length, '\0');
  if (!read(buffer, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
    return failed;
  }
  console_.write(text);
  log.text = std::move(text);
  return 0;
}

std::int32_t Semihosting::write0(std::uint32_t address, const GuestReader& read,
                                 SemihostingCall& log) {
  // The string must end inside the memory it starts in and within kMaxWrite0 bytes; nothing is
  // written otherwise.
  std::string text;
  std::array<std::uint8_t, 64> chunk{};
  for (std::uint32_t at = address;;) {
    std::size_t n = chunk.size();
    while (n > 0 && !read(at, std::span(chunk.data(), n))) n /= 2;
    if (n == 0) return kRefused;
    for (std::size_t i = 0; i < n; ++i) {
      if (chunk[i] == 0) {
        console_.write(text);
        log.text = std::move(text);
        return 0;
      }
      if (text.size() == sys::kMaxWrite0 - 1) return kRefused;  // no room left for the NUL
      text.push_back(static_cast<char>(chunk[i]));
    }
    at += static_cast<std::uint32_t>(n);
    if (at < address) return kRefused;  // wrapped around the address space
  }
}

int exit_request_status(std::uint32_t reason, std::uint32_t subcode) {
  if (reason != sys::kApplicationExit) return kExitAbnormal;
  return static_cast<int>(subcode & 0xFFu);
}

std::string exit_reason_text(std::uint32_t reason) {
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 18> kNames{{
      {0x20000, "branch through zero"},
      {0x20001, "undefined instruction"},
      {0x20002, "software interrupt"},
      {0x20003, "prefetch abort"},
      {0x20004, "data abort"},
      {0x20005, "address exception"},
      {0x20006, "IRQ"},
      {0x20007, "FIQ"},
      {0x20020, "breakpoint"},
      {0x20021, "watchpoint"},
      {0x20022, "step complete"},
      {0x20023, "run-time error"},
      {0x20024, "internal error"},
      {0x20025, "user interruption"},
      {0x20026, "application exit"},
      {0x20027, "stack overflow"},
      {0x20028, "division by zero"},
      {0x20029, "operating-system specific"},
  }};
  char code[16];
  std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(reason));
  for (const auto& [value, name] : kNames) {
    if (value == reason) return std::string(code) + " (" + std::string(name) + ")";
  }
  return std::string(code) + " (not a reason semihosting defines)";
}

}  // namespace board
