// CPS, MRS and MSR: the masks and CONTROL with their privilege rules, the stack pointers'
// banks, the views of xPSR, and the end of the run after a change of the masks.
#include <ostream>
#include <vector>

#include "tests/core/core_base_fixture.h"

namespace core::test {
namespace {

constexpr std::uint16_t kCpsidI = 0xB672, kCpsieI = 0xB662, kCpsidF = 0xB671, kCpsieF = 0xB661;
constexpr std::uint16_t kMsr = 0xF380;       // msr <SYSm>, r0 (with the second halfword)
constexpr std::uint16_t kMsrR1 = 0xF381;     // msr <SYSm>, r1
constexpr std::uint16_t kMrs = 0xF3EF;       // mrs <Rd>, <SYSm>
constexpr std::uint16_t kSelfLoop = 0xE7FE;  // b .

class CoreBaseSystemTest : public CoreBaseTest {
 protected:
  // Handler mode as exception entry leaves it.
  void enter_handler(int exception) {
    system.activate(exception);
    cpu.state().set_ipsr(static_cast<std::uint16_t>(exception));
  }
};

TEST_F(CoreBaseSystemTest, CpsChangesPrimaskAndEndsTheRun) {
  load_code({kCpsidI, kCpsidI, kCpsieI, kSelfLoop});
  EXPECT_EQ(steps(10), Exit::Requested);
  EXPECT_TRUE(cpu.state().primask);
  EXPECT_EQ(cpu.state().r[15], kCode + 2);
  // Already set: nothing changes, the run goes on to the CPSIE.
  EXPECT_EQ(steps(10), Exit::Requested);
  EXPECT_FALSE(cpu.state().primask);
  EXPECT_EQ(cpu.state().r[15], kCode + 6);
}

TEST_F(CoreBaseSystemTest, CpsSetsAndClearsFaultmaskInThreadMode) {
  load_code({kCpsidF, kCpsieF, kSelfLoop});
  EXPECT_EQ(steps(10), Exit::Requested);
  EXPECT_TRUE(cpu.state().faultmask);
  EXPECT_EQ(steps(10), Exit::Requested);
  EXPECT_FALSE(cpu.state().faultmask);
}

// Execution priority -1: neither CPSID f nor MSR FAULTMASK sets it (but the run still loops).
TEST_F(CoreBaseSystemTest, FaultmaskCannotBeSetInHardFault) {
  load_code({kCpsidF, kMsr, 0x8813, kSelfLoop});  // cpsid f; msr FAULTMASK, r0; b .
  enter_handler(exc::kHardFault);
  cpu.state().r[0] = 1;
  EXPECT_EQ(steps(10), Exit::SelfLoop);
  EXPECT_FALSE(cpu.state().faultmask);
}

// Unprivileged thread mode: CPS and MSR to the masks and CONTROL change nothing (and do not end
// the run); MRS reads the masks but reads the stack pointers as zero.
TEST_F(CoreBaseSystemTest, UnprivilegedCodeCannotChangeMasksOrControl) {
  load_code({kCpsieI, kMsr, 0x8810, kMsr, 0x8811, kMsr, 0x8814, kMrs, 0x8110, kMrs, 0x8208, kMrs,
             0x8314, kSelfLoop});
  // cpsie i; msr PRIMASK, r0; msr BASEPRI, r0; msr CONTROL, r0; mrs r1, PRIMASK;
  // mrs r2, MSP; mrs r3, CONTROL; b .
  State& s = cpu.state();
  s.set_control(kControlNpriv);
  s.primask = true;
  s.r[0] = 0;
  s.r[2] = 0x1234;
  EXPECT_EQ(steps(20), Exit::SelfLoop);
  EXPECT_TRUE(s.primask);
  EXPECT_EQ(s.basepri, 0);
  EXPECT_EQ(s.control, kControlNpriv);
  EXPECT_EQ(s.r[1], 1u);
  EXPECT_EQ(s.r[2], 0u);
  EXPECT_EQ(s.r[3], kControlNpriv);
}

TEST_F(CoreBaseSystemTest, PrivilegedMsrPrimaskEndsTheRun) {
  load_code({kMsr, 0x8810, kMrs, 0x8110, kSelfLoop});  // msr PRIMASK, r0; mrs r1, PRIMASK
  cpu.state().r[0] = 0xFFFFFFFFu;
  EXPECT_EQ(steps(10), Exit::Requested);
  EXPECT_TRUE(cpu.state().primask);
  EXPECT_EQ(steps(10), Exit::SelfLoop);
  EXPECT_EQ(cpu.state().r[1], 1u);
}

struct BasepriCase {
  std::uint8_t before;
  std::uint32_t write;
  bool max;  // BASEPRI_MAX rather than BASEPRI
  std::uint8_t after;
};

void PrintTo(const BasepriCase& c, std::ostream* os) {
  *os << std::hex << (c.max ? "BASEPRI_MAX" : "BASEPRI") << " 0x" << static_cast<int>(c.before)
      << " <- 0x" << c.write;
}

class CoreBaseBasepriTest : public CoreBaseSystemTest,
                            public ::testing::WithParamInterface<BasepriCase> {};

// Only bits 7:4 of a priority exist; BASEPRI_MAX only raises the mask (a lower non-zero value).
TEST_P(CoreBaseBasepriTest, WritesTheImplementedBits) {
  const BasepriCase& c = GetParam();
  // msr BASEPRI(_MAX), r0; mrs r1, BASEPRI; b .
  load_code({kMsr, static_cast<std::uint16_t>(c.max ? 0x8812 : 0x8811), kMrs, 0x8111, kSelfLoop});
  cpu.state().basepri = c.before;
  cpu.state().r[0] = c.write;
  const Exit first = steps(10);
  EXPECT_EQ(first, c.after != c.before ? Exit::Requested : Exit::SelfLoop);
  if (first == Exit::Requested) {
    EXPECT_EQ(steps(10), Exit::SelfLoop);
  }
  EXPECT_EQ(cpu.state().basepri, c.after);
  EXPECT_EQ(cpu.state().r[1], c.after);
}

const BasepriCase kBasepri[] = {
    {0x00, 0x45, false, 0x40}, {0x40, 0x00, false, 0x00}, {0x40, 0x1F0, false, 0xF0},
    {0x00, 0x40, true, 0x40},  {0x40, 0x20, true, 0x20},  {0x40, 0x60, true, 0x40},
    {0x40, 0x00, true, 0x40},  {0x40, 0x4F, true, 0x40},  {0x40, 0x3F, true, 0x30},
    {0x00, 0x0F, true, 0x00},
};
INSTANTIATE_TEST_SUITE_P(Writes, CoreBaseBasepriTest, ::testing::ValuesIn(kBasepri));

// MSR PSP, then CONTROL.SPSEL: thread mode moves to the process stack, MRS sees both banks.
TEST_F(CoreBaseSystemTest, MsrControlSpselMovesThreadModeToProcessStack) {
  // msr PSP, r0; msr CONTROL, r1; mrs r2, MSP; mrs r3, PSP; b .
  load_code({kMsr, 0x8809, kMsrR1, 0x8814, kMrs, 0x8208, kMrs, 0x8309, kSelfLoop});
  State& s = cpu.state();
  const std::uint32_t msp = s.r[13];
  s.r[0] = 0x20008000u;
  s.r[1] = kControlSpsel;
  EXPECT_EQ(steps(10), Exit::Requested);
  EXPECT_TRUE(s.on_process_stack());
  EXPECT_EQ(s.r[13], 0x20008000u);
  EXPECT_EQ(steps(10), Exit::SelfLoop);
  EXPECT_EQ(s.r[2], msp);
  EXPECT_EQ(s.r[3], 0x20008000u);
}

// In handler mode SPSEL ignores writes; nPRIV is written (and the handler stays privileged).
TEST_F(CoreBaseSystemTest, MsrControlInHandlerModeKeepsSpsel) {
  load_code({kMsrR1, 0x8814, kMsr, 0x8810, kSelfLoop});  // msr CONTROL, r1; msr PRIMASK, r0
  enter_handler(exc::kSysTick);
  State& s = cpu.state();
  const std::uint32_t sp = s.r[13];
  s.r[1] = kControlSpsel | kControlNpriv;
  s.r[0] = 1;
  EXPECT_EQ(steps(10), Exit::Requested);
  EXPECT_EQ(s.control, kControlNpriv);
  EXPECT_EQ(s.r[13], sp);
  EXPECT_EQ(steps(10), Exit::Requested);
  EXPECT_TRUE(s.primask);
}

TEST_F(CoreBaseSystemTest, MsrControlNprivDropsThreadPrivilege) {
  load_code({kMsrR1, 0x8814, kCpsidI, kSelfLoop});  // msr CONTROL, r1; cpsid i; b .
  cpu.state().r[1] = kControlNpriv;
  EXPECT_EQ(steps(10), Exit::Requested);
  EXPECT_FALSE(cpu.state().privileged());
  EXPECT_EQ(steps(10), Exit::SelfLoop);
  EXPECT_FALSE(cpu.state().primask);
}

// APSR, IPSR and EPSR in each combination MRS can read: EPSR (the T bit, ITSTATE) reads as zero.
TEST_F(CoreBaseSystemTest, MrsReadsTheViewsOfXpsr) {
  // mrs r0..r6, APSR IAPSR EAPSR xPSR IPSR EPSR IEPSR; b .
  load_code({kMrs, 0x8000, kMrs, 0x8101, kMrs, 0x8202, kMrs, 0x8303, kMrs, 0x8405, kMrs, 0x8506,
             kMrs, 0x8607, kSelfLoop});
  enter_handler(exc::kSysTick);
  State& s = cpu.state();
  s.n = s.c = s.q = true;
  s.ge = 0xA;
  EXPECT_EQ(steps(20), Exit::SelfLoop);
  const std::uint32_t apsr = 0xA80A0000u, ipsr = exc::kSysTick;
  EXPECT_EQ(s.r[0], apsr);
  EXPECT_EQ(s.r[1], apsr | ipsr);
  EXPECT_EQ(s.r[2], apsr);
  EXPECT_EQ(s.r[3], apsr | ipsr);
  EXPECT_EQ(s.r[4], ipsr);
  EXPECT_EQ(s.r[5], 0u);
  EXPECT_EQ(s.r[6], ipsr);
}

// MSR APSR_nzcvq, APSR_g, APSR_nzcvqg: each field by its mask bit, for unprivileged code too.
TEST_F(CoreBaseSystemTest, MsrApsrWritesTheFieldsOfItsMask) {
  struct {
    std::uint16_t second;
    std::uint32_t apsr;
  } const cases[] = {{0x8800, 0xF8000000u}, {0x8400, 0x000F0000u}, {0x8C00, 0xF80F0000u}};
  for (const auto& c : cases) {
    load_code({kMsr, c.second, kSelfLoop});
    cpu.state().set_control(kControlNpriv);
    cpu.state().r[0] = 0xFFFFFFFFu;
    EXPECT_EQ(steps(10), Exit::SelfLoop);
    EXPECT_EQ(cpu.state().apsr(), c.apsr) << std::hex << c.second;
    EXPECT_TRUE(cpu.state().t);
    EXPECT_EQ(cpu.state().ipsr, 0);
  }
}

}  // namespace
}  // namespace core::test
