#include "hal/hal_rcc.h"

#include "device/mcu.h"
#include "hal/hal.h"
#include "startup/system.h"

namespace {

// PLL multiplication factor for each value of RCC CFGR PLLMUL; field 15 is x16 as well.
const std::uint8_t aPLLMULFactorTable[16] = {2,  3,  4,  5,  6,  7,  8,  9,
                                             10, 11, 12, 13, 14, 15, 16, 16};
// HSE divider into the PLL for each value of RCC CFGR2 PREDIV.
const std::uint8_t aPredivFactorTable[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The source that drives the system clock, from one reading of RCC CFGR.
bool hse_drives_sysclk(std::uint32_t cfgr) {
  const std::uint32_t sws = cfgr & RCC_CFGR_SWS;
  return sws == RCC_CFGR_SWS_HSE || (sws == RCC_CFGR_SWS_PLL && (cfgr & RCC_CFGR_PLLSRC) != 0);
}

bool hsi_drives_sysclk(std::uint32_t cfgr) {
  const std::uint32_t sws = cfgr & RCC_CFGR_SWS;
  return sws == RCC_CFGR_SWS_HSI || (sws == RCC_CFGR_SWS_PLL && (cfgr & RCC_CFGR_PLLSRC) == 0);
}

void write_hsi_trim(std::uint32_t calibration) {
  RCC->CR = (RCC->CR & ~RCC_CR_HSITRIM) | (calibration << RCC_CR_HSITRIM_Pos);
}

HAL_StatusTypeDef config_hse(const RCC_OscInitTypeDef& osc) {
  if (hse_drives_sysclk(RCC->CFGR)) {
    // Only a stop request is refused; anything else leaves the running HSE (and PREDIV) alone.
    if ((RCC->CR & RCC_CR_HSERDY) != 0 && osc.HSEState == RCC_HSE_OFF) return HAL_ERROR;
    return HAL_OK;
  }

  // HSEBYP may change only while HSEON is clear: set it before HSEON, clear it after.
  if (osc.HSEState == RCC_HSE_ON) {
    RCC->CR |= RCC_CR_HSEON;
  } else if (osc.HSEState == RCC_HSE_BYPASS) {
    RCC->CR |= RCC_CR_HSEBYP;
    RCC->CR |= RCC_CR_HSEON;
  } else {
    RCC->CR &= ~RCC_CR_HSEON;
    RCC->CR &= ~RCC_CR_HSEBYP;
  }
  RCC->CFGR2 = (RCC->CFGR2 & ~RCC_CFGR2_PREDIV) | osc.HSEPredivValue;

  return RCC_WaitFlag(RCC->CR, RCC_CR_HSERDY, osc.HSEState != RCC_HSE_OFF, RCC_HSE_TIMEOUT_MS);
}

HAL_StatusTypeDef config_hsi(const RCC_OscInitTypeDef& osc) {
  if (hsi_drives_sysclk(RCC->CFGR)) {
    // Anything but "on" counts as a stop request here; otherwise only the trimming changes.
    if ((RCC->CR & RCC_CR_HSIRDY) != 0 && osc.HSIState != RCC_HSI_ON) return HAL_ERROR;
    write_hsi_trim(osc.HSICalibrationValue);
    return HAL_OK;
  }

  if (osc.HSIState != RCC_HSI_OFF) {
    RCC_CR_HSION_BB = 1u;
    if (RCC_WaitFlag(RCC->CR, RCC_CR_HSIRDY, true, RCC_HSI_TIMEOUT_MS) != HAL_OK) {
      return HAL_TIMEOUT;
    }
    write_hsi_trim(osc.HSICalibrationValue);
    return HAL_OK;
  }
  RCC_CR_HSION_BB = 0u;
  return RCC_WaitFlag(RCC->CR, RCC_CR_HSIRDY, false, RCC_HSI_TIMEOUT_MS);
}

HAL_StatusTypeDef config_lsi(const RCC_OscInitTypeDef& osc) {
  if (osc.LSIState != RCC_LSI_OFF) {
    RCC_CSR_LSION_BB = 1u;
    return RCC_WaitFlag(RCC->CSR, RCC_CSR_LSIRDY, true, RCC_LSI_TIMEOUT_MS);
  }
  RCC_CSR_LSION_BB = 0u;
  return RCC_WaitFlag(RCC->CSR, RCC_CSR_LSIRDY, false, RCC_LSI_TIMEOUT_MS);
}

HAL_StatusTypeDef config_lse(const RCC_OscInitTypeDef& osc) {
  const bool pwrclkchanged = RCC_PowerClockOn();
  // On a timeout the power interface clock stays on, as does the backup-domain access.
  if (RCC_BackupAccessOn() != HAL_OK) return HAL_TIMEOUT;

  // LSEBYP may change only while LSEON is clear: set it before LSEON, clear it after.
  if (osc.LSEState == RCC_LSE_ON) {
    RCC->BDCR |= RCC_BDCR_LSEON;
  } else if (osc.LSEState == RCC_LSE_BYPASS) {
    RCC->BDCR |= RCC_BDCR_LSEBYP;
    RCC->BDCR |= RCC_BDCR_LSEON;
  } else {
    RCC->BDCR &= ~RCC_BDCR_LSEON;
    RCC->BDCR &= ~RCC_BDCR_LSEBYP;
  }
  if (RCC_WaitFlag(RCC->BDCR, RCC_BDCR_LSERDY, osc.LSEState != RCC_LSE_OFF, RCC_LSE_TIMEOUT_MS) !=
      HAL_OK) {
    return HAL_TIMEOUT;
  }

  if (pwrclkchanged) RCC->APB1ENR &= ~RCC_APB1ENR_PWREN;  // DBP is left set
  return HAL_OK;
}

HAL_StatusTypeDef config_pll(const RCC_PLLInitTypeDef& pll) {
  if (pll.PLLState == RCC_PLL_NONE) return HAL_OK;
  // The PLL cannot be stopped, and so not reconfigured, while it drives the system clock.
  if ((RCC->CFGR & RCC_CFGR_SWS) == RCC_CFGR_SWS_PLL) return HAL_ERROR;

  // PLLSRC and PLLMUL may change only while the PLL is off, so it is always stopped first.
  RCC_CR_PLLON_BB = 0u;
  if (RCC_WaitFlag(RCC->CR, RCC_CR_PLLRDY, false, RCC_PLL_TIMEOUT_MS) != HAL_OK) {
    return HAL_TIMEOUT;
  }
  if (pll.PLLState != RCC_PLL_ON) return HAL_OK;

  RCC->CFGR = (RCC->CFGR & ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLMUL)) | pll.PLLMUL | pll.PLLSource;
  RCC_CR_PLLON_BB = 1u;
  return RCC_WaitFlag(RCC->CR, RCC_CR_PLLRDY, true, RCC_PLL_TIMEOUT_MS);
}

// Writes the flash wait states and checks that they read back as written.
HAL_StatusTypeDef set_flash_latency(std::uint32_t latency) {
  FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY) | latency;
  return (FLASH->ACR & FLASH_ACR_LATENCY) == latency ? HAL_OK : HAL_ERROR;
}

