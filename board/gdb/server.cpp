#include "board/gdb/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include "board/gdb/rsp.h"
#include "board/gdb/session.h"

namespace gdb {

namespace {

using Clock = std::chrono::steady_clock;

// A debugger that connects while another is attached: its packets get this error reply, which
// gdb shows; a client that says nothing gets the line as text.
constexpr std::string_view kBusy = "virtual-board: a debugger is already attached\n";
constexpr std::string_view kBusyReply = "E.virtual-board: a debugger is already attached";
constexpr auto kBusyTextAfter = std::chrono::seconds(1);
constexpr auto kBusyCloseAfter = std::chrono::seconds(3);
// Bytes kept while the board runs (the debugger sends nothing but Ctrl-C then): beyond them they
// are dropped.
constexpr std::size_t kMaxPendingBytes = 2 * kMaxPayload + 64;

// All of `bytes` to a non-blocking socket; false when the connection failed, or a signal asked
// the program to stop while the peer was not reading.
bool send_all(int fd, std::string_view bytes, const std::function<int()>& signal) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (signal()) return false;
    pollfd out{fd, POLLOUT, 0};
    ::poll(&out, 1, 100);
  }
  return true;
}

// The sockets: the listening one, the attached debugger's, and the ones being refused.
class Link {
 public:
  Link(int listener, const std::function<int()>& signal) : listener_(listener), signal_(signal) {
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
  }
  ~Link() {
    drop_client();
    for (const Refused& r : refused_) ::close(r.fd);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  int client() const { return client_; }
  bool send(std::string_view bytes) const {
    return client_ >= 0 && send_all(client_, bytes, signal_);
  }
  void drop_client() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }
  bool accept_client() {
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client_ < 0) return false;
    const int one = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }

  struct Ready {
    bool connection = false;  // someone connects and no debugger is attached
    bool client = false;      // the debugger's socket has bytes or has closed
    bool wake = false;
  };
  // One wait of at most `timeout_ms` for the listener, the debugger (`watch_client`) and `wake`;
  // refusals are served on the way.
  Ready wait(int timeout_ms, bool watch_client, int wake = -1) {
    std::vector<pollfd> fds{
        {wake, POLLIN, 0}, {listener_, POLLIN, 0}, {watch_client ? client_ : -1, POLLIN, 0}};
    for (const Refused& r : refused_) fds.push_back({r.fd, POLLIN, 0});
    const auto now = Clock::now();
    if (timeout_ms < 0) timeout_ms = std::numeric_limits<int>::max();
    for (const Refused& r : refused_) {
      const auto due = r.answered ? r.accepted + kBusyCloseAfter : r.accepted + kBusyTextAfter;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(ms + 1, 0, timeout_ms));
    }
    const std::size_t polled = refused_.size();
    Ready ready;
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) return ready;
    ready.wake = fds[0].revents != 0;
    ready.client = fds[2].revents != 0;
    if (fds[1].revents & POLLIN) {
      if (client_ < 0) {
        ready.connection = true;
      } else if (const int fd =
                     ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                 fd >= 0) {
        refused_.push_back({fd, Clock::now(), false, Decoder{}});
      }
    }
    serve_refused(std::span(fds).subspan(3, polled));  // a new one waits for the next round
    return ready;
  }

 private:
  struct Refused {
    int fd;
    Clock::time_point accepted;
    bool answered = false;
    Decoder decoder;
  };

  void serve_refused(std::span<const pollfd> fds) {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < refused_.size(); ++i) {
      Refused& r = refused_[i];
      bool done = false;
      if (i < fds.size() && fds[i].revents) {
        char buf[1024];
        const ssize_t n = ::recv(r.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) done = true;
        if (n > 0) r.decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        while (auto event = r.decoder.next()) {
          if (event->kind != Event::Kind::Packet) continue;
          const std::string reply = "+" + frame(kBusyReply);
          [[maybe_unused]] const ssize_t sent =
              ::send(r.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
          r.answered = true;
        }
      }
      if (!r.answered && now >= r.accepted + kBusyTextAfter) {
        [[maybe_unused]] const ssize_t sent =
            ::send(r.fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL);
        done = true;
      }
      if (now >= r.accepted + kBusyCloseAfter) done = true;
      if (done) r.fd = (::close(r.fd), -1);
    }
    std::erase_if(refused_, [](const Refused& r) { return r.fd < 0; });
  }

  int listener_;
  const std::function<int()>& signal_;
  int client_ = -1;
  std::vector<Refused> refused_;
};

