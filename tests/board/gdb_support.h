// Shared by the GDB server's tests: the board program started with --gdb 0 on the port it
// picks, programs run with a deadline, so that no test can hang, a raw connection to the server
// and gdb run in batch mode against it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board/gdb/rsp.h"
#include "cmake/build_paths.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace gdb_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program running with standard output and error in files.
class Process {
 public:
  Process(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err == out) {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status, or nullopt (and the process killed) when it has not ended by the deadline.
  std::optional<int> wait(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (pid_ > 0 && !status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }
  bool running() {
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  void signal(int sig) const { kill(pid_, sig); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The board with --gdb 0 and `args`, in a directory of the test's own.
class GdbBoard {
 public:
  explicit GdbBoard(const std::vector<std::string>& args,
                    const std::string& image = build_paths::firmware_image)
      : scratch_("virtual-board-gdb"), dir_(scratch_.path()) {
    std::vector<std::string> all{build_paths::virtual_board, "--gdb", "0"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(image);
    process_.emplace(all, dir_ / "out", dir_ / "err");
    // The port, from the board's line on standard error.
    const std::regex line("waiting for a debugger on 127\\.0\\.0\\.1:([0-9]+)");
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until && process_->running()) {
      std::smatch m;
      const std::string err = slurp(dir_ / "err");
      if (std::regex_search(err, m, line)) {
        port_ = std::stoi(m[1]);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  GdbBoard(const GdbBoard&) = delete;
  GdbBoard& operator=(const GdbBoard&) = delete;

  int port() const { return port_; }
  const fs::path& dir() const { return dir_; }
  std::string out() const { return slurp(dir_ / "out"); }
  std::string err() const { return slurp(dir_ / "err"); }
  Process& process() { return *process_; }
  // The board's resident memory (VmRSS), in KiB.
  unsigned long long resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
    }
    return 0;
  }

 private:
  test::ScratchDir scratch_;
  fs::path dir_;
  std::optional<Process> process_;  // after the folder: the program ends before its folder goes
  int port_ = 0;
};

// A raw connection to the server; every read gives up after a few seconds.
class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send_raw(const std::string& bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Bytes until `done` says the text so far is complete, or the timeout.
  template <class Done>
  std::string read_until(Done done) {
    while (!done(buffer_)) {
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
    return std::exchange(buffer_, {});
  }
  // The acknowledgement and the reply's payload ("+" and "OK" for "+$OK#9a").
  std::pair<std::string, std::string> request(const std::string& payload) {
    send_raw(gdb::frame(payload));
    return reply();
  }
  std::pair<std::string, std::string> reply() {
    const std::string got = read_until([](const std::string& b) {
      const auto hash = b.find('#', b.find('$'));
      return b.find('$') != std::string::npos && hash != std::string::npos && b.size() >= hash + 3;
    });
    const auto dollar = got.find('$');
    if (dollar == std::string::npos) return {got, "(no reply)"};
    gdb::Decoder d;
    d.feed(got.substr(dollar));
    const auto e = d.next();
    return {got.substr(0, dollar), e && e->kind == gdb::Event::Kind::Packet ? e->payload : "(bad)"};
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

// Runs gdb on the image against the board with `commands` (one a line) and returns what it
// printed. Each "@@NAME" line becomes an echo of the marker, to cut the output at.
inline std::string run_gdb(GdbBoard& board, const std::string& commands,
                           const std::string& image = build_paths::firmware_image) {
  EXPECT_GT(board.port(), 0) << "the board did not say its port: " << board.err();
  std::string script = "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" +
                       std::to_string(board.port()) + "\n";
  std::istringstream lines(commands);
  for (std::string line; std::getline(lines, line);) {
    script += line.starts_with("@@") ? "echo " + line + "\\n\n" : line + "\n";
  }
  std::ofstream(board.dir() / "script.gdb") << script;
  Process gdb({build_paths::gdb_multiarch, "-batch", "-nx", "-x",
               (board.dir() / "script.gdb").string(), image},
              board.dir() / "gdb.out", board.dir() / "gdb.out");
  EXPECT_TRUE(gdb.started());
  EXPECT_TRUE(gdb.wait(60s)) << "gdb did not finish";
  return slurp(board.dir() / "gdb.out");
}

// The text between marker `from` and the next marker (or the end).
inline std::string section(const std::string& output, const std::string& from) {
  const auto begin = output.find("@@" + from + "\n");
  if (begin == std::string::npos) return "(no " + from + ")";
  const auto start = begin + from.size() + 3;
  const auto end = output.find("@@", start);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

inline bool contains(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

}  // namespace gdb_test
