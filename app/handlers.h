// Handlers of the Cortex-M4 system exceptions.
#pragma once

// C linkage: the vector table and the image's symbol table name them as they stand.
extern "C" {
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
}
