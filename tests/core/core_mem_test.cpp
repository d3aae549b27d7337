// The loads and stores: the decoder's choice among the encodings, every addressing form's
// address and writeback, sign and zero extension, the order of LDM/STM/PUSH/POP, precise
// faults (alignment, the bus), the local monitor, TBB/TBH and the hints.
#include <array>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/core_fixture.h"

namespace core::test {
namespace {

using Halfwords = std::vector<std::uint16_t>;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// SRAM around `kBase` holds a pattern that tells every byte apart: the byte at kBase + d is
// (d & 0xFF) ^ 0x80, so a loaded value shows the address it came from and its top bit is set
// at kBase + 0..0x7F (sign extension) and clear below kBase.
constexpr std::uint32_t kBase = kSram + 0x100;
// Where the fixture places a program.
constexpr std::uint32_t kStart = kFlash + 0x100;

// Shared ground for the tests below. prepare() puts the program in flash and the pattern in SRAM,
// then a test sets registers through r() and steps the core. The order matters: prepare() refills
// SRAM from end to end, so a word planted with put_word() before it would be lost.
class CoreMemTest : public CoreTest {
 protected:
  // The expected PCs, literal addresses and branch targets are computed from kStart, so this stops
  // the build if the fixture's program address moves away from it.
  static_assert(kStart == kCode);
  void prepare(const Halfwords& code) {
    // The fixture is loaded with an empty program; the real code goes in through place(), which
    // can also fill other addresses, such as a handler's.
    CoreTest::load({});
    place(kStart, code);
    // The cast keeps the low byte, so the pattern repeats every 256 bytes. For kBase, k is 0x100
    // and the byte is 0x80; for kBase - 4, k is 0xFC and the byte is 0x7C.
    for (std::uint32_t k = 0; k < kSramSize; ++k) sram[k] = static_cast<std::uint8_t>(k ^ 0x80);
  }
  // Halfwords of code in flash, its decoded instructions made stale.
  void place(std::uint32_t address, const Halfwords& code) {
    // Each halfword goes in low byte first, as the core fetches it: 0x6851 becomes 0x51, 0x68. A
    // 32-bit instruction is listed as two halfwords, the leading one first, so {0xF8D2, 0x1123}
    // becomes D2 F8 23 11.
    for (std::size_t i = 0; i < code.size(); ++i) {
      byte_at(address)[2 * i] = static_cast<std::uint8_t>(code[i]);
      byte_at(address)[2 * i + 1] = static_cast<std::uint8_t>(code[i] >> 8);
    }
    // The length is in bytes, twice the number of halfwords: three halfwords make 6.
    cpu.invalidate_code(address, static_cast<std::uint32_t>(2 * code.size()));
  }
  // Picks the backing array by one comparison, which relies on flash lying below SRAM. There is no
  // range check: the caller must pass a mapped address, and the bytes it reaches by indexing the
  // pointer must stay in the same array.
  std::uint8_t* byte_at(std::uint32_t address) {
    return address >= kSram ? &sram[address - kSram] : &flash[address - kFlash];
  }
  // Writes the array directly in little-endian order, not through the core's bus, so it needs no
  // alignment. It does not invalidate decoded code, so use it for data and literals and place()
  // for instructions.
  void put_word(std::uint32_t address, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) byte_at(address)[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Reads back what put_word() or a store left, low byte first. Each byte is widened to 32 bits
  // before the shift, because a plain byte would be promoted to int and shifting 0x80 or more by
  // 24 would reach its sign bit.
  std::uint32_t word_at(std::uint32_t address) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= std::uint32_t{byte_at(address)[i]} << (8 * i);
    return v;
  }
  // Returns a reference into the live state, so the same call sets a register before a step and
  // reads it after. After a step, r(15) holds the address of the next instruction, not the PC + 4
  // that an instruction reads as its operand.
  std::uint32_t& r(unsigned n) { return cpu.state().r[n]; }
};

// ---- The decoder: each encoding reaches its own entry, the special cases first ----------------

struct MemDecodeCase {
  // A label for people and for test output; nothing assembles it, so it has to be kept in step
  // with `code` by hand.
  const char* assembly;
  Halfwords code;
  // The exact name the decoder must report, compared as a string. The hint cases leave it empty
  // because their test does not read it.
  const char* name;
};
// GoogleTest finds this by argument-dependent lookup and prints the assembly text for a failing
// case; without it the parameter would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const MemDecodeCase& c) {
  return os << c.assembly;
}

// Checks decoding alone: the instruction is looked up but not executed, so register values and
// addresses play no part.
class CoreMemDecodeTest : public CoreMemTest,
                          public ::testing::WithParamInterface<MemDecodeCase> {};

// A case passes when both the entry and the length match, so a 32-bit encoding cut short to its
// first halfword fails even if the name happens to be right.
TEST_P(CoreMemDecodeTest, FindsTheEncoding) {
  prepare(GetParam().code);
  const Decoded d = cpu.decode_at(kStart);
  EXPECT_STREQ(d.name, GetParam().name);
  // The size is in bytes: {0x6851} must give 2 and {0xE8BD, 0x8030} must give 4.
  EXPECT_EQ(d.size, 2u * GetParam().code.size());
}

// Many cases sit in encoding space shared with a more general form, so the order of the decoder's
// checks matters. 0xF85D 0x4B04 is a load from SP with post-increment by 4 and must be POP, while
// 0xF85D 0x1D04, pre-indexed by -4, must stay LDR. Likewise a byte load with Rt = 15 becomes PLD
// or PLI, and a halfword load with Rt = 15 becomes an unallocated hint.
INSTANTIATE_TEST_SUITE_P(
    Encodings, CoreMemDecodeTest,
    ::testing::Values(
        MemDecodeCase{"ldr r1, [r2, #4]", {0x6851}, "LDR (immediate)"},
        MemDecodeCase{"ldr r1, [sp, #8]", {0x9902}, "LDR (immediate)"},
        MemDecodeCase{"ldr r1, [pc, #8]", {0x4902}, "LDR (literal)"},
        MemDecodeCase{"ldr r1, [r2, r3]", {0x58D1}, "LDR (register)"},
        MemDecodeCase{"ldrsb r1, [r2, r3]", {0x56D1}, "LDRSB (register)"},
        MemDecodeCase{"ldrsh r1, [r2, r3]", {0x5ED1}, "LDRSH (register)"},
        MemDecodeCase{"strh r1, [r2, #2]", {0x8051}, "STRH (immediate)"},
        MemDecodeCase{"str r1, [sp, #4]", {0x9101}, "STR (immediate)"},
        MemDecodeCase{"push {r4, lr}", {0xB510}, "PUSH"},
        MemDecodeCase{"pop {r4, pc}", {0xBD10}, "POP"},
        MemDecodeCase{"ldmia r0!, {r1, r2}", {0xC806}, "LDM"},
        MemDecodeCase{"stmia r0!, {r1, r2}", {0xC006}, "STM"},
        MemDecodeCase{"pop.w {r4, r5, pc}", {0xE8BD, 0x8030}, "POP"},
        MemDecodeCase{"push.w {r4, r5, lr}", {0xE92D, 0x4030}, "PUSH"},
        MemDecodeCase{"pop.w {r4} (ldr r4, [sp], #4)", {0xF85D, 0x4B04}, "POP"},
        MemDecodeCase{"push.w {r4} (str r4, [sp, #-4]!)", {0xF84D, 0x4D04}, "PUSH"},
        MemDecodeCase{"ldr.w r1, [sp, #-4]! (not a pop)", {0xF85D, 0x1D04}, "LDR (immediate)"},
        MemDecodeCase{"ldr.w r1, [r2, #0x123]", {0xF8D2, 0x1123}, "LDR (immediate)"},
        MemDecodeCase{"ldr r1, [r2], #-4", {0xF852, 0x1904}, "LDR (immediate)"},
        MemDecodeCase{"ldr.w r1, [pc, #-8]", {0xF85F, 0x1008}, "LDR (literal)"},
        MemDecodeCase{"ldr.w r1, [r2, r3, lsl #2]", {0xF852, 0x1023}, "LDR (register)"},
        MemDecodeCase{"ldrt r1, [r2, #4]", {0xF852, 0x1E04}, "LDRT"},
        MemDecodeCase{"ldrb.w r1, [r2, #0x123]", {0xF892, 0x1123}, "LDRB (immediate)"},
        MemDecodeCase{"ldrsb.w r1, [r2, #-1]", {0xF912, 0x1C01}, "LDRSB (immediate)"},
        MemDecodeCase{"ldrh.w r1, [r2, r3, lsl #1]", {0xF832, 0x1013}, "LDRH (register)"},
        MemDecodeCase{"ldrsh.w r1, [pc, #6]", {0xF9BF, 0x1006}, "LDRSH (literal)"},
        MemDecodeCase{"ldrsht r1, [r2, #2]", {0xF932, 0x1E02}, "LDRSHT"},
        MemDecodeCase{"strb.w r1, [r2, #0x123]", {0xF882, 0x1123}, "STRB (immediate)"},
        MemDecodeCase{"strh.w r1, [r2, #-2]!", {0xF822, 0x1D02}, "STRH (immediate)"},
        MemDecodeCase{"str.w r1, [r2, r3, lsl #3]", {0xF842, 0x1033}, "STR (register)"},
        MemDecodeCase{"strbt r1, [r2]", {0xF802, 0x1E00}, "STRBT"},
        MemDecodeCase{"ldrd r0, r1, [r2, #8]", {0xE9D2, 0x0102}, "LDRD (immediate)"},
        MemDecodeCase{"ldrd r0, r1, [r2], #-8", {0xE872, 0x0102}, "LDRD (immediate)"},
        MemDecodeCase{"strd r0, r1, [r2, #-8]!", {0xE962, 0x0102}, "STRD (immediate)"},
        MemDecodeCase{"ldrd r0, r1, [pc, #16]", {0xE9DF, 0x0104}, "LDRD (literal)"},
        MemDecodeCase{"ldmdb r0, {r1, r2}", {0xE910, 0x0006}, "LDMDB"},
        MemDecodeCase{"stmdb r0!, {r1, r2}", {0xE920, 0x0006}, "STMDB"},
        MemDecodeCase{"ldm.w r0, {r1, r2, pc}", {0xE890, 0x8006}, "LDM"},
        MemDecodeCase{"ldrex r0, [r1, #4]", {0xE851, 0x0F01}, "LDREX"},
        MemDecodeCase{"strex r2, r0, [r1]", {0xE841, 0x0200}, "STREX"},
        MemDecodeCase{"ldrexb r0, [r1]", {0xE8D1, 0x0F4F}, "LDREXB"},
        MemDecodeCase{"ldrexh r0, [r1]", {0xE8D1, 0x0F5F}, "LDREXH"},
        MemDecodeCase{"strexb r2, r0, [r1]", {0xE8C1, 0x0F42}, "STREXB"},
        MemDecodeCase{"strexh r2, r0, [r1]", {0xE8C1, 0x0F52}, "STREXH"},
        MemDecodeCase{"clrex", {0xF3BF, 0x8F2F}, "CLREX"},
        MemDecodeCase{"tbb [r0, r1]", {0xE8D0, 0xF001}, "TBB"},
        MemDecodeCase{"tbh [pc, r1, lsl #1]", {0xE8DF, 0xF011}, "TBH"},
        MemDecodeCase{"pld [r0, #8]", {0xF890, 0xF008}, "PLD (immediate)"},
        MemDecodeCase{"pld [r0, #-8]", {0xF810, 0xFC08}, "PLD (immediate)"},
        MemDecodeCase{"pld [pc, #-8]", {0xF81F, 0xF008}, "PLD (literal)"},
        MemDecodeCase{"pld [r0, r1, lsl #2]", {0xF810, 0xF021}, "PLD (register)"},
        MemDecodeCase{"pli [r0, #8]", {0xF990, 0xF008}, "PLI (immediate)"},
        MemDecodeCase{"pli [r0, #-8]", {0xF910, 0xFC08}, "PLI (immediate)"},
        MemDecodeCase{"pli [pc, #8]", {0xF99F, 0xF008}, "PLI (literal)"},
        MemDecodeCase{"pli [r0, r1]", {0xF910, 0xF001}, "PLI (register)"},
        MemDecodeCase{"ldrh pc, [r0, #8] (a hint)", {0xF8B0, 0xF008}, "Unallocated memory hint"},
        MemDecodeCase{"ldrsh pc, [pc, #8] (a hint)", {0xF9BF, 0xF008}, "Unallocated memory hint"}));

// ---- Single loads: address, writeback, extension -----------------------------------------------

// r2 = kBase, r3 = 3, SP = kBase; `word` is placed at `place` first (when it is not 0).
struct LoadCase {
  const char* assembly;
  Halfwords code;
  // The register that receives the value. It is 15 for the load into PC, where `value` has bit 0
  // clear although the loaded word has it set.
  unsigned t;
  std::uint32_t value;  // Rt after (for PC: the next instruction's address)
  // The register checked for writeback. Literal loads have no base to update, so they name r2 and
  // expect it to keep kBase.
  unsigned n;
  std::uint32_t base_after;
  // A word planted before the step, for literals in flash and for branch targets. Address 0 means
  // that nothing is planted, so a case cannot plant a word there.
  std::uint32_t place = 0, word = 0;
};
std::ostream& operator<<(std::ostream& os, const LoadCase& c) {
  return os << c.assembly;
}

class CoreMemLoadTest : public CoreMemTest, public ::testing::WithParamInterface<LoadCase> {};

// Runs one instruction and checks the loaded register and the base register together, so a wrong
// address, a wrong extension and a wrong writeback each show up.
TEST_P(CoreMemLoadTest, LoadsFromItsAddressAndWritesBack) {
  const LoadCase& p = GetParam();
  prepare(p.code);
  // Has to follow prepare(), whose pattern would otherwise overwrite a word planted in SRAM.
  if (p.place != 0) put_word(p.place, p.word);
  r(2) = kBase;
  r(3) = 3;
  r(13) = kBase;
  // Exit::Deadline is the normal end of a step here: the instruction completed and the run stopped
  // without a fault.
  ASSERT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(r(p.t), p.value);
  EXPECT_EQ(r(p.n), p.base_after);
}

// Values follow from the pattern: [r2, #4] reads bytes 84 85 86 87, giving 0x87868584, and r3
// shifted by 2 adds 12, giving 0x8F8E8D8C. Post-indexed forms read at the old base, so [r2], #-4
// still loads 0x83828180. Literal addresses count from kStart + 4: #8 reaches kStart + 12 and #-8
// reaches kStart - 4. The LDRSH literal at #6 reads kStart + 10, the upper half of the word
// planted at kStart + 8, so 0x8001 extends to 0xFFFF8001.
INSTANTIATE_TEST_SUITE_P(
    Forms, CoreMemLoadTest,
    ::testing::Values(
        LoadCase{"ldr r1, [r2, #4]", {0x6851}, 1, 0x87868584u, 2, kBase},
        LoadCase{"ldr r1, [sp, #8]", {0x9902}, 1, 0x8B8A8988u, 13, kBase},
        LoadCase{"ldr r1, [r2, r3] (unaligned)", {0x58D1}, 1, 0x86858483u, 2, kBase},
        LoadCase{"ldrb r1, [r2, #3]", {0x78D1}, 1, 0x83u, 2, kBase},
        LoadCase{"ldrsb r1, [r2, r3]", {0x56D1}, 1, 0xFFFFFF83u, 2, kBase},
        LoadCase{"ldrh r1, [r2, #6]", {0x88D1}, 1, 0x8786u, 2, kBase},
        LoadCase{"ldrh r1, [r2, r3] (unaligned)", {0x5AD1}, 1, 0x8483u, 2, kBase},
        LoadCase{"ldrsh r1, [r2, r3]", {0x5ED1}, 1, 0xFFFF8483u, 2, kBase},
        LoadCase{"ldr r1, [pc, #8]", {0x4902}, 1, 0x12345678u, 2, kBase, kStart + 12, 0x12345678u},
        LoadCase{"ldr.w r1, [r2, #0x123]", {0xF8D2, 0x1123}, 1, 0xA6A5A4A3u, 2, kBase},
        LoadCase{"ldr.w r1, [r2, #-4]", {0xF852, 0x1C04}, 1, 0x7F7E7D7Cu, 2, kBase},
        LoadCase{"ldr r1, [r2, #4]!", {0xF852, 0x1F04}, 1, 0x87868584u, 2, kBase + 4},
        LoadCase{"ldr r1, [r2], #-4", {0xF852, 0x1904}, 1, 0x83828180u, 2, kBase - 4},
        LoadCase{"ldr.w r1, [r2, r3, lsl #2]", {0xF852, 0x1023}, 1, 0x8F8E8D8Cu, 2, kBase},
        LoadCase{"ldrt r1, [r2, #4]", {0xF852, 0x1E04}, 1, 0x87868584u, 2, kBase},
        LoadCase{"ldr.w r1, [pc, #-8]",
                 {0xF85F, 0x1008},
                 1,
                 0xCAFEF00Du,
                 2,
                 kBase,
                 kStart - 4,
                 0xCAFEF00Du},
        LoadCase{"ldr.w pc, [r2, #8]",
                 {0xF8D2, 0xF008},
                 15,
                 kStart + 0x40,
                 2,
                 kBase,
                 kBase + 8,
                 (kStart + 0x40) | 1u},
        LoadCase{"pop.w {r4}", {0xF85D, 0x4B04}, 4, 0x83828180u, 13, kBase + 4},
        LoadCase{"ldrb.w r1, [r2, #0x123]", {0xF892, 0x1123}, 1, 0xA3u, 2, kBase},
        LoadCase{"ldrb.w r1, [r2, #-4]!", {0xF812, 0x1D04}, 1, 0x7Cu, 2, kBase - 4},
        LoadCase{"ldrsb.w r1, [r2, #-1] (positive)", {0xF912, 0x1C01}, 1, 0x7Fu, 2, kBase},
        LoadCase{"ldrsb.w r1, [r2, #1]", {0xF992, 0x1001}, 1, 0xFFFFFF81u, 2, kBase},
        LoadCase{"ldrsbt r1, [r2]", {0xF912, 0x1E00}, 1, 0xFFFFFF80u, 2, kBase},
        LoadCase{"ldrh.w r1, [r2, r3, lsl #1]", {0xF832, 0x1013}, 1, 0x8786u, 2, kBase},
        LoadCase{"ldrh.w r1, [r2, #-2]!", {0xF832, 0x1D02}, 1, 0x7F7Eu, 2, kBase - 2},
        LoadCase{"ldrsh.w r1, [r2, #-2] (positive)", {0xF932, 0x1C02}, 1, 0x7F7Eu, 2, kBase},
        LoadCase{"ldrsht r1, [r2, #2]", {0xF932, 0x1E02}, 1, 0xFFFF8382u, 2, kBase},
        LoadCase{"ldrsh.w r1, [pc, #6]",
                 {0xF9BF, 0x1006},
                 1,
                 0xFFFF8001u,
                 2,
                 kBase,
                 kStart + 8,
                 0x80010000u}));

// ---- Single stores -----------------------------------------------------------------------------

// r1 = r4 = kValue, r2 = kBase, r3 = 3, SP = kBase.
constexpr std::uint32_t kValue = 0xA1B2C3D4u;

struct StoreCase {
  const char* assembly;
  Halfwords code;
  // The address of the first byte stored, after offset and indexing: for a pre-indexed store it
  // equals the new base, for a post-indexed one the old base.
  std::uint32_t address;
  // The number of bytes written, 1, 2 or 4; the bytes around them must keep the pattern.
  unsigned size;
  unsigned n;
  std::uint32_t base_after;
};
std::ostream& operator<<(std::ostream& os, const StoreCase& c) {
  return os << c.assembly;
}

class CoreMemStoreTest : public CoreMemTest, public ::testing::WithParamInterface<StoreCase> {};

// Compares a window of memory byte by byte, so it catches a store that is too wide, too narrow or
// misplaced as well as one with wrong data.
TEST_P(CoreMemStoreTest, StoresItsBytesOnlyAndWritesBack) {
  const StoreCase& p = GetParam();
  prepare(p.code);
  // The store cases use r1 as their source except push.w {r4}, so both registers get the value.
  r(1) = r(4) = kValue;
  r(2) = kBase;
  r(3) = 3;
  r(13) = kBase;
  // Taken after prepare() and before the step, so it holds the pattern that the neighbouring bytes
  // must still show.
  const auto before = sram;
  ASSERT_EQ(steps(1), Exit::Deadline);
  // The window runs from 4 bytes before the store to 8 bytes after its start, so even a word store
  // has 4 checked bytes on each side.
  for (std::uint32_t a = p.address - 4; a < p.address + 8; ++a) {
    // Unsigned on purpose: for a byte below the store the difference wraps to a huge number (4
    // below gives 0xFFFFFFFC), so the single test i < p.size rejects bytes on both sides.
    const std::uint32_t i = a - p.address;
    // Little-endian expectation: byte 0 of kValue is 0xD4 and byte 1 is 0xC3, so STRH leaves D4 C3
    // and STRB just D4.
    const auto expected =
        i < p.size ? static_cast<std::uint8_t>(kValue >> (8 * i)) : before[a - kSram];
    EXPECT_EQ(sram[a - kSram], expected) << "byte at " << std::hex << a;
  }
  EXPECT_EQ(r(p.n), p.base_after);
}

// The offsets follow the same rules as the loads: r3 shifted by 3 is 24, so that store lands at
// kBase + 24. push.w {r4} lowers SP first and stores at the new SP, so its address and its final
// base are both kBase - 4.
INSTANTIATE_TEST_SUITE_P(
    Forms, CoreMemStoreTest,
    ::testing::Values(
        StoreCase{"str r1, [r2, #4]", {0x6051}, kBase + 4, 4, 2, kBase},
        StoreCase{"str r1, [sp, #4]", {0x9101}, kBase + 4, 4, 13, kBase},
        StoreCase{"strh r1, [r2, #2]", {0x8051}, kBase + 2, 2, 2, kBase},
        StoreCase{"strb r1, [r2, #1]", {0x7051}, kBase + 1, 1, 2, kBase},
        StoreCase{"str r1, [r2, r3] (unaligned)", {0x50D1}, kBase + 3, 4, 2, kBase},
        StoreCase{"strh r1, [r2, r3] (unaligned)", {0x52D1}, kBase + 3, 2, 2, kBase},
        StoreCase{"strb r1, [r2, r3]", {0x54D1}, kBase + 3, 1, 2, kBase},
        StoreCase{"str.w r1, [r2, #16]", {0xF8C2, 0x1010}, kBase + 16, 4, 2, kBase},
        StoreCase{"str.w r1, [r2], #8", {0xF842, 0x1B08}, kBase, 4, 2, kBase + 8},
        StoreCase{"strb.w r1, [r2, #0x123]", {0xF882, 0x1123}, kBase + 0x123, 1, 2, kBase},
        StoreCase{"strh.w r1, [r2, #-2]!", {0xF822, 0x1D02}, kBase - 2, 2, 2, kBase - 2},
        StoreCase{"str.w r1, [r2, r3, lsl #3]", {0xF842, 0x1033}, kBase + 24, 4, 2, kBase},
        StoreCase{"strbt r1, [r2]", {0xF802, 0x1E00}, kBase, 1, 2, kBase},
        StoreCase{"push.w {r4}", {0xF84D, 0x4D04}, kBase - 4, 4, 13, kBase - 4}));

// ---- Load and store multiple, PUSH and POP
// -------------------------------------------------------

// r0 = SP = kBase, r1 = 0x11, r2 = 0x22, r4 = 0x44, r5 = 0x55, LR = 0xEEEE; the words at
// kBase - 16 ... kBase + 12 are kWords + 0 ... kWords + 7, `word` placed at `place` after.
constexpr std::uint32_t kWords = 0x0D000000u;

struct MultipleCase {
  const char* assembly;
  Halfwords code;
  Pairs registers;  // {register, value after}
  // Besides the words stored, some cases list the untouched words next to them, which shows that
  // the transfer stopped at the right place.
  Pairs words;      // {address, word after}
  // Replaces one of the numbered words, used where the loaded list ends in PC and the word must be
  // a Thumb address with bit 0 set.
  std::uint32_t place = 0, word = 0;
};
std::ostream& operator<<(std::ostream& os, const MultipleCase& c) {
  return os << c.assembly;
}

class CoreMemMultipleTest : public CoreMemTest,
                            public ::testing::WithParamInterface<MultipleCase> {};

// The whole transfer is one instruction, so one step must move every listed register and update
// the base.
TEST_P(CoreMemMultipleTest, TransfersInOrderAndWritesBack) {
  const MultipleCase& p = GetParam();
  prepare(p.code);
  // Each word names its own slot: k = 0 lands at kBase - 16 and k = 4 at kBase, so a register
  // holding kWords + 4 was loaded from the base address itself.
  for (std::uint32_t k = 0; k < 8; ++k) put_word(kBase - 16 + 4 * k, kWords + k);
  // Comes after the loop because it overwrites one of the loop's words: for pop {r4, pc} the slot
  // at kBase + 4 would otherwise hold kWords + 5.
  if (p.place != 0) put_word(p.place, p.word);
  // r0 and SP start at the same address, so the LDM/STM cases and the PUSH/POP cases share one
  // picture of memory.
  r(0) = r(13) = kBase;
  r(1) = 0x11;
  r(2) = 0x22;
  r(4) = 0x44;
  r(5) = 0x55;
  r(14) = 0xEEEE;
  ASSERT_EQ(steps(1), Exit::Deadline);
  for (const auto& [n, v] : p.registers) EXPECT_EQ(r(n), v) << "R" << n;
  for (const auto& [a, v] : p.words) EXPECT_EQ(word_at(a), v) << "word at " << std::hex << a;
}

// The lowest register goes with the lowest address, whichever way the base moves. ldmdb r0! with
// two registers reads kBase - 8 and kBase - 4, so r1 gets kWords + 2, r2 gets kWords + 3 and r0
// ends at kBase - 8. push {r4, lr} puts r4 at kBase - 8 and LR at kBase - 4. When LDMIA also loads
// its base, the loaded word stays in r0; when STMIA stores its base first, memory gets the old
// kBase and r0 still advances.
INSTANTIATE_TEST_SUITE_P(
    Forms, CoreMemMultipleTest,
    ::testing::Values(
        MultipleCase{"ldmia r0!, {r1, r2}",
                     {0xC806},
                     {{0, kBase + 8}, {1, kWords + 4}, {2, kWords + 5}},
                     {}},
        MultipleCase{"ldmia r0, {r0, r1} (the base in the list: no writeback)",
                     {0xC803},
                     {{0, kWords + 4}, {1, kWords + 5}},
                     {}},
        MultipleCase{"ldmdb r0!, {r1, r2}",
                     {0xE930, 0x0006},
                     {{0, kBase - 8}, {1, kWords + 2}, {2, kWords + 3}},
                     {}},
        MultipleCase{"ldmdb r0, {r1, r2}",
                     {0xE910, 0x0006},
                     {{0, kBase}, {1, kWords + 2}, {2, kWords + 3}},
                     {}},
        MultipleCase{"ldm.w r0, {r1, r2, pc}",
                     {0xE890, 0x8006},
                     {{0, kBase}, {1, kWords + 4}, {2, kWords + 5}, {15, kStart + 0x40}},
                     {},
                     kBase + 8,
                     (kStart + 0x40) | 1u},
        MultipleCase{"pop {r4, pc}",
                     {0xBD10},
                     {{13, kBase + 8}, {4, kWords + 4}, {15, kStart + 0x40}},
                     {},
                     kBase + 4,
                     (kStart + 0x40) | 1u},
        MultipleCase{"pop.w {r4, r5, pc}",
                     {0xE8BD, 0x8030},
                     {{13, kBase + 12}, {4, kWords + 4}, {5, kWords + 5}, {15, kStart + 0x40}},
                     {},
                     kBase + 8,
                     (kStart + 0x40) | 1u},
        MultipleCase{
            "stmia r0!, {r1, r2}",
            {0xC006},
            {{0, kBase + 8}},
            {{kBase - 4, kWords + 3}, {kBase, 0x11}, {kBase + 4, 0x22}, {kBase + 8, kWords + 6}}},
        MultipleCase{"stmia r0!, {r0, r1} (the base first: its old value)",
                     {0xC003},
                     {{0, kBase + 8}},
                     {{kBase, kBase}, {kBase + 4, 0x11}}},
        MultipleCase{"stmia.w r0, {r1, r2}",
                     {0xE880, 0x0006},
                     {{0, kBase}},
                     {{kBase, 0x11}, {kBase + 4, 0x22}}},
        MultipleCase{
            "stmdb r0!, {r1, r2}",
            {0xE920, 0x0006},
            {{0, kBase - 8}},
            {{kBase - 12, kWords + 1}, {kBase - 8, 0x11}, {kBase - 4, 0x22}, {kBase, kWords + 4}}},
        MultipleCase{"push {r4, lr}",
                     {0xB510},
                     {{13, kBase - 8}},
                     {{kBase - 8, 0x44}, {kBase - 4, 0xEEEE}, {kBase, kWords + 4}}},
        MultipleCase{
            "push.w {r4, r5, lr}",
            {0xE92D, 0x4030},
            {{13, kBase - 12}},
            {{kBase - 16, kWords}, {kBase - 12, 0x44}, {kBase - 8, 0x55}, {kBase - 4, 0xEEEE}}}));

TEST_F(CoreMemTest, PopToAnEvenAddressFaultsInvstateThere) {
  prepare({0xBD00});  // pop {pc}
  r(13) = kBase;
  // Bit 0 is left clear, so the pop itself succeeds but leaves Thumb state, which this core needs
  // to execute anything.
  put_word(kBase, kStart + 0x40);
  // Two steps: the first completes the pop, the second faults on trying to execute at the target.
  // The fault's PC is therefore the target address and not that of the pop.
  EXPECT_EQ(steps(2), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::InvalidState);
  EXPECT_EQ(cpu.pending_fault().pc, kStart + 0x40);
}

// A handler that pushes LR and pops it into PC returns from the exception.
TEST_F(CoreMemTest, PopPcOfExcReturnInAHandlerReturnsFromTheException) {
  // Three instructions at kStart, so the point of interruption can be told from the return
  // address; the handler is placed after prepare() has set up the rest.
  prepare({0x2001, 0x2002, 0xE7FE});          // movs r0, #1; movs r0, #2; b .
  place(kHandler, {0xB510, 0x2403, 0xBD10});  // push {r4, lr}; movs r4, #3; pop {r4, pc}
  r(4) = 0x44;
  // Runs just the first movs, so the interrupted program must resume at kStart + 2.
  ASSERT_EQ(steps(1), Exit::Deadline);
  // Read before the exception is taken, because entry pushes a frame and lowers SP.
  const std::uint32_t sp = r(13);
  system.pend(exc::kSysTick);
  // Performs the exception entry: after it, LR holds an EXC_RETURN value, which the handler pushes
  // like any other word.
  ASSERT_TRUE(cpu.take_pending_exceptions());
  // The budget of 100 cycles only has to cover the handler's three instructions. The run ends
  // early with ExceptionReturn when the pop loads EXC_RETURN into PC, which is treated as a return
  // and not as a branch to that address.
  EXPECT_EQ(cpu.run(cpu.cycles() + 100), Exit::ExceptionReturn);
  // Zero means thread mode: by the time run() gives back control the return is complete, with the
  // frame unstacked and PC restored.
  EXPECT_EQ(cpu.state().ipsr, 0);
  EXPECT_EQ(r(15), kStart + 2);
  // Both the handler's own push and the frame from exception entry must have been removed for SP
  // to match.
  EXPECT_EQ(r(13), sp);
  EXPECT_EQ(r(4), 0x44u);  // popped from the handler's own frame
  EXPECT_EQ(system.nesting(), 0u);
}

// ---- Precise faults: the faulting instruction's own PC, its registers and memory untouched -----

struct FaultCase {
  // As in the other tables, the text is only a label; the registers that matter for the address
  // are given in the fields below.
  const char* assembly;
  Halfwords code;                // after a movs r5, #7 that runs first
  std::uint32_t r0, r1, r2, sp;  // sp 0: left as reset set it
  // Bits added to the CCR the fixture already has, here either none or the unaligned trap.
  std::uint32_t ccr;
  FaultKind kind;
  // The address the bus refused, which in a multiple load is that of the failing word and not of
  // the first one. Alignment faults report none, so they expect nullopt.
  std::optional<std::uint32_t> address;
};
std::ostream& operator<<(std::ostream& os, const FaultCase& c) {
  return os << c.assembly;
}

class CoreMemFaultTest : public CoreMemTest, public ::testing::WithParamInterface<FaultCase> {};

// A faulting instruction must be restartable: registers, PC and SRAM have to look as if it had not
// begun, even when an earlier word of the same transfer could be read.
TEST_P(CoreMemFaultTest, FaultsBeforeAnyRegisterChanges) {
  const FaultCase& p = GetParam();
  // movs r5, #7 runs first, which puts the faulting instruction at kStart + 2. A fault reported
  // with the program's start address would then be noticed.
  Halfwords code{0x2507};
  code.insert(code.end(), p.code.begin(), p.code.end());
  prepare(code);
  system.ccr_value |= p.ccr;
  r(0) = p.r0;
  r(1) = p.r1;
  r(2) = p.r2;
  // The index for ldrsh r1, [r2, r3]: kBase + 3 is odd, which makes that access unaligned.
  r(3) = 3;
  if (p.sp != 0) r(13) = p.sp;
  ASSERT_EQ(steps(1), Exit::Deadline);
  // Captured after the movs, so r5 = 7 and PC = kStart + 2 are part of the expected state.
  const State before = cpu.state();
  const auto memory = sram;
  ASSERT_EQ(steps(1), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, p.kind);
  EXPECT_EQ(cpu.pending_fault().pc, kStart + 2);
  EXPECT_EQ(cpu.pending_fault().address, p.address);
  // Covers r15 too, so PC must still point at the faulting instruction. It also catches an early
  // writeback or a loaded register: in the LDM that runs off the end of SRAM the first word is
  // readable, yet r1 must still be 0x11.
  EXPECT_EQ(cpu.state().r, before.r);
  // This comparison has to come before take_fault(), which stacks a frame and so changes both SRAM
  // and SP.
  EXPECT_TRUE(sram == memory) << "memory written";
  // Taken as a HardFault: its status bit set, the faulting instruction stacked.
  ASSERT_TRUE(cpu.take_fault());
  EXPECT_EQ(system.cfsr, fault_status(p.kind).cfsr);
  // The basic frame holds r0 to r3, r12 and LR in its first 24 bytes, so the return address is the
  // word at SP + 24.
  EXPECT_EQ(word_at(r(13) + 24), kStart + 2);
}

// kSramEnd is the first address past SRAM. A two-word load from kSramEnd - 4 therefore reads one
// good word and fails on the next.
constexpr std::uint32_t kUnmapped = 0x40000000u, kSramEnd = kSram + kSramSize;
constexpr std::uint32_t kTrap = 1u << 3;  // CCR.UNALIGN_TRP

// Single loads and stores tolerate a misaligned address until the trap bit is set, so those cases
// pass kTrap: r2 = kBase + 1 with #4 gives kBase + 5. LDM, LDRD, STRD, the exclusives and a load
// into PC need alignment regardless, so they leave CCR alone. The STREX case runs with no monitor
// set, which shows that alignment is checked before the store is refused. For TBB the reported
// address includes the index, kUnmapped + 1.
INSTANTIATE_TEST_SUITE_P(
    Faults, CoreMemFaultTest,
    ::testing::Values(FaultCase{"ldmia r0!, {r1, r2} unaligned",
                                {0xC806},
                                kBase + 2,
                                0x11,
                                0x22,
                                0,
                                0,
                                FaultKind::Unaligned,
                                std::nullopt},
                      FaultCase{"ldmia r0!, {r1, r2}: the second word unmapped",
                                {0xC806},
                                kSramEnd - 4,
                                0x11,
                                0x22,
                                0,
                                0,
                                FaultKind::BusRead,
                                kSramEnd},
                      FaultCase{"pop {r4, pc}: the second word unmapped",
                                {0xBD10},
                                0,
                                0,
                                0,
                                kSramEnd - 4,
                                0,
                                FaultKind::BusRead,
                                kSramEnd},
                      FaultCase{"ldrd r0, r1, [r2, #8] unaligned",
                                {0xE9D2, 0x0102},
                                1,
                                2,
                                kBase + 2,
                                0,
                                0,
                                FaultKind::Unaligned,
                                std::nullopt},
                      FaultCase{"strd r0, r1, [r2, #-8]! unaligned",
                                {0xE962, 0x0102},
                                1,
                                2,
                                kBase + 2,
                                0,
                                0,
                                FaultKind::Unaligned,
                                std::nullopt},
                      FaultCase{"ldr r1, [r2, #4] unaligned with UNALIGN_TRP",
                                {0x6851},
                                0,
                                0,
                                kBase + 1,
                                0,
                                kTrap,
                                FaultKind::Unaligned,
                                std::nullopt},
                      FaultCase{"ldrsh r1, [r2, r3] unaligned with UNALIGN_TRP",
                                {0x5ED1},
                                0,
                                0,
                                kBase,
                                0,
                                kTrap,
                                FaultKind::Unaligned,
                                std::nullopt},
                      FaultCase{"str r1, [r2, #4] unaligned with UNALIGN_TRP",
                                {0x6051},
                                0,
                                0,
                                kBase + 1,
                                0,
                                kTrap,
                                FaultKind::Unaligned,
                                std::nullopt},
                      FaultCase{"ldr r1, [r2, #4] unmapped",
                                {0x6851},
                                0,
                                0,
                                kUnmapped,
                                0,
                                0,
                                FaultKind::BusRead,
                                kUnmapped + 4},
                      FaultCase{"ldr r1, [r2], #4 unmapped (no writeback)",
                                {0xF852, 0x1B04},
                                0,
                                0,
                                kUnmapped,
                                0,
                                0,
                                FaultKind::BusRead,
                                kUnmapped},
                      FaultCase{"str r1, [r2, #4] unmapped",
                                {0x6051},
                                0,
                                0,
                                kUnmapped,
                                0,
                                0,
                                FaultKind::BusWrite,
                                kUnmapped + 4},
                      FaultCase{"ldr.w pc, [r2, #1] (unaligned)",
                                {0xF8D2, 0xF001},
                                0,
                                0,
                                kBase,
                                0,
                                0,
                                FaultKind::Unaligned,
                                std::nullopt},
                      FaultCase{"strex r2, r0, [r1] unaligned, no monitor",
                                {0xE841, 0x0200},
                                0,
                                kBase + 2,
                                0,
                                0,
                                0,
                                FaultKind::Unaligned,
                                std::nullopt},
                      FaultCase{"ldrexh r0, [r1] unaligned",
                                {0xE8D1, 0x0F5F},
                                0,
                                kBase + 1,
                                0,
                                0,
                                0,
                                FaultKind::Unaligned,
                                std::nullopt},
                      FaultCase{"tbb [r0, r1] unmapped",
                                {0xE8D0, 0xF001},
                                kUnmapped,
                                1,
                                0,
                                0,
                                0,
                                FaultKind::BusRead,
                                kUnmapped + 1}));

// ---- The local monitor
// ---------------------------------------------------------------------------

// r0 = 0x11223344, r1 = kBase (its word 0x83828180); r2 is the last STREX's status.
struct ExclusiveCase {
  const char* assembly;
  Halfwords code;
  // 0 when the last store-exclusive wrote memory, 1 when it was refused.
  std::uint32_t status;
  std::uint32_t word;  // at kBase after
};
std::ostream& operator<<(std::ostream& os, const ExclusiveCase& c) {
  return os << c.assembly;
}

class CoreMemExclusiveTest : public CoreMemTest,
                             public ::testing::WithParamInterface<ExclusiveCase> {};

// Runs a whole sequence and judges it by the status in r2, the word at kBase and the monitor left
// behind.
TEST_P(CoreMemExclusiveTest, StoresOnlyWhileTheMonitorIsSet) {
  const ExclusiveCase& p = GetParam();
  prepare(p.code);
  r(0) = 0x11223344u;
  r(1) = kBase;
  // Neither of the valid results, so a STREX that forgets to write its status is caught.
  r(2) = 0xFF;
  // The sequences use 32-bit instructions only, so halfwords divided by two is the number of
  // steps: six halfwords make three. A 16-bit instruction added to a sequence would break this
  // count.
  ASSERT_EQ(steps(p.code.size() / 2), Exit::Deadline);
  EXPECT_EQ(r(2), p.status);
  EXPECT_EQ(word_at(kBase), p.word);
  // Holds for each sequence because each ends in a store-exclusive, which clears the monitor
  // whether it stored or was refused.
  EXPECT_FALSE(cpu.state().exclusive);
}

// In the case with two STREX, the first stores 0x11223344 and clears the monitor; the second is
// refused, so it turns r2 from 0 into 1 and leaves the word alone. The narrow forms replace only
// the low bytes of 0x83828180: STREXB gives 0x83828144 and STREXH gives 0x83823344.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CoreMemExclusiveTest,
    ::testing::Values(
        ExclusiveCase{"strex alone", {0xE841, 0x0200}, 1, 0x83828180u},
        ExclusiveCase{"ldrex; strex", {0xE851, 0x3F00, 0xE841, 0x0200}, 0, 0x11223344u},
        ExclusiveCase{"ldrex; clrex; strex",
                      {0xE851, 0x3F00, 0xF3BF, 0x8F2F, 0xE841, 0x0200},
                      1,
                      0x83828180u},
        ExclusiveCase{"ldrex; strex; strex r2, r1, [r1] (the monitor cleared by the first)",
                      {0xE851, 0x3F00, 0xE841, 0x0200, 0xE841, 0x1200},
                      1,
                      0x11223344u},
        ExclusiveCase{"ldrex r3, [r1, #4]; strex (another address: this monitor does not compare)",
                      {0xE851, 0x3F01, 0xE841, 0x0200},
                      0,
                      0x11223344u},
        ExclusiveCase{"ldrexb; strexb", {0xE8D1, 0x3F4F, 0xE8C1, 0x0F42}, 0, 0x83828144u},
        ExclusiveCase{"ldrexh; strexh", {0xE8D1, 0x3F5F, 0xE8C1, 0x0F52}, 0, 0x83823344u}));

