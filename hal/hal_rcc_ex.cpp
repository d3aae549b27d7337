#include "hal/hal_rcc_ex.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "device/mcu.h"
#include "hal/hal_rcc.h"

namespace {

// One single-field selection: its bit in PeriphClockSelection (as a bit number), the RCC
// register it goes to and the record member that holds the value (as byte offsets), and the
// field's mask. Kept to 8 bytes an entry: the table is in flash.
struct FieldSelection {
  std::uint32_t mask;
  std::uint8_t bit_number;
  std::uint8_t reg_offset;
  std::uint8_t value_offset;
};

#define FIELD_SELECTION(bit, reg, mask, member)                               \
  FieldSelection {                                                            \
    (mask), static_cast<std::uint8_t>(std::countr_zero(bit)),                 \
        static_cast<std::uint8_t>(offsetof(RCC_TypeDef, reg)),                \
        static_cast<std::uint8_t>(offsetof(RCC_PeriphCLKInitTypeDef, member)) \
  }

// In the order they are applied, after the RTC (USB comes between I2C1 and I2C2).
constexpr FieldSelection kFieldSelections[] = {
    FIELD_SELECTION(RCC_PERIPHCLK_USART1, CFGR3, RCC_CFGR3_USART1SW, Usart1ClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_USART2, CFGR3, RCC_CFGR3_USART2SW, Usart2ClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_USART3, CFGR3, RCC_CFGR3_USART3SW, Usart3ClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_I2C1, CFGR3, RCC_CFGR3_I2C1SW, I2c1ClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_USB, CFGR, RCC_CFGR_USBPRE, USBClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_I2C2, CFGR3, RCC_CFGR3_I2C2SW, I2c2ClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_UART4, CFGR3, RCC_CFGR3_UART4SW, Uart4ClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_UART5, CFGR3, RCC_CFGR3_UART5SW, Uart5ClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_I2S, CFGR, RCC_CFGR_I2SSRC, I2sClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_ADC12, CFGR2, RCC_CFGR2_ADC12PRES, Adc12ClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_ADC34, CFGR2, RCC_CFGR2_ADC34PRES, Adc34ClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_TIM1, CFGR3, RCC_CFGR3_TIM1SW, Tim1ClockSelection),
    FIELD_SELECTION(RCC_PERIPHCLK_TIM8, CFGR3, RCC_CFGR3_TIM8SW, Tim8ClockSelection),
};

#undef FIELD_SELECTION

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
    if ((init.PeriphClockSelection & (1u << s.bit_number)) != 0) {
      Reg32& reg = *block_at<Reg32>(RCC_BASE + s.reg_offset);
      std::uint32_t value;
      std::memcpy(&value, reinterpret_cast<const unsigned char*>(&init) + s.value_offset,
                  sizeof value);
      reg = (reg & ~s.mask) | value;
    }
  }
  return HAL_OK;
}
