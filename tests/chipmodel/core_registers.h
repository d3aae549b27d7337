// Addresses of the SysTick and system control block registers the core tests program.
#pragma once

#include <cstdint>

namespace core_registers {

inline constexpr std::uint32_t kCtrl = 0xE000E010u, kLoad = 0xE000E014u, kVal = 0xE000E018u;
inline constexpr std::uint32_t kIcsr = 0xE000ED04u, kVtor = 0xE000ED08u, kAircr = 0xE000ED0Cu;

}  // namespace core_registers
