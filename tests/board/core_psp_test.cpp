// Threads on the process stack (fixtures/psp.S): the frame pushed on PSP, the handler on MSP with
// EXC_RETURN 0xFFFFFFFD (0xFFFFFFED with FP context), the return back onto PSP, nesting and
// tail-chaining on top, invalid returns, and the banks as the handler and a debugger see them
// (going back across such an exception: gdb_target_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board_support.h"
#include "chipmodel/core.h"

namespace {

using board::ExtraReg;
using board::Reg;
using board::Stop;
namespace exc = chip::exc;

constexpr std::uint32_t kSpsel = 1u << 1, kNpriv = 1u << 0, kFpca = 1u << 2;
constexpr std::uint32_t kPsp = 0x20004000u;
// What the thread's frame registers hold when the exception comes: R0-R3, R12, LR.
constexpr std::array<Reg, 6> kFrameRegs{Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::LR};
constexpr std::uint32_t thread_value(std::size_t i) {
  return 0xA000'0000u + static_cast<std::uint32_t>(i);
}

// What a handler logged at its entry, as MRS read it.
struct Entry {
  std::uint32_t exception, lr, sp, msp, psp, control;
};

class PspTest : public ::testing::Test {
 protected:
  PspTest() : image(board_test::load_image(board_test::fixture_path("psp"))) { fresh(); }

  // A board as at reset, for the next case.
  void fresh() {
    board_.emplace(image);
    msp = b().reg(Reg::SP);
  }
  board::Board& b() { return *board_; }
  const board::Board& b() const { return *board_; }

  std::uint32_t at(const char* name) const { return board_test::address_of(image, name); }
  std::uint32_t word(std::uint32_t address) const {
    const auto v = b().read_word(address);
    EXPECT_TRUE(v) << "no memory at " << address;
    return v.value_or(0);
  }
  void poke(const char* name, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    ASSERT_TRUE(b().write_memory(at(name), bytes));
  }
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    const std::uint32_t count = std::min(word(at("entry_count")), 8u);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::array<std::uint32_t, 6> w{};
      for (std::uint32_t k = 0; k < w.size(); ++k) w[k] = word(at("entries") + 24 * i + 4 * k);
      out.push_back({w[0], w[1], w[2], w[3], w[4], w[5]});
    }
    return out;
  }
  // The thread at `body` on PSP `psp` with CONTROL `control`, its frame registers set.
  void start_thread(const char* body, std::uint32_t control, std::uint32_t psp = kPsp,
                    std::uint32_t systick_load = 0) {
    for (std::size_t i = 0; i < kFrameRegs.size(); ++i) b().set_reg(kFrameRegs[i], thread_value(i));
    b().set_reg(Reg::R8, psp);
    b().set_reg(Reg::R9, control);
    b().set_reg(Reg::R10, at(body) | 1u);
    b().set_reg(Reg::R11, systick_load);
    b().set_reg(Reg::PC, at("thread_start"));
  }
  // Back in the thread: its registers, PSP and CONTROL as they were, MSP where it was.
  void expect_thread_resumed(std::uint32_t control, std::uint32_t psp = kPsp) const {
    for (std::size_t i = 0; i < kFrameRegs.size(); ++i) {
      EXPECT_EQ(b().reg(kFrameRegs[i]), thread_value(i)) << "register " << i << " of the frame";
    }
    EXPECT_EQ(b().reg(Reg::SP), psp);
    EXPECT_EQ(b().extra_reg(ExtraReg::PSP), psp);
    EXPECT_EQ(b().extra_reg(ExtraReg::MSP), msp);
    EXPECT_EQ(b().extra_reg(ExtraReg::CONTROL), control);
    EXPECT_EQ(b().active_exception(), 0);
  }

  elf::File image;
  std::optional<board::Board> board_;
  std::uint32_t msp = 0;  // at reset
};

