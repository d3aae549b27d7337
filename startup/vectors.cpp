// The vector table and the default handlers of the device interrupts.
//
// The core reads word 0 of the table as its first stack pointer and word 1 as the reset entry;
// word 16 + n is the handler of device interrupt n. The system exception handlers are the
// application's (app/handlers.h).
#include <cstdint>

#include "app/handlers.h"
#include "startup/runtime.h"
#include "startup/system.h"

// Linker script: the top of the stack region.
extern "C" char __stack_top[];

// A device interrupt's default handler: a function of its own whose whole body is a branch to
// itself, so that an interrupt nobody handles stops the core where a debugger can see which one
// it was. Weak, so that a handler of the same name elsewhere takes its place; never merged with
// its identical siblings.
#define DEVICE_DEFAULT_HANDLER(name)                                \
  extern "C" void name(void);                                       \
  extern "C" __attribute__((weak, naked, no_icf)) void name(void) { \
    __asm__ volatile("b .");                                        \
  }

// These handlers and Reset_Handler end up as addresses in __vector_table, from which the core
// takes its first stack pointer, its reset entry and the entry of each exception. After reset,
// control runs from the table to Reset_Handler, then through SystemInit to _start. The table names
// the handlers by symbol, so a strong definition elsewhere fills its slot at link time with no
// edit here. A handler is tied to its interrupt by its position in the table alone; the order of
// the definitions in this list has no effect.
DEVICE_DEFAULT_HANDLER(WWDG_IRQHandler)
DEVICE_DEFAULT_HANDLER(PVD_IRQHandler)
DEVICE_DEFAULT_HANDLER(TAMP_STAMP_IRQHandler)
DEVICE_DEFAULT_HANDLER(RTC_WKUP_IRQHandler)
DEVICE_DEFAULT_HANDLER(FLASH_IRQHandler)
DEVICE_DEFAULT_HANDLER(RCC_IRQHandler)
DEVICE_DEFAULT_HANDLER(EXTI0_IRQHandler)
DEVICE_DEFAULT_HANDLER(EXTI1_IRQHandler)
DEVICE_DEFAULT_HANDLER(EXTI2_TSC_IRQHandler)
DEVICE_DEFAULT_HANDLER(EXTI3_IRQHandler)
DEVICE_DEFAULT_HANDLER(EXTI4_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA1_Channel1_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA1_Channel2_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA1_Channel3_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA1_Channel4_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA1_Channel5_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA1_Channel6_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA1_Channel7_IRQHandler)
DEVICE_DEFAULT_HANDLER(ADC1_2_IRQHandler)
DEVICE_DEFAULT_HANDLER(USB_HP_CAN_TX_IRQHandler)
DEVICE_DEFAULT_HANDLER(USB_LP_CAN_RX0_IRQHandler)
DEVICE_DEFAULT_HANDLER(CAN_RX1_IRQHandler)
DEVICE_DEFAULT_HANDLER(CAN_SCE_IRQHandler)
DEVICE_DEFAULT_HANDLER(EXTI9_5_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM1_BRK_TIM15_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM1_UP_TIM16_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM1_TRG_COM_TIM17_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM1_CC_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM2_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM3_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM4_IRQHandler)
DEVICE_DEFAULT_HANDLER(I2C1_EV_IRQHandler)
DEVICE_DEFAULT_HANDLER(I2C1_ER_IRQHandler)
DEVICE_DEFAULT_HANDLER(I2C2_EV_IRQHandler)
DEVICE_DEFAULT_HANDLER(I2C2_ER_IRQHandler)
DEVICE_DEFAULT_HANDLER(SPI1_IRQHandler)
DEVICE_DEFAULT_HANDLER(SPI2_IRQHandler)
DEVICE_DEFAULT_HANDLER(USART1_IRQHandler)
DEVICE_DEFAULT_HANDLER(USART2_IRQHandler)
DEVICE_DEFAULT_HANDLER(USART3_IRQHandler)
DEVICE_DEFAULT_HANDLER(EXTI15_10_IRQHandler)
DEVICE_DEFAULT_HANDLER(RTC_Alarm_IRQHandler)
DEVICE_DEFAULT_HANDLER(USBWakeUp_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM8_BRK_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM8_UP_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM8_TRG_COM_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM8_CC_IRQHandler)
DEVICE_DEFAULT_HANDLER(ADC3_IRQHandler)
DEVICE_DEFAULT_HANDLER(SPI3_IRQHandler)
DEVICE_DEFAULT_HANDLER(UART4_IRQHandler)
DEVICE_DEFAULT_HANDLER(UART5_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM6_DAC_IRQHandler)
DEVICE_DEFAULT_HANDLER(TIM7_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA2_Channel1_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA2_Channel2_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA2_Channel3_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA2_Channel4_IRQHandler)
DEVICE_DEFAULT_HANDLER(DMA2_Channel5_IRQHandler)
DEVICE_DEFAULT_HANDLER(ADC4_IRQHandler)
DEVICE_DEFAULT_HANDLER(COMP1_2_3_IRQHandler)
DEVICE_DEFAULT_HANDLER(COMP4_5_6_IRQHandler)
DEVICE_DEFAULT_HANDLER(COMP7_IRQHandler)
DEVICE_DEFAULT_HANDLER(USB_HP_IRQHandler)
DEVICE_DEFAULT_HANDLER(USB_LP_IRQHandler)
DEVICE_DEFAULT_HANDLER(USBWakeUp_RMP_IRQHandler)
DEVICE_DEFAULT_HANDLER(FPU_IRQHandler)

