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
  // Goes into failure messages through operator<<. The lookup works on hw1 and hw2 alone, so a
  // change to this text alters no check, and a change to the halfwords needs the text changed with
  // it by hand.
  const char* assembly;
  // In the order they stand in memory: hw1 becomes bits 31:16 of the word that is looked up and
  // hw2 bits 15:0. The tests that execute code put them into the program in the same order.
  std::uint16_t hw1, hw2;
  // Compared character by character with the entry's name, so the placeholders are literal:
  // "SMUL<x><y>" is one entry that serves both smulbb and smultb, and "PKHBT, PKHTB" is one entry
  // with a comma in its name.
  const char* name;  // the table's name; for a neighbour, a DSP name it must not be taken for
};
// GoogleTest finds this operator by the argument's type and uses it to show the parameter of a
// failing row. Without it the report would be a dump of the struct's bytes, which says nothing
// about the instruction.
std::ostream& operator<<(std::ostream& os, const DspEncoding& e) {
  return os << e.assembly;
}

// Looks the pair up in the decoder's 32-bit table and gives back the entry's name. The result is a
// std::string so that EXPECT_EQ and EXPECT_NE against a const char* compare the text and not two
// pointers.
std::string decoded_name(std::uint16_t hw1, std::uint16_t hw2) {
  // hw1 is widened before the shift: as a 16-bit value it would be promoted to int, and 0xfb02
  // shifted left by 16 does not fit a signed 32-bit int. Shift binds tighter than |, so 0xfb02 and
  // 0xf103 give 0xfb02f103.
  const auto* e = decode::find32(std::uint32_t{hw1} << 16 | hw2);
  // A null entry means that the table has no match. It turns into a name that no row of these
  // tables uses, so such a word fails the entry tests and passes the neighbour test.
  return e ? e->name : "UNDEFINED";
}

// Every encoding, assembled by the cross assembler, finds its own entry.
class DspDecodeTest : public ::testing::TestWithParam<DspEncoding> {};

// Checks the table lookup alone: no core is built and nothing is executed. A row that passes here
// can still compute a wrong result, which is what DspExecuteTest looks for.
TEST_P(DspDecodeTest, FindsItsEntry) {
  EXPECT_EQ(decoded_name(GetParam().hw1, GetParam().hw2), GetParam().name);
}

// The operands are distinct registers, so each field can be read off the halfwords. In mul.w r1,
// r2, r3 (0xfb02, 0xf103) the low digit of hw1 is Rn = 2, then hw2 holds 0xf, Rd = 1, 0 and Rm =
// 3. Several pairs differ just in a field of 15: mla has its Ra, 4, where mul has 0xf, and sxtah
// has Rn = 2 (0xfa02) where sxth has 0xfa0f. The decoder has to test these narrower patterns apart
// from the general ones, or one entry would hide the other.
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

// Passes for a base instruction's name and for "UNDEFINED" alike, as both differ from the DSP
// names. The row's own candidate is checked apart from the list below because the list does not
// hold all candidates: UADD8 is looked for through its row alone.
TEST_P(DspNeighbourTest, IsNoDspEncoding) {
  const std::string name = decoded_name(GetParam().hw1, GetParam().hw2);
  EXPECT_NE(name, GetParam().name);
  // Tries the names that share these encoding groups against each row, whichever candidate the row
  // gives. "PKHBT, PKHTB" is a single string here, since that is how the table spells the shared
  // entry.
  for (const char* other :
       {"SEL", "QADD", "QDADD", "QSUB", "QDSUB", "SXTAB", "SXTAH", "SXTB", "SXTH", "UXTAB", "UXTH",
        "SSAT", "USAT", "SSAT16", "USAT16", "PKHBT, PKHTB", "MUL", "UDIV", "SDIV"}) {
    // An EXPECT and not an ASSERT, so the loop goes on to the remaining names after a mismatch.
    EXPECT_NE(name, other);
  }
}

// Most rows are a bit or two away from a DSP encoding. lsl.w r0, r1, r2 is 0xfa01, 0xf002, while
// the same word with bit 7 of hw2 set, 0xf082, is uxtah's sibling sxtah. The last five rows each
// spoil one field of a real instruction: uadd8 r0, r1, r2 has 4 in bits 7:4 of hw2 (0xf042) and
// the row has 7 (0xf072), and pkhbt's S is bit 4 of hw1 (0xeac2 becomes 0xead2). A decoder mask
// that leaves out such a bit would accept them.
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
  // For the failure message alone. Several rows share one text, so operator<< prints the input
  // registers next to it to tell them apart.
  const char* assembly;
  std::uint16_t hw1, hw2;
  // r0 is an input as well in the long accumulating forms, where r3:r0 is the 64-bit addend. In
  // the divide rows it starts as 9, so that a quotient of 0 can be told from a register that was
  // not written.
  std::uint32_t r0, r1, r2, r3;
  // Bit 0 belongs to the lowest byte and bit 3 to the highest. With 0x5, sel takes bytes 0 and 2
  // from r1 and bytes 1 and 3 from r2: 0x11223344 and 0xAABBCCDD give 0xAA22CC44.
  std::uint8_t ge_in;
  // Q is sticky: these instructions can set it and do not clear it. Rows that start with true and
  // do not saturate check that, such as qadd of 5 and -3, which gives 2 and leaves Q set.
  bool q_in;
  // r3_out repeats r3 in the rows that merely read it as Ra or do not use it. In the long forms it
  // is the high word of the result.
  std::uint32_t r0_out, r3_out;
  std::uint8_t ge;
  bool q;
};
// Prints the registers in hex without a 0x prefix. GE, Q and the expected values are left out; the
// failing EXPECT shows the one that matters.
std::ostream& operator<<(std::ostream& os, const DspCase& c) {
  return os << c.assembly << " with r0-r3 " << std::hex << c.r0 << ' ' << c.r1 << ' ' << c.r2 << ' '
            << c.r3;
}

