// The virtual-board program as a user runs it: bad inputs, options, exit statuses, standard
// output and error, the trace file, a closed pipe and Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    dir = fs::temp_directory_path() /
          ("virtual-board-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  ~CommandTest() override { fs::remove_all(dir); }

  // Runs the program with `args` in the test's own directory.
  Outcome run(const std::vector<std::string>& args) const {
    std::vector<std::string> all{VIRTUAL_BOARD};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome o;
    if (posix_spawn(&pid, VIRTUAL_BOARD, &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

  fs::path dir;
};

// One line on standard error, and exit status 1.
void expect_refused(const Outcome& o, const std::string& part) {
  EXPECT_EQ(o.status, board::kExitError);
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_NE(o.err.find(part), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

TEST_F(CommandTest, BadImageFilesGetOneClearLine) {
  const std::string real = slurp(FIRMWARE_IMAGE);
  ASSERT_GT(real.size(), 1000u);
  std::string x86 = real;
  x86[18] = 3;  // e_machine: Intel 80386
  x86[19] = 0;
  struct Case {
    const char* what;
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"no file", (dir / "missing.elf").string(), "missing.elf: cannot open"},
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
                                               {"--stats=yes"}}) {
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
  for (const char* word : {"--lines", "--ms", "--temp", "--noise", "--fault", "--trace", "--stats",
                           "hse", "adrdy", FIRMWARE_IMAGE}) {
    EXPECT_NE(o.out.find(word), std::string::npos) << word;
  }
}

TEST_F(CommandTest, LineBoundOnTheImageAndStatistics) {
  const Outcome o = run({"--lines", "3", "--stats", FIRMWARE_IMAGE});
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
      {"a time bound", {"--ms", "5", FIRMWARE_IMAGE}, board::kExitOk, nullptr},
      {"the application exits", {board_test::fixture_path("semihost")}, board::kExitOk, nullptr},
      {"a failure loop",
       {"--fault", "hse", "--ms", "200", FIRMWARE_IMAGE},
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
  const Outcome o = run({"--lines", "2", "--trace", "trace.txt", FIRMWARE_IMAGE});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string trace = slurp(dir / "trace.txt");
  EXPECT_NE(trace.find("write SCB CPACR"), std::string::npos);
  EXPECT_NE(trace.find("write SCB VTOR = 0x08000000"), std::string::npos);
  EXPECT_NE(trace.find("read ADC1 DR"), std::string::npos);
  EXPECT_NE(trace.find(" ms  "), std::string::npos);
  EXPECT_NE(trace.find("at cycle"), std::string::npos);

  const Outcome bad = run({"--trace", "/nonexistent/dir/trace.txt", FIRMWARE_IMAGE});
  expect_refused(bad, "cannot write the trace");
}

// A reader that goes away ends the run quietly; so does Ctrl-C.
TEST_F(CommandTest, ClosedPipeAndInterruptEndQuietly) {
  {
    const std::string command =
        std::string(VIRTUAL_BOARD) + " " + FIRMWARE_IMAGE + " 2>" + (dir / "pipe-err").string();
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
  {
    std::vector<std::string> all{VIRTUAL_BOARD, FIRMWARE_IMAGE};
    std::vector<char*> argv{all[0].data(), all[1].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "int-err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, VIRTUAL_BOARD, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), board::kExitInterrupted);
    EXPECT_EQ(slurp(dir / "int-err"), "");
  }
}

}  // namespace
