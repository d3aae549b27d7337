// Connecting to the board as to a probe's gdb server: loading an image into flash, attaching
// again after a detach or a dropped connection, the extended protocol's life cycle, a refused
// second debugger, signals that end the run under gdb, and the monitor's mistakes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "board_support.h"
#include "cmake/build_paths.h"
#include "gdb_support.h"

namespace gdb_connect_test {
namespace {

using namespace gdb_test;

// gdb-multiarch in batch mode on `image` with `script` (its own target command included); each
// "@@NAME" line becomes an echo of the marker. What gdb printed.
std::string gdb_batch(const GdbBoard& board, const std::string& script,
                      const std::string& image = build_paths::firmware_image) {
  std::string text = "set pagination off\nset confirm off\n";
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    text += line.starts_with("@@") ? "echo " + line + "\\n\n" : line + "\n";
  }
  const fs::path file = board.dir() / "connect.gdb";
  std::ofstream(file) << text;
  Process gdb({build_paths::gdb_multiarch, "-batch", "-nx", "-x", file.string(), image},
              board.dir() / "gdb.out", board.dir() / "gdb.out");
  EXPECT_TRUE(gdb.wait(60s)) << "gdb did not finish";
  return slurp(board.dir() / "gdb.out");
}

std::string remote(const GdbBoard& board, const char* kind = "remote") {
  return std::string("target ") + kind + " 127.0.0.1:" + std::to_string(board.port()) + "\n";
}

bool contains(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// A monitor command's output over a raw connection.
std::string monitor(Client& c, const std::string& command) {
  const auto hex = c.request("qRcmd," + gdb::to_hex(std::string_view(command))).second;
  const auto bytes = gdb::from_hex(hex).value_or(std::vector<std::uint8_t>{});
  return std::string(bytes.begin(), bytes.end());
}

// The first number after `label` in `text` (0 if none).
unsigned long long number_after(const std::string& text, const std::string& label) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(label + " ?([0-9]+)")) ? std::stoull(m[1]) : 0;
}

// --- Flash ------------------------------------------------------------------------------------

// The board runs another image; gdb's load puts the firmware in flash, compare-sections tells
// the difference before and none after, and after a reset the new image runs and prints.
TEST(GdbConnect, LoadPutsTheImageInFlashAndItRunsAfterAReset) {
  GdbBoard board({"--ms", "20"}, board_test::fixture_path("cortex"));
  const std::string out = gdb_batch(board, remote(board) + R"(@@before
compare-sections
@@load
load
compare-sections
monitor reset
maintenance flush register-cache
info registers pc
detach)");
  EXPECT_TRUE(contains(out, "@@before\n(.|\n)*MIS-MATCHED")) << out;
  const auto load = out.substr(out.find("@@load"));
  EXPECT_TRUE(contains(load, "Start address 0x0*8[0-9a-f]+, load size [0-9]+")) << load;
  EXPECT_FALSE(contains(load, "MIS-MATCHED|failed|not support")) << load;
  EXPECT_TRUE(contains(load, "Section \\.text, range .*: matched")) << load;
  EXPECT_TRUE(contains(load, "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler")) << load;
  EXPECT_EQ(board.process().wait(30s), 0) << board.err();
  EXPECT_TRUE(board.out().starts_with("Cal = ")) << board.out();
}

// The flash packets on the wire: erased flash reads all ones, written bytes read back (binary,
// with the protocol's escapes), qCRC is gdb's CRC-32, and outside flash they fail.
TEST(GdbConnect, FlashPacketsEraseWriteAndCheck) {
  GdbBoard board({"--ms", "5"});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.request("vFlashErase:08001000,800").second, "OK");
  EXPECT_EQ(c.request("m8001000,4").second, "ffffffff");
  EXPECT_EQ(c.request("m1000,4").second, "ffffffff");  // the boot alias: the same memory
  EXPECT_EQ(c.request("vFlashWrite:8001000:123456789").second, "OK");
  EXPECT_EQ(c.request("vFlashWrite:8001010:}\x03#$").second, "OK");  // '#' escaped by frame()
  EXPECT_EQ(c.request("vFlashDone").second, "OK");
  EXPECT_EQ(c.request("m8001010,4").second, "7d032324");
  EXPECT_EQ(c.request("m8001009,1").second, "ff");
  // CRC-32 of "123456789" with polynomial 0x04C11DB7, from all ones, not reflected, not inverted.
  EXPECT_EQ(c.request("qCRC:8001000,9").second, "C0376e6e7");
  EXPECT_EQ(c.request("qCRC:8001000,0").second, "Cffffffff");
  for (const char* packet : {"vFlashErase:20000000,800", "vFlashErase:0803f800,1000",
                             "vFlashWrite:20000000:ab", "qCRC:30000000,4"}) {
    EXPECT_EQ(c.request(packet).second, "E0e") << packet;
  }
  EXPECT_EQ(c.request("vFlashErase:xyz").second, "E01");
}

