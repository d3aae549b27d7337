// The host program as a user runs it: its options, its output and its exit statuses.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "cmake/build_paths.h"
#include "tests/support/scratch_dir.h"

namespace {

// Starts the built host program as a separate process and judges it from outside, by its standard
// output, standard error and exit status. Most tests pass a line of arguments to run_program,
// which lets a shell run it to its end and returns an Outcome. Tests that must signal the program,
// or control its pipe, start it themselves with fork or a small shell script. Those that send a
// signal first wait for output, since a signal sent before the program has its handlers in place
// would kill it outright.
struct Outcome {
  std::string out, err;
  // Stays -1 when the program could not be started or did not exit normally. An exit status lies
  // between 0 and 255, so -1 matches no expected value.
  int status = -1;
};

Outcome run_program(const std::string& args) {
  const test::ScratchDir dir("firmware-host-run");  // apart from the calling test's own
  const std::string err_path = (dir / "stderr.txt").string();
  // popen carries standard output alone, so standard error goes to a file to keep the two apart.
  const std::string command =
      std::string("'") + build_paths::firmware_host_program + "' " + args + " 2>'" + err_path + "'";
  Outcome o;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return o;
  std::array<char, 4096> buf{};
  // The pipe is read to its end before pclose, since closing it early would break the program's
  // output and change how it ends.
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) o.out.append(buf.data(), n);
  const int raw = pclose(pipe);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Read after pclose has waited for the command, when the file is complete.
  std::ifstream err(err_path);
  std::stringstream ss;
  ss << err.rdbuf();
  o.err = ss.str();
  return o;
}

// Counts newline characters, so a last line without one is left out: "a\nb" gives 1.
int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Opening at the end makes tellg the file's size. A file that does not exist yet gives false, just
// like an empty one, so this can be polled while another process creates it.
bool file_has_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in && in.tellg() > 0;
}

TEST(HostProgram, StopsAfterTheLinesAskedFor) {
  const auto o = run_program("--lines 3");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(0, 11), "Cal = 69 \r\n");
  EXPECT_EQ(count_lines(o.out), 3) << o.out;
  // The calibration line is 9 characters plus "\r\n", 11 in all, so a first match at 11 means that
  // the readings follow it directly. That line counts towards the three asked for, which leaves
  // two readings.
  EXPECT_EQ(o.out.find("ADC T = "), 11u);
  EXPECT_TRUE(o.err.empty()) << o.err;
  // The firmware breaks no hardware rule: --strict changes nothing.
  const auto strict = run_program("--strict --lines 3");
  EXPECT_EQ(strict.status, 0) << strict.err;
  EXPECT_EQ(strict.out, o.out);
  EXPECT_TRUE(strict.err.empty()) << strict.err;
}

TEST(HostProgram, TemperatureAndNoiseOptionsReachTheSensor) {
  // The two runs also cover both ways to give a value, as a separate word and after an equals
  // sign.
  const auto hot = run_program("--lines 2 --temp 80");
  const auto cold = run_program("--lines 2 --temp=-20");
  ASSERT_EQ(hot.status, 0) << hot.err;
  ASSERT_EQ(cold.status, 0) << cold.err;
  // The label is 8 characters long, so the text starts at the digits, and stoi stops at the "\r"
  // after them.
  const int hot_reading = std::stoi(hot.out.substr(hot.out.find("ADC T = ") + 8));
  const int cold_reading = std::stoi(cold.out.substr(cold.out.find("ADC T = ") + 8));
  EXPECT_LT(hot_reading, cold_reading) << "the sensor reads lower when warmer";
  const auto a = run_program("--lines 50 --noise 7");
  const auto b = run_program("--lines 50 --noise 7");
  EXPECT_EQ(a.out, b.out) << "the same seed gives the same readings";
}

TEST(HostProgram, AFaultStopsTheFirmwareWhereItHalts) {
  const auto o = run_program("--fault hse --ms 300");
  EXPECT_EQ(o.status, 3);
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_EQ(count_lines(o.err), 1) << o.err;
  EXPECT_NE(o.err.find("SystemClock_Config"), std::string::npos) << o.err;
}

