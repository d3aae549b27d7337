// Coverage and profiles of images on the board: a small image's branches taken and not taken
// and its call tree's cycles, exactly; the real image's start-up and handler lines executed, its
// profile adding up to the run's CPU cycles, both files as the tools read them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board_support.h"
#include "cmake/build_paths.h"
#include "profile/coverage.h"
#include "profile/image.h"
#include "profile/recorder.h"

namespace {

namespace fs = std::filesystem;
using board_test::address_of;
using board_test::fixture_path;
using board_test::load_image;

// What an lcov tracefile says of each source file: DA counts by line, BRDA counts ("-" as -1)
// by line, in order.
struct LcovFile {
  std::map<unsigned, long long> lines;
  std::map<unsigned, std::vector<long long>> branches;
  std::map<std::string, std::string> totals;  // LF, LH, BRF, BRH
};

std::map<std::string, LcovFile> parse_lcov(const std::string& text) {
  std::map<std::string, LcovFile> files;
  std::istringstream in(text);
  std::string line;
  LcovFile* f = nullptr;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
    if (key == "SF") f = &files[value];
    if (!f) continue;
    if (key == "DA") {
      f->lines[std::stoul(value)] = std::stoll(value.substr(value.find(',') + 1));
    } else if (key == "BRDA") {
      const std::string taken = value.substr(value.rfind(',') + 1);
      f->branches[std::stoul(value)].push_back(taken == "-" ? -1 : std::stoll(taken));
    } else if (key == "LF" || key == "LH" || key == "BRF" || key == "BRH") {
      f->totals[key] = value;
    }
  }
  return files;
}

// What a callgrind file says: each function's own cycles, each call's count and inclusive
// cycles by (caller, callee), and its totals.
struct Callgrind {
  std::map<std::string, long long> own;
  std::map<std::pair<std::string, std::string>, std::pair<long long, long long>> calls;
  long long totals = -1;
};

Callgrind parse_callgrind(const std::string& text) {
  Callgrind c;
  std::istringstream in(text);
  std::string line, fn, cfn;
  bool call_cost = false;
  long long call_count = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("totals: ")) c.totals = std::stoll(line.substr(8));
    if (line.starts_with("fn=")) fn = line.substr(3);
    if (line.starts_with("cfn=")) cfn = line.substr(4);
    if (line.starts_with("calls=")) {
      call_count = std::stoll(line.substr(6));
      call_cost = true;
      continue;
    }
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    const long long cost = std::stoll(line.substr(line.find(' ') + 1));
    if (call_cost) {
      auto& [count, inclusive] = c.calls[{fn, cfn}];
      count += call_count;
      inclusive += cost;
      call_cost = false;
    } else {
      c.own[fn] += cost;
    }
  }
  return c;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture image run to its exit with a recorder, and both files as text.
class CallsImage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    lines = profile::Image::read(fixture_path("calls"), error);
    ASSERT_TRUE(lines) << error;
    recorder = std::make_unique<profile::Recorder>(*lines, 0, board::kFlashSize, board::kFlashBase);
    board::Board b(elf);
    b.observe(recorder.get());
    const board::RunResult r = b.run();
    ASSERT_EQ(r.stop, board::Stop::Exit) << r.where;
    cycles = b.stats().cycles;
    lcov =
        write([&](std::FILE* out) { profile::write_lcov(out, *lines, recorder->counts(), "t"); });
    callgrind = write([&](std::FILE* out) { recorder->profile().write(out, "calls"); });
  }
  template <typename F>
  static std::string write(F f) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&data, &size);
    f(out);
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
  }
  unsigned line_of(const std::string& symbol) const {
    const profile::LineRange* r = lines->range_at(address_of(elf, symbol));
    EXPECT_NE(r, nullptr) << symbol;
    return r ? r->line : 0;
  }

  elf::File elf = load_image(fixture_path("calls"));
  std::optional<profile::Image> lines;
  std::unique_ptr<profile::Recorder> recorder;
  std::uint64_t cycles = 0;
  std::string lcov, callgrind;
};

TEST_F(CallsImage, BranchesTakenAndNotTakenAndLinesNotRun) {
  const auto files = parse_lcov(lcov);
  ASSERT_EQ(files.size(), 1u) << lcov;
  const LcovFile& f = files.begin()->second;
  EXPECT_TRUE(files.begin()->first.ends_with("calls.S"));
  struct Case {
    const char* symbol;
    long long executed;
    std::vector<long long> taken_not_taken;
  };
  for (const Case& c : {Case{"never_taken", 1, {0, 1}}, Case{"always_taken", 1, {1, 0}},
                        Case{"skipped", 0, {}}, Case{"it_site", 1, {1, 0}}}) {
    SCOPED_TRACE(c.symbol);
    const unsigned line = line_of(c.symbol);
    ASSERT_TRUE(f.lines.contains(line));
    EXPECT_EQ(f.lines.at(line), c.executed);
    const auto b = f.branches.find(line);
    EXPECT_EQ(b == f.branches.end() ? std::vector<long long>{} : b->second, c.taken_not_taken);
  }
  EXPECT_EQ(f.totals.at("BRF"), "6");
  EXPECT_EQ(f.totals.at("BRH"), "3");
}

