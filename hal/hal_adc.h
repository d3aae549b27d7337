// ADC driver: the handle and its records, the State and ErrorCode bits, polled conversions of
// the regular group and channel configuration. Calibration is in hal_adc_ex.h.
//
// The chip has four converters in two pairs; each pair shares a common block (clock mode, dual
// mode, internal measurement paths), which is why several operations look at the other
// converter of the pair before they change it.
#pragma once

#include <cstdint>

#include "device/mcu.h"
#include "hal/hal_def.h"

// ---------------------------------------------------------------------------------------------
// Records.

// Initialisation parameters. Members marked "in place" hold a register field already at its bit
// position; the driver ors them in without shifting or masking them.
struct ADC_InitTypeDef {
  std::uint32_t ClockPrescaler;         // common CCR CKMODE, in place (ADC_CLOCK_...)
  std::uint32_t Resolution;             // CFGR RES, in place (ADC_RESOLUTION_...)
  std::uint32_t DataAlign;              // CFGR ALIGN, in place (ADC_DATAALIGN_...)
  std::uint32_t ScanConvMode;           // ENABLE: NbrOfConversion ranks; otherwise one rank
  std::uint32_t EOCSelection;           // what ends a poll (ADC_EOC_...)
  std::uint32_t LowPowerAutoWait;       // CFGR AUTDLY, 0 or 1
  std::uint32_t ContinuousConvMode;     // CFGR CONT, 0 or 1
  std::uint32_t NbrOfConversion;        // 1..16, ranks of the regular sequence (scan mode only)
  std::uint32_t DiscontinuousConvMode;  // ENABLE: discontinuous mode (single mode only)
  std::uint32_t NbrOfDiscConversion;    // 1..8, ranks converted per trigger
  std::uint32_t ExternalTrigConv;       // ADC_SOFTWARE_START, or CFGR EXTSEL in place
  std::uint32_t ExternalTrigConvEdge;   // CFGR EXTEN, in place
  std::uint32_t DMAContinuousRequests;  // CFGR DMACFG, 0 or 1
  std::uint32_t Overrun;                // ADC_OVR_DATA_PRESERVED or ADC_OVR_DATA_OVERWRITTEN
};

// One channel of the regular group.
struct ADC_ChannelConfTypeDef {
  std::uint32_t Channel;       // input channel, 1..18 (16, 17, 18: internal paths)
  std::uint32_t Rank;          // position in the regular sequence, 1..16
  std::uint32_t SamplingTime;  // the chip's sampling-time code, 0..7 (ADC_SAMPLETIME_...)
  std::uint32_t SingleDiff;    // ADC_DIFFERENTIAL_ENDED, or single-ended
  std::uint32_t OffsetNumber;  // ADC_OFFSET_1..4: offset register OFR1..OFR4; otherwise none
  std::uint32_t Offset;        // offset in units of the current resolution
};

// Bookkeeping of the injected group's context queue; zeroed by the first HAL_ADC_Init.
struct ADC_InjectionConfigTypeDef {
  std::uint32_t ContextQueue;
  std::uint32_t ChannelCount;
};

// A DMA channel handle. No operation of this system uses one; the handle only carries the
// pointer.
struct DMA_HandleTypeDef;

struct ADC_HandleTypeDef {
  ADC_TypeDef* Instance;             // ADC1..ADC4; set by the owner, never changed by the driver
  ADC_InitTypeDef Init;              // filled by the owner, only read by the driver
  DMA_HandleTypeDef* DMA_Handle;     // unused, stays null
  HAL_LockTypeDef Lock;              // the handle lock
  volatile std::uint32_t State;      // ADC_STATE_... bits
  volatile std::uint32_t ErrorCode;  // ADC_ERROR_... bits
  ADC_InjectionConfigTypeDef InjectionConfig;
};

// ---------------------------------------------------------------------------------------------
// State bits. Changed by a read-modify-write of the whole word; ERROR_INTERNAL, ERROR_CONFIG and
// TIMEOUT are sticky (only HAL_ADCEx_Calibration_Start clears them).
inline constexpr std::uint32_t ADC_STATE_RESET = 0x00000000u;
inline constexpr std::uint32_t ADC_STATE_READY = 0x00000001u;
inline constexpr std::uint32_t ADC_STATE_BUSY_INTERNAL = 0x00000002u;
inline constexpr std::uint32_t ADC_STATE_TIMEOUT = 0x00000004u;
inline constexpr std::uint32_t ADC_STATE_ERROR_INTERNAL = 0x00000010u;
inline constexpr std::uint32_t ADC_STATE_ERROR_CONFIG = 0x00000020u;
inline constexpr std::uint32_t ADC_STATE_REG_BUSY = 0x00000100u;
inline constexpr std::uint32_t ADC_STATE_REG_EOC = 0x00000200u;
inline constexpr std::uint32_t ADC_STATE_REG_OVR = 0x00000400u;
inline constexpr std::uint32_t ADC_STATE_REG_EOSMP = 0x00000800u;
inline constexpr std::uint32_t ADC_STATE_INJ_BUSY = 0x00001000u;
inline constexpr std::uint32_t ADC_STATE_INJ_EOC = 0x00002000u;
inline constexpr std::uint32_t ADC_STATE_MULTIMODE_SLAVE = 0x00100000u;

