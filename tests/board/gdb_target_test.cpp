// The board as a GDB target, driven directly: going back one instruction at a time and forward
// again gives the same states, leaves the history as it was and prints nothing twice; the
// oldest point kept is where going back ends.
#include <gtest/gtest.h>

#include <vector>

#include "board/board.h"
#include "board/gdb/board_target.h"
#include "board_support.h"

namespace {

using Why = gdb::Stopped::Why;

const elf::File& image() {
  static const elf::File file = board_test::load_image(FIRMWARE_IMAGE);
  return file;
}

std::vector<std::uint64_t> registers(gdb::Target& t) {
  std::vector<std::uint64_t> r;
  for (int n = 0; n < gdb::kRegisterCount; ++n) r.push_back(t.read_register(n));
  return r;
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

  board::Board board{image()};
  gdb::BoardTarget target;
};

TEST_F(GdbTarget, BackOneInstructionAtATimeAndForwardAgainGivesTheSameStates) {
  run_to_a_reading();
  constexpr int kSteps = 40;
  std::vector<std::vector<std::uint64_t>> forward;
  for (int i = 0; i < kSteps; ++i) {
    forward.push_back(registers(target));
    ASSERT_EQ(target.resume(true).why, Why::Step);
  }
  const std::uint64_t end = board.instructions();
  const std::string console = board.console().captured();
  const std::size_t checkpoints = target.checkpoints();
  for (int i = kSteps - 1; i >= 0; --i) {
    ASSERT_EQ(target.reverse(true).why, Why::Step);
    EXPECT_EQ(registers(target), forward[static_cast<std::size_t>(i)]) << "step " << i;
  }
  EXPECT_EQ(board.instructions(), end - kSteps);
  EXPECT_EQ(target.checkpoints(), checkpoints) << "going back leaves no checkpoint behind";
  for (int i = 0; i < kSteps; ++i) ASSERT_EQ(target.resume(true).why, Why::Step);
  EXPECT_EQ(board.instructions(), end);
  EXPECT_EQ(board.console().captured(), console) << "nothing printed twice";
}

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

}  // namespace