// The offset is part of the recorded address: r1 = kBase with #4 must leave kBase + 4. The state
// keeps this address even though a later STREX does not compare it.
TEST_F(CoreMemTest, LdrexTagsItsAddressAndLoads) {
  prepare({0xE851, 0x3F01});  // ldrex r3, [r1, #4]
  r(1) = kBase;
  ASSERT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(r(3), 0x87868584u);
  EXPECT_TRUE(cpu.state().exclusive);
  EXPECT_EQ(cpu.state().exclusive_address, kBase + 4);
}

// ---- Table branches
// ------------------------------------------------------------------------------

struct TableBranchCase {
  const char* assembly;
  Halfwords code;  // the instruction, then its table where it is PC-relative
  // r0 is the table's base and r1 the index; the PC-relative cases set r0 to 0 because they do not
  // use it.
  std::uint32_t r0, r1;
  // Counted from the address after the 4-byte instruction: kStart + 4 plus twice the table entry.
  std::uint32_t target;
};
std::ostream& operator<<(std::ostream& os, const TableBranchCase& c) {
  return os << c.assembly;
}

class CoreMemTableBranchTest : public CoreMemTest,
                               public ::testing::WithParamInterface<TableBranchCase> {};

// Only the branch itself is stepped, so PC is checked at the target and nothing there is executed;
// the target need not hold code.
TEST_P(CoreMemTableBranchTest, BranchesForwardsByTwiceTheEntry) {
  const TableBranchCase& p = GetParam();
  prepare(p.code);
  r(0) = p.r0;
  r(1) = p.r1;
  ASSERT_EQ(steps(1), Exit::Deadline);
  EXPECT_EQ(r(15), p.target);
}

