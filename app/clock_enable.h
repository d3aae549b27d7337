// The clock-enable idiom: set a peripheral's clock enable bit, then read it back into a volatile
// local, so that the clock runs before the next access to that peripheral.
#pragma once

#include <cstdint>

#include "device/reg.h"

inline void clock_enable(Reg32& enable_register, std::uint32_t bit) {
  volatile std::uint32_t tmpreg;
  enable_register |= bit;
  tmpreg = enable_register & bit;
  (void)tmpreg;
}
