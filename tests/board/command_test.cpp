// The virtual-board program as a user runs it: bad inputs, options, exit statuses, standard
// output and error, the trace file, a closed pipe and Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/semihosting.h"
#include "board_support.h"
#include "chipmodel/console.h"
#include "cmake/build_paths.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  long max_rss_kb = 0;  // the program's peak resident memory
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CommandTest : public ::testing::Test {
 protected:
  // Runs the program (or another) with `args` in the test's own directory, its standard output
  // to a file of the test's (or to `out`).
  Outcome run(const std::vector<std::string>& args, const std::string& out = {},
              const char* program = build_paths::virtual_board) const {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? (dir / "out").c_str() : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome o;
    if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      struct rusage usage {};
      wait4(pid, &status, 0, &usage);
      o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      o.max_rss_kb = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    o.out = slurp(dir / "out");
    o.err = slurp(dir / "err");
    return o;
  }

  fs::path write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }

  test::ScratchDir scratch{"virtual-board-test"};
  fs::path dir = scratch.path();
};

// One line on standard error, and exit status 1.
void expect_refused(const Outcome& o, const std::string& part) {
  EXPECT_EQ(o.status, board::kExitError);
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_NE(o.err.find(part), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

TEST_F(CommandTest, BadImageFilesGetOneClearLine) {
  const std::string real = slurp(build_paths::firmware_image);
  ASSERT_GT(real.size(), 1000u);
  std::string x86 = real;
  x86[18] = 3;  // e_machine: Intel 80386
  x86[19] = 0;
  struct Case {
    const char* what;
    std::string path;
    const char* message;
  };
  // 65 535 program headers, each loading the first 256 KiB of the 2 MB file at the start of
  // flash: once copied per header (16 GB), now refused for the overlap.
  std::string headers = real.substr(0, 52);
  const auto put = [](std::string& b, std::size_t at, std::uint32_t v, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
  };
  put(headers, 28, 52, 4);     // e_phoff
  put(headers, 32, 0, 4);      // e_shoff
  put(headers, 44, 65535, 2);  // e_phnum
  put(headers, 48, 0, 2);      // e_shnum
  for (int i = 0; i < 65535; ++i) {
    std::string ph(32, '\0');
    put(ph, 0, 1, 4);  // PT_LOAD
    put(ph, 8, board::kFlashBase, 4);
    put(ph, 12, board::kFlashBase, 4);
    put(ph, 16, board::kFlashSize, 4);
    put(ph, 20, board::kFlashSize, 4);
    headers += ph;
  }
  const Case cases[] = {
      {"no file", (dir / "missing.elf").string(), "missing.elf: cannot open"},
      {"65535 program headers over the file", write_file("headers.elf", headers).string(),
       "segment 1 (262144 bytes at 0x08000000) overlaps segment 0"},
      {"an empty file", write_file("empty.elf", "").string(), "the file is empty"},
      {"a truncated ELF", write_file("cut.elf", real.substr(0, 1000)).string(), "truncated"},
      {"an x86 ELF", write_file("x86.elf", x86).string(), "not an ARM ELF file"},
      {"not an ELF at all", write_file("text.elf", "hello, world\n").string(), "no ELF magic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(run({c.path}), c.message);
  }
}

TEST_F(CommandTest, UsageErrorsExitWithTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"},
                                               {"--lines", "many"},
                                               {"--fault", "nosuch"},
                                               {"--trace"},
                                               {"a.elf", "b.elf"},
                                               {"--stats=yes"},
                                               {"--ms", "18446744074"},
                                               {"--lines", "0"},
                                               {"--stats", "--stats"}}) {
    SCOPED_TRACE(args.front());
    const Outcome o = run(args);
    EXPECT_EQ(o.status, board::kExitUsage);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_TRUE(o.out.empty());
  }
}

TEST_F(CommandTest, HelpListsTheOptionsAndTheFaultSwitches) {
  const Outcome o = run({"--help"});
  EXPECT_EQ(o.status, 0);
  for (const char* word :
       {"--lines", "--ms", "--temp", "--noise", "--fault", "--line-buffered", "--trace", "--stats",
        "--strict", "hse", "adrdy", build_paths::firmware_image,
        "5      it broke a hardware rule under --strict", "abnormal exit", "SYS_EXIT_EXTENDED",
        "143 SIGTERM"}) {
    EXPECT_NE(o.out.find(word), std::string::npos) << word;
  }
}

// The rules test image writes the reserved LATENCY 7 twice in break_rules: the broken rule is
// reported once, with the firmware's function, and counted at the end; --strict ends the run
// at it.
TEST_F(CommandTest, ABrokenHardwareRuleIsReportedOnceAndStrictEndsTheRunThere) {
  const std::string rule_line = "FLASH ACR: LATENCY 7 is reserved [latency-reserved]\n";
  const Outcome o = run({board_test::fixture_path("rules")});
  EXPECT_EQ(o.status, board::kExitOk) << o.err;
  std::istringstream err(o.err);
  std::string first, second, rest;
  std::getline(err, first);
  std::getline(err, second);
  EXPECT_EQ(first.rfind("virtual-board: hardware rule broken at 0.", 0), 0u) << o.err;
  EXPECT_NE(first.find(" ms in break_rules (0x"), std::string::npos) << o.err;
  EXPECT_TRUE(first.ends_with(rule_line.substr(0, rule_line.size() - 1))) << o.err;
  EXPECT_EQ(second, "virtual-board: 1 hardware rule broken, 2 times in all");
  EXPECT_FALSE(std::getline(err, rest)) << o.err;

  const Outcome strict = run({"--strict", board_test::fixture_path("rules")});
  EXPECT_EQ(strict.status, board::kExitRuleBroken) << strict.err;
  EXPECT_EQ(strict.err, first + "\n" +
                            "virtual-board: the run ended at the first broken hardware rule "
                            "(--strict)\n");

  const Outcome normal = run({"--strict", "--lines", "3", build_paths::firmware_image});
  EXPECT_EQ(normal.status, board::kExitOk) << normal.err;
  EXPECT_EQ(normal.err, "") << "the image breaks no rule";
}

TEST_F(CommandTest, LineBoundOnTheImageAndStatistics) {
  const Outcome o = run({"--lines", "3", "--stats", build_paths::firmware_image});
  EXPECT_EQ(o.status, 0) << o.err;
  std::istringstream lines(o.out);
  std::string first, second, third, rest;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_EQ(first, "Cal = 69 \r");
  EXPECT_EQ(second.rfind("ADC T = ", 0), 0u) << second;
  EXPECT_EQ(second, third);
  EXPECT_FALSE(std::getline(lines, rest));
  for (const char* word : {"instructions", "virtual time", "MMIO accesses", "exceptions taken",
                           "semihosting calls 4"}) {
    EXPECT_NE(o.err.find(word), std::string::npos) << o.err;
  }
}

TEST_F(CommandTest, ExitStatusesOfTheWaysARunEnds) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;  // on standard error, or nullptr for none
  };
  const Case cases[] = {
      {"a time bound", {"--ms", "5", build_paths::firmware_image}, board::kExitOk, nullptr},
      {"the application exits", {board_test::fixture_path("semihost")}, board::kExitOk, nullptr},
      {"a failure loop",
       {"--fault", "hse", "--ms", "200", build_paths::firmware_image},
       board::kExitHalted,
       "failure loop in SystemClock_Config (0x"},
      {"a fault handler",
       {board_test::fixture_path("fault")},
       board::kExitFault,
       "fault handler in hardfault_handler (0x"},
      {"the fault's cause and place",
       {board_test::fixture_path("fault")},
       board::kExitFault,
       ": unmapped read at 0x30000000 by the instruction at reset (0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.message) {
      EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    } else {
      EXPECT_TRUE(o.err.empty()) << o.err;
    }
  }
}