TEST(HostProgram, AMistakeGetsOneLineAndStatusTwo) {
  // Each entry is a different kind of mistake, such as an unknown option, a missing or malformed
  // value, a repeated time in a profile or an option given twice. The long --ms value is the
  // smallest whole number of milliseconds whose picoseconds overflow 64 bits: 18446744074000000000
  // is above 18446744073709551615.
  for (const char* args : {"--bogus", "--lines", "--lines x", "--ms -3", "--temp hot", "--temp 200",
                           "--temp-profile 0:25,0:30", "--fault nosuch", "stray", "--help=yes",
                           "--ms 18446744074", "--lines 0", "--ms 5 --ms 6"}) {
    const auto o = run_program(args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_EQ(count_lines(o.err), 1) << args << ": " << o.err;
    EXPECT_TRUE(o.out.empty()) << args;
  }
}

TEST(HostProgram, AClosedPipeEndsItQuietly) {
  const test::ScratchDir dir("firmware-host");
  const std::string base = (dir / "pipe").string();
  // A pipeline's status is that of its last command, here head, so the subshell writes the
  // program's own status to a file. The program gets no limit; what ends it is head leaving after
  // two lines.
  const std::string command = std::string("('") + build_paths::firmware_host_program + "' 2>'" +
                              base + ".err'; echo $? >'" + base +
                              ".status') | head -n 2 >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream status(base + ".status"), err(base + ".err");
  // A missing or empty status file leaves this at -1, so a failed read cannot pass for status 0.
  int code = -1;
  status >> code;
  std::stringstream text;
  text << err.rdbuf();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(text.str().empty()) << text.str();
}

// Output to a file is buffered; Ctrl-C or a termination request still writes out every line the
// firmware printed, and nothing but whole lines.
TEST(HostProgram, AnInterruptedRunWritesOutEveryLineItHeld) {
  // Both runs at once, so that they share the wait.
  const int signals[] = {SIGINT, SIGTERM};
  const test::ScratchDir dir("firmware-host");
  std::string paths[2];
  pid_t pids[2] = {};
  for (int i = 0; i < 2; ++i) {
    paths[i] = (dir / ("signal-" + std::to_string(i) + ".txt")).string();
    pids[i] = fork();
    ASSERT_GE(pids[i], 0);
    // The child leaves by exec or _exit, never by returning. A return would run the rest of the
    // test a second time in the copy, including the destructors and buffers it shares with the
    // parent.
    if (pids[i] == 0) {
      if (!std::freopen(paths[i].c_str(), "w", stdout)) _exit(127);
      execl(build_paths::firmware_host_program, build_paths::firmware_host_program,
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(strsignal(signals[i]));
    // The handlers are in place once the first buffered block has reached the file.
    for (int wait = 0; wait < 2000 && !file_has_bytes(paths[i]); ++wait) usleep(5000);
    // Sent even if the wait above ran out, after 2000 steps of 5 ms or about 10 s, so that waitpid
    // does not hang on a run without a limit.
    kill(pids[i], signals[i]);
    int raw = 0;
    ASSERT_EQ(waitpid(pids[i], &raw, 0), pids[i]);
    // The program has to catch the signal and exit by itself. Death by the signal's default action
    // would fail here, and would lose the buffered lines.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 128 + signals[i]);
    std::ifstream in(paths[i], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string out = text.str();
    // This has to be an ASSERT: on an empty text, out.size() - 2 below would wrap round and substr
    // would throw.
    ASSERT_GT(count_lines(out), 1) << out;
    EXPECT_EQ(out.substr(0, 11), "Cal = 69 \r\n");
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n") << "a line cut short";
  }
}

// After the calibration line this fault leaves the firmware polling without printing. Through a
// pipe that line waits in the buffer until the run ends (here at a termination request), unless
// --line-buffered sends it at once.
TEST(HostProgram, LineBufferedSendsEachLineThroughAPipeAtOnce) {
  for (const bool line_buffered : {true, false}) {
    SCOPED_TRACE(line_buffered ? "--line-buffered" : "buffered");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      // Without --line-buffered the conditional argument is a null pointer, which ends the
      // argument list early; the last null is then not looked at.
      execl(build_paths::firmware_host_program, build_paths::firmware_host_program, "--fault",
            "adrdy", "--ms", "100000", line_buffered ? "--line-buffered" : nullptr,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must give up its copy of the write end, or the read loop below would never see
    // the end of the pipe.
    close(fds[1]);
    pollfd out{fds[0], POLLIN, 0};
    // The 10 s are an upper bound, as poll returns as soon as the line arrives. The 250 ms are
    // waited out in full, because there the expected result is silence.
    const int ready = poll(&out, 1, line_buffered ? 10'000 : 250);
    EXPECT_EQ(ready, line_buffered ? 1 : 0);
    // Checked before the kill: a run that had ended would have flushed its buffer, and the line
    // would prove nothing about when it was sent.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run is over already";
    kill(pid, SIGTERM);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + SIGTERM) << raw;
    EXPECT_EQ(got, "Cal = 69 \r\n");
  }
}

// An output that cannot be written is one line naming it, and status 1.
TEST(HostProgram, OutputThatCannotBeWrittenIsAnError) {
  // Each write to /dev/full fails for lack of space. The redirection takes effect in the shell, so
  // nothing reaches the pipe that run_program reads.
  for (const char* args : {"--lines 3 >/dev/full", "--help >/dev/full"}) {
    const auto o = run_program(args);
    EXPECT_EQ(o.status, 1) << args;
    EXPECT_EQ(o.err, "firmware-host: cannot write standard output: No space left on device\n")
        << args;
  }
}

// Ctrl-C, SIGTERM and SIGHUP end the run; the status is 128 + the signal.
TEST(HostProgram, SignalsEndTheRunWithTheirStatus) {
  const test::ScratchDir dir("firmware-host");
  const std::string base = (dir / "signal").string();
  const std::pair<const char*, int> signals[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}};
  for (const auto& [signal, expected] : signals) {
    // The handlers are in place once the first line has come.
    const std::string out = base + "-" + signal + ".out";
    // Each signal has its own output file, since one left from the previous round would end the
    // wait at once. A shell without job control starts a background command with SIGINT ignored,
    // so the INT case also requires the program to install its handler over that setting.
    const std::string command = "('" + std::string(build_paths::firmware_host_program) + "' >'" +
                                out + "' 2>&1 & p=$!; while [ ! -s '" + out +
                                "' ]; do sleep 0.01; done; kill -" + signal +
                                " $p; wait $p; echo $? >'" + base + ".status')";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream status(base + ".status");
    int code = -1;
    status >> code;
    EXPECT_EQ(code, expected) << signal;
  }
}

TEST(HostProgram, HelpListsOptionsAndFaults) {
  const auto o = run_program("--help");
  EXPECT_EQ(o.status, 0);
  // The words are matched exactly, down to the spaces after the 5, so realigning the status list
  // in the help text breaks this test.
  for (const char* word :
       {"--lines", "--ms", "--temp", "--temp-profile", "--console-times", "--noise", "--fault",
        "--strict", "--line-buffered", "hse", "cal-slow", "conv",
        "5      it broke a hardware rule under --strict", "cannot be written", "143 SIGTERM"}) {
    EXPECT_NE(o.out.find(word), std::string::npos) << word;
  }
}

TEST(HostProgram, ConsoleTimesGoToTheirFileAndNotToStandardOutput) {
  const test::ScratchDir dir("firmware-host");
  const std::string csv_path = (dir / "times.csv").string();
  const auto plain = run_program("--lines 4");
  const auto timed = run_program("--lines 4 --console-times '" + csv_path + "'");
  ASSERT_EQ(timed.status, 0) << timed.err;
  EXPECT_EQ(timed.out, plain.out);
  std::ifstream in(csv_path);
  std::stringstream csv;
  csv << in.rdbuf();
  EXPECT_EQ(count_lines(csv.str()), 5) << csv.str();
  // The recorded text is quoted and stops before the "\r" of the console line.
  EXPECT_NE(csv.str().find(",\"ADC T = 1748\"\n"), std::string::npos) << csv.str();
  const auto refused = run_program("--lines 1 --console-times /nonexistent/dir/t.csv");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(count_lines(refused.err), 1) << refused.err;
}

// The console times fail as every named output does: a file that cannot take them is one line
// and status 1, bounded run or not; a file that is also another output is a usage error.
TEST(HostProgram, ConsoleTimesThatCannotBeWrittenOrShareAFileAreRefused) {
  struct Case {
    const char* args;
    int status;
    const char* err;
  };
  // The case without --lines has no other limit, so it returns only because the failed write ends
  // the run. In the last case /dev/stdout is the very pipe that run_program reads.
  const Case cases[] = {
      {"--lines 3 --console-times /dev/full", 1,
       "firmware-host: cannot write the console times to /dev/full: No space left on device\n"},
      {"--console-times /dev/full", 1,
       "firmware-host: cannot write the console times to /dev/full: No space left on device\n"},
      {"--lines 3 --console-times /dev/stdout", 2,
       "firmware-host: --console-times and standard output name the same file (/dev/stdout)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto o = run_program(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
  }
}

}  // namespace
