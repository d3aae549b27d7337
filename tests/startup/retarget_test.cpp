// The console protocol under standard output and the heap under the C library's allocator, with
// the semihosting trap replaced by a recording debugger.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "startup/retarget.h"

namespace {

// One request as the debugger saw it, its argument block decoded.
struct Request {
  std::uint32_t operation = 0;
  std::string name;           // SYS_OPEN
  std::uintptr_t mode = 0;    // SYS_OPEN
  std::intptr_t handle = 0;   // SYS_WRITE, SYS_CLOSE
  std::string bytes;          // SYS_WRITE
  std::uintptr_t reason = 0;  // SYS_EXIT

  // All six fields are compared, so a field that an operation does not use has to stay at its
  // initial value both in the builders below and in semihost_call, or equal requests would differ.
  bool operator==(const Request&) const = default;
};

Request Open(std::string name, std::uintptr_t mode) {
  Request r;
  r.operation = SEMIHOST_SYS_OPEN;
  r.name = std::move(name);
  r.mode = mode;
  return r;
}
Request Write(std::intptr_t handle, std::string bytes) {
  Request r;
  r.operation = SEMIHOST_SYS_WRITE;
  r.handle = handle;
  r.bytes = std::move(bytes);
  return r;
}
Request Close(std::intptr_t handle) {
  Request r;
  r.operation = SEMIHOST_SYS_CLOSE;
  r.handle = handle;
  return r;
}
Request Exit(std::uintptr_t reason) {
  Request r;
  r.operation = SEMIHOST_SYS_EXIT;
  r.reason = reason;
  return r;
}

std::ostream& operator<<(std::ostream& out, const Request& r) {
  switch (r.operation) {
    case SEMIHOST_SYS_OPEN:
      return out << "SYS_OPEN(\"" << r.name << "\", mode " << r.mode << ")";
    case SEMIHOST_SYS_WRITE:
      return out << "SYS_WRITE(" << r.handle << ", \"" << r.bytes << "\")";
    case SEMIHOST_SYS_CLOSE:
      return out << "SYS_CLOSE(" << r.handle << ")";
    case SEMIHOST_SYS_EXIT:
      // The stream goes back to decimal afterwards, because a failure message prints several
      // requests on one stream and later handles and modes would otherwise come out in hex.
      return out << "SYS_EXIT(0x" << std::hex << r.reason << std::dec << ")";
    default:
      return out << "operation " << r.operation;
  }
}

// Thrown by the recording debugger to end a program that reports its exit for ever.
struct Stopped {};

// The recording debugger: it keeps every request and answers as the test says (by default: a
// console handle of 5, every byte written, closes accepted).
struct Debugger {
  std::vector<Request> requests;
  // While this is empty, semihost_call falls back to default_answer.
  std::function<std::intptr_t(const Request&)> answer;
  // Counted down by each SYS_EXIT; the one that brings it to 0 throws, so with 3 the third exit
  // ends the program. It is not reset by itself.
  int exits_before_stop = 3;
};
// semihost_call receives no context, so it finds the current test's debugger here. ConsoleTest
// sets the pointer for its own lifetime; outside that it is null and semihost_call must not run.
Debugger* g_debugger = nullptr;

std::intptr_t default_answer(const Request& r) {
  // For a write, 0 means that no byte was left unwritten; for a close it means success.
  return r.operation == SEMIHOST_SYS_OPEN ? 5 : 0;
}

}  // namespace

// Stands in for the trap with the same C linkage. Except for SYS_EXIT, the argument is the address
// of a block of words: name address, mode and length for an open; handle, data address and length
// for a write; the handle alone for a close.
extern "C" std::intptr_t semihost_call(std::uint32_t operation, std::uintptr_t argument) {
  Debugger& d = *g_debugger;
  Request r;
  r.operation = operation;
  const auto* block = reinterpret_cast<const std::uintptr_t*>(argument);
  switch (operation) {
    case SEMIHOST_SYS_OPEN:
      // The text is copied by its given length, not up to a terminator, and the copy stays valid
      // after the caller's block is gone.
      r.name.assign(reinterpret_cast<const char*>(block[0]), block[2]);
      r.mode = block[1];
      break;
    case SEMIHOST_SYS_WRITE:
      r.handle = static_cast<std::intptr_t>(block[0]);
      r.bytes.assign(reinterpret_cast<const char*>(block[1]), block[2]);
      break;
    case SEMIHOST_SYS_CLOSE:
      r.handle = static_cast<std::intptr_t>(block[0]);
      break;
    case SEMIHOST_SYS_EXIT:
      // Here the argument is the reason itself, not an address, so block must not be read.
      r.reason = argument;
      break;
    default:
      ADD_FAILURE() << "unexpected semihosting operation " << operation;
      break;
  }
  // Recorded before the possible throw, so the exit that stops the program is in the list too.
  d.requests.push_back(r);
  // The exception is the way out of console_exit's endless loop, so it has to be able to unwind
  // through that function.
  if (operation == SEMIHOST_SYS_EXIT && --d.exits_before_stop == 0) throw Stopped{};
  return d.answer ? d.answer(r) : default_answer(r);
}

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { g_debugger = &debugger; }
  ~ConsoleTest() override { g_debugger = nullptr; }

  int write(const std::string& text) { return console_write(console, text.data(), text.size()); }

  Debugger debugger;
  Console console = {false, 0};
};

