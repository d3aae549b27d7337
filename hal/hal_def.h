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
