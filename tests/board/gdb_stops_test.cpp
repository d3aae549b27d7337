// Exact stops and a debugger's changes, with gdb-multiarch in batch mode and on the wire: a
// watched store is reported once, with its values, however the board got to it; going back to a
// watchpoint ends at the accessing instruction; stepping stays out of interrupt handlers unless
// switched to enter them; and what the debugger changed stays in the run when it goes back and
// forth.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "board_support.h"
#include "cmake/build_paths.h"
#include "gdb_support.h"

namespace {

using namespace gdb_test;

std::size_t matches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

std::uint32_t firmware_address(const std::string& name) {
  static const elf::File file = board_test::load_image(build_paths::firmware_image);
  return board_test::address_of(file, name);
}

// As the protocol writes numbers: in hex, or in 8 hex digits.
std::string hex(std::uint32_t v, bool eight = false) {
  char buf[16];
  std::snprintf(buf, sizeof buf, eight ? "%08x" : "%x", v);
  return buf;
}

// The PC of a 'p0f' reply (little-endian hex).
std::uint32_t pc_of(const std::string& reply) {
  std::uint32_t pc = 0;
  for (int i = 3; i >= 0; --i) pc = pc << 8 | std::stoul(reply.substr(2 * i, 2), nullptr, 16);
  return pc;
}

struct WatchStep {
  const char* name;
  const char* commands;  // from the breakpoint at the start of HAL_IncTick, over its store
};

void PrintTo(const WatchStep& c, std::ostream* os) {
  *os << c.name;
}

class GdbWatchedStore : public ::testing::TestWithParam<WatchStep> {};

// gdb steps over a watched instruction itself: the board stops before it, whatever ran up to it.
TEST_P(GdbWatchedStore, IsReportedOnceWithItsOldAndNewValue) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, std::string(R"(break HAL_IncTick
continue
watch uwTick
@@over
)") + GetParam().commands + R"(
@@after
print uwTick
x/i $pc - 2
kill)");
  const std::string over = section(out, "over"), after = section(out, "after");
  EXPECT_EQ(matches(over, "Hardware watchpoint 2: uwTick\\s+Old value = 0\\s+New value = 1\\s"), 1u)
      << out;
  EXPECT_EQ(matches(over, "Old value"), 1u) << out;
  EXPECT_TRUE(contains(after, "\\$1 = 1\n")) << out;
  // Just after the store, in HAL_IncTick.
  EXPECT_TRUE(contains(after, "HAL_IncTick[^>]*\\+[0-9]+>:\\s+str")) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, GdbWatchedStore,
                         ::testing::Values(WatchStep{"Stepi", "stepi 4"},
                                           WatchStep{"StepiOneByOne", "stepi\nstepi\nstepi\nstepi"},
                                           WatchStep{"Next", "next"}, WatchStep{"Step", "step"},
                                           WatchStep{"Continue", "continue"}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(GdbStops, ReverseContinueToAWatchpointStopsAtTheStoringInstruction) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, R"(break HAL_IncTick
continue
continue
delete
watch uwTick
@@back
reverse-continue
@@at
print uwTick
x/i $pc
stepi
print uwTick
kill)");
  EXPECT_TRUE(contains(section(out, "back"),
                       "Hardware watchpoint 2: uwTick\\s+Old value = 1\\s+New value = 0\\s"))
      << out;
  const std::string at = section(out, "at");
  EXPECT_TRUE(contains(at, "\\$1 = 0\n")) << out;
  EXPECT_TRUE(contains(at, "=> 0x[0-9a-f]+ <[^>]*HAL_IncTick[^>]*\\+[0-9]+>:\\s+str")) << out;
  EXPECT_TRUE(contains(at, "Old value = 0\\s+New value = 1\\s")) << "the store is still ahead\n"
                                                                 << out;
}

// Counts, over 600 `next`s in the converter's polling loop, the stops in handler mode. SysTick is
// made to fall due every 400 cycles so that the loop's steps meet it often; the conversion never
// ends, so every `next` is in the loop.
constexpr const char* kNexts = R"(set $i = 0
set $in = 0
while $i < 600
  next
  if ($xpsr & 0x1ff) != 0
    set $in = $in + 1
  end
  set $i = $i + 1
end
printf "stops in handlers: %d\n", $in
print uwTick > $ticks
set $ticks = uwTick)";

