// The board as a GDB target, driven directly: going back one instruction at a time and forward
// again gives the same states, leaves the history as it was and prints nothing twice; the
// oldest point kept is where going back ends.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "board/gdb/board_target.h"
#include "board/gdb/session.h"
#include "board_support.h"
#include "chipmodel/decimal.h"
#include "chipmodel/run_options.h"
#include "chipmodel/temperature_profile.h"
#include "cmake/build_paths.h"
#include "core/timing.h"

namespace {

using Why = gdb::Stopped::Why;

const elf::File& image() {
  static const elf::File file = board_test::load_image(build_paths::firmware_image);
  return file;
}

std::vector<std::uint64_t> registers(gdb::Target& t) {
  std::vector<std::uint64_t> r;
  for (int n = 0; n < gdb::kRegisterCount; ++n) r.push_back(t.read_register(n));
  return r;
}

// From here `steps` instructions forward, each one changing the registers, as many back one at a
// time and forward again: the same states each way, no checkpoint left behind, nothing printed
// twice.
void back_and_forth(board::Board& board, gdb::BoardTarget& target, int steps) {
  std::vector<std::vector<std::uint64_t>> forward;
  std::vector<std::uint64_t> positions;
  std::vector<chip::Cycles> times;
  for (int i = 0; i < steps; ++i) {
    forward.push_back(registers(target));
    positions.push_back(board.instructions());
    times.push_back(board.chip().now());
    ASSERT_EQ(target.resume(true).why, Why::Step);
    ASSERT_NE(registers(target), forward.back()) << "step " << i;
  }
  const std::uint64_t end = board.instructions();
  const std::string console = board.console().captured();
  const std::size_t checkpoints = target.checkpoints();
  for (int i = steps - 1; i >= 0; --i) {
    ASSERT_EQ(target.reverse(true).why, Why::Step);
    ASSERT_EQ(registers(target), forward[static_cast<std::size_t>(i)]) << "step " << i;
    ASSERT_EQ(board.instructions(), positions[static_cast<std::size_t>(i)]) << "step " << i;
    ASSERT_EQ(board.chip().now(), times[static_cast<std::size_t>(i)]) << "step " << i;
  }
  EXPECT_EQ(target.checkpoints(), checkpoints) << "going back leaves no checkpoint behind";
  for (int i = 0; i < steps; ++i) ASSERT_EQ(target.resume(true).why, Why::Step);
  EXPECT_EQ(board.instructions(), end);
  EXPECT_EQ(board.console().captured(), console) << "nothing printed twice";
}

class GdbTarget : public ::testing::Test {
 protected:
  GdbTarget() : target(board) { board.console().capture(true); }

  // On to the first reading's print, a few milliseconds in.
  void run_to_a_reading() {
    const std::uint32_t at =
        board_test::address_of(image(), "_Z16HAL_ADC_GetValueP17ADC_HandleTypeDef");
    target.set_breakpoint(at, true, true);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(target.resume(false).why, Why::Breakpoint);
    target.set_breakpoint(at, true, false);
  }
  void back_and_forth(int steps) { ::back_and_forth(board, target, steps); }

