// The core's debug logic in the chip model: the halting debug registers, the DWT's cycle counter
// and comparators, the FPB, the identification registers a probe reads first.
#include <gtest/gtest.h>

#include "chipmodel/chip.h"
#include "tests/chipmodel/core_registers.h"

namespace {

constexpr std::uint32_t kDfsr = 0xE000ED30u, kDhcsr = 0xE000EDF0u, kDcrsr = 0xE000EDF4u,
                        kDcrdr = 0xE000EDF8u, kDemcr = 0xE000EDFCu;
constexpr std::uint32_t kDwtCtrl = 0xE0001000u, kCyccnt = 0xE0001004u, kDwtComp0 = 0xE0001020u;
constexpr std::uint32_t kFpCtrl = 0xE0002000u, kFpRemap = 0xE0002004u, kFpComp0 = 0xE0002008u;
constexpr std::uint32_t kKey = 0xA05F0000u, kTrcEna = 1u << 24;

struct DebugRegistersTest : ::testing::Test {
  chip::Chip chip;
  std::uint32_t rd(std::uint32_t a) { return chip.read(a, 4).value(); }
  void wr(std::uint32_t a, std::uint32_t v) { ASSERT_TRUE(chip.write(a, 4, v)) << std::hex << a; }
};

// What a probe or gdb reads to learn the core: fixed values, whatever is written to them.
TEST_F(DebugRegistersTest, IdentificationRegistersReadTheirValuesAndIgnoreWrites) {
  const struct {
    const char* name;
    std::uint32_t address, value;
  } cases[] = {
      {"CPUID", 0xE000ED00u, 0x410FC241u},
      {"MVFR0", 0xE000EF40u, 0x10110021u},
      {"MVFR1", 0xE000EF44u, 0x11000011u},
      {"DWT CTRL: four comparators, counter off", kDwtCtrl, 0x40000000u},
      {"FP_CTRL: six code and two literal comparators, off", kFpCtrl, 0x00000260u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rd(c.address), c.value);
    wr(c.address, 0xFFFFFFFCu);  // every bit but the enables
    EXPECT_EQ(rd(c.address), c.value);
  }
}

TEST_F(DebugRegistersTest, EachRegisterIsNamedAndTakesWordsOnly) {
  const struct {
    std::uint32_t address;
    const char* name;
  } cases[] = {
      {kDfsr, "Debug DFSR"},      {kDhcsr, "Debug DHCSR"},    {kDcrsr, "Debug DCRSR"},
      {kDcrdr, "Debug DCRDR"},    {kDemcr, "Debug DEMCR"},    {kDwtCtrl, "DWT CTRL"},
      {kCyccnt, "DWT CYCCNT"},    {kDwtComp0, "DWT COMP0"},   {0xE0001058u, "DWT FUNCTION3"},
      {kFpCtrl, "FPB FP_CTRL"},   {kFpRemap, "FPB FP_REMAP"}, {0xE0002024u, "FPB FP_COMP7"},
      {0xE000EF40u, "SCB MVFR0"}, {0xE000EF44u, "SCB MVFR1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chip.describe(c.address), c.name);
    EXPECT_TRUE(chip.read(c.address, 4).has_value());
    EXPECT_FALSE(chip.read(c.address, 2).has_value());
    EXPECT_FALSE(chip.read(c.address + 1, 1).has_value());
  }
  // Past the last comparator of each unit, and the counters this model does not have.
  for (const std::uint32_t none : {0xE0001008u, 0xE000102Cu, 0xE0001060u, 0xE0002028u}) {
    EXPECT_FALSE(chip.read(none, 4).has_value()) << std::hex << none;
    EXPECT_FALSE(chip.write(none, 4, 0)) << std::hex << none;
  }
}

// The comparators are storage: each keeps its own value, none aliases another.
TEST_F(DebugRegistersTest, ComparatorsKeepWhatIsWrittenEachInItsOwnWord) {
  std::vector<std::uint32_t> addresses;
  for (std::uint32_t n = 0; n < 4; ++n) {
    for (std::uint32_t reg = 0; reg < 12; reg += 4) addresses.push_back(kDwtComp0 + 16 * n + reg);
  }
  for (std::uint32_t n = 0; n < 8; ++n) addresses.push_back(kFpComp0 + 4 * n);
  for (std::size_t i = 0; i < addresses.size(); ++i) wr(addresses[i], 0x10000001u + 0x100u * i);
  for (std::size_t i = 0; i < addresses.size(); ++i)
    EXPECT_EQ(rd(addresses[i]), 0x10000001u + 0x100u * i) << chip.describe(addresses[i]);
}

TEST_F(DebugRegistersTest, FpbEnableNeedsTheKeyBit) {
  wr(kFpCtrl, 1);  // ENABLE without KEY
  EXPECT_EQ(rd(kFpCtrl) & 1u, 0u);
  wr(kFpCtrl, 3);
  EXPECT_EQ(rd(kFpCtrl), 0x261u);
  wr(kFpCtrl, 0);
  EXPECT_EQ(rd(kFpCtrl) & 1u, 1u) << "a write without KEY leaves it on";
  wr(kFpRemap, 0xFFFFFFFFu);
  EXPECT_EQ(rd(kFpRemap), 0x1FFFFFE0u);
}

// CYCCNT counts the core's cycles only while both CTRL.CYCCNTENA and DEMCR.TRCENA are set; with
// either clear it holds its value.
TEST_F(DebugRegistersTest, CycleCounterCountsOnlyWhileBothEnablesAreSet) {
  const struct {
    bool trcena, cyccntena;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "TRCENA " << c.trcena << " CYCCNTENA " << c.cyccntena);
    wr(kDemcr, c.trcena ? kTrcEna : 0);
    wr(kDwtCtrl, c.cyccntena ? 1 : 0);
    wr(kCyccnt, 1000);
    chip.advance(250);
    EXPECT_EQ(rd(kCyccnt), c.trcena && c.cyccntena ? 1250u : 1000u);
  }
}

TEST_F(DebugRegistersTest, CycleCounterKeepsItsValueWhileStoppedAndGoesOnFromIt) {
  wr(kDemcr, kTrcEna);
  wr(kDwtCtrl, 1);
  chip.advance(100);
  wr(kDwtCtrl, 0);  // stopped by CYCCNTENA
  chip.advance(1000);
  EXPECT_EQ(rd(kCyccnt), 100u);
  wr(kDwtCtrl, 1);
  chip.advance(20);
  EXPECT_EQ(rd(kCyccnt), 120u);
  wr(kDemcr, 0);  // stopped by TRCENA
  chip.advance(1000);
  EXPECT_EQ(rd(kCyccnt), 120u);
  EXPECT_EQ(rd(kDwtCtrl) & 1u, 1u) << "CYCCNTENA stays as written";
  wr(kDemcr, kTrcEna);
  chip.advance(5);
  EXPECT_EQ(rd(kCyccnt), 125u);
}

TEST_F(DebugRegistersTest, CycleCounterWrapsAtTwoToTheThirtyTwo) {
  wr(kDemcr, kTrcEna);
  wr(kDwtCtrl, 1);
  wr(kCyccnt, 0xFFFFFFF0u);
  chip.advance(0x20);
  EXPECT_EQ(rd(kCyccnt), 0x10u);
  chip.advance(std::uint64_t{1} << 32);
  EXPECT_EQ(rd(kCyccnt), 0x10u);
}

// The count follows the chip's cycles, not the time: at a lower HCLK a millisecond is fewer.
TEST_F(DebugRegistersTest, CycleCounterIsTheChipsCycleCount) {
  wr(kDemcr, kTrcEna);
  wr(kDwtCtrl, 1);
  const chip::Cycles start = chip.now();
  chip.advance(12345);
  EXPECT_EQ(rd(kCyccnt), static_cast<std::uint32_t>(chip.now() - start));
}

TEST_F(DebugRegistersTest, DhcsrTakesAWriteOnlyWithItsKey) {
  wr(kDhcsr, 0x0000002Fu);  // every control bit, no key
  EXPECT_EQ(rd(kDhcsr) & 0xFFFFu, 0u);
  wr(kDhcsr, 0x12340003u);  // a wrong key
  EXPECT_EQ(rd(kDhcsr) & 0xFFFFu, 0u);
  wr(kDhcsr, kKey | 0xFFFFu);
  EXPECT_EQ(rd(kDhcsr) & 0xFFFFu, 0x2Fu) << "C_DEBUGEN, C_HALT, C_STEP, C_MASKINTS, C_SNAPSTALL";
  EXPECT_TRUE(chip.debug().mask_interrupts());
  wr(kDhcsr, kKey | 0x01u);
  EXPECT_EQ(rd(kDhcsr) & 0xFFFFu, 0x01u);
  EXPECT_FALSE(chip.debug().mask_interrupts());
  // The status half is the core's: a write with the key sets none of it.
  wr(kDhcsr, kKey | 0x0001u);
  EXPECT_EQ(rd(kDhcsr) & 0x000F0000u, 0u);
}

// S_RETIRE_ST says an instruction has retired since the last read, S_RESET_ST that the core has
// been reset since then: both clear when read.
TEST_F(DebugRegistersTest, StickyStatusBitsClearWhenRead) {
  constexpr std::uint32_t kRetire = 1u << 24, kReset = 1u << 25;
  EXPECT_EQ(rd(kDhcsr) & kReset, kReset) << "the core has come out of its power-on reset";
  EXPECT_EQ(rd(kDhcsr) & kReset, 0u);
  chip.advance(1);
  EXPECT_EQ(rd(kDhcsr) & kRetire, kRetire);
  EXPECT_EQ(rd(kDhcsr) & kRetire, 0u) << "nothing retired since the last read";
  chip.system_reset();
  EXPECT_EQ(rd(kDhcsr) & kReset, kReset);
  EXPECT_EQ(rd(kDhcsr) & kReset, 0u);
}

// A system reset resets the core and the peripherals but not the debug logic.
TEST_F(DebugRegistersTest, SystemResetLeavesTheDebugLogicAsItWas) {
  wr(kDhcsr, kKey | 0x0Bu);
  wr(kDemcr, kTrcEna | 0x7F1u);
  wr(kDcrdr, 0xCAFEF00Du);
  wr(kDwtCtrl, 1);
  wr(kDwtComp0, 0x20000010u);
  wr(kFpCtrl, 3);
  wr(kFpComp0, 0x08000101u);
  chip.debug().record_event(chip::kDfsrBkpt);
  chip.advance(500);
  wr(core_registers::kVtor, 0x08000000u);
  chip.system_reset();
  EXPECT_EQ(rd(core_registers::kVtor), 0u) << "the system control block is reset";
  EXPECT_EQ(rd(kDhcsr) & 0xFFFFu, 0x0Bu);
  EXPECT_EQ(rd(kDemcr), kTrcEna | 0x7F1u);
  EXPECT_EQ(rd(kDcrdr), 0xCAFEF00Du);
  EXPECT_EQ(rd(kDfsr), chip::kDfsrBkpt);
  EXPECT_EQ(rd(kDwtComp0), 0x20000010u);
  EXPECT_EQ(rd(kFpCtrl), 0x261u);
  EXPECT_EQ(rd(kFpComp0), 0x08000101u);
  chip.advance(10);
  EXPECT_EQ(rd(kCyccnt), 510u) << "the cycle counter went on through the reset";
}

TEST_F(DebugRegistersTest, DfsrBitsClearByWritingOne) {
  chip.debug().record_event(chip::kDfsrHalted | chip::kDfsrDwtTrap | chip::kDfsrExternal);
  EXPECT_EQ(rd(kDfsr), 0x15u);
  wr(kDfsr, chip::kDfsrDwtTrap);
  EXPECT_EQ(rd(kDfsr), 0x11u);
  wr(kDfsr, 0xFFFFFFFFu);
  EXPECT_EQ(rd(kDfsr), 0u);
}

TEST_F(DebugRegistersTest, DemcrKeepsItsDefinedBitsOnly) {
  wr(kDemcr, 0xFFFFFFFFu);
  EXPECT_EQ(rd(kDemcr), 0x010F07F1u);
  EXPECT_TRUE(chip.debug().trace_enabled());
}

// The core's side, as the virtual board gives it: a register file and its state.
struct FakeCore final : chip::DebugPort {
  std::array<std::uint32_t, 128> regs{};
  bool halt = false, sleep = false, lockup = false;
  std::uint32_t read_core_register(unsigned regsel) override { return regs.at(regsel); }
  void write_core_register(unsigned regsel, std::uint32_t value) override {
    regs.at(regsel) = value;
  }
  bool halted() const override { return halt; }
  bool sleeping() const override { return sleep; }
  bool locked_up() const override { return lockup; }
};

TEST_F(DebugRegistersTest, CoreRegisterTransfersGoThroughTheDebugPort) {
  constexpr std::uint32_t kRegRdy = 1u << 16, kWrite = 1u << 16;
  FakeCore core;
  core.regs[15] = 0x08000123u;  // the return address
  core.regs[64 + 3] = 0x3F800000u;
  chip.set_debug_port(&core);
  EXPECT_EQ(rd(kDhcsr) & kRegRdy, 0u) << "no transfer yet";
  wr(kDcrsr, 15);
  EXPECT_EQ(rd(kDhcsr) & kRegRdy, kRegRdy);
  EXPECT_EQ(rd(kDcrdr), 0x08000123u);
  wr(kDcrsr, 64 + 3);
  EXPECT_EQ(rd(kDcrdr), 0x3F800000u);
  wr(kDcrdr, 0x20001000u);
  wr(kDcrsr, kWrite | 13);
  EXPECT_EQ(core.regs[13], 0x20001000u);
  EXPECT_EQ(rd(kDcrdr), 0x20001000u) << "a write leaves DCRDR as it was";
  wr(kDcrsr, 0xFFFF0000u | 2);  // only REGSEL and REGWnR count
  EXPECT_EQ(core.regs[2], 0x20001000u);
  chip.set_debug_port(nullptr);
}

TEST_F(DebugRegistersTest, StatusBitsShowTheCoresState) {
  constexpr std::uint32_t kSHalt = 1u << 17, kSSleep = 1u << 18, kSLockup = 1u << 19;
  FakeCore core;
  chip.set_debug_port(&core);
  const struct {
    bool halt, sleep, lockup;
    std::uint32_t bits;
  } cases[] = {{false, false, false, 0},
               {true, false, false, kSHalt},
               {false, true, false, kSSleep},
               {false, false, true, kSLockup},
               {true, false, true, kSHalt | kSLockup}};
  for (const auto& c : cases) {
    core.halt = c.halt;
    core.sleep = c.sleep;
    core.lockup = c.lockup;
    EXPECT_EQ(rd(kDhcsr) & (kSHalt | kSSleep | kSLockup), c.bits);
  }
  chip.set_debug_port(nullptr);
}

// Without a core (the host build) a transfer completes at once and reads 0.
TEST_F(DebugRegistersTest, WithoutADebugPortTransfersCompleteAndRead0) {
  wr(kDcrdr, 0x55u);
  wr(kDcrsr, 15);
  EXPECT_EQ(rd(kDhcsr) & 0x000F0000u, 1u << 16) << "S_REGRDY, never halted, asleep or locked up";
  EXPECT_EQ(rd(kDcrdr), 0u);
  wr(kDcrdr, 0x55u);
  wr(kDcrsr, (1u << 16) | 15);
  EXPECT_EQ(rd(kDcrdr), 0x55u);
}

// A copy of the chip (a debugger's checkpoint) carries the debug logic's state, the count
// included, but not the core behind it.
TEST_F(DebugRegistersTest, ACopyCarriesTheStateButNotTheDebugPort) {
  FakeCore core;
  chip.set_debug_port(&core);
  wr(kDemcr, kTrcEna);
  wr(kDwtCtrl, 1);
  chip.advance(77);
  wr(kDhcsr, kKey | 1u);
  chip::Chip copy = chip;
  EXPECT_EQ(copy.debug_port(), nullptr);
  EXPECT_EQ(copy.read(kCyccnt, 4), 77u);
  copy.advance(3);
  EXPECT_EQ(copy.read(kCyccnt, 4), 80u);
  EXPECT_EQ(rd(kCyccnt), 77u) << "the original is its own";
  EXPECT_EQ(*copy.read(kDhcsr, 4) & 0xFFFFu, 1u);
  chip.set_debug_port(nullptr);
}

}  // namespace