// In the PC-relative cases the table starts right after the instruction. 0x0502 is stored as bytes
// 02 05, so r1 = 1 picks 5 and branches 10 bytes on, and r1 = 0 picks 2 and branches 4. Entries
// are zero-extended: the pattern byte at kBase + 0x7F is 0xFF and goes forwards by 0x1FE, not
// back. The unaligned TBH reads kBase + 1 + 2, the halfword 0x8483.
INSTANTIATE_TEST_SUITE_P(
    Tables, CoreMemTableBranchTest,
    ::testing::Values(
        TableBranchCase{"tbb [pc, r1], r1 = 1", {0xE8DF, 0xF001, 0x0502}, 0, 1, kStart + 4 + 10},
        TableBranchCase{"tbb [pc, r1], r1 = 0", {0xE8DF, 0xF001, 0x0502}, 0, 0, kStart + 4 + 4},
        TableBranchCase{"tbh [pc, r1, lsl #1], r1 = 1",
                        {0xE8DF, 0xF011, 0x0003, 0x0100},
                        0,
                        1,
                        kStart + 4 + 0x200},
        TableBranchCase{
            "tbb [r0, r1], an entry of 0xFF", {0xE8D0, 0xF001}, kBase, 0x7F, kStart + 4 + 0x1FE},
        TableBranchCase{"tbh [r0, r1, lsl #1], an unaligned table",
                        {0xE8D0, 0xF011},
                        kBase + 1,
                        1,
                        kStart + 4 + 2 * 0x8483u}));

