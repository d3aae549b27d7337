/*
 * Builds the assembly text of a whole Thumb test program from a seed, and supplies the linker
 * script and the names of the printed words. The text is written front to back: start-up, then
 * groups of lines until the body is long enough, then the ending and the data. A group may be a
 * short sequence that prepares its own addresses or amounts, or a single instruction from the
 * emitters, which take a condition suffix so that IT blocks can use them too. One random engine
 * feeds them all, so a draw added, dropped or moved changes the text after it. The body leaves R11
 * alone and pops as much as it pushes; later accesses and the ending rely on that.
 */
#include "tests/core/program/program_generator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

namespace core::program {

// .vectors comes first so that the vector table lands at address 0. The .data section has no
// separate load address and the start-up copies nothing, so whatever loads the image must put
// .data straight into RAM. The two lengths repeat kCodeSize and kRamSize and have to change with
// them.
const char* const kLinkerScript = R"(MEMORY {
  CODE (rx) : ORIGIN = 0x00000000, LENGTH = 64K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) } > CODE
  .data : { *(.data*) } > RAM
}
)";

// Maps a position in the printed output to a name, so its ranges must follow the order in which
// the ending prints. Index 54 is past kFirstBufferWord (47) by 7 words, which gives "buf+0x1C".
// The index is expected to be below kPrintedWords; nothing here checks it.
std::string word_name(unsigned index) {
  if (index < 13) return "R" + std::to_string(index);
  if (index == 13) return "APSR";
  if (index == 14) return "FPSCR";
  if (index < kFirstBufferWord) return "S" + std::to_string(index - kFirstS);
  char buf[16];
  std::snprintf(buf, sizeof buf, "buf+0x%02X", 4 * (index - kFirstBufferWord));
  return buf;
}

namespace {

// R11 holds the middle of the buffer for the whole body: every load and store reaches the
// buffer through it. The body writes every other register but SP, LR and PC.
constexpr std::array<const char*, 12> kWritable = {"r0", "r1", "r2", "r3", "r4",  "r5",
                                                   "r6", "r7", "r8", "r9", "r10", "r12"};
// R11 may be read though not written, so the buffer's address can flow into results. The first
// eight entries of this table and of kWritable are the low registers, which the u(8) lookups
// depend on.
constexpr std::array<const char*, 13> kReadable = {"r0", "r1", "r2", "r3",  "r4",  "r5", "r6",
                                                   "r7", "r8", "r9", "r10", "r11", "r12"};
// The order matters: each condition sits next to its inverse, at an even and an odd index, so that
// it_block() can invert one by flipping the low bit ("ge" is 10, "lt" is 11).
constexpr std::array<const char*, 14> kConditions = {"eq", "ne", "cs", "cc", "mi", "pl", "vs",
                                                     "vc", "hi", "ls", "ge", "lt", "gt", "le"};
// Operands worth having: zeros, ones, limits, halves, sign bits.
constexpr std::array<std::uint32_t, 14> kWords = {
    0u,          1u,          0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x0000FFFFu, 0xFFFF0000u,
    0x00008000u, 0x7FFF7FFFu, 0x80008000u, 0x0000007Fu, 0x00000080u, 0x7F7F7F7Fu, 0x80808080u};
// Single-precision values whose handling differs: zeros, denormals, infinities, NaNs (quiet
// and signalling), ones, the largest finite, values that round, integers' limits.
constexpr std::array<std::uint32_t, 18> kFloats = {
    0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F800000u, 0xFF800000u,
    0x7FC00000u, 0x7F800001u, 0xFFA00000u, 0x3F800000u, 0xBF800000u, 0x7F7FFFFFu,
    0x4B000001u, 0x3F000000u, 0x4F000000u, 0xCF000000u, 0x3FC00000u, 0x00800000u};
// VMOV.F32 can encode only plus or minus m/16 times a power of two, with m from 16 to 31 and the
// exponent from -3 to 4. So 0.125 and 31.0 are the limits of magnitude, and 0.0 has no encoding.
constexpr std::array<const char*, 12> kFpImmediates = {
    "1.0", "-1.0", "0.5", "2.0", "-0.125", "31.0", "1.5", "-3.0", "0.25", "10.0", "-16.0", "0.75"};

class Generator {
 public:
  Generator(std::uint32_t seed, bool fp) : rng_(seed), fp_(fp) {}

  std::string program(unsigned instructions);