TEST(GdbStops, SteppingStaysOutOfInterruptHandlersUnlessSwitchedToEnterThem) {
  GdbBoard board({"--ms", "2000"});
  const std::string out = run_gdb(board, std::string(R"(monitor fault conv on
break HAL_ADC_PollForConversion
continue
delete
set *(unsigned int *)0xE000E014 = 400
set *(unsigned int *)0xE000E018 = 0
set $ticks = uwTick
@@held
)") + kNexts + R"(
@@switch
monitor step-interrupts
monitor step-interrupts on
monitor step-interrupts sometimes
@@taken
)" + kNexts + R"(
kill)");
  const std::string held = section(out, "held");
  EXPECT_TRUE(contains(held, "stops in handlers: 0\n")) << out;
  EXPECT_TRUE(contains(held, "\\$1 = true\n")) << "SysTick was taken between the steps\n" << out;
  const std::string taken = section(out, "taken");
  EXPECT_TRUE(contains(taken, "stops in handlers: [1-9][0-9]*\n")) << out;
  EXPECT_TRUE(contains(section(out, "switch"),
                       "stepping holds the interrupts back until the run goes on\n"
                       "stepping takes the interrupts that fall due \\(enters their handlers\\)\n"
                       "usage: monitor step-interrupts \\[on\\|off\\]\n"))
      << out;
}

// What the debugger changed is an input of the run: going back before it and forward again
// applies it again at its moment.
TEST(GdbStops, AMemoryWriteSurvivesGoingBackToResetAndForwardAgain) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, R"(break HAL_IncTick
continue
reverse-continue
continue
set var uwTick = 100
stepi 4
@@stepped
print uwTick
reverse-stepi
print uwTick
reverse-continue
print uwTick
reverse-continue
@@start
print uwTick
continue
continue
@@again
print uwTick
kill)");
  // Before the store, after it, and at the breakpoint where the write was made.
  EXPECT_TRUE(contains(section(out, "stepped"), "\\$1 = 101\n[^$]*\\$2 = 100\n[^$]*\\$3 = 100\n"))
      << out;
  EXPECT_TRUE(contains(section(out, "start"), "\\$4 = 0\n")) << out;
  EXPECT_TRUE(contains(section(out, "again"), "\\$5 = 101\n")) << out;
}

TEST(GdbStops, MonitorTempStaysInEffectAfterGoingBackAndForth) {
  GdbBoard board({"--ms", "20"});
  run_gdb(board, R"(break HAL_ADC_GetValue
continue
continue
continue
monitor temp 100
delete
break HAL_ADC_GetValue
ignore 2 20
continue
delete
reverse-continue
continue)");
  EXPECT_EQ(board.process().wait(30s), 0) << board.err();
  // Three readings at the start's temperature (the third converted before the change), then
  // every one at 100 degrees, also those first made after going back.
  const std::string out = board.out();
  EXPECT_TRUE(contains(out, "^Cal = [0-9]+ *\r\n(ADC T = 1748\r\n){3}(ADC T = 1374\r\n){100,}$"))
      << out.substr(0, 400);
}

TEST(GdbStops, BackFromAFaultAfterAPcChangeIsWhereThePcWasSet) {
  GdbBoard board({"--ms", "20"});
  const std::string out = run_gdb(board, R"(break main
continue
set $pc = 0x30000000
stepi
@@fault
info registers pc
reverse-stepi
@@back
info registers pc
reverse-stepi
@@before
info registers pc
stepi
stepi
@@again
info registers pc
kill)");
  EXPECT_TRUE(contains(section(out, "fault"), "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <HardFault_Handler"))
      << out;
  EXPECT_TRUE(contains(section(out, "back"), "pc +0x30000000 +0x30000000\n")) << out;
  // Before the change: the call of main.
  EXPECT_TRUE(contains(section(out, "before"), "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <runtime_start"))
      << out;
  EXPECT_TRUE(contains(section(out, "again"), "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <HardFault_Handler"))
      << out;
}

