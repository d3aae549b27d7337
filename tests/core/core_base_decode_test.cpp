// The base instructions' encodings as the decoder finds them: each assembled instruction reaches
// its own entry, not a more general one (MOV before ORR, CMP before SUB, the SP forms before
// ADD and SUB) and not another table's.
#include <string>
#include <vector>

#include "core/decoder.h"
#include "tests/core/core_base_fixture.h"

namespace core::test {
namespace {

// One row of the table: an instruction as source text, its encoding, and the decoder entry that
// has to claim it. A new row needs no other change, since the expected size follows from the
// number of halfwords.
struct DecodeCase {
  // Serves as the label of a failing case. Nothing assembles it, so a text that disagrees with the
  // halfwords goes unnoticed by the test.
  const char* assembly;
  // In memory order, the first halfword at the lower address: one for a 16-bit instruction, two
  // for a 32-bit one. In the 32-bit values that find32 takes, the first is the upper half, so dsb
  // sy, {0xF3BF, 0x8F4F}, is 0xF3BF8F4F there.
  std::vector<std::uint16_t> halfwords;
  // The name of the decoder's entry, which can differ from the mnemonic: negs r1, r2 is found as
  // RSB (immediate), and cbz and cbnz share one entry. It has to match to the letter, including
  // the part in parentheses.
  const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. Without it a failing case would be shown as raw bytes instead of its assembly text.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.assembly;
}

// As the cross assembler encodes them for a Cortex-M4.
const DecodeCase kDecodeCases[] = {
    {"movs r1, r2", {0x0011}, "MOV (register)"},
    {"lsls r1, r2, #3", {0x00D1}, "LSL (immediate)"},
    {"lsrs r1, r2, #32", {0x0811}, "LSR (immediate)"},
    {"asrs r1, r2, #1", {0x1051}, "ASR (immediate)"},
    {"adds r1, r2, r3", {0x18D1}, "ADD (register)"},
    {"subs r1, r2, r3", {0x1AD1}, "SUB (register)"},
    {"adds r1, r2, #7", {0x1DD1}, "ADD (immediate)"},
    {"subs r1, r2, #7", {0x1FD1}, "SUB (immediate)"},
    {"movs r1, #200", {0x21C8}, "MOV (immediate)"},
    {"cmp r1, #200", {0x29C8}, "CMP (immediate)"},
    {"adds r1, #200", {0x31C8}, "ADD (immediate)"},
    {"subs r1, #200", {0x39C8}, "SUB (immediate)"},
    {"ands r1, r2", {0x4011}, "AND (register)"},
    {"eors r1, r2", {0x4051}, "EOR (register)"},
    {"lsls r1, r2", {0x4091}, "LSL (register)"},
    {"lsrs r1, r2", {0x40D1}, "LSR (register)"},
    {"asrs r1, r2", {0x4111}, "ASR (register)"},
    {"adcs r1, r2", {0x4151}, "ADC (register)"},
    {"sbcs r1, r2", {0x4191}, "SBC (register)"},
    {"rors r1, r2", {0x41D1}, "ROR (register)"},
    {"tst r1, r2", {0x4211}, "TST (register)"},
    {"negs r1, r2", {0x4251}, "RSB (immediate)"},
    {"cmp r1, r2", {0x4291}, "CMP (register)"},
    {"cmn r1, r2", {0x42D1}, "CMN (register)"},
    {"orrs r1, r2", {0x4311}, "ORR (register)"},
    {"muls r1, r2, r1", {0x4351}, "MUL"},
    {"bics r1, r2", {0x4391}, "BIC (register)"},
    {"mvns r1, r2", {0x43D1}, "MVN (register)"},
    {"add r8, r9", {0x44C8}, "ADD (register)"},
    {"cmp r8, r9", {0x45C8}, "CMP (register)"},
    {"mov r8, r9", {0x46C8}, "MOV (register)"},
    {"bx lr", {0x4770}, "BX"},
    {"blx r3", {0x4798}, "BLX (register)"},
    {"adr r1, .+8", {0xF20F, 0x0106}, "ADR"},
    {"add r1, sp, #16", {0xA904}, "ADD (SP plus immediate)"},
    {"add sp, #16", {0xB004}, "ADD (SP plus immediate)"},
    {"sub sp, #16", {0xB084}, "SUB (SP minus immediate)"},
    {"cbz r1, .+8", {0xB111}, "CBZ, CBNZ"},
    {"cbnz r1, .+8", {0xB911}, "CBZ, CBNZ"},
    {"sxth r1, r2", {0xB211}, "SXTH"},
    {"sxtb r1, r2", {0xB251}, "SXTB"},
    {"uxth r1, r2", {0xB291}, "UXTH"},
    {"uxtb r1, r2", {0xB2D1}, "UXTB"},
    {"cpsie i", {0xB662}, "CPS"},
    {"cpsid f", {0xB671}, "CPS"},
    {"rev r1, r2", {0xBA11}, "REV"},
    {"rev16 r1, r2", {0xBA51}, "REV16"},
    {"revsh r1, r2", {0xBAD1}, "REVSH"},
    {"bkpt #0xab", {0xBEAB}, "BKPT"},
    {"nop", {0xBF00}, "NOP"},
    {"yield", {0xBF10}, "YIELD"},
    {"wfe", {0xBF20}, "WFE"},
    {"wfi", {0xBF30}, "WFI"},
    {"sev", {0xBF40}, "SEV"},
    {"it eq", {0xBF08}, "IT"},
    {"udf #1", {0xDE01}, "UDF"},
    {"svc #2", {0xDF02}, "SVC"},
    {"beq .+8", {0xD002}, "B"},
    {"b .+8", {0xE002}, "B"},
    {"tst.w r1, #0xFF00FF00", {0xF011, 0x2FFF}, "TST (immediate)"},
    {"and.w r1, r2, #0x3FC", {0xF402, 0x717F}, "AND (immediate)"},
    {"bic.w r1, r2, #0xFF", {0xF022, 0x01FF}, "BIC (immediate)"},
    {"mov.w r1, #0xAB00AB00", {0xF04F, 0x21AB}, "MOV (immediate)"},
    {"orr.w r1, r2, #1", {0xF042, 0x0101}, "ORR (immediate)"},
    {"mvn.w r1, #1", {0xF06F, 0x0101}, "MVN (immediate)"},
    {"orn r1, r2, #1", {0xF062, 0x0101}, "ORN (immediate)"},
    {"teq.w r1, #1", {0xF091, 0x0F01}, "TEQ (immediate)"},
    {"eor.w r1, r2, #1", {0xF082, 0x0101}, "EOR (immediate)"},
    {"cmn.w r1, #1", {0xF111, 0x0F01}, "CMN (immediate)"},
    {"add.w r1, sp, #1", {0xF10D, 0x0101}, "ADD (SP plus immediate)"},
    {"add.w r1, r2, #0x100", {0xF502, 0x7180}, "ADD (immediate)"},
    {"adc.w r1, r2, #1", {0xF142, 0x0101}, "ADC (immediate)"},
    {"sbc.w r1, r2, #1", {0xF162, 0x0101}, "SBC (immediate)"},
    {"cmp.w r1, #0x100", {0xF5B1, 0x7F80}, "CMP (immediate)"},
    {"sub.w r1, sp, #1", {0xF1AD, 0x0101}, "SUB (SP minus immediate)"},
    {"sub.w r1, r2, #0x100", {0xF5A2, 0x7180}, "SUB (immediate)"},
    {"rsb.w r1, r2, #1", {0xF1C2, 0x0101}, "RSB (immediate)"},
    {"adr.w r1, .+0x100", {0xF20F, 0x01FC}, "ADR"},
    {"addw r1, sp, #0x123", {0xF20D, 0x1123}, "ADD (SP plus immediate)"},
    {"addw r1, r2, #0x123", {0xF202, 0x1123}, "ADD (immediate)"},
    {"movw r1, #0xBEEF", {0xF64B, 0x61EF}, "MOV (immediate)"},
    {"adr.w r1, .-0x100", {0xF2AF, 0x1104}, "ADR"},
    {"subw r1, sp, #0x123", {0xF2AD, 0x1123}, "SUB (SP minus immediate)"},
    {"subw r1, r2, #0x123", {0xF2A2, 0x1123}, "SUB (immediate)"},
    {"movt r1, #0xBEEF", {0xF6CB, 0x61EF}, "MOVT"},
    {"sbfx r1, r2, #3, #5", {0xF342, 0x01C4}, "SBFX"},
    {"bfc r1, #3, #5", {0xF36F, 0x01C7}, "BFC"},
    {"bfi r1, r2, #3, #5", {0xF362, 0x01C7}, "BFI"},
    {"ubfx r1, r2, #3, #5", {0xF3C2, 0x01C4}, "UBFX"},
    {"tst.w r1, r2, lsl #3", {0xEA11, 0x0FC2}, "TST (register)"},
    {"and.w r1, r2, r3, lsr #3", {0xEA02, 0x01D3}, "AND (register)"},
    {"bic.w r1, r2, r3, asr #3", {0xEA22, 0x01E3}, "BIC (register)"},
    {"mov.w r1, r2", {0xEA4F, 0x0102}, "MOV (register)"},
    {"rrx r1, r2", {0xEA4F, 0x0132}, "RRX"},
    {"lsl.w r1, r2, #3", {0xEA4F, 0x01C2}, "LSL (immediate)"},
    {"lsr.w r1, r2, #3", {0xEA4F, 0x01D2}, "LSR (immediate)"},
    {"asr.w r1, r2, #3", {0xEA4F, 0x01E2}, "ASR (immediate)"},
    {"ror.w r1, r2, #3", {0xEA4F, 0x01F2}, "ROR (immediate)"},
    {"orr.w r1, r2, r3, ror #3", {0xEA42, 0x01F3}, "ORR (register)"},
    {"mvn.w r1, r2, lsl #1", {0xEA6F, 0x0142}, "MVN (register)"},
    {"orn r1, r2, r3", {0xEA62, 0x0103}, "ORN (register)"},
    {"teq.w r1, r2", {0xEA91, 0x0F02}, "TEQ (register)"},
    {"eor.w r1, r2, r3", {0xEA82, 0x0103}, "EOR (register)"},
    {"cmn.w r1, r2", {0xEB11, 0x0F02}, "CMN (register)"},
    {"add.w r1, sp, r2", {0xEB0D, 0x0102}, "ADD (SP plus register)"},
    {"add.w r1, r2, r3", {0xEB02, 0x0103}, "ADD (register)"},
    {"adc.w r1, r2, r3", {0xEB42, 0x0103}, "ADC (register)"},
    {"sbc.w r1, r2, r3", {0xEB62, 0x0103}, "SBC (register)"},
    {"cmp.w r1, r2", {0xEBB1, 0x0F02}, "CMP (register)"},
    {"sub.w r1, sp, r2", {0xEBAD, 0x0102}, "SUB (SP minus register)"},
    {"sub.w r1, r2, r3", {0xEBA2, 0x0103}, "SUB (register)"},
    {"rsb r1, r2, r3", {0xEBC2, 0x0103}, "RSB (register)"},
    {"lsl.w r1, r2, r3", {0xFA02, 0xF103}, "LSL (register)"},
    {"lsr.w r1, r2, r3", {0xFA22, 0xF103}, "LSR (register)"},
    {"asr.w r1, r2, r3", {0xFA42, 0xF103}, "ASR (register)"},
    {"ror.w r1, r2, r3", {0xFA62, 0xF103}, "ROR (register)"},
    {"rev.w r1, r2", {0xFA92, 0xF182}, "REV"},
    {"rev16.w r1, r2", {0xFA92, 0xF192}, "REV16"},
    {"rbit r1, r2", {0xFA92, 0xF1A2}, "RBIT"},
    {"revsh.w r1, r2", {0xFA92, 0xF1B2}, "REVSH"},
    {"clz r1, r2", {0xFAB2, 0xF182}, "CLZ"},
    {"msr PRIMASK, r1", {0xF381, 0x8810}, "MSR (register)"},
    {"nop.w", {0xF3AF, 0x8000}, "NOP"},
    {"yield.w", {0xF3AF, 0x8001}, "YIELD"},
    {"wfe.w", {0xF3AF, 0x8002}, "WFE"},
    {"wfi.w", {0xF3AF, 0x8003}, "WFI"},
    {"sev.w", {0xF3AF, 0x8004}, "SEV"},
    {"dbg #3", {0xF3AF, 0x80F3}, "DBG"},
    {"dsb sy", {0xF3BF, 0x8F4F}, "DSB"},
    {"dmb sy", {0xF3BF, 0x8F5F}, "DMB"},
    {"isb sy", {0xF3BF, 0x8F6F}, "ISB"},
    {"mrs r1, CONTROL", {0xF3EF, 0x8114}, "MRS"},
    {"udf.w #0x1234", {0xF7F1, 0xA234}, "UDF"},
    {"beq.w .+0x1000", {0xF000, 0x87FE}, "B"},
    {"bgt.w .+0x1000", {0xF300, 0x87FE}, "B"},
    {"ble.w .-0x1000", {0xF77E, 0xAFFE}, "B"},
    {"b.w .+0x10000", {0xF00F, 0xBFFE}, "B"},
    {"bl .+0x10000", {0xF00F, 0xFFFE}, "BL"},
};

// Joins the core fixture, which brings cpu and load_code, with the table's rows.
// WithParamInterface is used because TestWithParam would add a second ::testing::Test base beside
// the fixture's own.
class CoreBaseDecodeTest : public CoreBaseTest, public ::testing::WithParamInterface<DecodeCase> {};

// Decodes each row and runs nothing, so registers, flags and branch targets play no part. What is
// at stake is which entry wins where patterns overlap: cmp.w r1, #0x100 has the bits of a
// flag-setting SUB with 1111 as its destination, and mov.w r1, r2 those of an ORR with 1111 as its
// first operand.
TEST_P(CoreBaseDecodeTest, FindsTheInstructionsOwnEntry) {
  const DecodeCase& c = GetParam();
  load_code(c.halfwords);
  // Goes through the core's own fetch at the address where load_code put the halfwords, unlike the
  // test below, which hands bare encodings to the lookup functions.
  const Decoded d = cpu.decode_at(kCode);
  // The size is in bytes: 2 for one halfword, 4 for two. This catches a wide instruction whose
  // first halfword was taken for a whole narrow one, even if the name happened to fit.
  EXPECT_EQ(d.size, 2 * c.halfwords.size());
  // The conversion to std::string makes this a comparison of the letters; two char pointers would
  // be compared by address.
  EXPECT_EQ(std::string(d.name), c.name);
}

// Each row becomes a test of its own, numbered by its place in the table, so a row put in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Encodings, CoreBaseDecodeTest, ::testing::ValuesIn(kDecodeCases));

// The base table leaves CLREX (inside the space of B T3's conditions 111x) to the loads' and
// stores' table, and reserved encodings of that space undefined.
TEST_F(CoreTest, BaseTableLeavesOtherEncodingsAlone) {
  // Bits 25 to 22 are 1110 here, where B T3 keeps its condition. A pattern for the conditional
  // branch that did not exclude 111x would claim this encoding.
  const std::uint32_t clrex = 0xF3BF8F2Fu;  // clrex
  const auto* e = decode::find32(clrex);
  // Both outcomes are right for the base table: no entry at all, or the one from the other table.
  // A branch or any other name fails. The null test comes first, so name is not read through a
  // null pointer.
  EXPECT_TRUE(e == nullptr || std::string(e->name) == "CLREX");
  // Bits 7 to 4 select the operation: 0010 is CLREX, 0100 DSB, 0101 DMB and 0110 ISB. With 0000
  // none of them may match.
  EXPECT_EQ(decode::find32(0xF3BF8F0Fu), nullptr);  // misc control op 0000
  // The condition bits are 1111 this time. The first halfword also lies in the space of UBFX,
  // which differs by a clear top bit in its second halfword.
  EXPECT_EQ(decode::find32(0xF3C08000u), nullptr);  // BXJ space (ARMv7-A only)
  // CPS has 011 in bits 7 to 5, as in 0xB662 and 0xB671; here they are 010, so a CPS pattern that
  // left bit 5 open would show up.
  EXPECT_EQ(decode::find16(0xB650), nullptr);       // SETEND space
  // REV, REV16 and REVSH have 00, 01 and 11 in bits 7 and 6, which leaves 10 as the gap between
  // them.
  EXPECT_EQ(decode::find16(0xBA80), nullptr);       // 1011 1010 10: no instruction in ARMv7-M
}

}  // namespace
}  // namespace core::test