 private:
  // A number from 0 to n - 1. n must not be zero, as it is the divisor.
  unsigned u(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  bool chance(unsigned percent) { return u(100) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& a) {
    return a[u(N)];
  }
  // Destinations come from rd() and sources from rn(). Using rn() for a register that gets written
  // could pick R11, and the loads and stores after it would miss the buffer.
  std::string rd() { return pick(kWritable); }
  std::string rn() { return pick(kReadable); }
  std::string lo() { return kWritable[u(8)]; }
  std::string sreg() { return "s" + std::to_string(u(32)); }
  // The flag-setting suffix, half the time. It goes before the condition, as unified syntax wants:
  // "adds" under eq is "addseq".
  std::string s() { return chance(50) ? "s" : ""; }
  // Two different writable registers.
  std::pair<std::string, std::string> pair() {
    const unsigned a = u(kWritable.size());
    // The step from a is 1 to 11 in a table of 12, so it never comes back to a. With a = 10 and a
    // draw of 5, b is 16 % 12 = 4.
    const unsigned b = (a + 1 + u(kWritable.size() - 1)) % kWritable.size();
    return {kWritable[a], kWritable[b]};
  }
  // Two different writable registers as a register list, in ascending order.
  std::string two_in_order() {
    const unsigned a = u(kWritable.size());
    const unsigned b = (a + 1 + u(kWritable.size() - 1)) % kWritable.size();
    // kWritable is in register order, so the smaller index is the lower register.
    return std::string(kWritable[std::min(a, b)]) + ", " + kWritable[std::max(a, b)];
  }
  static std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
  }
  std::uint32_t word() { return chance(40) ? pick(kWords) : static_cast<std::uint32_t>(rng_()); }
  // The special values are a tiny share of all 32-bit patterns and would hardly turn up in uniform
  // draws, hence the table more than half the time.
  std::uint32_t single() { return chance(60) ? pick(kFloats) : static_cast<std::uint32_t>(rng_()); }
  // A constant ThumbExpandImm can make: a byte alone, repeated in halfwords or words, or
  // rotated with its top bit set.
  std::string modified_immediate() {
    // With b = 0xAB the first four cases give 0xAB, 0xAB00AB, 0xAB00AB00 and 0xABABABAB.
    const std::uint32_t b = u(256);
    switch (u(5)) {
      case 0:
        return "#" + hex(b);
      case 1:
        return "#" + hex(b << 16 | b);
      case 2:
        return "#" + hex(b << 24 | b << 8);
      case 3:
        return "#" + hex(b * 0x01010101u);
      default: {
        // ThumbExpandImm rotates right by 8 to 31, which for a byte is a left shift by 24 down to
        // 1. The top bit has to be set because the encoding implies it. With b = 0x12 and a shift
        // of 4 the result is 0x920.
        const std::uint32_t v = (b | 0x80u) << (u(24) + 1);
        return "#" + hex(v);
      }
    }
  }
  // An optional shift of a register operand: every kind, the amounts at their limits often.
  std::string shift() {
    switch (u(7)) {
      case 0:
        // LSL stops at 31 and starts at 1, since LSL #0 is no shift at all. LSR and ASR go up to
        // 32, and ROR has no zero amount because that encoding means RRX.
        return ", lsl #" + std::to_string(1 + u(31));
      case 1:
        return ", lsr #" + std::to_string(chance(30) ? 32 : 1 + u(32));
      case 2:
        return ", asr #" + std::to_string(chance(30) ? 32 : 1 + u(32));
      case 3:
        return ", ror #" + std::to_string(1 + u(31));
      case 4:
        return ", rrx";
      default:
        return "";
    }
  }
  std::string rotation() {
    static constexpr std::array<const char*, 4> r = {"", ", ror #8", ", ror #16", ", ror #24"};
    return pick(r);
  }
  // A buffer offset from R11 for an access of `size` bytes, aligned or not.
  int offset(unsigned size, bool aligned) {
    // The buffer is 256 bytes and R11 points at its byte 128. For a word the draw is 0 to 252, so
    // the offset is -128 to 124 and the last byte touched is at 127. Clearing the low bits rounds
    // downwards for negative offsets too (-5 becomes -8), so an aligned offset cannot drop below
    // -128.
    const int o = static_cast<int>(u(256 - size + 1)) - 128;
    return aligned ? o & ~static_cast<int>(size - 1) : o;
  }
  std::string address(unsigned size, bool aligned) {
    return "[r11, #" + std::to_string(offset(size, aligned)) + "]";
  }

  // One instruction that may be made conditional (`c` is its condition inside an IT block,
  // empty outside).
  std::string conditional(const std::string& c);
  std::string data_processing(const std::string& c);
  std::string multiply(const std::string& c);
  std::string dsp(const std::string& c);
  std::string bits(const std::string& c);
  std::string load_store(const std::string& c);
  std::string floating_point(const std::string& c);
  // A group of instructions that is not conditional as a whole.
  std::vector<std::string> group();
  std::vector<std::string> it_block();

