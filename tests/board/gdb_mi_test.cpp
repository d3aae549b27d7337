// gdb/MI as an IDE's Cortex-M debug extension drives it, over a pipe against the board's gdb
// server on the debug image: connect, break, run, the stack, a whole peripheral block, a
// variable object across a step, an interrupt while running, a step back; the command results
// and the stop records are what an IDE reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cmake/build_paths.h"
#include "gdb_support.h"

namespace {

using gdb_test::GdbBoard;
using namespace std::chrono_literals;

// What one MI command gave: its result record's class ("done", "running", "connected",
// "error"), the record itself, the *stopped record that followed a running command, and every
// line read meanwhile.
struct Reply {
  std::string result_class;
  std::string result;
  std::string stopped;
  std::string transcript;
};

// gdb-multiarch with the MI interpreter on a pipe: a command is written with a token of its
// own, and records are read until that token's result record (and, for a command that runs the
// target, the *stopped record) has come, each wait with a deadline.
class MiSession {
 public:
  explicit MiSession(const std::string& image) {
    int to_gdb[2], from_gdb[2];
    if (::pipe(to_gdb) != 0 || ::pipe(from_gdb) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_gdb[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_gdb[1], 1);
    posix_spawn_file_actions_adddup2(&actions, from_gdb[1], 2);
    for (const int fd : {to_gdb[0], to_gdb[1], from_gdb[0], from_gdb[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> args{build_paths::gdb_multiarch, "--interpreter=mi2", "-nx", "-q",
                                  image};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_gdb[0]);
    ::close(from_gdb[1]);
    in_ = to_gdb[1];
    out_ = from_gdb[0];
  }
  ~MiSession() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  MiSession(const MiSession&) = delete;
  MiSession& operator=(const MiSession&) = delete;

  bool started() const { return pid_ > 0; }

  // `command` with the next token; waits for its result record, then for a *stopped record
  // when the result is ^running (or when `wait_stop` says so whatever the result: a command that
  // stops the target, or one whose stop comes before its result), unless `wait_stop` is false.
  Reply command(const std::string& command, std::optional<bool> wait_stop = std::nullopt) {
    const std::string token = std::to_string(++token_);
    const std::string line = token + command + "\n";
    Reply r;
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      r.result_class = "(not sent)";
      return r;
    }
    const std::regex result("^" + token + "\\^([a-z-]+)(,.*)?$");
    bool have_result = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      const bool want_stop = wait_stop.value_or(r.result_class == "running");
      if (have_result && (!want_stop || !r.stopped.empty())) return r;
      const std::optional<std::string> next = read_line(until);
      if (!next) break;
      r.transcript += *next + "\n";
      std::smatch m;
      if (!have_result && std::regex_match(*next, m, result)) {
        have_result = true;
        r.result_class = m[1];
        r.result = *next;
      } else if (next->starts_with("*stopped")) {
        r.stopped = *next;
      }
    }
    ADD_FAILURE() << "no complete reply to " << command << ":\n" << r.transcript;
    return r;
  }

 private:
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point until) {
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int token_ = 0;
  std::string buffer_;
};

bool has(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// The line of the (first) frame in a record, or "(none)".
std::string line_in(const std::string& record) {
  std::smatch m;
  return std::regex_search(record, m, std::regex("frame=\\{[^}]*line=\"([0-9]+)\"")) ? m[1].str()
                                                                                     : "(none)";
}

// `command` (see MiSession::command), with a check that its result record, or the *stopped
// record that followed, matches `pattern`.
Reply expect_result(MiSession& mi, const std::string& command, const std::string& pattern) {
  Reply r = mi.command(command);
  EXPECT_TRUE(has(r.result, pattern)) << r.transcript;
  return r;
}
Reply expect_stop(MiSession& mi, const std::string& command, const std::string& pattern,
                  std::optional<bool> wait_stop = std::nullopt) {
  Reply r = mi.command(command, wait_stop);
  EXPECT_TRUE(has(r.stopped, pattern)) << r.transcript;
  return r;
}

// The board on the debug image, waiting at reset, and gdb/MI beside it.
class GdbMi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(board.port(), 0) << board.err();
    ASSERT_TRUE(mi.started());
  }