// ErrorCode bits.
inline constexpr std::uint32_t ADC_ERROR_NONE = 0x00u;
inline constexpr std::uint32_t ADC_ERROR_INTERNAL = 0x01u;
inline constexpr std::uint32_t ADC_ERROR_OVR = 0x02u;
inline constexpr std::uint32_t ADC_ERROR_DMA = 0x04u;

// ---------------------------------------------------------------------------------------------
// Values of the init record.
inline constexpr std::uint32_t ADC_CLOCK_ASYNC = 0x00000u;  // kernel clock from the RCC
inline constexpr std::uint32_t ADC_CLOCK_SYNC_HCLK_DIV1 = 0x10000u;
inline constexpr std::uint32_t ADC_CLOCK_SYNC_HCLK_DIV2 = 0x20000u;
inline constexpr std::uint32_t ADC_CLOCK_SYNC_HCLK_DIV4 = 0x30000u;

inline constexpr std::uint32_t ADC_RESOLUTION_12B = 0x00u;
inline constexpr std::uint32_t ADC_RESOLUTION_10B = 0x08u;
inline constexpr std::uint32_t ADC_RESOLUTION_8B = 0x10u;
inline constexpr std::uint32_t ADC_RESOLUTION_6B = 0x18u;

inline constexpr std::uint32_t ADC_DATAALIGN_RIGHT = 0x00u;
inline constexpr std::uint32_t ADC_DATAALIGN_LEFT = 0x20u;

inline constexpr std::uint32_t ADC_EOC_SINGLE_CONV = 0x04u;  // ISR EOC: each conversion
inline constexpr std::uint32_t ADC_EOC_SEQ_CONV = 0x08u;     // ISR EOS: the whole sequence

inline constexpr std::uint32_t ADC_SOFTWARE_START = 1u;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONVEDGE_NONE = 0x000u;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONVEDGE_RISING = 0x400u;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONVEDGE_FALLING = 0x800u;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONVEDGE_RISINGFALLING = 0xC00u;

inline constexpr std::uint32_t ADC_OVR_DATA_OVERWRITTEN = 0u;
inline constexpr std::uint32_t ADC_OVR_DATA_PRESERVED = 1u;

// Values of the channel record.
inline constexpr std::uint32_t ADC_CHANNEL_TEMPSENSOR = 16u;
inline constexpr std::uint32_t ADC_CHANNEL_VBAT = 17u;
inline constexpr std::uint32_t ADC_CHANNEL_VREFINT = 18u;

inline constexpr std::uint32_t ADC_REGULAR_RANK_1 = 1u;

inline constexpr std::uint32_t ADC_SAMPLETIME_1CYCLE_5 = 0u;
inline constexpr std::uint32_t ADC_SAMPLETIME_2CYCLES_5 = 1u;
inline constexpr std::uint32_t ADC_SAMPLETIME_4CYCLES_5 = 2u;
inline constexpr std::uint32_t ADC_SAMPLETIME_7CYCLES_5 = 3u;
inline constexpr std::uint32_t ADC_SAMPLETIME_19CYCLES_5 = 4u;
inline constexpr std::uint32_t ADC_SAMPLETIME_61CYCLES_5 = 5u;
inline constexpr std::uint32_t ADC_SAMPLETIME_181CYCLES_5 = 6u;
inline constexpr std::uint32_t ADC_SAMPLETIME_601CYCLES_5 = 7u;

inline constexpr std::uint32_t ADC_SINGLE_ENDED = 0u;
inline constexpr std::uint32_t ADC_DIFFERENTIAL_ENDED = 1u;

inline constexpr std::uint32_t ADC_OFFSET_NONE = 0u;
inline constexpr std::uint32_t ADC_OFFSET_1 = 1u;
inline constexpr std::uint32_t ADC_OFFSET_2 = 2u;
inline constexpr std::uint32_t ADC_OFFSET_3 = 3u;
inline constexpr std::uint32_t ADC_OFFSET_4 = 4u;

// Conversion groups for ADC_ConversionStop; each is the ISR mask of its groups' end flags.
inline constexpr std::uint32_t ADC_GROUP_REGULAR = 0x0Cu;
inline constexpr std::uint32_t ADC_GROUP_INJECTED = 0x60u;
inline constexpr std::uint32_t ADC_GROUP_REGULAR_INJECTED = 0x6Cu;

