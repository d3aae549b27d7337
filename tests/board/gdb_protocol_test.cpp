// The GDB server on the wire, without gdb: bad packets and bad requests get an error reply and
// leave the session usable, a second debugger is turned away, Ctrl-C stops a run, a connection
// dropped mid-packet lets the run go on, and bad command lines are refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/gdb/rsp.h"
#include "cmake/build_paths.h"
#include "gdb_support.h"

namespace {

using namespace gdb_test;

// Drives the board's debug port from a bare socket client and checks the acknowledgement apart
// from the reply payload. Requests wait for their answer, while raw sends carry broken frames, the
// interrupt byte and run commands whose stop reply comes later. The outcome is then read from a
// further request on the same connection, or from the exit status and the captured output once the
// process has ended. Tests without a client signal or launch the program, or search the kernel's
// socket tables. In the table of bad requests, each row gives a payload and the reply it must get.
struct BadRequest {
  const char* name;
  std::string packet;
  std::string reply;
};

// Found by googletest through the parameter's own namespace, so a failure names the case instead
// of dumping the struct's bytes.
void PrintTo(const BadRequest& c, std::ostream* os) {
  *os << c.name;
}

class GdbProtocolBadRequest : public ::testing::TestWithParam<BadRequest> {};

TEST_P(GdbProtocolBadRequest, GetsAnErrorAndTheSessionGoesOn) {
  GdbBoard board({"--ms", "5"});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  // The packet is well framed, so it is still acknowledged with '+'; the refusal is in the reply
  // payload.
  EXPECT_EQ(c.request(GetParam().packet), std::make_pair(std::string("+"), GetParam().reply));
  // Still answering, still at reset.
  EXPECT_EQ(c.request("?"), std::make_pair(std::string("+"), std::string("S05")));
  // Register 0x0f is the pc; its 32 bits come back as 8 hex digits, where an error reply would
  // have 3 characters.
  EXPECT_EQ(c.request("p0f").second.size(), 8u);
}

// Three kinds of refusal: E0e for a well-formed request whose address can't serve it, E01 for
// arguments that are malformed or out of range, and an empty reply for what the server does not
// support. The read at 20009ffe starts inside SRAM but its 4 bytes run to 2000a001, so a range
// must fit as a whole. The case names become part of the test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, GdbProtocolBadRequest,
    ::testing::Values(BadRequest{"ReadOutsideEveryRegion", "m30000000,4", "E0e"},
                      BadRequest{"ReadAcrossTheEndOfSram", "m20009ffe,4", "E0e"},
                      BadRequest{"ReadWithoutLength", "m20000000", "E01"},
                      BadRequest{"ReadWithABadAddress", "mxyz,4", "E01"},
                      BadRequest{"ReadTooLong", "m20000000,100000", "E01"},
                      BadRequest{"WriteToFlash", "M8000000,2:0000", "E0e"},
                      BadRequest{"WriteShorterThanItsLength", "M20000000,4:00", "E01"},
                      BadRequest{"WriteWithBadHex", "M20000000,1:zz", "E01"},
                      BadRequest{"RegisterOutOfRange", "p99", "E01"},
                      BadRequest{"RegisterOnePastControl", "p28", "E01"},
                      BadRequest{"RegisterValueTooShort", "P0=01", "E01"},
                      BadRequest{"AllRegistersTooShort", "G0011", "E01"},
                      BadRequest{"WatchpointInFlash", "Z2,8000000,4", "E0e"},
                      BadRequest{"WatchpointOfLengthZero", "Z2,20000000,0", "E01"},
                      BadRequest{"BreakpointWithoutAddress", "Z1", "E01"},
                      BadRequest{"UnknownPointType", "Z9,0,0", ""},
                      BadRequest{"UnknownPacket", "Jabc", ""},
                      BadRequest{"MonitorWithBadHex", "qRcmd,zz", "E01"},
                      BadRequest{"ContinueAtAnAddress", "c8000000", "E01"},
                      BadRequest{"UnknownVContAction", "vCont;x", "E01"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(GdbProtocol, ABadChecksumIsRefusedAndTheResentPacketAnswered) {
  GdbBoard board({"--ms", "5"});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  // The checksum of "?" is 3f, so 00 must bring a lone '-' and no reply packet.
  c.send_raw("$?#00");
  EXPECT_EQ(c.read_until([](const std::string& b) { return !b.empty(); }), "-");
  EXPECT_EQ(c.request("?"), std::make_pair(std::string("+"), std::string("S05")));
}

TEST(GdbProtocol, AnOversizedPacketGetsAnError) {
  GdbBoard board({"--ms", "5"});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  // Ten bytes over the limit, and 00 is not their checksum either (10 times 6d leaves 42 modulo
  // 256). The answer is still '+' and E01 rather than '-', so the length decides before the
  // checksum does.
  c.send_raw("$" + std::string(gdb::kMaxPayload + 10, 'm') + "#00");
  EXPECT_EQ(c.reply(), std::make_pair(std::string("+"), std::string("E01")));
  EXPECT_EQ(c.request("?").second, "S05");
}

TEST(GdbProtocol, ASecondDebuggerIsToldOneIsAttached) {
  GdbBoard board({"--ms", "5"});
  Client first(board.port());
  ASSERT_TRUE(first.connected());
  EXPECT_EQ(first.request("?").second, "S05");
  Client second(board.port());
  ASSERT_TRUE(second.connected());  // the queue takes it; the board answers and closes
  // The predicate accepts nothing, so reading does not stop at the first bytes; the message is
  // plain text, not a framed packet.
  EXPECT_EQ(second.read_until([](const std::string&) { return false; }),
            "virtual-board: a debugger is already attached\n");
  EXPECT_EQ(first.request("?").second, "S05");
}

TEST(GdbProtocol, CtrlCStopsARunningBoard) {
  GdbBoard board({});  // no bound: only Ctrl-C ends the run
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  c.send_raw(gdb::frame("c"));
  // A continue gets just its acknowledgement while the board runs; the stop reply is sent when the
  // run stops.
  EXPECT_EQ(c.read_until([](const std::string& b) { return !b.empty(); }), "+");
  std::this_thread::sleep_for(100ms);
  // The interrupt is one bare byte outside any packet, and T02 reports signal 2, SIGINT.
  c.send_raw("\x03");
  EXPECT_EQ(c.reply().second, "T02");
  // Time went by, and stands still now.
  const std::string time = gdb::to_hex(std::string_view("time"));
  // A monitor command travels as hex in qRcmd, "time" as 74696d65, and its text comes back as hex
  // too.
  const auto first = c.request("qRcmd," + time).second;
  EXPECT_EQ(c.request("qRcmd," + time).second, first);
  // A reply that is not hex becomes an empty string here, so the checks below fail with a message
  // instead of reading an empty optional.
  const auto text = gdb::from_hex(first).value_or(std::vector<std::uint8_t>{});
  const std::string said(text.begin(), text.end());
  EXPECT_TRUE(said.starts_with("virtual time ")) << said;
  EXPECT_FALSE(said.starts_with("virtual time 0.000000 ms")) << said;
  c.send_raw(gdb::frame("k"));
  EXPECT_EQ(board.process().wait(10s), 0);
}

TEST(GdbProtocol, CtrlCStopsAReverseContinueWhereItBegan) {
  GdbBoard board({});
  Client c(board.port());
  ASSERT_TRUE(c.connected());
  c.send_raw(gdb::frame("c"));
  std::this_thread::sleep_for(1s);  // some hundred virtual milliseconds to go back over
  c.send_raw("\x03");
  EXPECT_EQ(c.reply().second, "T02");
  const std::string time = "qRcmd," + gdb::to_hex(std::string_view("time"));
  const auto before = c.request(time).second;
  c.send_raw(gdb::frame("bc"));
  // The interrupt has to land while the board is still going back. That is why the forward run
  // above is so much longer than this pause.
  std::this_thread::sleep_for(20ms);
  c.send_raw("\x03");
  EXPECT_EQ(c.reply().second, "T02");
  EXPECT_EQ(c.request(time).second, before);
  c.send_raw(gdb::frame("k"));
  EXPECT_EQ(board.process().wait(10s), 0);
}

TEST(GdbProtocol, AConnectionDroppedMidPacketLetsTheRunGoOnToItsBound) {
  GdbBoard board({"--ms", "5"});
  {
    Client c(board.port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.request("?").second, "S05");
    // No '#' and no checksum follow, so the server is left inside a packet when the block ends and
    // the client goes away.
    c.send_raw("$m2000");
  }
  EXPECT_EQ(board.process().wait(30s), 0);
  EXPECT_TRUE(board.out().starts_with("Cal = ")) << board.out();
  // The run is over: nothing listens any more.
  Client late(board.port());
  EXPECT_FALSE(late.connected());
}

TEST(GdbProtocol, CtrlCWhileWaitingForADebuggerEndsTheProgram) {
  GdbBoard board({"--ms", "5"});
  ASSERT_GT(board.port(), 0);
  board.process().signal(SIGINT);
  // 130 is 128 plus 2, the number of SIGINT. The console stays empty because the firmware is still
  // held at reset.
  EXPECT_EQ(board.process().wait(10s), 130);
  EXPECT_EQ(board.out(), "");
}

TEST(GdbProtocol, AConnectionDroppedWhileRunningLetsTheRunGoOnToItsBound) {
  GdbBoard board({"--ms", "50", "--stats"});
  {
    Client c(board.port());
    ASSERT_TRUE(c.connected());
    c.send_raw(gdb::frame("c"));
    // Waiting for the '+' makes sure the continue has arrived before the connection drops.
    EXPECT_EQ(c.read_until([](const std::string& b) { return !b.empty(); }), "+");
  }
  EXPECT_EQ(board.process().wait(30s), 0);
  EXPECT_TRUE(board.err().find("virtual time 50.000 ms") != std::string::npos) << board.err();
}

// The kernel's table of TCP sockets: the listening one on the board's port is bound to
// 127.0.0.1 and nothing else.
TEST(GdbProtocol, ListensOnTheLoopbackAddressOnly) {
  GdbBoard board({"--ms", "5"});
  ASSERT_GT(board.port(), 0);
  char port[8];
  // The tables print ports as four upper-case hex digits, so 3333 is looked for as ":0D05 ". The
  // colon and the space keep the match to the whole port field.
  std::snprintf(port, sizeof port, ":%04X ", static_cast<unsigned>(board.port()));
  std::vector<std::string> listening;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(path);
    for (std::string line; std::getline(table, line);) {
      // "sl local_address rem_address st ...": state 0A is LISTEN.
      std::istringstream fields(line);
      std::string sl, local, remote, state;
      fields >> sl >> local >> remote >> state;
      if (state == "0A" && (local + " ").ends_with(port)) listening.push_back(local);
    }
  }
  EXPECT_EQ(listening, std::vector<std::string>{"0100007F" + std::string(port).substr(0, 5)});
}

TEST(GdbProtocol, ThePortMustBeANumber) {
  // An empty string, a word, one past the largest port and a negative number: each must end the
  // program with status 2 and exactly one line of error.
  for (const char* port : {"", "http", "65536", "-1"}) {
    const test::ScratchDir dir("gdb-port");
    Process p({build_paths::virtual_board, "--gdb", port}, dir / "out", dir / "err");
    EXPECT_EQ(p.wait(10s), 2) << port;
    EXPECT_EQ(slurp(dir / "err"), "virtual-board: --gdb needs a port number (0 to 65535)\n")
        << port;
  }
}

}  // namespace
