#include "app/main.h"

#include <cstdio>

#include "app/clock_enable.h"
#include "device/mcu.h"
#include "device/platform.h"

ADC_HandleTypeDef hadc1;

FIRMWARE_NAMED_FUNCTION int FIRMWARE_MAIN(void) {
  HAL_StatusTypeDef res;
  std::uint32_t cal;
  std::uint32_t adc_t;

  (void)HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_ADC1_Init();

  // The converter must be disabled before it calibrates itself.
  (void)HAL_ADC_Stop(&hadc1);
  if (HAL_ADCEx_Calibration_Start(&hadc1, ADC_SINGLE_ENDED) == HAL_OK) {
    cal = HAL_ADCEx_Calibration_GetValue(&hadc1, ADC_SINGLE_ENDED);
    std::printf("Cal = %d \r\n", static_cast<int>(cal));
  }

  // One conversion per pass, printed as it comes; a failed pass prints nothing and starts over.
  for (;;) {
    (void)HAL_ADC_Start(&hadc1);
    res = HAL_ADC_PollForConversion(&hadc1, 1000);
    if (res != HAL_OK) continue;
    adc_t = HAL_ADC_GetValue(&hadc1);
    std::printf("ADC T = %d\r\n", static_cast<int>(adc_t));
  }
}

void MX_GPIO_Init(void) {
  clock_enable(RCC->AHBENR, RCC_AHBENR_IOPCEN);
  clock_enable(RCC->AHBENR, RCC_AHBENR_IOPFEN);
  clock_enable(RCC->AHBENR, RCC_AHBENR_IOPAEN);
}

void MX_ADC1_Init(void) {
  ADC_ChannelConfTypeDef sConfig;

  // Single software-started conversions of one channel, 12 bits right-aligned, on the
  // asynchronous clock that the clock plan takes from the PLL.
  hadc1.Instance = ADC1;
  hadc1.Init.ClockPrescaler = ADC_CLOCK_ASYNC;
  hadc1.Init.Resolution = ADC_RESOLUTION_12B;
  hadc1.Init.DataAlign = ADC_DATAALIGN_RIGHT;
  hadc1.Init.ScanConvMode = DISABLE;
  hadc1.Init.EOCSelection = ADC_EOC_SINGLE_CONV;
  hadc1.Init.LowPowerAutoWait = DISABLE;
  hadc1.Init.ContinuousConvMode = DISABLE;
  hadc1.Init.NbrOfConversion = 1;
  hadc1.Init.DiscontinuousConvMode = DISABLE;
  hadc1.Init.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_NONE;
  hadc1.Init.DMAContinuousRequests = DISABLE;
  hadc1.Init.Overrun = ADC_OVR_DATA_OVERWRITTEN;
  if (HAL_ADC_Init(&hadc1) != HAL_OK) {
    FIRMWARE_HALT();
  }

  // The temperature sensor, first and only rank, no offset. It needs at least 2.2 us of
  // sampling: 181.5 cycles of the 72 MHz converter clock are the shortest that give it (2.52 us).
  sConfig.Channel = ADC_CHANNEL_TEMPSENSOR;
  sConfig.Rank = ADC_REGULAR_RANK_1;
  sConfig.SamplingTime = ADC_SAMPLETIME_181CYCLES_5;
  sConfig.SingleDiff = ADC_SINGLE_ENDED;
  sConfig.OffsetNumber = ADC_OFFSET_NONE;
  sConfig.Offset = 0;
  if (HAL_ADC_ConfigChannel(&hadc1, &sConfig) != HAL_OK) {
    FIRMWARE_HALT();
  }
}
