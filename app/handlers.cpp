#include "app/handlers.h"

#include "device/platform.h"
#include "hal/hal.h"

void NMI_Handler(void) {}

// The fault handlers stop the core for good: nothing is reported, and no lower-priority
// exception (SysTick included) is taken any more.
void HardFault_Handler(void) {
  FIRMWARE_FAULT_HALT();
}

void MemManage_Handler(void) {
  FIRMWARE_FAULT_HALT();
}

void BusFault_Handler(void) {
  FIRMWARE_FAULT_HALT();
}

void UsageFault_Handler(void) {
  FIRMWARE_FAULT_HALT();
}

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

// The heartbeat: the tick has advanced before the hook runs.
void SysTick_Handler(void) {
  HAL_IncTick();
  HAL_SYSTICK_IRQHandler();
}
