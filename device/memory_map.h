// The chip's memory map: the regions the core can reach, what sits in each and the access widths
// its registers take. One description, the same in every build, for the firmware's register
// blocks (device/mcu.h), the chip model's routing, the virtual board's mapping and the tests.
#pragma once

#include <cstdint>

namespace memory_map {

enum class Kind : std::uint8_t {
  Memory,      // flash or SRAM: plain memory
  Peripheral,  // registers of the chip's peripherals (device memory)
  BitBand,     // the peripheral bit-band alias: one word per bit of the peripheral area
  System,      // the core's system control space: SysTick, NVIC, SCB
};

// Access widths in bytes, as a mask.
inline constexpr std::uint8_t kByte = 1;
inline constexpr std::uint8_t kHalfword = 2;
inline constexpr std::uint8_t kWord = 4;
inline constexpr std::uint8_t kAnyWidth = kByte | kHalfword | kWord;

struct Region {
  const char* name;
  std::uint32_t base;
  std::uint32_t size;
  Kind kind;
  std::uint8_t widths;  // the widths its registers take; the system space's blocks decide alone
};

inline constexpr Region kFlash{"flash", 0x08000000u, 256u * 1024u, Kind::Memory, kAnyWidth};
// The core boots from address 0, where flash is seen a second time.
inline constexpr Region kFlashAlias{"flash (boot alias)", 0x00000000u, 256u * 1024u, Kind::Memory,
                                    kAnyWidth};
inline constexpr Region kSram{"SRAM", 0x20000000u, 40u * 1024u, Kind::Memory, kAnyWidth};
inline constexpr Region kPwr{"PWR", 0x40007000u, 0x400u, Kind::Peripheral, kHalfword | kWord};
inline constexpr Region kRcc{"RCC", 0x40021000u, 0x400u, Kind::Peripheral, kAnyWidth};
inline constexpr Region kFlashInterface{"FLASH", 0x40022000u, 0x400u, Kind::Peripheral, kWord};
inline constexpr Region kBitBand{"peripheral bit-band alias", 0x42000000u, 0x2000000u,
                                 Kind::BitBand, kAnyWidth};
// ADC1..ADC4 and their two common blocks, 256 bytes each.
inline constexpr Region kAdc{"ADC", 0x50000000u, 0x800u, Kind::Peripheral, kWord};
// The core's data watchpoint and trace unit (a cycle counter, four comparators) and its flash
// patch and breakpoint unit (six instruction comparators, two literal ones): words only.
inline constexpr Region kDwt{"DWT", 0xE0001000u, 0x1000u, Kind::System, kWord};
inline constexpr Region kFpb{"FPB", 0xE0002000u, 0x1000u, Kind::System, kWord};
inline constexpr Region kScs{"system control space", 0xE000E000u, 0x1000u, Kind::System, kAnyWidth};

inline constexpr Region kRegions[] = {kFlashAlias, kFlash, kSram, kPwr, kRcc, kFlashInterface,
                                      kBitBand,    kAdc,   kDwt,  kFpb, kScs};

// The blocks inside the regions.
inline constexpr std::uint32_t kPeripheralBase = 0x40000000u;  // what the bit-band alias maps
inline constexpr std::uint32_t kAdc1 = kAdc.base + 0x000u;
inline constexpr std::uint32_t kAdc2 = kAdc.base + 0x100u;
inline constexpr std::uint32_t kAdc12Common = kAdc.base + 0x300u;
inline constexpr std::uint32_t kAdc3 = kAdc.base + 0x400u;
inline constexpr std::uint32_t kAdc4 = kAdc.base + 0x500u;
inline constexpr std::uint32_t kAdc34Common = kAdc.base + 0x700u;
inline constexpr std::uint32_t kSysTick = kScs.base + 0x010u;
inline constexpr std::uint32_t kNvic = kScs.base + 0x100u;
inline constexpr std::uint32_t kScb = kScs.base + 0xD00u;
// The debug registers in the system control block: DFSR, and DHCSR..DEMCR.
inline constexpr std::uint32_t kDfsr = kScb + 0x030u;
inline constexpr std::uint32_t kDhcsr = kScb + 0x0F0u;

constexpr bool contains(const Region& region, std::uint32_t address, std::uint64_t length = 1) {
  return address >= region.base && std::uint64_t{address} - region.base + length <= region.size;
}

// The region holding the address, or nullptr.
constexpr const Region* region_at(std::uint32_t address) {
  for (const Region& r : kRegions) {
    if (contains(r, address)) return &r;
  }
  return nullptr;
}

}  // namespace memory_map