  // Connected to the board, on at the first stop in HAL_ADC_GetValue.
  void reach_a_reading(bool download) {
    expect_result(mi, "-gdb-set mi-async on", "\\^done");
    const Reply connect =
        expect_stop(mi, "-target-select remote 127.0.0.1:" + std::to_string(board.port()),
                    "func=\"Reset_Handler\"", true);
    EXPECT_EQ(connect.result_class, "connected") << connect.transcript;
    if (download) expect_result(mi, "-target-download", "\\^done");
    expect_result(mi, "-break-insert main", "\\^done,bkpt=\\{number=\"1\"");
    expect_stop(mi, "-exec-continue", "reason=\"breakpoint-hit\",.*func=\"main\"");
    expect_result(mi, "-break-insert HAL_ADC_GetValue", "\\^done");
    expect_stop(mi, "-exec-continue", "reason=\"breakpoint-hit\",.*func=\"HAL_ADC_GetValue\"");
  }
  // `kill` from the IDE's debug console ends the board's run at once: its console so far.
  std::string kill() {
    expect_result(mi, "-interpreter-exec console kill", "\\^done");
    EXPECT_EQ(board.process().wait(30s), 0) << board.err();
    return board.out();
  }

  GdbBoard board{{"--ms", "1000"}, build_paths::firmware_debug_image};
  MiSession mi{build_paths::firmware_debug_image};
};

TEST_F(GdbMi, AnIdesAttachSessionGetsTheRecordsItReads) {
  reach_a_reading(false);

  const Reply stack =
      expect_result(mi, "-stack-list-frames",
                    "\\^done,stack=\\[frame=\\{level=\"0\",[^}]*func=\"HAL_ADC_GetValue\".*"
                    "frame=\\{level=\"1\",[^}]*func=\"main\"");

  // ADC1's whole block in one piece, as a memory view reads it: CR with ADEN and the regulator
  // on, its reserved words 0. (The count is decimal: gdb reads "0x100" as 0.)
  const Reply block = mi.command("-data-read-memory-bytes 0x50000000 256");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      block.result, m,
      std::regex("\\^done,memory=\\[\\{begin=\"0x50000000\",offset=\"0x0+\",end=\"0x50000100\","
                 "contents=\"([0-9a-f]{512})\"\\}\\]")))
      << block.transcript;
  const std::string contents = m[1];
  EXPECT_EQ(contents.substr(2 * 0x08, 8), "01000010") << "CR, little-endian";
  EXPECT_EQ(contents.substr(2 * 0x10, 8), "00000000") << "the first reserved word";

  // A variable object of a local, across the step that assigns it: back in main on the line
  // that stores the reading (the caller's line in the stack), on to the next one.
  const std::string store_line = line_in(
      expect_stop(mi, "-exec-finish", "reason=\"function-finished\",.*func=\"main\"").stopped);
  EXPECT_EQ(line_in(stack.result.substr(stack.result.find("frame={level=\"1\""))), store_line);
  expect_result(mi, "-var-create - * adc_t",
                "\\^done,name=\"var1\",numchild=\"0\",value=\"[0-9]+\",type=\"uint32_t\"");
  const std::string print_line = line_in(
      expect_stop(mi, "-exec-next", "reason=\"end-stepping-range\",.*func=\"main\"").stopped);
  EXPECT_NE(print_line, store_line);
  expect_result(mi, "-var-update --all-values *",
                "\\^done,changelist=\\[\\{name=\"var1\",value=\"1748\",in_scope=\"true\"");

  // Running with no breakpoint, until the IDE's pause button.
  expect_result(mi, "-break-delete", "\\^done");
  EXPECT_EQ(mi.command("-exec-continue", false).result_class, "running");  // stopped below
  const Reply pause =
      expect_stop(mi, "-exec-interrupt", "reason=\"signal-received\",signal-name=\"SIGINT\"", true);
  EXPECT_EQ(pause.result_class, "done") << pause.transcript;

  // Back over the line that stored a reading: to its start again.
  expect_result(mi, "-break-insert HAL_ADC_GetValue", "\\^done");
  expect_stop(mi, "-exec-continue", "func=\"HAL_ADC_GetValue\"");
  expect_result(mi, "-break-delete", "\\^done");
  EXPECT_EQ(line_in(mi.command("-exec-finish").stopped), store_line);
  EXPECT_EQ(line_in(mi.command("-exec-next").stopped), print_line);
  const Reply back =
      expect_stop(mi, "-exec-next --reverse", "reason=\"end-stepping-range\",.*func=\"main\"");
  EXPECT_EQ(back.result_class, "running") << back.transcript;
  EXPECT_EQ(line_in(back.stopped), store_line) << back.transcript;

  EXPECT_TRUE(kill().starts_with("Cal = 69 \r\nADC T = 1748\r\n")) << board.out();
}

// An IDE's launch downloads the image first (-target-download into the board's flash: the gdb
// server's vFlashErase, vFlashWrite and vFlashDone), then runs as an attach does.
TEST_F(GdbMi, AnIdesLaunchSessionDownloadsTheImageFirst) {
  reach_a_reading(true);
  EXPECT_EQ(kill(), "Cal = 69 \r\n") << "killed at the first reading";
}

}  // namespace
