// Cortex-M4 services: interrupt priorities (grouping, encoding, the priority bytes) and the
// SysTick system timer.
#pragma once

#include <cstdint>

#include "device/mcu.h"
#include "hal/hal_def.h"

// SysTick clock sources for HAL_SYSTICK_CLKSourceConfig.
inline constexpr std::uint32_t SYSTICK_CLKSOURCE_HCLK_DIV8 = 0;
inline constexpr std::uint32_t SYSTICK_CLKSOURCE_HCLK = 4;

void NVIC_SetPriorityGrouping(std::uint32_t PriorityGroup);
std::uint32_t NVIC_GetPriorityGrouping(void);
std::uint32_t NVIC_EncodePriority(std::uint32_t PriorityGroup, std::uint32_t PreemptPriority,
                                  std::uint32_t SubPriority);
void NVIC_SetPriority(IRQn_Type IRQn, std::uint32_t priority);
std::uint32_t SysTick_Config(std::uint32_t ticks);

FIRMWARE_NAMED_FUNCTION void HAL_NVIC_SetPriorityGrouping(std::uint32_t PriorityGroup);
FIRMWARE_NAMED_FUNCTION void HAL_NVIC_SetPriority(IRQn_Type IRQn, std::uint32_t PreemptPriority,
                                                  std::uint32_t SubPriority);
FIRMWARE_NAMED_FUNCTION std::uint32_t HAL_SYSTICK_Config(std::uint32_t TicksNumb);
FIRMWARE_NAMED_FUNCTION void HAL_SYSTICK_CLKSourceConfig(std::uint32_t CLKSource);
FIRMWARE_NAMED_FUNCTION void HAL_SYSTICK_IRQHandler(void);
FIRMWARE_NAMED_HOOK void HAL_SYSTICK_Callback(void);