// PCLK1 may not run above this; PCLK2 has no limit of its own (it never exceeds HCLK).
constexpr std::uint32_t kPclk1MaxHz = 36000000u;

// The frequency of a system clock source, given as RCC CFGR SWS shows it, with the PLL's
// settings taken from `cfgr`.
std::uint32_t source_hz(std::uint32_t sws, std::uint32_t cfgr) {
  switch (sws) {
    case RCC_CFGR_SWS_PLL: {
      const std::uint32_t pllmul =
          aPLLMULFactorTable[(cfgr & RCC_CFGR_PLLMUL) >> RCC_CFGR_PLLMUL_Pos];
      if ((cfgr & RCC_CFGR_PLLSRC) != 0) {
        const std::uint32_t prediv = aPredivFactorTable[RCC->CFGR2 & RCC_CFGR2_PREDIV];
        // The division comes first, so a divider that does not divide 8 MHz drops the
        // remainder: ÷3 ×9 gives 23999994.
        return (RCC_HSE_FREQUENCY_HZ / prediv) * pllmul;
      }
      return (RCC_HSI_FREQUENCY_HZ / 2u) * pllmul;
    }
    case RCC_CFGR_SWS_HSE:
      return RCC_HSE_FREQUENCY_HZ;
    default:  // HSI, and the reserved reading
      return RCC_HSI_FREQUENCY_HZ;
  }
}

