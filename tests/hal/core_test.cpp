// HAL core, tick and Cortex services against the chip model.
#include <gtest/gtest.h>

#include <ostream>

#include "app/handlers.h"
#include "device/mcu.h"
#include "device/platform.h"
#include "hal/hal.h"
#include "startup/system.h"
#include "tests/support/chip_test.h"

namespace {

// Expected traces are matched by absolute address and access width. kSysTickPrio is one byte, the
// top one of the word at 0xE000ED20, so it is paired with W8, while the other registers here are
// matched as whole words.
constexpr std::uint32_t kAircr = 0xE000ED0Cu;
constexpr std::uint32_t kSysTickCtrl = 0xE000E010u;
constexpr std::uint32_t kSysTickLoad = 0xE000E014u;
constexpr std::uint32_t kSysTickVal = 0xE000E018u;
constexpr std::uint32_t kSysTickPrio = 0xE000ED23u;
constexpr std::uint32_t kFlashAcr = 0x40022000u;

// The hooks, replaced here so that the tests see when they run.
int g_msp_calls = 0;
// Copy of uwTick taken inside the callback. If the handler called the callback before counting,
// this would lag uwTick by one.
std::uint32_t g_tick_at_callback = 0;
// The fixture cannot reset these counters, so a test that checks a count has to zero it first.
int g_callbacks = 0;

}  // namespace

// Needs external linkage, hence its place between the two unnamed namespaces: inside one it would
// be a separate function that the HAL could not link to.
void HAL_MspInit(void) {
  ++g_msp_calls;
}
void HAL_SYSTICK_Callback(void) {
  g_tick_at_callback = uwTick;
  ++g_callbacks;
}

namespace {

using test::ChipTest;
using test::Exactly;
using test::InOrder;
using test::R;
using test::W;
using test::W8;

// --- Priority encoding ------------------------------------------------------------------------

struct EncodeCase {
  // encoded is the plain four-bit value; in the priority register it sits in the upper half of the
  // byte.
  std::uint32_t group, preempt, sub, encoded;
  friend std::ostream& operator<<(std::ostream& out, const EncodeCase& c) {
    return out << "group " << c.group << " pre " << c.preempt << " sub " << c.sub;
  }
};

class EncodePriority : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodePriority, SplitsFourBitsByGrouping) {
  const auto& c = GetParam();
  EXPECT_EQ(NVIC_EncodePriority(c.group, c.preempt, c.sub), c.encoded)
      << "grouping " << c.group << ", pre-emption " << c.preempt << ", sub-priority " << c.sub;
}

// Each field is masked to its width before the two are joined. Grouping 5 with 3 and 1 gives (3 <<
// 2) | 1 = 13. Values that are too large wrap rather than saturate: in grouping 4, pre-emption 8
// keeps three bits and sub-priority 2 keeps one, so both become 0.
INSTANTIATE_TEST_SUITE_P(Groupings, EncodePriority,
                         ::testing::Values(
                             // Groupings 0..3: four pre-emption bits, the sub-priority is dropped.
                             EncodeCase{0, 15, 3, 15}, EncodeCase{3, 15, 0, 15},
                             EncodeCase{3, 16, 7, 0}, EncodeCase{3, 5, 1, 5},
                             // 4: three and one.
                             EncodeCase{4, 7, 1, 15}, EncodeCase{4, 8, 2, 0},
                             // 5: two and two.
                             EncodeCase{5, 3, 1, 13}, EncodeCase{5, 1, 3, 7},
                             // 6: one and three.
                             EncodeCase{6, 1, 7, 15}, EncodeCase{6, 2, 8, 0},
                             // 7: none and four.
                             EncodeCase{7, 9, 15, 15}, EncodeCase{7, 0, 16, 0}));

struct PriorityWriteCase {
  std::uint32_t grouping;
  IRQn_Type irq;
  std::uint32_t preempt, sub;
  std::uint32_t byte_address, byte;
  friend std::ostream& operator<<(std::ostream& out, const PriorityWriteCase& c) {
    return out << "IRQn " << int{c.irq} << " pre " << c.preempt << " sub " << c.sub << " group "
               << c.grouping;
  }
};

// The HAL core's operations, run against a fresh chip with the trace on.
class HalCore : public ChipTest {};

// ChipTest already brings in the gtest Test base, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SetPriority : public ChipTest, public ::testing::WithParamInterface<PriorityWriteCase> {};

TEST_P(SetPriority, WritesOneByteAtTheExceptionsAddress) {
  const auto& c = GetParam();
  HAL_NVIC_SetPriorityGrouping(c.grouping);
  // Drops the AIRCR accesses made while setting the grouping, which would otherwise count towards
  // the two expected below.
  chip.trace().clear();
  HAL_NVIC_SetPriority(c.irq, c.preempt, c.sub);
  // One read of AIRCR for the grouping, then one byte store, nothing else.
  const auto& all = chip.trace().all();
  ASSERT_EQ(all.size(), 2u) << test::Listing(chip, all);
  EXPECT_TRUE(Exactly(chip, {R(kAircr), W8(c.byte_address, c.byte)}));
}

