// The firmware's console on the virtual board (the image on the board's core) is the host
// program's (the same sources against the same chip model) for the same line bound, temperature
// and noise seed, byte for byte. (A bound in virtual time is not the same on both: the host
// program counts a fixed cost per register access, the board each instruction.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <string>

#include "cmake/build_paths.h"

namespace {

// A program's standard output, and its exit status.
std::string output_of(const std::string& command, int& status) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  status = ::pclose(pipe);
  return out;
}

struct Run {
  const char* options;
};

void PrintTo(const Run& r, std::ostream* os) {
  *os << r.options;
}

class SameConsoleTest : public ::testing::TestWithParam<Run> {};

TEST_P(SameConsoleTest, TheBoardPrintsWhatTheHostProgramPrints) {
  const std::string options = GetParam().options;
  int board_status = -1, host_status = -1;
  const std::string board = output_of(
      std::string(build_paths::virtual_board) + " " + options + " " + build_paths::firmware_image,
      board_status);
  const std::string host =
      output_of(std::string(build_paths::firmware_host_program) + " " + options, host_status);
  EXPECT_EQ(board_status, 0);
  EXPECT_EQ(host_status, 0);
  ASSERT_GT(board.size(), 100u);
  const auto first = std::mismatch(board.begin(), board.end(), host.begin(), host.end());
  EXPECT_TRUE(first.first == board.end() && first.second == host.end())
      << "the consoles part at byte " << (first.first - board.begin()) << " of " << board.size()
      << " (board) and " << host.size() << " (host)";
}

INSTANTIATE_TEST_SUITE_P(Bounds, SameConsoleTest,
                         ::testing::Values(Run{"--lines 300 --noise 7"},
                                           Run{"--lines 120 --noise 1234 --temp 85"},
                                           Run{"--lines 500 --noise 3 --temp -20"}));

}  // namespace
