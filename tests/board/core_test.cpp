// The board's core on a small image of its own (fixtures/cortex.S): exception entry and return,
// priorities, faults, SysTick timing counted in instructions, halts, semihosting.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/semihosting.h"
#include "board_support.h"
#include "chipmodel/core.h"

namespace {

using board::Reg;
using board::Stop;
namespace exc = chip::exc;

constexpr std::uint32_t kSysTickCtrl = 0xE000E010u;

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() : image(board_test::load_image(board_test::fixture_path("cortex"))), b(image) {}

  std::uint32_t at(const char* name) const { return board_test::address_of(image, name); }
  std::uint32_t word(std::uint32_t address) const {
    const auto v = b.read_word(address);
    EXPECT_TRUE(v) << "no memory at " << address;
    return v.value_or(0);
  }
  std::uint32_t entries(int exception) const {
    return word(at("counts") + 4u * static_cast<std::uint32_t>(exception));
  }
  void jump(const char* name) { b.set_reg(Reg::PC, at(name)); }
  // Runs `board` from `entry` with R1 = `r1`, the address a fault entry uses.
  board::RunResult run_from(board::Board& board, const char* entry, std::uint32_t r1) const {
    board.set_reg(Reg::R1, r1);
    board.set_reg(Reg::PC, at(entry));
    return board.run();
  }
  // Runs until `ms` of virtual time since reset.
  board::RunResult run_until_ms(std::uint64_t ms) {
    b.set_time_limit_ms(ms);
    return b.run();
  }

  elf::File image;
  board::Board b;
};

// At reset the core takes SP and PC from the first two words of flash.
TEST_F(CoreTest, ResetTakesStackAndEntryFromTheVectorTable) {
  EXPECT_EQ(b.reg(Reg::SP), word(board::kFlashBase));
  EXPECT_EQ(b.reg(Reg::PC), at("reset"));
  EXPECT_EQ(b.active_exception(), 0);
}

// SysTick's exception is taken exactly LOAD + 1 cycles apart, counted from the CTRL write that
// started the counter (one instruction is one cycle of HCLK); its handler starts the 12 cycles of
// exception entry after the count reached zero.
TEST_F(CoreTest, SysTickIsTakenEveryReloadPlusOneCycles) {
  for (const std::uint32_t load : {99u, 999u, 7999u}) {
    SCOPED_TRACE("LOAD " + std::to_string(load));
    board::Board board(image);
    board.chip().trace().enable();
    board.set_reg(Reg::R0, load);
    board.set_reg(Reg::PC, at("start_systick"));
    board.add_breakpoint(at("systick_handler"));
    std::vector<std::uint64_t> hits;
    for (int i = 0; i < 4; ++i) {
      const auto r = board.run();
      ASSERT_EQ(r.stop, Stop::Breakpoint) << r.where;
      hits.push_back(board.stats().cycles);
    }
    const auto ctrl = board.chip().trace().writes_to(kSysTickCtrl);
    ASSERT_EQ(ctrl.size(), 1u);
    EXPECT_EQ(hits[0] - ctrl[0].time, load + 1 + 12);
    for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_EQ(hits[i] - hits[i - 1], load + 1);
    EXPECT_EQ(board.stats().exceptions, 4u);
  }
}

// Time is counted a block of straight-line code at a time; a register access in the middle of
// one still happens at the cycle of its own instruction, whatever memory accesses surround it.
TEST_F(CoreTest, RegisterAccessesHappenAtTheCycleOfTheirInstruction) {
  b.chip().trace().enable();
  jump("mixed_accesses");
  // A breakpoint in the middle of the stretch stops exactly there, and the run goes on from it.
  b.add_breakpoint(at("mixed_cir_write"));
  const auto r = b.run();
  ASSERT_EQ(r.stop, Stop::Breakpoint);
  EXPECT_EQ(r.pc, at("mixed_cir_write"));
  EXPECT_EQ(b.stats().instructions, 6u);
  EXPECT_EQ(b.chip().trace().all().size(), 1u);
  ASSERT_EQ(b.run().stop, Stop::Halted);
  std::vector<std::pair<bool, std::uint64_t>> seen;  // write?, cycle
  for (const auto& a : b.chip().trace().all()) seen.emplace_back(a.write, a.time);
  // The instruction with index i is the (i + 1)-th since the jump.
  const std::vector<std::pair<bool, std::uint64_t>> expected{
      {false, 4}, {true, 7}, {false, 8}, {false, 9}, {false, 11}};
  EXPECT_EQ(seen, expected);
}

