// The converters' register map, shared by the files of the ADC model (chipmodel/adc*.cpp):
// offsets, bits, the implemented bits of each register and the durations the converter counts.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "chipmodel/clock.h"

namespace chip {

class Chip;

namespace adc_regs {
using u128 = unsigned __int128;

// Register offsets inside a converter's window.
inline constexpr std::uint32_t kIsr = 0x00, kIer = 0x04, kCr = 0x08, kCfgr = 0x0C, kSmpr1 = 0x14,
                               kSmpr2 = 0x18, kTr1 = 0x20, kTr2 = 0x24, kTr3 = 0x28, kSqr1 = 0x30,
                               kSqr2 = 0x34, kSqr3 = 0x38, kSqr4 = 0x3C, kDr = 0x40, kJsqr = 0x4C,
                               kOfr1 = 0x60, kOfr2 = 0x64, kOfr3 = 0x68, kOfr4 = 0x6C, kJdr1 = 0x80,
                               kJdr2 = 0x84, kJdr3 = 0x88, kJdr4 = 0x8C, kAwd2cr = 0xA0,
                               kAwd3cr = 0xA4, kDifsel = 0xB0, kCalfact = 0xB4;

// ISR flags.
inline constexpr std::uint32_t kAdrdy = 1u << 0, kEosmp = 1u << 1, kEoc = 1u << 2, kEos = 1u << 3,
                               kOvr = 1u << 4, kIsrFlags = 0x7FFu;
// CR.
inline constexpr std::uint32_t kAden = 1u << 0, kAddis = 1u << 1, kAdstart = 1u << 2,
                               kJadstart = 1u << 3, kAdstp = 1u << 4, kJadstp = 1u << 5,
                               kAdvregen = 3u << 28, kAdcaldif = 1u << 30, kAdcal = 1u << 31;
inline constexpr unsigned kAdvregenPos = 28;
inline constexpr std::uint32_t kRegulatorOff = 2, kRegulatorOn = 1;
// CFGR.
inline constexpr unsigned kResPos = 3;
inline constexpr std::uint32_t kAlign = 1u << 5, kExten = 3u << 10, kOvrmod = 1u << 12,
                               kCont = 1u << 13;
// OFRy.
inline constexpr std::uint32_t kOffset = 0xFFFu, kOffsetEn = 1u << 31;
inline constexpr unsigned kOffsetChPos = 26;
// CALFACT.
inline constexpr std::uint32_t kCalfactS = 0x7Fu;
inline constexpr unsigned kCalfactDPos = 16;
// Common CCR.
inline constexpr std::uint32_t kCkmode = 3u << 16, kVrefen = 1u << 22, kTsen = 1u << 23,
                               kVbaten = 1u << 24, kCcrBits = 0x01C3FF1Fu;
inline constexpr unsigned kCkmodePos = 16;

struct RegisterInfo {
  std::uint32_t offset;
  const char* name;
  std::uint32_t bits;  // implemented bits; the others read 0
};

inline constexpr RegisterInfo kRegisters[] = {
    {kIsr, "ISR", kIsrFlags},           {kIer, "IER", 0x7FFu},
    {kCr, "CR", 0xF000003Fu},           {kCfgr, "CFGR", 0xFFFF7FFBu},
    {kSmpr1, "SMPR1", 0x3FFFFFF8u},     {kSmpr2, "SMPR2", 0x07FFFFFFu},
    {kTr1, "TR1", 0x0FFF0FFFu},         {kTr2, "TR2", 0x00FF00FFu},
    {kTr3, "TR3", 0x00FF00FFu},         {kSqr1, "SQR1", 0x1F7DF7CFu},
    {kSqr2, "SQR2", 0x1F7DF7DFu},       {kSqr3, "SQR3", 0x1F7DF7DFu},
    {kSqr4, "SQR4", 0x000007DFu},       {kDr, "DR", 0xFFFFu},
    {kJsqr, "JSQR", 0x7DF7DFFFu},       {kOfr1, "OFR1", 0xFC000FFFu},
    {kOfr2, "OFR2", 0xFC000FFFu},       {kOfr3, "OFR3", 0xFC000FFFu},
    {kOfr4, "OFR4", 0xFC000FFFu},       {kJdr1, "JDR1", 0xFFFFu},
    {kJdr2, "JDR2", 0xFFFFu},           {kJdr3, "JDR3", 0xFFFFu},
    {kJdr4, "JDR4", 0xFFFFu},           {kAwd2cr, "AWD2CR", 0x0007FFFEu},
    {kAwd3cr, "AWD3CR", 0x0007FFFEu},   {kDifsel, "DIFSEL", 0x0007FFFEu},
    {kCalfact, "CALFACT", 0x007F007Fu},
};

// The registers by word offset, for the lookup every access makes.
inline constexpr std::size_t kWindowWords = 0xB8 / 4;
inline constexpr std::array<const RegisterInfo*, kWindowWords> kRegisterByWord = [] {
  std::array<const RegisterInfo*, kWindowWords> table{};
  for (const auto& r : kRegisters) table[r.offset / 4] = &r;
  return table;
}();

// The same as one bit per word of the 256-byte window, for the bus's quick path.
inline constexpr std::uint64_t kImplementedWords = [] {
  std::uint64_t mask = 0;
  for (const auto& r : kRegisters) mask |= std::uint64_t{1} << (r.offset / 4);
  return mask;
}();
inline bool implemented(std::uint32_t offset) {
  return ((offset & 3u) == 0) & ((kImplementedWords >> ((offset >> 2) & 63u)) & 1u);
}

inline const RegisterInfo* find_register(std::uint32_t offset) {
  if ((offset & 3u) != 0 || offset / 4 >= kWindowWords) return nullptr;
  return kRegisterByWord[offset / 4];
}

// Sampling time per SMPR code and conversion time per RES, in kernel half-cycles.
inline constexpr std::array<std::uint64_t, 8> kSamplingHalves = {3, 5, 9, 15, 39, 123, 363, 1203};
inline constexpr std::array<std::uint64_t, 4> kConversionHalves = {25, 21, 17, 13};

// The data sheet's shortest sampling time for the temperature sensor.
inline constexpr Picos kTsMinSampling = 2200 * kPicosPerMicro / 1000;

inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// "21 ns", "3.0 us".
inline std::string duration(Picos t) {
  char buf[32];
  if (t < kPicosPerMicro) {
    std::snprintf(buf, sizeof buf, "%llu ns", static_cast<unsigned long long>(t / 1000));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f us", static_cast<double>(t) / kPicosPerMicro);
  }
  return buf;
}

// An access while the pair's bus clock is off. Out of line: the message is built only then,
// away from the path every access takes.
[[gnu::noinline, gnu::cold]] void note_unclocked(Chip& chip, std::string_view block,
                                                 std::string_view reg, bool write, int pair);

}  // namespace adc_regs

}  // namespace chip
