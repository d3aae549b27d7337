// The real firmware image on the virtual board: its console, its start-up, its tick, its fault
// scenarios and its exception handlers.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <vector>

#include "board/board.h"
#include "board/semihosting.h"
#include "board_support.h"
#include "chipmodel/core.h"
#include "chipmodel/faults.h"
#include "cmake/build_paths.h"
#include "tests/support/violations.h"

namespace {

using board::Reg;
using board::Stop;
namespace exc = chip::exc;

constexpr std::uint32_t kStackTop = 0x200005F0u;
constexpr std::uint32_t kCpacrFpu = 0x00F00000u;

const elf::File& image() {
  static const elf::File file = board_test::load_image(build_paths::firmware_image);
  return file;
}

class ImageTest : public ::testing::Test {
 protected:
  ImageTest() : b(image()) { b.console().capture(true); }

  std::uint32_t at(const char* name) const { return board_test::address_of(image(), name); }
  std::uint32_t word(std::uint32_t address) const {
    const auto v = b.read_word(address);
    EXPECT_TRUE(v) << "no memory at " << address;
    return v.value_or(0);
  }
  std::uint32_t tick() const { return word(at("uwTick")); }
  std::vector<std::uint8_t> sram() const {
    std::vector<std::uint8_t> bytes(board::kSramSize);
    EXPECT_TRUE(b.read_memory(board::kSramBase, bytes));
    return bytes;
  }

  board::Board b;
};

// The reading the converter gives for the temperature sensor at a die temperature, as the
// chip's environment describes the sensor.
std::uint32_t sensor_reading(double celsius) {
  const chip::Environment env;
  const double v = env.ts_v25_v - env.ts_avg_slope_v_per_c * (celsius - 25.0);
  return static_cast<std::uint32_t>(std::lround(v / env.vdda_v * 4095.0));
}

// The calibration line, then one sample line per conversion; on semihosting one SYS_OPEN of
// ":tt" in mode 4 before the first output, then one SYS_WRITE on that handle per line.
TEST_F(ImageTest, ConsoleBytesAndTheirSemihostingRequests) {
  b.record_semihosting(true);
  b.set_line_limit(4);
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::LineLimit);
  const std::string sample = "ADC T = " + std::to_string(sensor_reading(30.0)) + "\r\n";
  EXPECT_EQ(b.console().captured(), "Cal = 69 \r\n" + sample + sample + sample);
  EXPECT_EQ(test::broken_rules(b.chip()), std::vector<std::string>{})
      << test::violation_listing(b.chip());

  const auto& calls = b.semihosting_calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].operation, board::sys::kOpen);
  EXPECT_EQ(calls[0].text, ":tt");
  EXPECT_EQ(calls[0].mode, 4u);
  ASSERT_GE(calls[0].result, 0);
  const std::vector<std::string> lines{"Cal = 69 \r\n", sample, sample, sample};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_EQ(calls[i + 1].operation, board::sys::kWrite);
    EXPECT_EQ(calls[i + 1].handle, static_cast<std::uint32_t>(calls[0].result));
    EXPECT_EQ(calls[i + 1].text, lines[i]);
    EXPECT_EQ(calls[i + 1].result, 0);
  }
}

// The printed value follows the die temperature through the whole chain: sensor, converter,
// driver, formatting, semihosting.
TEST(ImageTemperatureTest, ReadingFollowsTheDieTemperature) {
  for (const double celsius : {-40.0, 25.0, 85.0}) {
    SCOPED_TRACE(celsius);
    board::Board b(image());
    b.console().capture(true);
    b.chip().env().die_temperature_c = celsius;
    b.set_line_limit(2);
    ASSERT_EQ(b.run().stop, Stop::LineLimit);
    EXPECT_EQ(b.console().captured(),
              "Cal = 69 \r\nADC T = " + std::to_string(sensor_reading(celsius)) + "\r\n");
  }
}

// What the start-up promises main, seen at main's first instruction.
TEST_F(ImageTest, StateAtTheEntryOfMain) {
  b.add_breakpoint(at("main"));
  const auto r = b.run();
  ASSERT_EQ(r.stop, Stop::Breakpoint);
  EXPECT_EQ(r.pc, at("main"));
  EXPECT_EQ(tick(), 0u);
  EXPECT_EQ(word(at("SystemCoreClock")), 8'000'000u);
  const elf::Symbol* hadc1 = image().symbol("hadc1");
  ASSERT_NE(hadc1, nullptr);
  ASSERT_GT(hadc1->size, 0u);
  std::vector<std::uint8_t> handle(hadc1->size, 0xAA);
  ASSERT_TRUE(b.read_memory(hadc1->value, handle));
  EXPECT_EQ(handle, std::vector<std::uint8_t>(hadc1->size, 0));
  EXPECT_EQ(b.chip().scb().cpacr() & kCpacrFpu, kCpacrFpu);
  EXPECT_EQ(b.chip().scb().vtor(), board::kFlashBase);
  EXPECT_EQ(word(board::kFlashBase), kStackTop);
  // The stack pointer: the top of the stack less what the start-up keeps on it, 8-byte aligned
  // as a call requires.
  const std::uint32_t sp = b.reg(Reg::SP);
  EXPECT_LE(sp, kStackTop);
  EXPECT_GE(sp, kStackTop - 64);
  EXPECT_EQ(sp % 8, 0u);
  EXPECT_EQ(b.active_exception(), 0);
}

