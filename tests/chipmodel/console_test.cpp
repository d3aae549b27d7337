// The console's forwarding: to a terminal, or line-buffered, each complete line reaches the
// stream's destination as it is written, in order with what the stream itself holds, and a
// partial line waits for its end; to a file or a pipe the bytes wait for the flush, still in
// order; a destination that goes away is reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "chipmodel/console.h"

namespace {

// A stream to forward to, and what has reached the other side of it so far.
struct Destination {
  std::FILE* stream = nullptr;
  // The bytes that came since the last call; `expected` says whether any are due.
  std::function<std::string(bool expected)> arrived;
  std::function<void()> close;  // closes the other side
};

// `wait_ms`: how long bytes may take to come through (a terminal hands them on in the kernel's
// own time).
Destination destination(int write_fd, int read_fd, int wait_ms = 0) {
  return {fdopen(write_fd, "w"),
          [read_fd, wait_ms](bool expected) {
            pollfd ready{read_fd, POLLIN, 0};
            if (expected && wait_ms > 0) poll(&ready, 1, wait_ms);
            std::string got;
            char buf[256];
            ssize_t n;
            while ((n = read(read_fd, buf, sizeof buf)) > 0) {
              got.append(buf, static_cast<std::size_t>(n));
            }
            return got;
          },
          [read_fd] { ::close(read_fd); }};
}

Destination pipe_destination() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return destination(fds[1], fds[0]);
}

Destination file_destination() {
  std::string path = ::testing::TempDir() + "console-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  const int in = open(path.c_str(), O_RDONLY);
  unlink(path.c_str());
  return destination(fd, in);
}

// A terminal that passes bytes through as they are (no newline translation).
Destination terminal_destination() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return {};
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(master, F_SETFL, O_NONBLOCK);
  return destination(slave, master, 200);
}

struct DestinationCase {
  const char* name;
  Destination (*make)();
  bool line_buffered;  // asked for; a terminal is written line by line without asking
};

void PrintTo(const DestinationCase& c, std::ostream* os) {
  *os << c.name;
}

class ConsoleForwarding : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(ConsoleForwarding, LinesArriveWholeAndInOrderWithTheStreamsOwnBytes) {
  Destination d = GetParam().make();
  ASSERT_NE(d.stream, nullptr);
  chip::Console console;
  console.forward_to(d.stream, GetParam().line_buffered);

  struct Step {
    bool console;  // false: the stream's own writer (the host program) writes it
    const char* bytes;
    const char* arrives;
  };
  const std::vector<Step> steps = {
      {true, "Cal = 69 \r\n", "Cal = 69 \r\n"},
      {true, "ADC T = ", ""},  // a partial line waits for its end
      {true, "1748\r\n", "ADC T = 1748\r\n"},
      {false, "host: ", ""},                                 // held in the stream's buffer ...
      {true, "ADC T = 1749\r\n", "host: ADC T = 1749\r\n"},  // ... and comes first
      {true, "A\nB\n", "A\nB\n"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].console) {
      console.write(steps[i].bytes);
    } else {
      std::fputs(steps[i].bytes, d.stream);
    }
    EXPECT_EQ(d.arrived(*steps[i].arrives != '\0'), steps[i].arrives)
        << "after step " << i << " (" << steps[i].bytes << ")";
  }
  EXPECT_TRUE(console.forward_ok());
  EXPECT_EQ(console.lines(), 5u);
  std::fclose(d.stream);
  d.close();
}

INSTANTIATE_TEST_SUITE_P(Destinations, ConsoleForwarding,
                         ::testing::Values(DestinationCase{"pipe", pipe_destination, true},
                                           DestinationCase{"file", file_destination, true},
                                           DestinationCase{"terminal", terminal_destination,
                                                           false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class ConsoleBuffering : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(ConsoleBuffering, LinesWaitForTheFlushAndArriveInOrderWithTheStreamsOwnBytes) {
  Destination d = GetParam().make();
  ASSERT_NE(d.stream, nullptr);
  chip::Console console;
  console.forward_to(d.stream);
  console.write("Cal = 69 \r\n");
  std::fputs("host: ", d.stream);
  console.write("ADC T = 1748\r\n");
  EXPECT_EQ(d.arrived(false), "");
  EXPECT_TRUE(console.flush());
  EXPECT_EQ(d.arrived(true), "Cal = 69 \r\nhost: ADC T = 1748\r\n");
  EXPECT_EQ(console.lines(), 2u);
  std::fclose(d.stream);
  d.close();
}

INSTANTIATE_TEST_SUITE_P(Destinations, ConsoleBuffering,
                         ::testing::Values(DestinationCase{"pipe", pipe_destination, false},
                                           DestinationCase{"file", file_destination, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ConsoleForwardingFailure, AClosedPipeIsReportedAndTheLinesStillCount) {
  const auto saved = std::signal(SIGPIPE, SIG_IGN);
  for (const bool line_buffered : {true, false}) {
    SCOPED_TRACE(line_buffered ? "line-buffered" : "buffered");
    Destination d = pipe_destination();
    ASSERT_NE(d.stream, nullptr);
    chip::Console console;
    console.forward_to(d.stream, line_buffered);
    console.write("one\n");
    EXPECT_TRUE(console.flush());
    EXPECT_EQ(d.arrived(true), "one\n");
    d.close();
    console.write("two\n");
    EXPECT_FALSE(console.flush());
    EXPECT_FALSE(console.forward_ok());
    console.write("three\n");
    EXPECT_FALSE(console.forward_ok());
    EXPECT_EQ(console.lines(), 3u);
    std::fclose(d.stream);
  }
  std::signal(SIGPIPE, saved);
}

}  // namespace

namespace {

// The line bound is exact: the console takes the bound's last line and nothing after it, even
// when one write holds many lines.
TEST(ConsoleLineLimit, NothingAfterTheLastLineItAllows) {
  struct Case {
    const char* what;
    std::uint64_t limit;
    std::vector<std::string> writes;
    const char* kept;
  };
  std::string many;
  for (int i = 0; i < 32768; ++i) many += "line " + std::to_string(i) + "\n";
  const Case cases[] = {
      {"one write of many lines", 1, {many}, "line 0\n"},
      {"a partial line after the last", 2, {"a\nb\nc"}, "a\nb\n"},
      {"a partial line before it", 1, {"par", "tial\nnext\n"}, "partial\n"},
      {"writes after the bound", 1, {"a\n", "b\n", "c"}, "a\n"},
      {"below the bound", 5, {"a\nb", "\n"}, "a\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip::Console console;
    console.capture(true);
    console.set_line_limit(c.limit);
    for (const auto& w : c.writes) console.write(w);
    EXPECT_EQ(console.captured(), c.kept);
    EXPECT_EQ(console.bytes(), std::string(c.kept).size());
    EXPECT_EQ(console.line_limit_reached(), console.lines() == c.limit);
  }
}

}  // namespace
