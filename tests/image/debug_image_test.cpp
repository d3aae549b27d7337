// The debug image (target-debug preset): the board runs it as it runs the release image, and
// under gdb its locals read and change, a breakpoint on a line stops on that line, and register
// blocks print with the pretty-printers of tools/gdb/registers.py.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "cmake/build_paths.h"
#include "tests/board/gdb_support.h"

namespace {

using gdb_test::GdbBoard;
using gdb_test::Process;
using gdb_test::slurp;
using namespace std::chrono_literals;

// The first line of `file` (under the source tree) holding `text`, from 1.
int line_of(const std::string& file, const std::string& text) {
  std::ifstream in(std::string(build_paths::source_dir) + "/" + file);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.find(text) != std::string::npos) return n;
  }
  ADD_FAILURE() << "no line of " << file << " holds " << text;
  return 0;
}

// gdb in batch mode on the board's port with `commands`; its output.
std::string gdb_on_debug_image(GdbBoard& board, const std::string& commands) {
  std::ofstream(board.dir() / "script.gdb") << "target remote :" << board.port() << "\n"
                                            << commands;
  Process gdb({build_paths::gdb_multiarch, "-batch", "-nx", "-x",
               (board.dir() / "script.gdb").string(), build_paths::firmware_debug_image},
              board.dir() / "gdb.out", board.dir() / "gdb.out");
  EXPECT_TRUE(gdb.started());
  EXPECT_TRUE(gdb.wait(60s)) << "gdb did not finish";
  return slurp(board.dir() / "gdb.out");
}

// gdb with the register printers loaded, stopped where the firmware reads a conversion's result
// (the converter is on), then `commands`; its output.
std::string at_a_result(const std::string& commands) {
  GdbBoard board({"--lines", "3"}, build_paths::firmware_debug_image);
  EXPECT_NE(board.port(), 0) << board.err();
  return gdb_on_debug_image(board, std::string("source ") + build_paths::source_dir +
                                       "/tools/gdb/registers.py\n"
                                       "break HAL_ADC_GetValue\n"
                                       "continue\n" +
                                       commands + "kill\n");
}

struct RunResult {
  int status;
  std::string out, err;
};

RunResult run_board(const std::string& image, const std::vector<std::string>& options) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("debug-image-" + std::to_string(::getpid()) + "-" +
                    std::filesystem::path(image).parent_path().filename().string());
  std::filesystem::create_directories(dir);
  std::vector<std::string> args{build_paths::virtual_board};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(image);
  Process board(args, dir / "out", dir / "err");
  const auto status = board.wait(60s);
  RunResult r{status.value_or(-1), slurp(dir / "out"), slurp(dir / "err")};
  std::filesystem::remove_all(dir);
  return r;
}

// The same console bytes as the release image, the same (empty) report of broken rules, under
// --strict too: the debug image changes the code's timing, not what it does to the chip.
TEST(DebugImage, RunsOnTheBoardAsTheReleaseImageDoes) {
  const std::vector<std::string> options{"--lines", "20", "--strict"};
  const RunResult release = run_board(build_paths::firmware_image, options);
  const RunResult debug = run_board(build_paths::firmware_debug_image, options);
  EXPECT_EQ(release.status, 0) << release.err;
  EXPECT_EQ(debug.status, 0) << debug.err;
  EXPECT_EQ(debug.out, release.out);
  EXPECT_EQ(debug.err, release.err);
  EXPECT_TRUE(debug.out.starts_with("Cal = 69 \r\nADC T = 1748\r\n")) << debug.out;
}

// A breakpoint on the line that prints a reading stops on that line; the reading is a local that
// prints and takes a new value, which the firmware then prints.
TEST(DebugImage, LocalsReadAndChangeAtTheirLine) {
  const int line = line_of("app/main.cpp", "std::printf(\"ADC T = %d");
  GdbBoard board({"--lines", "3", "--line-buffered"}, build_paths::firmware_debug_image);
  ASSERT_NE(board.port(), 0) << board.err();
  const std::string out = gdb_on_debug_image(board, "break main.cpp:" + std::to_string(line) +
                                                        "\n"
                                                        "continue\n"
                                                        "print adc_t\n"
                                                        "set var adc_t = 100\n"
                                                        "delete\n"
                                                        "continue\n");
  EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 1, main \\(\\) at .*app/main\\.cpp:" +
                                                std::to_string(line) + "\n")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\\$1 = 1748\n"))) << out;
  EXPECT_EQ(board.process().wait(30s), 0) << board.err();
  EXPECT_EQ(board.out(), "Cal = 69 \r\nADC T = 100\r\nADC T = 1748\r\n");
}

// With tools/gdb/registers.py a register prints as its value and a block as its registers'
// values, not as {value_ = ...}.
TEST(DebugImage, RegisterCellsPrintAsTheirValues) {
  const std::string out = at_a_result(
      "print hadc1.Instance->CR\n"
      "print *(RCC_TypeDef *) 0x40021000\n");
  EXPECT_TRUE(std::regex_search(out, std::regex("\\$1 = 0x10000001\n")))
      << out;  // ADEN, ADVREGEN 01
  EXPECT_TRUE(std::regex_search(
      out,
      std::regex("\\$2 = \\{CR = 0x[0-9a-f]{8}, CFGR = 0x[0-9a-f]{8}, .*AHBENR = 0x1[0-9a-f]{7}, "
                 ".*CFGR3 = 0x[0-9a-f]{8}\\}\n")))
      << out;
  EXPECT_EQ(out.find("value_"), std::string::npos) << out;
}

// A whole register block prints, its reserved words as 0: gdb reads it in one piece, and ADC1's
// first reserved word (0x50000010) does not stop it with "Cannot access memory".
TEST(DebugImage, AWholeRegisterBlockPrints) {
  const std::string out = at_a_result("print *hadc1.Instance\n");
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\\$1 = \\{ISR = 0x[0-9a-f]{8}, IER = 0x00000000, CR = 0x10000001, .*"
                      "RESERVED0 = 0x00000000, .*CALFACT = 0x[0-9a-f]{8}\\}\n")))
      << out;
}

}  // namespace
