// The semihosting trap on the target: BKPT 0xAB stops the core for the debugger, which reads
// the operation in r0 and the argument in r1 and leaves its answer in r0. The calling
// convention already puts the two arguments and the result in those registers.
#include "startup/retarget.h"

extern "C" __attribute__((naked)) std::intptr_t semihost_call(std::uint32_t /*operation*/,
                                                              std::uintptr_t /*argument*/) {
  __asm__ volatile(
      "bkpt 0xab\n\t"
      "bx lr");
}
