// Early system initialisation and the core clock shared by the HAL.
#pragma once

#include <cstdint>

// The core clock (HCLK) in Hz. 8000000 at reset (the internal oscillator); the firmware writes it
// only in HAL_RCC_ClockConfig (the host runtime puts it back to 8000000 for each new session).
extern std::uint32_t SystemCoreClock;
// Right shift from SYSCLK to HCLK for each value of RCC CFGR HPRE.
extern const std::uint8_t AHBPrescTable[16];

// First code after reset: FPU access, the clock tree back to its reset state, vector table at
// the start of flash. Touches registers only, never RAM. A function of its own in the image,
// never inlined into the reset entry.
extern "C" __attribute__((noinline)) void SystemInit(void);
