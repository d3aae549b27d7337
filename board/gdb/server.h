// The GDB server's connections: a listening socket on 127.0.0.1 only for the whole run, one
// debugger at a time, the protocol's framing and acknowledgements around the command handler,
// Ctrl-C while the board runs, and the board run on its own while no debugger holds it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "board/gdb/board_target.h"

namespace gdb {

class Listener {
 public:
  // Listens on 127.0.0.1:`port`; port 0 takes a free one (port() says which). Null, with
  // `error` set to one line, when that is not possible.
  static std::unique_ptr<Listener> open(std::uint16_t port, std::string& error);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_;
  std::uint16_t port_;
};

enum class End {
  Killed,       // k, vKill with the plain protocol, or the debugger left after one: exit 0
  RunEnded,     // the run reached its end (target.ended() says how)
  Interrupted,  // a signal asked the program to stop
};

struct ServeOptions {
  // The firmware runs at once, until a debugger attaches; else it waits at the reset vector.
  bool run_until_attached = false;
  // The signal that asked the program to stop, 0 while none did.
  std::function<int()> signal = [] { return 0; };
};

// Serves debuggers for the whole run: one at a time; a new one halts the running board where it
// is; when one detaches or its connection drops, the run goes on as without a debugger and the
// next may attach. A second debugger while one is attached is refused with an error reply.
End serve(Listener& listener, BoardTarget& target, const ServeOptions& options = {});

}  // namespace gdb
