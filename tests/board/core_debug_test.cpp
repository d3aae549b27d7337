// The board's hooks for a debugger, on the real image: a snapshot restored gives the same run
// again (and the console no bytes twice), the instruction bound stops exactly, watchpoints on
// SRAM and on a peripheral register name the instruction that made the access, and the FP and
// special registers.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "board/board.h"
#include "board_support.h"
#include "cmake/build_paths.h"

namespace {

using board::Reg;
using board::Stop;

const elf::File& image() {
  static const elf::File file = board_test::load_image(build_paths::firmware_image);
  return file;
}

// What a run leaves behind, to compare two runs by.
struct Outcome {
  std::vector<std::uint32_t> regs;
  std::vector<std::uint8_t> sram;
  chip::Cycles cycles = 0;
  std::uint64_t instructions = 0, mmio = 0, exceptions = 0, lines = 0;
  std::uint32_t adc1_cr = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome(board::Board& b) {
  Outcome o;
  for (int r = 0; r <= static_cast<int>(Reg::XPSR); ++r)
    o.regs.push_back(b.reg(static_cast<Reg>(r)));
  o.sram.resize(board::kSramSize);
  b.read_memory(board::kSramBase, o.sram);
  o.cycles = b.chip().now();
  o.instructions = b.stats().instructions;
  o.mmio = b.stats().mmio_accesses;
  o.exceptions = b.stats().exceptions;
  o.lines = b.console().lines();
  o.adc1_cr = b.chip().peek(0x50000008u).value_or(0);
  return o;
}

TEST(BoardDebugHooks, ARestoredSnapshotRunsTheSameAgainWithoutRepeatingTheConsole) {
  board::Board b(image());
  b.console().capture(true);
  b.set_time_limit_ms(3);  // in the middle of the start-up, before the first reading
  ASSERT_EQ(b.run().stop, Stop::TimeLimit);
  const auto snapshot = b.save();
  const std::uint64_t outcome_at_save = b.instructions();
  EXPECT_GT(b.snapshot_bytes(*snapshot), board::kSramSize);
  b.set_time_limit_ms(12);
  ASSERT_EQ(b.run().stop, Stop::TimeLimit);
  const Outcome first = outcome(b);
  const std::string console = b.console().captured();
  ASSERT_GT(first.lines, 10u);

  const std::uint64_t at_save = outcome_at_save;
  b.restore(*snapshot);
  EXPECT_EQ(b.instructions(), at_save);
  ASSERT_EQ(b.run().stop, Stop::TimeLimit);
  EXPECT_EQ(outcome(b), first);
  EXPECT_EQ(b.console().captured(), console) << "the lines printed again are not sent twice";
}

TEST(BoardDebugHooks, TheInstructionBoundStopsExactlyAndStepsAddUpToARun) {
  board::Board stepped(image()), straight(image());
  constexpr std::uint64_t kStart = 20'000, kSteps = 300;
  stepped.set_instruction_limit(kStart);
  ASSERT_EQ(stepped.run().stop, Stop::InstructionLimit);
  EXPECT_EQ(stepped.instructions(), kStart);
  for (std::uint64_t i = 1; i <= kSteps; ++i) {
    stepped.set_instruction_limit(kStart + i);
    ASSERT_EQ(stepped.run().stop, Stop::InstructionLimit);
    ASSERT_EQ(stepped.instructions(), kStart + i);
  }
  straight.set_instruction_limit(kStart + kSteps);
  ASSERT_EQ(straight.run().stop, Stop::InstructionLimit);
  EXPECT_EQ(outcome(stepped), outcome(straight));
}

struct WatchCase {
  const char* name;
  const char* symbol;  // watched, or nullptr for the address
  std::uint32_t address;
  board::Watch kind;
  bool write;
  const char* function;  // where the accessing instruction is
};

void PrintTo(const WatchCase& c, std::ostream* os) {
  *os << c.name;
}

class BoardWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(BoardWatch, AHitNamesTheAccessAndTheInstructionThatMadeIt) {
  const WatchCase& c = GetParam();
  board::Board b(image());
  // After the start-up has cleared and filled RAM.
  b.set_time_limit_ms(1);
  ASSERT_EQ(b.run().stop, Stop::TimeLimit);
  const auto start = b.save();
  const std::uint32_t address = c.symbol ? board_test::address_of(image(), c.symbol) : c.address;
  b.add_watchpoint(address, 4, c.kind);
  b.set_time_limit_ms(20);
  const board::RunResult r = b.run();
  ASSERT_EQ(r.stop, Stop::Watchpoint);
  ASSERT_FALSE(r.watch_hits.empty());
  const board::WatchHit hit = r.watch_hits.front();
  EXPECT_EQ(hit.address, address);
  EXPECT_EQ(hit.write, c.write);
  EXPECT_LE(hit.at, b.instructions());
  // Run again from there, unwatched, to the boundary before the hit: the next instruction is in
  // the code that makes the access, and it makes it.
  b.clear_watchpoints();
  b.restore(*start);
  b.set_instruction_limit(hit.at);
  ASSERT_EQ(b.run().stop, Stop::InstructionLimit);
  EXPECT_NE(b.where(b.reg(Reg::PC)).find(c.function), std::string::npos) << b.where(b.reg(Reg::PC));
  b.add_watchpoint(address, 4, c.kind);
  b.set_instruction_limit(hit.at + 1);
  const board::RunResult step = b.run();
  ASSERT_EQ(step.stop, Stop::Watchpoint);
  EXPECT_EQ(step.watch_hits.front().at, hit.at);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardWatch,
    ::testing::Values(
        WatchCase{"SramWrite", "uwTick", 0, board::Watch::Write, true, "HAL_IncTick"},
        WatchCase{"RegisterWrite", nullptr, 0x50000008u, board::Watch::Write, true, "HAL_ADC"},
        WatchCase{"RegisterRead", nullptr, 0x50000040u, board::Watch::Read, false,
                  "HAL_ADC_GetValue"},
        // Any access: ADC1 CR is read before it is first written.
        WatchCase{"RegisterAccess", nullptr, 0x50000008u, board::Watch::Access, false, "ADC"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(BoardDebugHooks, FpAndSpecialRegisters) {
  board::Board b(image());
  b.set_extra_reg(board::ExtraReg::S0, std::bit_cast<std::uint32_t>(1.5f));
  b.set_extra_reg(static_cast<board::ExtraReg>(31), 0x12345678u);
  EXPECT_EQ(b.extra_reg(board::ExtraReg::S0), std::bit_cast<std::uint32_t>(1.5f));
  EXPECT_EQ(b.extra_reg(static_cast<board::ExtraReg>(31)), 0x12345678u);
  // Thread mode on the main stack: MSP is SP.
  EXPECT_EQ(b.extra_reg(board::ExtraReg::MSP), b.reg(Reg::SP));
  b.set_time_limit_ms(3);
  b.run();
  EXPECT_EQ(b.extra_reg(board::ExtraReg::MSP), b.reg(Reg::SP));
  EXPECT_EQ(b.extra_reg(board::ExtraReg::PRIMASK), 0u);
}

}  // namespace