  std::mt19937 rng_;
  bool fp_;  // FP instructions in the body
  // Numbers the forward-branch labels. It is never reset, so that no label is defined twice in a
  // program.
  unsigned labels_ = 0;
};

std::string Generator::data_processing(const std::string& c) {
  static constexpr std::array<const char*, 10> ops = {"and", "orr", "eor", "bic", "orn",
                                                      "add", "adc", "sub", "sbc", "rsb"};
  static constexpr std::array<const char*, 4> shifts = {"lsl", "lsr", "asr", "ror"};
  static constexpr std::array<const char*, 4> tests = {"cmp", "cmn", "tst", "teq"};
  switch (u(12)) {
    case 0:
    case 1:
      return std::string(pick(ops)) + s() + c + " " + rd() + ", " + rn() + ", " + rn() + shift();
    case 2:
    case 3:
      return std::string(pick(ops)) + s() + c + " " + rd() + ", " + rn() + ", " +
             modified_immediate();
    case 4:  // the 16-bit forms where they exist
      // Values below 8 fit the 3-bit immediate of the 16-bit form with two registers; values up to
      // 255 fit the 8-bit one, which needs Rd and Rn to be the same low register.
      return std::string(chance(50) ? "add" : "sub") + s() + c + " " + rd() + ", " + rn() + ", #" +
             std::to_string(u(chance(50) ? 8 : 256));
    case 5:
      // These take a plain 12-bit immediate and have no flag-setting form, so s() is not used.
      return std::string(chance(50) ? "addw" : "subw") + c + " " + rd() + ", " + rn() + ", #" +
             std::to_string(u(4096));
    case 6:
      switch (u(4)) {
        case 0:
          return std::string(chance(50) ? "mov" : "mvn") + s() + c + " " + rd() + ", " +
                 modified_immediate();
        case 1:
          return std::string(chance(50) ? "movw" : "movt") + c + " " + rd() + ", #" +
                 std::to_string(u(65536));
        case 2:
          return "mvn" + s() + c + " " + rd() + ", " + rn() + shift();
        default:
          return "mov" + s() + c + " " + rd() + ", " + rn();
      }
    case 7: {
      const std::string op = pick(shifts);
      // The same limits as in shift(): LSR and ASR reach 32, LSL and ROR stop at 31.
      const unsigned amount = op == "lsl" || op == "ror" ? 1 + u(31) : 1 + u(32);
      return op + s() + c + " " + rd() + ", " + rn() + ", #" + std::to_string(amount);
    }
    case 8:
      return std::string(pick(shifts)) + s() + c + " " + rd() + ", " + rn() + ", " + rn();
    case 9:
      return "rrx" + s() + c + " " + rd() + ", " + rn();
    case 10:
      return std::string(pick(tests)) + c + " " + rn() + ", " + rn() + shift();
    default:
      return std::string(pick(tests)) + c + " " + rn() + ", " + modified_immediate();
  }
}

std::string Generator::multiply(const std::string& c) {
  switch (u(6)) {
    case 0:
      return "mul" + c + " " + rd() + ", " + rn() + ", " + rn();
    case 1: {  // the 16-bit MULS: Rd is also the second operand
      const std::string d = lo();
      // The 16-bit multiply sets the flags outside an IT block and leaves them alone inside one,
      // so the S goes when there is a condition.
      if (!c.empty()) return "mul" + c + " " + d + ", " + lo() + ", " + d;
      return "muls " + d + ", " + lo() + ", " + d;
    }
    case 2:
      return std::string(chance(50) ? "mla" : "mls") + c + " " + rd() + ", " + rn() + ", " + rn() +
             ", " + rn();
    case 3: {
      static constexpr std::array<const char*, 5> longs = {"umull", "smull", "umlal", "smlal",
                                                           "umaal"};
      // The two halves of a long result must go to different registers; the same one twice is
      // UNPREDICTABLE.
      const auto [lo_, hi] = pair();
      return std::string(pick(longs)) + c + " " + lo_ + ", " + hi + ", " + rn() + ", " + rn();
    }
    default:
      // The divisor may well be zero. The start-up does not write CCR, and with DIV_0_TRP clear
      // the quotient is then 0 instead of a fault.
      return std::string(chance(50) ? "sdiv" : "udiv") + c + " " + rd() + ", " + rn() + ", " + rn();
  }
}

std::string Generator::dsp(const std::string& c) {
  static constexpr std::array<const char*, 2> xy = {"b", "t"};
  static constexpr std::array<const char*, 6> prefixes = {"s", "q", "sh", "u", "uq", "uh"};
  static constexpr std::array<const char*, 6> simd = {"add16", "asx",  "sax",
                                                      "sub16", "add8", "sub8"};
  static constexpr std::array<const char*, 4> saturating = {"qadd", "qsub", "qdadd", "qdsub"};
  const std::string x = chance(50) ? "x" : "";
  switch (u(14)) {
    case 0:
      return "smul" + std::string(pick(xy)) + pick(xy) + c + " " + rd() + ", " + rn() + ", " + rn();
    case 1:
      return "smulw" + std::string(pick(xy)) + c + " " + rd() + ", " + rn() + ", " + rn();
    case 2:
      return "smla" + std::string(pick(xy)) + pick(xy) + c + " " + rd() + ", " + rn() + ", " +
             rn() + ", " + rn();
    case 3:
      return "smlaw" + std::string(pick(xy)) + c + " " + rd() + ", " + rn() + ", " + rn() + ", " +
             rn();
    case 4: {
      const auto [l, h] = pair();
      switch (u(3)) {
        case 0:
          return "smlal" + std::string(pick(xy)) + pick(xy) + c + " " + l + ", " + h + ", " + rn() +
                 ", " + rn();
        case 1:
          return "smlald" + x + c + " " + l + ", " + h + ", " + rn() + ", " + rn();
        default:
          return "smlsld" + x + c + " " + l + ", " + h + ", " + rn() + ", " + rn();
      }
    }
    case 5: {
      static constexpr std::array<const char*, 4> dual = {"smlad", "smlsd", "smuad", "smusd"};
      const std::string op = pick(dual);
      // SMLAD and SMLSD add to a fourth register; SMUAD and SMUSD have no such operand and would
      // not assemble with one.
      const std::string acc = op == "smlad" || op == "smlsd" ? ", " + rn() : "";
      return op + x + c + " " + rd() + ", " + rn() + ", " + rn() + acc;
    }
    case 6: {
      static constexpr std::array<const char*, 3> most = {"smmul", "smmla", "smmls"};
      const std::string op = pick(most);
      const std::string acc = op == "smmul" ? "" : ", " + rn();
      return op + (chance(50) ? "r" : "") + c + " " + rd() + ", " + rn() + ", " + rn() + acc;
    }
    case 7:
    case 8:
      // Each of the six prefixes goes with each of the six operations, as in "uh" + "sub8". The
      // plain "s" and "u" forms also write the GE flags, which SEL below reads.
      return std::string(pick(prefixes)) + pick(simd) + c + " " + rd() + ", " + rn() + ", " + rn();
    case 9:
      switch (u(3)) {
        case 0:
          return "sel" + c + " " + rd() + ", " + rn() + ", " + rn();
        case 1:
          return "usad8" + c + " " + rd() + ", " + rn() + ", " + rn();
        default:
          return "usada8" + c + " " + rd() + ", " + rn() + ", " + rn() + ", " + rn();
      }
    case 10:
      return std::string(pick(saturating)) + c + " " + rd() + ", " + rn() + ", " + rn();
    case 11:
      switch (u(4)) {
        case 0:
          // A signed saturation width is 1 to 32 and an unsigned one 0 to 31; for the halfword
          // pairs it is 1 to 16 and 0 to 15. ASR starts at 1 because a zero amount there is not an
          // ASR in the encoding.
          return "ssat" + c + " " + rd() + ", #" + std::to_string(1 + u(32)) + ", " + rn() +
                 (chance(50) ? ", lsl #" + std::to_string(u(32))
                             : ", asr #" + std::to_string(1 + u(31)));
        case 1:
          return "usat" + c + " " + rd() + ", #" + std::to_string(u(32)) + ", " + rn() +
                 (chance(50) ? ", lsl #" + std::to_string(u(32))
                             : ", asr #" + std::to_string(1 + u(31)));
        case 2:
          return "ssat16" + c + " " + rd() + ", #" + std::to_string(1 + u(16)) + ", " + rn();
        default:
          return "usat16" + c + " " + rd() + ", #" + std::to_string(u(16)) + ", " + rn();
      }
    case 12: {
      static constexpr std::array<const char*, 6> extend = {"sxtb", "sxth",   "uxtb",
                                                            "uxth", "sxtb16", "uxtb16"};
      const std::string op = pick(extend);
      // The accumulating name is made by putting an "a" after the first three letters: "sxtb16"
      // becomes "sxtab16".
      if (chance(50)) return op + c + " " + rd() + ", " + rn() + rotation();
      // The accumulating forms: SXTAB and its kin.
      return op.substr(0, 3) + "a" + op.substr(3) + c + " " + rd() + ", " + rn() + ", " + rn() +
             rotation();
    }
    default:
      if (chance(50)) {
        return "pkhbt" + c + " " + rd() + ", " + rn() + ", " + rn() + ", lsl #" +
               std::to_string(u(32));
      }
      // PKHTB shifts right by 1 to 32, PKHBT left by 0 to 31.
      return "pkhtb" + c + " " + rd() + ", " + rn() + ", " + rn() + ", asr #" +
             std::to_string(1 + u(32));
  }
}

std::string Generator::bits(const std::string& c) {
  static constexpr std::array<const char*, 5> unary = {"clz", "rbit", "rev", "rev16", "revsh"};
  const unsigned lsb = u(32);
  // Keeps the field inside the register, lsb + width being at most 32. With lsb = 20 the width is
  // 1 to 12; with lsb = 31 it can only be 1.
  const std::string width = std::to_string(1 + u(32 - lsb));
  switch (u(5)) {
    case 0:
    case 1:
      return std::string(pick(unary)) + c + " " + rd() + ", " + rn();
    case 2:
      return "bfi" + c + " " + rd() + ", " + rn() + ", #" + std::to_string(lsb) + ", #" + width;
    case 3:
      return "bfc" + c + " " + rd() + ", #" + std::to_string(lsb) + ", #" + width;
    default:
      return std::string(chance(50) ? "ubfx" : "sbfx") + c + " " + rd() + ", " + rn() + ", #" +
             std::to_string(lsb) + ", #" + width;
  }
}

std::string Generator::load_store(const std::string& c) {
  static constexpr std::array<const char*, 5> loads = {"ldr", "ldrb", "ldrh", "ldrsb", "ldrsh"};
  // Runs parallel to loads, by index, as store_sizes does to stores. A wrong size would let
  // offset() pick an access that crosses the end of the buffer.
  static constexpr std::array<unsigned, 5> load_sizes = {4, 1, 2, 1, 2};
  static constexpr std::array<const char*, 3> stores = {"str", "strb", "strh"};
  static constexpr std::array<unsigned, 3> store_sizes = {4, 1, 2};
  // Without FP the draw stops at 2, so VLDR and VSTR in the default case are not reached.
  switch (u(fp_ ? 4 : 3)) {
    case 0: {
      const unsigned k = u(loads.size());
      // Word and halfword accesses may be unaligned (CCR.UNALIGN_TRP is clear).
      return std::string(loads[k]) + c + " " + rd() + ", " + address(load_sizes[k], chance(70));
    }
    case 1: {
      const unsigned k = u(stores.size());
      return std::string(stores[k]) + c + " " + rn() + ", " + address(store_sizes[k], chance(70));
    }
    case 2: {
      // The draw gives -32 to 30 words, so -128 to 120 bytes, and the second word ends at byte
      // 127. The offset stays a multiple of 4 because LDRD and STRD fault on unaligned addresses
      // whatever CCR says.
      const int o = (static_cast<int>(u(63)) - 32) * 4;  // both words in the buffer
      // LDRD needs two different destinations. STRD may store the same register twice, so it draws
      // its own from rn().
      const auto [t, t2] = pair();
      if (chance(50))
        return "ldrd" + c + " " + t + ", " + t2 + ", [r11, #" + std::to_string(o) + "]";
      return "strd" + c + " " + rn() + ", " + rn() + ", [r11, #" + std::to_string(o) + "]";
    }
    default:
      // Always aligned: unlike LDR, VLDR and VSTR fault on an address that is not a multiple of 4.
      return std::string(chance(50) ? "vldr" : "vstr") + c + " " + sreg() + ", " + address(4, true);
  }
}

std::string Generator::floating_point(const std::string& c) {
  static constexpr std::array<const char*, 5> binary = {"vadd", "vsub", "vmul", "vdiv", "vnmul"};
  static constexpr std::array<const char*, 8> accumulate = {"vmla", "vmls", "vnmla", "vnmls",
                                                            "vfma", "vfms", "vfnma", "vfnms"};
  static constexpr std::array<const char*, 4> unary = {"vabs", "vneg", "vsqrt", "vmov"};
  static constexpr std::array<const char*, 4> fixed = {"s16", "u16", "s32", "u32"};
  switch (u(12)) {
    case 0:
    case 1:
      return std::string(pick(binary)) + c + ".f32 " + sreg() + ", " + sreg() + ", " + sreg();
    case 2:
      return std::string(pick(accumulate)) + c + ".f32 " + sreg() + ", " + sreg() + ", " + sreg();
    case 3:
      return std::string(pick(unary)) + c + ".f32 " + sreg() + ", " + sreg();
    case 4:
      return "vmov" + c + ".f32 " + sreg() + ", #" + pick(kFpImmediates);
    case 5:
      switch (u(4)) {
        case 0:
          return "vmov" + c + " " + sreg() + ", " + rn();
        case 1:
          return "vmov" + c + " " + rd() + ", " + sreg();
        case 2: {
          const auto [a, b] = pair();
          // The two single registers must be consecutive, so the first stops at s30.
          const unsigned m = u(31);
          return "vmov" + c + " " + a + ", " + b + ", s" + std::to_string(m) + ", s" +
                 std::to_string(m + 1);
        }
        default: {
          const unsigned m = u(31);
          return "vmov" + c + " s" + std::to_string(m) + ", s" + std::to_string(m + 1) + ", " +
                 rn() + ", " + rn();
        }
      }
    case 6:
      return std::string(chance(50) ? "vcmp" : "vcmpe") + c + ".f32 " + sreg() + ", " +
             (chance(25) ? std::string("#0") : sreg());
    case 7:
      switch (u(3)) {
        case 0:  // to an integer: towards zero
          return "vcvt" + c + (chance(50) ? ".s32" : ".u32") + ".f32 " + sreg() + ", " + sreg();
        case 1:  // to an integer: FPSCR's rounding
          return "vcvtr" + c + (chance(50) ? ".s32" : ".u32") + ".f32 " + sreg() + ", " + sreg();
        default:  // from an integer
          return "vcvt" + c + ".f32" + (chance(50) ? ".s32 " : ".u32 ") + sreg() + ", " + sreg();
      }
    case 8: {  // fixed point, both ways, in place
      const std::string type = pick(fixed);
      // The second character tells the sizes apart: '1' in "s16" and "u16", '3' in "s32" and
      // "u32".
      const unsigned size = type[1] == '1' ? 16 : 32;
      // The 16-bit formats allow 0 to 16 fraction bits, the 32-bit ones 1 to 32.
      const std::string fbits = std::to_string(size == 16 ? u(17) : 1 + u(32));
      // One register serves as source and destination, since the encoding has room for just one.
      const std::string d = sreg();
      if (chance(50)) return "vcvt" + c + "." + type + ".f32 " + d + ", " + d + ", #" + fbits;
      return "vcvt" + c + ".f32." + type + " " + d + ", " + d + ", #" + fbits;
    }
    case 9:  // half precision, either half
      return std::string(chance(50) ? "vcvtb" : "vcvtt") + c +
             (chance(50) ? ".f16.f32 " : ".f32.f16 ") + sreg() + ", " + sreg();
    case 10:
      return "vmrs" + c + " " + rd() + ", fpscr";
    default:
      return load_store(c);
  }
}

std::string Generator::conditional(const std::string& c) {
  // The two extra values exist only with FP, so floating_point() is not called without it. What
  // the emitters return must be one instruction that is allowed anywhere in an IT block, so no
  // branches or labels belong here.
  switch (u(fp_ ? 10 : 8)) {
    case 0:
    case 1:
    case 2:
      return data_processing(c);
    case 3:
      return multiply(c);
    case 4:
    case 5:
      return dsp(c);
    case 6:
      return bits(c);
    case 7:
      return load_store(c);
    default:
      return floating_point(c);
  }
}

std::vector<std::string> Generator::it_block() {
  const std::string cond = pick(kConditions);
  // The inverse condition: the low bit flipped.
  const unsigned index = static_cast<unsigned>(
      std::find(kConditions.begin(), kConditions.end(), cond) - kConditions.begin());
  // "hi" is at 8, and 8 ^ 1 = 9 is "ls".
  const std::string inverse = kConditions[index ^ 1u];
  // An IT instruction covers at most four instructions.
  const unsigned length = 1 + u(4);
  std::string mask = "it";
  std::vector<std::string> body = {conditional(cond)};
  for (unsigned i = 1; i < length; ++i) {
    // The first instruction is implied by "it", so letters are added from the second on: then,
    // else gives "itte". Each condition is tested against the flags of that moment, and an
    // instruction in the block may change them, so instructions from both sides can run.
    const bool then = chance(50);
    mask += then ? "t" : "e";
    body.push_back(conditional(then ? cond : inverse));
  }
  std::vector<std::string> lines = {mask + " " + cond};
  lines.insert(lines.end(), body.begin(), body.end());
  return lines;
}

std::vector<std::string> Generator::group() {
  switch (u(12)) {
    case 0:
      return it_block();
    case 1: {  // a shift by a register holding a small amount, 32 and beyond included
      static constexpr std::array<const char*, 4> shifts = {"lsl", "lsr", "asr", "ror"};
      const std::string amount = rd();
      // Register shifts use the low byte of the amount, which in a random register is 32 or more
      // for 224 of its 256 values. An amount from 0 to 40 falls on both sides of 32 instead.
      return {"movs " + amount + ", #" + std::to_string(u(41)),
              std::string(pick(shifts)) + s() + " " + rd() + ", " + rn() + ", " + amount};
    }
    case 2: {  // register offsets, 16-bit forms from a low base
      static constexpr std::array<const char*, 8> ops = {"ldr",   "ldrh", "ldrb", "ldrsb",
                                                         "ldrsh", "str",  "strh", "strb"};
      const std::string base = lo();
      // The index has to differ from the base, or the AND that masks it would overwrite the
      // address just computed.
      std::string index = lo();
      while (index == base) index = lo();
      const std::string op = pick(ops);
      const std::string t = op[0] == 'l' ? lo() : kReadable[u(8)];
      if (chance(50)) {
        // The base is the start of the buffer and the masked index at most 127, so a word ends at
        // byte 130 of 256 at the latest. Odd indexes give unaligned accesses.
        return {"sub " + base + ", r11, #128", "and " + index + ", " + rn() + ", #127",
                op + " " + t + ", [" + base + ", " + index + "]"};
      }
      return {"and " + index + ", " + rn() + ", #63",
              op + " " + rd() + ", [r11, " + index + ", lsl #" + std::to_string(u(2)) + "]"};
    }
    case 3: {  // immediate offsets from a low base: the 16-bit forms
      static constexpr std::array<const char*, 6> ops = {"ldr", "ldrh", "ldrb",
                                                         "str", "strh", "strb"};
      const unsigned k = u(ops.size());
      // Both halves of the table go word, halfword, byte: k = 4 is "strh", and 4 % 3 = 1 gives 2
      // bytes. The 16-bit forms scale a 5-bit immediate by that size, hence u(32) * size.
      const unsigned size = k % 3 == 0 ? 4 : k % 3 == 1 ? 2 : 1;
      const std::string base = lo();
      return {"sub " + base + ", r11, #128", std::string(ops[k]) + " " + lo() + ", [" + base +
                                                 ", #" + std::to_string(u(32) * size) + "]"};
    }
    case 4: {  // pre- and post-indexed with writeback
      // Base and data register must differ: a writeback to the register being loaded or stored is
      // UNPREDICTABLE.
      auto [base, t] = pair();
      const std::string op = chance(50) ? "ldr" : "str";
      // Start and step are each -32 to 32, so their sum stays within 64 bytes of R11.
      const int start = static_cast<int>(u(17)) * 4 - 32;
      const std::string step = std::to_string((static_cast<int>(u(17)) - 8) * 4);
      return {"add " + base + ", r11, #" + std::to_string(start),
              chance(50) ? op + " " + t + ", [" + base + ", #" + step + "]!"
                         : op + " " + t + ", [" + base + "], #" + step};
    }
    case 5: {  // LDM/STM, both directions, with and without writeback
      const std::string base = rd();
      std::string list;
      unsigned count = 0;
      for (const char* r : kWritable) {
        // The base stays out of the list because loading it together with a writeback is
        // UNPREDICTABLE.
        if (r != base && chance(30)) {
          list += (count++ ? ", " : "") + std::string(r);
        }
      }
      // The 32-bit LDM and STM need at least two registers. The fallback has no writeback, so R11
      // keeps its value.
      if (count < 2) return {"stmia r11, {r0, r1}"};
      static constexpr std::array<const char*, 4> ops = {"ldmia", "stmia", "ldmdb", "stmdb"};
      const std::string op = pick(ops);
      // At most 11 registers, 44 bytes, are moved. Going up from -64 ends below -20 and going down
      // from 64 ends at 20, both inside the buffer.
      const int start = op.ends_with("ia") ? -64 : 64;
      return {"add " + base + ", r11, #" + std::to_string(start),
              op + " " + base + (chance(50) ? "!" : "") + ", {" + list + "}"};
    }
    case 6: {  // PUSH and POP of as many registers, and VPUSH and VPOP
      if (fp_ && chance(50)) {
        // The first register is at most 32 - n, so the range ends at s31 or before: n = 5 allows
        // s27-s31. Popping as many as were pushed restores SP, while a different range moves
        // values between registers.
        const unsigned n = 2 + u(4), first = u(32 - n + 1), second = u(32 - n + 1);
        const auto range = [](unsigned a, unsigned k) {
          return "{s" + std::to_string(a) + "-s" + std::to_string(a + k - 1) + "}";
        };
        return {"vpush " + range(first, n), "vpop " + range(second, n)};
      }
      return {"push {" + two_in_order() + "}", "pop {" + two_in_order() + "}"};
    }
    case 7:  // a literal
      return {"ldr " + rd() + ", =" + hex(word())};
    case 8: {  // a forward branch over a few instructions
      const std::string label = ".Lf" + std::to_string(labels_++);
      std::vector<std::string> lines;
      if (chance(30)) {
        // CBZ and CBNZ take low registers only and branch forwards only, over 126 bytes at most;
        // three instructions are 12 at most.
        lines.push_back(std::string(chance(50) ? "cbz " : "cbnz ") + lo() + ", " + label);
      } else {
        lines.push_back("b" + std::string(pick(kConditions)) + " " + label);
      }
      const unsigned n = 1 + u(3);
      // The skipped instructions come from conditional(), which never touches the stack, so taking
      // the branch cannot leave a push without its pop.
      for (unsigned i = 0; i < n; ++i) lines.push_back(conditional(""));
      lines.push_back(label + ":");
      return lines;
    }
    case 9:  // FP compare, its flags to APSR
      if (!fp_) return {conditional("")};
      // The compare sets the flags in FPSCR only; the VMRS copies them to APSR, where later
      // conditions can see them.
      return {std::string(chance(50) ? "vcmp" : "vcmpe") + ".f32 " + sreg() + ", " + sreg(),
              "vmrs APSR_nzcv, fpscr"};
    case 10: {  // the flags and FPSCR written from registers
      if (!fp_ || chance(50)) {
        static constexpr std::array<const char*, 3> fields = {"APSR_nzcvq", "APSR_g",
                                                              "APSR_nzcvqg"};
        const std::string r = rd();
        return {"msr " + std::string(pick(fields)) + ", " + rn(), "mrs " + r + ", apsr"};
      }
      const std::string r = rd();
      // The same mask as for the start-up's FPSCR in program(); the two should stay alike.
      return {"ldr " + r + ", =" + hex(static_cast<std::uint32_t>(rng_()) & 0xF7C0009Fu),
              "vmsr fpscr, " + r};
    }
    default:
      return {conditional("")};
  }
}

// One literal pool, after the fault handler, serves the whole text from the first load of the
// start-up on. LDR reaches a literal at most 4095 bytes ahead, which limits how many instructions
// the body can have.
std::string Generator::program(unsigned instructions) {
  std::ostringstream out;
  out << ".syntax unified\n.thumb\n\n"
         "@ Vectors: the stack, reset, and every fault to the fault handler.\n"
         ".section .vectors, \"a\"\n"
         ".word stack_top\n.word reset + 1\n";
  // Entries 2 to 15; the first two are the stack and reset. The + 1 sets the Thumb bit, which a
  // vector needs on a core that runs Thumb only.
  for (int v = 2; v < 16; ++v) out << ".word fault + 1\n";

  // The FPU must be open before the first VMSR, and DSB and ISB make the CPACR write take effect
  // by then. R0 is the scratch register throughout, so the general registers are loaded last, by
  // an LDM that replaces R0 itself. The loads after the MSR leave the flags as set.
  out << "\n.text\n.thumb_func\nreset:\n"
         "  ldr r0, =0xE000ED88  @ CPACR: CP10 and CP11 fully open\n"
         "  ldr r1, [r0]\n"
         "  orr r1, r1, #0x00F00000\n"
         "  str r1, [r0]\n"
         "  dsb\n  isb\n"
         "  ldr r0, ="
      << hex(static_cast<std::uint32_t>(rng_()) & 0xF7C0009Fu)
      << "\n"
         "  vmsr fpscr, r0\n"
         "  ldr r0, ="
      << hex(static_cast<std::uint32_t>(rng_()) & 0xF80F0000u)
      << "\n"
         "  msr APSR_nzcvqg, r0\n"
         "  ldr r0, =init_s\n  vldmia r0, {s0-s31}\n"
         "  ldr r0, =init_r\n  ldmia r0, {r0-r12}\n\n"
         ".global body\nbody:\n";
  unsigned n = 0;
  // Groups are not cut short, so the body may run a little over: at 9 of 10, an IT block of four
  // adds five and ends at 14. The IT instruction counts, labels do not.
  while (n < instructions) {
    for (const std::string& line : group()) {
      out << (line.ends_with(":") ? "" : "  ") << line << "\n";
      if (!line.ends_with(":")) ++n;
    }
  }
  // The registers are saved first because R0 and R1 then carry APSR and FPSCR, and nothing before
  // the MRS changes the flags. Below the saved words SP points at S0-S31 (128 bytes), then APSR
  // and FPSCR (8), then R0-R12 at 136. R7 keeps that address since print_words uses R0 to R6. The
  // print order must match word_name().
  out << ".global body_end\nbody_end:\n"
         "  push {r0-r12}\n"
         "  mrs r0, apsr\n"
         "  vmrs r1, fpscr\n"
         "  push {r0, r1}\n"
         "  vpush {s0-s31}\n"
         "  mov r7, sp\n"
         "  add r4, r7, #136  @ R0-R12\n  movs r5, #13\n  bl print_words\n"
         "  add r4, r7, #128  @ APSR, FPSCR\n  movs r5, #2\n  bl print_words\n"
         "  mov r4, r7        @ S0-S31\n  movs r5, #32\n  bl print_words\n"
         "  ldr r4, =buf\n  movs r5, #"
      << kBufferWords
      << "\n  bl print_words\n"
         "exit:\n"
         "  movs r0, #0x18    @ SYS_EXIT, application exit\n"
         "  ldr r1, =0x20026\n"
         "  bkpt 0xab\n"
         "  b .\n\n"
         "@ Prints R5 words from R4 on, one a line, in hex (SYS_WRITE0).\n"
         "print_words:\n"
         "  push {lr}\n"
         "  ldr r6, =digits\n"
         "1:\n"
         "  ldr r2, [r4], #4\n"
         "  ldr r1, =line\n"
         "  movs r3, #28\n"
         "2:\n"
         "  lsr r0, r2, r3\n"
         "  and r0, r0, #15\n"
         "  ldrb r0, [r6, r0]\n"
         "  strb r0, [r1], #1\n"
         "  subs r3, r3, #4\n"
         "  bpl 2b\n"
         "  movs r0, #10\n"
         "  strb r0, [r1]\n"
         "  movs r0, #0\n"
         "  strb r0, [r1, #1]\n"
         "  movs r0, #4\n"
         "  ldr r1, =line\n"
         "  bkpt 0xab\n"
         "  subs r5, r5, #1\n"
         "  bne 1b\n"
         "  pop {pc}\n\n"
         ".thumb_func\nfault:\n"
         "  movs r0, #4\n"
         "  ldr r1, =fault_text\n"
         "  bkpt 0xab\n"
         "  b exit\n"
         ".ltorg\n\n"
         "digits: .ascii \"0123456789abcdef\"\n"
         "fault_text: .asciz \"fault\\n\"\n"
         ".align 2\ninit_r:\n";
  for (unsigned i = 0; i < 13; ++i) {
    // R11 gets the middle of the buffer, half of its 256 bytes. That 128 and the ranges in
    // offset() and group() assume kBufferWords is 64.
    out << "  .word " << (i == 11 ? std::string("buf + 128") : hex(word())) << "\n";
  }
  out << "init_s:\n";
  for (unsigned i = 0; i < 32; ++i) out << "  .word " << hex(single()) << "\n";
  // Aligned to 8 bytes, so an aligned offset from R11 is an aligned address.
  out << "\n.data\n.align 3\nbuf:\n";
  for (unsigned i = 0; i < kBufferWords; ++i) out << "  .word " << hex(word()) << "\n";
  // A printed line takes 10 of the 12 bytes: eight digits, a newline and the terminating zero. The
  // ending needs 192 bytes of the stack: 188 for the saved state and 4 for LR in print_words.
  out << "line: .space 12\n"
         ".align 3\n.space 512\nstack_top:\n";
  return out.str();
}

}  // namespace

std::string generate_program(std::uint32_t seed, unsigned instructions, bool fp) {
  // A new generator each time, so calls share no state. With the same seed a larger count extends
  // the same body, but the initial registers and buffer are drawn after it and change too.
  // Switching fp changes the draws themselves, not just the FP lines.
  return Generator(seed, fp).program(instructions);
}

}  // namespace core::program
