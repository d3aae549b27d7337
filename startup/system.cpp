#include "startup/system.h"

#include "device/mcu.h"

std::uint32_t SystemCoreClock = 8000000u;

const std::uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};

void SystemInit(void) {
  SCB->CPACR |= SCB_CPACR_CP10_CP11;  // CP10 and CP11 full access

  RCC->CR |= RCC_CR_HSION;
  // SW to HSI; HPRE, PPRE1, PPRE2, I2SSRC and MCO cleared.
  RCC->CFGR &= 0xF87FC00Cu;
  // HSE, clock security and PLL off.
  RCC->CR &= 0xFEF6FFFFu;
  // HSEBYP may change only now that HSEON is clear.
  RCC->CR &= ~RCC_CR_HSEBYP;
  // PLLSRC, PLLXTPRE, PLLMUL and USBPRE may change only now that the PLL is off.
  RCC->CFGR &= ~0x007F0000u;
  RCC->CFGR2 &= ~RCC_CFGR2_PREDIV;
  // Serial-port, I2C and timer clock selections back to their defaults.
  RCC->CFGR3 &= 0xFF00FCCCu;
  // Every clock-ready interrupt off; writing 0 to the clear bits leaves pending flags alone.
  RCC->CIR = 0x00000000u;

  SCB->VTOR = FLASH_BASE;
}
