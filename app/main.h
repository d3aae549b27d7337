// The application: start-up, the clock plan, the board hooks and the sampling loop.
#pragma once

#include "app/hal_conf.h"

// The one ADC handle of the system, zero-initialised at reset.
extern ADC_HandleTypeDef hadc1;

// Set-up steps of main, each called once.
FIRMWARE_NAMED_FUNCTION void SystemClock_Config(void);
FIRMWARE_NAMED_FUNCTION void MX_GPIO_Init(void);
FIRMWARE_NAMED_FUNCTION void MX_ADC1_Init(void);