// --- Attaching again --------------------------------------------------------------------------

// One gdb detaches while the board runs on; the next one finds it halted further on, and the
// one after a connection that just dropped too.
TEST(GdbConnect, ADebuggerAttachesAgainAfterADetachAndAfterADrop) {
  GdbBoard board({"--ms", "100000", "--stats"});
  const std::string first = gdb_batch(board, remote(board) + R"(break HAL_ADC_Start
continue
delete
detach)");
  EXPECT_TRUE(contains(first, "Breakpoint 1, HAL_ADC_Start")) << first;
  std::this_thread::sleep_for(200ms);
  const std::string second = gdb_batch(board, remote(board) + R"(@@time
monitor time
info registers pc
@@gone)");
  const auto time = second.substr(second.find("@@time"));
  EXPECT_GT(number_after(time, "virtual time"), 0u) << second;
  EXPECT_TRUE(contains(time, "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <")) << second;
  // The gdb above ended without a detach: a dropped connection. The run went on; a raw client
  // attaches, drops the connection while the board runs, and another one still gets in.
  {
    Client c(board.port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.request("?").second, "S05");
    c.send_raw(gdb::frame("c"));
    EXPECT_EQ(c.read_until([](const std::string& b) { return !b.empty(); }), "+");
  }
  std::this_thread::sleep_for(100ms);
  Client late(board.port());
  ASSERT_TRUE(late.connected());
  EXPECT_EQ(late.request("?").second, "S05");
  const auto before = number_after(monitor(late, "time"), "virtual time");
  EXPECT_EQ(number_after(monitor(late, "time"), "virtual time"), before);  // halted
  late.send_raw(gdb::frame("k"));
  EXPECT_EQ(board.process().wait(10s), 0);
}

// With --gdb-attach the firmware runs at once; a debugger that connects halts it where it is.
TEST(GdbConnect, TheFirmwareRunsUntilADebuggerAttaches) {
  GdbBoard board({"--gdb-attach"});
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!board.out().starts_with("Cal = ") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(board.out().starts_with("Cal = ")) << "no console before a debugger attached";
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.request("?").second, "S05");
  const std::string time = monitor(c, "time");
  EXPECT_GT(number_after(time, "virtual time"), 0u) << time;
  EXPECT_EQ(monitor(c, "time"), time);
  c.send_raw(gdb::frame("k"));
  EXPECT_EQ(board.process().wait(10s), 0);
}

// Nobody attaches: the run ends as it would without --gdb, here at --strict's first rule.
TEST(GdbConnect, UnattachedTheRunEndsAsWithoutADebugger) {
  GdbBoard board({"--gdb-attach", "--strict", "--ms", "50"}, board_test::fixture_path("rules"));
  EXPECT_EQ(board.process().wait(10s), 5);
  EXPECT_TRUE(board.err().ends_with(
      "virtual-board: the run ended at the first broken hardware rule (--strict)\n"))
      << board.err();
}