// ---------------------------------------------------------------------------------------------
// The driver's limits. Timed waits expire when more than the limit has elapsed on the tick.
inline constexpr std::uint32_t ADC_ENABLE_TIMEOUT_MS = 2u;            // ADRDY after ADEN
inline constexpr std::uint32_t ADC_DISABLE_TIMEOUT_MS = 2u;           // ADEN clear after ADDIS
inline constexpr std::uint32_t ADC_STOP_CONVERSION_TIMEOUT_MS = 11u;  // start bits clear
inline constexpr std::uint32_t ADC_STOP_JEOS_POLLS = 627712u;         // further ISR polls for JEOS
inline constexpr std::uint32_t ADC_REGULATOR_STARTUP_US = 10u;        // after ADVREGEN 01
inline constexpr std::uint32_t ADC_TEMPSENSOR_SETTLE_US = 10u;        // after TSEN

// Ranges the driver accepts where an argument is placed into a register field (see the
// operations for what happens outside them).
inline constexpr std::uint32_t ADC_MAX_CONVERSIONS = 16u;      // NbrOfConversion, Rank
inline constexpr std::uint32_t ADC_MAX_DISC_CONVERSIONS = 8u;  // NbrOfDiscConversion
inline constexpr std::uint32_t ADC_MIN_CHANNEL = 1u;           // Channel: those with a
inline constexpr std::uint32_t ADC_MAX_CHANNEL = 18u;          // sampling-time field
inline constexpr std::uint32_t ADC_MAX_SAMPLETIME = 7u;        // SamplingTime

// ---------------------------------------------------------------------------------------------
// Public operations.

// Configures the converter from hadc->Init; on the first call (State 0) also initialises the
// handle, calls HAL_ADC_MspInit and starts the voltage regulator.
FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc);
// Board hook called by the first HAL_ADC_Init of a handle; switches the converter's bus clock
// on. The HAL's own does nothing.
FIRMWARE_NAMED_HOOK void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc);

FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef HAL_ADC_Start(ADC_HandleTypeDef* hadc);
FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef HAL_ADC_PollForConversion(ADC_HandleTypeDef* hadc,
                                                                    std::uint32_t Timeout);
FIRMWARE_NAMED_FUNCTION std::uint32_t HAL_ADC_GetValue(ADC_HandleTypeDef* hadc);
FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef HAL_ADC_Stop(ADC_HandleTypeDef* hadc);

FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc,
                                                                ADC_ChannelConfTypeDef* sConfig);

// ---------------------------------------------------------------------------------------------
// The driver's internal steps and tests, shared by the operations above and by calibration.
// Declared here so that the tests reach them; applications call only the public operations.

// Each test reads the registers it names once, at the time of the call, and writes nothing.
// Enabled: ADEN set and ADDIS clear in CR, and ADRDY set in ISR (ISR read only if CR passes).
bool ADC_IsEnabled(ADC_HandleTypeDef* hadc);
bool ADC_IsConversionOngoingRegular(ADC_HandleTypeDef* hadc);   // CR ADSTART
bool ADC_IsConversionOngoingInjected(ADC_HandleTypeDef* hadc);  // CR JADSTART
bool ADC_IsAnyConversionOngoing(ADC_HandleTypeDef* hadc);       // CR ADSTART or JADSTART
// ADC12_COMMON for ADC1 and ADC2, ADC34_COMMON for any other instance.
ADC_Common_TypeDef* ADC_CommonInstance(ADC_HandleTypeDef* hadc);
// The other converter of the pair, or null for an instance that is none of the four.
ADC_TypeDef* ADC_PairedInstance(ADC_HandleTypeDef* hadc);
// Dual-mode role: true when the common CCR DUAL field is 0, or the instance is ADC1 or ADC3.
bool ADC_IsIndependentOrMaster(ADC_HandleTypeDef* hadc);
// The master of a slave: ADC1 for ADC2, ADC3 for any other instance.
ADC_TypeDef* ADC_MasterInstance(ADC_HandleTypeDef* hadc);

// Power and stop steps. They take no lock (their callers hold it) and change the handle only
// when they fail: then ERROR_INTERNAL is set in State, ADC_ERROR_INTERNAL in ErrorCode, and the
// result is HAL_ERROR.
HAL_StatusTypeDef ADC_Enable(ADC_HandleTypeDef* hadc);
HAL_StatusTypeDef ADC_Disable(ADC_HandleTypeDef* hadc);
HAL_StatusTypeDef ADC_ConversionStop(ADC_HandleTypeDef* hadc, std::uint32_t ConversionGroup);
