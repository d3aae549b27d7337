// The DSP extension, the multiplies and the divides: how they decode, and what they compute
// where the rules are subtle (GE flags, saturation and the Q flag, rounding, 64-bit carries).
#include <ostream>
#include <string>

#include "core/decoder.h"
#include "tests/core/core_fixture.h"

namespace core::test {
namespace {

// ---- Decoding ---------------------------------------------------------------------------------

struct DspEncoding {
  const char* assembly;
  std::uint16_t hw1, hw2;
  const char* name;  // the table's name; for a neighbour, a DSP name it must not be taken for
};
std::ostream& operator<<(std::ostream& os, const DspEncoding& e) {
  return os << e.assembly;
}

std::string decoded_name(std::uint16_t hw1, std::uint16_t hw2) {
  const auto* e = decode::find32(std::uint32_t{hw1} << 16 | hw2);
  return e ? e->name : "UNDEFINED";
}

// Every encoding, assembled by the cross assembler, finds its own entry.
class DspDecodeTest : public ::testing::TestWithParam<DspEncoding> {};

TEST_P(DspDecodeTest, FindsItsEntry) {
  EXPECT_EQ(decoded_name(GetParam().hw1, GetParam().hw2), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Encodings, DspDecodeTest,
                         ::testing::ValuesIn(std::vector<DspEncoding>{
                             {"mul.w r1, r2, r3", 0xfb02, 0xf103, "MUL"},
                             {"mla r1, r2, r3, r4", 0xfb02, 0x4103, "MLA"},
                             {"mls r1, r2, r3, r4", 0xfb02, 0x4113, "MLS"},
                             {"smulbb r1, r2, r3", 0xfb12, 0xf103, "SMUL<x><y>"},
                             {"smultb r1, r2, r3", 0xfb12, 0xf123, "SMUL<x><y>"},
                             {"smlabt r1, r2, r3, r4", 0xfb12, 0x4113, "SMLA<x><y>"},
                             {"smlatt r1, r2, r3, r4", 0xfb12, 0x4133, "SMLA<x><y>"},
                             {"smuad r1, r2, r3", 0xfb22, 0xf103, "SMUAD"},
                             {"smuadx r1, r2, r3", 0xfb22, 0xf113, "SMUAD"},
                             {"smlad r1, r2, r3, r4", 0xfb22, 0x4103, "SMLAD"},
                             {"smladx r1, r2, r3, r4", 0xfb22, 0x4113, "SMLAD"},
                             {"smulwb r1, r2, r3", 0xfb32, 0xf103, "SMULW<y>"},
                             {"smulwt r1, r2, r3", 0xfb32, 0xf113, "SMULW<y>"},
                             {"smlawb r1, r2, r3, r4", 0xfb32, 0x4103, "SMLAW<y>"},
                             {"smlawt r1, r2, r3, r4", 0xfb32, 0x4113, "SMLAW<y>"},
                             {"smusd r1, r2, r3", 0xfb42, 0xf103, "SMUSD"},
                             {"smusdx r1, r2, r3", 0xfb42, 0xf113, "SMUSD"},
                             {"smlsd r1, r2, r3, r4", 0xfb42, 0x4103, "SMLSD"},
                             {"smlsdx r1, r2, r3, r4", 0xfb42, 0x4113, "SMLSD"},
                             {"smmul r1, r2, r3", 0xfb52, 0xf103, "SMMUL"},
                             {"smmulr r1, r2, r3", 0xfb52, 0xf113, "SMMUL"},
                             {"smmla r1, r2, r3, r4", 0xfb52, 0x4103, "SMMLA"},
                             {"smmlar r1, r2, r3, r4", 0xfb52, 0x4113, "SMMLA"},
                             {"smmls r1, r2, r3, r4", 0xfb62, 0x4103, "SMMLS"},
                             {"smmlsr r1, r2, r3, r4", 0xfb62, 0x4113, "SMMLS"},
                             {"usad8 r1, r2, r3", 0xfb72, 0xf103, "USAD8"},
                             {"usada8 r1, r2, r3, r4", 0xfb72, 0x4103, "USADA8"},
                             {"smull r1, r2, r3, r4", 0xfb83, 0x1204, "SMULL"},
                             {"sdiv r1, r2, r3", 0xfb92, 0xf1f3, "SDIV"},
                             {"umull r1, r2, r3, r4", 0xfba3, 0x1204, "UMULL"},
                             {"udiv r1, r2, r3", 0xfbb2, 0xf1f3, "UDIV"},
                             {"smlal r1, r2, r3, r4", 0xfbc3, 0x1204, "SMLAL"},
                             {"smlalbb r1, r2, r3, r4", 0xfbc3, 0x1284, "SMLAL<x><y>"},
                             {"smlaltb r1, r2, r3, r4", 0xfbc3, 0x12a4, "SMLAL<x><y>"},
                             {"smlald r1, r2, r3, r4", 0xfbc3, 0x12c4, "SMLALD"},
                             {"smlaldx r1, r2, r3, r4", 0xfbc3, 0x12d4, "SMLALD"},
                             {"smlsld r1, r2, r3, r4", 0xfbd3, 0x12c4, "SMLSLD"},
                             {"smlsldx r1, r2, r3, r4", 0xfbd3, 0x12d4, "SMLSLD"},
                             {"umlal r1, r2, r3, r4", 0xfbe3, 0x1204, "UMLAL"},
                             {"umaal r1, r2, r3, r4", 0xfbe3, 0x1264, "UMAAL"},
                             {"sadd16 r1, r2, r3", 0xfa92, 0xf103, "SADD16"},
                             {"sasx r1, r2, r3", 0xfaa2, 0xf103, "SASX"},
                             {"ssax r1, r2, r3", 0xfae2, 0xf103, "SSAX"},
                             {"ssub16 r1, r2, r3", 0xfad2, 0xf103, "SSUB16"},
                             {"sadd8 r1, r2, r3", 0xfa82, 0xf103, "SADD8"},
                             {"ssub8 r1, r2, r3", 0xfac2, 0xf103, "SSUB8"},
                             {"qadd16 r1, r2, r3", 0xfa92, 0xf113, "QADD16"},
                             {"qasx r1, r2, r3", 0xfaa2, 0xf113, "QASX"},
                             {"qsax r1, r2, r3", 0xfae2, 0xf113, "QSAX"},
                             {"qsub16 r1, r2, r3", 0xfad2, 0xf113, "QSUB16"},
                             {"qadd8 r1, r2, r3", 0xfa82, 0xf113, "QADD8"},
                             {"qsub8 r1, r2, r3", 0xfac2, 0xf113, "QSUB8"},
                             {"shadd16 r1, r2, r3", 0xfa92, 0xf123, "SHADD16"},
                             {"shasx r1, r2, r3", 0xfaa2, 0xf123, "SHASX"},
                             {"shsax r1, r2, r3", 0xfae2, 0xf123, "SHSAX"},
                             {"shsub16 r1, r2, r3", 0xfad2, 0xf123, "SHSUB16"},
                             {"shadd8 r1, r2, r3", 0xfa82, 0xf123, "SHADD8"},
                             {"shsub8 r1, r2, r3", 0xfac2, 0xf123, "SHSUB8"},
                             {"uadd16 r1, r2, r3", 0xfa92, 0xf143, "UADD16"},
                             {"uasx r1, r2, r3", 0xfaa2, 0xf143, "UASX"},
                             {"usax r1, r2, r3", 0xfae2, 0xf143, "USAX"},
                             {"usub16 r1, r2, r3", 0xfad2, 0xf143, "USUB16"},
                             {"uadd8 r1, r2, r3", 0xfa82, 0xf143, "UADD8"},
                             {"usub8 r1, r2, r3", 0xfac2, 0xf143, "USUB8"},
                             {"uqadd16 r1, r2, r3", 0xfa92, 0xf153, "UQADD16"},
                             {"uqasx r1, r2, r3", 0xfaa2, 0xf153, "UQASX"},
                             {"uqsax r1, r2, r3", 0xfae2, 0xf153, "UQSAX"},
                             {"uqsub16 r1, r2, r3", 0xfad2, 0xf153, "UQSUB16"},
                             {"uqadd8 r1, r2, r3", 0xfa82, 0xf153, "UQADD8"},
                             {"uqsub8 r1, r2, r3", 0xfac2, 0xf153, "UQSUB8"},
                             {"uhadd16 r1, r2, r3", 0xfa92, 0xf163, "UHADD16"},
                             {"uhasx r1, r2, r3", 0xfaa2, 0xf163, "UHASX"},
                             {"uhsax r1, r2, r3", 0xfae2, 0xf163, "UHSAX"},
                             {"uhsub16 r1, r2, r3", 0xfad2, 0xf163, "UHSUB16"},
                             {"uhadd8 r1, r2, r3", 0xfa82, 0xf163, "UHADD8"},
                             {"uhsub8 r1, r2, r3", 0xfac2, 0xf163, "UHSUB8"},
                             {"qadd r1, r2, r3", 0xfa83, 0xf182, "QADD"},
                             {"qdadd r1, r2, r3", 0xfa83, 0xf192, "QDADD"},
                             {"qsub r1, r2, r3", 0xfa83, 0xf1a2, "QSUB"},
                             {"qdsub r1, r2, r3", 0xfa83, 0xf1b2, "QDSUB"},
                             {"sel r1, r2, r3", 0xfaa2, 0xf183, "SEL"},
                             {"sxth.w r1, r2, ror #8", 0xfa0f, 0xf192, "SXTH"},
                             {"sxtah r1, r2, r3, ror #16", 0xfa02, 0xf1a3, "SXTAH"},
                             {"uxth.w r1, r2", 0xfa1f, 0xf182, "UXTH"},
                             {"uxtah r1, r2, r3", 0xfa12, 0xf183, "UXTAH"},
                             {"sxtb16 r1, r2, ror #24", 0xfa2f, 0xf1b2, "SXTB16"},
                             {"sxtab16 r1, r2, r3", 0xfa22, 0xf183, "SXTAB16"},
                             {"uxtb16 r1, r2", 0xfa3f, 0xf182, "UXTB16"},
                             {"uxtab16 r1, r2, r3, ror #8", 0xfa32, 0xf193, "UXTAB16"},
                             {"sxtb.w r1, r2", 0xfa4f, 0xf182, "SXTB"},
                             {"sxtab r1, r2, r3", 0xfa42, 0xf183, "SXTAB"},
                             {"uxtb.w r1, r2, ror #8", 0xfa5f, 0xf192, "UXTB"},
                             {"uxtab r1, r2, r3", 0xfa52, 0xf183, "UXTAB"},
                             {"ssat16 r1, #16, r2", 0xf322, 0x010f, "SSAT16"},
                             {"ssat r1, #32, r2, asr #31", 0xf322, 0x71df, "SSAT"},
                             {"ssat r1, #1, r2, lsl #5", 0xf302, 0x1140, "SSAT"},
                             {"usat16 r1, #15, r2", 0xf3a2, 0x010f, "USAT16"},
                             {"usat r1, #31, r2, asr #1", 0xf3a2, 0x015f, "USAT"},
                             {"usat r1, #0, r2", 0xf382, 0x0100, "USAT"},
                             {"pkhbt r1, r2, r3, lsl #4", 0xeac2, 0x1103, "PKHBT, PKHTB"},
                             {"pkhtb r1, r2, r3, asr #32", 0xeac2, 0x0123, "PKHBT, PKHTB"},
                             {"pkhtb r1, r2, r3, asr #1", 0xeac2, 0x0163, "PKHBT, PKHTB"},
                         }));

// The base encodings that share these groups (misc operations, extends and shifts, plain binary
// immediate, shifted register) are none of the DSP entries.
class DspNeighbourTest : public ::testing::TestWithParam<DspEncoding> {};

TEST_P(DspNeighbourTest, IsNoDspEncoding) {
  const std::string name = decoded_name(GetParam().hw1, GetParam().hw2);
  EXPECT_NE(name, GetParam().name);
  for (const char* other :
       {"SEL", "QADD", "QDADD", "QSUB", "QDSUB", "SXTAB", "SXTAH", "SXTB", "SXTH", "UXTAB", "UXTH",
        "SSAT", "USAT", "SSAT16", "USAT16", "PKHBT, PKHTB", "MUL", "UDIV", "SDIV"}) {
    EXPECT_NE(name, other);
  }
}

INSTANTIATE_TEST_SUITE_P(BaseEncodings, DspNeighbourTest,
                         ::testing::ValuesIn(std::vector<DspEncoding>{
                             {"rev.w r0, r1", 0xfa91, 0xf081, "QADD"},
                             {"rev16.w r0, r1", 0xfa91, 0xf091, "QDADD"},
                             {"rbit r0, r1", 0xfa91, 0xf0a1, "QSUB"},
                             {"revsh.w r0, r1", 0xfa91, 0xf0b1, "QDSUB"},
                             {"clz r0, r1", 0xfab1, 0xf081, "SEL"},
                             {"lsl.w r0, r1, r2", 0xfa01, 0xf002, "SXTAH"},
                             {"asr.w r0, r1, r2", 0xfa41, 0xf002, "SXTAB"},
                             {"ror.w r0, r1, r2", 0xfa61, 0xf002, "SXTAB"},
                             {"bfi r0, r1, #3, #4", 0xf361, 0x00c6, "SSAT"},
                             {"bfc r0, #3, #4", 0xf36f, 0x00c6, "SSAT"},
                             {"sbfx r0, r1, #3, #4", 0xf341, 0x00c3, "SSAT"},
                             {"ubfx r0, r1, #3, #4", 0xf3c1, 0x00c3, "USAT"},
                             {"movt r0, #0x1234", 0xf2c1, 0x2034, "USAT"},
                             {"orn r0, r1, r2, lsl #3", 0xea61, 0x00c2, "PKHBT, PKHTB"},
                             {"orns r0, r1, r2", 0xea71, 0x0002, "PKHBT, PKHTB"},
                             {"eor.w r0, r1, r2", 0xea81, 0x0002, "PKHBT, PKHTB"},
                             {"rsb r0, r1, r2", 0xebc1, 0x0002, "PKHBT, PKHTB"},
                             // The same groups' op values no instruction has.
                             {"pkhbt with S set", 0xead2, 0x1103, "PKHBT, PKHTB"},
                             {"pkhbt with T set", 0xeac2, 0x1113, "PKHBT, PKHTB"},
                             {"uadd8 with op2 11", 0xfa81, 0xf072, "UADD8"},
                             {"mul with bits 7:6 set", 0xfb01, 0xf0c2, "MUL"},
                             {"udiv with op2 1110", 0xfbb1, 0xf0e2, "UDIV"},
                         }));

// ---- Execution --------------------------------------------------------------------------------

// One instruction with Rd r0, Rn r1, Rm r2, Ra r3 (the long forms: RdLo r0, RdHi r3): the
// registers, GE and Q before, r0, r3, GE and Q after.
struct DspCase {
  const char* assembly;
  std::uint16_t hw1, hw2;
  std::uint32_t r0, r1, r2, r3;
  std::uint8_t ge_in;
  bool q_in;
  std::uint32_t r0_out, r3_out;
  std::uint8_t ge;
  bool q;
};
std::ostream& operator<<(std::ostream& os, const DspCase& c) {
  return os << c.assembly << " with r0-r3 " << std::hex << c.r0 << ' ' << c.r1 << ' ' << c.r2 << ' '
            << c.r3;
}

class DspExecuteTest : public CoreTest, public ::testing::WithParamInterface<DspCase> {};

TEST_P(DspExecuteTest, Computes) {
  const DspCase& t = GetParam();
  load({t.hw1, t.hw2, 0xE7FE});
  State& s = cpu.state();
  s.r[0] = t.r0, s.r[1] = t.r1, s.r[2] = t.r2, s.r[3] = t.r3;
  s.ge = t.ge_in;
  s.q = t.q_in;
  s.n = s.c = true;  // NZCV are no business of these
  ASSERT_EQ(steps(1), Exit::Deadline) << cpu.pending_fault().pc;
  EXPECT_EQ(s.r[15], kCode + 4);
  EXPECT_EQ(s.r[0], t.r0_out);
  EXPECT_EQ(s.r[1], t.r1);
  EXPECT_EQ(s.r[2], t.r2);
  EXPECT_EQ(s.r[3], t.r3_out);
  EXPECT_EQ(s.ge, t.ge);
  EXPECT_EQ(s.q, t.q);
  EXPECT_TRUE(s.n && !s.z && s.c && !s.v);
}

// What the firmware image uses. GE is written whole by UADD8 (one bit per byte: a carry out of
// it), kept by the others.
INSTANTIATE_TEST_SUITE_P(
    ImageInstructions, DspExecuteTest,
    ::testing::ValuesIn(std::vector<DspCase>{
        // uadd8 r0, r1, r2
        {"uadd8", 0xfa81, 0xf042, 0, 0xFF7F0180, 0x01018080, 0, 0xF, false, 0x00808100, 0, 0x9,
         false},
        {"uadd8", 0xfa81, 0xf042, 0, 0x01020304, 0x10203040, 0, 0xF, true, 0x11223344, 0, 0x0,
         true},
        {"uadd8", 0xfa81, 0xf042, 0, 0xFFFFFFFF, 0x01010101, 0, 0x0, false, 0, 0, 0xF, false},
        // sel r0, r1, r2: the bytes of r1 where GE is set, of r2 elsewhere
        {"sel", 0xfaa1, 0xf082, 0, 0x11223344, 0xAABBCCDD, 0, 0x0, false, 0xAABBCCDD, 0, 0x0,
         false},
        {"sel", 0xfaa1, 0xf082, 0, 0x11223344, 0xAABBCCDD, 0, 0xF, false, 0x11223344, 0, 0xF,
         false},
        {"sel", 0xfaa1, 0xf082, 0, 0x11223344, 0xAABBCCDD, 0, 0x5, false, 0xAA22CC44, 0, 0x5,
         false},
        {"sel", 0xfaa1, 0xf082, 0, 0x11223344, 0xAABBCCDD, 0, 0x8, false, 0x11BBCCDD, 0, 0x8,
         false},
        // udiv r0, r1, r2: rounds down; by zero (no trap) 0
        {"udiv", 0xfbb1, 0xf0f2, 9, 100, 7, 0, 0, false, 14, 0, 0, false},
        {"udiv", 0xfbb1, 0xf0f2, 9, 0xFFFFFFFF, 2, 0, 0, false, 0x7FFFFFFF, 0, 0, false},
        {"udiv", 0xfbb1, 0xf0f2, 9, 0x80000000, 0xFFFFFFFF, 0, 0, false, 0, 0, 0, false},
        {"udiv", 0xfbb1, 0xf0f2, 9, 1234, 0, 0, 0, false, 0, 0, 0, false},
        // mls r0, r1, r2, r3: r3 - r1 * r2, modulo 2^32
        {"mls", 0xfb01, 0x3012, 0, 6, 7, 50, 0, false, 8, 50, 0, false},
        {"mls", 0xfb01, 0x3012, 0, 0x10000, 0x10000, 5, 0, false, 5, 5, 0, false},
        {"mls", 0xfb01, 0x3012, 0, 3, 0xFFFFFFFF, 0, 0, false, 3, 0, 0, false},
        // mul.w r0, r1, r2: the low word
        {"mul.w", 0xfb01, 0xf002, 0, 0x12345678, 0x10, 0, 0, false, 0x23456780, 0, 0, false},
        {"mul.w", 0xfb01, 0xf002, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, false, 1, 0, 0, false},
        {"mul.w", 0xfb01, 0xf002, 0, 0x80000000, 3, 0, 0, false, 0x80000000, 0, 0, false},
    }));

// ---- UNPREDICTABLE register choices: this core takes them as UNDEFINED --------------------------

class DspUnpredictableTest : public CoreTest, public ::testing::WithParamInterface<DspEncoding> {};

TEST_P(DspUnpredictableTest, IsUndefined) {
  load({GetParam().hw1, GetParam().hw2, 0xE7FE});
  cpu.state().r[0] = 0x5A5A5A5A;
  EXPECT_EQ(decoded_name(GetParam().hw1, GetParam().hw2), GetParam().name);
  ASSERT_EQ(steps(1), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::UndefinedInstruction);
  EXPECT_EQ(cpu.pending_fault().pc, kCode);
  EXPECT_EQ(cpu.state().r[0], 0x5A5A5A5Au);
}

INSTANTIATE_TEST_SUITE_P(RegisterChoices, DspUnpredictableTest,
                         ::testing::ValuesIn(std::vector<DspEncoding>{
                             {"mul.w r0, sp, r2", 0xfb0d, 0xf002, "MUL"},
                             {"mul.w r0, r1, pc", 0xfb01, 0xf00f, "MUL"},
                             {"udiv pc, r1, r2", 0xfbb1, 0xfff2, "UDIV"},
                             {"mls r0, r1, r2, sp", 0xfb01, 0xd012, "MLS"},
                             {"mls r0, r1, r2, pc", 0xfb01, 0xf012, "MLS"},
                             {"smull r0, r0, r1, r2 (RdHi == RdLo)", 0xfb81, 0x0002, "SMULL"},
                             {"umlal r0, pc, r1, r2", 0xfbe1, 0x0f02, "UMLAL"},
                             {"sxtab r0, sp, r2", 0xfa4d, 0xf082, "SXTAB"},
                             {"sxtb.w sp, r2", 0xfa4f, 0xfd82, "SXTB"},
                             {"ssat r0, #8, sp", 0xf30d, 0x0007, "SSAT"},
                             {"pkhbt r0, r1, pc", 0xeac1, 0x000f, "PKHBT, PKHTB"},
                             {"qadd r0, r1, sp", 0xfa8d, 0xf081, "QADD"},
                             {"uadd8 r0, r1, sp", 0xfa81, 0xf04d, "UADD8"},
                             {"usada8 r0, r1, r2, sp", 0xfb71, 0xd002, "USADA8"},
                             {"smmls r0, r1, r2, pc", 0xfb61, 0xf002, "SMMLS"},
                         }));

}  // namespace
}  // namespace core::test
