// The target's way from reset to main and back out: the pieces the start-up files share.
#pragma once

extern "C" {
// The C runtime start, the image's entry address: FPU access, RAM initialisation, main. It does
// not return.
[[noreturn]] void _start(void);
// The reset entry: SystemInit, then the C runtime start.
[[noreturn]] void Reset_Handler(void);
}

// Standard output line-buffered in its own static buffer, before anything is printed.
void stdio_setup(void);
// The end of the program, as the C library's exit: every open stream flushed and closed, the
// console handle given back, then the application's exit reported, for ever.
[[noreturn]] void stdio_exit(void);