// The firmware asks to create a file on the host: it is refused, and no file appears.
TEST_F(CommandTest, FirmwareCannotOpenAHostFile) {
  const Outcome o = run({board_test::fixture_path("semihost")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "hello\nAzero\n");
  EXPECT_FALSE(fs::exists(dir / "semihosting-host-file.txt"));
}

TEST_F(CommandTest, TraceFileListsRegisterAccessesWithVirtualTime) {
  const Outcome o = run({"--lines", "2", "--trace", "trace.txt", build_paths::firmware_image});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string trace = slurp(dir / "trace.txt");
  EXPECT_NE(trace.find("write SCB CPACR"), std::string::npos);
  EXPECT_NE(trace.find("write SCB VTOR = 0x08000000"), std::string::npos);
  EXPECT_NE(trace.find("read ADC1 DR"), std::string::npos);
  EXPECT_NE(trace.find(" ms  "), std::string::npos);
  EXPECT_NE(trace.find("at cycle"), std::string::npos);

  const Outcome bad = run({"--trace", "/nonexistent/dir/trace.txt", build_paths::firmware_image});
  expect_refused(bad, "cannot write the trace");
}

// A reader that goes away ends the run quietly.
TEST_F(CommandTest, ClosedPipeEndsQuietly) {
  const std::string command = std::string(build_paths::virtual_board) + " " +
                              build_paths::firmware_image + " 2>" + (dir / "pipe-err").string();
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  EXPECT_STREQ(line, "Cal = 69 \r\n");
  const int status = ::pclose(pipe);  // closes our end while the board still writes
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(dir / "pipe-err"), "");
}