// GoogleTest builds a new fixture object for each row, so registers and flags from one case cannot
// leak into the next.
class DspExecuteTest : public CoreTest, public ::testing::WithParamInterface<DspCase> {};

// Places the instruction at the start of a program, sets up the input state, runs one step and
// then compares the registers, GE, Q and NZCV. The state is written after load(), because load()
// resets the core and would wipe it. The step budget of one keeps the core from going on into the
// loop that follows.
TEST_P(DspExecuteTest, Computes) {
  const DspCase& t = GetParam();
  // 0xE7FE is "b .", a branch to itself. It gives the core a defined instruction after the one
  // under test.
  load({t.hw1, t.hw2, 0xE7FE});
  State& s = cpu.state();
  s.r[0] = t.r0, s.r[1] = t.r1, s.r[2] = t.r2, s.r[3] = t.r3;
  s.ge = t.ge_in;
  s.q = t.q_in;
  s.n = s.c = true;  // NZCV are no business of these
  // Exit::Deadline says that the single step was used up and nothing else ended the run. On any
  // other exit the results below would mean nothing, so this is an ASSERT, and it adds the pending
  // fault's address to the message.
  ASSERT_EQ(steps(1), Exit::Deadline) << cpu.pending_fault().pc;
  // A 32-bit instruction is four bytes long, so the PC moves on by 4 and stops at the branch.
  EXPECT_EQ(s.r[15], kCode + 4);
  EXPECT_EQ(s.r[0], t.r0_out);
  // The sources must come through unchanged. No row uses r1 or r2 as a destination, so these two
  // compare with the inputs.
  EXPECT_EQ(s.r[1], t.r1);
  EXPECT_EQ(s.r[2], t.r2);
  EXPECT_EQ(s.r[3], t.r3_out);
  EXPECT_EQ(s.ge, t.ge);
  EXPECT_EQ(s.q, t.q);
  // N and C were set above, while Z and V are expected to be clear from load(). The mixed pattern
  // catches an instruction that sets flags as well as one that clears them.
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

// In each row ge_in is the complement of the expected GE, so a bit that is not written shows up. A
// halfword lane sets two GE bits: sadd16 of 0x7fffffff and 0x00010001 has the true sums 32768 and
// 0, both >= 0, hence 0xf, although the top lane wraps to 0x8000. The sadd8 row takes the operands
// of the first uadd8 row: the signed sums are 0, 128, -127 and -256, which gives 0xc, where the
// unsigned carries give 0x9. For sasx, 0x0000 - 0x0001 is -1 in the bottom lane and 5 + 7 is 12 in
// the top: 0x000cffff.
INSTANTIATE_TEST_SUITE_P(
    GeFlags, DspExecuteTest,
    ::testing::ValuesIn(std::vector<DspCase>{
        // GE: signed lanes set GE where the true sum or difference is >= 0, unsigned ones on a
        // carry out of an add and no borrow out of a subtract; GE is written whole.
        {"sadd16 r0, r1, r2", 0xfa91, 0xf002, 0x0, 0x7fffffff, 0x10001, 0x0, 0x0, false, 0x80000000,
         0x0, 0xf, false},
        {"sadd16 r0, r1, r2", 0xfa91, 0xf002, 0x0, 0x80008000, 0xffff0001, 0x0, 0xf, false,
         0x7fff8001, 0x0, 0x0, false},
        {"uadd16 r0, r1, r2", 0xfa91, 0xf042, 0x0, 0xffff7fff, 0x10001, 0x0, 0x3, false, 0x8000,
         0x0, 0xc, false},
        {"ssub16 r0, r1, r2", 0xfad1, 0xf002, 0x0, 0x1, 0x10001, 0x0, 0xc, false, 0xffff0000, 0x0,
         0x3, false},
        {"ssub16 r0, r1, r2", 0xfad1, 0xf002, 0x0, 0x80007fff, 0x7fffffff, 0x0, 0xc, false, 0x18000,
         0x0, 0x3, false},
        {"usub16 r0, r1, r2", 0xfad1, 0xf042, 0x0, 0x80000000, 0x7fff0001, 0x0, 0x3, false, 0x1ffff,
         0x0, 0xc, false},
        {"usub16 r0, r1, r2", 0xfad1, 0xf042, 0x0, 0x12345678, 0x12345679, 0x0, 0x3, false, 0xffff,
         0x0, 0xc, false},
        // ASX and SAX: Rn's bottom lane meets Rm's top one.
        {"sasx r0, r1, r2", 0xfaa1, 0xf002, 0x0, 0x50000, 0x10007, 0x0, 0x3, false, 0xcffff, 0x0,
         0xc, false},
        {"uasx r0, r1, r2", 0xfaa1, 0xf042, 0x0, 0xffff0003, 0x10001, 0x0, 0x0, false, 0x2, 0x0,
         0xf, false},
        {"uasx r0, r1, r2", 0xfaa1, 0xf042, 0x0, 0x10000, 0x10001, 0x0, 0xf, false, 0x2ffff, 0x0,
         0x0, false},
        {"ssax r0, r1, r2", 0xfae1, 0xf002, 0x0, 0x30005, 0xfff00001, 0x0, 0x3, false, 0x2fff5, 0x0,
         0xc, false},
        {"usax r0, r1, r2", 0xfae1, 0xf042, 0x0, 0x1ffff, 0x10002, 0x0, 0xc, false, 0xffff0000, 0x0,
         0x3, false},
        // 8-bit lanes: one GE bit each.
        {"sadd8 r0, r1, r2", 0xfa81, 0xf002, 0x0, 0xff7f0180, 0x1018080, 0x0, 0x3, false, 0x808100,
         0x0, 0xc, false},
        {"ssub8 r0, r1, r2", 0xfac1, 0xf002, 0x0, 0x80007f01, 0x101ff01, 0x0, 0xc, false,
         0x7fff8000, 0x0, 0x3, false},
        {"usub8 r0, r1, r2", 0xfac1, 0xf042, 0x0, 0x80007f01, 0x101ff01, 0x0, 0x6, false,
         0x7fff8000, 0x0, 0x9, false},
    }));

// The lane rows carry GE = 6 in and out, a pattern that a stray write of all ones or all zeros
// would break. qadd8 of 0x7f800102 and 0x0180ff7f clamps 128 to 0x7f, -256 to 0x80 and 129 to
// 0x7f, and Q stays clear all the same. Halving is an arithmetic shift of the wide result: 0 - 1
// is -1 and stays -1 (0xffff), where a division would give 0, and 3 - 0 gives 1. For usad8 the
// differences are 255, 255, 16 and 16, in total 542 or 0x21e; usada8 adds 0xffffffff and wraps to
// 0x21d.
INSTANTIATE_TEST_SUITE_P(
    LanesSaturatedAndHalved, DspExecuteTest,
    ::testing::ValuesIn(std::vector<DspCase>{
        // Saturating lanes (no GE, no Q).
        {"qadd16 r0, r1, r2", 0xfa91, 0xf012, 0x0, 0x7fff8000, 0x1ffff, 0x0, 0x6, false, 0x7fff8000,
         0x0, 0x6, false},
        {"qsub16 r0, r1, r2", 0xfad1, 0xf012, 0x0, 0x80007fff, 0x1ffff, 0x0, 0x6, false, 0x80007fff,
         0x0, 0x6, false},
        {"qasx r0, r1, r2", 0xfaa1, 0xf012, 0x0, 0x7fff8000, 0x10001, 0x0, 0x6, false, 0x7fff8000,
         0x0, 0x6, false},
        {"qsax r0, r1, r2", 0xfae1, 0xf012, 0x0, 0x80007fff, 0x10001, 0x0, 0x6, false, 0x80007fff,
         0x0, 0x6, false},
        {"qadd8 r0, r1, r2", 0xfa81, 0xf012, 0x0, 0x7f800102, 0x180ff7f, 0x0, 0x6, false,
         0x7f80007f, 0x0, 0x6, false},
        {"qsub8 r0, r1, r2", 0xfac1, 0xf012, 0x0, 0x807f0000, 0x1ff0180, 0x0, 0x6, true, 0x807fff7f,
         0x0, 0x6, true},
        {"uqadd16 r0, r1, r2", 0xfa91, 0xf052, 0x0, 0xffff1234, 0x10001, 0x0, 0x6, false,
         0xffff1235, 0x0, 0x6, false},
        {"uqsub8 r0, r1, r2", 0xfac1, 0xf052, 0x0, 0x108005, 0x1107f06, 0x0, 0x6, false, 0x100, 0x0,
         0x6, false},
        {"uqasx r0, r1, r2", 0xfaa1, 0xf052, 0x0, 0xfff00001, 0x20010, 0x0, 0x6, false, 0xffff0000,
         0x0, 0x6, false},
        // Halving lanes: the 17- or 9-bit result's top bits (negatives round down).
        {"shadd16 r0, r1, r2", 0xfa91, 0xf022, 0x0, 0x7fff8000, 0x18000, 0x0, 0x6, false,
         0x40008000, 0x0, 0x6, false},
        {"shsub16 r0, r1, r2", 0xfad1, 0xf022, 0x0, 0x80007fff, 0x7fff8000, 0x0, 0x6, false,
         0x80007fff, 0x0, 0x6, false},
        {"shsub16 r0, r1, r2", 0xfad1, 0xf022, 0x0, 0x3, 0x10000, 0x0, 0x6, false, 0xffff0001, 0x0,
         0x6, false},
        {"shsax r0, r1, r2", 0xfae1, 0xf022, 0x0, 0x17fff, 0x7fff0003, 0x0, 0x6, false, 0xffff7fff,
         0x0, 0x6, false},
        {"shadd8 r0, r1, r2", 0xfa81, 0xf022, 0x0, 0x807fff01, 0x807ffe02, 0x0, 0x6, false,
         0x807ffe01, 0x0, 0x6, false},
        {"uhadd16 r0, r1, r2", 0xfa91, 0xf062, 0x0, 0xffff0001, 0xffff0002, 0x0, 0x6, false,
         0xffff0001, 0x0, 0x6, false},
        {"uhsub8 r0, r1, r2", 0xfac1, 0xf062, 0x0, 0xff0500, 0x1000301, 0x0, 0x6, false, 0xff7f01ff,
         0x0, 0x6, false},
        {"uhasx r0, r1, r2", 0xfaa1, 0xf062, 0x0, 0xffff0000, 0x30001, 0x0, 0x6, false, 0x8000fffe,
         0x0, 0x6, false},
        // Sums of absolute differences (the accumulate wraps).
        {"usad8 r0, r1, r2", 0xfb71, 0xf002, 0x0, 0xff1080, 0xff002070, 0x0, 0x0, false, 0x21e, 0x0,
         0x0, false},
        {"usada8 r0, r1, r2, r3", 0xfb71, 0x3002, 0x0, 0xff1080, 0xff002070, 0xffffffff, 0x0, false,
         0x21d, 0xffffffff, 0x0, false},
    }));

// In qadd and its relatives the first operand r1 sits in hw2 and r2 in hw1 (0xfa82, 0xf081), the
// reverse of the lane instructions; the qsub rows would fail if they were swapped. qdadd of
// 0xffffffff and 0x40000000 clamps the doubled value to 0x7fffffff and then adds -1: the result
// 0x7ffffffe is in range, yet Q is set. ssat holds its width less one (#32 is 0x1f), usat the
// width itself (#8 is 0x08). The shift comes before the clamp: 0x4000000 lsl #5 is 0x80000000, a
// negative number, so ssat #16 gives 0xffff8000.
INSTANTIATE_TEST_SUITE_P(
    Saturation, DspExecuteTest,
    ::testing::ValuesIn(std::vector<DspCase>{
        // qadd r0, r1, r2 is r1 + r2; qdadd r0, r1, r2 is r1 + 2 * r2 (the doubling saturates too).
        {"qadd r0, r1, r2", 0xfa82, 0xf081, 0x0, 0x7fffffff, 0x1, 0x0, 0x0, false, 0x7fffffff, 0x0,
         0x0, true},
        {"qadd r0, r1, r2", 0xfa82, 0xf081, 0x0, 0x80000000, 0xffffffff, 0x0, 0x0, false,
         0x80000000, 0x0, 0x0, true},
        {"qadd r0, r1, r2", 0xfa82, 0xf081, 0x0, 0x5, 0xfffffffd, 0x0, 0x0, true, 0x2, 0x0, 0x0,
         true},
        {"qadd r0, r1, r2", 0xfa82, 0xf081, 0x0, 0x7ffffffe, 0x1, 0x0, 0x0, false, 0x7fffffff, 0x0,
         0x0, false},
        {"qsub r0, r1, r2", 0xfa82, 0xf0a1, 0x0, 0x80000000, 0x1, 0x0, 0x0, false, 0x80000000, 0x0,
         0x0, true},
        {"qsub r0, r1, r2", 0xfa82, 0xf0a1, 0x0, 0x7fffffff, 0xffffffff, 0x0, 0x0, false,
         0x7fffffff, 0x0, 0x0, true},
        {"qsub r0, r1, r2", 0xfa82, 0xf0a1, 0x0, 0x0, 0x80000000, 0x0, 0x0, false, 0x7fffffff, 0x0,
         0x0, true},
        {"qdadd r0, r1, r2", 0xfa82, 0xf091, 0x0, 0xffffffff, 0x40000000, 0x0, 0x0, false,
         0x7ffffffe, 0x0, 0x0, true},
        {"qdadd r0, r1, r2", 0xfa82, 0xf091, 0x0, 0x40000000, 0x20000000, 0x0, 0x0, false,
         0x7fffffff, 0x0, 0x0, true},
        {"qdadd r0, r1, r2", 0xfa82, 0xf091, 0x0, 0x0, 0xc0000000, 0x0, 0x0, false, 0x80000000, 0x0,
         0x0, false},
        {"qdsub r0, r1, r2", 0xfa82, 0xf0b1, 0x0, 0x0, 0xc0000000, 0x0, 0x0, false, 0x7fffffff, 0x0,
         0x0, true},
        {"qdsub r0, r1, r2", 0xfa82, 0xf0b1, 0x0, 0xa, 0x3, 0x0, 0x0, false, 0x4, 0x0, 0x0, false},
        // SSAT and USAT with their shifts: 1 to 32 signed bits, 0 to 31 unsigned.
        {"ssat r0, #1, r1", 0xf301, 0x0000, 0x0, 0x1, 0x0, 0x0, 0x0, false, 0x0, 0x0, 0x0, true},
        {"ssat r0, #1, r1", 0xf301, 0x0000, 0x0, 0xffffffff, 0x0, 0x0, 0x0, false, 0xffffffff, 0x0,
         0x0, false},
        {"ssat r0, #1, r1", 0xf301, 0x0000, 0x0, 0xfffffffe, 0x0, 0x0, 0x0, false, 0xffffffff, 0x0,
         0x0, true},
        {"ssat r0, #32, r1", 0xf301, 0x001f, 0x0, 0x80000000, 0x0, 0x0, 0x0, false, 0x80000000, 0x0,
         0x0, false},
        {"ssat r0, #32, r1", 0xf301, 0x001f, 0x0, 0x7fffffff, 0x0, 0x0, 0x0, false, 0x7fffffff, 0x0,
         0x0, false},
        {"ssat r0, #16, r1, lsl #5", 0xf301, 0x104f, 0x0, 0x4000000, 0x0, 0x0, 0x0, false,
         0xffff8000, 0x0, 0x0, true},
        {"ssat r0, #16, r1, lsl #5", 0xf301, 0x104f, 0x0, 0x3ff, 0x0, 0x0, 0x0, false, 0x7fe0, 0x0,
         0x0, false},
        {"ssat r0, #8, r1, asr #4", 0xf321, 0x1007, 0x0, 0x800, 0x0, 0x0, 0x0, false, 0x7f, 0x0,
         0x0, true},
        {"ssat r0, #8, r1, asr #4", 0xf321, 0x1007, 0x0, 0xfffff800, 0x0, 0x0, 0x0, false,
         0xffffff80, 0x0, 0x0, false},
        {"usat r0, #0, r1", 0xf381, 0x0000, 0x0, 0x5, 0x0, 0x0, 0x0, false, 0x0, 0x0, 0x0, true},
        {"usat r0, #0, r1", 0xf381, 0x0000, 0x0, 0x0, 0x0, 0x0, 0x0, false, 0x0, 0x0, 0x0, false},
        {"usat r0, #8, r1", 0xf381, 0x0008, 0x0, 0x100, 0x0, 0x0, 0x0, false, 0xff, 0x0, 0x0, true},
        {"usat r0, #8, r1", 0xf381, 0x0008, 0x0, 0xff, 0x0, 0x0, 0x0, false, 0xff, 0x0, 0x0, false},
        {"usat r0, #8, r1", 0xf381, 0x0008, 0x0, 0xffffffff, 0x0, 0x0, 0x0, false, 0x0, 0x0, 0x0,
         true},
        {"usat r0, #31, r1", 0xf381, 0x001f, 0x0, 0x80000000, 0x0, 0x0, 0x0, false, 0x0, 0x0, 0x0,
         true},
        {"usat r0, #31, r1", 0xf381, 0x001f, 0x0, 0x7fffffff, 0x0, 0x0, 0x0, false, 0x7fffffff, 0x0,
         0x0, false},
        {"usat r0, #8, r1, asr #31", 0xf3a1, 0x70c8, 0x0, 0x80000000, 0x0, 0x0, 0x0, false, 0x0,
         0x0, 0x0, true},
        {"usat r0, #8, r1, asr #31", 0xf3a1, 0x70c8, 0x0, 0x7fffffff, 0x0, 0x0, 0x0, true, 0x0, 0x0,
         0x0, true},
        // SSAT16 and USAT16: each halfword, Q if either saturates.
        {"ssat16 r0, #1, r1", 0xf321, 0x0000, 0x0, 0x1ffff, 0x0, 0x0, 0x0, false, 0xffff, 0x0, 0x0,
         true},
        {"ssat16 r0, #16, r1", 0xf321, 0x000f, 0x0, 0x80007fff, 0x0, 0x0, 0x0, false, 0x80007fff,
         0x0, 0x0, false},
        {"ssat16 r0, #8, r1", 0xf321, 0x0007, 0x0, 0xff7f0080, 0x0, 0x0, 0x0, false, 0xff80007f,
         0x0, 0x0, true},
        {"usat16 r0, #0, r1", 0xf3a1, 0x0000, 0x0, 0x10000, 0x0, 0x0, 0x0, false, 0x0, 0x0, 0x0,
         true},
        {"usat16 r0, #15, r1", 0xf3a1, 0x000f, 0x0, 0x80007fff, 0x0, 0x0, 0x0, false, 0x7fff, 0x0,
         0x0, true},
        {"usat16 r0, #8, r1", 0xf3a1, 0x0008, 0x0, 0xff0100, 0x0, 0x0, 0x0, false, 0xff00ff, 0x0,
         0x0, true},
        {"usat16 r0, #8, r1", 0xf3a1, 0x0008, 0x0, 0xff0010, 0x0, 0x0, 0x0, false, 0xff0010, 0x0,
         0x0, false},
    }));

// An overflowing accumulate wraps and sets Q, it does not clamp: smlabb gives 0x40000000 +
// 0x40000000 = 0x80000000. The 64-bit accumulates wrap too but leave Q alone, as in the smlald row
// that crosses from 0x7fffffff to 0x80000000 in RdHi. Rounding: 0x80000000 times 1 is
// 0xffffffff80000000, so smmul gives 0xffffffff, and after the added 0x80000000 smmulr gives 0.
// umaal adds two 32-bit words, and even with all inputs at 0xffffffff the sum is exactly 2^64 - 1,
// so it cannot overflow.
INSTANTIATE_TEST_SUITE_P(
    Multiplies, DspExecuteTest,
    ::testing::ValuesIn(std::vector<DspCase>{
        // The halfword multiplies: Q where the accumulate overflows, never cleared.
        {"mla r0, r1, r2, r3", 0xfb01, 0x3002, 0x0, 0xffffffff, 0x2, 0x5, 0x0, false, 0x3, 0x5, 0x0,
         false},
        {"smulbb r0, r1, r2", 0xfb11, 0xf002, 0x0, 0xffff8000, 0x12348000, 0x0, 0x0, false,
         0x40000000, 0x0, 0x0, false},
        {"smultt r0, r1, r2", 0xfb11, 0xf032, 0x0, 0x80000001, 0x7fff0001, 0x0, 0x0, false,
         0xc0008000, 0x0, 0x0, false},
        {"smulbt r0, r1, r2", 0xfb11, 0xf012, 0x0, 0xffff, 0x30000, 0x0, 0x0, false, 0xfffffffd,
         0x0, 0x0, false},
        {"smlabb r0, r1, r2, r3", 0xfb11, 0x3002, 0x0, 0x8000, 0x8000, 0x40000000, 0x0, false,
         0x80000000, 0x40000000, 0x0, true},
        {"smlabb r0, r1, r2, r3", 0xfb11, 0x3002, 0x0, 0x2, 0x3, 0xffffffff, 0x0, true, 0x5,
         0xffffffff, 0x0, true},
        {"smlatb r0, r1, r2, r3", 0xfb11, 0x3022, 0x0, 0xfffe0000, 0x3, 0x80000005, 0x0, false,
         0x7fffffff, 0x80000005, 0x0, true},
        {"smulwb r0, r1, r2", 0xfb31, 0xf002, 0x0, 0x7fffffff, 0x8000, 0x0, 0x0, false, 0xc0000000,
         0x0, 0x0, false},
        {"smulwt r0, r1, r2", 0xfb31, 0xf012, 0x0, 0x10000, 0x30000, 0x0, 0x0, false, 0x3, 0x0, 0x0,
         false},
        {"smlawb r0, r1, r2, r3", 0xfb31, 0x3002, 0x0, 0x7fffffff, 0x7fff, 0x7fffffff, 0x0, false,
         0xbfff7ffe, 0x7fffffff, 0x0, true},
        {"smlawt r0, r1, r2, r3", 0xfb31, 0x3012, 0x0, 0xffffffff, 0x10000, 0x2, 0x0, false, 0x1,
         0x2, 0x0, false},
        // The dual multiplies; X swaps Rm's halfwords.
        {"smuad r0, r1, r2", 0xfb21, 0xf002, 0x0, 0x80008000, 0x80008000, 0x0, 0x0, false,
         0x80000000, 0x0, 0x0, true},
        {"smuadx r0, r1, r2", 0xfb21, 0xf012, 0x0, 0x20003, 0x50007, 0x0, 0x0, false, 0x1d, 0x0,
         0x0, false},
        {"smlad r0, r1, r2, r3", 0xfb21, 0x3002, 0x0, 0x10001, 0xffffffff, 0xa, 0x0, false, 0x8,
         0xa, 0x0, false},
        {"smladx r0, r1, r2, r3", 0xfb21, 0x3012, 0x0, 0x7fff0002, 0x37fff, 0x7fffffff, 0x0, false,
         0xbfff0006, 0x7fffffff, 0x0, true},
        {"smusd r0, r1, r2", 0xfb41, 0xf002, 0x0, 0x80008000, 0x80008000, 0x0, 0x0, false, 0x0, 0x0,
         0x0, false},
        {"smusd r0, r1, r2", 0xfb41, 0xf002, 0x0, 0x30002, 0x40005, 0x0, 0x0, false, 0xfffffffe,
         0x0, 0x0, false},
        {"smusdx r0, r1, r2", 0xfb41, 0xf012, 0x0, 0x30002, 0x40005, 0x0, 0x0, false, 0xfffffff9,
         0x0, 0x0, false},
        {"smlsd r0, r1, r2, r3", 0xfb41, 0x3002, 0x0, 0x80008000, 0x7fff8000, 0x8000, 0x0, false,
         0x80000000, 0x8000, 0x0, true},
        {"smlsdx r0, r1, r2, r3", 0xfb41, 0x3012, 0x0, 0x10002, 0x30004, 0xfffffffe, 0x0, false,
         0x0, 0xfffffffe, 0x0, false},
        // The most significant word: R rounds (adds 0x80000000 first).
        {"smmul r0, r1, r2", 0xfb51, 0xf002, 0x0, 0x80000000, 0x1, 0x0, 0x0, false, 0xffffffff, 0x0,
         0x0, false},
        {"smmulr r0, r1, r2", 0xfb51, 0xf012, 0x0, 0x80000000, 0x1, 0x0, 0x0, false, 0x0, 0x0, 0x0,
         false},
        {"smmul r0, r1, r2", 0xfb51, 0xf002, 0x0, 0x80000000, 0xffffffff, 0x0, 0x0, false, 0x0, 0x0,
         0x0, false},
        {"smmulr r0, r1, r2", 0xfb51, 0xf012, 0x0, 0x80000000, 0xffffffff, 0x0, 0x0, false, 0x1,
         0x0, 0x0, false},
        {"smmulr r0, r1, r2", 0xfb51, 0xf012, 0x0, 0x7fffffff, 0x1, 0x0, 0x0, false, 0x0, 0x0, 0x0,
         false},
        {"smmla r0, r1, r2, r3", 0xfb51, 0x3002, 0x0, 0x40000000, 0x4, 0x7fffffff, 0x0, false,
         0x80000000, 0x7fffffff, 0x0, false},
        {"smmlar r0, r1, r2, r3", 0xfb51, 0x3012, 0x0, 0x80000000, 0xffffffff, 0x5, 0x0, false, 0x6,
         0x5, 0x0, false},
        {"smmls r0, r1, r2, r3", 0xfb61, 0x3002, 0x0, 0x1, 0x1, 0x1, 0x0, false, 0x0, 0x1, 0x0,
         false},
        {"smmlsr r0, r1, r2, r3", 0xfb61, 0x3012, 0x0, 0x1, 0x1, 0x1, 0x0, false, 0x1, 0x1, 0x0,
         false},
        {"smmls r0, r1, r2, r3", 0xfb61, 0x3002, 0x0, 0x80000000, 0x7fffffff, 0x80000000, 0x0,
         false, 0xbfffffff, 0x80000000, 0x0, false},
        // The long multiplies: RdHi:RdLo is r3:r0; a carry or borrow crosses between the halves.
        {"smull r0, r3, r1, r2", 0xfb81, 0x0302, 0x55, 0xffffffff, 0x2, 0x66, 0x0, false,
         0xfffffffe, 0xffffffff, 0x0, false},
        {"umull r0, r3, r1, r2", 0xfba1, 0x0302, 0x55, 0xffffffff, 0x2, 0x66, 0x0, false,
         0xfffffffe, 0x1, 0x0, false},
        {"smlal r0, r3, r1, r2", 0xfbc1, 0x0302, 0xffffffff, 0x1, 0x1, 0x0, 0x0, false, 0x0, 0x1,
         0x0, false},
        {"smlal r0, r3, r1, r2", 0xfbc1, 0x0302, 0x0, 0xffffffff, 0x1, 0x1, 0x0, false, 0xffffffff,
         0x0, 0x0, false},
        {"umlal r0, r3, r1, r2", 0xfbe1, 0x0302, 0xffffffff, 0x1, 0x1, 0xffffffff, 0x0, false, 0x0,
         0x0, 0x0, false},
        {"umlal r0, r3, r1, r2", 0xfbe1, 0x0302, 0x80000000, 0x80000000, 0x3, 0x10, 0x0, false, 0x0,
         0x12, 0x0, false},
        {"umaal r0, r3, r1, r2", 0xfbe1, 0x0362, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff,
         0x0, false, 0xffffffff, 0xffffffff, 0x0, false},
        {"umaal r0, r3, r1, r2", 0xfbe1, 0x0362, 0xffffffff, 0x0, 0x0, 0xffffffff, 0x0, false,
         0xfffffffe, 0x1, 0x0, false},
        {"smlalbb r0, r3, r1, r2", 0xfbc1, 0x0382, 0xffffffff, 0x8000, 0x8000, 0x0, 0x0, false,
         0x3fffffff, 0x1, 0x0, false},
        {"smlaltt r0, r3, r1, r2", 0xfbc1, 0x03b2, 0x0, 0xffff0000, 0x10000, 0x1, 0x0, false,
         0xffffffff, 0x0, 0x0, false},
        {"smlald r0, r3, r1, r2", 0xfbc1, 0x03c2, 0x80000000, 0x80008000, 0x80008000, 0x7fffffff,
         0x0, false, 0x0, 0x80000000, 0x0, false},
        {"smlaldx r0, r3, r1, r2", 0xfbc1, 0x03d2, 0xfffffff0, 0x20003, 0x50007, 0xffffffff, 0x0,
         false, 0xd, 0x0, 0x0, false},
        {"smlsld r0, r3, r1, r2", 0xfbd1, 0x03c2, 0x0, 0x10000, 0x10000, 0x0, 0x0, false,
         0xffffffff, 0xffffffff, 0x0, false},
        {"smlsldx r0, r3, r1, r2", 0xfbd1, 0x03d2, 0x0, 0x30002, 0x40005, 0x1, 0x0, false,
         0xfffffff9, 0x0, 0x0, false},
        // The divides round towards zero; INT_MIN / -1 is INT_MIN; by zero (no trap) 0.
        {"sdiv r0, r1, r2", 0xfb91, 0xf0f2, 0x9, 0x7, 0xfffffffe, 0x0, 0x0, false, 0xfffffffd, 0x0,
         0x0, false},
        {"sdiv r0, r1, r2", 0xfb91, 0xf0f2, 0x9, 0xfffffff9, 0x2, 0x0, 0x0, false, 0xfffffffd, 0x0,
         0x0, false},
        {"sdiv r0, r1, r2", 0xfb91, 0xf0f2, 0x9, 0x80000000, 0xffffffff, 0x0, 0x0, false,
         0x80000000, 0x0, 0x0, false},
        {"sdiv r0, r1, r2", 0xfb91, 0xf0f2, 0x9, 0x80000000, 0x1, 0x0, 0x0, false, 0x80000000, 0x0,
         0x0, false},
        {"sdiv r0, r1, r2", 0xfb91, 0xf0f2, 0x9, 0x80000000, 0x0, 0x0, 0x0, false, 0x0, 0x0, 0x0,
         false},
    }));

// The rotation is in bits 5:4 of hw2, in bytes: 0xf092 is ror #8 and 0xf0b2 ror #24. sxth ror #24
// turns 0x018080ff into 0x8080ff01 and extends 0xff01 to 0xffffff01. The adds must not carry
// between lanes: sxtab16 has 0xffff + 1 = 0 in the bottom half and 1 - 128 = 0xff81 in the top,
// hence 0xff810000. pkhtb with asr #32 fills the bottom half with Rm's sign, here 0xffff from
// 0x80004444; taking the zero immediate as no shift would give 0x4444.
INSTANTIATE_TEST_SUITE_P(
    PackAndExtend, DspExecuteTest,
    ::testing::ValuesIn(std::vector<DspCase>{
        // Extends rotate Rm by whole bytes first; the 16-bit forms add lane by lane.
        {"sxtb.w r0, r2, ror #8", 0xfa4f, 0xf092, 0x0, 0x0, 0x80ff7f01, 0x0, 0x0, false, 0x7f, 0x0,
         0x0, false},
        {"sxth.w r0, r2, ror #24", 0xfa0f, 0xf0b2, 0x0, 0x0, 0x18080ff, 0x0, 0x0, false, 0xffffff01,
         0x0, 0x0, false},
        {"uxtb.w r0, r2, ror #16", 0xfa5f, 0xf0a2, 0x0, 0x0, 0x80ff7f01, 0x0, 0x0, false, 0xff, 0x0,
         0x0, false},
        {"uxth.w r0, r2, ror #8", 0xfa1f, 0xf092, 0x0, 0x0, 0x80ff7f01, 0x0, 0x0, false, 0xff7f,
         0x0, 0x0, false},
        {"sxtb16 r0, r2, ror #8", 0xfa2f, 0xf092, 0x0, 0x0, 0x80ff7f01, 0x0, 0x0, false, 0xff80007f,
         0x0, 0x0, false},
        {"uxtb16 r0, r2", 0xfa3f, 0xf082, 0x0, 0x0, 0x80ff7f01, 0x0, 0x0, false, 0xff0001, 0x0, 0x0,
         false},
        {"sxtab r0, r1, r2", 0xfa41, 0xf082, 0x0, 0x10, 0xf0, 0x0, 0x0, false, 0x0, 0x0, 0x0,
         false},
        {"sxtah r0, r1, r2, ror #16", 0xfa01, 0xf0a2, 0x0, 0x1, 0x80001234, 0x0, 0x0, false,
         0xffff8001, 0x0, 0x0, false},
        {"uxtab r0, r1, r2, ror #24", 0xfa51, 0xf0b2, 0x0, 0xffffffff, 0x2000000, 0x0, 0x0, false,
         0x1, 0x0, 0x0, false},
        {"uxtah r0, r1, r2", 0xfa11, 0xf082, 0x0, 0x1ffff, 0xffff0001, 0x0, 0x0, false, 0x20000,
         0x0, 0x0, false},
        {"sxtab16 r0, r1, r2", 0xfa21, 0xf082, 0x0, 0x1ffff, 0x800001, 0x0, 0x0, false, 0xff810000,
         0x0, 0x0, false},
        {"uxtab16 r0, r1, r2, ror #8", 0xfa31, 0xf092, 0x0, 0xffffff, 0xff00ff00, 0x0, 0x0, false,
         0x1fe00fe, 0x0, 0x0, false},
        // PKHBT: Rn's bottom halfword and Rm's top one; PKHTB the other way, ASR #32 as imm 0.
        {"pkhbt r0, r1, r2", 0xeac1, 0x0002, 0x0, 0x11112222, 0x33334444, 0x0, 0x0, false,
         0x33332222, 0x0, 0x0, false},
        {"pkhbt r0, r1, r2, lsl #8", 0xeac1, 0x2002, 0x0, 0x11112222, 0x33334444, 0x0, 0x0, false,
         0x33442222, 0x0, 0x0, false},
        {"pkhtb r0, r1, r2, asr #32", 0xeac1, 0x0022, 0x0, 0x11112222, 0x80004444, 0x0, 0x0, false,
         0x1111ffff, 0x0, 0x0, false},
        {"pkhtb r0, r1, r2, asr #4", 0xeac1, 0x1022, 0x0, 0x11112222, 0x33334444, 0x0, 0x0, false,
         0x11113444, 0x0, 0x0, false},
    }));

// ---- Divide by zero with CCR.DIV_0_TRP -------------------------------------------------------

struct DspDivide {
  // Names the divide in failure messages; the tests execute the halfwords.
  const char* assembly;
  std::uint16_t hw1, hw2;
};
// Needed for the same reason as the operators above: GoogleTest prints the parameter with it.
std::ostream& operator<<(std::ostream& os, const DspDivide& d) {
  return os << d.assembly;
}

// Shares the program of the divide by zero. r0 starts as 9, so a quotient of 0, a divide that did
// not complete and the real result 14 are three different values. The three movs are two bytes
// each, which puts the divide at kCode + 6 and the closing branch at kCode + 10; the fault test
// relies on the first of these.
class DspDivideTrapTest : public CoreTest, public ::testing::WithParamInterface<DspDivide> {
 protected:
  // DIV_0_TRP is bit 4 of the Configuration and Control Register, so the mask is 0x10.
  static constexpr std::uint32_t kDiv0Trp = 1u << 4;
  // movs r0, #9; movs r1, #100; movs r2, #0; the divide r0, r1, r2; b .
  void load_divide() { load({0x2009, 0x2164, 0x2200, GetParam().hw1, GetParam().hw2, 0xE7FE}); }
};

// Runs with ccr_value as the fixture supplies it; the expected result depends on the trap bit
// being clear there.
TEST_P(DspDivideTrapTest, WithoutTheTrapGivesZero) {
  load_divide();
  // Five steps are the three movs, the divide and the branch. Reaching the self loop proves that
  // the divide by zero let the program go on.
  EXPECT_EQ(steps(5), Exit::SelfLoop);
  EXPECT_EQ(cpu.state().r[0], 0u);
}

// The fault comes in two stages. steps() stops with the fault pending and the registers as they
// were before the divide, and take_fault() then performs the exception entry that changes IPSR,
// CFSR and the stack. The checks of r0 and of the cycle count therefore have to come before
// take_fault().
TEST_P(DspDivideTrapTest, WithTheTrapFaultsAtTheDivide) {
  // ORed in so that the other bits of the register keep their values. It is set before the program
  // is loaded, so the test also relies on load() leaving ccr_value as it is.
  system.ccr_value |= kDiv0Trp;
  load_divide();
  // The budget of ten is more than the program needs, so it is the fault that ends the run. The
  // checks below read the pending fault and make sense only if there is one.
  ASSERT_EQ(steps(10), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::DivideByZero);
  // The address of the divide itself, after three 16-bit instructions, and not of the instruction
  // that follows at kCode + 10.
  EXPECT_EQ(cpu.pending_fault().pc, kCode + 6);
  EXPECT_EQ(cpu.state().r[0], 9u);  // the divide did not complete
  // One cycle for each completed movs; the divide that faulted adds none.
  EXPECT_EQ(cpu.cycles(), 3u);
  // Escalated to HardFault (UsageFault not enabled): DIVBYZERO, the divide's own PC stacked.
  ASSERT_TRUE(cpu.take_fault());
  EXPECT_EQ(cpu.state().ipsr, exc::kHardFault);
  // The cause is recorded in CFSR even though HardFault handles it. Comparing the whole register
  // also rules out any other fault bit being set.
  EXPECT_EQ(system.cfsr, kCfsrDivByZero);
  // After the entry r13 points to the exception frame. Subtracting the base of SRAM turns that
  // address into an index for the sram array.
  const std::uint32_t sp = cpu.state().r[13] - kSram;
  // The frame holds r0 to r3, r12, LR, PC and xPSR as words in this order, so the PC is word 6, at
  // byte 24, stored low byte first. The top byte is cast before its shift, because a byte is
  // promoted to int and a value of 0x80 or more shifted by 24 would not fit.
  const std::uint32_t stacked_pc = sram[sp + 24] | sram[sp + 25] << 8 | sram[sp + 26] << 16 |
                                   static_cast<std::uint32_t>(sram[sp + 27]) << 24;
  EXPECT_EQ(stacked_pc, kCode + 6);
}

// The trap bit must matter for a zero divisor alone. load_divide() would set r2 to 0, so the
// program is written out here with movs r2, #7 (0x2207).
TEST_P(DspDivideTrapTest, WithTheTrapANonZeroDivisorDivides) {
  system.ccr_value |= kDiv0Trp;
  load({0x2009, 0x2164, 0x2207, GetParam().hw1, GetParam().hw2, 0xE7FE});  // 100 / 7
  EXPECT_EQ(steps(5), Exit::SelfLoop);
  // 100 / 7 is 14 with remainder 2. Both operands are positive, so the signed and the unsigned
  // divide share the expected value.
  EXPECT_EQ(cpu.state().r[0], 14u);
}

// Both divides go through all three tests above. Their second halfwords are the same; hw1 alone,
// 0xfb91 or 0xfbb1, selects signed or unsigned.
INSTANTIATE_TEST_SUITE_P(Divides, DspDivideTrapTest,
                         ::testing::Values(DspDivide{"sdiv r0, r1, r2", 0xfb91, 0xf0f2},
                                           DspDivide{"udiv r0, r1, r2", 0xfbb1, 0xf0f2}));

// ---- UNPREDICTABLE register choices: this core takes them as UNDEFINED --------------------------

class DspUnpredictableTest : public CoreTest, public ::testing::WithParamInterface<DspEncoding> {};

// These words match an entry of the table, so the refusal has to come from a check of the
// registers and not from the lookup. The test confirms both halves: the name is found, and
// executing the word still faults.
TEST_P(DspUnpredictableTest, IsUndefined) {
  load({GetParam().hw1, GetParam().hw2, 0xE7FE});
  // A marker, written after load() so that the reset does not wipe it. The last check reads it
  // back to see that the refused instruction left r0 alone.
  cpu.state().r[0] = 0x5A5A5A5A;
  // Guards the rows themselves: a mistyped halfword that has no entry at all would fault in the
  // same way and look like a pass without this line.
  EXPECT_EQ(decoded_name(GetParam().hw1, GetParam().hw2), GetParam().name);
  ASSERT_EQ(steps(1), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::UndefinedInstruction);
  // The PC stays on the refused instruction, the first of the program, and does not move past it.
  EXPECT_EQ(cpu.pending_fault().pc, kCode);
  EXPECT_EQ(cpu.state().r[0], 0x5A5A5A5Au);
}

// The rows put 13 (sp) or 15 (pc) into different fields: Rn in 0xfb0d, Rm in 0xf00f, Rd in 0xfff2,
// Ra in 0xd012; one makes RdHi equal to RdLo. The choice between sp and pc matters where 15
// selects another instruction. usada8 with Ra = 15 would be usad8, and sxtab with Rn = 15 would be
// sxtb, so those rows use sp. mls and smmls keep their names with Ra = 15, so pc can be tried
// there.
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
