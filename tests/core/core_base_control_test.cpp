// The base instructions that steer the core: IT blocks, branches and CBZ/CBNZ, interworking,
// the hints and SVC, UDF and the UNPREDICTABLE encodings this core takes as UNDEFINED.
#include <ostream>
#include <string>
#include <vector>

#include "tests/core/core_base_fixture.h"

namespace core::test {
namespace {

using namespace flag;

class CoreBaseControlTest : public CoreBaseTest {};

// ---- IT blocks ------------------------------------------------------------------------------

struct ItCase {
  const char* assembly;
  std::uint16_t it;
  std::uint8_t nzcv;
  const char* ran;  // which of the four MOVs that follow ran: r0..r3
  bool z_after;
};

void PrintTo(const ItCase& c, std::ostream* os) {
  *os << c.assembly << " with nzcv=" << static_cast<int>(c.nzcv);
}

class CoreBaseItTest : public CoreBaseControlTest, public ::testing::WithParamInterface<ItCase> {};

// IT, then movs r0,#1; movs r1,#1; movs r2,#1; movs r3,#1 (MOV without flags inside the block,
// MOVS after it); b .
TEST_P(CoreBaseItTest, RunsThenAndElseSlotsByTheirConditions) {
  const ItCase& c = GetParam();
  load_code({c.it, 0x2001, 0x2101, 0x2201, 0x2301, 0xE7FE});
  set_nzcv(cpu.state(), c.nzcv);
  EXPECT_EQ(steps(100), Exit::SelfLoop);
  std::string ran;
  for (unsigned r = 0; r < 4; ++r) ran += cpu.state().r[r] == 1 ? '1' : '0';
  EXPECT_EQ(ran, c.ran);
  EXPECT_EQ(cpu.state().z, c.z_after);
  EXPECT_EQ(cpu.state().it, 0);
  EXPECT_EQ(cpu.instructions(), 5u);  // skipped instructions are counted too
}

const ItCase kItCases[] = {
    {"it eq", 0xBF08, Z, "1111", false},       {"it eq", 0xBF08, 0, "0111", false},
    {"ite eq", 0xBF0C, Z, "1011", false},      {"ite eq", 0xBF0C, 0, "0111", false},
    {"itete ne", 0xBF15, Z, "0101", true},  // the MOVs inside leave Z set
    {"itete ne", 0xBF15, 0, "1010", false},    {"itttt cs", 0xBF21, Z, "0000", true},
    {"itttt cs", 0xBF21, Z | C, "1111", true}, {"iteee gt", 0xBFCF, 0, "1000", false},
    {"iteee gt", 0xBFCF, Z, "0111", true},     {"iteee gt", 0xBFCF, N, "0111", false},
};
INSTANTIATE_TEST_SUITE_P(Blocks, CoreBaseItTest, ::testing::ValuesIn(kItCases));

TEST_F(CoreBaseControlTest, ConditionInsideItBlockSeesFlagsSetInsideIt) {
  load_code({0xBF04, 0x2D01, 0x2101, 0xE7FE});  // itt eq; cmpeq r5,#1; moveq r1,#1; b .
  cpu.state().z = true;
  EXPECT_EQ(steps(100), Exit::SelfLoop);
  EXPECT_FALSE(cpu.state().z);
  EXPECT_EQ(cpu.state().r[1], 0u);
}

TEST_F(CoreBaseControlTest, AddInsideItBlockLeavesFlags) {
  load_code({0xBF08, 0x3001, 0x3001, 0xE7FE});  // it eq; addeq r0,#1; adds r0,#1; b .
  cpu.state().r[0] = 0xFFFFFFFFu;
  cpu.state().z = true;
  EXPECT_EQ(steps(2), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[0], 0u);
  EXPECT_TRUE(cpu.state().z);
  EXPECT_FALSE(cpu.state().c);
  EXPECT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[0], 1u);
  EXPECT_FALSE(cpu.state().z);
}

TEST_F(CoreBaseControlTest, ItInsideItBlockIsUndefined) {
  load_code({0xBF04, 0xBF08, 0x2001});  // itt eq; it eq; moveq r0,#1
  cpu.state().z = true;
  EXPECT_EQ(steps(10), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::UndefinedInstruction);
  EXPECT_EQ(cpu.pending_fault().pc, kCode + 2);
}

TEST_F(CoreBaseControlTest, BranchAsLastInstructionOfItBlock) {
  for (const bool z : {true, false}) {
    load_code({0xBF08, 0xE01E});  // it eq; beq .+0x40 (B T2)
    cpu.state().z = z;
    EXPECT_EQ(steps(2), Exit::Deadline);
    EXPECT_EQ(cpu.state().r[15], z ? kCode + 2 + 0x40 : kCode + 4) << "Z=" << z;
    EXPECT_EQ(cpu.state().it, 0);
  }
}

// Inside the block the branch to itself is taken; outside it, the next time, it is a self loop.
TEST_F(CoreBaseControlTest, BranchToItselfInItBlockRunsOnce) {
  load_code({0xBF08, 0xE7FE});  // it eq; beq . (B T2)
  cpu.state().z = true;
  EXPECT_EQ(steps(10), Exit::SelfLoop);
  EXPECT_EQ(cpu.state().r[15], kCode + 2);
  EXPECT_EQ(cpu.instructions(), 2u);
}

// ---- Branches -------------------------------------------------------------------------------

struct BranchCase {
  const char* assembly;
  std::vector<std::uint16_t> code;
  std::uint8_t nzcv;
  std::uint32_t r0;
  std::int32_t target;  // relative to the instruction
};

void PrintTo(const BranchCase& c, std::ostream* os) {
  *os << c.assembly << " with nzcv=" << static_cast<int>(c.nzcv) << " r0=" << c.r0;
}

class CoreBaseBranchTest : public CoreBaseControlTest,
                           public ::testing::WithParamInterface<BranchCase> {};

TEST_P(CoreBaseBranchTest, GoesToItsTargetOrOn) {
  const BranchCase& c = GetParam();
  load_code(c.code);
  set_nzcv(cpu.state(), c.nzcv);
  cpu.state().r[0] = c.r0;
  EXPECT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[15], kCode + static_cast<std::uint32_t>(c.target));
}

