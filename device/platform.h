// What differs between running on the chip and running on the host, for firmware code.
//
// FIRMWARE_HALT(): the endless failure loops of the application (a branch to itself on the chip).
// On the host the loop keeps virtual time, and so SysTick, running until the host runtime ends
// the run; the runtime learns where the firmware stopped.
// FIRMWARE_FAULT_HALT(): the loops of the fault handlers. On the chip these also branch to
// themselves, but no lower-priority exception is taken any more, so on the host the tick stops.
// FIRMWARE_DELAY_PASS(): one pass of a fixed busy-wait loop on a volatile counter. Such a loop
// touches no register, so on the host it would take no virtual time at all; there each pass
// costs the few CPU cycles it costs on the chip. On the target it is nothing.
// FIRMWARE_MAIN: the firmware's entry. On the host the process has its own `main` (the host
// program, the tests), so the firmware's is reached under another name.
#pragma once

#if !defined(FIRMWARE_HOST)
#error "FIRMWARE_HOST must be defined (1 on the host, 0 on the target)"
#endif

#if FIRMWARE_HOST
[[noreturn]] void host_firmware_halt(const char* function, const char* file, int line);
[[noreturn]] void host_firmware_fault_halt(const char* function, const char* file, int line);
#define FIRMWARE_HALT() host_firmware_halt(__func__, __FILE__, __LINE__)
#define FIRMWARE_FAULT_HALT() host_firmware_fault_halt(__func__, __FILE__, __LINE__)
void host_firmware_busy_cycles(unsigned cycles);
#define FIRMWARE_DELAY_PASS() host_firmware_busy_cycles(4)
#define FIRMWARE_MAIN firmware_main
#define FIRMWARE_WEAK __attribute__((weak))
// The firmware's entry point (the application's main) under its host name.
int FIRMWARE_MAIN(void);
#else
// A branch to itself. The empty asm statement keeps the loop a side effect for the compiler, so
// it is emitted as written.
#define FIRMWARE_HALT()   \
  for (;;) {              \
    __asm__ volatile(""); \
  }
#define FIRMWARE_FAULT_HALT() FIRMWARE_HALT()
#define FIRMWARE_DELAY_PASS()
#define FIRMWARE_MAIN main
#define FIRMWARE_WEAK __attribute__((weak))
#endif
