// Clock control extension: the clock sources of the peripherals whose clock is chosen in the RCC
// (RTC, serial ports, I2C, the ADC pairs, I2S, TIM1, TIM8, USB).
#pragma once

#include <cstdint>

#include "hal/hal_def.h"

// One value per peripheral, each its register field in place; PeriphClockSelection says which
// of them to apply.
struct RCC_PeriphCLKInitTypeDef {
  std::uint32_t PeriphClockSelection;  // bit set of RCC_PERIPHCLK_*
  std::uint32_t RTCClockSelection;     // RCC BDCR RTCSEL: RCC_RTCCLKSOURCE_*
  std::uint32_t Usart1ClockSelection;  // RCC CFGR3 USART1SW
  std::uint32_t Usart2ClockSelection;  // RCC CFGR3 USART2SW
  std::uint32_t Usart3ClockSelection;  // RCC CFGR3 USART3SW
  std::uint32_t Uart4ClockSelection;   // RCC CFGR3 UART4SW
  std::uint32_t Uart5ClockSelection;   // RCC CFGR3 UART5SW
  std::uint32_t I2c1ClockSelection;    // RCC CFGR3 I2C1SW
  std::uint32_t I2c2ClockSelection;    // RCC CFGR3 I2C2SW
  std::uint32_t Adc12ClockSelection;   // RCC CFGR2 ADC12PRES: RCC_ADC12PLLCLK_*
  std::uint32_t Adc34ClockSelection;   // RCC CFGR2 ADC34PRES: RCC_ADC34PLLCLK_*
  std::uint32_t I2sClockSelection;     // RCC CFGR I2SSRC
  std::uint32_t Tim1ClockSelection;    // RCC CFGR3 TIM1SW
  std::uint32_t Tim8ClockSelection;    // RCC CFGR3 TIM8SW
  std::uint32_t USBClockSelection;     // RCC CFGR USBPRE
};

// Selection bits.
inline constexpr std::uint32_t RCC_PERIPHCLK_USART1 = 0x00000001u;
inline constexpr std::uint32_t RCC_PERIPHCLK_USART2 = 0x00000002u;
inline constexpr std::uint32_t RCC_PERIPHCLK_USART3 = 0x00000004u;
inline constexpr std::uint32_t RCC_PERIPHCLK_UART4 = 0x00000008u;
inline constexpr std::uint32_t RCC_PERIPHCLK_UART5 = 0x00000010u;
inline constexpr std::uint32_t RCC_PERIPHCLK_I2C1 = 0x00000020u;
inline constexpr std::uint32_t RCC_PERIPHCLK_I2C2 = 0x00000040u;
inline constexpr std::uint32_t RCC_PERIPHCLK_ADC12 = 0x00000080u;
inline constexpr std::uint32_t RCC_PERIPHCLK_ADC34 = 0x00000100u;
inline constexpr std::uint32_t RCC_PERIPHCLK_I2S = 0x00000200u;
inline constexpr std::uint32_t RCC_PERIPHCLK_TIM1 = 0x00001000u;
inline constexpr std::uint32_t RCC_PERIPHCLK_TIM8 = 0x00002000u;
inline constexpr std::uint32_t RCC_PERIPHCLK_RTC = 0x00010000u;
inline constexpr std::uint32_t RCC_PERIPHCLK_USB = 0x00020000u;

// RTC clock (BDCR RTCSEL).
inline constexpr std::uint32_t RCC_RTCCLKSOURCE_NONE = 0x000u;
inline constexpr std::uint32_t RCC_RTCCLKSOURCE_LSE = 0x100u;
inline constexpr std::uint32_t RCC_RTCCLKSOURCE_LSI = 0x200u;
inline constexpr std::uint32_t RCC_RTCCLKSOURCE_HSE_DIV32 = 0x300u;