// Two stores through one base register in one block, the register written between them: each
// store is timed at its own instruction and reaches the register its own instruction names, and
// the instructions between them run, also when the first store ends the run (CPACR: the FPU
// opens) so that its instruction is finished again.
TEST_F(CoreTest, StoresThroughABaseRegisterWrittenBetweenThemAreEachTheirOwn) {
  constexpr std::uint32_t kCpacr = 0xE000ED88u, kShpr3 = 0xE000ED20u, kRccCir = 0x40021008u;
  struct Write {
    std::uint32_t address, value;
    std::uint64_t cycle;
    bool operator==(const Write&) const = default;
  };
  struct Case {
    const char* entry;
    std::vector<Write> writes;  // in order; the cycle of instruction i is i + 1
  };
  const std::vector<Case> cases{
      {"reloaded_base", {{kCpacr, 0x00F00000u, 3}, {kShpr3, 0x80C00000u, 6}}},
      {"rewritten_base", {{kRccCir, 0x00000100u, 1}, {kRccCir, 0x00000200u, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    board::Board board(image);
    board.chip().trace().enable();
    board.set_reg(Reg::R0, 0x100u);
    board.set_reg(Reg::R1, kRccCir);
    board.set_reg(Reg::R2, 0x200u);
    board.set_reg(Reg::PC, at(c.entry));
    const auto r = board.run();
    ASSERT_EQ(r.stop, Stop::Halted) << r.where;
    EXPECT_EQ(r.pc, at((std::string(c.entry) + "_end").c_str()));
    std::vector<Write> seen;
    for (const auto& a : board.chip().trace().all()) {
      if (a.write) seen.push_back({a.address, a.value, a.time});
    }
    EXPECT_EQ(seen, c.writes);
    // Every instruction once, the branch to itself after the last store included.
    EXPECT_EQ(board.stats().instructions, c.writes.back().cycle + 1);
  }
}

// Going on from a breakpoint at the start of a block steps over it once, also when the bound
// falls due inside that block or at its start: the run ends at the bound's exact instruction,
// and every breakpoint stop before it is a new arrival, two instructions (one pass of the loop)
// after the last. Started at the loop's two instructions in turn, so that the bound falls once
// on each.
TEST_F(CoreTest, BreakpointThenTheBoundInsideItsBlockEndsAtTheBound) {
  constexpr std::uint64_t kBoundCycles = chip::Rcc::kHsiHz / 1000;  // 1 ms at the reset clock
  for (const std::uint32_t offset : {0u, 2u}) {
    SCOPED_TRACE("started " + std::to_string(offset) + " bytes into the loop");
    board::Board board(image);
    board.set_reg(Reg::PC, at("spin") + offset);
    board.set_time_limit_ms(1);
    board.add_breakpoint(at("spin"));
    std::uint64_t stops = 0;
    std::uint64_t last = 0;
    board::RunResult r;
    for (r = board.run(); r.stop == Stop::Breakpoint && stops < kBoundCycles; r = board.run()) {
      const std::uint64_t now = board.stats().instructions;
      ASSERT_EQ(r.pc, at("spin"));
      ASSERT_EQ(now - last, stops == 0 ? offset / 2 : 2u) << "breakpoint stop " << stops;
      last = now;
      ++stops;
    }
    EXPECT_EQ(r.stop, Stop::TimeLimit) << r.where;
    EXPECT_EQ(board.stats().instructions, kBoundCycles);
    EXPECT_EQ(r.pc, at("spin") + (kBoundCycles - offset / 2) % 2 * 2);
  }
}

// Exception entry stacks 8 words on an 8-byte boundary (one padding word when SP was not on
// one), hands the handler EXC_RETURN 0xFFFFFFF9 and comes back with every register as it was.
TEST_F(CoreTest, SvcReturnsToTheInterruptedCodeWithRegistersIntact) {
  for (const std::uint32_t sp : {0x20001F00u, 0x20001EFCu}) {
    SCOPED_TRACE("SP " + std::to_string(sp));
    board::Board board(image);
    board.set_reg(Reg::SP, sp);
    std::array<std::uint32_t, 17> before{};
    for (int r = 0; r <= static_cast<int>(Reg::LR); ++r) {
      board.set_reg(static_cast<Reg>(r), r == static_cast<int>(Reg::SP) ? sp : 0x1000u + r);
    }
    board.set_reg(Reg::PC, at("do_svc"));
    for (int r = 0; r <= static_cast<int>(Reg::LR); ++r) before[r] = board.reg(static_cast<Reg>(r));

    const auto r = board.run();
    EXPECT_EQ(r.stop, Stop::Halted);
    EXPECT_EQ(r.pc, at("after_svc"));
    EXPECT_EQ(*board.read_word(at("counts") + 4 * exc::kSvc), 1u);
    EXPECT_EQ(*board.read_word(at("entry_lr")), 0xFFFFFFF9u);
    EXPECT_EQ(*board.read_word(at("entry_sp")), (sp - 32u) & ~7u);
    // The stacked return address is the instruction after the SVC.
    EXPECT_EQ(*board.read_word(*board.read_word(at("entry_sp")) + 24), at("after_svc"));
    for (int i = 0; i <= static_cast<int>(Reg::LR); ++i) {
      EXPECT_EQ(board.reg(static_cast<Reg>(i)), before[i]) << "register " << i;
    }
    EXPECT_EQ(board.active_exception(), 0);
  }
}

// Exceptions pended from outside are taken where the code is and return there: the spinning
// counter goes on from where it was, the registers the handler used are restored.
TEST_F(CoreTest, PendedExceptionsReturnToTheInterruptedCode) {
  for (const int e : {exc::kNmi, exc::kSvc, exc::kPendSV}) {
    SCOPED_TRACE("exception " + std::to_string(e));
    board::Board board(image);
    const Reg saved[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12};
    for (const Reg r : saved) board.set_reg(r, 0xA0u + static_cast<std::uint32_t>(r));
    board.set_reg(Reg::PC, at("spin"));
    board.set_time_limit_ms(1);
    ASSERT_EQ(board.run().stop, Stop::TimeLimit);
    const std::uint32_t counted = board.reg(Reg::R4);
    EXPECT_GT(counted, 0u);

    board.pend(e);
    board.set_time_limit_ms(2);
    ASSERT_EQ(board.run().stop, Stop::TimeLimit);
    EXPECT_EQ(*board.read_word(at("counts") + 4u * e), 1u);
    EXPECT_EQ(board.stats().exceptions, 1u);
    for (const Reg r : saved) {
      EXPECT_EQ(board.reg(r), 0xA0u + static_cast<std::uint32_t>(r))
          << "register " << static_cast<int>(r);
    }
    EXPECT_GT(board.reg(Reg::R4), counted + counted / 2);
    EXPECT_EQ(board.active_exception(), 0);
  }
}

// An exception let in by an instruction (a write that pends it, CPSIE with it pending) is taken
// before the next instruction, and the instruction is not repeated: PendSV runs once, the STM's
// writeback happens once.
TEST_F(CoreTest, AnExceptionLetInByAnInstructionIsTakenBeforeTheNext) {
  const struct {
    const char* entry;
    const char* next;
    std::uint32_t r1;  // after the instruction: ICSR's address, advanced once by the STM
  } cases[] = {{"pend_two", "pend_two_next", 0xE000ED08u},
               {"unmask_pend", "unmask_pend_next", 0xE000ED04u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    board::Board board(image);
    board.set_reg(Reg::PC, at(c.entry));
    const auto r = board.run();
    EXPECT_EQ(r.stop, Stop::Halted);
    EXPECT_EQ(*board.read_word(at("counts") + 4 * exc::kPendSV), 1u);
    EXPECT_EQ(*board.read_word(*board.read_word(at("entry_sp")) + 24), at(c.next));
    EXPECT_EQ(board.reg(Reg::R4), 1u);
    EXPECT_EQ(board.reg(Reg::R1), c.r1);
    EXPECT_EQ(board.active_exception(), 0);
  }
}

// Exception entry takes 12 cycles, a tail-chain from one handler into the next 6, the return to
// the interrupted code 10: PendSV and SysTick pended together run one after the other.
TEST_F(CoreTest, EntryTailChainAndReturnTakeTheCoresCycles) {
  jump("pend_two");
  for (const char* bp : {"pendsv_handler", "systick_handler", "pend_two_next"}) {
    b.add_breakpoint(at(bp));
  }
  std::vector<std::pair<int, std::uint64_t>> seen;  // the exception, cycles beyond instructions
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(b.run().stop, Stop::Breakpoint);
    seen.emplace_back(b.active_exception(), b.stats().cycles - b.stats().instructions);
  }
  const std::vector<std::pair<int, std::uint64_t>> expected{
      {exc::kPendSV, 12}, {exc::kSysTick, 12 + 6}, {0, 12 + 6 + 10}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(b.reg(Reg::R1), 0xE000ED08u);
}

// Nesting and tail-chaining as the chip's exception state decides them (the host runtime takes
// the same scenario in the same order, tests/chipmodel/core_exceptions_test.cpp): PendSV (0xC0)
// pends SysTick (0x80), which pre-empts it and pends NMI, which pre-empts it, and PendSV again,
// which waits for PendSV's return and follows it at once.
TEST_F(CoreTest, NestedAndTailChainedExceptionsInPriorityOrder) {
  std::vector<int> order;  // +entry, -return
  b.chip().exceptions().observe(
      [&](int exception, bool entered) { order.push_back(entered ? exception : -exception); });
  jump("nest_start");
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::Halted);
  const std::vector<int> expected{14, 15, 2, -2, -15, -14, 14, -14};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(entries(exc::kPendSV), 2u);
  EXPECT_EQ(word(at("nmi_entry_lr")), 0xFFFFFFF1u);
}

// PRIMASK keeps out everything but NMI.
TEST_F(CoreTest, MaskedInterruptsWaitButNmiIsTaken) {
  jump("masked_spin");
  ASSERT_EQ(run_until_ms(1).stop, Stop::TimeLimit);  // PRIMASK is set by now
  b.pend(exc::kPendSV);
  b.pend(exc::kSvc);
  ASSERT_EQ(run_until_ms(2).stop, Stop::TimeLimit);
  EXPECT_EQ(entries(exc::kPendSV), 0u);
  EXPECT_EQ(entries(exc::kSvc), 0u);
  b.pend(exc::kNmi);
  ASSERT_EQ(run_until_ms(3).stop, Stop::TimeLimit);
  EXPECT_EQ(entries(exc::kNmi), 1u);
  EXPECT_EQ(entries(exc::kPendSV), 0u);
}

// An NMI arriving during the SysTick handler pre-empts it (EXC_RETURN back to handler mode), and
// both return: SysTick goes on being taken.
TEST_F(CoreTest, NmiPreemptsAHandlerAndBothReturn) {
  b.set_reg(Reg::R0, 999);
  jump("start_systick");
  b.add_breakpoint(at("systick_handler"));
  ASSERT_EQ(b.run().stop, Stop::Breakpoint);
  EXPECT_EQ(b.active_exception(), exc::kSysTick);
  b.pend(exc::kNmi);
  b.clear_breakpoints();
  ASSERT_EQ(run_until_ms(2).stop, Stop::TimeLimit);  // 16000 cycles at 8 MHz
  EXPECT_EQ(entries(exc::kNmi), 1u);
  EXPECT_EQ(word(at("nmi_entry_lr")), 0xFFFFFFF1u);
  EXPECT_GE(entries(exc::kSysTick), 15u);
  EXPECT_EQ(entries(exc::kHardFault), 0u);
}

struct FaultCase {
  const char* name;
  const char* entry;  // where the faulting instruction is
  std::uint32_t r1;   // the address it uses
};

// Every fault ends in the HardFault handler (the configurable faults are never enabled), with the
// faulting instruction as the stacked return address; the board reports it as a fault halt.
TEST_F(CoreTest, FaultsAreTakenAsHardFaultAtTheFaultingInstruction) {
  const FaultCase cases[] = {
      {"read of unmapped memory", "do_load", 0x30000000u},
      {"read of a peripheral word with no register", "do_load", 0x400213FCu},
      {"write to flash", "do_store", board::kFlashBase + 0x100},
      {"write of unmapped memory", "do_store", 0x60000000u},
      {"write past the end of SRAM", "do_store", board::kSramBase + board::kSramSize},
      {"undefined instruction", "do_undefined", 0},
      {"instruction of v8-M only (LDA)", "do_v8m", board::kSramBase},
      {"floating-point instruction with CPACR closed", "do_fp", 0},
      {"breakpoint other than semihosting", "do_bkpt", 0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    board::Board board(image);
    const auto r = run_from(board, c.entry, c.r1);
    EXPECT_EQ(r.stop, Stop::FaultHalted);
    EXPECT_EQ(r.pc, at("hardfault_loop"));
    EXPECT_NE(r.where.find("hardfault_handler"), std::string::npos) << r.where;
    EXPECT_EQ(board::exit_status(r), board::kExitFault);
    EXPECT_EQ(board.active_exception(), exc::kHardFault);
    EXPECT_EQ(*board.read_word(at("counts") + 4 * exc::kHardFault), 1u);
    EXPECT_EQ(*board.read_word(at("entry_lr")), 0xFFFFFFF9u);
    const std::uint32_t frame = *board.read_word(at("entry_sp"));
    EXPECT_EQ(*board.read_word(frame + 24), at(c.entry));
  }
}

// Each fault sets its bit in CFSR (and its address in BFAR) with HFSR FORCED, since it escalates
// to HardFault, and the stop names the cause and the faulting instruction.
TEST_F(CoreTest, FaultStatusAndStopNameTheCause) {
  constexpr std::uint32_t kCfsr = 0xE000ED28u, kHfsr = 0xE000ED2Cu, kBfar = 0xE000ED38u;
  constexpr std::uint32_t kPrecise = (1u << 9) | (1u << 15), kForced = 1u << 30;
  const struct {
    const char* name;
    const char* entry;
    std::uint32_t r1;
    std::uint32_t cfsr, hfsr;
    std::optional<std::uint32_t> bfar;
    const char* cause;
  } cases[] = {
      {"unmapped read", "do_load", 0x30000000u, kPrecise, kForced, 0x30000000u,
       "unmapped read at 0x30000000"},
      {"unmapped write", "do_store", 0x60000000u, kPrecise, kForced, 0x60000000u,
       "unmapped write at 0x60000000"},
      {"write to flash", "do_store", 0x08000100u, kPrecise, kForced, 0x08000100u,
       "write to flash at 0x08000100"},
      {"register the chip does not have", "do_load", 0x400213FCu, kPrecise, kForced, 0x400213FCu,
       "bus error: read of 4 bytes at 0x400213FC"},
      {"unaligned peripheral access", "do_load", 0x40021002u, kPrecise, kForced, 0x40021002u,
       "bus error: unaligned read of 4 bytes at 0x40021002"},
      {"undefined instruction", "do_undefined", 0, 1u << 16, kForced, std::nullopt,
       "undefined instruction"},
      {"instruction of v8-M", "do_v8m", board::kSramBase, 1u << 16, kForced, std::nullopt,
       "undefined instruction"},
      {"FPU closed", "do_fp", 0, 1u << 19, kForced, std::nullopt, "FPU disabled"},
      {"breakpoint", "do_bkpt", 0, 0, 1u << 31, std::nullopt, "breakpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board::Board board(image);
    const auto r = run_from(board, c.entry, c.r1);
    ASSERT_EQ(r.stop, Stop::FaultHalted);
    EXPECT_EQ(*board.chip().peek(kCfsr), c.cfsr);
    EXPECT_EQ(*board.chip().peek(kHfsr), c.hfsr);
    if (c.bfar) {
      EXPECT_EQ(*board.chip().peek(kBfar), *c.bfar);
    }
    EXPECT_EQ(r.fault.rfind(c.cause, 0), 0u) << r.fault;
    EXPECT_NE(r.fault.find(std::string("by the instruction at ") + c.entry + " (0x"),
              std::string::npos)
        << r.fault;
  }
}

// A precise fault stacks the address of the faulting instruction and nothing before it runs
// twice: a handler that steps over the instruction returns after it, once, and the work before
// the access was done once.
TEST_F(CoreTest, FaultingAccessIsStackedWithItsOwnAddressAndNothingRunsTwice) {
  const FaultCase cases[] = {
      {"store to flash", "counted_store", board::kFlashBase + 0x100},
      {"store to unmapped memory", "counted_store", 0x60000000u},
      {"load from the debug area", "counted_load", 0xE0003000u},
      {"store straddling the end of SRAM", "counted_store",
       board::kSramBase + board::kSramSize - 2},
      {"load straddling the end of flash", "counted_load",
       board::kFlashBase + board::kFlashSize - 2},
      {"load of a peripheral word with no register", "counted_load", 0x400213FCu},
  };
  std::optional<std::uint64_t> instructions;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    board::Board board(image);
    const std::array<std::uint8_t, 4> skip{2, 0, 0, 0};
    ASSERT_TRUE(board.write_memory(at("fault_skip"), skip));
    const auto r = run_from(board, c.entry, c.r1);
    const std::string entry = c.entry;
    EXPECT_EQ(r.stop, Stop::Halted);
    EXPECT_EQ(r.pc, at((entry + "_end").c_str()));
    EXPECT_EQ(*board.read_word(at("counts") + 4 * exc::kHardFault), 1u);
    EXPECT_EQ(board.reg(Reg::R4), 2u);
    EXPECT_EQ(*board.read_word(at("work_count")), 1u);
    const std::uint32_t frame = *board.read_word(at("entry_sp"));
    EXPECT_EQ(*board.read_word(frame + 24), at((entry + "_access").c_str()) + 2);
    // Every case runs the same instructions: none is counted twice.
    if (!instructions) instructions = board.stats().instructions;
    EXPECT_EQ(board.stats().instructions, *instructions);
  }
}

// The faulting store is told from an earlier one in its block that the registers now make look
// the same: the earlier one's base register was written since.
TEST_F(CoreTest, TheFaultingStoreIsToldFromAnEarlierOneThroughTheSameRegister) {
  for (const std::uint32_t address : {0x60000000u, 0x400213FCu, board::kFlashBase + 0x100}) {
    SCOPED_TRACE(address);
    board::Board board(image);
    ASSERT_EQ(run_from(board, "reload_store", address).stop, Stop::FaultHalted);
    EXPECT_EQ(*board.read_word(*board.read_word(at("entry_sp")) + 24), at("reload_store_access"));
  }
}

// CPACR opens and closes the FPU from the next instruction on: the use after closing it faults
// (NOCP), stacked with its own address, the one before does not.
TEST_F(CoreTest, TheFpuFollowsCpacr) {
  jump("fp_toggle");
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::FaultHalted);
  EXPECT_EQ(entries(exc::kHardFault), 1u);
  EXPECT_EQ(word(word(at("entry_sp")) + 24), at("fp_toggle_closed"));
}

// An exception taken while thread code has FP state reserves an extended frame (EXC_RETURN
// 0xFFFFFFE9). With lazy saving on (FPCCR.LSPEN, at reset) its FP part is written only if the
// handler uses the FPU itself, at the address FPCAR holds; with it off, at entry. Either way the
// return gives back S0-S15 and FPSCR as they were, and SP where it was.
TEST_F(CoreTest, AnExceptionTakenMidFloatingPointWorkKeepsTheFpState) {
  constexpr std::uint32_t kFpccr = 0xE000EF34u, kFpcar = 0xE000EF38u;
  for (const bool lazy : {true, false}) {
    for (const bool handler_uses_fpu : {false, true}) {
      SCOPED_TRACE(std::string(lazy ? "lazy saving, " : "saving at entry, ") +
                   (handler_uses_fpu ? "the handler uses the FPU" : "the handler does not"));
      board::Board board(image);
      if (!lazy) {
        ASSERT_TRUE(board.chip().write(kFpccr, 4, 0x80000000u));  // ASPEN only
      }
      const std::array<std::uint8_t, 4> flag{handler_uses_fpu ? std::uint8_t{1} : std::uint8_t{0}};
      ASSERT_TRUE(board.write_memory(at("fp_clobber"), flag));
      const std::uint32_t sp = board.reg(Reg::SP);
      board.set_reg(Reg::PC, at("fp_frame"));
      const auto r = board.run();
      EXPECT_EQ(r.stop, Stop::Halted);
      EXPECT_EQ(r.pc, at("fp_frame_end"));
      EXPECT_EQ(*board.read_word(at("counts") + 4 * exc::kPendSV), 1u);
      EXPECT_EQ(*board.read_word(at("entry_lr")), 0xFFFFFFE9u);
      const std::uint32_t frame = *board.read_word(at("entry_sp"));
      EXPECT_EQ(frame, sp - 104);
      EXPECT_EQ(board.reg(Reg::R5), 0u) << "registers that came back changed";
      EXPECT_EQ(board.reg(Reg::SP), sp);
      // The frame's FP part: the thread's S0-S15 and FPSCR, once they were saved.
      const bool saved = handler_uses_fpu || !lazy;
      for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(*board.read_word(frame + 32 + 4 * i), saved ? 0x3F800001u + i : 0u) << "S" << i;
      }
      EXPECT_EQ(*board.read_word(frame + 96), saved ? 0x02C00001u : 0u);
      EXPECT_EQ(board.chip().read(kFpcar, 4), lazy ? frame + 32 : 0u);
      EXPECT_EQ(*board.chip().read(kFpccr, 4) & 1u, 0u) << "no FP state owed after the return";
    }
  }
}

// A peripheral access of a width its region does not take, or not aligned to its width, is a
// bus error of the instruction (a HardFault, noted as a violation) whatever the width, and no
// part of it reaches the chip; the widths the region takes work.
TEST_F(CoreTest, PeripheralAccessesOfTheWrongWidthOrAlignmentAreBusErrors) {
  constexpr std::uint32_t kRccCr = 0x40021000u, kAdc1Cr = 0x50000008u;
  const struct {
    const char* name;
    const char* entry;
    std::uint32_t r1;
    bool faults;
  } cases[] = {
      {"word load at RCC CR + 2", "do_load", kRccCr + 2, true},
      {"word store at RCC CR + 1", "do_store", kRccCr + 1, true},
      {"halfword load at RCC CR + 1", "do_load_halfword", kRccCr + 1, true},
      {"halfword store at RCC CR + 3", "do_store_halfword", kRccCr + 3, true},
      {"word load at ADC1 CR + 2", "do_load", kAdc1Cr + 2, true},
      {"halfword load of ADC1 CR", "do_load_halfword", kAdc1Cr, true},
      {"byte load of ADC1 CR", "do_load_byte", kAdc1Cr, true},
      {"halfword load of RCC CR", "do_load_halfword", kRccCr, false},
      {"byte load of RCC CR + 1", "do_load_byte", kRccCr + 1, false},
      {"halfword store of RCC CR + 2", "do_store_halfword", kRccCr + 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board::Board board(image);
    board.chip().trace().enable();
    board.set_reg(Reg::R0, 0);
    const auto r = run_from(board, c.entry, c.r1);
    EXPECT_EQ(r.stop, c.faults ? Stop::FaultHalted : Stop::Halted);
    EXPECT_EQ(board.chip().violation_count(), c.faults ? 1u : 0u);
    if (c.faults) {
      EXPECT_EQ(*board.read_word(*board.read_word(at("entry_sp")) + 24), at(c.entry));
      EXPECT_EQ(board.chip().violations().front().rule, chip::Rule::PeripheralAccess);
      EXPECT_NE(board.chip().violations().front().detail.find("bus error"), std::string::npos);
      EXPECT_TRUE(board.chip().trace().all().empty()) << "no part of it reached the chip";
    } else {
      EXPECT_EQ(board.chip().trace().all().size(), 1u);
    }
  }
}

// AIRCR SYSRESETREQ resets the core (SP and PC from the vector table, nothing after the request
// runs) and the peripherals, all but the backup domain; SRAM and time go on.
TEST_F(CoreTest, SystemResetRestartsTheCoreAndKeepsTheBackupDomain) {
  constexpr std::uint32_t kBdcr = 0x40021020u, kApb1enr = 0x4002101Cu, kVtor = 0xE000ED08u;
  jump("do_reset");
  const std::array<std::uint8_t, 4> marker{1, 2, 3, 4};
  ASSERT_TRUE(b.write_memory(at("work_count"), marker));
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::Halted);
  EXPECT_EQ(r.pc, at("reset"));
  EXPECT_EQ(b.stats().system_resets, 1u);
  EXPECT_EQ(b.reg(Reg::SP), word(board::kFlashBase));
  EXPECT_EQ(b.reg(Reg::R4), 0u) << "the instruction after the request did not run";
  EXPECT_EQ(b.active_exception(), 0);
  EXPECT_EQ(*b.chip().peek(kBdcr) & 0x101u, 0x101u);
  EXPECT_EQ(*b.chip().peek(kApb1enr), 0u);
  EXPECT_EQ(*b.chip().peek(kVtor), 0u);
  EXPECT_EQ(word(at("work_count")), 0x04030201u);
}

// A branch to itself is reported at once without a time bound; with one, time goes on until the
// bound (SysTick still taken while the loop runs in thread mode) and the halt is reported then.
TEST_F(CoreTest, HaltIsWatchedUntilTheBoundWithSysTickRunning) {
  {
    board::Board board(image);
    board.set_reg(Reg::R0, 7999);  // 1 ms at the 8 MHz of reset
    board.set_reg(Reg::PC, at("systick_then_halt"));
    const auto r = board.run();
    EXPECT_EQ(r.stop, Stop::Halted);
    EXPECT_EQ(r.pc, at("halt_loop"));
    EXPECT_EQ(board::exit_status(r), board::kExitHalted);
    EXPECT_EQ(*board.read_word(at("counts") + 4 * exc::kSysTick), 0u);
    EXPECT_LT(board.chip().millis(), 1u);
  }
  jump("systick_then_halt");
  b.set_reg(Reg::R0, 7999);
  const auto r = run_until_ms(10);
  EXPECT_EQ(r.stop, Stop::Halted);
  EXPECT_EQ(r.pc, at("halt_loop"));
  EXPECT_EQ(b.chip().picos(), 10 * chip::kPicosPerMilli);
  EXPECT_EQ(b.stats().cycles, 80'000u);
  EXPECT_EQ(entries(exc::kSysTick), 9u);  // the tenth falls due at the bound itself
}

// WFI sleeps until an exception is pending: the time passes without instructions, and the loop
// around it runs once per wake-up. With nothing to wake it the core has stopped for good.
TEST_F(CoreTest, WaitForInterruptSleepsUntilTheNextException) {
  b.set_reg(Reg::R0, 999);
  jump("systick_then_sleep");
  ASSERT_EQ(run_until_ms(1).stop, Stop::TimeLimit);  // 8000 cycles
  EXPECT_EQ(entries(exc::kSysTick), 7u);
  EXPECT_EQ(b.reg(Reg::R5), 7u);

  board::Board idle(image);
  idle.set_reg(Reg::PC, at("sleep_loop"));
  const auto r = idle.run();
  EXPECT_EQ(r.stop, Stop::Halted);
  EXPECT_EQ(r.pc, at("sleep_loop"));
}

// In the HardFault handler nothing of lower priority is taken any more: SysTick stops counting.
TEST_F(CoreTest, NothingIsTakenOnceInTheHardFaultHandler) {
  b.set_reg(Reg::R0, 999);
  jump("start_systick");
  ASSERT_EQ(run_until_ms(1).stop, Stop::TimeLimit);
  const std::uint32_t ticks = entries(exc::kSysTick);
  EXPECT_GE(ticks, 7u);
  b.set_reg(Reg::R1, 0x30000000u);
  jump("do_load");
  const auto r = run_until_ms(5);
  EXPECT_EQ(r.stop, Stop::FaultHalted);
  EXPECT_EQ(b.chip().millis(), 5u);
  EXPECT_EQ(entries(exc::kSysTick), ticks);
}

// A branch to an EXC_RETURN value outside any handler is no return: it faults.
TEST_F(CoreTest, ExceptionReturnValueInThreadModeFaults) {
  b.set_reg(Reg::PC, 0xFFFFFFF8u);
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::FaultHalted);
  EXPECT_EQ(entries(exc::kHardFault), 1u);
}

// Code copied to SRAM runs there, and SRAM keeps its content when it does.
TEST_F(CoreTest, CodeRunsFromSram) {
  const std::uint32_t code = board::kSramBase + 0x4000;
  const std::array<std::uint8_t, 4> program{0x2A, 0x24, 0xFE, 0xE7};  // movs r4, #42; b .
  const std::array<std::uint8_t, 4> data{1, 2, 3, 4};
  ASSERT_TRUE(b.write_memory(code, program));
  ASSERT_TRUE(b.write_memory(board::kSramBase + 0x100, data));
  b.set_reg(Reg::PC, code);
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::Halted);
  EXPECT_EQ(r.pc, code + 2);
  EXPECT_EQ(b.reg(Reg::R4), 42u);
  EXPECT_EQ(word(board::kSramBase + 0x100), 0x04030201u);
}

// The board's memory accessors cover flash (also at its boot alias) and SRAM, nothing else.
TEST_F(CoreTest, MemoryAccessIsLimitedToFlashAndSram) {
  std::array<std::uint8_t, 4> out{};
  EXPECT_TRUE(b.read_memory(board::kFlashBase, out));
  EXPECT_EQ(word(0), word(board::kFlashBase));
  EXPECT_TRUE(b.read_memory(board::kSramBase + board::kSramSize - 4, out));
  EXPECT_FALSE(b.read_memory(board::kSramBase + board::kSramSize - 2, out));
  EXPECT_FALSE(b.read_memory(0x40021000u, out));  // registers are the chip's, not memory
  EXPECT_FALSE(b.write_memory(board::kFlashBase, out));
}

// The same image and settings give the same run, instruction for instruction.
TEST_F(CoreTest, RunsAreRepeatable) {
  auto one_run = [&] {
    board::Board board(image);
    board.set_reg(Reg::R0, 333);
    board.set_reg(Reg::PC, at("start_systick"));
    board.set_time_limit_ms(3);
    board.run();
    board.pend(exc::kPendSV);
    board.set_time_limit_ms(6);
    board.run();
    return std::array<std::uint64_t, 4>{board.stats().instructions, board.reg(Reg::R4),
                                        *board.read_word(at("counts") + 4 * exc::kSysTick),
                                        board.chip().picos()};
  };
  EXPECT_EQ(one_run(), one_run());
}

// --- Semihosting (fixtures/semihost.S) -------------------------------------------------------

// Faults only a handler can make, on their own image (fixtures/escalate.S).
class HandlerFaultTest : public ::testing::Test {
 protected:
  HandlerFaultTest()
      : image(board_test::load_image(board_test::fixture_path("escalate"))), b(image) {}

  std::uint32_t at(const char* name) const { return board_test::address_of(image, name); }
  std::uint32_t entries(int exception) const {
    return b.read_word(at("counts") + 4u * static_cast<std::uint32_t>(exception)).value_or(~0u);
  }
  std::uint32_t scb(std::uint32_t address) { return b.chip().peek(address).value_or(0); }

  static constexpr std::uint32_t kCfsr = 0xE000ED28u, kHfsr = 0xE000ED2Cu;
  elf::File image;
  board::Board b;
};

// An EXC_RETURN to handler mode while the returning exception is the only active one has no
// handler to go back to: an INVPC UsageFault, taken as a HardFault.
TEST_F(HandlerFaultTest, AReturnToHandlerModeFromTheOnlyActiveExceptionIsInvpc) {
  b.set_reg(Reg::PC, at("do_svc"));
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::FaultHalted);
  EXPECT_EQ(r.pc, at("hardfault_loop"));
  EXPECT_EQ(entries(exc::kSvc), 1u);
  EXPECT_EQ(entries(exc::kHardFault), 1u);
  EXPECT_EQ(scb(kCfsr), chip::kCfsrInvPc);
  EXPECT_EQ(scb(kHfsr), chip::kHfsrForced);
}