TEST_F(ConsoleTest, FirstOutputOpensTheConsoleThenEachWriteIsOneRequestOnTheKeptHandle) {
  // Handle 0 is as good a handle as any other: only -1 means refused.
  for (const std::intptr_t handle : {std::intptr_t{5}, std::intptr_t{0}}) {
    SCOPED_TRACE("handle " + std::to_string(handle));
    // Both passes share one fixture; without this reset the second would start with an open
    // console and the first pass's requests.
    debugger.requests.clear();
    console = {false, 0};
    debugger.answer = [handle](const Request& r) -> std::intptr_t {
      return r.operation == SEMIHOST_SYS_OPEN ? handle : 0;
    };

    EXPECT_EQ(write("Cal = 69 \r\n"), 11);
    EXPECT_EQ(write("ADC T = 1750\r\n"), 14);
    EXPECT_EQ(write("ADC T = 1751\r\n"), 14);

    const std::vector<Request> expected = {Open(":tt", 4), Write(handle, "Cal = 69 \r\n"),
                                           Write(handle, "ADC T = 1750\r\n"),
                                           Write(handle, "ADC T = 1751\r\n")};
    EXPECT_EQ(debugger.requests, expected);
  }
}

TEST_F(ConsoleTest, NothingReachesTheDebuggerBeforeTheFirstOutput) {
  EXPECT_EQ(write(""), 0);
  EXPECT_EQ(console_close(console), 0);
  // The streamed part is evaluated only when the expectation fails, so front() is never called on
  // an empty list.
  EXPECT_TRUE(debugger.requests.empty()) << debugger.requests.front();
}

TEST_F(ConsoleTest, RefusedOpenFailsTheWriteAndIsTriedAgainAtTheNextOutput) {
  bool refuse = true;
  // Captured by reference, so changing refuse below changes the answer to the next open.
  debugger.answer = [&refuse](const Request& r) -> std::intptr_t {
    if (r.operation == SEMIHOST_SYS_OPEN) return refuse ? -1 : 9;
    return 0;
  };
  EXPECT_EQ(write("lost\r\n"), -1);
  refuse = false;
  EXPECT_EQ(write("kept\r\n"), 6);
  // Both attempts to open are seen, but the text of the failed write is neither sent nor kept for
  // later.
  const std::vector<Request> expected = {Open(":tt", 4), Open(":tt", 4), Write(9, "kept\r\n")};
  EXPECT_EQ(debugger.requests, expected);
}

TEST_F(ConsoleTest, WriteReportsWhatTheDebuggerTook) {
  // SYS_WRITE answers with the number of bytes it did not write.
  struct Row {
    std::intptr_t not_written;
    int result;
  };
  const std::string line = "ADC T = 4095\r\n";  // 14 bytes
  // The result is the length minus what was left: 14 - 4 = 10, and 14 - 14 = 0 is not an error.
  // Leaving 15 of 14 bytes is impossible, so it gives -1, as a negative answer does.
  for (const Row row : {Row{0, 14}, Row{4, 10}, Row{14, 0}, Row{15, -1}, Row{-1, -1}}) {
    SCOPED_TRACE("debugger leaves " + std::to_string(row.not_written) + " bytes");
    debugger.answer = [&row](const Request& r) -> std::intptr_t {
      return r.operation == SEMIHOST_SYS_OPEN ? 5 : row.not_written;
    };
    EXPECT_EQ(write(line), row.result);
  }
  // Five writes share the first open, so even a failed write leaves the console open.
  EXPECT_EQ(debugger.requests.size(), 6u) << "one open, then one write per call";
}

TEST_F(ConsoleTest, CloseGivesTheHandleBackOnceAndTheNextOutputOpensAgain) {
  write("a\n");
  EXPECT_EQ(console_close(console), 0);
  // With no handle held, a second close succeeds without a request.
  EXPECT_EQ(console_close(console), 0);
  write("b\n");
  const std::vector<Request> expected = {Open(":tt", 4), Write(5, "a\n"), Close(5), Open(":tt", 4),
                                         Write(5, "b\n")};
  EXPECT_EQ(debugger.requests, expected);
}

