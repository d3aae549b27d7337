#include <gtest/gtest.h>

#include "hal/hal.h"
#include "host/runtime.h"

TEST(Smoke, InitTick) {
  host::Session s;
  EXPECT_EQ(HAL_Init(), HAL_OK);
}
