// The host program as a user runs it: its options, its output and its exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace {

struct Outcome {
  std::string out, err;
  int status = -1;
};

Outcome run_program(const std::string& args) {
  // One file per test process: ctest runs the tests of this file in parallel.
  const std::string err_path =
      ::testing::TempDir() + "firmware-host-stderr-" + std::to_string(getpid()) + ".txt";
  const std::string command =
      std::string("'") + FIRMWARE_HOST_PROGRAM + "' " + args + " 2>'" + err_path + "'";
  Outcome o;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return o;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) o.out.append(buf.data(), n);
  const int raw = pclose(pipe);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(err_path);
  std::stringstream ss;
  ss << err.rdbuf();
  o.err = ss.str();
  return o;
}

int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

TEST(HostProgram, StopsAfterTheLinesAskedFor) {
  const auto o = run_program("--lines 3");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(0, 11), "Cal = 69 \r\n");
  EXPECT_EQ(count_lines(o.out), 3) << o.out;
  EXPECT_EQ(o.out.find("ADC T = "), 11u);
  EXPECT_TRUE(o.err.empty()) << o.err;
}

TEST(HostProgram, TemperatureAndNoiseOptionsReachTheSensor) {
  const auto hot = run_program("--lines 2 --temp 80");
  const auto cold = run_program("--lines 2 --temp=-20");
  ASSERT_EQ(hot.status, 0) << hot.err;
  ASSERT_EQ(cold.status, 0) << cold.err;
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
  for (const char* args :
       {"--bogus", "--lines", "--lines x", "--ms -3", "--temp hot", "--fault nosuch", "stray",
        "--help=yes", "--ms 18446744074", "--lines 0", "--ms 5 --ms 6"}) {
    const auto o = run_program(args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_EQ(count_lines(o.err), 1) << args << ": " << o.err;
    EXPECT_TRUE(o.out.empty()) << args;
  }
}

TEST(HostProgram, AClosedPipeEndsItQuietly) {
  const std::string base = ::testing::TempDir() + "firmware-host-pipe-" + std::to_string(getpid());
  const std::string command = std::string("('") + FIRMWARE_HOST_PROGRAM + "' 2>'" + base +
                              ".err'; echo $? >'" + base + ".status') | head -n 2 >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream status(base + ".status"), err(base + ".err");
  int code = -1;
  status >> code;
  std::stringstream text;
  text << err.rdbuf();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(text.str().empty()) << text.str();
}

// An output that cannot be written is one line naming it, and status 1.
TEST(HostProgram, OutputThatCannotBeWrittenIsAnError) {
  for (const char* args : {"--lines 3 >/dev/full", "--help >/dev/full"}) {
    const auto o = run_program(args);
    EXPECT_EQ(o.status, 1) << args;
    EXPECT_EQ(o.err, "firmware-host: cannot write standard output: No space left on device\n")
        << args;
  }
}

// Ctrl-C, SIGTERM and SIGHUP end the run; the status is 128 + the signal.
TEST(HostProgram, SignalsEndTheRunWithTheirStatus) {
  const std::string base =
      ::testing::TempDir() + "firmware-host-signal-" + std::to_string(getpid());
  const std::pair<const char*, int> signals[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}};
  for (const auto& [signal, expected] : signals) {
    // The handlers are in place once the first line has come.
    const std::string out = base + "-" + signal + ".out";
    const std::string command = "('" + std::string(FIRMWARE_HOST_PROGRAM) + "' >'" + out +
                                "' 2>&1 & p=$!; while [ ! -s '" + out +
                                "' ]; do sleep 0.01; done; kill -" + signal +
                                " $p; wait $p; echo $? >'" + base + ".status')";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream status(base + ".status");
    int code = -1;
    status >> code;
    EXPECT_EQ(code, expected) << signal;
    std::remove(out.c_str());
  }
  std::remove((base + ".status").c_str());
}

TEST(HostProgram, HelpListsOptionsAndFaults) {
  const auto o = run_program("--help");
  EXPECT_EQ(o.status, 0);
  for (const char* word : {"--lines", "--ms", "--temp", "--noise", "--fault", "hse", "cal-slow",
                           "conv", "cannot be written", "143 SIGTERM"}) {
    EXPECT_NE(o.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