// A thread that watches the sockets while the board runs, and stops the run (Board::interrupt)
// for what needs the server: attached (`attached`), Ctrl-C or a dropped connection, other bytes
// kept for the decoder; else a debugger connecting, or bytes from the one that detached but
// stayed.
class RunWatch {
 public:
  RunWatch(Link& link, bool attached) : link_(link), attached_(attached) {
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
  // Whether the watch stopped the run for the server (a debugger, Ctrl-C, a drop), not something
  // else (--strict's first broken rule, a signal).
  bool stopped_run() const { return stopped_run_; }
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
    bool client_open = link_.client() >= 0;
    for (;;) {
      const Link::Ready ready = link_.wait(-1, client_open, wake_[0]);
      if (ready.wake) return;
      if (ready.connection || (ready.client && !attached_)) {
        stop_run();
        return;
      }
      if (!ready.client) continue;
      char buf[4096];
      const ssize_t n = ::recv(link_.client(), buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        dropped_ = true;
        client_open = false;
        stop_run();
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\x03') {
          stop_run();
        } else if (bytes_.size() < kMaxPendingBytes) {
          bytes_.push_back(buf[i]);
        }
      }
    }
  }

  void stop_run() {
    stopped_run_ = true;
    board::Board::interrupt();
  }

  Link& link_;
  bool attached_;
  std::atomic<bool> stopped_run_ = false;
  int wake_[2] = {-1, -1};
  std::atomic<bool> dropped_ = false;
  std::string bytes_;
  std::thread thread_;
};

// How serving one debugger ended.
enum class Left {
  Gone,         // detached or dropped: the run goes on without a debugger
  Killed,       // End::Killed
  RunEnded,     // End::RunEnded
  Interrupted,  // End::Interrupted
};

// A signal's stop reply: gdb shows the program ended by it.
std::string terminated(int signal) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "X%02x", signal & 0xFF);
  return buf;
}

// Serves the debugger on link.client() until it leaves or the program must end.
Left serve_client(Link& link, BoardTarget& target, const ServeOptions& options) {
  Session session(target);
  Decoder decoder;
  std::string last_frame;
  auto send_reply = [&](const std::string& payload) {
    last_frame = frame(payload);
    return link.send(last_frame);
  };
  // The debugger left: the program goes on, or ends with it when it is over.
  auto left = [&] {
    if (session.process() != Session::Process::None) return Left::Gone;
    return target.ended() ? Left::RunEnded : Left::Killed;
  };

  for (;;) {
    while (auto event = decoder.next()) {
      switch (event->kind) {
        case Event::Kind::Packet: {
          if (!link.send("+")) return left();
          Session::Reply reply;
          bool dropped = false;
          if (Session::runs(event->payload)) {
            RunWatch watch(link, true);
            reply = session.handle(event->payload);
            watch.stop();
            dropped = watch.dropped();
            decoder.feed(watch.take_bytes());
          } else {
            reply = session.handle(event->payload);
          }
          if (const int signal = options.signal()) {
            if (Session::runs(event->payload)) send_reply(terminated(signal));
            return Left::Interrupted;
          }
          if (dropped) return left();
          if (reply.kill && !session.extended()) {
            if (!reply.payload.empty()) send_reply(reply.payload);
            return Left::Killed;
          }
          if (!session.pending_note().empty()) {
            link.send(frame("O" + to_hex(std::string_view(session.pending_note() + "\n"))));
            session.clear_note();
          }
          if (!(reply.kill && reply.payload.empty()) && !send_reply(reply.payload)) return left();
          if (reply.detach) {
            target.detach();
            if (!session.extended()) return Left::Gone;
          }
          if (reply.exited && !session.extended()) return Left::RunEnded;
          break;
        }
        case Event::Kind::BadChecksum:
          if (!link.send("-")) return left();
          break;
        case Event::Kind::Oversized:
          if (!link.send("+") || !send_reply("E01")) return left();
          break;
        case Event::Kind::Nack:
          if (!last_frame.empty() && !link.send(last_frame)) return left();
          break;
        case Event::Kind::Ack:
        case Event::Kind::Interrupt:  // halted already
          break;
      }
    }
    if (session.process() == Session::Process::Detached) {
      // Extended mode: the debugger stays connected while the program runs on its own; what
      // it sends next halts the board to be answered.
      RunWatch watch(link, false);
      const board::RunResult r = target.run_free();
      watch.stop();
      if (options.signal()) return Left::Interrupted;
      if (!watch.stopped_run()) target.end(r);
      if (target.ended()) return Left::RunEnded;
    } else {
      const Link::Ready ready = link.wait(100, true);
      if (options.signal()) return Left::Interrupted;
      if (!ready.client) continue;
    }
    char buf[4096];
    const ssize_t n = ::recv(link.client(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return left();
    decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)));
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

End serve(Listener& listener, BoardTarget& target, const ServeOptions& options) {
  Link link(listener.fd(), options.signal);
  bool running = options.run_until_attached;
  for (;;) {
    if (running) {
      RunWatch watch(link, false);
      const board::RunResult r = target.run_free();
      watch.stop();
      if (options.signal()) return End::Interrupted;
      if (!watch.stopped_run()) target.end(r);  // --strict, say: the run ends as without gdb
      if (target.ended()) return End::RunEnded;
    } else {
      while (!link.wait(100, false).connection) {
        if (options.signal()) return End::Interrupted;
      }
    }
    if (!link.accept_client()) continue;
    const Left left = serve_client(link, target, options);
    link.drop_client();
    switch (left) {
      case Left::Gone:
        running = true;
        break;
      case Left::Killed:
        return End::Killed;
      case Left::RunEnded:
        return End::RunEnded;
      case Left::Interrupted:
        return End::Interrupted;
    }
  }
}

}  // namespace gdb