// Serial port clocks (CFGR3 USARTxSW / UARTxSW).
inline constexpr std::uint32_t RCC_USART1CLKSOURCE_PCLK2 = 0x0u;
inline constexpr std::uint32_t RCC_USART1CLKSOURCE_SYSCLK = 0x1u;
inline constexpr std::uint32_t RCC_USART1CLKSOURCE_LSE = 0x2u;
inline constexpr std::uint32_t RCC_USART1CLKSOURCE_HSI = 0x3u;
inline constexpr std::uint32_t RCC_USART2CLKSOURCE_PCLK1 = 0x00000u;
inline constexpr std::uint32_t RCC_USART2CLKSOURCE_SYSCLK = 0x10000u;
inline constexpr std::uint32_t RCC_USART2CLKSOURCE_LSE = 0x20000u;
inline constexpr std::uint32_t RCC_USART2CLKSOURCE_HSI = 0x30000u;
inline constexpr std::uint32_t RCC_USART3CLKSOURCE_PCLK1 = 0x00000u;
inline constexpr std::uint32_t RCC_USART3CLKSOURCE_SYSCLK = 0x40000u;
inline constexpr std::uint32_t RCC_USART3CLKSOURCE_LSE = 0x80000u;
inline constexpr std::uint32_t RCC_USART3CLKSOURCE_HSI = 0xC0000u;
inline constexpr std::uint32_t RCC_UART4CLKSOURCE_PCLK1 = 0x000000u;
inline constexpr std::uint32_t RCC_UART4CLKSOURCE_SYSCLK = 0x100000u;
inline constexpr std::uint32_t RCC_UART4CLKSOURCE_LSE = 0x200000u;
inline constexpr std::uint32_t RCC_UART4CLKSOURCE_HSI = 0x300000u;
inline constexpr std::uint32_t RCC_UART5CLKSOURCE_PCLK1 = 0x000000u;
inline constexpr std::uint32_t RCC_UART5CLKSOURCE_SYSCLK = 0x400000u;
inline constexpr std::uint32_t RCC_UART5CLKSOURCE_LSE = 0x800000u;
inline constexpr std::uint32_t RCC_UART5CLKSOURCE_HSI = 0xC00000u;

// I2C clocks (CFGR3 I2CxSW).
inline constexpr std::uint32_t RCC_I2C1CLKSOURCE_HSI = 0x00u;
inline constexpr std::uint32_t RCC_I2C1CLKSOURCE_SYSCLK = 0x10u;
inline constexpr std::uint32_t RCC_I2C2CLKSOURCE_HSI = 0x00u;
inline constexpr std::uint32_t RCC_I2C2CLKSOURCE_SYSCLK = 0x20u;

// Asynchronous ADC clocks from the PLL (CFGR2 ADC12PRES, ADC34PRES); OFF stops the pair's clock.
inline constexpr std::uint32_t RCC_ADC12PLLCLK_OFF = 0x000u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV1 = 0x100u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV2 = 0x110u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV4 = 0x120u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV6 = 0x130u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV8 = 0x140u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV10 = 0x150u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV12 = 0x160u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV16 = 0x170u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV32 = 0x180u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV64 = 0x190u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV128 = 0x1A0u;
inline constexpr std::uint32_t RCC_ADC12PLLCLK_DIV256 = 0x1B0u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_OFF = 0x0000u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV1 = 0x2000u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV2 = 0x2200u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV4 = 0x2400u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV6 = 0x2600u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV8 = 0x2800u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV10 = 0x2A00u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV12 = 0x2C00u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV16 = 0x2E00u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV32 = 0x3000u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV64 = 0x3200u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV128 = 0x3400u;
inline constexpr std::uint32_t RCC_ADC34PLLCLK_DIV256 = 0x3600u;

// I2S clock (CFGR I2SSRC).
inline constexpr std::uint32_t RCC_I2SCLKSOURCE_SYSCLK = 0x000000u;
inline constexpr std::uint32_t RCC_I2SCLKSOURCE_EXT = 0x800000u;

// Timer clocks (CFGR3 TIM1SW, TIM8SW).
inline constexpr std::uint32_t RCC_TIM1CLKSOURCE_PCLK2 = 0x000u;
inline constexpr std::uint32_t RCC_TIM1CLKSOURCE_PLL = 0x100u;
inline constexpr std::uint32_t RCC_TIM8CLKSOURCE_PCLK2 = 0x000u;
inline constexpr std::uint32_t RCC_TIM8CLKSOURCE_PLL = 0x200u;

// USB clock (CFGR USBPRE).
inline constexpr std::uint32_t RCC_USBCLKSOURCE_PLL_DIV1_5 = 0x000000u;
inline constexpr std::uint32_t RCC_USBCLKSOURCE_PLL = 0x400000u;

// Applies the selected peripheral clock sources in a fixed order: RTC, USART1, USART2, USART3,
// I2C1, USB, I2C2, UART4, UART5, I2S, ADC12, ADC34, TIM1, TIM8. A change of the RTC source
// resets the backup domain, restarting a running LSE. HAL_TIMEOUT when backup-domain access or
// the LSE restart did not come in time; nothing after the RTC is applied then.
FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef
HAL_RCCEx_PeriphCLKConfig(const RCC_PeriphCLKInitTypeDef* PeriphClkInit);