// ---- Hints: instructions with no effect, never a fault ---------------------------------------

class CoreMemHintTest : public CoreMemTest, public ::testing::WithParamInterface<MemDecodeCase> {};

// A hint must be dropped without trying the access; an ordinary load from r0 = kUnmapped would end
// in a bus fault.
TEST_P(CoreMemHintTest, DoesNothingEvenAtAnUnmappedAddress) {
  prepare(GetParam().code);
  r(0) = kUnmapped;
  r(1) = 0x1000;
  const State before = cpu.state();
  ASSERT_EQ(steps(1), Exit::Deadline);
  // Each hint is a 32-bit encoding, so PC moves on by 4.
  EXPECT_EQ(r(15), kStart + 4);
  State after = cpu.state();
  // PC is the one register that is meant to change and was checked just above; copying the old
  // value lets the rest be compared in one go.
  after.r[15] = before.r[15];
  EXPECT_EQ(after.r, before.r);
  // Shows that no access was attempted at all, which the missing fault alone would not prove.
  // Setting up the program leaves no entries here because it writes the arrays directly.
  EXPECT_TRUE(bus.accesses.empty());
}

// Covers both signs of offset, the literal and the register forms, since each is a separate
// encoding that could slip through to a real load. The names are empty because this test checks
// behaviour and not the decoder's entry.
INSTANTIATE_TEST_SUITE_P(
    Hints, CoreMemHintTest,
    ::testing::Values(MemDecodeCase{"pld [r0, #8]", {0xF890, 0xF008}, ""},
                      MemDecodeCase{"pld [r0, #-8]", {0xF810, 0xFC08}, ""},
                      MemDecodeCase{"pld [pc, #-8]", {0xF81F, 0xF008}, ""},
                      MemDecodeCase{"pld [r0, r1, lsl #2]", {0xF810, 0xF021}, ""},
                      MemDecodeCase{"pld [r0, sp] (UNPREDICTABLE: no fault)", {0xF810, 0xF00D}, ""},
                      MemDecodeCase{"pli [r0, #8]", {0xF990, 0xF008}, ""},
                      MemDecodeCase{"pli [r0, #-8]", {0xF910, 0xFC08}, ""},
                      MemDecodeCase{"pli [pc, #8]", {0xF99F, 0xF008}, ""},
                      MemDecodeCase{"pli [r0, r1]", {0xF910, 0xF001}, ""},
                      MemDecodeCase{"ldrh pc, [r0, #8]", {0xF8B0, 0xF008}, ""},
                      MemDecodeCase{"ldrsh pc, [r0, #-8]", {0xF930, 0xFC08}, ""},
                      MemDecodeCase{"ldrh pc, [pc, #8]", {0xF8BF, 0xF008}, ""},
                      MemDecodeCase{"ldrsh pc, [r0, r1]", {0xF930, 0xF001}, ""}));