// SysTick is taken every millisecond of virtual time, at 8 MHz before the clock plan (8000
// cycles apart) and at 72 MHz after it (72000 apart); each time uwTick grows by one.
TEST_F(ImageTest, SysTickEveryMillisecondBeforeAndAfterTheClockPlan) {
  b.add_breakpoint(at("SysTick_Handler"));
  struct Hit {
    chip::Picos t;
    std::uint64_t cycles;
    std::uint32_t tick;
    std::uint32_t hclk;
  };
  std::vector<Hit> hits;
  while (hits.size() < 200) {
    const auto r = b.run();
    ASSERT_EQ(r.stop, Stop::Breakpoint) << r.where;
    hits.push_back({b.chip().picos(), b.stats().cycles, tick(), b.chip().hclk_hz()});
    if (b.console().lines() > 0 && hits.back().hclk == 72'000'000u && hits.size() > 5 &&
        hits[hits.size() - 4].hclk == 72'000'000u) {
      break;
    }
  }
  ASSERT_GE(hits.size(), 6u);
  ASSERT_EQ(hits[0].hclk, 8'000'000u);
  ASSERT_EQ(hits[1].hclk, 8'000'000u);
  EXPECT_EQ(hits[1].t - hits[0].t, chip::kPicosPerMilli);
  EXPECT_EQ(hits[1].cycles - hits[0].cycles, 8000u);
  const std::size_t n = hits.size();
  for (std::size_t i = n - 3; i < n; ++i) {
    EXPECT_EQ(hits[i].t - hits[i - 1].t, chip::kPicosPerMilli);
    EXPECT_EQ(hits[i].cycles - hits[i - 1].cycles, 72'000u);
  }
  for (std::size_t i = 1; i < n; ++i) EXPECT_EQ(hits[i].tick, hits[i - 1].tick + 1);
}

struct Scenario {
  const char* name;
  chip::Fault fault;
  const char* output;
  Stop stop;
  const char* stop_place;  // for a halt: the function it loops in
  int exit_status;
  std::vector<std::string> broken;  // the hardware rules the firmware breaks, in order
};

// The fault switches of the chip model, each for 300 ms of virtual time.
TEST(ImageFaultTest, FaultScenariosEndAsTheFirmwareDefines) {
  const Scenario scenarios[] = {
      // The oscillator configuration times out after 100 ms: the clock plan stops for good.
      {"HSE never ready",
       chip::Fault::Hse,
       "",
       Stop::Halted,
       "SystemClock_Config",
       board::kExitHalted,
       {}},
      // Calibration works with the converter off; every start then fails to enable it.
      {"ADRDY never",
       chip::Fault::Adrdy,
       "Cal = 69 \r\n",
       Stop::TimeLimit,
       nullptr,
       board::kExitOk,
       {}},
      // No calibration line; with ADCAL stuck the converter cannot be enabled either.
      {"calibration never ends",
       chip::Fault::Cal,
       "",
       Stop::TimeLimit,
       nullptr,
       board::kExitOk,
       {}},
      // Every poll times out after 1000 ms: within 300 ms not a single sample.
      {"conversions never end",
       chip::Fault::Conv,
       "Cal = 69 \r\n",
       Stop::TimeLimit,
       nullptr,
       board::kExitOk,
       {}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    board::Board b(image());
    b.console().capture(true);
    b.chip().faults().set(s.fault);
    b.set_time_limit_ms(300);
    const auto r = b.run();
    EXPECT_EQ(b.console().captured(), s.output);
    EXPECT_EQ(r.stop, s.stop) << r.where;
    if (s.stop_place) {
      EXPECT_EQ(r.where.rfind(s.stop_place, 0), 0u) << r.where;
    }
    EXPECT_EQ(board::exit_status(r), s.exit_status);
    EXPECT_EQ(b.chip().millis(), 300u);
    EXPECT_EQ(test::broken_rules(b.chip()), s.broken) << test::violation_listing(b.chip());
  }
}

// Without a bound a halt is reported as soon as it is seen: just after the 100 ms the HSE wait
// is allowed.
TEST(ImageFaultTest, HaltWithoutBoundIsReportedAtOnce) {
  board::Board b(image());
  b.chip().faults().set(chip::Fault::Hse);
  const auto r = b.run();
  EXPECT_EQ(r.stop, Stop::Halted);
  EXPECT_GT(b.chip().millis(), 100u);
  EXPECT_LT(b.chip().millis(), 105u);
}

// An SVC, a PendSV and an NMI taken at main's entry go through their handlers and come back to
// main's first instruction with every register and all of memory as they were (only the free
// stack below SP holds the frame: an extended one of 104 bytes, the start-up code's write of
// FPSCR having made the FP context active).
TEST(ImageExceptionTest, HandlersReturnWithRegistersAndMemoryUnchanged) {
  const struct {
    int exception;
    const char* handler;
  } cases[] = {
      {exc::kSvc, "SVC_Handler"}, {exc::kPendSV, "PendSV_Handler"}, {exc::kNmi, "NMI_Handler"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler);
    board::Board b(image());
    const std::uint32_t main = board_test::address_of(image(), "main");
    b.add_breakpoint(main);
    ASSERT_EQ(b.run().stop, Stop::Breakpoint);
    std::vector<std::uint32_t> regs;
    for (int r = 0; r <= static_cast<int>(Reg::XPSR); ++r)
      regs.push_back(b.reg(static_cast<Reg>(r)));
    std::vector<std::uint8_t> before(board::kSramSize);
    ASSERT_TRUE(b.read_memory(board::kSramBase, before));

    b.pend(c.exception);
    b.add_breakpoint(board_test::address_of(image(), c.handler));
    auto r = b.run();
    ASSERT_EQ(r.stop, Stop::Breakpoint);
    EXPECT_EQ(b.active_exception(), c.exception);
    r = b.run();
    ASSERT_EQ(r.stop, Stop::Breakpoint);
    EXPECT_EQ(r.pc, main);
    EXPECT_EQ(b.active_exception(), 0);

    for (int i = 0; i <= static_cast<int>(Reg::XPSR); ++i) {
      EXPECT_EQ(b.reg(static_cast<Reg>(i)), regs[static_cast<std::size_t>(i)]) << "register " << i;
    }
    std::vector<std::uint8_t> after(board::kSramSize);
    ASSERT_TRUE(b.read_memory(board::kSramBase, after));
    const std::size_t free_stack_end = regs[static_cast<std::size_t>(Reg::SP)] - board::kSramBase;
    const std::size_t frame_start = free_stack_end - 104;
    EXPECT_TRUE(std::equal(
        before.begin(), before.begin() + static_cast<std::ptrdiff_t>(frame_start), after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(free_stack_end),
                           before.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(free_stack_end)));
    EXPECT_EQ(b.stats().exceptions, 1u);
  }
}

// A read of unmapped memory while the sampling loop runs ends in HardFault_Handler, and the tick
// stops there: SysTick cannot pre-empt the fault handler.
TEST_F(ImageTest, UnmappedReadEndsInHardFaultWithTheTickFrozen) {
  b.set_time_limit_ms(20);
  ASSERT_EQ(b.run().stop, Stop::TimeLimit);
  const std::uint32_t ticks = tick();
  EXPECT_GE(ticks, 15u);
  EXPECT_GT(b.console().lines(), 0u);

  // ldr r0, [r1]; b . -- placed at the end of SRAM, far from anything the firmware uses.
  const std::uint32_t code = board::kSramBase + board::kSramSize - 0x100;
  const std::array<std::uint8_t, 4> program{0x08, 0x68, 0xFE, 0xE7};
  ASSERT_TRUE(b.write_memory(code, program));
  b.set_reg(Reg::R1, 0x30000000u);
  b.set_reg(Reg::PC, code);
  // The run may have stopped inside an IT block, whose state would make the load conditional.
  b.set_reg(Reg::XPSR, b.reg(Reg::XPSR) & ~0x0600FC00u);
  b.add_breakpoint(at("HardFault_Handler"));
  b.set_time_limit_ms(40);
  auto r = b.run();
  ASSERT_EQ(r.stop, Stop::Breakpoint);
  const std::uint32_t ticks_at_fault = tick();
  EXPECT_EQ(ticks_at_fault, ticks);
  b.clear_breakpoints();
  b.set_time_limit_ms(60);
  r = b.run();
  EXPECT_EQ(r.stop, Stop::FaultHalted);
  EXPECT_EQ(r.where.rfind("HardFault_Handler", 0), 0u) << r.where;
  EXPECT_EQ(board::exit_status(r), board::kExitFault);
  EXPECT_EQ(b.chip().millis(), 60u);
  EXPECT_EQ(tick(), ticks_at_fault);
}

// Two runs of the same image with the same settings are the same, instruction for instruction.
TEST(ImageRepeatTest, RunsAreRepeatable) {
  auto one_run = [] {
    board::Board b(image());
    b.console().capture(true);
    b.chip().env().noise_seed = 7;
    b.set_time_limit_ms(12);
    b.run();
    return std::make_tuple(b.console().captured(), b.stats().instructions, b.stats().mmio_accesses,
                           b.reg(Reg::PC), b.reg(Reg::SP));
  };
  const auto first = one_run();
  EXPECT_EQ(first, one_run());
  EXPECT_GT(std::get<0>(first).size(), 0u);
}

}  // namespace