// An SVC cannot pre-empt a handler of its own priority: it escalates to HardFault at once.
TEST_F(HandlerFaultTest, AnSvcAtTheRunningHandlersPriorityEscalatesToHardFault) {
  ASSERT_TRUE(b.chip().write(0xE000ED1Fu, 1, 0x80));  // SVCall
  ASSERT_TRUE(b.chip().write(0xE000ED22u, 1, 0x80));  // PendSV
  b.set_reg(Reg::PC, at("pend_pendsv"));
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::FaultHalted);
  EXPECT_EQ(r.pc, at("hardfault_loop"));
  EXPECT_EQ(entries(exc::kPendSV), 1u);
  EXPECT_EQ(entries(exc::kSvc), 0u) << "the SVC handler never runs";
  EXPECT_EQ(entries(exc::kHardFault), 1u);
  EXPECT_EQ(scb(kHfsr), chip::kHfsrForced);
}

// A fault inside the HardFault handler cannot be taken: the core locks up, where it faulted,
// and the handler is not entered again.
TEST_F(HandlerFaultTest, AFaultInTheHardFaultHandlerLocksTheCoreUp) {
  b.set_reg(Reg::R5, 1);
  b.set_reg(Reg::PC, at("do_load"));
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::FaultHalted);
  EXPECT_EQ(r.message, "the core locked up");
  EXPECT_EQ(entries(exc::kHardFault), 1u);

  board::Board plain(image);  // the same fault with a handler that does not fault
  plain.set_reg(Reg::PC, at("do_load"));
  const auto h = plain.run();
  EXPECT_EQ(h.stop, Stop::FaultHalted);
  EXPECT_EQ(h.pc, at("hardfault_loop"));
  EXPECT_NE(h.message, "the core locked up");
}