TEST(GdbConnect, RunUntilAttachedNeedsAPort) {
  const fs::path dir = fs::temp_directory_path() / ("gdb-attach-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Process p({build_paths::virtual_board, "--gdb-attach"}, dir / "out", dir / "err");
  EXPECT_EQ(p.wait(10s), 2);
  EXPECT_EQ(slurp(dir / "err"), "virtual-board: --gdb-attach needs --gdb PORT\n");
  fs::remove_all(dir);
}

// --- The extended protocol --------------------------------------------------------------------

// detach and attach, run from reset, kill then run, and runs that reach their bound: gdb sees
// each, the connection lasts, and the board ends with the last run when gdb goes.
TEST(GdbConnect, ExtendedRemoteLifeCycle) {
  GdbBoard board({"--ms", "20", "--stats"});
  const std::string out = gdb_batch(board, remote(board, "extended-remote") + R"(break HAL_ADC_Start
continue
detach
@@attach
attach 1
info registers pc
@@run
run
info registers pc
@@kill
kill
run
@@end
delete
continue
@@again
run
@@time
monitor time
@@quit)");
  EXPECT_FALSE(contains(out, "Broken pipe|Remote communication error|Remote connection closed"))
      << out;
  auto part = [&](const char* from, const char* to) {
    const auto b = out.find(from), e = out.find(to);
    return b == std::string::npos ? std::string("(none)") : out.substr(b, e - b);
  };
  EXPECT_TRUE(contains(part("@@attach", "@@run"), "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <")) << out;
  EXPECT_FALSE(contains(part("@@attach", "@@run"), "received signal")) << out;
  EXPECT_TRUE(contains(part("@@run", "@@kill"), "Breakpoint 1, HAL_ADC_Start")) << out;
  EXPECT_TRUE(contains(part("@@kill", "@@end"), "killed(.|\n)*Breakpoint 1, HAL_ADC_Start")) << out;
  EXPECT_TRUE(contains(part("@@end", "@@again"), "exited normally")) << out;
  EXPECT_TRUE(contains(part("@@again", "@@time"), "exited normally")) << out;
  EXPECT_TRUE(contains(part("@@time", "@@quit"), "virtual time 20\\.000000 ms")) << out;
  EXPECT_EQ(board.process().wait(30s), 0) << board.err();
  EXPECT_TRUE(contains(board.err(), "virtual time 20\\.000 ms")) << board.err();
}

// On the wire: '!' first; vRun and vAttach only then; vKill keeps the connection.
TEST(GdbConnect, ExtendedPackets) {
  GdbBoard board({"--ms", "100000"});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.request("vRun;").second, "E01");  // not in extended mode
  EXPECT_EQ(c.request("!").second, "OK");
  EXPECT_EQ(c.request("vAttach;1").second, "E01");  // attached already
  EXPECT_EQ(c.request("vKill;1").second, "OK");
  EXPECT_EQ(c.request("?").second, "X09");
  EXPECT_EQ(c.request("vRun;").second, "S05");
  EXPECT_EQ(c.request("D;1").second, "OK");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(c.request("vAttach;2").second, "E01");  // no such process
  EXPECT_EQ(c.request("vAttach;1").second, "T00");
  EXPECT_EQ(c.request("vKill;1").second, "OK");
  c.close();
  EXPECT_EQ(board.process().wait(10s), 0);
}

// --- A second debugger ------------------------------------------------------------------------

TEST(GdbConnect, ASecondGdbIsToldInTheProtocolAndTheFirstGoesOn) {
  GdbBoard board({"--ms", "5"});
  Client first(board.port()), second(board.port());
  ASSERT_TRUE(first.connected() && second.connected());
  // On the wire: each packet of the refused one gets the error reply.
  const std::pair<std::string, std::string> refused{
      "+", "E.virtual-board: a debugger is already attached"};
  EXPECT_EQ(second.request("qSupported"), refused);
  EXPECT_EQ(second.request("?"), refused);
  // gdb: the target command fails with the board's words, and goes no further.
  const std::string out = gdb_batch(board, remote(board) + "@@after\ninfo registers pc");
  EXPECT_TRUE(contains(out,
                       "Error in sourced command file:\nRemote replied unexpectedly to "
                       "'vMustReplyEmpty': E\\.virtual-board: a debugger is already "
                       "attached\n"))
      << out;
  EXPECT_FALSE(contains(out, "unrecognized item|Ignoring packet|@@after")) << out;
  EXPECT_EQ(first.request("p0f").second.size(), 8u);
}

// --- Signals ----------------------------------------------------------------------------------

