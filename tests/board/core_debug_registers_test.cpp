// The core's debug and trace registers on the board (fixtures/dwt.S): the firmware times its own
// code with DWT CYCCNT to the cycle, DHCSR shows the core running, halted for the debugger or
// asleep, and DCRSR/DCRDR move the core's registers by the architecture's REGSEL numbers.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>

#include "board/board.h"
#include "board_support.h"

namespace {

using board::ExtraReg;
using board::Reg;
using board::Stop;

constexpr std::uint32_t kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8,
                        kCyccnt = 0xE0001004;
constexpr std::uint32_t kRegRdy = 1u << 16, kSHalt = 1u << 17, kSSleep = 1u << 18,
                        kSLockup = 1u << 19, kRegWnR = 1u << 16;

class BoardDebugRegisters : public ::testing::Test {
 protected:
  BoardDebugRegisters()
      : image(board_test::load_image(board_test::fixture_path("dwt"))), b(image) {}

  std::uint32_t symbol_word(const char* name) { return b.read_symbol_word(name).value_or(~0u); }
  // A word as a debugger reads it; ~0 when it cannot be read.
  std::uint32_t debug_word(std::uint32_t address) {
    std::array<std::uint8_t, 4> bytes{};
    if (!b.debug_read(address, bytes)) return ~0u;
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
  }
  bool set_debug_word(std::uint32_t address, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes{
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return b.debug_write(address, bytes);
  }
  // Runs to the timed stretch's first CYCCNT read and one instruction past it.
  void stop_after_the_first_read() {
    b.add_breakpoint(board_test::address_of(image, "timed_start") + 2);
    ASSERT_EQ(b.run().stop, Stop::Breakpoint);
    b.clear_breakpoints();
  }

  elf::File image;
  board::Board b;
};

// The first read's instruction, the loop's MOVS and its ten turns of SUBS and BNE, one cycle each:
// 22 cycles from one read to the next. With CYCCNTENA off the count stands.
TEST_F(BoardDebugRegisters, TheFirmwareTimesItsCodeWithTheCycleCounter) {
  b.set_time_limit_ms(1);
  ASSERT_EQ(b.run().stop, Stop::TimeLimit);
  EXPECT_EQ(symbol_word("timed"), 22u);
  EXPECT_EQ(symbol_word("timed_off"), 0u);
}

// Halted, the debugger reads the count the firmware would read at the next instruction, and it
// moves with the instructions the board runs, not with the debugger's reads.
TEST_F(BoardDebugRegisters, TheDebuggerReadsTheCountAtTheHaltedPosition) {
  stop_after_the_first_read();
  const std::uint32_t first_read = b.reg(Reg::R3);
  EXPECT_EQ(debug_word(kCyccnt), first_read);
  EXPECT_EQ(debug_word(kCyccnt), first_read);
  b.set_instruction_limit(b.instructions() + 5);
  ASSERT_EQ(b.run().stop, Stop::InstructionLimit);
  EXPECT_EQ(debug_word(kCyccnt), first_read + 5);
}

// DHCSR's status: the firmware's own read sees the core running; the debugger's, halted; stopped
// by the time bound after the WFI, halted and asleep.
TEST_F(BoardDebugRegisters, DhcsrShowsTheCoreRunningHaltedOrAsleep) {
  stop_after_the_first_read();
  EXPECT_EQ(debug_word(kDhcsr) & (kSHalt | kSSleep | kSLockup), kSHalt);
  b.set_time_limit_ms(1);
  ASSERT_EQ(b.run().stop, Stop::TimeLimit);
  ASSERT_EQ(b.reg(Reg::PC), board_test::address_of(image, "done"));
  EXPECT_EQ(symbol_word("dhcsr_running") & (kSHalt | kSSleep | kSLockup), 0u);
  EXPECT_EQ(debug_word(kDhcsr) & (kSHalt | kSSleep | kSLockup), kSHalt | kSSleep);
}

struct CoreRegister {
  const char* name;
  unsigned regsel;
  std::uint32_t value;                                    // written through DCRDR
  std::function<std::uint32_t(const board::Board&)> get;  // the board's own view of it
};

// Each REGSEL reads the register the architecture gives it and writes it.
TEST_F(BoardDebugRegisters, CoreRegisterTransfersFollowTheRegselNumbers) {
  stop_after_the_first_read();
  const auto reg = [](Reg r) { return [r](const board::Board& x) { return x.reg(r); }; };
  const auto extra = [](ExtraReg r) {
    return [r](const board::Board& x) { return x.extra_reg(r); };
  };
  const CoreRegister cases[] = {
      {"R0", 0, 0x11223344u, reg(Reg::R0)},
      {"R12", 12, 0x0C0C0C0Cu, reg(Reg::R12)},
      {"SP", 13, 0x20001F00u, reg(Reg::SP)},
      {"LR", 14, 0x08000101u, reg(Reg::LR)},
      {"ReturnAddress", 15, 0x08000100u, reg(Reg::PC)},
      {"xPSR", 16, 0xF1000000u, reg(Reg::XPSR)},
      {"MSP", 17, 0x20001E00u, extra(ExtraReg::MSP)},
      {"PSP", 18, 0x20000800u, extra(ExtraReg::PSP)},
      // CONTROL, FAULTMASK, BASEPRI, PRIMASK from the top byte down.
      {"Special", 20, 0x00018001u,
       [](const board::Board& x) {
         return x.extra_reg(ExtraReg::CONTROL) << 24 | x.extra_reg(ExtraReg::FAULTMASK) << 16 |
                x.extra_reg(ExtraReg::BASEPRI) << 8 | x.extra_reg(ExtraReg::PRIMASK);
       }},
      {"FPSCR", 33, 0x07C00000u, extra(ExtraReg::FPSCR)},
      {"S0", 64, 0x3F800000u, [](const board::Board& x) { return x.extra_reg(ExtraReg::S0); }},
      {"S31", 95, 0xC0490FDBu,
       [](const board::Board& x) { return x.extra_reg(static_cast<ExtraReg>(31)); }},
  };
  for (const CoreRegister& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_debug_word(kDcrsr, c.regsel));
    EXPECT_NE(debug_word(kDhcsr) & kRegRdy, 0u);
    EXPECT_EQ(debug_word(kDcrdr), c.get(b));
    ASSERT_TRUE(set_debug_word(kDcrdr, c.value));
    ASSERT_TRUE(set_debug_word(kDcrsr, kRegWnR | c.regsel));
    EXPECT_EQ(c.get(b), c.value);
  }
  // A number that names no register reads 0 and writes nothing.
  const std::uint32_t r1 = b.reg(Reg::R1);
  ASSERT_TRUE(set_debug_word(kDcrdr, 0x5A5A5A5Au));
  ASSERT_TRUE(set_debug_word(kDcrsr, kRegWnR | 19));
  ASSERT_TRUE(set_debug_word(kDcrsr, 19));
  EXPECT_EQ(debug_word(kDcrdr), 0u);
  EXPECT_EQ(b.reg(Reg::R1), r1);
}

}  // namespace