// The frame goes on PSP (8-byte aligned, with a padding word when PSP was not), the handler runs
// on MSP with nothing pushed there, SPSEL clear and nPRIV kept, LR 0xFFFFFFFD; the return pops
// the frame from PSP and puts the thread back on it, privileged or not. The debugger sees the
// same banks in the handler as MRS does.
TEST_F(PspTest, AThreadOnTheProcessStackIsInterruptedThereAndResumedThere) {
  const struct {
    const char* name;
    const char* body;
    std::uint32_t control;
    std::uint32_t psp;
    std::uint32_t systick_load;
    int exception;
    const char* handler;
    const char* back;  // the stacked return address, or nullptr where the thread spins
  } cases[] = {
      {"PendSV pended by the thread", "thread_pend", kSpsel, kPsp, 0, exc::kPendSV,
       "pendsv_handler", "thread_pend_back"},
      {"SVC from an unprivileged thread, PSP not 8-byte aligned", "thread_svc", kSpsel | kNpriv,
       kPsp - 4, 0, exc::kSvc, "svc_handler", "thread_svc_back"},
      {"SysTick while an unprivileged thread spins", "thread_spin", kSpsel | kNpriv, kPsp, 2999,
       exc::kSysTick, "systick_handler", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    start_thread(c.body, c.control, c.psp, c.systick_load);
    const std::uint32_t frame = (c.psp - 32) & ~7u;

    b().add_breakpoint(at(c.handler));
    ASSERT_EQ(b().run().stop, Stop::Breakpoint);
    EXPECT_EQ(b().reg(Reg::LR), 0xFFFFFFFDu);
    EXPECT_EQ(b().reg(Reg::SP), msp);
    EXPECT_EQ(b().extra_reg(ExtraReg::MSP), msp);
    EXPECT_EQ(b().extra_reg(ExtraReg::PSP), frame);
    EXPECT_EQ(b().extra_reg(ExtraReg::CONTROL), c.control & kNpriv);
    for (std::size_t i = 0; i < kFrameRegs.size(); ++i) {
      EXPECT_EQ(word(frame + 4 * static_cast<std::uint32_t>(i)), thread_value(i))
          << "stacked " << i;
    }
    if (c.back) {
      EXPECT_EQ(word(frame + 24), at(c.back));
    }
    EXPECT_EQ((word(frame + 28) >> 9) & 1u, c.psp != frame + 32 ? 1u : 0u) << "padding noted";
    b().clear_breakpoints();

    b().set_time_limit_ms(1);
    const auto r = b().run();
    EXPECT_EQ(r.stop, c.back ? Stop::Halted : Stop::TimeLimit) << r.where;
    if (c.back) {
      EXPECT_EQ(r.pc, at(c.back));
    }
    const auto logged = entries();
    ASSERT_FALSE(logged.empty());
    for (const Entry& e : logged) {
      EXPECT_EQ(e.exception, static_cast<std::uint32_t>(c.exception));
      EXPECT_EQ(e.lr, 0xFFFFFFFDu);
      EXPECT_EQ(e.sp, msp) << "nothing on the main stack";
      EXPECT_EQ(e.msp, msp);
      EXPECT_EQ(e.psp, frame);
      EXPECT_EQ(e.control, c.control & kNpriv);
    }
    expect_thread_resumed(c.control, c.psp);
  }
}

// A handler that moves PSP to another thread's frame switches threads, as an RTOS does in
// PendSV: the return pops that frame and goes on in the other thread, on its stack.
TEST_F(PspTest, AHandlerThatMovesPspSwitchesThreads) {
  constexpr std::uint32_t kOther = 0x20006000u;
  std::array<std::uint8_t, 32> frame{};
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t v = i < 6 ? 0xB000'0000u + i : i == 6 ? at("thread_spin") : 0x01000000u;
    for (std::uint32_t k = 0; k < 4; ++k)
      frame[4 * i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  ASSERT_TRUE(b().write_memory(kOther, frame));
  poke("pendsv_psp", kOther);
  start_thread("thread_pend", kSpsel);
  b().set_time_limit_ms(1);
  ASSERT_EQ(b().run().stop, Stop::TimeLimit);
  ASSERT_EQ(entries().size(), 1u);
  for (std::size_t i = 0; i < kFrameRegs.size(); ++i) {
    EXPECT_EQ(b().reg(kFrameRegs[i]), 0xB000'0000u + i) << "register " << i << " of the frame";
  }
  EXPECT_GT(b().reg(Reg::R6), 0u) << "the other thread runs";
  EXPECT_EQ(b().reg(Reg::SP), kOther + 32);
  EXPECT_EQ(b().extra_reg(ExtraReg::PSP), kOther + 32);
  EXPECT_EQ(b().extra_reg(ExtraReg::MSP), msp);
  EXPECT_EQ(b().extra_reg(ExtraReg::CONTROL), kSpsel);
}

// With FP context active in the thread the frame on PSP is extended (EXC_RETURN 0xFFFFFFED), its
// FP part saved there only if the handler uses the FPU; either way S0-S15 and FPSCR come back,
// and the thread is on PSP again with FPCA set.
TEST_F(PspTest, AnFpThreadOnTheProcessStackGetsAnExtendedFrameThere) {
  for (const bool handler_uses_fpu : {false, true}) {
    SCOPED_TRACE(handler_uses_fpu ? "the handler uses the FPU" : "the handler does not");
    fresh();
    poke("fp_clobber", handler_uses_fpu ? 1u : 0u);
    start_thread("thread_fp", kSpsel);
    const auto r = b().run();
    EXPECT_EQ(r.stop, Stop::Halted);
    EXPECT_EQ(r.pc, at("thread_fp_back"));
    const std::uint32_t frame = kPsp - 104;
    const auto logged = entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].lr, 0xFFFFFFEDu);
    EXPECT_EQ(logged[0].sp, msp);
    EXPECT_EQ(logged[0].psp, frame);
    EXPECT_EQ(logged[0].control, 0u) << "no FP context, main stack";
    EXPECT_EQ(b().reg(Reg::R7), 0u) << "FP registers that came back changed";
    for (std::uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(word(frame + 32 + 4 * i), handler_uses_fpu ? 0x3F800001u + i : 0u) << "S" << i;
    }
    expect_thread_resumed(kSpsel | kFpca);
  }
}

// An exception taken in a handler stacks on MSP (EXC_RETURN 0xFFFFFFF1) and leaves PSP alone; a
// tail-chain after the handler that came from the thread keeps its EXC_RETURN and frame: PendSV
// (0xC0) pends SysTick (0x80), which pre-empts it and pends PendSV again, which follows the first
// PendSV's return at once.
TEST_F(PspTest, NestingStacksOnTheMainStackAndATailChainReturnsToTheProcessStack) {
  start_thread("thread_nest", kSpsel);
  const auto r = b().run();
  EXPECT_EQ(r.stop, Stop::Halted);
  EXPECT_EQ(r.pc, at("thread_pend_back"));
  const std::uint32_t frame = kPsp - 32;
  std::vector<std::array<std::uint32_t, 5>> seen;  // IPSR, LR, SP, PSP, CONTROL
  for (const Entry& e : entries()) seen.push_back({e.exception, e.lr, e.sp, e.psp, e.control});
  const std::vector<std::array<std::uint32_t, 5>> expected{
      {exc::kPendSV, 0xFFFFFFFDu, msp, frame, 0},
      {exc::kSysTick, 0xFFFFFFF1u, msp - 32, frame, 0},
      {exc::kPendSV, 0xFFFFFFFDu, msp, frame, 0},
  };
  EXPECT_EQ(seen, expected);
  expect_thread_resumed(kSpsel);
}

// A return that asks for the process stack in handler mode, or for thread mode from a nested
// handler, is invalid (INVPC), and a frame on PSP that cannot be read is an unstacking fault:
// each ends in the HardFault handler, taken from the handler on the main stack.
TEST_F(PspTest, InvalidReturnsToTheProcessStackEndInHardFault) {
  constexpr std::uint32_t kCfsr = 0xE000ED28u;
  const struct {
    const char* name;
    const char* body;
    const char* variable;  // set to `value` before the run
    std::uint32_t value;
    std::uint32_t cfsr;
    const char* cause;
  } cases[] = {
      {"PendSV returns to handler mode on PSP", "thread_pend", "pendsv_return", 0xFFFFFFF5u,
       chip::kCfsrInvPc, "bad EXC_RETURN 0xFFFFFFF5"},
      {"SysTick, nested on PendSV, returns to thread mode on PSP", "thread_nest", "systick_return",
       0xFFFFFFFDu, chip::kCfsrInvPc, "bad EXC_RETURN 0xFFFFFFFD"},
      {"PendSV returns to a PSP outside SRAM", "thread_pend", "pendsv_psp", 0x30000000u,
       chip::kCfsrUnstkErr, "unstacking an exception frame at 0x30000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    poke(c.variable, c.value);
    start_thread(c.body, kSpsel);
    const auto r = b().run();
    EXPECT_EQ(r.stop, Stop::FaultHalted);
    EXPECT_EQ(r.pc, at("hardfault_loop"));
    EXPECT_NE(r.fault.find(c.cause), std::string::npos) << r.fault;
    EXPECT_EQ(*b().chip().peek(kCfsr) & c.cfsr, c.cfsr);
    const auto logged = entries();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().exception, static_cast<std::uint32_t>(exc::kHardFault));
    EXPECT_EQ(logged.back().lr, 0xFFFFFFF1u);
    EXPECT_LT(logged.back().sp, msp) << "the HardFault's frame is on the main stack";
  }
}

// A frame that cannot be pushed on PSP is a stacking fault: the HardFault handler runs on the main
// stack, with the EXC_RETURN of the exception that could not be stacked.
TEST_F(PspTest, AProcessStackOutsideSramIsAStackingFault) {
  start_thread("thread_pend", kSpsel, 0x30000000u);
  const auto r = b().run();
  EXPECT_EQ(r.stop, Stop::FaultHalted);
  EXPECT_EQ(r.pc, at("hardfault_loop"));
  EXPECT_NE(r.fault.find("stacking an exception frame at 0x2FFFFFE0"), std::string::npos)
      << r.fault;
  EXPECT_EQ(*b().chip().peek(0xE000ED28u) & chip::kCfsrStkErr, chip::kCfsrStkErr);
  const auto logged = entries();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].exception, static_cast<std::uint32_t>(exc::kHardFault));
  EXPECT_EQ(logged[0].lr, 0xFFFFFFFDu);
  EXPECT_EQ(logged[0].sp, msp);
  EXPECT_EQ(logged[0].control, 0u);
}

// The masks hold in an unprivileged thread, which cannot read them itself: PRIMASK set by the
// SVC handler keeps PendSV out after the return, and a debugger sees it set.
TEST_F(PspTest, MasksSetByAHandlerHoldInAnUnprivilegedThread) {
  poke("svc_masks", 1);
  start_thread("thread_svc", kSpsel | kNpriv);
  ASSERT_EQ(b().run().stop, Stop::Halted);
  b().pend(exc::kPendSV);
  b().set_time_limit_ms(1);
  EXPECT_EQ(b().run().stop, Stop::Halted);
  EXPECT_EQ(entries().size(), 1u) << "only the SVC was taken";
  EXPECT_EQ(b().extra_reg(ExtraReg::PRIMASK), 1u);
  expect_thread_resumed(kSpsel | kNpriv);
}

}  // namespace