struct SignalCase {
  const char* name;
  int signal;
  const char* reply;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class GdbSignal : public ::testing::TestWithParam<SignalCase> {};

// The board runs under the debugger when the signal comes: the debugger hears the program
// terminated by it, and the program ends with 128 + N and its statistics.
TEST_P(GdbSignal, EndsARunUnderTheDebuggerWithItsStatus) {
  GdbBoard board({"--stats"});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  c.send_raw(gdb::frame("c"));
  EXPECT_EQ(c.read_until([](const std::string& b) { return !b.empty(); }), "+");
  std::this_thread::sleep_for(200ms);
  board.process().signal(GetParam().signal);
  EXPECT_EQ(c.reply().second, GetParam().reply);
  EXPECT_EQ(board.process().wait(10s), 128 + GetParam().signal);
  EXPECT_TRUE(contains(board.err(), "instructions [1-9][0-9]*, virtual time")) << board.err();
  EXPECT_TRUE(board.out().starts_with("Cal = ")) << board.out();
}

INSTANTIATE_TEST_SUITE_P(Cases, GdbSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM, "X0f"},
                                           SignalCase{"Hup", SIGHUP, "X01"},
                                           SignalCase{"Int", SIGINT, "X02"}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(GdbConnect, GdbShowsTheSignalThatEndedTheRun) {
  GdbBoard board({});
  std::thread later([&] {
    std::this_thread::sleep_for(1s);
    board.process().signal(SIGTERM);
  });
  const std::string out = gdb_batch(board, remote(board) + "continue");
  later.join();
  EXPECT_TRUE(contains(out, "Program terminated with signal SIGTERM")) << out;
  EXPECT_EQ(board.process().wait(10s), 128 + SIGTERM);
}

// A client that asks and never reads: the replies fill the connection, and a signal still ends
// the program.
TEST(GdbConnect, AClientThatStopsReadingDoesNotHoldTheBoard) {
  GdbBoard board({"--ms", "5"});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  const std::string ask = gdb::frame("m20000000,1000");
  std::string many;
  for (int i = 0; i < 4096; ++i) many += ask;  // 80 KiB of requests, 32 MiB of replies
  c.send_raw(many);
  std::this_thread::sleep_for(500ms);
  board.process().signal(SIGTERM);
  EXPECT_EQ(board.process().wait(10s), 128 + SIGTERM);
}

// Bytes sent while the board runs are kept up to a bound, not without end: a debugger's stream
// of acknowledgements leaves the board's memory as it was, and Ctrl-C after it still stops it.
TEST(GdbConnect, BytesWhileRunningAreBounded) {
  GdbBoard board({});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  c.send_raw(gdb::frame("c"));
  EXPECT_EQ(c.read_until([](const std::string& b) { return !b.empty(); }), "+");
  std::this_thread::sleep_for(200ms);
  const auto before = board.resident_kib();
  const std::string acks(1 << 20, '+');
  for (int i = 0; i < 256; ++i) c.send_raw(acks);  // 256 MiB
  c.send_raw("\x03");
  EXPECT_EQ(c.reply().second, "T02");
  EXPECT_LT(board.resident_kib(), before + 64 * 1024) << "KiB before: " << before;
  c.send_raw(gdb::frame("k"));
  EXPECT_EQ(board.process().wait(10s), 0);
}

// --- Monitor details --------------------------------------------------------------------------

TEST(GdbConnect, MonitorMistakesAreRefused) {
  GdbBoard board({"--ms", "5"});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  const struct {
    const char* command;
    const char* said;
  } cases[] = {
      {"fault nosuch on", "monitor fault: no fault 'nosuch'; usage: monitor fault NAME on\\|off"},
      {"fault conv on now", "monitor fault: too many words"},
      {"fault conv", "usage: monitor fault NAME on\\|off"},
      {"temp nan", "usage: monitor temp C"},
      {"temp inf", "usage: monitor temp C|outside the sensor's range"},
      {"temp -41", "outside the sensor's range \\(-40 to 125\\)"},
      {"temp 25 30", "monitor temp: too many words"},
      {"time now", "monitor time: too many words"},
      {"why not", "monitor why: too many words"},
  };
  for (const auto& k : cases) {
    EXPECT_TRUE(contains(monitor(c, k.command), k.said))
        << k.command << ": " << monitor(c, k.command);
  }
  // None of them changed anything.
  EXPECT_FALSE(contains(monitor(c, "fault"), "conv[a-z]* \\(on\\)")) << monitor(c, "fault");
  EXPECT_EQ(monitor(c, "fault conv on"), "fault conv on\n");
  EXPECT_TRUE(contains(monitor(c, "fault"), "conv[a-z]* \\(on\\)")) << monitor(c, "fault");
}

// `monitor time`'s instruction count is the one --stats gives, not the cycles of the exceptions
// with it.
TEST(GdbConnect, MonitorTimeCountsInstructions) {
  GdbBoard board({"--ms", "5"});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.request("!").second, "OK");  // the connection outlives the run
  EXPECT_EQ(c.request("c").second, "W00");
  const std::string time = monitor(c, "time"), stats = monitor(c, "stats");
  EXPECT_GT(number_after(stats, "exceptions taken"), 0u) << stats;
  EXPECT_EQ(number_after(time, "cycles,"), number_after(stats, "instructions")) << time << stats;
  EXPECT_LT(number_after(time, "cycles,"), number_after(time, "ms,")) << time;
}

// `monitor why` says what the stop's own line said: the fault's cause with it.
TEST(GdbConnect, MonitorWhyGivesTheCauseOfTheStop) {
  GdbBoard fault({}, board_test::fixture_path("fault"));
  Client f(fault.port());
  ASSERT_TRUE(f.connected());
  EXPECT_EQ(monitor(f, "why"), "no fault or failure loop\n");
  f.send_raw(gdb::frame("c"));
  const std::string said =
      f.read_until([](const std::string& b) { return b.find("T0b") != std::string::npos; });
  const std::string why = monitor(f, "why");
  EXPECT_TRUE(contains(
      why, "in hardfault_handler .*: unmapped read at 0x30000000 by the instruction at reset"))
      << why;
  EXPECT_TRUE(said.find(gdb::to_hex(std::string_view(why))) != std::string::npos) << said;
}

}  // namespace
}  // namespace gdb_connect_test
