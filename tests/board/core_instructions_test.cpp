// The board's core on a small image of its own (fixtures/instructions.S): faults the core takes
// for an instruction's operands, an idle loop on WFE, and code run from SRAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "board/board.h"
#include "board_support.h"

namespace {

using board::Reg;
using board::Stop;

constexpr std::uint32_t kCfsrUnaligned = 1u << 24, kCfsrDivByZero = 1u << 25;
constexpr std::uint32_t kHfsrForced = 1u << 30;

class InstructionsTest : public ::testing::Test {
 protected:
  InstructionsTest()
      : image(board_test::load_image(board_test::fixture_path("instructions"))), b(image) {}

  std::uint32_t at(const std::string& name) const { return board_test::address_of(image, name); }
  std::uint32_t word(std::uint32_t address) const {
    const auto v = b.read_word(address);
    EXPECT_TRUE(v) << "no memory at " << address;
    return v.value_or(0);
  }
  board::RunResult run_from(const std::string& entry, std::uint64_t ms) {
    b.set_reg(Reg::PC, at(entry));
    b.set_time_limit_ms(ms);
    return b.run();
  }

  elf::File image;
  board::Board b;
};

struct OperandFault {
  const char* entry;
  const char* instruction;  // the faulting instruction's label
  std::uint32_t cfsr;
  const char* cause;  // in the stop's fault text
};

void PrintTo(const OperandFault& f, std::ostream* os) {
  *os << f.entry;
}

class OperandFaultTest : public InstructionsTest,
                         public ::testing::WithParamInterface<OperandFault> {};

// Each is a UsageFault escalated to HardFault: its CFSR bit and FORCED set, its own instruction
// stacked as the return address, nothing after it run.
TEST_P(OperandFaultTest, StacksItsOwnInstructionAndSetsItsBit) {
  const OperandFault& f = GetParam();
  const auto r = run_from(f.entry, 1);
  EXPECT_EQ(r.stop, Stop::FaultHalted);
  EXPECT_EQ(r.pc, at("hardfault_loop"));
  EXPECT_NE(r.fault.find(f.cause), std::string::npos) << r.fault;
  EXPECT_EQ(b.chip().scb().cfsr(), f.cfsr);
  EXPECT_EQ(b.chip().scb().hfsr(), kHfsrForced);
  const std::uint32_t frame = b.reg(Reg::SP);
  EXPECT_EQ(word(frame + 24), at(f.instruction)) << "the stacked return address";
}

INSTANTIATE_TEST_SUITE_P(Core, OperandFaultTest,
                         ::testing::Values(OperandFault{"unaligned_ldm", "unaligned_ldm_insn",
                                                        kCfsrUnaligned, "unaligned access"},
                                           OperandFault{"divide_by_zero", "divide_insn",
                                                        kCfsrDivByZero, "division by zero"}),
                         [](const auto& p) { return std::string(p.param.entry); });

// Without the trap a divide by zero gives 0 and goes on: the one before the trap was set did.
TEST_F(InstructionsTest, DivideByZeroWithoutTheTrapGivesZero) {
  run_from("divide_by_zero", 1);
  EXPECT_EQ(word(b.reg(Reg::SP) + 12), 0u) << "R3 as stacked: the untrapped SDIV's result";
}

// WFE sleeps until SysTick's exception wakes the core; the loop goes round once per tick and
// ends after five, in virtual time, without running the sleeping time as instructions.
TEST_F(InstructionsTest, AnIdleLoopOnWfeRunsOnSysTick) {
  const auto r = run_from("wfe_idle", 1);
  EXPECT_EQ(r.stop, Stop::Halted);
  EXPECT_EQ(r.pc, at("wfe_done"));
  EXPECT_GE(word(at("ticks")), 5u);
  EXPECT_EQ(b.stats().exceptions, word(at("ticks")));
}

// Code stored into SRAM runs there, and a change to it is seen at its next run.
TEST_F(InstructionsTest, CodeCopiedIntoSramRunsAndItsChangeIsSeen) {
  const auto r = run_from("run_from_sram", 1);
  EXPECT_EQ(r.stop, Stop::Halted);
  EXPECT_EQ(r.pc, at("sram_done"));
  EXPECT_EQ(b.reg(Reg::R5), 42u);
  EXPECT_EQ(b.reg(Reg::R6), 43u);
}

}  // namespace
