// FPv4-SP data processing instruction by instruction: each case runs one instruction on S0 (the
// destination, and the accumulator or fixed-point operand), S1 and S2 with an FPSCR, and checks
// S0 and the FPSCR after it (flags and, for the comparisons, NZCV). The cases are where the
// architecture has its own rules: NaN propagation and the default NaN, flush-to-zero of inputs
// and results, tininess before rounding, each rounding mode on ties, saturating conversions,
// the fixed-point and half-precision conversions' own rounding, fused against chained
// multiply-accumulate.
#include <ostream>

#include "tests/core/core_fp_fixture.h"

namespace core::test {
namespace {

// Operands.
constexpr std::uint32_t kOne = 0x3F800000u, kMinusOne = 0xBF800000u, kTwo = 0x40000000u,
                        kHalf = 0x3F000000u, kInf = 0x7F800000u, kMinusInf = 0xFF800000u,
                        kMax = 0x7F7FFFFFu, kMinNormal = 0x00800000u, kMinusZero = 0x80000000u,
                        kDefaultNaN = 0x7FC00000u;
// The payloads A, B and C differ, so the result bits show which operand a NaN came from; kQNaN2
// also has its sign set, which makes a lost or flipped sign visible. Bit 22 is the quiet bit:
// kSNaN has it clear with a nonzero fraction, and setting it turns 0x7F80000B into kSNaNQuietened,
// 0x7FC0000B, with the payload kept.
constexpr std::uint32_t kQNaN = 0x7FC0000Au, kQNaN2 = 0xFFC0000Cu, kSNaN = 0x7F80000Bu,
                        kSNaNQuietened = 0x7FC0000Bu;
// FPSCR.
constexpr std::uint32_t RP = 1u << kFpscrRmodeShift, RM = 2u << kFpscrRmodeShift,
                        RZ = 3u << kFpscrRmodeShift, FZ = kFpscrFz, DN = kFpscrDn, AHP = kFpscrAhp,
                        IOC = kFpscrIoc, DZC = kFpscrDzc, OFC = kFpscrOfc, UFC = kFpscrUfc,
                        IXC = kFpscrIxc, IDC = kFpscrIdc;
// Comparison outcomes as N, Z, C, V in FPSCR bits 31 to 28: less is 1000, equal 0110, greater 0010
// and unordered 0011.
constexpr std::uint32_t kLess = 0x8u << 28, kEqual = 0x6u << 28, kGreater = 0x2u << 28,
                        kUnordered = 0x3u << 28;

// An aggregate filled by position: an instruction macro supplies assembly, hw1 and hw2, and the
// case goes on with what, fpscr, s0, s1, s2, result and fpscr_after. Moving a field silently
// shifts the numbers in the tables, since the fields after `what` share one type. Operands that an
// instruction does not read are left 0 in the tables.
struct FpCase {
  const char* assembly;
  std::uint16_t hw1, hw2;
  const char* what;
  std::uint32_t fpscr, s0, s1, s2;
  std::uint32_t result;  // S0 after
  // The whole register, not just the new flags: a case that starts with a mode bit such as FZ or
  // RP has to repeat it here.
  std::uint32_t fpscr_after;
};
// gtest finds this by argument-dependent lookup when it prints the parameter of a case, so it has
// to stay in the namespace of FpCase. Without it a failure would show the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const FpCase& c) {
  return os << c.assembly << ": " << c.what;
}

// Each of these macros expands to three initialisers, the text and two halfwords, so it only makes
// sense at the head of an FpCase. A single-precision register number is a four-bit field with a
// separate lowest bit: in 0x0A81 bit 7 is the low bit of the first operand (field 0, so S1), and
// field 1 with bit 5 clear is S2. Bit 6 picks the operation, which is why VSUB is 0x0AC1.
#define VADD "vadd.f32 s0, s1, s2", 0xEE30, 0x0A81
#define VSUB "vsub.f32 s0, s1, s2", 0xEE30, 0x0AC1
#define VMUL "vmul.f32 s0, s1, s2", 0xEE20, 0x0A81
#define VNMUL "vnmul.f32 s0, s1, s2", 0xEE20, 0x0AC1
#define VDIV "vdiv.f32 s0, s1, s2", 0xEE80, 0x0A81
// With d for S0, VMLA is d + n*m, VMLS is d - n*m, VNMLA is -d - n*m and VNMLS is -d + n*m. Bit 6
// negates the product in all four, so VNMLA is the one with 0x0AC1 and VNMLS the one with 0x0A81.
#define VMLA "vmla.f32 s0, s1, s2", 0xEE00, 0x0A81
#define VMLS "vmls.f32 s0, s1, s2", 0xEE00, 0x0AC1
#define VNMLA "vnmla.f32 s0, s1, s2", 0xEE10, 0x0AC1
#define VNMLS "vnmls.f32 s0, s1, s2", 0xEE10, 0x0A81
// The fused forms follow the same sign pattern as the chained ones, but round once, after the
// addition.
#define VFMA "vfma.f32 s0, s1, s2", 0xEEA0, 0x0A81
#define VFMS "vfms.f32 s0, s1, s2", 0xEEA0, 0x0AC1
#define VFNMA "vfnma.f32 s0, s1, s2", 0xEE90, 0x0AC1
#define VFNMS "vfnms.f32 s0, s1, s2", 0xEE90, 0x0A81
// From here on the instructions with one operand read S2, and bit 7 of the second halfword is part
// of the opcode instead of a register number.
#define VSQRT "vsqrt.f32 s0, s2", 0xEEB1, 0x0AC1
#define VABS "vabs.f32 s0, s2", 0xEEB0, 0x0AC1
#define VNEG "vneg.f32 s0, s2", 0xEEB1, 0x0A41
#define VMOV "vmov.f32 s0, s2", 0xEEB0, 0x0A41
// The eight-bit immediate is split between the low four bits of the two halfwords. 0xEEB7, 0x0A00
// holds 0x70, which expands to 1.0; 0xEEBC, 0x0A00 holds 0xC0, which expands to -0.125.
#define VMOV_1 "vmov.f32 s0, #1.0", 0xEEB7, 0x0A00
#define VMOV_M0125 "vmov.f32 s0, #-0.125", 0xEEBC, 0x0A00
// In conversions to integer, bit 7 set (0x0AC1) means round towards zero, and clear (0x0A41, the
// VCVTR forms) means use the rounding mode in FPSCR.
#define VCVT_S32 "vcvt.s32.f32 s0, s2", 0xEEBD, 0x0AC1
#define VCVTR_S32 "vcvtr.s32.f32 s0, s2", 0xEEBD, 0x0A41
#define VCVT_U32 "vcvt.u32.f32 s0, s2", 0xEEBC, 0x0AC1
#define VCVTR_U32 "vcvtr.u32.f32 s0, s2", 0xEEBC, 0x0A41
// In this direction bit 7 tells signed (0x0AC1) from unsigned (0x0A41); rounding follows FPSCR.
#define VCVT_F32_S32 "vcvt.f32.s32 s0, s2", 0xEEB8, 0x0AC1
#define VCVT_F32_U32 "vcvt.f32.u32 s0, s2", 0xEEB8, 0x0A41
// The fixed-point forms convert S0 in place. The fraction bits are the operand size less the
// five-bit number imm4:i, where i is bit 5, and bit 7 picks size 32 or 16. 0x0AEF gives imm4 15
// and i 1, so 31, and 32 - 31 = 1; 0x0A67 gives 15, and 16 - 15 = 1.
#define VCVT_S32_FIX1 "vcvt.s32.f32 s0, s0, #1", 0xEEBE, 0x0AEF
#define VCVT_U32_FIX32 "vcvt.u32.f32 s0, s0, #32", 0xEEBF, 0x0AC0
#define VCVT_S16_FIX1 "vcvt.s16.f32 s0, s0, #1", 0xEEBE, 0x0A67
#define VCVT_F32_S32_FIX1 "vcvt.f32.s32 s0, s0, #1", 0xEEBA, 0x0AEF
#define VCVT_F32_U32_FIX32 "vcvt.f32.u32 s0, s0, #32", 0xEEBB, 0x0AC0
// Here imm4 is 8 and i is 0, so imm4:i is 16 and 32 - 16 leaves 16 fraction bits. Joining the two
// the wrong way round would give 8 and so 24 fraction bits, a mistake that an immediate of 0 or 31
// cannot reveal.
#define VCVT_F32_U32_FIX16 "vcvt.f32.u32 s0, s0, #16", 0xEEBB, 0x0AC8
#define VCVT_S32_FIX16 "vcvt.s32.f32 s0, s0, #16", 0xEEBE, 0x0AC8
// Bit 7 selects the half of the register that holds the half-precision value: clear for the
// bottom, set for the top.
#define VCVTB_F32 "vcvtb.f32.f16 s0, s2", 0xEEB2, 0x0A41
#define VCVTT_F32 "vcvtt.f32.f16 s0, s2", 0xEEB2, 0x0AC1
#define VCVTB_F16 "vcvtb.f16.f32 s0, s2", 0xEEB3, 0x0A41
#define VCVTT_F16 "vcvtt.f16.f32 s0, s2", 0xEEB3, 0x0AC1
// The first operand sits in the destination field, and bit 6 of 0xEEF4 is its low bit, which makes
// it S1. Bit 7 of the second halfword is the E form, which raises IOC for quiet NaNs too.
#define VCMP "vcmp.f32 s1, s2", 0xEEF4, 0x0A41
#define VCMPE "vcmpe.f32 s1, s2", 0xEEF4, 0x0AC1
#define VCMP_0 "vcmp.f32 s1, #0", 0xEEF5, 0x0A40
#define VCMPE_0 "vcmpe.f32 s1, #0", 0xEEF5, 0x0AC0

class CoreFpArithTest : public FpTest, public ::testing::WithParamInterface<FpCase> {};

TEST_P(CoreFpArithTest, ResultAndFpscr) {
  const FpCase& k = GetParam();
  // The registers are written after load_fp, so whatever the set-up does to them cannot replace
  // the operands.
  load_fp({k.hw1, k.hw2}, k.fpscr);
  S(0) = k.s0;
  S(1) = k.s1;
  S(2) = k.s2;
  // One step is one instruction. ASSERT ends the case here if the core stops for another reason,
  // as S0 and FPSCR would then say nothing about the arithmetic.
  ASSERT_EQ(steps(1), Exit::Deadline);
  // The bits are compared as integers: as floats, -0 would equal +0 and a NaN would not equal
  // itself.
  EXPECT_EQ(S(0), k.result) << std::hex << "S0 0x" << S(0) << " expected 0x" << k.result;
  // Comparing the full value also catches a flag raised needlessly and a mode bit lost on the way.
  EXPECT_EQ(cpu.state().fpscr, k.fpscr_after)
      << std::hex << "FPSCR 0x" << cpu.state().fpscr << " expected 0x" << k.fpscr_after;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Nans, CoreFpArithTest, ::testing::Values(
    FpCase{VADD, "quiet NaN first operand", 0, 0, kQNaN, kOne, kQNaN, 0},
    FpCase{VADD, "quiet NaN second operand", 0, 0, kOne, kQNaN, kQNaN, 0},
    FpCase{VADD, "two quiet NaNs: the first", 0, 0, kQNaN, kQNaN2, kQNaN, 0},
    FpCase{VADD, "signalling second before quiet first", 0, 0, kQNaN, kSNaN, kSNaNQuietened, IOC},
    FpCase{VADD, "signalling first, quietened", 0, 0, kSNaN, kQNaN, kSNaNQuietened, IOC},
    FpCase{VADD, "default NaN for a signalling NaN", DN, 0, kSNaN, kOne, kDefaultNaN, DN | IOC},
    FpCase{VADD, "default NaN for a quiet NaN", DN, 0, kOne, kQNaN2, kDefaultNaN, DN},
    FpCase{VADD, "inf + -inf", 0, 0, kInf, kMinusInf, kDefaultNaN, IOC},
    FpCase{VSUB, "inf - inf", 0, 0, kInf, kInf, kDefaultNaN, IOC},
    FpCase{VSUB, "a NaN subtrahend keeps its sign", 0, 0, kOne, kQNaN2, kQNaN2, 0},
    FpCase{VMUL, "zero times infinity", 0, 0, kMinusZero, kInf, kDefaultNaN, IOC},
    FpCase{VNMUL, "the NaN of a product is negated", 0, 0, kQNaN, kOne, 0xFFC0000Au, 0},
    // VMLA rounds the product first: a signalling NaN in it is quietened, and then the quiet NaN
    // accumulator comes first; the fused VFMA takes the signalling NaN whatever its place.
    FpCase{VMLA, "quiet accumulator, signalling product", 0, kQNaN, kSNaN, kOne, kQNaN, IOC},
    FpCase{VFMA, "quiet addend, signalling multiplicand", 0, kQNaN, kSNaN, kOne, kSNaNQuietened, IOC},
    FpCase{VMLS, "the NaN product negated before the sum", 0, kOne, kQNaN, kOne, 0xFFC0000Au, 0},
    FpCase{VNMLA, "the accumulator's NaN negated", 0, kQNaN, kOne, kOne, 0xFFC0000Au, 0},
    FpCase{VFMA, "quiet addend with zero times infinity", 0, kQNaN, 0, kInf, kDefaultNaN, IOC},
    FpCase{VFMA, "quiet addend with a plain product", 0, kQNaN, kOne, kOne, kQNaN, 0},
    FpCase{VFNMS, "the addend's NaN negated", 0, kQNaN2, kOne, kOne, 0x7FC0000Cu, 0},
    FpCase{VSQRT, "signalling NaN", 0, 0, 0, kSNaN, kSNaNQuietened, IOC},
    FpCase{VABS, "a NaN's sign cleared, no flags", 0, 0, 0, 0xFF80000Bu, kSNaN, 0},
    FpCase{VNEG, "a NaN's sign flipped, no flags", 0, 0, 0, kSNaN, 0xFF80000Bu, 0}));

// FZ turns a denormal operand into a zero of the same sign and sets IDC; a tiny result becomes
// zero with UFC alone. Without FZ, UFC needs a result both tiny and inexact: 2^-126 * 0.5 is
// exactly 2^-127, 0x00400000, with no flags, while FZ gives 0 and UFC. Inputs are flushed before
// the operation, so a denormal times infinity is zero times infinity and adds IOC to IDC. VABS and
// VMOV only handle bits and leave denormals alone.
INSTANTIATE_TEST_SUITE_P(FlushToZero, CoreFpArithTest, ::testing::Values(
    FpCase{VADD, "denormal input without FZ: kept, inexact sum", 0, 0, 0x00000001u, kOne, kOne, IXC},
    FpCase{VADD, "denormal input flushed", FZ, 0, 0x00000001u, kOne, kOne, FZ | IDC},
    FpCase{VMUL, "two denormal inputs: a zero of the product's sign", FZ, 0, 0x00000005u, 0x80000003u, kMinusZero, FZ | IDC},
    FpCase{VMUL, "flushed input times infinity", FZ, 0, 0x00000001u, kInf, kDefaultNaN, FZ | IDC | IOC},
    FpCase{VMUL, "exact denormal result without FZ: no flags", 0, 0, kMinNormal, kHalf, 0x00400000u, 0},
    FpCase{VMUL, "denormal result flushed: UFC, not IXC", FZ, 0, kMinNormal, kHalf, 0, FZ | UFC},
    FpCase{VMUL, "negative denormal result flushed to -0", FZ, 0, 0x80800000u, kHalf, kMinusZero, FZ | UFC},
    // (2 - 2^-23) * 2^-127 is tiny before rounding and rounds up to the smallest normal.
    FpCase{VMUL, "tiny before rounding, normal after", 0, 0, 0x00FFFFFFu, kHalf, kMinNormal, UFC | IXC},
    FpCase{VMUL, "tiny before rounding is flushed", FZ, 0, 0x00FFFFFFu, kHalf, 0, FZ | UFC},
    FpCase{VSQRT, "denormal input flushed to its zero", FZ, 0, 0, 0x00000010u, 0, FZ | IDC},
    FpCase{VABS, "no flush for VABS", FZ, 0, 0, 0x80000001u, 0x00000001u, FZ},
    FpCase{VMOV, "no flush for VMOV", FZ, 0, 0, 0x00000001u, 0x00000001u, FZ}));

// The addends work in units of the last place of 1, 2^-23: 0x33800000 is half a unit and
// 0x33C00000 three quarters. The VNMUL overflow fixes the order of steps: -2 * kMax rounds towards
// -inf to -inf and is then negated to +inf, whereas negating first would have given kMax. DZC
// belongs to a finite nonzero dividend only: zero by zero is invalid (IOC), and infinity by zero
// is an exact infinity without flags.
INSTANTIATE_TEST_SUITE_P(Rounding, CoreFpArithTest, ::testing::Values(
    // 1 + 2^-24 is half way between 1 and 1 + 2^-23.
    FpCase{VADD, "tie to even (down)", 0, 0, kOne, 0x33800000u, kOne, IXC},
    FpCase{VADD, "tie to even (up)", 0, 0, 0x3F800001u, 0x33800000u, 0x3F800002u, IXC},
    FpCase{VADD, "tie towards +inf", RP, 0, kOne, 0x33800000u, 0x3F800001u, RP | IXC},
    FpCase{VADD, "tie towards -inf", RM, 0, kOne, 0x33800000u, kOne, RM | IXC},
    FpCase{VADD, "tie towards zero", RZ, 0, kOne, 0x33800000u, kOne, RZ | IXC},
    FpCase{VADD, "negative tie to even", 0, 0, kMinusOne, 0xB3800000u, kMinusOne, IXC},
    FpCase{VADD, "negative tie towards +inf", RP, 0, kMinusOne, 0xB3800000u, kMinusOne, RP | IXC},
    FpCase{VADD, "negative tie towards -inf", RM, 0, kMinusOne, 0xB3800000u, 0xBF800001u, RM | IXC},
    // 1 + 0.75 ulp.
    FpCase{VADD, "above half to nearest", 0, 0, kOne, 0x33C00000u, 0x3F800001u, IXC},
    FpCase{VADD, "above half towards +inf", RP, 0, kOne, 0x33C00000u, 0x3F800001u, RP | IXC},
    FpCase{VADD, "above half towards -inf", RM, 0, kOne, 0x33C00000u, kOne, RM | IXC},
    FpCase{VADD, "above half towards zero", RZ, 0, kOne, 0x33C00000u, kOne, RZ | IXC},
    FpCase{VSUB, "exact zero difference is +0", 0, 0, kOne, kOne, 0, 0},
    FpCase{VSUB, "exact zero difference towards -inf is -0", RM, 0, kOne, kOne, kMinusZero, RM},
    FpCase{VADD, "-0 + -0 is -0", 0, 0, kMinusZero, kMinusZero, kMinusZero, 0},
    FpCase{VADD, "+0 + -0 towards -inf is -0", RM, 0, 0, kMinusZero, kMinusZero, RM},
    FpCase{VMUL, "overflow to nearest: infinity", 0, 0, kMax, kTwo, kInf, OFC | IXC},
    FpCase{VMUL, "overflow towards zero: the largest", RZ, 0, kMax, kTwo, kMax, RZ | OFC | IXC},
    FpCase{VMUL, "overflow towards -inf, positive: the largest", RM, 0, kMax, kTwo, kMax, RM | OFC | IXC},
    FpCase{VNMUL, "overflow towards -inf, negative: -inf (then negated)", RM, 0, kMax, 0xC0000000u, kInf, RM | OFC | IXC},
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 rounds (tie to even) to 1 + 2^-11; VMLA then cancels to
    // 0, the fused VFMA keeps 2^-24.
    FpCase{VMLA, "chained: product rounded first", 0, 0xBF801000u, 0x3F800800u, 0x3F800800u, 0, IXC},
    FpCase{VFMA, "fused: one rounding", 0, 0xBF801000u, 0x3F800800u, 0x3F800800u, 0x33800000u, 0},
    FpCase{VFMS, "fused, negated multiplicand", 0, 0x3F801000u, 0x3F800800u, 0x3F800800u, 0xB3800000u, 0},
    FpCase{VFNMA, "fused, -d - n*m", 0, 0xBF801000u, 0x3F800800u, 0x3F800800u, 0xB3800000u, 0},
    FpCase{VNMLS, "chained -d + n*m", 0, 0x3F800000u, kTwo, kTwo, 0x40400000u, 0},
    FpCase{VDIV, "by zero: infinity, DZC", 0, 0, kOne, 0, kInf, DZC},
    FpCase{VDIV, "negative by +0: -infinity", 0, 0, kMinusOne, 0, kMinusInf, DZC},
    FpCase{VDIV, "zero by zero", 0, 0, 0, kMinusZero, kDefaultNaN, IOC},
    FpCase{VDIV, "infinity by zero: no DZC", 0, 0, kInf, 0, kInf, 0},
    FpCase{VDIV, "one third", 0, 0, kOne, 0x40400000u, 0x3EAAAAABu, IXC},
    FpCase{VDIV, "one third towards zero", RZ, 0, kOne, 0x40400000u, 0x3EAAAAAAu, RZ | IXC},
    FpCase{VSQRT, "of -0 is -0", 0, 0, 0, kMinusZero, kMinusZero, 0},
    FpCase{VSQRT, "of a negative", 0, 0, 0, kMinusOne, kDefaultNaN, IOC},
    FpCase{VSQRT, "of -inf", 0, 0, 0, kMinusInf, kDefaultNaN, IOC},
    FpCase{VSQRT, "of 2", 0, 0, 0, kTwo, 0x3FB504F3u, IXC},
    FpCase{VSQRT, "of 4: exact", 0, 0, 0, 0x40800000u, kTwo, 0},
    FpCase{VMOV_1, "immediate 1.0", 0, 0, 0, 0, kOne, 0},
    FpCase{VMOV_M0125, "immediate -0.125", 0, 0, 0, 0, 0xBE000000u, 0}));

// The range check comes after rounding: -0.5 truncates to 0, which fits an unsigned result and is
// merely inexact, but -0.75 to nearest is -1 and saturates to 0. Saturation raises IOC without
// IXC. Towards float, 2^24 + 1 needs 25 bits and lies half way between two floats, so the rounding
// mode decides: 0x4B800000 to nearest even, 0x4B800001 towards +inf.
INSTANTIATE_TEST_SUITE_P(ToInteger, CoreFpArithTest, ::testing::Values(
    FpCase{VCVT_S32, "2.5 towards zero whatever RMode", RP, 0, 0, 0x40200000u, 2, RP | IXC},
    FpCase{VCVT_S32, "-2.5 towards zero", 0, 0, 0, 0xC0200000u, 0xFFFFFFFEu, IXC},
    FpCase{VCVTR_S32, "2.5 to nearest: even", 0, 0, 0, 0x40200000u, 2, IXC},
    FpCase{VCVTR_S32, "3.5 to nearest: even", 0, 0, 0, 0x40600000u, 4, IXC},
    FpCase{VCVTR_S32, "-2.5 towards +inf", RP, 0, 0, 0xC0200000u, 0xFFFFFFFEu, RP | IXC},
    FpCase{VCVTR_S32, "-2.5 towards -inf", RM, 0, 0, 0xC0200000u, 0xFFFFFFFDu, RM | IXC},
    FpCase{VCVTR_S32, "2.25 towards +inf", RP, 0, 0, 0x40100000u, 3, RP | IXC},
    FpCase{VCVT_S32, "2^31 saturates", 0, 0, 0, 0x4F000000u, 0x7FFFFFFFu, IOC},
    FpCase{VCVT_S32, "-2^31 exactly", 0, 0, 0, 0xCF000000u, 0x80000000u, 0},
    FpCase{VCVT_S32, "below -2^31 saturates", 0, 0, 0, 0xCF000001u, 0x80000000u, IOC},
    FpCase{VCVT_S32, "+inf saturates", 0, 0, 0, kInf, 0x7FFFFFFFu, IOC},
    FpCase{VCVT_S32, "NaN gives 0", 0, 0, 0, kQNaN, 0, IOC},
    FpCase{VCVT_S32, "denormal flushed", FZ, 0, 0, 0x00000001u, 0, FZ | IDC},
    FpCase{VCVT_S32, "denormal not flushed: inexact 0", 0, 0, 0, 0x80000001u, 0, IXC},
    FpCase{VCVT_U32, "-1 saturates to 0", 0, 0, 0, kMinusOne, 0, IOC},
    FpCase{VCVT_U32, "-0.5 towards zero: 0, inexact only", 0, 0, 0, 0xBF000000u, 0, IXC},
    FpCase{VCVTR_U32, "-0.75 to nearest is -1: saturates", 0, 0, 0, 0xBF400000u, 0, IOC},
    FpCase{VCVT_U32, "2^32 saturates", 0, 0, 0, 0x4F800000u, 0xFFFFFFFFu, IOC},
    FpCase{VCVT_U32, "the largest below 2^32", 0, 0, 0, 0x4F7FFFFFu, 0xFFFFFF00u, 0},
    FpCase{VCVT_U32, "-inf saturates to 0", 0, 0, 0, kMinusInf, 0, IOC},
    FpCase{VCVT_F32_S32, "2^24 + 1 to nearest: even", 0, 0, 0, 0x01000001u, 0x4B800000u, IXC},
    FpCase{VCVT_F32_S32, "2^24 + 1 towards +inf", RP, 0, 0, 0x01000001u, 0x4B800001u, RP | IXC},
    FpCase{VCVT_F32_S32, "-2^31", 0, 0, 0, 0x80000000u, 0xCF000000u, 0},
    FpCase{VCVT_F32_U32, "2^32 - 1 to nearest", 0, 0, 0, 0xFFFFFFFFu, 0x4F800000u, IXC},
    FpCase{VCVT_F32_U32, "2^32 - 1 towards zero", RZ, 0, 0, 0xFFFFFFFFu, 0x4F7FFFFFu, RZ | IXC},
    FpCase{VCVT_F32_U32, "zero is +0", RM, 0, 0, 0, 0, RM}));

// Values are scaled by two to the number of fraction bits. To fixed point the scaled value is
// truncated: 1.25 * 2 = 2.5 gives 2 even under RP. From fixed point it is rounded to nearest, also
// whatever the mode. A 16-bit result saturates at 16 bits and is then sign-extended to fill S0:
// 20000 * 2 = 40000 exceeds 32767 and gives 0x7FFF, and -1.5 * 2 = -3 gives 0xFFFFFFFD.
INSTANTIATE_TEST_SUITE_P(FixedPoint, CoreFpArithTest, ::testing::Values(
    FpCase{VCVT_S32_FIX1, "1.25 * 2 towards zero whatever RMode", RP, 0x3FA00000u, 0, 0, 2, RP | IXC},
    FpCase{VCVT_S32_FIX1, "-1.25 * 2 towards zero", 0, 0xBFA00000u, 0, 0, 0xFFFFFFFEu, IXC},
    FpCase{VCVT_U32_FIX32, "0.5 with 32 fraction bits", 0, kHalf, 0, 0, 0x80000000u, 0},
    FpCase{VCVT_U32_FIX32, "1.0 with 32 fraction bits saturates", 0, kOne, 0, 0, 0xFFFFFFFFu, IOC},
    FpCase{VCVT_U32_FIX32, "2^-33 is under the last place", 0, 0x2F000000u, 0, 0, 0, IXC},
    FpCase{VCVT_S16_FIX1, "-1.5: sign-extended 16 bits", 0, 0xBFC00000u, 0, 0, 0xFFFFFFFDu, 0},
    FpCase{VCVT_S16_FIX1, "20000 saturates 16 bits", 0, 0x469C4000u, 0, 0, 0x00007FFFu, IOC},
    FpCase{VCVT_S16_FIX1, "-20000 saturates 16 bits", 0, 0xC69C4000u, 0, 0, 0xFFFF8000u, IOC},
    // 16777219 / 2 = 8388609.5: to nearest (even) 8388610, where RMode would give 8388609.
    FpCase{VCVT_F32_S32_FIX1, "to nearest whatever RMode", RZ, 0x01000003u, 0, 0, 0x4B000002u, RZ | IXC},
    FpCase{VCVT_F32_S32_FIX1, "3 / 2", 0, 3, 0, 0, 0x3FC00000u, 0},
    FpCase{VCVT_F32_S32_FIX1, "-1 / 2", 0, 0xFFFFFFFFu, 0, 0, 0xBF000000u, 0},
    FpCase{VCVT_F32_U32_FIX16, "16 fraction bits (imm4:i)", 0, 0x00018000u, 0, 0, 0x3FC00000u, 0},
    FpCase{VCVT_S32_FIX16, "16 fraction bits (imm4:i)", 0, 0xC0200000u, 0, 0, 0xFFFD8000u, 0},
    FpCase{VCVT_F32_U32_FIX32, "(2^32 - 1) / 2^32 to nearest whatever RMode", RM, 0xFFFFFFFFu, 0, 0, kOne, RM | IXC}));

// With AHP the top exponent encodes ordinary numbers, so there is no infinity or NaN: infinity
// becomes the largest value of its sign and a NaN becomes zero, both with IOC. 65520 gives 0x7C00
// in both formats, infinity in one and 65536 in the other, so only the flags tell the two cases
// apart. A NaN keeps the top ten fraction bits: 0x7FC12000 has 0x412000, which shifted right by 13
// is 0x209, hence 0x7E09. FZ flushes single denormals here but not half ones.
INSTANTIATE_TEST_SUITE_P(HalfPrecision, CoreFpArithTest, ::testing::Values(
    FpCase{VCVTB_F32, "bottom half 1.0", 0, 0, 0, 0xABCD3C00u, kOne, 0},
    FpCase{VCVTT_F32, "top half", 0, 0, 0, 0xABCD3C00u, 0xBD79A000u, 0},
    FpCase{VCVTB_F32, "half denormal: never flushed", FZ, 0, 0, 0x00000001u, 0x33800000u, FZ},
    FpCase{VCVTB_F32, "signalling NaN keeps its payload", 0, 0, 0, 0x00007D00u, 0x7FE00000u, IOC},
    FpCase{VCVTB_F32, "signalling NaN with DN", DN, 0, 0, 0x00007D00u, kDefaultNaN, DN | IOC},
    FpCase{VCVTB_F32, "IEEE infinity", 0, 0, 0, 0x0000FC00u, kMinusInf, 0},
    FpCase{VCVTB_F32, "with AHP the all-ones exponent is a number", AHP, 0, 0, 0x00007C00u, 0x47800000u, AHP},
    FpCase{VCVTB_F16, "into the bottom half, top kept", 0, 0x12345678u, 0, kOne, 0x12343C00u, 0},
    FpCase{VCVTT_F16, "into the top half, bottom kept", 0, 0x12345678u, 0, kOne, 0x3C005678u, 0},
    FpCase{VCVTB_F16, "65520 overflows IEEE half", 0, 0, 0, 0x477FF000u, 0x7C00u, OFC | IXC},
    FpCase{VCVTB_F16, "65520 rounds to 65536 with AHP", AHP, 0, 0, 0x477FF000u, 0x7C00u, AHP | IXC},
    FpCase{VCVTB_F16, "262144 overflows AHP: IOC, largest", AHP, 0, 0, 0x48800000u, 0x7FFFu, AHP | IOC},
    FpCase{VCVTB_F16, "262144 overflows IEEE half towards zero", RZ, 0, 0, 0x48800000u, 0x7BFFu, RZ | OFC | IXC},
    FpCase{VCVTB_F16, "infinity with AHP", AHP, 0, 0, kMinusInf, 0xFFFFu, AHP | IOC},
    FpCase{VCVTB_F16, "quiet NaN with AHP is zero", AHP, 0, 0, kQNaN, 0, AHP | IOC},
    FpCase{VCVTB_F16, "quiet NaN keeps its top payload", 0, 0, 0, 0x7FC12000u, 0x7E09u, 0},
    FpCase{VCVTB_F16, "quiet NaN with DN", DN, 0, 0, 0x7FC12000u, 0x7E00u, DN},
    FpCase{VCVTB_F16, "2^-25: tie to even zero, underflow", 0, 0, 0, 0x33000000u, 0, UFC | IXC},
    FpCase{VCVTB_F16, "2^-24: smallest half denormal, exact", 0, 0, 0, 0x33800000u, 1, 0},
    FpCase{VCVTB_F16, "single denormal flushed", FZ, 0, 0, 0x80000001u, 0x8000u, FZ | IDC}));

// A comparison writes no register, so the expected S0 is the 0 it started with. NZCV is replaced
// as a whole, not accumulated: the case that starts with N and V set must end with exactly Z and
// C. The IOC, IDC and mode bits are or-ed into the expected value because they live in the same
// register.
INSTANTIATE_TEST_SUITE_P(Compare, CoreFpArithTest, ::testing::Values(
    FpCase{VCMP, "less", 0, 0, kOne, kTwo, 0, kLess},
    FpCase{VCMP, "greater", 0, 0, kTwo, kOne, 0, kGreater},
    FpCase{VCMP, "+0 equals -0", 0, 0, 0, kMinusZero, 0, kEqual},
    FpCase{VCMP, "infinity greater than the largest", 0, 0, kInf, kMax, 0, kGreater},
    FpCase{VCMP, "old flags replaced", kLess | kFpscrV, 0, kOne, kOne, 0, kEqual},
    FpCase{VCMP, "quiet NaN: unordered, no IOC", 0, 0, kOne, kQNaN, 0, kUnordered},
    FpCase{VCMPE, "quiet NaN: unordered, IOC", 0, 0, kQNaN, kOne, 0, kUnordered | IOC},
    FpCase{VCMP, "signalling NaN: IOC", 0, 0, kSNaN, kOne, 0, kUnordered | IOC},
    FpCase{VCMP_0, "-0 with zero", 0, 0, kMinusZero, 0, 0, kEqual},
    FpCase{VCMP_0, "negative with zero", 0, 0, kMinusOne, 0, 0, kLess},
    FpCase{VCMP_0, "flushed denormal equals zero", FZ, 0, 0x00000001u, 0, 0, FZ | kEqual | IDC},
    FpCase{VCMPE_0, "quiet NaN with zero", 0, 0, kQNaN, 0, 0, kUnordered | IOC}));
// clang-format on

class CoreFpArithFaultTest : public FpTest {};

// The nop puts vadd at kCode + 2, so a fault reported at the start of the program, or after the
// instruction, would show up as a wrong pc.
TEST_F(CoreFpArithFaultTest, VaddWithCpacrClosedIsNocpAtItsOwnPcAndChangesNothing) {
  load_fp({0xBF00, 0xEE30, 0x0A81});  // nop; vadd.f32 s0, s1, s2
  // The default 0xF00000 grants full access to coprocessors 10 and 11, the floating-point unit; 0
  // denies both. It is cleared after load_fp so that it is closed when the program runs.
  system.cpacr_value = 0;
  S(1) = kOne;
  S(2) = kOne;
  // The run stops with the fault still pending, so its kind and pc are checked before take_fault
  // hands it on.
  EXPECT_EQ(steps(2), Exit::Fault);
  EXPECT_EQ(cpu.pending_fault().kind, FaultKind::NoCoprocessor);
  EXPECT_EQ(cpu.pending_fault().pc, kCode + 2);
  // Had the addition gone through, S0 would hold 2.0, 0x40000000.
  EXPECT_EQ(S(0), 0u);
  EXPECT_TRUE(cpu.take_fault());
  // SimpleSystem ORs fault status into cfsr, so equality also shows that no other status bit was
  // recorded.
  EXPECT_EQ(system.cfsr, kCfsrNoCp);
}

// The comparison sets flags in FPSCR only; a conditional instruction looks at the APSR, so vmrs
// has to copy them. In 0xFA10 the register field is 15, which stands for APSR_nzcv instead of a
// core register.
TEST_F(CoreFpArithFaultTest, CompareThenVmrsApsrNzcvBranchesOnTheResult) {
  // vcmp.f32 s1, s2; vmrs APSR_nzcv, fpscr
  load_fp({0xEEF4, 0x0A41, 0xEEF1, 0xFA10});
  S(1) = kOne;
  S(2) = kTwo;
  EXPECT_EQ(steps(2), Exit::Deadline);
  EXPECT_TRUE(cpu.state().n);  // less: N set, Z, C, V clear
  EXPECT_FALSE(cpu.state().z);
  EXPECT_FALSE(cpu.state().c);
  EXPECT_FALSE(cpu.state().v);
  // LT passes when N differs from V, here 1 and 0. An unordered result, with N clear and V set,
  // would pass it as well, so the four flag checks above are what pin the outcome to less.
  EXPECT_TRUE(cpu.condition_passed(0xB));  // LT
}

}  // namespace
}  // namespace core::test
