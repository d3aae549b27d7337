// The semihosting requests on their own, against a guest memory of the test's making: how much
// of it a request may read, the console's line bound inside one request, and the ways the
// firmware can ask to end the run.
#include "board/semihosting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"

namespace {

using board::Semihosting;
namespace sys = board::sys;

// SRAM as the requests see it, counting the bytes they read.
class GuestMemory {
 public:
  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(board::kSramSize, 'x');
  std::uint64_t bytes_read = 0;

  board::GuestReader reader() {
    return [this](std::uint32_t address, std::span<std::uint8_t> out) {
      if (address < board::kSramBase || address - board::kSramBase > sram.size() ||
          out.size() > sram.size() - (address - board::kSramBase)) {
        return false;
      }
      bytes_read += out.size();
      std::memcpy(out.data(), sram.data() + (address - board::kSramBase), out.size());
      return true;
    };
  }
  void put(std::uint32_t address, const std::string& bytes) {
    std::memcpy(sram.data() + (address - board::kSramBase), bytes.data(), bytes.size());
  }
  void put_words(std::uint32_t address, const std::vector<std::uint32_t>& words) {
    std::memcpy(sram.data() + (address - board::kSramBase), words.data(), 4 * words.size());
  }
};

constexpr std::uint32_t kText = board::kSramBase + 0x100;
constexpr std::uint32_t kBlock = board::kSramBase + 0x40;

// A string without its NUL is refused after kMaxWrite0 bytes, not at the end of memory.
TEST(SemihostingWrite0, AStringIsBoundedInLengthAndInWhatItReads) {
  struct Case {
    const char* what;
    std::uint32_t start;  // from kText
    std::size_t length;   // characters before the NUL, or none when it is the whole SRAM
    bool printed;
  };
  const Case cases[] = {
      {"short", 0, 5, true},
      {"the longest allowed", 0, sys::kMaxWrite0 - 1, true},
      {"one too long", 0, sys::kMaxWrite0, false},
      {"the longest allowed, unaligned", 5, sys::kMaxWrite0 - 1, true},
      {"one too long, unaligned", 5, sys::kMaxWrite0, false},
      {"no NUL anywhere", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuestMemory memory;
    const std::uint32_t start = kText + c.start;
    if (c.length) memory.put(start + static_cast<std::uint32_t>(c.length), std::string(1, '\0'));
    chip::Console console;
    console.capture(true);
    Semihosting semihosting(console);
    const auto out = semihosting.call(sys::kWrite0, start, memory.reader());
    EXPECT_EQ(static_cast<std::int32_t>(out.r0), c.printed ? 0 : -1);
    EXPECT_EQ(console.captured(), c.printed ? std::string(c.length, 'x') : std::string());
    EXPECT_LE(memory.bytes_read, sys::kMaxWrite0 + 64);
  }
}

// The console's bound holds inside one SYS_WRITE of many lines.
TEST(SemihostingWrite, TheLineBoundEndsTheConsoleInsideOneWrite) {
  GuestMemory memory;
  std::string lines;
  while (lines.size() + 2 <= 32768) lines += "L\n";
  memory.put(kText, lines);
  chip::Console console;
  console.capture(true);
  console.set_line_limit(1);
  Semihosting semihosting(console);
  memory.put(kBlock, std::string(":tt\0", 4));
  memory.put_words(kBlock + 8, {kBlock, 4, 3});
  const auto handle = semihosting.call(sys::kOpen, kBlock + 8, memory.reader()).r0;
  memory.put_words(kBlock + 20, {handle, kText, static_cast<std::uint32_t>(lines.size())});
  EXPECT_EQ(semihosting.call(sys::kWrite, kBlock + 20, memory.reader()).r0, 0u);
  EXPECT_EQ(console.captured(), "L\n");
  EXPECT_TRUE(console.line_limit_reached());
}

TEST(SemihostingExit, ReasonsSubcodesAndTheirStatuses) {
  struct Case {
    const char* what;
    std::uint32_t operation;
    std::vector<std::uint32_t> block;  // SYS_EXIT_EXTENDED's; for SYS_EXIT, the reason alone
    int status;
  };
  const Case cases[] = {
      {"an application exit", sys::kExit, {sys::kApplicationExit}, board::kExitOk},
      {"a run-time error", sys::kExit, {0x20023}, board::kExitAbnormal},
      {"a reason semihosting does not define", sys::kExit, {7}, board::kExitAbnormal},
      {"an application exit with subcode 0", sys::kExitExtended, {sys::kApplicationExit, 0}, 0},
      {"an application exit with subcode 3", sys::kExitExtended, {sys::kApplicationExit, 3}, 3},
      {"a subcode beyond a byte", sys::kExitExtended, {sys::kApplicationExit, 0x101}, 1},
      {"an extended exit of another reason",
       sys::kExitExtended,
       {0x20024, 0},
       board::kExitAbnormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GuestMemory memory;
    chip::Console console;
    Semihosting semihosting(console);
    std::uint32_t argument = c.block.front();
    if (c.operation == sys::kExitExtended) {
      memory.put_words(kBlock, c.block);
      argument = kBlock;
    }
    const auto out = semihosting.call(c.operation, argument, memory.reader());
    ASSERT_TRUE(out.exit);
    EXPECT_EQ(out.r0, 0u);
    EXPECT_EQ(out.exit_reason, c.block.front());
    EXPECT_EQ(board::exit_request_status(out.exit_reason, out.exit_subcode), c.status);
  }
  EXPECT_EQ(board::exit_reason_text(0x20023), "0x20023 (run-time error)");
  EXPECT_EQ(board::exit_reason_text(7), "0x7 (not a reason semihosting defines)");
}

// An extended exit whose block cannot be read is refused, and the run goes on.
TEST(SemihostingExit, AnExtendedExitNeedsItsBlock) {
  GuestMemory memory;
  chip::Console console;
  Semihosting semihosting(console);
  for (const std::uint32_t block :
       {0x30000000u, kBlock + 2, board::kSramBase + board::kSramSize - 4}) {
    const auto out = semihosting.call(sys::kExitExtended, block, memory.reader());
    EXPECT_FALSE(out.exit) << block;
    EXPECT_EQ(static_cast<std::int32_t>(out.r0), -1) << block;
  }
}

// Opens of the console beyond the bound are refused until a handle is closed; a closed handle
// is free again, and one that was never given out cannot be closed or written.
TEST(SemihostingOpen, HandlesAreBoundedAndFreedByTheirClose) {
  GuestMemory memory;
  chip::Console console;
  console.capture(true);
  Semihosting semihosting(console);
  memory.put(kBlock, std::string(":tt\0", 4));
  memory.put_words(kBlock + 8, {kBlock, 4, 3});
  auto open = [&] {
    return static_cast<std::int32_t>(semihosting.call(sys::kOpen, kBlock + 8, memory.reader()).r0);
  };
  auto close = [&](std::uint32_t handle) {
    memory.put_words(kBlock + 20, {handle});
    return static_cast<std::int32_t>(
        semihosting.call(sys::kClose, kBlock + 20, memory.reader()).r0);
  };
  auto write = [&](std::uint32_t handle) {
    memory.put(kText, "ok\n");
    memory.put_words(kBlock + 24, {handle, kText, 3});
    return semihosting.call(sys::kWrite, kBlock + 24, memory.reader()).r0;
  };
  for (std::int32_t h = 1; h <= static_cast<std::int32_t>(sys::kMaxOpenHandles); ++h) {
    EXPECT_EQ(open(), h);
  }
  for (int again = 0; again < 1000; ++again) ASSERT_EQ(open(), -1) << again;
  const Semihosting::Handles all_open = semihosting.handles();

  EXPECT_EQ(close(5), 0);
  EXPECT_EQ(close(5), -1) << "closed already";
  EXPECT_EQ(write(5), 3u) << "a closed handle writes nothing";
  EXPECT_EQ(open(), 5) << "the freed handle is given out again";
  EXPECT_EQ(open(), -1);
  for (const std::uint32_t never : {0u, sys::kMaxOpenHandles + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(close(never), -1) << never;
    EXPECT_EQ(write(never), 3u) << never;
  }
  EXPECT_EQ(write(sys::kMaxOpenHandles), 0u);
  EXPECT_EQ(console.captured(), "ok\n");

  // A snapshot's handles put back: what was open then is open again, and nothing else.
  for (std::uint32_t h = 1; h <= sys::kMaxOpenHandles; ++h) ASSERT_EQ(close(h), 0);
  semihosting.set_handles(all_open);
  EXPECT_EQ(open(), -1);
  EXPECT_EQ(close(1), 0);
}

}  // namespace
