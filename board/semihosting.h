// The board's side of ARM semihosting: the requests a firmware makes with BKPT 0xAB. Only the
// console is served: ":tt" can be opened and written, SYS_EXIT and SYS_EXIT_EXTENDED end the
// run, every other request is refused, no host file is ever opened, and every pointer and length
// from the firmware is checked against the guest's memory before a byte is read.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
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
  // The open handles, for a snapshot of the board.
  struct Handles {
    std::set<std::uint32_t> open;
    std::uint32_t next = 1;
  };
  Handles handles() const { return {open_handles_, next_handle_}; }
  void set_handles(const Handles& h) {
    open_handles_ = h.open;
    next_handle_ = h.next;
  }
  const std::vector<SemihostingCall>& calls() const { return calls_; }

 private:
  std::int32_t open(std::uint32_t argument, const GuestReader& read, SemihostingCall& log);
  std::int32_t close(std::uint32_t argument, const GuestReader& read, SemihostingCall& log);
  std::int32_t write(std::uint32_t argument, const GuestReader& read, SemihostingCall& log);
  std::int32_t write0(std::uint32_t address, const GuestReader& read, SemihostingCall& log);

  chip::Console& console_;
  std::set<std::uint32_t> open_handles_;  // every one of them is the console
  std::uint32_t next_handle_ = 1;
  bool record_ = false;
  std::vector<SemihostingCall> calls_;
};

}  // namespace board
