// The GDB server's connection: a listening socket on 127.0.0.1 only, one debugger at a time,
// the protocol's framing and acknowledgements around the command handler, and Ctrl-C while the
// board runs.
#pragma once

#include <cstdint>
#include <cstdio>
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
  Detached,     // the debugger detached (D): the run goes on
  Dropped,      // the connection ended without a detach: the run goes on
  Killed,       // k: the run ends here
  RunEnded,     // the run reached its end under the debugger (target.ended())
  Interrupted,  // Ctrl-C while waiting for a debugger
};

// Waits for a debugger, then serves it until one of the ends above. A second debugger that
// connects meanwhile is told so in one line and closed.
End serve(Listener& listener, BoardTarget& target);

}  // namespace gdb
