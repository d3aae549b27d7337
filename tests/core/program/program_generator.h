// Random Thumb programs for the whole-program differential test: a fixed start-up (vector
// table, the FPU opened through CPACR, registers, flags, FP registers and FPSCR from the seed),
// a body of random instructions, and an ending that prints the final R0-R12, APSR, FPSCR,
// S0-S31 and the RAM buffer the body loads and stores, one word per line in hex, over
// semihosting (SYS_WRITE0), then exits (SYS_EXIT, application exit). Any fault prints "fault"
// and exits.
//
// The memory map is that of the machine the programs also run on: code at 0 (its first SRAM,
// where it starts from), data at 0x20000000.
#pragma once

#include <cstdint>
#include <string>

namespace core::program {

inline constexpr std::uint32_t kCodeBase = 0x00000000u, kCodeSize = 0x10000u;
inline constexpr std::uint32_t kRamBase = 0x20000000u, kRamSize = 0x10000u;
inline constexpr unsigned kBufferWords = 64;
// What a program prints, in order: R0-R12, APSR, FPSCR, S0-S31, the buffer.
inline constexpr unsigned kPrintedWords = 13 + 2 + 32 + kBufferWords;
inline constexpr unsigned kFirstS = 15, kFirstBufferWord = kFirstS + 32;

// The name of the n-th printed word ("R3", "APSR", "S7", "buf+0x1C").
std::string word_name(unsigned index);

// The program of `seed` as assembly (GNU as, unified syntax), with `instructions` random
// instructions in its body, which lies between the global labels body and body_end; FP
// instructions among them with `fp` (the start-up sets the FP state either way).
std::string generate_program(std::uint32_t seed, unsigned instructions, bool fp);

// The linker script for the memory map above.
extern const char* const kLinkerScript;

}  // namespace core::program