const BranchCase kBranches[] = {
    {"beq .+0x40", {0xD01E}, Z, 0, 0x40},
    {"beq .+0x40", {0xD01E}, 0, 0, 2},
    {"bne .-0x80", {0xD1BE}, 0, 0, -0x80},
    {"b .-0x7FC", {0xE400}, 0, 0, -0x7FC},
    {"beq.w .-0xFFFFC", {0xF400, 0x8000}, Z, 0, -0xFFFFC},
    {"beq.w .-0xFFFFC", {0xF400, 0x8000}, 0, 0, 4},
    {"bgt.w .+0x80000", {0xF33F, 0xA7FE}, 0, 0, 0x80000},
    {"bgt.w .+0x80000", {0xF33F, 0xA7FE}, N, 0, 4},
    {"b.w .+0x800000", {0xF3FF, 0xB7FE}, 0, 0, 0x800000},
    {"b.w .-0xFFFFFC", {0xF400, 0x9000}, 0, 0, -0xFFFFFC},
    {"cbz r0, .+8", {0xB110}, 0, 0, 8},
    {"cbz r0, .+8", {0xB110}, 0, 1, 2},
    {"cbnz r0, .+8", {0xB910}, 0, 0, 2},
    {"cbnz r0, .+8", {0xB910}, Z, 0x80000000u, 8},
    {"cbz r0, .+130", {0xB3F8}, 0, 0, 130},
};
INSTANTIATE_TEST_SUITE_P(Targets, CoreBaseBranchTest, ::testing::ValuesIn(kBranches));

TEST_F(CoreBaseControlTest, BlSetsLinkRegisterWithThumbBit) {
  load_code({0xF7FF, 0xF7FE});  // bl .-0x400000
  EXPECT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[15], kCode - 0x400000u);
  EXPECT_EQ(cpu.state().r[14], (kCode + 4) | 1u);
}

