// Clock control: the oscillators and the PLL, the system clock switch with its flash wait states
// and bus dividers, and the clock frequency queries.
#pragma once

#include <cstdint>

#include "device/reg.h"
#include "hal/hal_def.h"

// ---------------------------------------------------------------------------------------------
// Oscillators and PLL (HAL_RCC_OscConfig).

// The PLL's settings; each value is its register field in place.
struct RCC_PLLInitTypeDef {
  std::uint32_t PLLState;   // RCC_PLL_NONE, RCC_PLL_OFF or RCC_PLL_ON
  std::uint32_t PLLSource;  // RCC CFGR PLLSRC: RCC_PLLSOURCE_HSI_DIV2 or RCC_PLLSOURCE_HSE
  std::uint32_t PLLMUL;     // RCC CFGR PLLMUL: RCC_PLLMUL_2 ... RCC_PLLMUL_16
};

// Which clock sources to handle and what to do with each.
struct RCC_OscInitTypeDef {
  std::uint32_t OscillatorType;  // bit set of RCC_OSC_HSE, _HSI, _LSE, _LSI
  std::uint32_t HSEState;        // RCC_HSE_OFF, RCC_HSE_ON or RCC_HSE_BYPASS
  std::uint32_t HSEPredivValue;  // HSE divider into the PLL, 0..15 for ÷1..÷16 (CFGR2 PREDIV)
  std::uint32_t LSEState;        // RCC_LSE_OFF, RCC_LSE_ON or RCC_LSE_BYPASS
  std::uint32_t HSIState;        // RCC_HSI_OFF or RCC_HSI_ON
  std::uint32_t HSICalibrationValue;  // HSI trimming, 0..31 (CR HSITRIM)
  std::uint32_t LSIState;             // RCC_LSI_OFF or RCC_LSI_ON
  RCC_PLLInitTypeDef PLL;
};

inline constexpr std::uint32_t RCC_OSC_HSE = 0x1u;
inline constexpr std::uint32_t RCC_OSC_HSI = 0x2u;
inline constexpr std::uint32_t RCC_OSC_LSE = 0x4u;
inline constexpr std::uint32_t RCC_OSC_LSI = 0x8u;

inline constexpr std::uint32_t RCC_HSE_OFF = 0x00000000u;
inline constexpr std::uint32_t RCC_HSE_ON = 0x00010000u;      // HSEON: a crystal
inline constexpr std::uint32_t RCC_HSE_BYPASS = 0x00050000u;  // HSEBYP and HSEON: external clock

inline constexpr std::uint32_t RCC_LSE_OFF = 0u;
inline constexpr std::uint32_t RCC_LSE_ON = 1u;      // LSEON
inline constexpr std::uint32_t RCC_LSE_BYPASS = 5u;  // LSEBYP and LSEON

inline constexpr std::uint32_t RCC_HSI_OFF = 0u;
inline constexpr std::uint32_t RCC_HSI_ON = 1u;

inline constexpr std::uint32_t RCC_LSI_OFF = 0u;
inline constexpr std::uint32_t RCC_LSI_ON = 1u;

inline constexpr std::uint32_t RCC_PLL_NONE = 0u;  // leave the PLL as it is
inline constexpr std::uint32_t RCC_PLL_OFF = 1u;
inline constexpr std::uint32_t RCC_PLL_ON = 2u;  // reconfigure and start

inline constexpr std::uint32_t RCC_PLLSOURCE_HSI_DIV2 = 0x00000000u;
inline constexpr std::uint32_t RCC_PLLSOURCE_HSE = 0x00010000u;  // after the PREDIV divider

// PLLMUL field (bits 21:18) for a factor m: (m - 2) << 18.
inline constexpr std::uint32_t RCC_PLLMUL_2 = 0u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_3 = 1u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_4 = 2u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_5 = 3u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_6 = 4u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_7 = 5u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_8 = 6u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_9 = 7u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_10 = 8u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_11 = 9u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_12 = 10u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_13 = 11u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_14 = 12u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_15 = 13u << 18;
inline constexpr std::uint32_t RCC_PLLMUL_16 = 14u << 18;

// Longest waits for a source to follow its enable bit, in milliseconds of the tick.
inline constexpr std::uint32_t RCC_HSE_TIMEOUT_MS = 100u;
inline constexpr std::uint32_t RCC_HSI_TIMEOUT_MS = 2u;
inline constexpr std::uint32_t RCC_LSI_TIMEOUT_MS = 2u;
inline constexpr std::uint32_t RCC_PLL_TIMEOUT_MS = 2u;
inline constexpr std::uint32_t RCC_DBP_TIMEOUT_MS = 100u;  // PWR CR DBP reading back 1
inline constexpr std::uint32_t RCC_LSE_TIMEOUT_MS = 5000u;

// ---------------------------------------------------------------------------------------------
// System clock and bus dividers (HAL_RCC_ClockConfig).