// Register accesses next to each other, through a base the block's code does not give: each is
// timed at its own instruction (the instruction with index i is the (i + 1)-th since the jump).
TEST_F(HandlerFaultTest, AdjacentRegisterAccessesAreEachTimedAtTheirOwnInstruction) {
  b.chip().trace().enable();
  b.set_reg(Reg::PC, at("adjacent_accesses"));
  ASSERT_EQ(b.run().stop, Stop::Halted);
  std::vector<std::pair<bool, std::uint64_t>> seen;  // write?, cycle
  for (const auto& a : b.chip().trace().all()) seen.emplace_back(a.write, a.time);
  const std::vector<std::pair<bool, std::uint64_t>> expected{{false, 3}, {false, 4}, {true, 5}};
  EXPECT_EQ(seen, expected);
}

class SemihostingTest : public ::testing::Test {
 protected:
  SemihostingTest()
      : image(board_test::load_image(board_test::fixture_path("semihost"))), b(image) {
    b.console().capture(true);
    b.record_semihosting(true);
  }
  std::int32_t result(int slot) const {
    return static_cast<std::int32_t>(*b.read_word(board_test::address_of(image, "results") +
                                                  4u * static_cast<std::uint32_t>(slot)));
  }
  elf::File image;
  board::Board b;
};

