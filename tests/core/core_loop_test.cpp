// The core's loop: fetch, decode, run, PC and cycles; exits to its caller.
#include "tests/core/core_fixture.h"

namespace core::test {
namespace {

class CoreLoopTest : public CoreTest {};

TEST_F(CoreLoopTest, RunsInstructionsAndCountsOneCycleEach) {
  load({0x2005, 0x2107, 0x4408, 0xE7FE});  // movs r0,#5; movs r1,#7; add r0,r1; b .
  EXPECT_EQ(steps(3), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[0], 12u);
  EXPECT_EQ(cpu.state().r[15], kCode + 6);
  EXPECT_EQ(cpu.cycles(), 3u);
  EXPECT_EQ(steps(5), Exit::SelfLoop);  // before the branch to itself
  EXPECT_EQ(cpu.state().r[15], kCode + 6);
  EXPECT_EQ(cpu.cycles(), 3u);
}

// A counted loop of 200 turns (601 instructions, then the branch to itself) runs on in one run for
// far longer than a chain of threaded dispatch; wherever the bound falls, before, at or after the
// end of a chain, the run ends there with the state of exactly that many instructions.
TEST_F(CoreLoopTest, LongStraightRunEndsExactlyAtItsBound) {
  // movs r0,#0; loop: adds r0,#1; cmp r0,#200; bne loop; b .
  const std::initializer_list<std::uint16_t> program = {0x2000, 0x3001, 0x28C8, 0xD1FC, 0xE7FE};
  for (const std::uint64_t bound : {1u, 2u, 255u, 256u, 257u, 511u, 512u, 513u, 599u, 600u}) {
    SCOPED_TRACE(bound);
    load(program);
    cpu.set_cycles(0);
    cpu.set_instructions(0);
    EXPECT_EQ(cpu.run(bound), Exit::Deadline);
    EXPECT_EQ(cpu.cycles(), bound);
    EXPECT_EQ(cpu.instructions(), bound);
    // After the first instruction, each turn of the loop is three.
    const std::uint64_t in_loop = bound - 1, phase = in_loop % 3;
    EXPECT_EQ(cpu.state().r[0], in_loop / 3 + (phase > 0 ? 1u : 0u));
    EXPECT_EQ(cpu.state().r[15], kCode + 2 + 2 * phase);
  }
  load(program);
  cpu.set_cycles(0);
  EXPECT_EQ(cpu.run(1000), Exit::SelfLoop);
  EXPECT_EQ(cpu.cycles(), 601u);
  EXPECT_EQ(cpu.state().r[0], 200u);
  EXPECT_EQ(cpu.state().r[15], kCode + 8);
}

TEST_F(CoreLoopTest, BkptStaysAtItsAddressCounted) {
  load({0x2001, 0xBEAB});
  EXPECT_EQ(steps(10), Exit::Bkpt);
  EXPECT_EQ(cpu.bkpt_imm(), 0xABu);
  EXPECT_EQ(cpu.state().r[15], kCode + 2);
  EXPECT_EQ(cpu.cycles(), 2u);
}

TEST_F(CoreLoopTest, BreakpointStopsBeforeItsInstructionAndCanBeSteppedOver) {
  load({0x2001, 0x2002, 0x2003, 0xE7FE});
  cpu.set_breakpoint(kCode + 2, true);
  EXPECT_EQ(steps(10), Exit::Breakpoint);
  EXPECT_EQ(cpu.state().r[15], kCode + 2);
  EXPECT_EQ(cpu.state().r[0], 1u);
  EXPECT_EQ(cpu.run(cpu.cycles() + 10, true), Exit::SelfLoop);
  EXPECT_EQ(cpu.state().r[0], 3u);
}

TEST_F(CoreLoopTest, UndefinedEncodingFaultsBeforeItRuns) {
  load({0x2001, 0xDE00});  // movs r0,#1; udf #0
  EXPECT_EQ(steps(10), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::UndefinedInstruction);
  EXPECT_EQ(cpu.pending_fault().pc, kCode + 2);
  EXPECT_EQ(cpu.cycles(), 1u);
  // Taken as a HardFault (UsageFault not enabled): the faulting instruction is stacked.
  EXPECT_TRUE(cpu.take_fault());
  EXPECT_EQ(cpu.state().ipsr, exc::kHardFault);
  EXPECT_EQ(cpu.state().r[15], kHandler);
  EXPECT_EQ(system.cfsr, kCfsrUndefInstr);
  EXPECT_EQ(system.hfsr, kHfsrForced);
  const std::uint32_t sp = cpu.state().r[13];
  EXPECT_EQ(sp, kSram + kSramSize - 32);
  const std::uint32_t stacked_pc = sram[sp - kSram + 24] | sram[sp - kSram + 25] << 8 |
                                   sram[sp - kSram + 26] << 16 | sram[sp - kSram + 27] << 24;
  EXPECT_EQ(stacked_pc, kCode + 2);
  EXPECT_EQ(cpu.cycles(), 1u + kEntryCycles);
}

TEST_F(CoreLoopTest, ExceptionReturnThroughBxLr) {
  // The handler at kHandler: bx lr.
  flash[kHandler - kFlash] = 0x70;
  flash[kHandler - kFlash + 1] = 0x47;
  load({0x2001, 0x2002, 0xE7FE});
  flash[kHandler - kFlash] = 0x70;
  flash[kHandler - kFlash + 1] = 0x47;
  cpu.invalidate_code(kHandler, 2);
  EXPECT_EQ(steps(1), Exit::Deadline);
  system.pend(exc::kSysTick);
  EXPECT_TRUE(cpu.take_pending_exceptions());
  EXPECT_EQ(cpu.state().r[14], 0xFFFFFFF9u);
  EXPECT_EQ(cpu.run(100), Exit::ExceptionReturn);
  EXPECT_EQ(cpu.state().r[15], kCode + 2);
  EXPECT_EQ(cpu.state().ipsr, 0);
  EXPECT_TRUE(cpu.owes_return());
  EXPECT_TRUE(cpu.take_pending_exceptions());
  EXPECT_EQ(cpu.cycles(), 1u + kEntryCycles + 1u + kReturnCycles);
}

}  // namespace
}  // namespace core::test
