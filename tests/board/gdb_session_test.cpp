// gdb-multiarch in batch mode against the board's GDB server, on the real image: stops at
// breakpoints and watchpoints where the source says, the fault switches at run time, going
// back, and a run that goes on after the debugger leaves exactly as it would have without one.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "board_support.h"
#include "cmake/build_paths.h"
#include "gdb_support.h"

namespace {

using namespace gdb_test;

// The lines of `info registers`: a name and its value.
std::string register_lines(const std::string& text) {
  static const std::regex line("^[a-z0-9]+ +0x[0-9a-f]+ .*$", std::regex::multiline);
  std::string out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    out += it->str() + "\n";
  }
  return out;
}

// The program without a debugger: standard output and the statistics line.
struct PlainRun {
  std::string out, stats;
  int status = -1;
};
PlainRun plain_run(const std::vector<std::string>& args) {
  const test::ScratchDir dir("virtual-board-plain");
  std::vector<std::string> all{build_paths::virtual_board, "--stats"};
  all.insert(all.end(), args.begin(), args.end());
  PlainRun r;
  {
    Process p(all, dir / "out", dir / "err");
    r.status = p.wait(60s).value_or(-1);
  }
  r.out = slurp(dir / "out");
  r.stats = slurp(dir / "err");
  return r;
}

TEST(GdbSession, AtMainTheClockIsTheResetOneAndAtTheFirstConversionTheFullOne) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, R"(break main
continue
@@main
print SystemCoreClock
print hadc1
break HAL_ADC_Start
continue
@@start
print SystemCoreClock
kill)");
  EXPECT_TRUE(contains(section(out, "main"), "\\$1 = 8000000\n")) << out;
  const std::string handle = section(out, "main");
  const auto fields = handle.find("$2 = {");
  ASSERT_NE(fields, std::string::npos) << out;
  const std::string value = handle.substr(fields, handle.find('\n', fields) - fields);
  EXPECT_FALSE(contains(value.substr(6), "[1-9]")) << "hadc1 is all zero: " << value;
  EXPECT_TRUE(contains(out, "Breakpoint 2, HAL_ADC_Start")) << out;
  EXPECT_TRUE(contains(section(out, "start"), "\\$3 = 72000000\n")) << out;
  EXPECT_EQ(board.process().wait(10s), 0);
}

struct WatchCase {
  const char* name;
  const char* command;
  const char* stop;      // what gdb says about the hit
  const char* function;  // the frame it stops in
};

void PrintTo(const WatchCase& c, std::ostream* os) {
  *os << c.name;
}

class GdbWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(GdbWatch, StopsInTheCodeThatMadeTheAccess) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, std::string(GetParam().command) + R"(
@@hit
continue
bt 1
kill)");
  const std::string hit = section(out, "hit");
  EXPECT_TRUE(contains(hit, GetParam().stop)) << out;
  EXPECT_TRUE(contains(hit, std::string("#0 +(0x[0-9a-f]+ in )?") + GetParam().function)) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GdbWatch,
    ::testing::Values(
        WatchCase{"UwTickWrittenByTheTick", "watch uwTick",
                  "Hardware watchpoint 1: uwTick\\s+Old value = 0\\s+New value = 1", "HAL_IncTick"},
        // ADC1 CR, written first when the driver turns the regulator on.
        WatchCase{"Adc1CrWrittenByTheDriver", "watch *(unsigned int *)0x50000008",
                  "Hardware watchpoint 1: \\*\\(unsigned int \\*\\)0x50000008", "HAL_ADC"},
        // ADC1 DR, read by the driver for each reading.
        WatchCase{"Adc1DrReadByTheDriver", "rwatch *(unsigned int *)0x50000040",
                  "Hardware read watchpoint 1: \\*\\(unsigned int \\*\\)0x50000040\\s+Value = ",
                  "HAL_ADC_GetValue"}),
    [](const auto& c) { return std::string(c.param.name); });

