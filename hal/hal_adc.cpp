// ADC driver: internal tests and mappings, enable/disable/stop, initialisation, regular
// conversions and channel configuration.
//
// Every register access below is one access of a register cell, in the order written: a field
// update is one read and one write of the whole register, and a test reads its register at the
// moment it is made. The converter changes ADRDY, ADSTART, JADSTART and ADEN by itself, so the
// waits read them again on every pass.
#include "hal/hal_adc.h"

#include "device/platform.h"
#include "hal/hal.h"
#include "startup/system.h"

namespace {

// State = (State & ~clear) | set, one read and one write of the volatile word.
inline void state_update(ADC_HandleTypeDef* hadc, std::uint32_t clear, std::uint32_t set) {
  hadc->State = (hadc->State & ~clear) | set;
}

inline void error_set(ADC_HandleTypeDef* hadc, std::uint32_t bits) {
  hadc->ErrorCode = hadc->ErrorCode | bits;
}

// What every power and stop step does when the converter does not respond as required.
HAL_StatusTypeDef internal_failure(ADC_HandleTypeDef* hadc) {
  state_update(hadc, 0, ADC_STATE_ERROR_INTERNAL);
  error_set(hadc, ADC_ERROR_INTERNAL);
  return HAL_ERROR;
}

// A fixed busy delay: (SystemCoreClock / 1 000 000) x microseconds passes on a volatile counter,
// each test and decrement a real access so that the loop is neither shortened nor removed. The
// clock is taken in whole MHz, rounded down (720 passes for 10 us at 72 MHz).
void busy_delay_us(std::uint32_t microseconds) {
  volatile std::uint32_t wait_loop_index = 0;
  wait_loop_index = (SystemCoreClock / 1000000u) * microseconds;
  while (wait_loop_index != 0u) {
    FIRMWARE_DELAY_PASS();
    wait_loop_index = wait_loop_index - 1u;
  }
}

// CR request bits that forbid setting ADEN: ADCAL, JADSTP, ADSTP, JADSTART, ADSTART, ADDIS, ADEN.
constexpr std::uint32_t kEnableBlockers = ADC_CR_ADCAL | ADC_CR_JADSTP | ADC_CR_ADSTP |
                                          ADC_CR_JADSTART | ADC_CR_ADSTART | ADC_CR_ADDIS |
                                          ADC_CR_ADEN;
static_assert(kEnableBlockers == 0x8000003Fu);

// DUAL field values that leave each converter's regular group under its own control: 5
// (injected simultaneous only) and 9 (alternate trigger only).
constexpr std::uint32_t kDualInjectedSimultaneous = 5u;
constexpr std::uint32_t kDualAlternateTrigger = 9u;

// EXTSEL codes that ADC3 and ADC4 number differently from ADC1 and ADC2.
constexpr std::uint32_t kExtsel4 = 0x100u;
constexpr std::uint32_t kExtsel7 = 0x1C0u;
constexpr std::uint32_t kExtsel11 = 0x2C0u;

std::uint32_t trigger_code(const ADC_HandleTypeDef* hadc) {
  const std::uint32_t code = hadc->Init.ExternalTrigConv;
  if (hadc->Instance != ADC3 && hadc->Instance != ADC4) return code;
  switch (code) {
    case kExtsel4:
      return kExtsel11;
    case kExtsel7:
      return kExtsel4;
    case kExtsel11:
      return kExtsel7;
    default:
      return code;
  }
}

// CFGR bits that HAL_ADC_Init keeps: DMAEN, DMACFG, reserved bits 2 and 15, AUTDLY and bits 31:20
// (AUTDLY and DMACFG are cleared separately when they may be changed).
constexpr std::uint32_t kCfgrKeptByInit = 0xFFF0C007u;
constexpr unsigned kCfgrDmacfgPos = 1;  // DMACFG, bit 1
constexpr std::uint32_t kCfgrAutdlyDmacfgCleared = ~(ADC_CFGR_AUTDLY | ADC_CFGR_DMACFG);
static_assert(kCfgrAutdlyDmacfgCleared == 0xFFFFBFFDu);

// OFRy with the channel and offset fields cleared: OFFSETy_EN and bits 25:12 stay.
constexpr std::uint32_t kOfrKept = 0x83FFF000u;
constexpr std::uint32_t kOfrOffsetField = 0xFFFu;

// PollForConversion's Timeout that never expires.
constexpr std::uint32_t kNoTimeout = 0xFFFFFFFFu;

// A field update: the field's mask at `shift` is cleared and `value` ored in at that position.
inline void field_write(Reg32& reg, std::uint32_t mask, unsigned shift, std::uint32_t value) {
  reg = (reg & ~(mask << shift)) | (value << shift);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Internal tests and mappings.

bool ADC_IsEnabled(ADC_HandleTypeDef* hadc) {
  return ((hadc->Instance->CR & (ADC_CR_ADEN | ADC_CR_ADDIS)) == ADC_CR_ADEN) &&
         ((hadc->Instance->ISR & ADC_ISR_ADRDY) != 0u);
}

bool ADC_IsConversionOngoingRegular(ADC_HandleTypeDef* hadc) {
  return (hadc->Instance->CR & ADC_CR_ADSTART) != 0u;
}

bool ADC_IsConversionOngoingInjected(ADC_HandleTypeDef* hadc) {
  return (hadc->Instance->CR & ADC_CR_JADSTART) != 0u;
}

bool ADC_IsAnyConversionOngoing(ADC_HandleTypeDef* hadc) {
  return (hadc->Instance->CR & (ADC_CR_ADSTART | ADC_CR_JADSTART)) != 0u;
}

ADC_Common_TypeDef* ADC_CommonInstance(ADC_HandleTypeDef* hadc) {
  if (hadc->Instance == ADC1 || hadc->Instance == ADC2) return ADC12_COMMON;
  return ADC34_COMMON;
}

ADC_TypeDef* ADC_PairedInstance(ADC_HandleTypeDef* hadc) {
  if (hadc->Instance == ADC1) return ADC2;
  if (hadc->Instance == ADC2) return ADC1;
  if (hadc->Instance == ADC3) return ADC4;
  if (hadc->Instance == ADC4) return ADC3;
  return nullptr;
}

bool ADC_IsIndependentOrMaster(ADC_HandleTypeDef* hadc) {
  // The common CCR is read first, whatever the instance.
  const bool independent = (ADC_CommonInstance(hadc)->CCR & ADC_CCR_DUAL) == 0u;
  return independent || hadc->Instance == ADC1 || hadc->Instance == ADC3;
}

ADC_TypeDef* ADC_MasterInstance(ADC_HandleTypeDef* hadc) {
  return hadc->Instance == ADC2 ? ADC1 : ADC3;
}

// ---------------------------------------------------------------------------------------------
// Enable, disable, conversion stop.

HAL_StatusTypeDef ADC_Enable(ADC_HandleTypeDef* hadc) {
  if (ADC_IsEnabled(hadc)) return HAL_OK;

  // Calibrating, stopping, converting, being disabled, or enabled and not yet ready: ADEN must
  // not be written.
  if ((hadc->Instance->CR & kEnableBlockers) != 0u) return internal_failure(hadc);

  hadc->Instance->CR |= ADC_CR_ADEN;
  const std::uint32_t tickstart = HAL_GetTick();
  // ADRDY is left set: the converter's later operations rely on it.
  while ((hadc->Instance->ISR & ADC_ISR_ADRDY) == 0u) {
    if (HAL_TickElapsed(tickstart, ADC_ENABLE_TIMEOUT_MS)) return internal_failure(hadc);
  }
  return HAL_OK;
}

HAL_StatusTypeDef ADC_Disable(ADC_HandleTypeDef* hadc) {
  // Disabled, still enabling, or already being disabled: nothing to do, nothing waited for.
  if (!ADC_IsEnabled(hadc)) return HAL_OK;

  // A conversion of either group must be stopped before the converter can be disabled.
  if ((hadc->Instance->CR & (ADC_CR_ADEN | ADC_CR_ADSTART | ADC_CR_JADSTART)) != ADC_CR_ADEN) {
    return internal_failure(hadc);
  }

  hadc->Instance->CR |= ADC_CR_ADDIS;
  hadc->Instance->ISR = ADC_ISR_ADRDY | ADC_ISR_EOSMP;  // cleared together, one store
  const std::uint32_t tickstart = HAL_GetTick();
  while ((hadc->Instance->CR & ADC_CR_ADEN) != 0u) {
    if (HAL_TickElapsed(tickstart, ADC_DISABLE_TIMEOUT_MS)) return internal_failure(hadc);
  }
  return HAL_OK;
}

HAL_StatusTypeDef ADC_ConversionStop(ADC_HandleTypeDef* hadc, std::uint32_t ConversionGroup) {
  std::uint32_t tmp_ADC_CR_ADSTART_JADSTART = 0;
  std::uint32_t tickstart = 0;
  std::uint32_t Conversion_Timeout_CPU_cycles = 0;

  if (!ADC_IsAnyConversionOngoing(hadc)) return HAL_OK;

  // Auto-injection with continuous mode and auto-delay: only the regular group can be stopped,
  // and only once the injected sequence has ended. That wait counts polls, not ticks.
  if ((hadc->Instance->CFGR & ADC_CFGR_JAUTO) != 0u && hadc->Init.ContinuousConvMode == ENABLE &&
      hadc->Init.LowPowerAutoWait == ENABLE) {
    ConversionGroup = ADC_GROUP_REGULAR;
    while ((hadc->Instance->ISR & ADC_ISR_JEOS) == 0u) {
      if (Conversion_Timeout_CPU_cycles >= ADC_STOP_JEOS_POLLS) return internal_failure(hadc);
      ++Conversion_Timeout_CPU_cycles;
    }
    hadc->Instance->ISR = ADC_ISR_JEOS;
  }

  // The regular stop is requested before the injected one, both before the wait. A pending
  // disable request forbids a stop request.
  if (ConversionGroup != ADC_GROUP_INJECTED) {
    if ((hadc->Instance->CR & ADC_CR_ADSTART) != 0u && (hadc->Instance->CR & ADC_CR_ADDIS) == 0u) {
      hadc->Instance->CR |= ADC_CR_ADSTP;
    }
  }
  if (ConversionGroup != ADC_GROUP_REGULAR) {
    if ((hadc->Instance->CR & ADC_CR_JADSTART) != 0u && (hadc->Instance->CR & ADC_CR_ADDIS) == 0u) {
      hadc->Instance->CR |= ADC_CR_JADSTP;
    }
  }

  switch (ConversionGroup) {
    case ADC_GROUP_REGULAR_INJECTED:
      tmp_ADC_CR_ADSTART_JADSTART = ADC_CR_ADSTART | ADC_CR_JADSTART;
      break;
    case ADC_GROUP_INJECTED:
      tmp_ADC_CR_ADSTART_JADSTART = ADC_CR_JADSTART;
      break;
    default:
      tmp_ADC_CR_ADSTART_JADSTART = ADC_CR_ADSTART;
      break;
  }

  // The converter clears the start bits itself once the stop has taken effect.
  tickstart = HAL_GetTick();
  while ((hadc->Instance->CR & tmp_ADC_CR_ADSTART_JADSTART) != 0u) {
    if (HAL_TickElapsed(tickstart, ADC_STOP_CONVERSION_TIMEOUT_MS)) return internal_failure(hadc);
  }
  return HAL_OK;
}

// ---------------------------------------------------------------------------------------------
// Initialisation.

FIRMWARE_WEAK void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) {
  (void)hadc;
}

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc) {
  HAL_StatusTypeDef tmp_hal_status = HAL_OK;
  ADC_Common_TypeDef* tmpADC_Common = nullptr;
  ADC_HandleTypeDef tmphadcSharingSameCommonRegister{};
  std::uint32_t tmpCFGR = 0;

  if (hadc == nullptr) return HAL_ERROR;

  // A converter that failed before is refused without touching it, until calibration (or the
  // owner) replaces State.
  if ((hadc->State & ADC_STATE_ERROR_INTERNAL) == 0u) {
    if (hadc->State == ADC_STATE_RESET) {
      hadc->ErrorCode = ADC_ERROR_NONE;
      hadc->InjectionConfig.ChannelCount = 0;
      hadc->InjectionConfig.ContextQueue = 0;
      hadc->Lock = HAL_UNLOCKED;

      HAL_ADC_MspInit(hadc);

      // Voltage regulator start-up, only while it is not on. It must pass through the
      // intermediate state 00 on its way from 10 (off) to 01 (on).
      if ((hadc->Instance->CR & ADC_CR_ADVREGEN_0) == 0u) {
        tmp_hal_status = ADC_Disable(hadc);
        if ((hadc->State & ADC_STATE_ERROR_INTERNAL) == 0u && tmp_hal_status == HAL_OK) {
          state_update(hadc, ADC_STATE_REG_BUSY | ADC_STATE_INJ_BUSY, ADC_STATE_BUSY_INTERNAL);
          hadc->Instance->CR &= ~ADC_CR_ADVREGEN;
          hadc->Instance->CR |= ADC_CR_ADVREGEN_0;
          busy_delay_us(ADC_REGULATOR_STARTUP_US);
        }
      }
    }

    // Every call that got here: the regulator must be on.
    if ((hadc->Instance->CR & ADC_CR_ADVREGEN) != ADC_CR_ADVREGEN_0) {
      state_update(hadc, ADC_STATE_BUSY_INTERNAL, ADC_STATE_ERROR_INTERNAL);
      error_set(hadc, ADC_ERROR_INTERNAL);
      tmp_hal_status = HAL_ERROR;
    }
  }

  if ((hadc->State & ADC_STATE_ERROR_INTERNAL) == 0u && tmp_hal_status == HAL_OK &&
      !ADC_IsConversionOngoingRegular(hadc)) {
    // A count outside its range would spill into the neighbouring fields of SQR1 or CFGR (a
    // count of 0 places 0xFFFFFFFF), so such a configuration is refused before any of it is
    // written: State gains ERROR_CONFIG, ErrorCode is not changed, and since ERROR_INTERNAL
    // stays clear a corrected record can be initialised by the next call.
    const bool sequence_bad =
        hadc->Init.ScanConvMode == ENABLE &&
        (hadc->Init.NbrOfConversion == 0u || hadc->Init.NbrOfConversion > ADC_MAX_CONVERSIONS);
    const bool discontinuous_bad = hadc->Init.DiscontinuousConvMode == ENABLE &&
                                   hadc->Init.ContinuousConvMode == DISABLE &&
                                   (hadc->Init.NbrOfDiscConversion == 0u ||
                                    hadc->Init.NbrOfDiscConversion > ADC_MAX_DISC_CONVERSIONS);
    if (sequence_bad || discontinuous_bad) {
      state_update(hadc, ADC_STATE_BUSY_INTERNAL, ADC_STATE_ERROR_CONFIG);
      return HAL_ERROR;
    }

    state_update(hadc, ADC_STATE_REG_BUSY, ADC_STATE_BUSY_INTERNAL);

    tmpADC_Common = ADC_CommonInstance(hadc);
    tmphadcSharingSameCommonRegister.Instance = ADC_PairedInstance(hadc);

    // The clock mode is shared by the pair: changed only while both converters are disabled.
    if (!ADC_IsEnabled(hadc) && (tmphadcSharingSameCommonRegister.Instance == nullptr ||
                                 !ADC_IsEnabled(&tmphadcSharingSameCommonRegister))) {
      tmpADC_Common->CCR = (tmpADC_Common->CCR & ~ADC_CCR_CKMODE) | hadc->Init.ClockPrescaler;
    }

    tmpCFGR = (hadc->Init.Overrun == ADC_OVR_DATA_PRESERVED ? 0u : ADC_CFGR_OVRMOD) |
              (hadc->Init.ContinuousConvMode << ADC_CFGR_CONT_Pos) | hadc->Init.DataAlign |
              hadc->Init.Resolution;

    // Discontinuous mode exists only in single mode; asked together with continuous mode it is
    // left off, and the caller learns of it from ERROR_CONFIG alone.
    if (hadc->Init.DiscontinuousConvMode == ENABLE) {
      if (hadc->Init.ContinuousConvMode == DISABLE) {
        tmpCFGR |=
            ADC_CFGR_DISCEN | ((hadc->Init.NbrOfDiscConversion - 1u) << ADC_CFGR_DISCNUM_Pos);
      } else {
        state_update(hadc, ADC_STATE_BUSY_INTERNAL, ADC_STATE_ERROR_CONFIG);
      }
    }

    // With the software start, EXTSEL and EXTEN stay 0: no trigger detection.
    if (hadc->Init.ExternalTrigConv != ADC_SOFTWARE_START) {
      tmpCFGR |= trigger_code(hadc) | hadc->Init.ExternalTrigConvEdge;
    }

    // AUTDLY and DMACFG may change only while no conversion runs (ADSTART is known clear here).
    if (!ADC_IsAnyConversionOngoing(hadc)) {
      hadc->Instance->CFGR &= kCfgrAutdlyDmacfgCleared;
      tmpCFGR |= (hadc->Init.LowPowerAutoWait << ADC_CFGR_AUTDLY_Pos) |
                 (hadc->Init.DMAContinuousRequests << kCfgrDmacfgPos);
    }

    hadc->Instance->CFGR = (hadc->Instance->CFGR & kCfgrKeptByInit) | tmpCFGR;

    // The sequence length; the rank fields are HAL_ADC_ConfigChannel's.
    if (hadc->Init.ScanConvMode == ENABLE) {
      hadc->Instance->SQR1 =
          (hadc->Instance->SQR1 & ~ADC_SQR1_L) | (hadc->Init.NbrOfConversion - 1u);
    } else {
      hadc->Instance->SQR1 &= ~ADC_SQR1_L;
    }

    hadc->ErrorCode = ADC_ERROR_NONE;
    state_update(hadc, ADC_STATE_BUSY_INTERNAL, ADC_STATE_READY);
    return tmp_hal_status;
  }

  // Refused: a failure above, a sticky internal error, or a regular conversion running.
  state_update(hadc, ADC_STATE_BUSY_INTERNAL, ADC_STATE_ERROR_INTERNAL);
  return HAL_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Regular conversions.

HAL_StatusTypeDef HAL_ADC_Start(ADC_HandleTypeDef* hadc) {
  HAL_StatusTypeDef tmp_hal_status = HAL_OK;

  if (ADC_IsConversionOngoingRegular(hadc)) return HAL_BUSY;

  HAL_LOCK(hadc);

  tmp_hal_status = ADC_Enable(hadc);
  if (tmp_hal_status != HAL_OK) {
    HAL_UNLOCK(hadc);
    return tmp_hal_status;
  }

  state_update(hadc, ADC_STATE_READY | ADC_STATE_REG_EOC | ADC_STATE_REG_OVR | ADC_STATE_REG_EOSMP,
               ADC_STATE_REG_BUSY);

  // A slave's auto-injection setting is its master's.
  if (ADC_IsIndependentOrMaster(hadc)) {
    state_update(hadc, ADC_STATE_MULTIMODE_SLAVE, 0);
    if ((hadc->Instance->CFGR & ADC_CFGR_JAUTO) != 0u) {
      state_update(hadc, ADC_STATE_INJ_EOC, ADC_STATE_INJ_BUSY);
    }
  } else {
    state_update(hadc, 0, ADC_STATE_MULTIMODE_SLAVE);
    if ((ADC_MasterInstance(hadc)->CFGR & ADC_CFGR_JAUTO) != 0u) {
      state_update(hadc, ADC_STATE_INJ_EOC, ADC_STATE_INJ_BUSY);
    }
  }

  // Injected conversions running along keep their own error bits.
  if ((hadc->State & ADC_STATE_INJ_BUSY) != 0u) {
    hadc->ErrorCode = hadc->ErrorCode & ~(ADC_ERROR_OVR | ADC_ERROR_DMA);
  } else {
    hadc->ErrorCode = ADC_ERROR_NONE;
  }

  // The lock is released before the conversion starts: only the two register writes follow.
  HAL_UNLOCK(hadc);

  hadc->Instance->ISR = ADC_ISR_EOC | ADC_ISR_EOS | ADC_ISR_OVR;

  // A slave in a dual mode that shares the regular group is started through its master. The
  // common CCR is read once here (nothing changes it since the role test).
  const std::uint32_t dual = ADC_CommonInstance(hadc)->CCR & ADC_CCR_DUAL;
  if (dual == 0u || dual == kDualInjectedSimultaneous || dual == kDualAlternateTrigger ||
      hadc->Instance == ADC1 || hadc->Instance == ADC3) {
    hadc->Instance->CR |= ADC_CR_ADSTART;
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_PollForConversion(ADC_HandleTypeDef* hadc, std::uint32_t Timeout) {
  std::uint32_t tickstart = 0;
  std::uint32_t tmp_Flag_EOC = 0;
  std::uint32_t tmp_cfgr = 0;

  if (hadc->Init.EOCSelection == ADC_EOC_SEQ_CONV) {
    tmp_Flag_EOC = ADC_ISR_EOS;
  } else {
    // Polling each conversion is meaningless while DMA takes the results: DMAEN in independent
    // mode, MDMA in dual mode.
    const std::uint32_t ccr = ADC_CommonInstance(hadc)->CCR;
    const bool dma_on = (ccr & ADC_CCR_DUAL) == 0u ? (hadc->Instance->CFGR & ADC_CFGR_DMAEN) != 0u
                                                   : (ccr & ADC_CCR_MDMA) != 0u;
    if (dma_on) {
      state_update(hadc, 0, ADC_STATE_ERROR_CONFIG);
      HAL_UNLOCK(hadc);
      return HAL_ERROR;
    }
    tmp_Flag_EOC = ADC_ISR_EOC | ADC_ISR_EOS;
  }

  // Continuous mode and auto-wait of a slave are those of its master.
  if (ADC_IsIndependentOrMaster(hadc)) {
    tmp_cfgr = hadc->Instance->CFGR;
  } else {
    tmp_cfgr = ADC_MasterInstance(hadc)->CFGR;
  }

  // The flag is tested once before the time is looked at; Timeout 0xFFFFFFFF never expires and
  // does not read the tick again, Timeout 0 expires at the first failed test.
  tickstart = HAL_GetTick();
  while ((hadc->Instance->ISR & tmp_Flag_EOC) == 0u) {
    if (Timeout != kNoTimeout) {
      if (Timeout == 0u || HAL_TickElapsed(tickstart, Timeout)) {
        state_update(hadc, 0, ADC_STATE_TIMEOUT);
        HAL_UNLOCK(hadc);
        return HAL_TIMEOUT;
      }
    }
  }

  state_update(hadc, 0, ADC_STATE_REG_EOC);

  // The end of a single software-triggered sequence: the converter has cleared ADSTART and the
  // handle returns to READY. ADSTART still set there means the converter did not behave.
  if ((hadc->Instance->CFGR & ADC_CFGR_EXTEN) == 0u && (tmp_cfgr & ADC_CFGR_CONT) == 0u &&
      (hadc->Instance->ISR & ADC_ISR_EOS) != 0u) {
    if ((hadc->Instance->CR & ADC_CR_ADSTART) == 0u) {
      state_update(hadc, ADC_STATE_REG_BUSY, 0);
      if ((hadc->State & ADC_STATE_INJ_BUSY) == 0u) state_update(hadc, 0, ADC_STATE_READY);
    } else {
      state_update(hadc, 0, ADC_STATE_ERROR_CONFIG);
      error_set(hadc, ADC_ERROR_INTERNAL);
    }
  }

  // With auto-wait the flags are left for the data-register read to acknowledge.
  if ((tmp_cfgr & ADC_CFGR_AUTDLY) == 0u) hadc->Instance->ISR = tmp_Flag_EOC;
  return HAL_OK;
}

std::uint32_t HAL_ADC_GetValue(ADC_HandleTypeDef* hadc) {
  return hadc->Instance->DR;
}

HAL_StatusTypeDef HAL_ADC_Stop(ADC_HandleTypeDef* hadc) {
  HAL_StatusTypeDef tmp_hal_status = HAL_OK;

  HAL_LOCK(hadc);

  tmp_hal_status = ADC_ConversionStop(hadc, ADC_GROUP_REGULAR_INJECTED);
  if (tmp_hal_status == HAL_OK) {
    tmp_hal_status = ADC_Disable(hadc);
    if (tmp_hal_status == HAL_OK) {
      state_update(hadc, ADC_STATE_REG_BUSY | ADC_STATE_INJ_BUSY, ADC_STATE_READY);
    }
  }

  HAL_UNLOCK(hadc);
  return tmp_hal_status;
}

// ---------------------------------------------------------------------------------------------
// Channel configuration.

namespace {

// Arguments that fit the register fields: a rank the sequence has, a channel (and for a
// differential input its negative neighbour) that has a sampling-time field, a 3-bit sampling
// code and, when an offset register is programmed, an offset that fits OFFSETy at the current
// resolution. Anything else would be written over neighbouring fields (a rank of 0 over the
// sequence length), or shifted past the register's width.
bool channel_config_fits(const ADC_ChannelConfTypeDef* sConfig) {
  if (sConfig->Rank == 0u || sConfig->Rank > ADC_MAX_CONVERSIONS) return false;
  if (sConfig->Channel < ADC_MIN_CHANNEL || sConfig->Channel > ADC_MAX_CHANNEL) return false;
  if (sConfig->SamplingTime > ADC_MAX_SAMPLETIME) return false;
  if (sConfig->SingleDiff == ADC_DIFFERENTIAL_ENDED && sConfig->Channel + 1u > ADC_MAX_CHANNEL) {
    return false;
  }
  return true;
}

bool offset_programmed(std::uint32_t OffsetNumber) {
  return OffsetNumber >= ADC_OFFSET_1 && OffsetNumber <= ADC_OFFSET_4;
}

Reg32& offset_register(ADC_TypeDef* adc, std::uint32_t OffsetNumber) {
  switch (OffsetNumber) {
    case ADC_OFFSET_1:
      return adc->OFR1;
    case ADC_OFFSET_2:
      return adc->OFR2;
    case ADC_OFFSET_3:
      return adc->OFR3;
    default:
      return adc->OFR4;
  }
}

// The sampling-time field of one channel: SMPR1 for channels below 10, SMPR2 from 10 on.
void sampling_time_write(ADC_TypeDef* adc, std::uint32_t channel, std::uint32_t code) {
  if (channel < 10u) {
    field_write(adc->SMPR1, ADC_SMPR_FIELD, 3u * channel, code);
  } else {
    field_write(adc->SMPR2, ADC_SMPR_FIELD, 3u * (channel - 10u), code);
  }
}

// True when `channel` is an internal channel whose measurement path is off in the common CCR.
// Only the internal channels read CCR.
bool internal_path_off(ADC_Common_TypeDef* common, std::uint32_t channel) {
  switch (channel) {
    case ADC_CHANNEL_TEMPSENSOR:
      return (common->CCR & ADC_CCR_TSEN) == 0u;
    case ADC_CHANNEL_VBAT:
      return (common->CCR & ADC_CCR_VBATEN) == 0u;
    case ADC_CHANNEL_VREFINT:
      return (common->CCR & ADC_CCR_VREFEN) == 0u;
    default:
      return false;
  }
}

}  // namespace

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig) {
  HAL_StatusTypeDef tmp_hal_status = HAL_OK;
  std::uint32_t tmpOffsetShifted = 0;
  ADC_Common_TypeDef* tmpADC_Common = nullptr;
  ADC_HandleTypeDef tmphadcSharingSameCommonRegister{};
  ADC_TypeDef* const adc = hadc->Instance;

  HAL_LOCK(hadc);

  // A running regular conversion forbids every change; so does an argument that does not fit
  // its register field (see channel_config_fits). Nothing is written in either case.
  if (!channel_config_fits(sConfig) || ADC_IsConversionOngoingRegular(hadc)) {
    state_update(hadc, 0, ADC_STATE_ERROR_CONFIG);
    HAL_UNLOCK(hadc);
    return HAL_ERROR;
  }

  // Rank: SQR1 holds ranks 1-4 above the length field, SQR2 5-9, SQR3 10-14, SQR4 15-16.
  if (sConfig->Rank < 5u) {
    field_write(adc->SQR1, ADC_SQR_FIELD, 6u * sConfig->Rank, sConfig->Channel);
  } else if (sConfig->Rank < 10u) {
    field_write(adc->SQR2, ADC_SQR_FIELD, 6u * (sConfig->Rank - 5u), sConfig->Channel);
  } else if (sConfig->Rank < 15u) {
    field_write(adc->SQR3, ADC_SQR_FIELD, 6u * (sConfig->Rank - 10u), sConfig->Channel);
  } else {
    field_write(adc->SQR4, ADC_SQR_FIELD, 6u * (sConfig->Rank - 15u), sConfig->Channel);
  }

  // Sampling time and offset: only while neither group converts.
  if (!ADC_IsAnyConversionOngoing(hadc)) {
    sampling_time_write(adc, sConfig->Channel, sConfig->SamplingTime);

    // The offset is given at the current resolution and aligned to the 12-bit OFFSETy field.
    const std::uint32_t res = (adc->CFGR & ADC_CFGR_RES) >> ADC_CFGR_RES_Pos;
    tmpOffsetShifted = sConfig->Offset << (2u * res);

    if (offset_programmed(sConfig->OffsetNumber)) {
      if ((tmpOffsetShifted & ~kOfrOffsetField) != 0u) {
        // Too wide for OFFSETy: it would reach the channel field. Refused like a bad argument,
        // with the rank and sampling time of this call already written.
        state_update(hadc, 0, ADC_STATE_ERROR_CONFIG);
        HAL_UNLOCK(hadc);
        return HAL_ERROR;
      }
      Reg32& ofr = offset_register(adc, sConfig->OffsetNumber);
      ofr = (ofr & kOfrKept) | ADC_OFR_OFFSET_EN | (sConfig->Channel << ADC_OFR_OFFSET_CH_Pos) |
            tmpOffsetShifted;
    } else {
      // No offset: every offset register that names this channel is switched off.
      const std::uint32_t named = sConfig->Channel << ADC_OFR_OFFSET_CH_Pos;
      Reg32* const ofrs[] = {&adc->OFR1, &adc->OFR2, &adc->OFR3, &adc->OFR4};
      for (Reg32* ofr : ofrs) {
        if ((*ofr & ADC_OFR_OFFSET_CH) == named) *ofr &= ~ADC_OFR_OFFSET_EN;
      }
    }
  }

  // Input mode and internal paths: only while this converter is disabled.
  if (!ADC_IsEnabled(hadc)) {
    if (sConfig->SingleDiff == ADC_DIFFERENTIAL_ENDED) {
      // The negative input is the next channel; it samples for as long as the positive one.
      adc->DIFSEL |= 1u << sConfig->Channel;
      sampling_time_write(adc, sConfig->Channel + 1u, sConfig->SamplingTime);
    } else {
      adc->DIFSEL &= ~(1u << sConfig->Channel);
    }

    tmpADC_Common = ADC_CommonInstance(hadc);
    if (internal_path_off(tmpADC_Common, sConfig->Channel)) {
      // The common block may change only while both converters of the pair are disabled; the
      // pair is tested before the instance.
      tmphadcSharingSameCommonRegister.Instance = ADC_PairedInstance(hadc);
      if (ADC_IsEnabled(hadc) || (tmphadcSharingSameCommonRegister.Instance != nullptr &&
                                  ADC_IsEnabled(&tmphadcSharingSameCommonRegister))) {
        state_update(hadc, 0, ADC_STATE_ERROR_CONFIG);
        tmp_hal_status = HAL_ERROR;
      } else if (sConfig->Channel == ADC_CHANNEL_TEMPSENSOR) {
        if (adc == ADC1) {
          tmpADC_Common->CCR |= ADC_CCR_TSEN;
          busy_delay_us(ADC_TEMPSENSOR_SETTLE_US);
        }
      } else if (sConfig->Channel == ADC_CHANNEL_VBAT) {
        if (adc == ADC1) tmpADC_Common->CCR |= ADC_CCR_VBATEN;
      } else {
        tmpADC_Common->CCR |= ADC_CCR_VREFEN;
      }
    }
  }

  HAL_UNLOCK(hadc);
  return tmp_hal_status;
}