TEST_F(CallsImage, CallTreeCyclesExactly) {
  const Callgrind c = parse_callgrind(callgrind);
  EXPECT_EQ(c.totals, static_cast<long long>(cycles));
  long long own = 0;
  for (const auto& [fn, cost] : c.own) own += cost;
  EXPECT_EQ(own, c.totals);
  // Each instruction is a cycle: leaf 3 a call, middle 3 and its call of leaf, tail 2 and its
  // tail call of leaf; PendSV's entry 12 and return 10, its handler 2.
  EXPECT_EQ(c.own.at("leaf"), 9);
  EXPECT_EQ(c.own.at("middle"), 3);
  EXPECT_EQ(c.own.at("tail"), 2);
  EXPECT_EQ(c.own.at("exception 14 (PendSV)"), 22);
  EXPECT_EQ(c.own.at("pendsv_handler"), 2);
  using Call = std::pair<long long, long long>;
  const std::map<std::pair<std::string, std::string>, Call> expected{
      {{"reset", "leaf"}, {1, 3}},  {{"reset", "middle"}, {1, 6}},
      {{"middle", "leaf"}, {1, 3}}, {{"reset", "tail"}, {1, 5}},
      {{"tail", "leaf"}, {1, 3}},   {{"exception 14 (PendSV)", "pendsv_handler"}, {1, 2}}};
  EXPECT_EQ(c.calls, expected);
}

// The real image through the program: the files it writes, their totals against --stats.
class RealImage : public ::testing::Test {
 protected:
  RealImage()
      : dir(fs::temp_directory_path() /
            ("profile-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::create_directories(dir);
  }
  ~RealImage() override { fs::remove_all(dir); }
  int run(const std::string& args) const {
    const std::string command = "cd " + dir.string() + " && " + build_paths::virtual_board + " " +
                                args + " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir;
};

long long stats_cycles(const std::string& err) {
  const auto at = err.find("CPU cycles ");
  return at == std::string::npos ? -1 : std::stoll(err.substr(at + 11));
}

TEST_F(RealImage, StartUpAndHandlerLinesExecutedAndProfileAddsUpToTheCycles) {
  ASSERT_EQ(run(std::string("--ms 5 --stats --coverage c.info --profile p.out ") +
                build_paths::firmware_image),
            0)
      << slurp(dir / "err.txt");
  const long long cycles = stats_cycles(slurp(dir / "err.txt"));
  ASSERT_GT(cycles, 0);
  const Callgrind c = parse_callgrind(slurp(dir / "p.out"));
  EXPECT_EQ(c.totals, cycles);
  EXPECT_GT(c.own.at("exception 15 (SysTick)"), 0);
  EXPECT_GT(c.calls.at({"exception 15 (SysTick)", "SysTick_Handler"}).first, 0);
  const auto files = parse_lcov(slurp(dir / "c.info"));
  // Files of the image's own start-up, vector table (its reset entry) and handlers.
  for (const char* name : {"startup/runtime_start.cpp", "startup/vectors.cpp",
                           "startup/syscalls.cpp", "app/handlers.cpp"}) {
    SCOPED_TRACE(name);
    const auto f = std::find_if(files.begin(), files.end(),
                                [&](const auto& kv) { return kv.first.ends_with(name); });
    ASSERT_NE(f, files.end());
    long long executed = 0;
    for (const auto& [line, count] : f->second.lines) executed += count > 0;
    EXPECT_GT(executed, 0);
  }
  // callgrind_annotate reads it and finds the same total.
  const std::string annotate =
      "callgrind_annotate " + (dir / "p.out").string() + " > " + (dir / "a.txt").string();
  ASSERT_EQ(std::system(annotate.c_str()), 0);
  std::string total = std::to_string(cycles);
  for (int i = static_cast<int>(total.size()) - 3; i > 0; i -= 3) total.insert(i, ",");
  EXPECT_NE(slurp(dir / "a.txt").find(total + " (100.0%)  PROGRAM TOTALS"), std::string::npos)
      << slurp(dir / "a.txt");
}

// Every fault switch ends its run another way; both files are complete and add up all the same.
TEST_F(RealImage, EveryEndWritesCompleteFiles) {
  for (const char* args :
       {"--fault hse --ms 30", "--fault conv --ms 30", "--lines 3", "--fault cal --ms 30"}) {
    SCOPED_TRACE(args);
    run(std::string(args) + " --stats --coverage c.info --profile p.out " +
        build_paths::firmware_image);
    const std::string err = slurp(dir / "err.txt");
    EXPECT_EQ(parse_callgrind(slurp(dir / "p.out")).totals, stats_cycles(err)) << err;
    const std::string info = slurp(dir / "c.info");
    EXPECT_TRUE(info.ends_with("end_of_record\n"));
  }
}

TEST_F(RealImage, FilesThatCannotBeWritten) {
  for (const char* option : {"--coverage", "--profile"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(
        run(std::string(option) + " /nonexistent/dir/f --lines 1 " + build_paths::firmware_image),
        1);
    const std::string err = slurp(dir / "err.txt");
    EXPECT_NE(err.find("/nonexistent/dir/f"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(
        run(std::string(option) + " same --trace same --lines 1 " + build_paths::firmware_image),
        2);
  }
}

}  // namespace