// System exceptions have negative numbers and use 0xE000ED18 + (irq & 15) - 4: SysTick is -1, so
// 15 - 4 = 11 gives 0xE000ED23. Device interrupts use 0xE000E400 + irq: ADC1_2 is 18, giving
// 0xE000E412. The byte is the encoded priority shifted left by four, so PendSV with 3 and 1 in
// grouping 5 is 13, stored as 0xD0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetPriority,
    ::testing::Values(PriorityWriteCase{3, SysTick_IRQn, 15, 0, 0xE000ED23u, 0xF0},
                      PriorityWriteCase{3, SysTick_IRQn, 16, 7, 0xE000ED23u, 0x00},
                      PriorityWriteCase{5, PendSV_IRQn, 3, 1, 0xE000ED22u, 0xD0},
                      PriorityWriteCase{3, MemoryManagement_IRQn, 1, 0, 0xE000ED18u, 0x10},
                      PriorityWriteCase{3, SVCall_IRQn, 2, 0, 0xE000ED1Fu, 0x20},
                      PriorityWriteCase{3, ADC1_2_IRQn, 2, 0, 0xE000E412u, 0x20},
                      PriorityWriteCase{3, FPU_IRQn, 9, 0, 0xE000E451u, 0x90}));

// NMI and HardFault have fixed priorities: nothing is written, SCB CCR below SHP stays as it was.
TEST_F(HalCore, SetPriorityOfNmiOrHardFaultWritesNothing) {
  // Put through the system exception address formula, these two would land on 0xE000ED16 and
  // 0xE000ED17, the upper bytes of CCR.
  for (const IRQn_Type irq : {NonMaskableInt_IRQn, HardFault_IRQn}) {
    SCOPED_TRACE(int{irq});
    chip.trace().clear();
    HAL_NVIC_SetPriority(irq, 1, 0);
    NVIC_SetPriority(irq, 1);
    // Only writes are forbidden; a read of AIRCR for the grouping would be harmless.
    EXPECT_TRUE(chip.trace().filter([](const chip::Access& a) { return a.write; }).empty())
        << test::Listing(chip, chip.trace().all());
  }
}

// --- Grouping (AIRCR) -------------------------------------------------------------------------

TEST_F(HalCore, GroupingWritesKeyAndKeepsOtherBits) {
  // The upper half of AIRCR reads as 0xFA05 but must be written as 0x05FA, or the hardware ignores
  // the write. So the value read cannot simply be written back: 0xFA058500 loses its upper half
  // and the grouping in bits 8 to 10, leaving 0x8000, then gains 0x300 and the key to become
  // 0x05FA8300.
  struct Case {
    std::uint32_t aircr_before, group, written;
  } cases[] = {
      {0xFA050000u, 3, 0x05FA0300u},   // from reset
      {0xFA050000u, 11, 0x05FA0300u},  // only the low three bits count
      {0xFA058500u, 3, 0x05FA8300u},   // ENDIANNESS (bit 15) is kept, the old grouping replaced
      {0xFA050700u, 0, 0x05FA0000u},
  };
  for (const auto& c : cases) {
    chip.set_hardware(kAircr, c.aircr_before & 0xFFFFu);
    chip.trace().clear();
    HAL_NVIC_SetPriorityGrouping(c.group);
    EXPECT_TRUE(Exactly(chip, {R(kAircr), W(kAircr, c.written)}))
        << "AIRCR 0x" << std::hex << c.aircr_before << ", group " << std::dec << c.group;
    EXPECT_EQ(NVIC_GetPriorityGrouping(), c.group & 7u);
  }
}

// --- SysTick ----------------------------------------------------------------------------------

TEST_F(HalCore, SysTickConfigRefusesWhatTheReloadCannotHold) {
  // The reload register holds 24 bits and takes ticks - 1, so 0x1000000 is the largest count that
  // fits, while 0 would wrap around. An empty load means the call is refused with 1 before it
  // touches a register.
  struct Case {
    std::uint32_t ticks, result;
    std::optional<std::uint32_t> load;
  } cases[] = {{0, 1, std::nullopt},
               {0x1000001u, 1, std::nullopt},
               {0x1000000u, 0, 0xFFFFFFu},
               {1, 0, 0u},
               {8000, 0, 7999u}};
  for (const auto& c : cases) {
    chip.trace().clear();
    EXPECT_EQ(HAL_SYSTICK_Config(c.ticks), c.result) << c.ticks << " ticks";
    if (!c.load) {
      EXPECT_TRUE(chip.trace().all().empty()) << c.ticks << " ticks touched:\n"
                                              << test::Listing(chip, chip.trace().all());
    } else {
      // The order matters: reload and priority are set and the counter cleared before CTRL 7
      // starts it on the core clock with its interrupt enabled. Starting earlier would run the
      // first period from a stale count.
      EXPECT_TRUE(Exactly(chip, {W(kSysTickLoad, *c.load), W8(kSysTickPrio, 0xF0),
                                 W(kSysTickVal, 0), W(kSysTickCtrl, 7)}))
          << c.ticks << " ticks";
    }
  }
}