#undef DEVICE_DEFAULT_HANDLER

// Replaceable like the device defaults; the system keeps this one.
extern "C" __attribute__((weak)) void Reset_Handler(void) {
  // The stack is usable already, because the core loads its pointer from word 0 before it enters
  // here. SystemInit must come before _start: it opens access to the FPU, and a floating-point
  // instruction executed before that raises a usage fault. It also puts the clock tree in its
  // reset state, which matches the 8000000 that SystemCoreClock starts with.
  SystemInit();
  _start();
}

// One word of the table.
union Vector {
  // A constant expression may not turn a pointer into an integer, so each kind of word keeps its
  // own type in a member of its own. All three members are 4 bytes on the target, and so is the
  // union, which lets an array of it serve as the table.
  const void* stack_top;
  // The linker sets bit 0 in the address of a Thumb function. The core needs that bit in a vector
  // and faults on entering a handler without it, so store the function's own address here and not
  // a number worked out by hand.
  void (*handler)(void);
  std::uintptr_t reserved;
};

namespace {

// The stack grows downwards and a push lowers the pointer before it stores, so the right value is
// the address just past the region, not that of its last word.
constexpr Vector stack(const void* top) {
  return {.stack_top = top};
}
// Naming the member is necessary: plain braces would initialise the union's first member,
// stack_top, and a function pointer does not convert to that type. Handlers take no arguments and
// need no special attribute, since the core itself saves the registers that a C function may
// change.
constexpr Vector handler(void (*entry)(void)) {
  return {.handler = entry};
}
// Holds the place of a slot without a handler. Leaving one out would move each later handler up by
// a word, and its interrupt would then enter the handler of a neighbour.
constexpr Vector kReserved = {.reserved = 0};

}  // namespace

