#include "board/gdb/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "board/gdb/rsp.h"
#include "board/gdb/session.h"

namespace gdb {

namespace {

constexpr std::string_view kBusy = "virtual-board: a debugger is already attached\n";

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A connection while one debugger is attached: one line and closed.
void refuse(int listener) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  send_all(fd, kBusy);
  ::close(fd);
}

// While the board runs: Ctrl-C from the debugger interrupts it, a dropped connection too, and
// other debuggers are refused. Bytes other than Ctrl-C are kept for the decoder.
class RunWatch {
 public:
  RunWatch(int client, int listener) : client_(client), listener_(listener) {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { watch(); });
  }
  ~RunWatch() {
    stop();
    if (wake_[0] >= 0) ::close(wake_[0]);
  }
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  bool dropped() const { return dropped_; }
  // Valid once the watch has stopped.
  std::string take_bytes() { return std::move(bytes_); }
  void stop() {
    if (wake_[1] >= 0) {
      const char c = 0;
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
      ::close(wake_[1]);
      wake_[1] = -1;
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void watch() {
    bool client_open = true;
    for (;;) {
      pollfd fds[3] = {
          {wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {client_open ? client_ : -1, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) refuse(listener_);
      if (fds[2].revents) {
        char buf[256];
        const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
        if (n <= 0) {
          dropped_ = true;
          client_open = false;
          board::Board::interrupt();
          continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] == '\x03') {
            board::Board::interrupt();
          } else {
            bytes_.push_back(buf[i]);
          }
        }
      }
    }
  }

  int client_, listener_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> dropped_ = false;
  std::string bytes_;
  std::thread thread_;
};

// Waits until one of `fds` has something; false when a signal asked the program to stop. The
// request is also looked at between short waits: a signal that lands just before poll() starts
// would not wake it.
bool wait_for_input(pollfd* fds, nfds_t count) {
  for (;;) {
    if (board::Board::interrupt_requested()) return false;
    const int ready = ::poll(fds, count, 100);
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) return false;
  }
}

}  // namespace

std::unique_ptr<Listener> Listener::open(std::uint16_t port, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot open a socket: ") + std::strerror(errno);
    return nullptr;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<Listener>(new Listener(fd, ntohs(addr.sin_port)));
}

Listener::~Listener() {
  ::close(fd_);
}

End serve(Listener& listener, BoardTarget& target) {
  int client = -1;
  while (client < 0) {
    pollfd fds{listener.fd(), POLLIN, 0};
    if (!wait_for_input(&fds, 1)) return End::Interrupted;
    client = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  }
  const int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{client};

  Session session(target);
  Decoder decoder;
  std::string last_frame;
  auto send_reply = [&](const std::string& payload) {
    last_frame = frame(payload);
    return send_all(client, last_frame);
  };

  for (;;) {
    while (auto event = decoder.next()) {
      switch (event->kind) {
        case Event::Kind::Packet: {
          if (!send_all(client, "+")) return End::Dropped;
          Session::Reply reply;
          bool dropped = false;
          if (Session::runs(event->payload)) {
            RunWatch watch(client, listener.fd());
            reply = session.handle(event->payload);
            watch.stop();
            dropped = watch.dropped();
            decoder.feed(watch.take_bytes());
          } else {
            reply = session.handle(event->payload);
          }
          if (dropped) return End::Dropped;
          if (reply.kill) {
            if (!reply.payload.empty()) send_reply(reply.payload);
            return End::Killed;
          }
          if (!session.pending_note().empty()) {
            send_all(client, frame("O" + to_hex(std::string_view(session.pending_note() + "\n"))));
            session.clear_note();
          }
          if (!send_reply(reply.payload)) return End::Dropped;
          if (reply.detach) return End::Detached;
          if (reply.exited) return End::RunEnded;
          break;
        }
        case Event::Kind::BadChecksum:
          if (!send_all(client, "-")) return End::Dropped;
          break;
        case Event::Kind::Oversized:
          if (!send_all(client, "+") || !send_reply("E01")) return End::Dropped;
          break;
        case Event::Kind::Nack:
          if (!last_frame.empty() && !send_all(client, last_frame)) return End::Dropped;
          break;
        case Event::Kind::Ack:
        case Event::Kind::Interrupt:  // halted already
          break;
      }
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {listener.fd(), POLLIN, 0}};
    if (!wait_for_input(fds, 2)) return End::Interrupted;
    if (fds[1].revents & POLLIN) refuse(listener.fd());
    if (fds[0].revents) {
      char buf[4096];
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return End::Dropped;
      decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
}

}  // namespace gdb
