// The real image's console times on the virtual board: each line's row carries the board's
// virtual time at the moment the line was written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board_support.h"
#include "cmake/build_paths.h"

namespace {

TEST(ImageConsoleTimes, EachRowIsTheBoardsTimeWhenItsLineWasWritten) {
  const elf::File image = board_test::load_image(build_paths::firmware_image);
  board::Board b(image);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* csv = open_memstream(&buffer, &size);
  ASSERT_NE(csv, nullptr);
  b.console().capture(true);
  b.console().record_times(csv, [&b] { return b.chip().picos(); });

  // A run that stops at each line's bound stops right after that line's semihosting call.
  std::vector<double> board_ms;
  for (std::uint64_t n = 1; n <= 6; ++n) {
    b.set_line_limit(n);
    ASSERT_EQ(b.run().stop, board::Stop::LineLimit);
    board_ms.push_back(static_cast<double>(b.chip().picos()) / 1e9);
  }
  std::fclose(csv);
  std::istringstream rows(std::string(buffer, size));
  std::free(buffer);

  std::string row;
  std::getline(rows, row);
  EXPECT_EQ(row, "ms,line");
  std::istringstream console(b.console().captured());
  for (const double expected : board_ms) {
    ASSERT_TRUE(std::getline(rows, row));
    std::string line;
    std::getline(console, line);
    line.pop_back();  // the firmware ends its lines with \r\n
    const auto comma = row.find(',');
    EXPECT_NEAR(std::stod(row.substr(0, comma)), expected, 1e-6) << row;
    EXPECT_EQ(row.substr(comma + 1), "\"" + line + "\"");
  }
  EXPECT_FALSE(std::getline(rows, row)) << "more rows than lines: " << row;
}

}  // namespace