TEST_F(CoreBaseControlTest, WideBranchToItselfStopsBeforeIt) {
  load_code({0x2001, 0xF7FF, 0xBFFE});  // movs r0,#1; b.w .
  EXPECT_EQ(steps(10), Exit::SelfLoop);
  EXPECT_EQ(cpu.state().r[15], kCode + 2);
  EXPECT_EQ(cpu.cycles(), 1u);
}

TEST_F(CoreBaseControlTest, BlxRegisterInterworksAndLinks) {
  load_code({0x4798});  // blx r3
  cpu.state().r[3] = kCode + 0x41;
  EXPECT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[15], kCode + 0x40);
  EXPECT_EQ(cpu.state().r[14], (kCode + 2) | 1u);
  EXPECT_TRUE(cpu.state().t);
  // To an even address: Thumb state cleared, the next instruction faults INVSTATE.
  load_code({0x4798});
  cpu.state().r[3] = kCode + 0x40;
  EXPECT_EQ(steps(10), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::InvalidState);
  EXPECT_EQ(cpu.pending_fault().pc, kCode + 0x40);
}

// BLXWritePC knows no exception return: an EXC_RETURN value in handler mode is an address.
TEST_F(CoreBaseControlTest, BlxToExcReturnValueIsNoExceptionReturn) {
  load_code({0x4798});  // blx r3
  cpu.state().set_ipsr(exc::kSysTick);
  cpu.state().r[3] = 0xFFFFFFF9u;
  EXPECT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[15], 0xFFFFFFF8u);
}

// MOV PC and ADD PC branch without interworking: bit 0 is dropped, Thumb state kept.
TEST_F(CoreBaseControlTest, MovAndAddToPcBranch) {
  load_code({0x468F});  // mov pc, r1
  cpu.state().r[1] = kCode + 0x20;
  EXPECT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[15], kCode + 0x20);
  EXPECT_TRUE(cpu.state().t);
  load_code({0x448F});  // add pc, r1
  cpu.state().r[1] = 0x11;
  EXPECT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[15], kCode + 4 + 0x10);
  EXPECT_TRUE(cpu.state().t);
}

// ---- Hints, SVC ------------------------------------------------------------------------------

struct HintCase {
  const char* assembly;
  std::vector<std::uint16_t> code;
  bool event_before;
  Exit exit;
  bool event_after;
};

void PrintTo(const HintCase& c, std::ostream* os) {
  *os << c.assembly << " with event=" << c.event_before;
}

class CoreBaseHintTest : public CoreBaseControlTest,
                         public ::testing::WithParamInterface<HintCase> {};

TEST_P(CoreBaseHintTest, SleepsOrGoesOn) {
  const HintCase& c = GetParam();
  load_code(c.code);
  const auto length = static_cast<std::uint32_t>(2 * c.code.size());
  place(kCode + length, {0xE7FE});  // b .
  cpu.state().event = c.event_before;
  EXPECT_EQ(steps(10), c.exit);
  EXPECT_EQ(cpu.state().r[15], kCode + length);  // after the hints either way
  EXPECT_EQ(cpu.state().event, c.event_after);
}

const HintCase kHints[] = {
    {"wfe", {0xBF20}, true, Exit::SelfLoop, false},
    {"wfe", {0xBF20}, false, Exit::Sleep, false},
    {"wfe.w", {0xF3AF, 0x8002}, true, Exit::SelfLoop, false},
    {"wfe.w", {0xF3AF, 0x8002}, false, Exit::Sleep, false},
    {"sev; wfe", {0xBF40, 0xBF20}, false, Exit::SelfLoop, false},
    {"sev", {0xBF40}, false, Exit::SelfLoop, true},
    {"wfi", {0xBF30}, true, Exit::Sleep, true},
    {"wfi.w", {0xF3AF, 0x8003}, false, Exit::Sleep, false},
    {"yield", {0xBF10}, false, Exit::SelfLoop, false},
    {"nop.w", {0xF3AF, 0x8000}, false, Exit::SelfLoop, false},
    {"dsb sy; isb sy", {0xF3BF, 0x8F4F, 0xF3BF, 0x8F6F}, false, Exit::SelfLoop, false},
};
INSTANTIATE_TEST_SUITE_P(Hints, CoreBaseHintTest, ::testing::ValuesIn(kHints));