// The priority byte is written twice: the SysTick configuration sets the lowest priority, 0xF0,
// then HAL_InitTick replaces it with the one requested. At 72 MHz the reload is 72000 - 1 = 71999.
TEST_F(HalCore, InitTickProgramsOneMillisecondAtTheCoreClock) {
  for (const std::uint32_t clock : {8000000u, 72000000u}) {
    SystemCoreClock = clock;
    HAL_NVIC_SetPriorityGrouping(3);
    chip.trace().clear();
    EXPECT_EQ(HAL_InitTick(0), HAL_OK);
    EXPECT_TRUE(Exactly(chip, {W(kSysTickLoad, clock / 1000 - 1), W8(kSysTickPrio, 0xF0),
                               W(kSysTickVal, 0), W(kSysTickCtrl, 7), W8(kSysTickPrio, 0x00)}))
        << clock << " Hz";
  }
}

TEST_F(HalCore, InitTickStillSetsThePriorityWhenTheClockIsTooSlow) {
  SystemCoreClock = 999;  // 0 ticks per millisecond: SysTick is left as it was
  HAL_NVIC_SetPriorityGrouping(3);
  chip.trace().clear();
  // The refusal of 0 ticks is not passed on: the status is still HAL_OK, so it does not tell a
  // caller whether the tick is running.
  EXPECT_EQ(HAL_InitTick(2), HAL_OK);
  EXPECT_TRUE(Exactly(chip, {W8(kSysTickPrio, 0x20)}));
  EXPECT_TRUE(chip.trace().writes_to(kSysTickLoad).empty());
}

// Source 4 sets the bit, and both 0 and 5 clear it. The 5 matters because it contains bit two
// itself: the source is compared as a whole value, not ORed in.
TEST_F(HalCore, ClockSourceChangesOnlyBitTwo) {
  struct Case {
    std::uint32_t source, ctrl_before, ctrl_after;
  } cases[] = {{4, 0x3, 0x7}, {0, 0x7, 0x3}, {5, 0x7, 0x3}, {4, 0x0, 0x4}, {0, 0x4, 0x0}};
  for (const auto& c : cases) {
    chip.set_hardware(kSysTickCtrl, c.ctrl_before);
    HAL_SYSTICK_CLKSourceConfig(c.source);
    // The mask leaves out COUNTFLAG in bit 16, which depends on the running counter.
    EXPECT_EQ(reg(kSysTickCtrl) & 7u, c.ctrl_after)
        << "source " << c.source << " from CTRL " << c.ctrl_before;
  }
}

// --- HAL_Init and the tick --------------------------------------------------------------------

TEST_F(HalCore, InitTurnsOnPrefetchSetsGroupingStartsTickThenCallsTheHook) {
  g_msp_calls = 0;
  chip.set_hardware(kFlashAcr, 0x30);
  chip.set_hardware(kFlashAcr, 0x00);  // prefetch off, so that the write is visible
  EXPECT_EQ(HAL_Init(), HAL_OK);
  // InOrder tolerates other accesses in between, unlike Exactly: the clearing of the counter and
  // the first 0xF0 priority write also happen but are not listed.
  EXPECT_TRUE(InOrder(chip, {R(kFlashAcr), W(kFlashAcr, 0x10), R(kAircr), W(kAircr, 0x05FA0300u),
                             W(kSysTickLoad, 7999), W(kSysTickCtrl, 7), W8(kSysTickPrio, 0x00)}));
  EXPECT_EQ(g_msp_calls, 1);
}

// Busy-reads a register, as a driver's wait does, until virtual time reaches `ms`.
void busy_until_ms(chip::Chip& chip, std::uint64_t ms) {
  while (chip.millis() < ms) (void)SysTick->VAL.load();
}

