// Shared by the GDB server's tests: the board program started with --gdb 0 on the port it
// picks, and programs run with a deadline, so that no test can hang.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The board with --gdb 0 and `args`, in a directory of the test's own.
class GdbBoard {
 public:
  explicit GdbBoard(const std::vector<std::string>& args, const std::string& image = FIRMWARE_IMAGE)
      : scratch_("virtual-board-gdb"), dir_(scratch_.path()) {
    std::vector<std::string> all{VIRTUAL_BOARD, "--gdb", "0"};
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

 private:
  test::ScratchDir scratch_;
  fs::path dir_;
  std::optional<Process> process_;  // after the folder: the program ends before its folder goes
  int port_ = 0;
};

}  // namespace gdb_test
