// HAL core: start-up, the millisecond tick that bounds every wait, and the timeout rule.
#pragma once

#include <cstdint>

#include "hal/hal_cortex.h"
#include "hal/hal_def.h"

// Milliseconds since the tick was first started; the firmware writes it only in HAL_IncTick (the
// host runtime puts it back to 0 for each new session).
extern volatile std::uint32_t uwTick;

FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef HAL_Init(void);
FIRMWARE_NAMED_FUNCTION HAL_StatusTypeDef HAL_InitTick(std::uint32_t TickPriority);
FIRMWARE_NAMED_FUNCTION void HAL_IncTick(void);
FIRMWARE_NAMED_FUNCTION std::uint32_t HAL_GetTick(void);

// Board-level set-up hook called at the end of HAL_Init; the HAL's own does nothing.
FIRMWARE_NAMED_HOOK void HAL_MspInit(void);

// The timeout rule: a wait that began at `tickstart` has expired once more than `limit_ms`
// milliseconds have elapsed (the unsigned difference, so a wrap of the tick does no harm).
inline bool HAL_TickElapsed(std::uint32_t tickstart, std::uint32_t limit_ms) {
  return (HAL_GetTick() - tickstart) > limit_ms;
}