// On the wire: the stop replies of a step over a watched store, forwards (with the step packets
// gdb sends) and back.
TEST(GdbStopsProtocol, AStepOntoAWatchedStoreStopsBeforeItAndGoingBackStopsAfterIt) {
  const std::uint32_t inc_tick = firmware_address("_Z11HAL_IncTickv");
  const std::uint32_t tick = firmware_address("uwTick");
  const std::string watch = "Z2," + hex(tick) + ",4";
  for (const std::string step : {"s", "vCont;s:1"}) {
    SCOPED_TRACE(step);
    GdbBoard board({"--ms", "20"});
    Client c(board.port());
    ASSERT_TRUE(c.connected());
    ASSERT_EQ(c.request("Z1," + hex(inc_tick) + ",2").second, "OK");
    ASSERT_EQ(c.request("vCont;c").second, "T05hwbreak:;");
    ASSERT_EQ(c.request("z1," + hex(inc_tick) + ",2").second, "OK");
    ASSERT_EQ(c.request(watch).second, "OK");
    std::uint32_t pc = inc_tick;
    std::string reply;
    for (int i = 0; i < 8 && (reply = c.request(step).second) == "T05"; ++i) {
      pc = pc_of(c.request("p0f").second);
    }
    ASSERT_EQ(reply, "T05watch:" + hex(tick, true) + ";");
    const std::uint32_t store = pc_of(c.request("p0f").second);
    EXPECT_EQ(store, pc) << "the store has not run";
    EXPECT_EQ(c.request("m" + hex(tick) + ",4").second, "00000000");
    // gdb takes the watchpoint off and steps over the store.
    ASSERT_EQ(c.request("z2," + hex(tick) + ",4").second, "OK");
    ASSERT_EQ(c.request(step).second, "T05");
    EXPECT_EQ(c.request("m" + hex(tick) + ",4").second, "01000000");
    const std::uint32_t after = pc_of(c.request("p0f").second);
    ASSERT_EQ(c.request(watch).second, "OK");
    // Back: the stop is just after the store, and one step back is at it.
    ASSERT_EQ(c.request("bc").second, "T05watch:" + hex(tick, true) + ";");
    EXPECT_EQ(pc_of(c.request("p0f").second), after);
    ASSERT_EQ(c.request("bs").second, "T05");
    EXPECT_EQ(pc_of(c.request("p0f").second), store);
    EXPECT_EQ(c.request("m" + hex(tick) + ",4").second, "00000000");
  }
}

TEST(GdbStopsProtocol, AWriteAfterGoingBackIsKeptByTheStepsBackAfterIt) {
  const std::uint32_t tick = firmware_address("uwTick");
  const std::string breakpoint = "," + hex(firmware_address("_Z11HAL_IncTickv")) + ",2";
  GdbBoard board({"--ms", "20"});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  auto ticks = [&] { return c.request("m" + hex(tick) + ",4").second; };
  // As gdb goes on from a breakpoint: off, a step, on again.
  auto go_on = [&] {
    EXPECT_EQ(c.request("z1" + breakpoint).second, "OK");
    EXPECT_EQ(c.request("s").second, "T05");
    EXPECT_EQ(c.request("Z1" + breakpoint).second, "OK");
    return c.request("c").second;
  };
  ASSERT_EQ(c.request("Z1" + breakpoint).second, "OK");
  ASSERT_EQ(c.request("c").second, "T05hwbreak:;");
  ASSERT_EQ(go_on(), "T05hwbreak:;");
  ASSERT_EQ(c.request("bc").second, "T05hwbreak:;");
  // Back at the first tick, with the second one's run ahead: the write makes another run.
  ASSERT_EQ(c.request("M" + hex(tick) + ",4:02000000").second, "OK");
  ASSERT_EQ(c.request("z1" + breakpoint).second, "OK");
  for (int i = 0; i < 4; ++i) ASSERT_EQ(c.request("s").second, "T05");
  EXPECT_EQ(ticks(), "03000000");
  ASSERT_EQ(c.request("bs").second, "T05");
  EXPECT_EQ(ticks(), "02000000");
  ASSERT_EQ(c.request("Z1" + breakpoint).second, "OK");
  ASSERT_EQ(c.request("bc").second, "T05hwbreak:;");
  EXPECT_EQ(ticks(), "02000000") << "the write is made at this place";
  ASSERT_EQ(c.request("bc").second, "T05replaylog:begin;");
  EXPECT_EQ(ticks(), "00000000");
  ASSERT_EQ(c.request("c").second, "T05hwbreak:;");
  EXPECT_EQ(ticks(), "02000000");
  ASSERT_EQ(go_on(), "T05hwbreak:;");
  EXPECT_EQ(ticks(), "03000000") << "the second tick's run is the changed one";
}

}  // namespace
