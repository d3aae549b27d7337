// Types and rules shared by every HAL driver: the status code, the handle lock, ENABLE/DISABLE.
#pragma once

#include <cstdint>

enum HAL_StatusTypeDef : std::uint8_t {
  HAL_OK = 0x00,
  HAL_ERROR = 0x01,
  HAL_BUSY = 0x02,
  HAL_TIMEOUT = 0x03,
};

enum HAL_LockTypeDef : std::uint8_t {
  HAL_UNLOCKED = 0x00,
  HAL_LOCKED = 0x01,
};

// An operation that stays a function of its own under its own name in the image: never inlined
// into its caller and never replaced by a clone specialised for its arguments, whatever the
// optimiser across the whole image would prefer. A debugger can break on it, and a stop in it is
// reported under its name.
#define FIRMWARE_NAMED_FUNCTION __attribute__((noinline, noclone))
// The same for a hook that the application may replace (the HAL has a weak default): it also
// stays a global symbol, so that the image shows whose definition it holds.
#define FIRMWARE_NAMED_HOOK __attribute__((noipa, externally_visible))

inline constexpr std::uint32_t DISABLE = 0;
inline constexpr std::uint32_t ENABLE = 1;

// The handle lock: a plain test followed by a plain write. It guards against re-entry from one
// thread of control, not against a second processor, so no atomic instruction is used.
// HAL_LOCK returns HAL_BUSY from the calling operation when the handle is already locked.
#define HAL_LOCK(handle)                \
  do {                                  \
    if ((handle)->Lock == HAL_LOCKED) { \
      return HAL_BUSY;                  \
    }                                   \
    (handle)->Lock = HAL_LOCKED;        \
  } while (0)

#define HAL_UNLOCK(handle)         \
  do {                             \
    (handle)->Lock = HAL_UNLOCKED; \
  } while (0)
