// The board's side of ARM semihosting: the requests a firmware makes with BKPT 0xAB. Only the
// console is served: ":tt" can be opened (at most kMaxOpenHandles at once), written and closed,
// SYS_EXIT and SYS_EXIT_EXTENDED end the run, every other request is refused, no host file is ever
// opened, and every pointer and length from the firmware is checked against the guest's memory
// before a byte is read.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "board/board.h"
#include "chipmodel/console.h"

namespace board {

namespace sys {
inline constexpr std::uint32_t kOpen = 0x01;
inline constexpr std::uint32_t kClose = 0x02;
inline constexpr std::uint32_t kWriteC = 0x03;
inline constexpr std::uint32_t kWrite0 = 0x04;
inline constexpr std::uint32_t kWrite = 0x05;
inline constexpr std::uint32_t kExit = 0x18;
inline constexpr std::uint32_t kExitExtended = 0x20;        // reason and subcode in a block
inline constexpr std::uint32_t kApplicationExit = 0x20026;  // SYS_EXIT reason: the program ended
// The most bytes of a SYS_WRITE0 string, its NUL included; a longer one is refused without
// reading further.
inline constexpr std::uint32_t kMaxWrite0 = 4096;
// The most handles open at once, as a debugger's console keeps a handful of host files: an
// open beyond them is refused (-1) until one is closed. Handles are 1 to kMaxOpenHandles.
inline constexpr std::uint32_t kMaxOpenHandles = 16;
}  // namespace sys

// The exit status of a run the firmware ended: an application exit gives its subcode (0 for a
// plain SYS_EXIT), as a process's exit status does; any other reason is an abnormal exit.
int exit_request_status(std::uint32_t reason, std::uint32_t subcode);
// "0x20023 (run-time error)": a SYS_EXIT reason as a person reads it.
std::string exit_reason_text(std::uint32_t reason);

// Reads guest memory: false when any byte of the range is outside flash and SRAM.
using GuestReader = std::function<bool(std::uint32_t address, std::span<std::uint8_t> out)>;

struct SemihostingOutcome {
  std::uint32_t r0 = 0;  // the result for the firmware
  bool exit = false;     // SYS_EXIT or SYS_EXIT_EXTENDED: the run ends
  std::uint32_t exit_reason = 0;
  std::uint32_t exit_subcode = 0;  // SYS_EXIT_EXTENDED only
};

class Semihosting {
 public:
  explicit Semihosting(chip::Console& console) : console_(console) {}

  SemihostingOutcome call(std::uint32_t operation, std::uint32_t argument, const GuestReader& read);

  void record(bool on) { record_ = on; }
  // The open handles (bit h-1 for handle h), for a snapshot of the board: a value of fixed
  // size, whatever the firmware opens.
  using Handles = std::bitset<sys::kMaxOpenHandles>;
  Handles handles() const { return open_handles_; }
  void set_handles(const Handles& h) { open_handles_ = h; }
  const std::vector<SemihostingCall>& calls() const { return calls_; }

 private:
  std::int32_t open(std::uint32_t argument, const GuestReader& read, SemihostingCall& log);
  std::int32_t close(std::uint32_t argument, const GuestReader& read, SemihostingCall& log);
  std::int32_t write(std::uint32_t argument, const GuestReader& read, SemihostingCall& log);
  std::int32_t write0(std::uint32_t address, const GuestReader& read, SemihostingCall& log);

  chip::Console& console_;
  bool is_open(std::uint32_t handle) const {
    return handle >= 1 && handle <= sys::kMaxOpenHandles && open_handles_.test(handle - 1);
  }

  Handles open_handles_;  // every one of them is the console
  bool record_ = false;
  std::vector<SemihostingCall> calls_;
};

}  // namespace board