TEST_F(HalCore, SysTickAdvancesTheTickOncePerMillisecondTickFirst) {
  g_callbacks = 0;
  ASSERT_EQ(HAL_Init(), HAL_OK);
  busy_until_ms(chip, 50);
  // Started at t≈0 with a 1 ms period: 50 interrupts, give or take the one in progress.
  EXPECT_GE(uwTick, 49u);
  EXPECT_LE(uwTick, 50u);
  // Only g_callbacks is zeroed above, so this equality also relies on uwTick having started from
  // 0.
  EXPECT_EQ(static_cast<std::uint32_t>(g_callbacks), uwTick);
  EXPECT_EQ(g_tick_at_callback, uwTick) << "the callback must see the tick already advanced";
}

TEST_F(HalCore, HandlerRaisesTickByOneThenCallsTheCallback) {
  g_callbacks = 0;
  uwTick = 41;
  SysTick_Handler();
  EXPECT_EQ(uwTick, 42u);
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_EQ(g_tick_at_callback, 42u);
}

// --- The timeout rule and the lock ------------------------------------------------------------

TEST(TimeoutRule, ExpiresOnlyPastTheLimitAcrossTheWrap) {
  host::Session session;
  // Elapsed time is the unsigned difference now - tickstart, which stays right across the wrap: 3
  // - 0xFFFFFFFE is 5. It must exceed the limit, not just reach it, so 5 against a limit of 5 has
  // not expired and 6 has. A limit of 0 therefore expires one tick later.
  struct Case {
    std::uint32_t tickstart, now, limit;
    bool expired;
  } cases[] = {
      {100, 200, 100, false},
      {100, 201, 100, true},
      {0, 2, 2, false},
      {0, 3, 2, true},
      {0xFFFFFFFEu, 3, 5, false},
      {0xFFFFFFFEu, 4, 5, true},
      {0xFFFFFFF0u, 0xFFFFFFF0u, 0, false},
      {0xFFFFFFF0u, 0xFFFFFFF1u, 0, true},
  };
  for (const auto& c : cases) {
    uwTick = c.now;
    EXPECT_EQ(HAL_TickElapsed(c.tickstart, c.limit), c.expired)
        << "tickstart " << c.tickstart << ", now " << c.now << ", limit " << c.limit;
  }
  uwTick = 3;
  EXPECT_EQ(HAL_GetTick() - 0xFFFFFFFEu, 5u);
}

// The lock macros reach the field through the handle by name, so it must be called Lock.
struct LockedThing {
  HAL_LockTypeDef Lock = HAL_UNLOCKED;
  int work = 0;
};

// HAL_LOCK returns HAL_BUSY from the function that contains it, so that function must return a HAL
// status, and the work after it is skipped. With release false the lock stays held, like an
// operation still in progress.
HAL_StatusTypeDef guarded(LockedThing* h, bool release) {
  HAL_LOCK(h);
  ++h->work;
  if (release) HAL_UNLOCK(h);
  return HAL_OK;
}

TEST(LockRule, SecondTakerIsBusyAndChangesNothing) {
  LockedThing h;
  EXPECT_EQ(guarded(&h, false), HAL_OK);
  EXPECT_EQ(h.Lock, HAL_LOCKED);
  // Although this call asks for release, it returns before reaching HAL_UNLOCK, so the first
  // taker's lock survives.
  EXPECT_EQ(guarded(&h, true), HAL_BUSY);
  EXPECT_EQ(h.Lock, HAL_LOCKED);
  EXPECT_EQ(h.work, 1);
  h.Lock = HAL_UNLOCKED;
  EXPECT_EQ(guarded(&h, true), HAL_OK);
  EXPECT_EQ(h.Lock, HAL_UNLOCKED);
  EXPECT_EQ(h.work, 2);
}

// --- The host forms of the endless loops ------------------------------------------------------

TEST(HostLoops, FaultHandlerFreezesTheTickFailureLoopDoesNot) {
  for (const bool fault : {false, true}) {
    host::Session session;
    // Neither loop ends by itself; this virtual time limit is what brings run() back.
    session.set_time_limit_ms(30);
    const auto result = session.run([fault] {
      (void)HAL_Init();
      if (fault) HardFault_Handler();
      FIRMWARE_HALT();
      return 0;
    });
    EXPECT_EQ(result.reason, fault ? host::StopReason::FaultHalted : host::StopReason::Halted);
    // The failure loop sits directly in the lambda, whose function name is operator().
    EXPECT_NE(result.where.find(fault ? "HardFault_Handler" : "operator()"), std::string::npos)
        << result.where;
    // Virtual time reaches the limit in both cases, so a low uwTick after a fault means the
    // interrupt stopped, not the clock.
    EXPECT_GE(session.chip().millis(), 30u);
    if (fault) {
      EXPECT_LE(uwTick, 1u) << "no SysTick after a fault";
    } else {
      // One below the limit, because SysTick starts slightly after time 0 and its last period may
      // be incomplete.
      EXPECT_GE(uwTick, 29u) << "SysTick keeps counting in a failure loop";
    }
  }
}

}  // namespace
