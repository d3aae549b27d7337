#include "hal/hal_rcc_ex.h"

#include "device/mcu.h"
#include "hal/hal_rcc.h"

namespace {

// One single-field selection: its bit in PeriphClockSelection, the RCC register and field it
// goes to, and the record member that holds the value.
struct FieldSelection {
  std::uint32_t bit;
  Reg32 RCC_TypeDef::*reg;
  std::uint32_t mask;
  std::uint32_t RCC_PeriphCLKInitTypeDef::*value;
};

// In the order they are applied, after the RTC (USB comes between I2C1 and I2C2).
constexpr FieldSelection kFieldSelections[] = {
    {RCC_PERIPHCLK_USART1, &RCC_TypeDef::CFGR3, RCC_CFGR3_USART1SW,
     &RCC_PeriphCLKInitTypeDef::Usart1ClockSelection},
    {RCC_PERIPHCLK_USART2, &RCC_TypeDef::CFGR3, RCC_CFGR3_USART2SW,
     &RCC_PeriphCLKInitTypeDef::Usart2ClockSelection},
    {RCC_PERIPHCLK_USART3, &RCC_TypeDef::CFGR3, RCC_CFGR3_USART3SW,
     &RCC_PeriphCLKInitTypeDef::Usart3ClockSelection},
    {RCC_PERIPHCLK_I2C1, &RCC_TypeDef::CFGR3, RCC_CFGR3_I2C1SW,
     &RCC_PeriphCLKInitTypeDef::I2c1ClockSelection},
    {RCC_PERIPHCLK_USB, &RCC_TypeDef::CFGR, RCC_CFGR_USBPRE,
     &RCC_PeriphCLKInitTypeDef::USBClockSelection},
    {RCC_PERIPHCLK_I2C2, &RCC_TypeDef::CFGR3, RCC_CFGR3_I2C2SW,
     &RCC_PeriphCLKInitTypeDef::I2c2ClockSelection},
    {RCC_PERIPHCLK_UART4, &RCC_TypeDef::CFGR3, RCC_CFGR3_UART4SW,
     &RCC_PeriphCLKInitTypeDef::Uart4ClockSelection},
    {RCC_PERIPHCLK_UART5, &RCC_TypeDef::CFGR3, RCC_CFGR3_UART5SW,
     &RCC_PeriphCLKInitTypeDef::Uart5ClockSelection},
    {RCC_PERIPHCLK_I2S, &RCC_TypeDef::CFGR, RCC_CFGR_I2SSRC,
     &RCC_PeriphCLKInitTypeDef::I2sClockSelection},
    {RCC_PERIPHCLK_ADC12, &RCC_TypeDef::CFGR2, RCC_CFGR2_ADC12PRES,
     &RCC_PeriphCLKInitTypeDef::Adc12ClockSelection},
    {RCC_PERIPHCLK_ADC34, &RCC_TypeDef::CFGR2, RCC_CFGR2_ADC34PRES,
     &RCC_PeriphCLKInitTypeDef::Adc34ClockSelection},
    {RCC_PERIPHCLK_TIM1, &RCC_TypeDef::CFGR3, RCC_CFGR3_TIM1SW,
     &RCC_PeriphCLKInitTypeDef::Tim1ClockSelection},
    {RCC_PERIPHCLK_TIM8, &RCC_TypeDef::CFGR3, RCC_CFGR3_TIM8SW,
     &RCC_PeriphCLKInitTypeDef::Tim8ClockSelection},
};

// The RTC clock lives in the backup domain. Its source can be changed only by resetting the
// whole domain, which stops the LSE; a running LSE is restarted and awaited afterwards.
HAL_StatusTypeDef config_rtc(std::uint32_t selection) {
  const bool pwrclkchanged = RCC_PowerClockOn();
  // On a timeout the power interface clock stays on.
  if (RCC_BackupAccessOn() != HAL_OK) return HAL_TIMEOUT;

  std::uint32_t temp_reg = RCC->BDCR & RCC_BDCR_RTCSEL;
  // No reset while the RTC has no clock yet, or keeps its source.
  if (temp_reg != 0 && temp_reg != (selection & RCC_BDCR_RTCSEL)) {
    temp_reg = RCC->BDCR & ~RCC_BDCR_RTCSEL;
    RCC_BDCR_BDRST_BB = 1u;
    RCC_BDCR_BDRST_BB = 0u;
    RCC->BDCR = temp_reg;  // the LSE settings back, without an RTC source
    if ((temp_reg & RCC_BDCR_LSEON) != 0 &&
        RCC_WaitFlag(RCC->BDCR, RCC_BDCR_LSERDY, true, RCC_LSE_TIMEOUT_MS) != HAL_OK) {
      return HAL_TIMEOUT;
    }
  }
  RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_RTCSEL) | selection;

  if (pwrclkchanged) RCC->APB1ENR &= ~RCC_APB1ENR_PWREN;  // DBP is left set
  return HAL_OK;
}

}  // namespace

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(const RCC_PeriphCLKInitTypeDef* PeriphClkInit) {
  const RCC_PeriphCLKInitTypeDef& init = *PeriphClkInit;

  if ((init.PeriphClockSelection & RCC_PERIPHCLK_RTC) != 0 &&
      config_rtc(init.RTCClockSelection) != HAL_OK) {
    return HAL_TIMEOUT;
  }

  // Each value is its field in place: the field is cleared and the value ORed in, unmasked.
  for (const FieldSelection& s : kFieldSelections) {
    if ((init.PeriphClockSelection & s.bit) != 0) {
      Reg32& reg = RCC->*s.reg;
      reg = (reg & ~s.mask) | init.*s.value;
    }
  }
  return HAL_OK;
}