// SIGINT (Ctrl-C), SIGTERM and SIGHUP end a run at the next instruction: the statistics are
// printed, the trace and the (buffered) console file end with whole lines, and the status is
// 128 + the signal.
TEST_F(CommandTest, SignalsEndTheRunCleanly) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove(dir / "trace.txt");
    std::vector<std::string> all{build_paths::virtual_board, "--stats", "--trace", "trace.txt",
                                 build_paths::firmware_image};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "signal-out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "signal-err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(
        posix_spawn(&pid, build_paths::virtual_board, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The handlers are in place once the trace has its first lines; the console's first block
    // reaches its file a little later.
    auto has_bytes = [&](const char* name) {
      return fs::exists(dir / name) && !fs::is_empty(dir / name);
    };
    for (int i = 0; i < 1000 && !(has_bytes("trace.txt") && has_bytes("signal-out")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    const std::string err = slurp(dir / "signal-err");
    EXPECT_EQ(err.rfind("instructions ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const std::string trace = slurp(dir / "trace.txt");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    EXPECT_NE(trace.substr(trace.rfind('\n', trace.size() - 2) + 1).find(" at cycle "),
              std::string::npos);
    const std::string out = slurp(dir / "signal-out");
    EXPECT_EQ(out.rfind("Cal = 69 \r\n", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with("\r\n")) << "a console line cut short";
  }
}

// An output that cannot be written is one line naming it, and status 1.
TEST_F(CommandTest, OutputThatCannotBeWrittenIsAnError) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    const char* message;
  };
  const Case cases[] = {
      {"the console",
       {"--lines", "3", build_paths::firmware_image},
       "/dev/full",
       "virtual-board: cannot write standard output: No space left on device"},
      {"help", {"--help"}, "/dev/full", "cannot write standard output"},
      {"a bounded trace",
       {"--lines", "3", "--trace", "/dev/full", build_paths::firmware_image},
       "",
       "virtual-board: cannot write the trace to /dev/full: No space left on device"},
      {"an endless trace",
       {"--trace", "/dev/full", build_paths::firmware_image},
       "",
       "cannot write the trace to /dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.args, c.out);
    EXPECT_EQ(o.status, board::kExitError);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

// The side channel leaves standard output as it is: a row per line, in the file named.
TEST_F(CommandTest, ConsoleTimesGoToTheirFileAndNotToStandardOutput) {
  const Outcome plain = run({"--lines", "5", "--temp-profile", "0:25,3:85"});
  const Outcome timed =
      run({"--lines", "5", "--temp-profile", "0:25,3:85", "--console-times", "times.csv"});
  ASSERT_EQ(timed.status, 0) << timed.err;
  EXPECT_EQ(timed.out, plain.out);
  EXPECT_EQ(timed.err, "");
  const std::string csv = slurp(dir / "times.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6) << csv;
  EXPECT_NE(csv.find(",\"Cal = 69 \"\n"), std::string::npos) << csv;
  expect_refused(run({"--lines", "1", "--console-times", (dir / "no" / "t.csv").string()}),
                 "cannot write the console times");
}

// A guest that writes a console line of a gigabyte (40 KiB of zeros at a time): its row keeps
// the line's first bytes and says how many it left out, the board needs no more memory for the
// console times than without them, and a CSV reader gets back every byte of the next lines.
TEST_F(CommandTest, AHostileConsoleLineIsCutInItsRowAndEveryByteReadsBack) {
  const std::string image = board_test::fixture_path("flood");
  const Outcome plain = run({image}, "/dev/null");
  const Outcome timed = run({"--console-times", "times.csv", image}, "/dev/null");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(timed.status, 0) << timed.err;
  EXPECT_LT(timed.max_rss_kb, plain.max_rss_kb + 32 * 1024)
      << "without the times " << plain.max_rss_kb << " KiB";

  // Python's csv module as a reader: each row's field count, its text in hex, its other fields.
  const std::string reader =
      "import csv, sys\n"
      "for row in csv.reader(open(sys.argv[1], newline='', encoding='latin-1')):\n"
      "    print(len(row), row[1].encode('latin-1').hex(), *row[2:])\n";
  const Outcome read = run({"-c", reader, "times.csv"}, "", build_paths::system_python);
  ASSERT_EQ(read.status, 0) << read.err;
  const auto hex = [](const std::string& bytes) {
    std::string out;
    char two[3];
    for (const char c : bytes) {
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
      out += two;
    }
    return out;
  };
  std::string every_byte;
  for (int b = 0; b < 256; ++b) {
    if (b != '\n') every_byte.push_back(static_cast<char>(b));
  }
  const std::uint64_t flood = 25000ull * 40960;
  EXPECT_EQ(read.out, "2 " + hex("line") + "\n" + "3 " +
                          hex(std::string(chip::Console::kMaxTimedLine, '\0')) + " cut " +
                          std::to_string(flood - chip::Console::kMaxTimedLine) + "\n" + "2 " +
                          hex("ADC T = 1748") + "\n" + "2 " + hex(every_byte) + "\n");
}

// A guest that opens the console 100 000 times without closing it gets the bound's handles,
// then -1; each close frees one, so as many opens succeed again (its exit status: that count).
TEST_F(CommandTest, AGuestOpeningTheConsoleInALoopGetsABoundedSetOfHandles) {
  const Outcome o = run({board_test::fixture_path("handles")});
  EXPECT_EQ(o.status, static_cast<int>(board::sys::kMaxOpenHandles)) << o.err;
  EXPECT_NE(o.err.find("the firmware exited with status 16 in reset"), std::string::npos) << o.err;
}

// Every file the user names fails the same way when it cannot take its bytes: a line naming
// it, status 1, whether the run was bounded or ended by the failure.
TEST_F(CommandTest, EveryNamedOutputThatCannotBeWrittenIsOneLineAndStatusOne) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::string times =
      "virtual-board: cannot write the console times to /dev/full: No "
      "space left on device";
  const std::string trace =
      "virtual-board: cannot write the trace to /dev/full: No space left on device";
  const Case cases[] = {
      {"bounded console times", {"--lines", "3", "--console-times", "/dev/full"}, {times}},
      {"endless console times", {"--console-times", "/dev/full"}, {times}},
      {"both",
       {"--ms", "50", "--console-times", "/dev/full", "--trace", "/dev/full"},
       {trace, times}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back(build_paths::firmware_image);
    const Outcome o = run(args);
    EXPECT_EQ(o.status, board::kExitError);
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(o.err, expected);
  }
}

// Two outputs in one file, by any path to it, are refused before anything is written; a device
// such as /dev/null may take both.
TEST_F(CommandTest, TwoOutputsInOneFileAreAUsageError) {
  write_file("kept.txt", "kept");
  fs::create_directories(dir / "sub");
  fs::create_symlink("kept.txt", dir / "link.txt");
  fs::create_symlink("sub/new.txt", dir / "new-link.txt");
  fs::create_hard_link(dir / "kept.txt", dir / "hard.txt");
  struct Case {
    const char* what;
    std::string times, trace;
    const char* message;
  };
  const Case cases[] = {
      {"one name", "kept.txt", "kept.txt",
       "--console-times and --trace name the same file (kept.txt)"},
      {"a relative and an absolute path", "sub/../kept.txt", (dir / "kept.txt").string(),
       "--console-times and --trace name the same file (sub/../kept.txt)"},
      {"a symbolic link", "link.txt", "kept.txt",
       "--console-times and --trace name the same file (link.txt)"},
      {"a hard link", "hard.txt", "kept.txt",
       "--console-times and --trace name the same file (hard.txt)"},
      {"a link to a file still to be created", "new-link.txt", "./sub/new.txt",
       "--console-times and --trace name the same file (new-link.txt)"},
      {"standard output", "out", "trace.txt",
       "--console-times and standard output name the same file (out)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run({"--lines", "3", "--console-times", c.times, "--trace", c.trace,
                           build_paths::firmware_image});
    EXPECT_EQ(o.status, board::kExitUsage);
    EXPECT_EQ(o.err, "virtual-board: " + std::string(c.message) + "\n");
    EXPECT_EQ(slurp(dir / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(dir / "sub" / "new.txt"));
  }
  const Outcome devices = run({"--lines", "3", "--console-times", "/dev/null", "--trace",
                               "/dev/null", build_paths::firmware_image});
  EXPECT_EQ(devices.status, 0) << devices.err;
}

}  // namespace
