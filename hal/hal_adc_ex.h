// ADC driver extension: the converter's self-calibration.
#pragma once

#include <cstdint>

#include "hal/hal_adc.h"
#include "hal/hal_def.h"

// The longest wait for ADCAL to clear.
inline constexpr std::uint32_t ADC_CALIBRATION_TIMEOUT_MS = 10u;

// Disables the converter and runs its calibration for single-ended inputs, or for differential
// inputs when SingleDiff is ADC_DIFFERENTIAL_ENDED. The converter is left disabled.
FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef HAL_ADCEx_Calibration_Start(ADC_HandleTypeDef* hadc,
                                                                      std::uint32_t SingleDiff);
// The calibration factor of the selected kind, as the converter holds it.
FIRMWARE_NAMED_FUNCTION std::uint32_t HAL_ADCEx_Calibration_GetValue(ADC_HandleTypeDef* hadc,
                                                                     std::uint32_t SingleDiff);
