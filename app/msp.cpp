#include "app/clock_enable.h"
#include "app/main.h"
#include "device/mcu.h"

// System-wide board set-up: the system configuration controller's clock, and the most urgent
// priority for every configurable system exception.
void HAL_MspInit(void) {
  clock_enable(RCC->APB2ENR, RCC_APB2ENR_SYSCFGEN);

  HAL_NVIC_SetPriorityGrouping(3);  // 4 bits of pre-emption priority, no sub-priority
  HAL_NVIC_SetPriority(MemoryManagement_IRQn, 0, 0);
  HAL_NVIC_SetPriority(BusFault_IRQn, 0, 0);
  HAL_NVIC_SetPriority(UsageFault_IRQn, 0, 0);
  HAL_NVIC_SetPriority(SVCall_IRQn, 0, 0);
  HAL_NVIC_SetPriority(DebugMonitor_IRQn, 0, 0);
  HAL_NVIC_SetPriority(PendSV_IRQn, 0, 0);
  HAL_NVIC_SetPriority(SysTick_IRQn, 0, 0);
}

// Per-converter set-up: ADC1 needs the ADC12 bus clock; no pin is used (channel 16 is internal).
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) {
  if (hadc->Instance == ADC1) {
    clock_enable(RCC->AHBENR, RCC_AHBENR_ADC12EN);
  }
}
