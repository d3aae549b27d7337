// The console's forwarding: each complete line reaches the stream's destination as it is
// written, in order with what the stream itself holds; a partial line waits for its end; a
// destination that goes away is reported.
#include <fcntl.h>
#include <gtest/gtest.h>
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
  std::function<std::string()> arrived;  // the bytes that came since the last call
  std::function<void()> close;           // closes the other side
};

Destination destination(int write_fd, int read_fd) {
  return {fdopen(write_fd, "w"),
          [read_fd] {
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

struct DestinationCase {
  const char* name;
  Destination (*make)();
};

void PrintTo(const DestinationCase& c, std::ostream* os) {
  *os << c.name;
}

class ConsoleForwarding : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(ConsoleForwarding, LinesArriveWholeAndInOrderWithTheStreamsOwnBytes) {
  Destination d = GetParam().make();
  ASSERT_NE(d.stream, nullptr);
  chip::Console console;
  console.forward_to(d.stream);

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
    EXPECT_EQ(d.arrived(), steps[i].arrives) << "after step " << i << " (" << steps[i].bytes << ")";
  }
  EXPECT_TRUE(console.forward_ok());
  EXPECT_EQ(console.lines(), 5u);
  std::fclose(d.stream);
  d.close();
}

INSTANTIATE_TEST_SUITE_P(Destinations, ConsoleForwarding,
                         ::testing::Values(DestinationCase{"pipe", pipe_destination},
                                           DestinationCase{"file", file_destination}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ConsoleForwardingFailure, AClosedPipeIsReportedAndTheLinesStillCount) {
  const auto saved = std::signal(SIGPIPE, SIG_IGN);
  Destination d = pipe_destination();
  ASSERT_NE(d.stream, nullptr);
  chip::Console console;
  console.forward_to(d.stream);
  console.write("one\n");
  EXPECT_EQ(d.arrived(), "one\n");
  d.close();
  console.write("two\n");
  EXPECT_FALSE(console.forward_ok());
  console.write("three\n");
  EXPECT_FALSE(console.forward_ok());
  EXPECT_EQ(console.lines(), 3u);
  std::fclose(d.stream);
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
