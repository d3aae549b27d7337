// The HAL modules this application uses.
#pragma once

#include "hal/hal.h"
#include "hal/hal_adc.h"
#include "hal/hal_adc_ex.h"
#include "hal/hal_cortex.h"
#include "hal/hal_rcc.h"
#include "hal/hal_rcc_ex.h"
