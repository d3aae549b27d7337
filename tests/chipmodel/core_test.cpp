// The core peripherals of the chip model on their own: SysTick, SCB, NVIC, the bus.
#include <gtest/gtest.h>

#include "chipmodel/chip.h"
#include "device/reg.h"
#include "host/runtime.h"
#include "tests/chipmodel/core_registers.h"

namespace {

using core_registers::kAircr;
using core_registers::kCtrl;
using core_registers::kIcsr;
using core_registers::kLoad;
using core_registers::kVal;
using core_registers::kVtor;
constexpr std::uint32_t kShp = 0xE000ED18u, kCpacr = 0xE000ED88u, kIp = 0xE000E400u,
                        kFpccr = 0xE000EF34u, kFpcar = 0xE000EF38u;

struct SysTickModelTest : ::testing::Test {
  chip::Chip chip;
  std::uint32_t rd(std::uint32_t a) { return chip.read(a, 4).value(); }
  // ASSERT_TRUE leaves only this helper when a write is refused: the test is marked failed but
  // goes on with its next line.
  void wr(std::uint32_t a, std::uint32_t v) { ASSERT_TRUE(chip.write(a, 4, v)); }
  // Cycles from now until the counter next reaches zero.
  chip::Cycles until_fire() { return chip.next_event().value() - chip.now(); }
};

TEST_F(SysTickModelTest, PeriodIsLoadPlusOneClocksOfEitherSource) {
  // CTRL 7 is ENABLE, TICKINT and the processor clock; CTRL 3 leaves CLKSOURCE clear, which counts
  // once in eight cycles. With LOAD at 999 the periods are 1000 and 8000 cycles.
  for (const auto& [ctrl, clocks_per_count] : {std::pair{7u, 1u}, std::pair{3u, 8u}}) {
    wr(kLoad, 999);
    wr(kVal, 0);
    wr(kCtrl, ctrl);
    const chip::Cycles period = 1000u * clocks_per_count;
    EXPECT_EQ(until_fire(), period) << "CTRL " << ctrl;
    // Stopping one cycle short and then taking one more pins the exception to the exact cycle, not
    // just somewhere within the period.
    chip.advance(period - 1);
    EXPECT_FALSE(chip.systick().pending());
    chip.advance(1);
    EXPECT_TRUE(chip.systick().pending());
    // Without this the pending state of the first period would still be set, and the check after
    // the second would prove nothing.
    chip.acknowledge(chip::exc::kSysTick);
    EXPECT_EQ(until_fire(), period) << "CTRL " << ctrl;
    chip.advance(period);
    EXPECT_TRUE(chip.systick().pending());
    chip.acknowledge(chip::exc::kSysTick);
    // Stops the counter, so the next clock source is set up from a standstill like the first.
    wr(kCtrl, 0);
  }
}

TEST_F(SysTickModelTest, CountsDownReloadsAndFlagsTheWrap) {
  wr(kLoad, 9);
  wr(kVal, 1234);  // any write clears the count
  EXPECT_EQ(rd(kVal), 0u);
  wr(kCtrl, 5);  // processor clock, no interrupt
  // Starting from 0, the first clock loads 9 and the next nine count down to 0: 9 after one clock,
  // 5 after five, 0 after ten, which is LOAD + 1 clocks in all.
  chip.advance(1);
  EXPECT_EQ(rd(kVal), 9u);  // reloaded on the first clock
  chip.advance(4);
  EXPECT_EQ(rd(kVal), 5u);
  chip.advance(5);
  EXPECT_EQ(rd(kVal), 0u);
  EXPECT_FALSE(chip.systick().pending()) << "no exception without TICKINT";
  EXPECT_EQ(rd(kCtrl) & 0x10000u, 0x10000u) << "COUNTFLAG after reaching zero";
  EXPECT_EQ(rd(kCtrl) & 0x10000u, 0u) << "reading CTRL clears COUNTFLAG";
  // Ten more clocks wrap the counter again and set COUNTFLAG anew, so the check below sees the
  // effect of the VAL write and not of the CTRL read above.
  chip.advance(10);
  wr(kVal, 0);
  EXPECT_EQ(rd(kCtrl) & 0x10000u, 0u) << "writing VAL clears COUNTFLAG";
}

TEST_F(SysTickModelTest, ALoadWriteLeavesCountflagToTheNextRead) {
  wr(kLoad, 9);
  wr(kVal, 0);
  wr(kCtrl, 5);
  chip.advance(11);  // reloaded, counted down to zero
  wr(kLoad, 99);     // LOAD is not VAL: COUNTFLAG stays
  EXPECT_EQ(rd(kCtrl) & 0x10000u, 0x10000u);
  EXPECT_EQ(rd(kCtrl) & 0x10000u, 0u) << "the read cleared it";
}

// SHP[n] holds the priority of exception n + 4: MemManage, BusFault, UsageFault, SVCall,
// DebugMonitor, PendSV and SysTick have one; the reserved slots (exceptions 7 to 10 and 13) read
// 0 whatever is written.
TEST(ScbModel, EachSystemHandlerPriorityByteIsWritableOrReserved) {
  chip::Chip chip;
  constexpr bool kWritable[12] = {true,  true, true, false, false, false,
                                  false, true, true, false, true,  true};
  for (std::uint32_t n = 0; n < 12; ++n) {
    // 0xA0 uses only the upper four bits, the ones a priority byte implements, so a writable slot
    // returns it unchanged.
    ASSERT_TRUE(chip.write(kShp + n, 1, 0xA0));
    EXPECT_EQ(chip.read(kShp + n, 1).value(), kWritable[n] ? 0xA0u : 0u) << "SHP[" << n << "]";
  }
}

TEST_F(SysTickModelTest, ReprogrammingKeepsAPendingException) {
  wr(kLoad, 99);
  wr(kVal, 0);
  wr(kCtrl, 7);
  // The period is 100 clocks, so this passes one wrap and stops halfway through the second period.
  chip.advance(150);
  EXPECT_TRUE(chip.systick().pending());
  wr(kLoad, 999);
  wr(kVal, 0);
  EXPECT_TRUE(chip.systick().pending()) << "a pending exception stays pending";
  EXPECT_EQ(chip.pending_exception(), chip::exc::kSysTick);
  chip.acknowledge(chip::exc::kSysTick);
  EXPECT_FALSE(chip.pending_exception().has_value());
  // The VAL write restarted the count under the new LOAD: 999 + 1 clocks, with nothing left of the
  // old period.
  EXPECT_EQ(until_fire(), 1000u);
}

TEST(ScbModel, RegistersKeepOnlyWhatTheCoreImplements) {
  chip::Chip chip;
  auto rd = [&](std::uint32_t a, unsigned size = 4) { return chip.read(a, size).value(); };
  // The upper half reads back as 0xFA05, while a write must carry 0x05FA there; writing back a
  // value just read is therefore ignored.
  EXPECT_EQ(rd(kAircr), 0xFA050000u);
  ASSERT_TRUE(chip.write(kAircr, 4, 0x00000300u));  // no key: ignored
  EXPECT_EQ(rd(kAircr), 0xFA050000u);
  ASSERT_TRUE(chip.write(kAircr, 4, 0x05FA0500u));
  EXPECT_EQ(rd(kAircr), 0xFA050500u);
  EXPECT_EQ(chip.scb().prigroup(), 5u);

  ASSERT_TRUE(chip.write(kShp + 11, 1, 0xFF));
  EXPECT_EQ(rd(kShp + 11, 1), 0xF0u) << "priority bits 3:0 read as zero";
  ASSERT_TRUE(chip.write(kShp + 4, 1, 0xF0));
  EXPECT_EQ(rd(kShp + 4, 1), 0u) << "reserved slot";
  // The lowest byte goes to SHP[0]: 0x78, 0x56 and 0x34 lose their low four bits and become 0x70,
  // 0x50 and 0x30, and 0x12 falls on the reserved SHP[3] and reads 0.
  ASSERT_TRUE(chip.write(kShp, 4, 0x12345678u));
  EXPECT_EQ(rd(kShp), 0x00305070u);

  // Only the access fields of CP10 and CP11, the floating-point unit, are kept: bits 20 to 23.
  ASSERT_TRUE(chip.write(kCpacr, 4, 0xFFFFFFFFu));
  EXPECT_EQ(rd(kCpacr), 0x00F00000u);
  ASSERT_TRUE(chip.write(kVtor, 4, 0x08000044u));
  EXPECT_EQ(rd(kVtor), 0x08000000u);

  EXPECT_EQ(rd(kFpccr), 0xC0000000u) << "ASPEN and LSPEN at reset";
  ASSERT_TRUE(chip.write(kFpccr, 4, 0xFFFFFFFFu));
  EXPECT_EQ(rd(kFpccr), 0xC000017Bu);
  ASSERT_TRUE(chip.write(kFpcar, 4, 0x2000123Fu));
  EXPECT_EQ(rd(kFpcar), 0x20001238u) << "an 8-byte aligned address";

  ASSERT_TRUE(chip.write(kIp + 18, 1, 0x2F));
  EXPECT_EQ(rd(kIp + 18, 1), 0x20u);
  EXPECT_EQ(chip.nvic().priority(18), 0x20u);
}

TEST(ScbModel, PendBitsRaiseExceptionsInPriorityOrder) {
  chip::Chip chip;
  ASSERT_TRUE(chip.write(kAircr, 4, 0x05FA0300u));
  ASSERT_TRUE(chip.write(kShp + 10, 1, 0x40));  // PendSV priority 4
  ASSERT_TRUE(chip.write(kShp + 11, 1, 0x20));  // SysTick priority 2
  // PENDSVSET and PENDSTSET in one write, so the order in which they are taken comes from the
  // priorities alone.
  ASSERT_TRUE(chip.write(kIcsr, 4, 0x10000000u | 0x04000000u));
  EXPECT_EQ(chip.pending_exception(), chip::exc::kSysTick);
  // The argument is a priority byte to beat, and lower values win: SysTick's 0x20 is not below
  // 0x20, and PendSV's 0x40 is lower in priority still.
  EXPECT_FALSE(chip.pending_exception(0x20).has_value()) << "equal priority does not pre-empt";
  chip.acknowledge(chip::exc::kSysTick);
  EXPECT_EQ(chip.pending_exception(), chip::exc::kPendSV);
  EXPECT_EQ(chip.read(kIcsr, 4).value() & 0x14000000u, 0x10000000u);
  ASSERT_TRUE(chip.write(kIcsr, 4, 0x80000000u));
  EXPECT_EQ(chip.pending_exception(0x40), chip::exc::kNmi) << "NMI pre-empts everything";
}

TEST(Bus, UnmodelledAddressesAreReportedNotReadAsZero) {
  chip::Chip chip;
  for (const std::uint32_t address : {0x40000000u, 0x50000200u, 0x500000B8u, 0xE000ED90u,
                                      0xE000EF30u, 0xE000EF3Cu, 0x40021034u, 0x60000000u}) {
    EXPECT_FALSE(chip.read(address, 4).has_value()) << chip.describe(address);
    EXPECT_FALSE(chip.write(address, 4, 0)) << chip.describe(address);
  }
  // host_bus_read takes no session argument, so one is set up before the call.
  host::Session session;
  try {
    (void)host_bus_read(0x50000200u, 4);
    ADD_FAILURE() << "no error for an unmodelled address";
  } catch (const host::BusError& e) {
    EXPECT_NE(std::string(e.what()).find("0x50000200"), std::string::npos) << e.what();
  }
}

TEST(Bus, TraceIsOffUnlessAskedForAndNamesRegisters) {
  chip::Chip chip;
  for (int i = 0; i < 1000; ++i) (void)chip.read(kVal, 4);
  EXPECT_TRUE(chip.trace().all().empty());
  chip.trace().enable();
  ASSERT_TRUE(chip.write(kLoad, 4, 5));
  ASSERT_EQ(chip.trace().all().size(), 1u);
  EXPECT_EQ(chip.format(chip.trace().all()[0]),
            "write SysTick LOAD = 0x00000005 (4 bytes) at cycle 0");
  // Each bit has a word of its own in the alias region: offset 0x420060 divided by 32 is byte
  // 0x21003, remainder 0, so this is bit 0 of the byte at 0x40021003, bit 24 of the word at
  // 0x40021000.
  EXPECT_EQ(chip.describe(0x42420060u), "RCC CR bit 24 (bit-band)");
  EXPECT_EQ(chip.describe(0xE000ED23u), "SCB SHP[11]");
}

TEST(Bus, TraceWithAFilterKeepsOnlyWhatItPasses) {
  chip::Chip chip;
  chip.trace().enable();
  int seen = 0;
  // The && stops at a read before seen is raised, so only writes are counted and the second and
  // fourth pass, those with the values 2 and 4.
  chip.trace().keep_only([&seen](const chip::Access& a) { return a.write && ++seen % 2 == 0; });
  for (std::uint32_t v = 1; v <= 4; ++v) {
    ASSERT_TRUE(chip.write(kLoad, 4, v));
    (void)chip.read(kVal, 4);
  }
  EXPECT_EQ(chip.trace().values_written_to(kLoad), (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(chip.trace().all().size(), 2u) << "no reads kept";
  chip.trace().keep_only({});
  (void)chip.read(kVal, 4);
  EXPECT_EQ(chip.trace().all().size(), 3u) << "everything again without a filter";
}

TEST(Clock, PhysicalTimeStaysExactAcrossClockRates) {
  chip::Clock clock;
  // One step is 13,888,888,888.9 ps, not a whole number. Dropping the fraction each time would
  // leave the sum 64 ps short after 72 steps, so the clock has to carry the remainder.
  for (int i = 0; i < 72; ++i) clock.advance(1'000'000, 72'000'000);  // one second at 72 MHz
  EXPECT_EQ(clock.picos(), 1'000'000'000'000u);
  clock.advance(3, 8'000'000);
  EXPECT_EQ(clock.picos(), 1'000'000'375'000u);
  // At 8 MHz a cycle is 125,000 ps. The three above took 375,000 ps of the microsecond past the
  // full second, and the 625,000 ps left are 5 cycles.
  EXPECT_EQ(clock.cycles_until(1'000'001'000'000u, 8'000'000), 5u);
}

}  // namespace