TEST_F(ConsoleTest, RefusedCloseIsReportedAndTheHandleForgotten) {
  write("a\n");
  // Installed after the first write, so that the open gets its usual handle and only the close is
  // refused.
  debugger.answer = [](const Request& r) -> std::intptr_t {
    return r.operation == SEMIHOST_SYS_CLOSE ? -1 : 5;
  };
  EXPECT_EQ(console_close(console), -1);
  EXPECT_EQ(console_close(console), 0);
  const std::vector<Request> expected = {Open(":tt", 4), Write(5, "a\n"), Close(5)};
  EXPECT_EQ(debugger.requests, expected);
}

TEST_F(ConsoleTest, ExitClosesTheConsoleThenReportsApplicationExitAgainAndAgain) {
  const Request exit = Exit(0x20026);
  // With output written: the handle is given back first.
  write("ADC T = 1\r\n");
  EXPECT_THROW(console_exit(console), Stopped);
  std::vector<Request> expected = {
      Open(":tt", 4), Write(5, "ADC T = 1\r\n"), Close(5), exit, exit, exit};
  EXPECT_EQ(debugger.requests, expected);

  // Without any output: there is no handle to give back.
  debugger.requests.clear();
  // The counter is 0 after the first stop; counting on from there would skip 0 and the exit loop
  // would not end.
  debugger.exits_before_stop = 3;
  Console unused = {false, 0};
  EXPECT_THROW(console_exit(unused), Stopped);
  expected = {exit, exit, exit};
  EXPECT_EQ(debugger.requests, expected);
}

// The heap: a sequence of break moves on a 512-byte region, each with the offset it must
// return, or nullopt where it must fail and leave the heap as it was.
struct HeapMove {
  std::ptrdiff_t increment;
  std::optional<std::size_t> returns;
};
struct HeapCase {
  const char* name;
  std::vector<HeapMove> moves;
};

// GoogleTest finds this by its argument's type and prints the case's name instead of its raw
// bytes.
void PrintTo(const HeapCase& c, std::ostream* out) {
  *out << c.name;
}

class HeapTest : public ::testing::TestWithParam<HeapCase> {};

TEST_P(HeapTest, HandsOutTheRegionAndNoByteBeyondIt) {
  std::array<char, 512> region{};
  Heap heap = {region.data(), region.data() + region.size(), 0};
  std::size_t used = 0;
  for (std::size_t i = 0; i < GetParam().moves.size(); ++i) {
    const HeapMove& m = GetParam().moves[i];
    SCOPED_TRACE("move " + std::to_string(i + 1) + " by " + std::to_string(m.increment));
    void* const got = heap_extend(heap, m.increment);
    // Tests whether an offset is given, not its value: offset 0 is a success.
    if (m.returns) {
      EXPECT_EQ(got, region.data() + *m.returns);
      used = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(used) + m.increment);
    } else {
      EXPECT_EQ(got, nullptr);
    }
    // Checked after failed moves too, where used has not changed.
    EXPECT_EQ(heap.used, used);
  }
}

// With these two, a bounds check that adds the increment to an address or negates it can overflow;
// PTRDIFF_MIN has no positive counterpart.
constexpr std::ptrdiff_t kHuge = PTRDIFF_MAX;
constexpr std::ptrdiff_t kHugeShrink = PTRDIFF_MIN;

// A successful move returns the break from before it, and {} marks a failure. In the third case,
// 200 returns 0, -50 returns 200 and leaves 150 used, -151 would go below the start and fails, and
// -150 returns 150 and empties the heap, so 512 fits again. GoogleTest needs the names to be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Moves, HeapTest,
    ::testing::Values(
        HeapCase{"GrowsToExactlyTheEnd", {{0, 0}, {100, 0}, {412, 100}, {0, 512}, {1, {}}}},
        HeapCase{"TooLargeAtOnceThenAllOfIt", {{513, {}}, {512, 0}, {1, {}}}},
        HeapCase{"ShrinksBackButNotBelowTheStart",
                 {{200, 0}, {-50, 200}, {-151, {}}, {-150, 150}, {512, 0}, {1, {}}}},
        HeapCase{"ExtremeMovesFail", {{kHuge, {}}, {kHugeShrink, {}}, {8, 0}, {kHugeShrink, {}}}}),
    [](const ::testing::TestParamInfo<HeapCase>& param) { return std::string(param.param.name); });

}  // namespace
