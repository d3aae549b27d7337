#include "hal/hal_cortex.h"

#include "device/platform.h"

void NVIC_SetPriorityGrouping(std::uint32_t PriorityGroup) {
  // Keep bits 15:11 and 7:0; PRIGROUP and the key field are replaced in one store.
  std::uint32_t reg = SCB->AIRCR;
  reg &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP);
  reg |= SCB_AIRCR_VECTKEY | ((PriorityGroup & 7u) << SCB_AIRCR_PRIGROUP_Pos);
  SCB->AIRCR = reg;
}

std::uint32_t NVIC_GetPriorityGrouping(void) {
  return (SCB->AIRCR & SCB_AIRCR_PRIGROUP) >> SCB_AIRCR_PRIGROUP_Pos;
}

std::uint32_t NVIC_EncodePriority(std::uint32_t PriorityGroup, std::uint32_t PreemptPriority,
                                  std::uint32_t SubPriority) {
  const std::uint32_t group = PriorityGroup & 7u;
  const std::uint32_t preempt_bits = (7u - group) > NVIC_PRIO_BITS ? NVIC_PRIO_BITS : 7u - group;
  const std::uint32_t sub_bits = (group + NVIC_PRIO_BITS) < 7u ? 0u : group - 7u + NVIC_PRIO_BITS;
  return ((PreemptPriority & ((1u << preempt_bits) - 1u)) << sub_bits) |
         (SubPriority & ((1u << sub_bits) - 1u));
}

void NVIC_SetPriority(IRQn_Type IRQn, std::uint32_t priority) {
  // NMI and HardFault have fixed priorities and no byte: (IRQn & 0xF) - 4 would point below
  // SHP[0], into CCR.
  if (IRQn == NonMaskableInt_IRQn || IRQn == HardFault_IRQn) return;
  const auto byte = static_cast<std::uint8_t>(priority << (8u - NVIC_PRIO_BITS));
  if (static_cast<std::int32_t>(IRQn) < 0) {
    SCB->SHP[(static_cast<std::uint32_t>(IRQn) & 0xFu) - 4u] = byte;
  } else {
    NVIC->IP[static_cast<std::uint32_t>(IRQn)] = byte;
  }
}

std::uint32_t SysTick_Config(std::uint32_t ticks) {
  if ((ticks - 1u) > SysTick_LOAD_RELOAD) return 1u;  // the reload register has 24 bits
  SysTick->LOAD = ticks - 1u;
  NVIC_SetPriority(SysTick_IRQn, (1u << NVIC_PRIO_BITS) - 1u);
  SysTick->VAL = 0u;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  return 0u;
}

void HAL_NVIC_SetPriorityGrouping(std::uint32_t PriorityGroup) {
  NVIC_SetPriorityGrouping(PriorityGroup);
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, std::uint32_t PreemptPriority,
                          std::uint32_t SubPriority) {
  const std::uint32_t prioritygroup = NVIC_GetPriorityGrouping();
  NVIC_SetPriority(IRQn, NVIC_EncodePriority(prioritygroup, PreemptPriority, SubPriority));
}

std::uint32_t HAL_SYSTICK_Config(std::uint32_t TicksNumb) {
  return SysTick_Config(TicksNumb);
}

void HAL_SYSTICK_CLKSourceConfig(std::uint32_t CLKSource) {
  if (CLKSource == SYSTICK_CLKSOURCE_HCLK) {
    SysTick->CTRL |= SysTick_CTRL_CLKSOURCE;
  } else {
    SysTick->CTRL &= ~SysTick_CTRL_CLKSOURCE;
  }
}

void HAL_SYSTICK_IRQHandler(void) {
  HAL_SYSTICK_Callback();
}

FIRMWARE_WEAK void HAL_SYSTICK_Callback(void) {}
