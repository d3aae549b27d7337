// The GDB remote protocol's commands against a Target: one packet's payload in, the payload of
// the reply out. Framing, acknowledgements and the connection are the listener's.
#pragma once

#include <string>
#include <string_view>

#include "board/gdb/target.h"

namespace gdb {

class Session {
 public:
  explicit Session(Target& target) : target_(target) {}

  struct Reply {
    std::string payload;  // sent framed, if not empty
    bool detach = false;  // D: the debugger leaves, the run goes on
    bool kill = false;    // k, vKill: the run ends (after the reply to vKill)
    bool exited = false;  // the stop reply says the run ended (W)
  };
  Reply handle(std::string_view packet);

  // The debugger's hold on the program: attached (halted or run by it), detached (extended mode:
  // the connection stays while the program runs on its own) or none (extended mode: killed or
  // ended, until the debugger runs it again).
  enum class Process { Attached, Detached, None };
  Process process() const { return process_; }
  // The debugger asked for the extended protocol ('!'): the connection outlives the program.
  bool extended() const { return extended_; }

  // Packets that run the target: while one is handled the listener watches for Ctrl-C.
  static bool runs(std::string_view packet);
  // The stop reply for a stop ('T', 'W'), with its note as console output first.
  static std::string stop_reply(const Stopped& stop);
  // The note of the last stop, as the debugger's console output ("O" packet), or empty.
  const std::string& pending_note() const { return note_; }
  void clear_note() { note_.clear(); }

 private:
  Reply stopped(const Stopped& stop);
  std::string answer(std::string_view packet);
  std::string registers();
  std::string write_registers(std::string_view hex);
  std::string read_register(std::string_view args);
  std::string write_register(std::string_view args);
  std::string read_memory(std::string_view args);
  std::string write_memory(std::string_view args, bool binary);
  std::string point(std::string_view args, bool on);
  std::string query(std::string_view packet);
  Reply vcont(std::string_view actions);
  Reply extended_packet(std::string_view packet);
  std::string flash(std::string_view packet);
  std::string crc(std::string_view args);

  Target& target_;
  std::string last_stop_ = "S05";
  std::string note_;
  bool extended_ = false;
  Process process_ = Process::Attached;
};

// The target description and the memory map the session hands out.
std::string_view target_description();
std::string_view memory_map();

}  // namespace gdb