// PCLK1 with the dividers of `cfgr`, were the system clock at `sysclk_hz`.
std::uint32_t pclk1_hz(std::uint32_t sysclk_hz, std::uint32_t cfgr) {
  const std::uint32_t hclk =
      sysclk_hz >> AHBPrescTable[(cfgr & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
  const std::uint32_t ppre1 = (cfgr & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos;
  return ppre1 < 4u ? hclk : hclk >> (ppre1 - 3u);  // codes 0xx divide by 1, 1xx by 2 to 16
}

// A failed clock configuration puts back the PPRE1 it found (when it had raised it).
HAL_StatusTypeDef give_up(HAL_StatusTypeDef status, bool raised, std::uint32_t ppre1_found) {
  if (raised) RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_PPRE1) | ppre1_found;
  return status;
}

}  // namespace

HAL_StatusTypeDef RCC_WaitFlag(const Reg32& reg, std::uint32_t flag, bool set,
                               std::uint32_t limit_ms) {
  const std::uint32_t tickstart = HAL_GetTick();
  while (((reg & flag) != 0) != set) {
    if (HAL_TickElapsed(tickstart, limit_ms)) return HAL_TIMEOUT;
  }
  return HAL_OK;
}

bool RCC_PowerClockOn(void) {
  if ((RCC->APB1ENR & RCC_APB1ENR_PWREN) != 0) return false;
  RCC->APB1ENR |= RCC_APB1ENR_PWREN;
  // The read-back lets the enable take effect before the power interface is accessed.
  volatile std::uint32_t tmpreg = RCC->APB1ENR;
  (void)tmpreg;
  return true;
}

HAL_StatusTypeDef RCC_BackupAccessOn(void) {
  if ((PWR->CR & PWR_CR_DBP) != 0) return HAL_OK;
  PWR->CR |= PWR_CR_DBP;
  return RCC_WaitFlag(PWR->CR, PWR_CR_DBP, true, RCC_DBP_TIMEOUT_MS);
}

// Sources in a fixed order, HSE, HSI, LSI, LSE, PLL; the first failure ends the call and leaves
// the earlier sources as configured.
HAL_StatusTypeDef HAL_RCC_OscConfig(const RCC_OscInitTypeDef* RCC_OscInitStruct) {
  const RCC_OscInitTypeDef& osc = *RCC_OscInitStruct;
  HAL_StatusTypeDef status = HAL_OK;

  if ((osc.OscillatorType & RCC_OSC_HSE) != 0 && (status = config_hse(osc)) != HAL_OK) {
    return status;
  }
  if ((osc.OscillatorType & RCC_OSC_HSI) != 0 && (status = config_hsi(osc)) != HAL_OK) {
    return status;
  }
  if ((osc.OscillatorType & RCC_OSC_LSI) != 0 && (status = config_lsi(osc)) != HAL_OK) {
    return status;
  }
  if ((osc.OscillatorType & RCC_OSC_LSE) != 0 && (status = config_lse(osc)) != HAL_OK) {
    return status;
  }
  return config_pll(osc.PLL);
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef* RCC_ClkInitStruct,
                                      std::uint32_t FLatency) {
  const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;

  // More wait states before the clock gets faster.
  if (FLatency > (FLASH->ACR & FLASH_ACR_LATENCY) && set_flash_latency(FLatency) != HAL_OK) {
    return HAL_ERROR;
  }

  // Of the two bus clocks only PCLK1 has a limit below HCLK's: when this call sets PPRE1, it
  // goes to ÷16 while HCLK and the source change, so that PCLK1 never runs above 36 MHz for a
  // moment. The requested dividers follow the switch in one write. A failed call puts PPRE1
  // back (give_up); PPRE2 is not touched before the switch.
  const bool raised = (clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0;
  const std::uint32_t ppre1_found = RCC->CFGR & RCC_CFGR_PPRE1;
  if (raised) RCC->CFGR = RCC->CFGR | RCC_CFGR_PPRE1;

  if ((clk.ClockType & RCC_CLOCKTYPE_HCLK) != 0) {
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_HPRE) | clk.AHBCLKDivider;
  }

  if ((clk.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0) {
    std::uint32_t ready = RCC_CR_HSIRDY;
    std::uint32_t sws = RCC_CFGR_SWS_HSI;
    if (clk.SYSCLKSource == RCC_SYSCLKSOURCE_HSE) {
      ready = RCC_CR_HSERDY;
      sws = RCC_CFGR_SWS_HSE;
    } else if (clk.SYSCLKSource == RCC_SYSCLKSOURCE_PLL) {
      ready = RCC_CR_PLLRDY;
      sws = RCC_CFGR_SWS_PLL;
    }
    if ((RCC->CR & ready) == 0) return give_up(HAL_ERROR, raised, ppre1_found);

    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW) | clk.SYSCLKSource;
    const std::uint32_t tickstart = HAL_GetTick();
    std::uint32_t cfgr = RCC->CFGR;
    while ((cfgr & RCC_CFGR_SWS) != sws) {
      if (HAL_TickElapsed(tickstart, RCC_CLOCKSWITCH_TIMEOUT_MS)) {
        // SW keeps the request, and the hardware may still make the switch once the source is
        // ready: PPRE1 goes back only where it keeps PCLK1 within its limit on that source too,
        // and otherwise stays at ÷16.
        const std::uint32_t back = (cfgr & ~RCC_CFGR_PPRE1) | ppre1_found;
        const bool fits = pclk1_hz(source_hz(sws, cfgr), back) <= kPclk1MaxHz;
        return give_up(HAL_TIMEOUT, raised && fits, ppre1_found);
      }
      cfgr = RCC->CFGR;
    }
  }

  // Fewer wait states only once the clock has become slower.
  if (FLatency < (FLASH->ACR & FLASH_ACR_LATENCY) && set_flash_latency(FLatency) != HAL_OK) {
    return give_up(HAL_ERROR, raised, ppre1_found);
  }

  std::uint32_t apb_mask = 0;
  std::uint32_t apb_value = 0;
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0) {
    apb_mask |= RCC_CFGR_PPRE1;
    apb_value |= clk.APB1CLKDivider;
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0) {
    apb_mask |= RCC_CFGR_PPRE2;
    apb_value |= clk.APB2CLKDivider << 3;
  }
  if (apb_mask != 0) RCC->CFGR = (RCC->CFGR & ~apb_mask) | apb_value;

  // HCLK from the divider in the register, whether or not this call wrote it.
  const std::uint32_t sysclk = HAL_RCC_GetSysClockFreq();
  const std::uint32_t hpre = (RCC->CFGR & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos;
  SystemCoreClock = sysclk >> AHBPrescTable[hpre];

  (void)HAL_InitTick(0);
  return HAL_OK;
}

std::uint32_t HAL_RCC_GetSysClockFreq(void) {
  const std::uint32_t cfgr = RCC->CFGR;
  return source_hz(cfgr & RCC_CFGR_SWS, cfgr);
}

std::uint32_t HAL_RCC_GetHCLKFreq(void) {
  return SystemCoreClock;
}
