// FPv4-SP register transfers, loads and stores, FPSCR, and the coprocessor space around them:
// ExecuteFPCheck (NOCP, lazy state, a new FP context), absent coprocessors.
#include "tests/core/core_fp_fixture.h"

namespace core::test {
namespace {

class CoreFpMoveTest : public FpTest {};

TEST_F(CoreFpMoveTest, VmsrWritesOnlyFpscrBitsThatExistAndVmrsReadsThemBack) {
  load_fp({0xEEE1, 0x0A10, 0xEEF1, 0x1A10});  // vmsr fpscr, r0; vmrs r1, fpscr
  cpu.state().r[0] = 0xFFFFFFFFu;
  EXPECT_EQ(steps(2), Exit::Deadline);
  EXPECT_EQ(cpu.state().fpscr, kFpscrMask);
  EXPECT_EQ(cpu.state().r[1], kFpscrMask);
}

TEST_F(CoreFpMoveTest, VmrsApsrNzcvCopiesFpscrFlagsToApsr) {
  load_fp({0xEEF1, 0xFA10}, kFpscrZ | kFpscrC | kFpscrIoc);  // vmrs APSR_nzcv, fpscr
  cpu.state().n = cpu.state().v = cpu.state().q = true;
  EXPECT_EQ(steps(1), Exit::Deadline);
  EXPECT_FALSE(cpu.state().n);
  EXPECT_TRUE(cpu.state().z);
  EXPECT_TRUE(cpu.state().c);
  EXPECT_FALSE(cpu.state().v);
  EXPECT_TRUE(cpu.state().q);  // Q is not FPSCR's
  EXPECT_EQ(cpu.state().r[15], kCode + 4);
}

TEST_F(CoreFpMoveTest, VmovBetweenCoreAndSingleAndDoublewordRegisters) {
  load_fp({
      0xEE01, 0x2A90,  // vmov s3, r2
      0xEE11, 0x4A90,  // vmov r4, s3
      0xEE0F, 0x2A90,  // vmov s31, r2
      0xEC42, 0x1A32,  // vmov s5, s6, r1, r2
      0xEC54, 0x3A32,  // vmov r3, r4, s5, s6
      0xEC42, 0x1B17,  // vmov d7, r1, r2
      0xEC54, 0x3B17,  // vmov r3, r4, d7
  });
  cpu.state().r[1] = 0x11111111u;
  cpu.state().r[2] = 0x22222222u;
  EXPECT_EQ(steps(3), Exit::Deadline);
  EXPECT_EQ(S(3), 0x22222222u);
  EXPECT_EQ(cpu.state().r[4], 0x22222222u);
  EXPECT_EQ(S(31), 0x22222222u);
  EXPECT_EQ(steps(2), Exit::Deadline);
  EXPECT_EQ(S(5), 0x11111111u);
  EXPECT_EQ(S(6), 0x22222222u);
  EXPECT_EQ(cpu.state().r[3], 0x11111111u);
  EXPECT_EQ(cpu.state().r[4], 0x22222222u);
  cpu.state().r[3] = cpu.state().r[4] = 0;
  EXPECT_EQ(steps(2), Exit::Deadline);
  // D7 is S15:S14: the first core register is the low word.
  EXPECT_EQ(S(14), 0x11111111u);
  EXPECT_EQ(S(15), 0x22222222u);
  EXPECT_EQ(cpu.state().r[3], 0x11111111u);
  EXPECT_EQ(cpu.state().r[4], 0x22222222u);
}

// The 32-bit scalar forms move one word of a doubleword register: index 0 is its lower single.
TEST_F(CoreFpMoveTest, VmovBetweenCoreRegisterAndAScalar) {
  load_fp({
      0xEE2F, 0x3B10,  // vmov.32 d15[1], r3
      0xEE1F, 0x0B10,  // vmov.32 r0, d15[0]
      0xEE32, 0x4B10,  // vmov.32 r4, d2[1]
  });
  cpu.state().r[3] = 0x33333333u;
  cpu.state().s[30] = 0x30303030u;
  cpu.state().s[5] = 0x05050505u;
  EXPECT_EQ(steps(3), Exit::Deadline);
  EXPECT_EQ(S(31), 0x33333333u);
  EXPECT_EQ(S(30), 0x30303030u);
  EXPECT_EQ(cpu.state().r[0], 0x30303030u);
  EXPECT_EQ(cpu.state().r[4], 0x05050505u);
}

TEST_F(CoreFpMoveTest, VldrVstrSingleDoublewordAndLiteral) {
  // vldr s1,[r0,#8]; vstr s1,[r0,#-4]; vldr d2,[r0,#-8]; vstr d15,[r0,#1020]; vldr s2,[pc,#4]
  load_fp({0xEDD0, 0x0A02, 0xED40, 0x0A01, 0xED10, 0x2B02, 0xED80, 0xFBFF, 0xED9F, 0x1A01, 0xBF00,
           0xBF00, 0x5678, 0x1234});
  const std::uint32_t base = kSram + 0x100;
  cpu.state().r[0] = base;
  set_sram_word(base + 8, 0xA5A5A5A5u);
  set_sram_word(base - 8, 0x01020304u);
  set_sram_word(base - 4, 0x05060708u);
  S(30) = 0xCAFEu;
  S(31) = 0xBEEFu;
  EXPECT_EQ(steps(5), Exit::Deadline);
  EXPECT_EQ(S(1), 0xA5A5A5A5u);
  EXPECT_EQ(S(4), 0x01020304u);  // D2's low word from the lower address
  EXPECT_EQ(S(5), 0xA5A5A5A5u);  // the VSTR wrote base - 4 before the VLDR D2 read it
  EXPECT_EQ(sram_word(base + 1020), 0xCAFEu);
  EXPECT_EQ(sram_word(base + 1024), 0xBEEFu);
  // The literal's base is Align(PC, 4): kCode + 16 + 4 = kCode + 20, +4.
  EXPECT_EQ(S(2), 0x12345678u);
}

TEST_F(CoreFpMoveTest, VpushVpopAndMultipleTransfersWithTheirWriteback) {
  load_fp({
      0xED2D, 0x2A04,  // vpush {s4-s7}
      0xED2D, 0x1B04,  // vpush {d1-d2}
      0xECBD, 0x2A04,  // vpop {s4-s7}: the words of d1-d2 (S2-S5)
      0xECBD, 0x1B04,  // vpop {d1-d2}: the words of s4-s7 as pushed
      0xECB0, 0x4A03,  // vldmia r0!, {s8-s10}
      0xEC90, 0x1B04,  // vldmia r0, {d1-d2}
      0xED20, 0x4A03,  // vstmdb r0!, {s8-s10}
  });
  for (unsigned i = 0; i < 8; ++i) S(i) = 0x100u + i;
  const std::uint32_t sp = cpu.state().r[13];
  EXPECT_EQ(steps(2), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[13], sp - 32);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(sram_word(sp - 16 + 4 * i), 0x104u + i);
    EXPECT_EQ(sram_word(sp - 32 + 4 * i), 0x102u + i);  // D1 = S3:S2, D2 = S5:S4
  }
  EXPECT_EQ(steps(2), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[13], sp);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(S(2 + i), 0x104u + i);
  EXPECT_EQ(S(6), 0x104u);  // S6 and S7 from the first pop
  EXPECT_EQ(S(7), 0x105u);
  const std::uint32_t base = kSram + 0x200;
  for (unsigned i = 0; i < 8; ++i) set_sram_word(base + 4 * i, 0x200u + i);
  cpu.state().r[0] = base;
  EXPECT_EQ(steps(2), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[0], base + 12);
  EXPECT_EQ(S(8), 0x200u);
  EXPECT_EQ(S(10), 0x202u);
  EXPECT_EQ(S(2), 0x203u);  // d1 from base + 12: no writeback
  EXPECT_EQ(S(5), 0x206u);
  S(8) = 0xAu;
  EXPECT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(cpu.state().r[0], base);
  EXPECT_EQ(sram_word(base), 0xAu);
  EXPECT_EQ(sram_word(base + 8), 0x202u);
}

TEST_F(CoreFpMoveTest, UnalignedLoadFaultsAndLeavesRegistersAsTheyWere) {
  load_fp({0xECB0, 0x4A03});  // vldmia r0!, {s8-s10}
  cpu.state().r[0] = kSram + 0x102;
  S(8) = 7;
  EXPECT_EQ(steps(1), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::Unaligned);
  EXPECT_EQ(cpu.pending_fault().pc, kCode);
  EXPECT_EQ(cpu.state().r[0], kSram + 0x102);
  EXPECT_EQ(S(8), 7u);
}

// Encodings of the coprocessor space and what they raise with the FPU open.
struct CoprocessorCase {
  const char* assembly;
  std::uint16_t hw1, hw2;
  FaultKind fault;
};
void PrintTo(const CoprocessorCase& c, std::ostream* os) {
  *os << c.assembly;
}

class CoreCoprocessorTest : public FpTest, public ::testing::WithParamInterface<CoprocessorCase> {};

TEST_P(CoreCoprocessorTest, RaisesItsFaultAtItsOwnPc) {
  const CoprocessorCase& k = GetParam();
  load_fp({0xBF00, k.hw1, k.hw2});  // nop; the instruction
  EXPECT_EQ(steps(2), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, k.fault);
  EXPECT_EQ(cpu.pending_fault().pc, kCode + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Space, CoreCoprocessorTest,
    ::testing::Values(
        CoprocessorCase{"mcr p15, 0, r0, c1, c0, 0", 0xEE01, 0x0F10, FaultKind::NoCoprocessor},
        CoprocessorCase{"mrc p0, 0, r0, c1, c0, 0", 0xEE11, 0x0010, FaultKind::NoCoprocessor},
        CoprocessorCase{"cdp p3, 1, c2, c3, c4, 5", 0xEE13, 0x23A4, FaultKind::NoCoprocessor},
        CoprocessorCase{"cdp2 p0, 1, c2, c3, c4, 5", 0xFE13, 0x20A4, FaultKind::NoCoprocessor},
        CoprocessorCase{"ldc p5, c1, [r0]", 0xED90, 0x1500, FaultKind::NoCoprocessor},
        CoprocessorCase{"mcrr p7, 0, r0, r1, c2", 0xEC41, 0x0702, FaultKind::NoCoprocessor},
        CoprocessorCase{"(op1 0b11xxxx on p0)", 0xEF00, 0x0000, FaultKind::UndefinedInstruction},
        CoprocessorCase{"(op1 0b00000x on p0)", 0xEC00, 0x0000, FaultKind::UndefinedInstruction},
        CoprocessorCase{"vadd.f64 d0, d1, d2", 0xEE31, 0x0B02, FaultKind::UndefinedInstruction},
        CoprocessorCase{"vcvt.f64.f32 d0, s1", 0xEEB7, 0x0AE0, FaultKind::UndefinedInstruction},
        CoprocessorCase{"vmov.8 d3[1], r4 (an Advanced SIMD scalar)", 0xEE43, 0x4B30,
                        FaultKind::UndefinedInstruction},
        CoprocessorCase{"vmov r13, s3 (SP: this core's choice)", 0xEE11, 0xDA90,
                        FaultKind::UndefinedInstruction},
        CoprocessorCase{"vldm r0!, {d15-d16} (past D15)", 0xECB0, 0xFB04,
                        FaultKind::UndefinedInstruction},
        CoprocessorCase{"vstr s0, [pc] (this core's choice)", 0xED8F, 0x0A00,
                        FaultKind::UndefinedInstruction},
        CoprocessorCase{"vcvt.s16.f32 s0, s0 with imm4:i 17 (this core's choice)", 0xEEBE, 0x0A68,
                        FaultKind::UndefinedInstruction},
        CoprocessorCase{"vcvtb.f32.f16 with sz 1 (this core's choice)", 0xEEB2, 0x0B41,
                        FaultKind::UndefinedInstruction}));

TEST_F(CoreFpMoveTest, FpInstructionWithCpacrClosedIsNocpAtItsOwnPc) {
  load_fp({0xBF00, 0xEEE1, 0x0A10});  // nop; vmsr fpscr, r0
  system.cpacr_value = 0;
  cpu.state().r[0] = kFpscrFz;
  EXPECT_EQ(steps(2), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::NoCoprocessor);
  EXPECT_EQ(cpu.pending_fault().pc, kCode + 2);
  EXPECT_EQ(cpu.state().fpscr, 0u);
}

TEST_F(CoreFpMoveTest, PrivilegedOnlyAccessFaultsInUnprivilegedThread) {
  load_fp({0xEEE1, 0x0A10});
  system.cpacr_value = 0x500000;  // CP10 and CP11: privileged access only
  cpu.state().set_control(cpu.state().control | kControlNpriv);
  EXPECT_EQ(steps(1), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::NoCoprocessor);
  cpu.state().set_control(cpu.state().control & ~kControlNpriv);
  cpu.state().r[15] = kCode;
  EXPECT_EQ(steps(1), Exit::Deadline);
}

TEST_F(CoreFpMoveTest, FirstFpInstructionSavesLazilyOwedStateAndClearsLspact) {
  load_fp({0xEE01, 0x2A90}, kFpscrN | kFpscrIxc);  // vmov s3, r2
  const std::uint32_t area = kSram + 0x400;
  system.fpccr_value |= 1u;  // LSPACT
  system.fpcar_value = area;
  for (unsigned i = 0; i < 32; ++i) S(i) = 0x1000u + i;
  cpu.state().r[2] = 0xFFu;
  EXPECT_EQ(steps(1), Exit::Deadline);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(sram_word(area + 4 * i), 0x1000u + i) << "S" << i;
  EXPECT_EQ(sram_word(area + 64), kFpscrN | kFpscrIxc);
  EXPECT_EQ(sram_word(area + 68), 0u);  // S16 is not part of the frame
  EXPECT_EQ(system.fpccr_value & 1u, 0u);
  EXPECT_EQ(S(3), 0xFFu);
}

TEST_F(CoreFpMoveTest, NewFpContextTakesFpscrDefaultsAndSetsFpca) {
  load({0xEEF1, 0x1A10});  // vmrs r1, fpscr
  cpu.state().fpscr = kFpscrFz | kFpscrDn | kFpscrZ | kFpscrUfc;
  EXPECT_EQ(cpu.state().control & kControlFpca, 0u);
  EXPECT_EQ(steps(1), Exit::Deadline);
  EXPECT_NE(cpu.state().control & kControlFpca, 0u);
  // AHP, DN, FZ and RMode from FPDSCR (0 here); the flags stay.
  EXPECT_EQ(cpu.state().r[1], kFpscrZ | kFpscrUfc);
}

}  // namespace
}  // namespace core::test