// The section name lets the linker script place the table, which has to lie at FLASH_BASE because
// SystemInit points VTOR there. The core reads the table before any code has run, so constinit
// insists that its contents are fixed at build time. No code here refers to it, hence the used
// attribute. For example, USART1 is device interrupt 37, so its handler is word 16 + 37 = 53, at
// byte offset 212 (0xD4).
extern "C" __attribute__((section(".vectors"), used)) constinit const Vector __vector_table[] = {
    stack(__stack_top),
    handler(Reset_Handler),
    handler(NMI_Handler),
    handler(HardFault_Handler),
    handler(MemManage_Handler),
    handler(BusFault_Handler),
    handler(UsageFault_Handler),
    kReserved,
    kReserved,
    kReserved,
    kReserved,
    handler(SVC_Handler),
    handler(DebugMon_Handler),
    kReserved,
    handler(PendSV_Handler),
    handler(SysTick_Handler),
    handler(WWDG_IRQHandler),                // 0
    handler(PVD_IRQHandler),                 // 1
    handler(TAMP_STAMP_IRQHandler),          // 2
    handler(RTC_WKUP_IRQHandler),            // 3
    handler(FLASH_IRQHandler),               // 4
    handler(RCC_IRQHandler),                 // 5
    handler(EXTI0_IRQHandler),               // 6
    handler(EXTI1_IRQHandler),               // 7
    handler(EXTI2_TSC_IRQHandler),           // 8
    handler(EXTI3_IRQHandler),               // 9
    handler(EXTI4_IRQHandler),               // 10
    handler(DMA1_Channel1_IRQHandler),       // 11
    handler(DMA1_Channel2_IRQHandler),       // 12
    handler(DMA1_Channel3_IRQHandler),       // 13
    handler(DMA1_Channel4_IRQHandler),       // 14
    handler(DMA1_Channel5_IRQHandler),       // 15
    handler(DMA1_Channel6_IRQHandler),       // 16
    handler(DMA1_Channel7_IRQHandler),       // 17
    handler(ADC1_2_IRQHandler),              // 18
    handler(USB_HP_CAN_TX_IRQHandler),       // 19
    handler(USB_LP_CAN_RX0_IRQHandler),      // 20
    handler(CAN_RX1_IRQHandler),             // 21
    handler(CAN_SCE_IRQHandler),             // 22
    handler(EXTI9_5_IRQHandler),             // 23
    handler(TIM1_BRK_TIM15_IRQHandler),      // 24
    handler(TIM1_UP_TIM16_IRQHandler),       // 25
    handler(TIM1_TRG_COM_TIM17_IRQHandler),  // 26
    handler(TIM1_CC_IRQHandler),             // 27
    handler(TIM2_IRQHandler),                // 28
    handler(TIM3_IRQHandler),                // 29
    handler(TIM4_IRQHandler),                // 30
    handler(I2C1_EV_IRQHandler),             // 31
    handler(I2C1_ER_IRQHandler),             // 32
    handler(I2C2_EV_IRQHandler),             // 33
    handler(I2C2_ER_IRQHandler),             // 34
    handler(SPI1_IRQHandler),                // 35
    handler(SPI2_IRQHandler),                // 36
    handler(USART1_IRQHandler),              // 37
    handler(USART2_IRQHandler),              // 38
    handler(USART3_IRQHandler),              // 39
    handler(EXTI15_10_IRQHandler),           // 40
    handler(RTC_Alarm_IRQHandler),           // 41
    handler(USBWakeUp_IRQHandler),           // 42
    handler(TIM8_BRK_IRQHandler),            // 43
    handler(TIM8_UP_IRQHandler),             // 44
    handler(TIM8_TRG_COM_IRQHandler),        // 45
    handler(TIM8_CC_IRQHandler),             // 46
    handler(ADC3_IRQHandler),                // 47
    kReserved,                               // 48
    kReserved,                               // 49
    kReserved,                               // 50
    handler(SPI3_IRQHandler),                // 51
    handler(UART4_IRQHandler),               // 52
    handler(UART5_IRQHandler),               // 53
    handler(TIM6_DAC_IRQHandler),            // 54
    handler(TIM7_IRQHandler),                // 55
    handler(DMA2_Channel1_IRQHandler),       // 56
    handler(DMA2_Channel2_IRQHandler),       // 57
    handler(DMA2_Channel3_IRQHandler),       // 58
    handler(DMA2_Channel4_IRQHandler),       // 59
    handler(DMA2_Channel5_IRQHandler),       // 60
    handler(ADC4_IRQHandler),                // 61
    kReserved,                               // 62
    kReserved,                               // 63
    handler(COMP1_2_3_IRQHandler),           // 64
    handler(COMP4_5_6_IRQHandler),           // 65
    handler(COMP7_IRQHandler),               // 66
    kReserved,                               // 67
    kReserved,                               // 68
    kReserved,                               // 69
    kReserved,                               // 70
    kReserved,                               // 71
    kReserved,                               // 72
    kReserved,                               // 73
    handler(USB_HP_IRQHandler),              // 74
    handler(USB_LP_IRQHandler),              // 75
    handler(USBWakeUp_RMP_IRQHandler),       // 76
    kReserved,                               // 77
    kReserved,                               // 78
    kReserved,                               // 79
    kReserved,                               // 80
    handler(FPU_IRQHandler),                 // 81
};

// The array takes its length from the initialisers, so this is what notices an entry added or
// dropped: 16 system words and 82 device words make 98, or 392 bytes. It cannot notice two entries
// that changed places; for that, compare the names with the numbers beside them.
static_assert(sizeof(__vector_table) == 98 * 4, "slot 97 (device interrupt 81) is the last");
