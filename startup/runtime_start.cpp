// The C runtime start: from a core with a stack to main.
#include <cstdint>
#include <cstring>

#include "device/mcu.h"
#include "startup/runtime.h"

int main(void);

// Linker script: the initialised data (in RAM, and their image in flash; both ends aligned to
// words) and the zero-initialised data.
extern "C" std::uint32_t __data_start__[];
extern "C" std::uint32_t __data_end__[];
extern "C" const std::uint32_t __data_load__[];
extern "C" char __bss_start__[];
extern "C" char __bss_end__[];

namespace {

// FPSCR: default-NaN mode on, flush-to-zero off, rounding to nearest.
constexpr std::uint32_t kFpscrStart = 0x02000000u;

std::size_t span(const char* begin, const char* end) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) -
                                  reinterpret_cast<std::uintptr_t>(begin));
}

// The initialised data from its image in flash, a word at a time. Nothing else in the image
// needs the C library's memcpy, some 300 bytes of flash; the empty asm statement keeps the
// compiler from turning the loop back into a call to it.
void copy_words(std::uint32_t* to, const std::uint32_t* from, const std::uint32_t* to_end) {
  while (to != to_end) {
    *to++ = *from++;
    __asm__ volatile("");
  }
}

}  // namespace

extern "C" [[noreturn, gnu::used]] void runtime_start(void);

// The stack pointer is loaded again, so that a loader that starts the image here, not through
// the reset vector, gets the same stack.
extern "C" __attribute__((naked)) void _start(void) {
  __asm__ volatile(
      "ldr r0, =__stack_top\n\t"
      "mov sp, r0\n\t"
      "b runtime_start");
}

void runtime_start(void) {
  // No floating-point instruction may run before the FPU is accessible; the barriers make the
  // new access rights hold for the very next instruction.
  SCB->CPACR |= SCB_CPACR_CP10_CP11;
  __asm__ volatile("dsb\n\tisb" ::: "memory");
  __asm__ volatile("vmsr fpscr, %0" : : "r"(kFpscrStart) : "memory");

  // The C library's memset keeps no state of its own in RAM, so it can do this.
  std::memset(__bss_start__, 0, span(__bss_start__, __bss_end__));
  copy_words(__data_start__, __data_load__, __data_end__);

  // The C library's first use: its stream records come from the heap now. The console itself
  // is opened at the first output.
  stdio_setup();
  main();
  stdio_exit();
}
