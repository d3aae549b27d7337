// Models of the Cortex-M4 core peripherals: SysTick, the system control block and the NVIC
// priority and enable registers, one file each; the exception state they feed is in
// chipmodel/exceptions.h.
#pragma once

#include "chipmodel/exceptions.h"
#include "chipmodel/nvic.h"
#include "chipmodel/scb.h"
#include "chipmodel/systick.h"
