#include "hal/hal.h"

#include "device/mcu.h"
#include "device/platform.h"
#include "startup/system.h"

volatile std::uint32_t uwTick;

HAL_StatusTypeDef HAL_Init(void) {
  FLASH->ACR |= FLASH_ACR_PRFTBE;   // flash prefetch buffer on
  HAL_NVIC_SetPriorityGrouping(3);  // 4 bits of pre-emption priority, no sub-priority
  (void)HAL_InitTick(0);
  HAL_MspInit();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_InitTick(std::uint32_t TickPriority) {
  // One tick per millisecond of the processor clock.
  (void)HAL_SYSTICK_Config(SystemCoreClock / 1000u);
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0);
  return HAL_OK;
}

void HAL_IncTick(void) {
  uwTick = uwTick + 1u;
}

std::uint32_t HAL_GetTick(void) {
  return uwTick;
}

FIRMWARE_WEAK void HAL_MspInit(void) {}