TEST_F(SemihostingTest, ServesTheConsoleAndRefusesEverythingElse) {
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::Exit);
  EXPECT_EQ(r.exit_reason, board::sys::kApplicationExit);
  EXPECT_EQ(board::exit_status(r), board::kExitOk);
  EXPECT_EQ(b.console().captured(), "hello\nAzero\n");

  const std::int32_t handle = result(0);
  EXPECT_GE(handle, 0);
  struct Expect {
    int slot;
    std::int32_t value;
    const char* what;
  };
  const Expect expected[] = {
      {1, 0, "SYS_WRITE: nothing left unwritten"},
      {2, 0, "SYS_WRITEC"},
      {3, 0, "SYS_WRITE0"},
      {4, -1, "SYS_OPEN of a host file"},
      {5, 16, "SYS_WRITE from outside memory: all 16 bytes left"},
      {6, -1, "SYS_WRITE with its argument block outside memory"},
      {7, -1, "an operation that is not served"},
      {8, -1, "SYS_WRITE0 of a text running off the end of SRAM"},
      {9, 0, "SYS_CLOSE"},
      {10, -1, "SYS_CLOSE of a closed handle"},
      {11, 6, "SYS_WRITE on a closed handle: all 6 bytes left"},
  };
  for (const Expect& e : expected) EXPECT_EQ(result(e.slot), e.value) << e.what;

  const auto& calls = b.semihosting_calls();
  ASSERT_EQ(calls.size(), 13u);
  EXPECT_EQ(calls[0].operation, board::sys::kOpen);
  EXPECT_EQ(calls[0].text, ":tt");
  EXPECT_EQ(calls[0].mode, 4u);
  EXPECT_EQ(calls[4].text, "semihosting-host-file.txt");
  EXPECT_EQ(calls[12].operation, board::sys::kExit);
  EXPECT_EQ(b.stats().semihosting_calls, 13u);
}

TEST_F(SemihostingTest, ExitWithAnotherReasonIsAnAbnormalExit) {
  const std::array<std::uint8_t, 4> reason{0x24, 0x00, 0x02, 0x00};  // 0x20024
  ASSERT_TRUE(b.write_memory(board_test::address_of(image, "exit_reason"), reason));
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::Exit);
  EXPECT_EQ(r.exit_reason, 0x20024u);
  EXPECT_EQ(board::exit_status(r), board::kExitAbnormal);
}

TEST_F(SemihostingTest, LineBoundStopsAfterTheLine) {
  b.set_line_limit(1);
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::LineLimit);
  EXPECT_EQ(b.console().captured(), "hello\n");
}

}  // namespace