TEST_F(CoreBaseControlTest, SvcEndsTheRunAfterIt) {
  load_code({0xDF05});  // svc #5
  EXPECT_EQ(steps(10), Exit::Svc);
  EXPECT_EQ(cpu.state().r[15], kCode + 2);
  EXPECT_EQ(cpu.cycles(), 1u);
}

// ---- UDF and the UNPREDICTABLE encodings taken as UNDEFINED ----------------------------------

struct UndefinedCase {
  const char* assembly;
  std::vector<std::uint16_t> code;
};

void PrintTo(const UndefinedCase& c, std::ostream* os) {
  *os << c.assembly;
}

class CoreBaseUndefinedTest : public CoreBaseControlTest,
                              public ::testing::WithParamInterface<UndefinedCase> {};

TEST_P(CoreBaseUndefinedTest, FaultsUndefinstrWithItsOwnPc) {
  load_code({0x2007});  // movs r0,#7, then the case
  place(kCode + 2, GetParam().code);
  const State before = cpu.state();
  EXPECT_EQ(steps(10), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::UndefinedInstruction);
  EXPECT_EQ(cpu.pending_fault().pc, kCode + 2);
  EXPECT_EQ(cpu.state().r[0], 7u);
  for (unsigned r = 1; r < 15; ++r) EXPECT_EQ(cpu.state().r[r], before.r[r]) << "r" << r;
  // Taken: the UNDEFINSTR bit, and the faulting instruction stacked as the return address.
  EXPECT_TRUE(cpu.take_fault());
  EXPECT_EQ(system.cfsr, kCfsrUndefInstr);
  const std::uint32_t sp = cpu.state().r[13] - kSram;
  const std::uint32_t stacked_pc = sram[sp + 24] | sram[sp + 25] << 8 | sram[sp + 26] << 16 |
                                   static_cast<std::uint32_t>(sram[sp + 27]) << 24;
  EXPECT_EQ(stacked_pc, kCode + 2);
}

const UndefinedCase kUndefined[] = {
    {"udf #1", {0xDE01}},
    {"udf.w #0x1234", {0xF7F1, 0xA234}},
    {"add pc, pc", {0x44FF}},
    {"cmp r0, pc", {0x4578}},
    {"blx pc", {0x47F8}},
    {"mrs sp, APSR", {0xF3EF, 0x8D00}},
    {"mrs r0, SYSm 4", {0xF3EF, 0x8004}},
    {"msr APSR_nzcvq, sp", {0xF38D, 0x8800}},
    {"msr SYSm 21, r0", {0xF380, 0x8815}},
    {"mov.w sp, sp", {0xEA4F, 0x0D0D}},
    {"movs.w r0, sp", {0xEA5F, 0x000D}},
    {"add.w r0, pc, r1", {0xEB0F, 0x0001}},
    {"and.w r0, r1, #1 with Rd SP", {0xF001, 0x0D01}},
    {"add.w sp, sp, r1, lsl #4", {0xEB0D, 0x1D01}},
    {"sbfx r0, r1, #31, #2", {0xF341, 0x70C1}},
    {"bfi r0, r1, #8, msb 7", {0xF361, 0x2007}},
    {"rev.w r0 with Rm copies 1 and 2", {0xFA91, 0xF082}},
    {"clz pc, r1", {0xFAB1, 0xFF81}},
    {"lsl.w r0, r1, sp", {0xFA01, 0xF00D}},
};
INSTANTIATE_TEST_SUITE_P(Encodings, CoreBaseUndefinedTest, ::testing::ValuesIn(kUndefined));

}  // namespace
}  // namespace core::test