// The debugger's reads are not the firmware's: a whole converter block read at reset, while its
// clock is off, and the watch on its CR (set up and checked with reads of that register) break no
// hardware rule, so a --strict run goes on to its bound with the console of a run without gdb.
TEST(GdbSession, TheDebuggersAccessesBreakNoRuleUnderStrict) {
  GdbBoard board({"--lines", "3", "--strict"});
  const std::string out = run_gdb(board, R"(@@block
x/48xw 0x50000000
watch *(unsigned int *)0x50000008
@@hit
continue
@@end
delete
continue)");
  const std::string block = section(out, "block");
  EXPECT_TRUE(
      contains(block, "^0x50000000:\\s+0x00000000\\s+0x00000000\\s+0x00000000\\s+0x00000000\n"))
      << out;
  EXPECT_TRUE(contains(block, "\n0x500000b0:(\\s+0x[0-9a-f]{8}){4}\n")) << out;
  EXPECT_TRUE(
      contains(section(out, "hit"), "Hardware watchpoint 1: \\*\\(unsigned int \\*\\)0x50000008"))
      << out;
  EXPECT_TRUE(contains(section(out, "end"), "exited normally")) << out;
  EXPECT_EQ(board.process().wait(30s), 0) << board.err();
  EXPECT_EQ(board.err().find("hardware rule"), std::string::npos) << board.err();
  const PlainRun plain = plain_run({"--lines", "3", "--strict", build_paths::firmware_image});
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(board.out(), plain.out);
}

TEST(GdbSession, AConversionFaultTurnedOnAtRunTimeLeavesTheCalibrationLineOnly) {
  GdbBoard board({"--ms", "60"});
  const std::string out = run_gdb(board, R"(monitor fault conv on
continue)");
  EXPECT_TRUE(contains(out, "fault conv on")) << out;
  EXPECT_TRUE(contains(out, "exited normally")) << out;
  EXPECT_EQ(board.process().wait(10s), 0);
  EXPECT_TRUE(contains(board.out(), "^Cal = [0-9]+ *\r?\n$")) << board.out();
}

TEST(GdbSession, ReverseStepiReturnsToThePreviousPcWithThePreviousRegisters) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, R"(break HAL_ADC_Start
continue
stepi 7
@@before
info registers
stepi
@@after
info registers
reverse-stepi
@@back
info registers
kill)");
  const std::string before = section(out, "before"), after = section(out, "after"),
                    back = section(out, "back");
  EXPECT_TRUE(contains(before, "\npc +0x8")) << out;
  EXPECT_TRUE(contains(before, "\nmsp +0x2")) << out;
  EXPECT_NE(register_lines(after), register_lines(before));
  EXPECT_EQ(register_lines(back), register_lines(before)) << out;
}

TEST(GdbSession, ReverseContinueStopsAtEachEarlierBreakpointHitAndThenAtTheStart) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, R"(break HAL_IncTick
continue
continue
continue
@@third
print uwTick
@@second
reverse-continue
print uwTick
reverse-continue
@@start
reverse-continue
info registers pc
kill)");
  EXPECT_TRUE(contains(section(out, "third"), "\\$1 = 2\n")) << out;
  EXPECT_TRUE(contains(section(out, "second"), "Breakpoint 1, HAL_IncTick")) << out;
  EXPECT_TRUE(contains(section(out, "second"), "\\$2 = 1\n")) << out;
  EXPECT_TRUE(contains(section(out, "start"), "No more reverse-execution history")) << out;
  EXPECT_TRUE(contains(section(out, "start"), "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler"))
      << out;
}

TEST(GdbSession, ReverseFinishAndReverseStepGoBackToTheCaller) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, R"(break HAL_ADC_PollForConversion
continue
delete
next
next
@@finish
reverse-finish
bt 1
break HAL_ADC_GetValue
continue
delete
@@step
reverse-step
bt 1
kill)");
  // Back at the call instruction in main (inside its line), and then at the line of the call.
  EXPECT_TRUE(contains(section(out, "finish"),
                       "#0  0x[0-9a-f]+ in main \\(\\) at [^\n]*main\\.cpp:[0-9]+\n"))
      << out;
  EXPECT_TRUE(contains(section(out, "step"), "#0  main \\(\\) at [^\n]*main\\.cpp:[0-9]+\n"))
      << out;
}

