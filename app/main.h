// The application: start-up, the clock plan, the board hooks and the sampling loop.
#pragma once

#include "app/hal_conf.h"

// The one ADC handle of the system, zero-initialised at reset.
extern ADC_HandleTypeDef hadc1;

// Set-up steps of main, each called once.
void SystemClock_Config(void);
void MX_GPIO_Init(void);
void MX_ADC1_Init(void);
