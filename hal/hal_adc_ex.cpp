// ADC self-calibration.
#include "hal/hal_adc_ex.h"

#include "device/mcu.h"
#include "hal/hal.h"

HAL_StatusTypeDef HAL_ADCEx_Calibration_Start(ADC_HandleTypeDef* hadc, std::uint32_t SingleDiff) {
  HAL_StatusTypeDef tmp_hal_status = HAL_OK;
  std::uint32_t tickstart = 0;

  HAL_LOCK(hadc);

  tmp_hal_status = ADC_Disable(hadc);
  if (tmp_hal_status != HAL_OK) {
    HAL_UNLOCK(hadc);
    return HAL_ERROR;
  }

  // ADC_Disable leaves alone a converter whose enable never completed or whose disable request
  // is still pending; ADEN is then still set and the converter ignores ADCAL, so the wait below
  // would see ADCAL clear at once and report a calibration that never ran. Such a converter is
  // not disabled, and is treated as a failed disable.
  if ((hadc->Instance->CR & ADC_CR_ADEN) != 0u) {
    hadc->State = hadc->State | ADC_STATE_ERROR_INTERNAL;
    hadc->ErrorCode = hadc->ErrorCode | ADC_ERROR_INTERNAL;
    HAL_UNLOCK(hadc);
    return HAL_ERROR;
  }

  // A fresh start: error, timeout and multimode bits are all dropped.
  hadc->State = ADC_STATE_READY;

  // The kind of calibration is chosen before it starts.
  hadc->Instance->CR &= ~ADC_CR_ADCALDIF;
  if (SingleDiff == ADC_DIFFERENTIAL_ENDED) hadc->Instance->CR |= ADC_CR_ADCALDIF;
  hadc->Instance->CR |= ADC_CR_ADCAL;

  // ADCAL is read before the time is looked at: a calibration that has ended is never reported
  // as timed out. A timed-out calibration is not aborted.
  tickstart = HAL_GetTick();
  while ((hadc->Instance->CR & ADC_CR_ADCAL) != 0u) {
    if (HAL_TickElapsed(tickstart, ADC_CALIBRATION_TIMEOUT_MS)) {
      hadc->State = (hadc->State & ~ADC_STATE_BUSY_INTERNAL) | ADC_STATE_ERROR_INTERNAL;
      HAL_UNLOCK(hadc);
      return HAL_ERROR;
    }
  }

  hadc->State = (hadc->State & ~ADC_STATE_BUSY_INTERNAL) | ADC_STATE_READY;

  HAL_UNLOCK(hadc);
  return tmp_hal_status;
}

std::uint32_t HAL_ADCEx_Calibration_GetValue(ADC_HandleTypeDef* hadc, std::uint32_t SingleDiff) {
  const std::uint32_t calfact = hadc->Instance->CALFACT;
  // The differential factor is not masked: bits above CALFACT_D come along as read.
  if (SingleDiff == ADC_DIFFERENTIAL_ENDED) return calfact >> ADC_CALFACT_CALFACT_D_Pos;
  return calfact & ADC_CALFACT_CALFACT_S;
}
