// The C library's system services on the target, as far as they hold logic: the debugger's
// console reached by semihosting, which carries standard output, and the heap the library's
// stream records come from.
//
// This logic builds for the host as well. The one thing it cannot do there is trap into a
// debugger, so the trap, semihost_call, is supplied per build: the target's is the BKPT
// instruction (startup/semihosting.cpp); host tests supply a recording double.
#pragma once

#include <cstddef>
#include <cstdint>

// Semihosting operations (r0) and their fixed arguments.
inline constexpr std::uint32_t SEMIHOST_SYS_OPEN = 0x01;
inline constexpr std::uint32_t SEMIHOST_SYS_CLOSE = 0x02;
inline constexpr std::uint32_t SEMIHOST_SYS_WRITE = 0x05;
inline constexpr std::uint32_t SEMIHOST_SYS_EXIT = 0x18;
inline constexpr std::uint32_t SEMIHOST_OPEN_MODE_WRITE = 4;  // "w"
inline constexpr std::uint32_t SEMIHOST_REASON_APPLICATION_EXIT = 0x20026;
// The special file name under which the debugger opens its console.
inline constexpr char SEMIHOST_CONSOLE_NAME[] = ":tt";

// One semihosting request: the operation in r0, in r1 the address of its argument block (a
// value of its own for SYS_EXIT); returns what the debugger leaves in r0.
extern "C" std::intptr_t semihost_call(std::uint32_t operation, std::uintptr_t argument);

// The debugger's console as this program holds it: opened at the first output, then kept.
struct Console {
  bool open;
  std::intptr_t handle;
};

// Hands `length` bytes to the console with one SYS_WRITE, opening the console first if it is
// not open yet. Returns the number of bytes the debugger took, or -1 when the console could
// not be opened or the debugger's answer makes no sense.
int console_write(Console& console, const char* data, std::size_t length);
// Gives the console handle back with SYS_CLOSE, if it is open. 0, or -1 if the debugger
// refused (the handle is forgotten all the same).
int console_close(Console& console);
// The end of the program: the console handle given back, then the application's exit reported
// with SYS_EXIT, again and again should the debugger let the program go on.
[[noreturn]] void console_exit(Console& console);

// The region the C library's allocator grows into, and how much of it is handed out.
struct Heap {
  char* begin;
  char* end;
  std::size_t used;
};

// Moves the end of the handed-out part by `increment` bytes (negative to give memory back) and
// returns where it was, or nullptr when that would leave the region; the heap is then
// unchanged.
void* heap_extend(Heap& heap, std::ptrdiff_t increment);