TEST(GdbSession, DetachedTheRunGoesOnToItsBoundAsWithoutADebugger) {
  GdbBoard board({"--ms", "30", "--stats"});
  const std::string out = run_gdb(board, R"(break HAL_ADC_GetValue
continue
watch uwTick
continue
delete
stepi 20
reverse-stepi 5
monitor time
detach)");
  EXPECT_TRUE(contains(out, "Remote target\\) detached")) << out;
  EXPECT_EQ(board.process().wait(30s), 0) << board.err();
  const PlainRun plain = plain_run({"--ms", "30", build_paths::firmware_image});
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(board.out(), plain.out);
  EXPECT_TRUE(board.err().ends_with(plain.stats)) << board.err() << "\nwithout gdb:\n"
                                                  << plain.stats;
}

TEST(GdbSession, MonitorCommands) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, R"(monitor help
@@time
monitor time
monitor time
@@regs
break HAL_ADC_Start
continue
monitor regs adc1
monitor regs UART9
@@reset
monitor reset
maintenance flush register-cache
info registers pc
monitor stats
monitor temp hot
monitor frobnicate
kill)");
  for (const char* command : {"reset", "time", "stats", "fault NAME on\\|off", "temp C",
                              "trace FILE\\|off", "regs PERIPHERAL"}) {
    EXPECT_TRUE(contains(out, std::string("\n") + command + " +[a-z]")) << command << "\n" << out;
  }
  // Time stands still while halted.
  const std::string times = section(out, "time");
  const auto first = times.substr(0, times.find('\n'));
  EXPECT_TRUE(contains(first, "^virtual time 0\\.000000 ms, 0 CPU cycles")) << times;
  EXPECT_EQ(times.substr(first.size() + 1, first.size()), first);
  const std::string regs = section(out, "regs");
  EXPECT_TRUE(contains(regs, "ADC1 CR = 0x[0-9A-F]{8}\n")) << regs;
  EXPECT_TRUE(contains(regs, "ADC1 DR = 0x[0-9A-F]{8}\n")) << regs;
  EXPECT_TRUE(contains(regs, "no peripheral 'UART9' \\(one of PWR, RCC")) << regs;
  const std::string reset = section(out, "reset");
  EXPECT_TRUE(contains(reset, "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler")) << reset;
  EXPECT_TRUE(contains(reset, "instructions 0, virtual time 0\\.000000 ms")) << reset;
  EXPECT_TRUE(contains(reset, "usage: monitor temp C")) << reset;
  EXPECT_TRUE(contains(reset, "unknown monitor command 'frobnicate'")) << reset;
}

struct StopCase {
  const char* name;
  std::vector<std::string> args;
  std::string image;
  const char* signal;
  const char* why;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class GdbFirmwareStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(GdbFirmwareStop, StopsWithItsSignalAndSaysWhy) {
  const StopCase& c = GetParam();
  GdbBoard board(c.args, c.image);
  const std::string out = run_gdb(board, R"(continue
@@why
monitor why
kill)",
                                  c.image);
  EXPECT_TRUE(contains(out, std::string("received signal ") + c.signal)) << out;
  EXPECT_TRUE(contains(section(out, "why"), c.why)) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GdbFirmwareStop,
    ::testing::Values(
        StopCase{"FaultHandler",
                 {},
                 board_test::fixture_path("fault"),
                 "SIGSEGV",
                 "the firmware stopped in a fault handler in hardfault_handler"},
        // No HSE: the clock set-up gives up after its timeout and stops in a failure loop.
        StopCase{"FailureLoop",
                 {"--fault", "hse", "--ms", "300"},
                 build_paths::firmware_image,
                 "SIGTRAP",
                 "the firmware stopped in a failure loop in SystemClock_Config"}),
    [](const auto& c) { return std::string(c.param.name); });

// `monitor trace` names an output as --trace does: a file that is already another output is
// refused, and one that cannot take the trace ends the run and the program with one line.
TEST(GdbSession, MonitorTraceFailsAsTheTraceOptionDoes) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, "monitor trace " + (board.dir() / "out").string() +
                                             "\nmonitor trace /dev/full\ncontinue\ndetach");
  EXPECT_TRUE(contains(out,
                       "cannot trace to .*/out: standard output and monitor trace name the "
                       "same file"))
      << out;
  EXPECT_TRUE(contains(out, "tracing register accesses to /dev/full")) << out;
  EXPECT_EQ(board.process().wait(30s), 1) << board.err();
  EXPECT_TRUE(board.err().ends_with(
      "virtual-board: cannot write the trace to /dev/full: No space left on device\n"))
      << board.err();
}

}  // namespace