struct RCC_ClkInitTypeDef {
  std::uint32_t ClockType;       // bit set of RCC_CLOCKTYPE_SYSCLK, _HCLK, _PCLK1, _PCLK2
  std::uint32_t SYSCLKSource;    // RCC CFGR SW: RCC_SYSCLKSOURCE_HSI, _HSE or _PLL
  std::uint32_t AHBCLKDivider;   // RCC CFGR HPRE in place: RCC_SYSCLK_DIV1 ... DIV512
  std::uint32_t APB1CLKDivider;  // RCC CFGR PPRE1 in place: RCC_HCLK_DIV1 ... DIV16
  std::uint32_t APB2CLKDivider;  // the same values; shifted into PPRE2 by the operation
};

inline constexpr std::uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1u;
inline constexpr std::uint32_t RCC_CLOCKTYPE_HCLK = 0x2u;
inline constexpr std::uint32_t RCC_CLOCKTYPE_PCLK1 = 0x4u;
inline constexpr std::uint32_t RCC_CLOCKTYPE_PCLK2 = 0x8u;

inline constexpr std::uint32_t RCC_SYSCLKSOURCE_HSI = 0u;
inline constexpr std::uint32_t RCC_SYSCLKSOURCE_HSE = 1u;
inline constexpr std::uint32_t RCC_SYSCLKSOURCE_PLL = 2u;

// AHB divider, HCLK = SYSCLK / n.
inline constexpr std::uint32_t RCC_SYSCLK_DIV1 = 0x00u;
inline constexpr std::uint32_t RCC_SYSCLK_DIV2 = 0x80u;
inline constexpr std::uint32_t RCC_SYSCLK_DIV4 = 0x90u;
inline constexpr std::uint32_t RCC_SYSCLK_DIV8 = 0xA0u;
inline constexpr std::uint32_t RCC_SYSCLK_DIV16 = 0xB0u;
inline constexpr std::uint32_t RCC_SYSCLK_DIV64 = 0xC0u;
inline constexpr std::uint32_t RCC_SYSCLK_DIV128 = 0xD0u;
inline constexpr std::uint32_t RCC_SYSCLK_DIV256 = 0xE0u;
inline constexpr std::uint32_t RCC_SYSCLK_DIV512 = 0xF0u;

// APB dividers, PCLKx = HCLK / n, at the PPRE1 position.
inline constexpr std::uint32_t RCC_HCLK_DIV1 = 0x000u;
inline constexpr std::uint32_t RCC_HCLK_DIV2 = 0x400u;
inline constexpr std::uint32_t RCC_HCLK_DIV4 = 0x500u;
inline constexpr std::uint32_t RCC_HCLK_DIV8 = 0x600u;
inline constexpr std::uint32_t RCC_HCLK_DIV16 = 0x700u;

// Flash wait states (FLASH ACR LATENCY).
inline constexpr std::uint32_t FLASH_LATENCY_0 = 0u;  // up to 24 MHz
inline constexpr std::uint32_t FLASH_LATENCY_1 = 1u;  // up to 48 MHz
inline constexpr std::uint32_t FLASH_LATENCY_2 = 2u;  // up to 72 MHz

// Longest wait for SWS to show the new system clock source, in milliseconds.
inline constexpr std::uint32_t RCC_CLOCKSWITCH_TIMEOUT_MS = 5000u;

// Oscillator frequencies the frequency query assumes.
inline constexpr std::uint32_t RCC_HSE_FREQUENCY_HZ = 8000000u;  // the board's crystal
inline constexpr std::uint32_t RCC_HSI_FREQUENCY_HZ = 8000000u;  // the PLL sees half of it

// ---------------------------------------------------------------------------------------------
// Operations.

// Switches the requested sources on or off and (re)starts or stops the PLL, waiting for each
// ready flag. Never changes the system clock source, and refuses (HAL_ERROR) to stop or
// reconfigure a source that drives it. HAL_TIMEOUT when a flag does not follow in time.
FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef
HAL_RCC_OscConfig(const RCC_OscInitTypeDef* RCC_OscInitStruct);

// Moves SYSCLK to a running source and sets the bus dividers, with the flash wait states raised
// before the switch and lowered after it; then updates SystemCoreClock and restarts the tick.
FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef
HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef* RCC_ClkInitStruct, std::uint32_t FLatency);

// SYSCLK in Hz, computed from the RCC registers.
FIRMWARE_NAMED_FUNCTION std::uint32_t HAL_RCC_GetSysClockFreq(void);
// HCLK in Hz: SystemCoreClock as the last complete HAL_RCC_ClockConfig left it.
FIRMWARE_NAMED_FUNCTION std::uint32_t HAL_RCC_GetHCLKFreq(void);

// ---------------------------------------------------------------------------------------------
// Internal steps, shared with the peripheral clock selection (hal_rcc_ex.cpp).

// Busy-waits until `flag` of `reg` reads set (`set` true) or clear, the flag tested before the
// time; HAL_TIMEOUT once more than `limit_ms` ticks have passed since the call.
HAL_StatusTypeDef RCC_WaitFlag(const Reg32& reg, std::uint32_t flag, bool set,
                               std::uint32_t limit_ms);
// Switches the power interface clock (APB1ENR PWREN) on if it is off and lets the enable take
// effect; true when this call switched it on, so the caller switches it off again afterwards.
bool RCC_PowerClockOn(void);
// Opens write access to the backup domain (PWR CR DBP) if it is closed, waiting for DBP to read
// back 1 within RCC_DBP_TIMEOUT_MS.
HAL_StatusTypeDef RCC_BackupAccessOn(void);