  board::Board board{image()};
  gdb::BoardTarget target;
};

TEST_F(GdbTarget, BackOneInstructionAtATimeAndForwardAgainGivesTheSameStates) {
  run_to_a_reading();
  back_and_forth(40);
}

// The same across an exception: its entry, the handler and the return.
TEST_F(GdbTarget, BackAcrossAnExceptionEntryAndReturnGivesTheSameStates) {
  const std::uint32_t handler = board_test::address_of(image(), "SysTick_Handler");
  target.set_breakpoint(handler, true, true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(target.resume(false).why, Why::Breakpoint);
  target.set_breakpoint(handler, true, false);
  ASSERT_EQ(target.reverse(true).why, Why::Step);
  ASSERT_NE(board.reg(board::Reg::PC), handler) << "back before the entry";
  back_and_forth(60);
}

// The same for SysTick taken from an unprivileged thread on the process stack (fixtures/psp.S):
// MSP, PSP and CONTROL too, across the entry onto the main stack and the return onto PSP.
TEST(GdbTargetProcessStack, BackAcrossAnExceptionFromTheProcessStackGivesTheSameStates) {
  const elf::File psp = board_test::load_image(board_test::fixture_path("psp"));
  board::Board board(psp);
  board.set_reg(board::Reg::R8, 0x20004000u);  // PSP
  board.set_reg(board::Reg::R9, 3u);           // CONTROL: SPSEL, nPRIV
  board.set_reg(board::Reg::R10, board_test::address_of(psp, "thread_spin") | 1u);
  board.set_reg(board::Reg::R11, 99u);  // SysTick's reload
  board.set_reg(board::Reg::PC, board_test::address_of(psp, "thread_start"));
  gdb::BoardTarget target(board);
  const std::uint32_t handler = board_test::address_of(psp, "systick_handler");
  target.set_breakpoint(handler, true, true);
  ASSERT_EQ(target.resume(false).why, Why::Breakpoint);
  target.set_breakpoint(handler, true, false);
  ASSERT_EQ(target.reverse(true).why, Why::Step);
  ASSERT_NE(board.reg(board::Reg::PC), handler) << "back before the entry";
  ASSERT_EQ(board.extra_reg(board::ExtraReg::CONTROL), 3u);
  back_and_forth(board, target, 60);  // the handler, its return, and on in the thread
  EXPECT_EQ(board.extra_reg(board::ExtraReg::CONTROL), 3u);
}

// Back one instruction from the first instruction of a handler that an instruction's own
// exception entered (fixtures/cortex.S: an SVC, faulting loads, an undefined instruction): on
// that instruction, with the registers and the count as they were before it, and the chip's time
// too unless the chip refused a register access there (it has seen that access's cycle);
// forward again, in the handler as the first time.
TEST(GdbTargetRaisedException, BackFromTheHandlersFirstInstructionIsBeforeTheRaisingOne) {
  const elf::File cortex = board_test::load_image(board_test::fixture_path("cortex"));
  const struct {
    const char* entry;
    std::uint32_t r1;
    const char* handler;
    chip::Cycles chip_ahead;  // cycles
  } cases[] = {
      {"do_svc", 0, "svc_handler", 0},
      {"do_load", 0x30000000u, "hardfault_handler", 0},  // unmapped
      {"do_load", 0x400213FCu, "hardfault_handler", 1},  // a peripheral word with no register
      {"do_undefined", 0, "hardfault_handler", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(c.r1));
    board::Board board(cortex);
    board.set_reg(board::Reg::R1, c.r1);
    board.set_reg(board::Reg::PC, board_test::address_of(cortex, c.entry));
    gdb::BoardTarget target(board);
    const auto before = registers(target);
    const std::uint64_t position = board.instructions();
    const chip::Cycles time = board.chip().now();
    ASSERT_EQ(target.resume(true).why, Why::Step);
    ASSERT_EQ(board.reg(board::Reg::PC), board_test::address_of(cortex, c.handler));
    const auto in_handler = registers(target);
    const std::uint64_t handler_position = board.instructions();
    ASSERT_EQ(target.reverse(true).why, Why::Step);
    EXPECT_EQ(registers(target), before);
    EXPECT_EQ(board.instructions(), position);
    EXPECT_EQ(board.chip().now(), time + c.chip_ahead);
    ASSERT_EQ(target.resume(true).why, Why::Step);
    EXPECT_EQ(registers(target), in_handler);
    EXPECT_EQ(board.instructions(), handler_position);
  }
}

// At a place where SysTick falls due: a step runs the thread's instruction and leaves SysTick
// pending (taken when the run goes on); with `monitor step-interrupts on` it enters the handler.
// Either way going back and forth from there gives the same states.
TEST(GdbTargetInterrupts, AStepHoldsAnInterruptBackUnlessSwitchedToTakeIt) {
  const std::uint32_t handler = board_test::address_of(image(), "SysTick_Handler");
  for (const bool take : {false, true}) {
    SCOPED_TRACE(take ? "taken" : "held back");
    board::Board b(image());
    b.set_time_limit_ms(50);
    gdb::BoardTarget t(b);
    t.set_breakpoint(handler, true, true);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(t.resume(false).why, Why::Breakpoint);
    ASSERT_EQ(t.reverse(true).why, Why::Step);
    ASSERT_TRUE(b.interrupt_takeable());
    EXPECT_EQ(t.monitor(take ? "step-interrupts on" : "step-interrupts off"),
              take ? "stepping takes the interrupts that fall due (enters their handlers)\n"
                   : "stepping holds the interrupts back until the run goes on\n");
    const std::uint64_t at = b.instructions();
    ASSERT_EQ(t.resume(true).why, Why::Step);
    EXPECT_EQ(b.reg(board::Reg::PC) == handler, take);
    EXPECT_EQ(b.active_exception(), take ? chip::exc::kSysTick : 0);
    EXPECT_EQ(b.instructions(), at + (take ? core::kEntryCycles : 1));
    t.set_breakpoint(handler, true, false);
    ::back_and_forth(b, t, 60);  // with the switch on: the handler, its return and on
    if (take) continue;
    ASSERT_TRUE(b.interrupt_takeable()) << "still pending";
    t.set_breakpoint(handler, true, true);
    ASSERT_EQ(t.resume(false).why, Why::Breakpoint);
    EXPECT_EQ(b.instructions(), at + 60 + 1 + core::kEntryCycles) << "taken at once";
  }
}

// Going back over a step that held SysTick back, from a breakpoint where it fell due: the
// breakpoint's hit there is found, and the step is made again from it.
TEST(GdbTargetInterrupts, ReverseContinueFindsTheBreakpointAStepHeldAnInterruptBackAt) {
  board::Board b(image());
  b.set_time_limit_ms(50);
  gdb::BoardTarget t(b);
  const std::uint32_t handler = board_test::address_of(image(), "SysTick_Handler");
  t.set_breakpoint(handler, true, true);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(t.resume(false).why, Why::Breakpoint);
  t.set_breakpoint(handler, true, false);
  ASSERT_EQ(t.reverse(true).why, Why::Step);
  const std::uint64_t at = b.instructions();
  const auto here = registers(t);
  ASSERT_EQ(t.resume(true).why, Why::Step);
  const auto stepped = registers(t);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(t.resume(true).why, Why::Step);
  t.set_breakpoint(static_cast<std::uint32_t>(here[15]), true, true);
  ASSERT_EQ(t.reverse(false).why, Why::Breakpoint);
  EXPECT_EQ(b.instructions(), at);
  EXPECT_EQ(registers(t), here);
  t.set_breakpoint(static_cast<std::uint32_t>(here[15]), true, false);
  ASSERT_EQ(t.resume(true).why, Why::Step);
  EXPECT_EQ(registers(t), stepped);
  EXPECT_EQ(b.active_exception(), 0);
}

// A debugger's change at a place stays in the run: going back before it undoes it, and forward
// again past its place makes it again there.
struct Change {
  const char* name;
  std::function<void(gdb::BoardTarget&)> make;
  std::function<bool(board::Board&)> made;
};

void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name;
}

class GdbTargetChange : public ::testing::TestWithParam<Change> {};

TEST_P(GdbTargetChange, IsMadeAgainAtItsPlaceAfterGoingBack) {
  board::Board b(image());
  b.set_time_limit_ms(50);
  gdb::BoardTarget t(b);
  const std::uint32_t at_reading =
      board_test::address_of(image(), "_Z16HAL_ADC_GetValueP17ADC_HandleTypeDef");
  t.set_breakpoint(at_reading, true, true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.resume(false).why, Why::Breakpoint);
  const std::uint64_t place = b.instructions();
  ASSERT_FALSE(GetParam().made(b));
  GetParam().make(t);
  ASSERT_TRUE(GetParam().made(b));
  ASSERT_EQ(t.resume(false).why, Why::Breakpoint);
  ASSERT_EQ(t.reverse(true).why, Why::Step);
  EXPECT_TRUE(GetParam().made(b));
  t.set_breakpoint(at_reading, true, false);
  ASSERT_EQ(t.reverse(false).why, Why::HistoryBegin);
  EXPECT_FALSE(GetParam().made(b));
  t.set_breakpoint(at_reading, true, true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.resume(false).why, Why::Breakpoint);
  EXPECT_EQ(b.instructions(), place);
  EXPECT_TRUE(GetParam().made(b));
  ASSERT_EQ(t.resume(false).why, Why::Breakpoint);
  EXPECT_TRUE(GetParam().made(b));
}

std::uint32_t counter() {
  return board_test::address_of(image(), "uwTick");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GdbTargetChange,
    ::testing::Values(
        Change{"MemoryWrite",
               [](gdb::BoardTarget& target) {
                 const std::uint8_t far[4] = {0, 0, 1, 0};  // the tick 65536 ms on
                 ASSERT_TRUE(target.write_memory(counter() + 0, far));
               },
               [](board::Board& b) { return *b.read_word(counter()) >= 0x10000u; }},
        Change{"RegisterWrite",  // FPSCR: nothing in the firmware's loop sets it
               [](gdb::BoardTarget& target) { target.write_register(gdb::kFpscr, 0x03C00000u); },
               [](board::Board& b) { return b.extra_reg(board::ExtraReg::FPSCR) == 0x03C00000u; }},
        Change{"Temperature", [](gdb::BoardTarget& target) { target.monitor("temp 100"); },
               [](board::Board& b) { return b.chip().env().die_temperature_c == 100.0; }},
        // The converter is never disabled again: the readings go on.
        Change{"FaultSwitch", [](gdb::BoardTarget& target) { target.monitor("fault addis on"); },
               [](board::Board& b) { return b.chip().faults().active(chip::Fault::Addis); }}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(GdbTarget, GoingBackEndsAtTheOldestPointKept) {
  EXPECT_EQ(target.reverse(true).why, Why::HistoryBegin);
  ASSERT_EQ(target.resume(true).why, Why::Step);
  const auto after_one = registers(target);
  ASSERT_EQ(target.reverse(true).why, Why::Step);
  EXPECT_EQ(board.instructions(), 0u);
  EXPECT_EQ(target.reverse(false).why, Why::HistoryBegin);
  ASSERT_EQ(target.resume(true).why, Why::Step);
  EXPECT_EQ(registers(target), after_one);
}

TEST_F(GdbTarget, ReverseContinueWithoutAHitGoesBackToTheStart) {
  run_to_a_reading();
  EXPECT_EQ(target.reverse(false).why, Why::HistoryBegin);
  EXPECT_EQ(board.instructions(), 0u);
  EXPECT_EQ(board.reg(board::Reg::PC), board_test::address_of(image(), "Reset_Handler"));
}

// The start-up code sets FPSCR (default NaN, round to nearest) before main; main sees that, not
// the reset value 0.
TEST_F(GdbTarget, MainSeesTheFpscrTheStartUpCodeSet) {
  target.set_breakpoint(board_test::address_of(image(), "main"), true, true);
  ASSERT_EQ(target.resume(false).why, Why::Breakpoint);
  EXPECT_EQ(board.reg(board::Reg::PC), board_test::address_of(image(), "main"));
  EXPECT_EQ(target.read_register(gdb::kFpscr), 0x02000000u);
}

// DFSR, as the debugger reads it, says why the board halted for it (sticky until written 1):
// BKPT at a breakpoint, DWTTRAP at a watchpoint, HALTED after a step; its reserved words and the
// ADC block's read as 0 rather than failing.
TEST_F(GdbTarget, DfsrSaysWhyTheBoardHaltedForTheDebugger) {
  constexpr std::uint32_t kDfsr = 0xE000ED30;
  const auto dfsr = [this] {
    std::array<std::uint8_t, 4> b{};
    EXPECT_TRUE(target.read_memory(kDfsr, b));
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
  };
  const auto clear = [this] {
    const std::array<std::uint8_t, 4> ones{0x1F, 0, 0, 0};
    EXPECT_TRUE(target.write_memory(kDfsr, ones));
  };
  EXPECT_EQ(dfsr(), 0u) << "nothing has halted the core yet";
  const std::uint32_t main_at = board_test::address_of(image(), "main");
  target.set_breakpoint(main_at, true, true);
  ASSERT_EQ(target.resume(false).why, Why::Breakpoint);
  target.set_breakpoint(main_at, true, false);
  EXPECT_EQ(dfsr(), chip::kDfsrBkpt);
  clear();
  EXPECT_EQ(dfsr(), 0u);
  ASSERT_EQ(target.resume(true).why, Why::Step);
  EXPECT_EQ(dfsr(), chip::kDfsrHalted);
  clear();
  ASSERT_TRUE(target.set_watchpoint(0x50000008, 4, board::Watch::Write, true));  // ADC1 CR
  ASSERT_EQ(target.resume(false).why, Why::Watchpoint);
  EXPECT_EQ(dfsr(), chip::kDfsrDwtTrap);
  std::vector<std::uint8_t> block(0x100, 0xAA);
  ASSERT_TRUE(target.read_memory(0x50000000, block));
  EXPECT_EQ(block[0x10], 0u) << "a reserved word";
}

// The limits of a reply: the register table ends at CONTROL, a memory read is at most what a
// packet can carry as hex, and a qXfer document's last piece is sent as 'l'.
TEST_F(GdbTarget, RepliesStayWithinTheRegisterTableAndThePacket) {
  gdb::Session session(target);
  EXPECT_EQ(session.handle("p27").payload.size(), 8u) << "CONTROL, the last register";
  EXPECT_EQ(session.handle("p28").payload, "E01");
  EXPECT_THROW(target.read_register(gdb::kRegisterCount), std::out_of_range);
  EXPECT_THROW(target.read_register(-1), std::out_of_range);

  const std::string largest = session.handle("m20000000,1ffc").payload;
  EXPECT_EQ(largest.size(), 2u * 0x1ffc);
  EXPECT_LE(largest.size(), gdb::kMaxPayload);
  // 0x2001 bytes are 0x4002 hex digits: more than a packet takes.
  EXPECT_EQ(session.handle("m20000000,2001").payload, "E01");

  const std::string xml(gdb::target_description());
  char args[64];
  std::snprintf(args, sizeof args, "0,%zx", xml.size());
  EXPECT_EQ(session.handle(std::string("qXfer:features:read:target.xml:") + args).payload,
            "l" + xml)
      << "a piece that ends at the document's end is the last";
  std::snprintf(args, sizeof args, "0,%zx", xml.size() - 1);
  EXPECT_EQ(session.handle(std::string("qXfer:features:read:target.xml:") + args).payload,
            "m" + xml.substr(0, xml.size() - 1));
  std::snprintf(args, sizeof args, "%zx,10", xml.size() - 1);
  EXPECT_EQ(session.handle(std::string("qXfer:features:read:target.xml:") + args).payload,
            "l" + xml.substr(xml.size() - 1));
}

// A watchpoint's stop names its kind as gdb set it: Z2 write, Z3 read, Z4 access.
TEST(GdbStopReply, AWatchpointStopNamesItsKind) {
  const std::pair<board::Watch, const char*> kCases[] = {
      {board::Watch::Write, "T05watch:20000010;"},
      {board::Watch::Read, "T05rwatch:20000010;"},
      {board::Watch::Access, "T05awatch:20000010;"},
  };
  for (const auto& [kind, reply] : kCases) {
    gdb::Stopped stop;
    stop.why = Why::Watchpoint;
    stop.address = 0x20000010;
    stop.watch = kind;
    EXPECT_EQ(gdb::Session::stop_reply(stop), reply);
  }
}

// Packets of every kind with random arguments: each gets a reply of one of the protocol's forms,
// and nothing throws or crashes.
TEST_F(GdbTarget, RandomPacketsGetWellFormedReplies) {
  board.set_time_limit_ms(2);
  gdb::Session session(target);
  std::mt19937 random(12);
  std::vector<std::string> heads;
  std::istringstream words(
      "m M X p P g G Z0, Z1, Z2, Z3, Z4, z2, s bs bc vCont; qRcmd, H ? Q v "
      "qXfer:features:read:target.xml: qXfer:memory-map:read::");
  for (std::string w; words >> w;) heads.push_back(w);
  const std::string alphabet = "0123456789abcdefABCDEFxyz,:;=#$}*-+ \x03";
  const std::regex form(
      "|OK|E[0-9a-f]{2}|S05|[0-9a-f]*|[ml][\\s\\S]*|T0[25b][a-z:0-9;]*|W[0-9a-f]{2}|"
      "vCont;c;C;s;S|1|QC1");
  for (int i = 0; i < 3000; ++i) {
    std::string packet = heads[random() % heads.size()];
    const std::size_t n = random() % 24;
    for (std::size_t k = 0; k < n; ++k) packet += alphabet[random() % alphabet.size()];
    const gdb::Session::Reply r = session.handle(packet);
    ASSERT_TRUE(std::regex_match(r.payload, form)) << packet << " -> " << r.payload;
  }
}

// A temperature is one text everywhere: what --temp takes, a profile's point and `monitor temp`
// take too, and what one refuses the others refuse.
TEST_F(GdbTarget, TheOptionsAndTheMonitorTakeTheSameTemperatures) {
  for (const std::string text :
       {"25",     "-40",  "125", "0.5",  "-12.25", "126", "-40.5", "nan", "inf", "-inf", "1e308",
        "1e-400", "0x19", " 25", "\t25", "\n25",   "+25", "25.",   ".5",  "",    "hot"}) {
    SCOPED_TRACE("'" + text + "'");
    const bool taken = chip::parse_decimal(text, chip::kSensorRange).ok();
    EXPECT_EQ(chip::parse_run_options({"--temp", text}).error.empty(), taken);
    EXPECT_EQ(chip::parse_temperature_profile("0:" + text).error.empty(), taken);
    // The monitor's words are split at blanks: the number is the word after "temp".
    const std::string word = text.substr(std::min(text.find_first_not_of(" \t\n"), text.size()));
    const std::string reply = target.monitor("temp " + text);
    EXPECT_EQ(reply.starts_with("die temperature"),
              chip::parse_decimal(word, chip::kSensorRange).ok())
        << reply;
  }
  EXPECT_EQ(target.monitor("temp 200"),
            "monitor temp: 200 is outside the sensor's range (-40 to 125)\n");
  EXPECT_EQ(target.monitor("temp -12.25"), "die temperature -12.25 C\n");
  EXPECT_EQ(board.chip().env().die_temperature_c, -12.25);
}

}  // namespace