// ---- UNPREDICTABLE register choices this core makes UNDEFINED ----------------------------------

class CoreMemUndefinedTest : public CoreMemTest,
                             public ::testing::WithParamInterface<MemDecodeCase> {};

// The decoder still has to find the normal entry for the instruction; the bad register choice is
// then reported as an undefined instruction when it is stepped.
TEST_P(CoreMemUndefinedTest, FaultsUndefinstrInItsOwnEntry) {
  prepare(GetParam().code);
  // Mapped and word-aligned bases, so that an access made by mistake would succeed and fail the
  // test, instead of being hidden behind a bus or alignment fault.
  r(0) = r(1) = r(2) = kBase;
  const State before = cpu.state();
  EXPECT_STREQ(cpu.decode_at(kStart).name, GetParam().name);
  ASSERT_EQ(steps(1), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::UndefinedInstruction);
  // Includes PC, which must stay on the instruction, and the base registers, which must show no
  // writeback.
  EXPECT_EQ(cpu.state().r, before.r);
}

// Several cases differ from a valid one by a single detail. The 16-bit LDMIA may load its own
// base, but ldm.w with writeback may not. 0xF812 0xFB01 has Rt = 15 like a PLD, yet its
// post-indexed form is not a hint and so counts as a load into PC. An empty list is refused for
// both LDM and PUSH.
INSTANTIATE_TEST_SUITE_P(
    Unpredictable, CoreMemUndefinedTest,
    ::testing::Values(
        MemDecodeCase{"ldr r1, [r1, #4]! (writeback to Rt)", {0xF851, 0x1F04}, "LDR (immediate)"},
        MemDecodeCase{"str r1, [r1], #4 (writeback to Rt)", {0xF841, 0x1B04}, "STR (immediate)"},
        MemDecodeCase{"ldm.w r0!, {r0, r1} (writeback, base in the list)", {0xE8B0, 0x0003}, "LDM"},
        MemDecodeCase{
            "stmdb r0!, {r0, r1} (writeback, base in the list)", {0xE920, 0x0003}, "STMDB"},
        MemDecodeCase{"ldm.w r0, {r1, lr, pc} (LR and PC)", {0xE890, 0xC002}, "LDM"},
        MemDecodeCase{"ldmia r0!, {} (empty list)", {0xC800}, "LDM"},
        MemDecodeCase{"push {} (empty list)", {0xB400}, "PUSH"},
        MemDecodeCase{"ldrd r0, r0, [r2]", {0xE9D2, 0x0000}, "LDRD (immediate)"},
        MemDecodeCase{
            "ldrd r2, r3, [r2], #8 (writeback to Rt)", {0xE8F2, 0x2302}, "LDRD (immediate)"},
        MemDecodeCase{
            "ldrd r0, r1, [pc, #8]! (literal with writeback)", {0xE9FF, 0x0102}, "LDRD (literal)"},
        MemDecodeCase{
            "ldrd's space with P and W clear, no exclusive", {0xE8D1, 0x0F7F}, "LDRD (immediate)"},
        MemDecodeCase{"strex r0, r0, [r1] (Rd is Rt)", {0xE841, 0x0000}, "STREX"},
        MemDecodeCase{"strex r1, r0, [r1] (Rd is Rn)", {0xE841, 0x0100}, "STREX"},
        MemDecodeCase{"ldrb.w sp, [r2]", {0xF892, 0xD000}, "LDRB (immediate)"},
        MemDecodeCase{"ldrb pc, [r2], #1 (not a hint)", {0xF812, 0xFB01}, "LDRB (immediate)"},
        MemDecodeCase{"str.w pc, [r2]", {0xF8C2, 0xF000}, "STR (immediate)"},
        MemDecodeCase{"str.w r1, [pc, #4]", {0xF8CF, 0x1004}, "STR (immediate)"},
        MemDecodeCase{"ldr.w r1, [r2, sp]", {0xF852, 0x100D}, "LDR (register)"},
        MemDecodeCase{"tbb [sp, r1]", {0xE8DD, 0xF001}, "TBB"},
        MemDecodeCase{"push.w {sp} (str sp, [sp, #-4]!)", {0xF84D, 0xDD04}, "PUSH"}));

}  // namespace
}  // namespace core::test
