#include "startup/retarget.h"

namespace {

// Argument blocks are words of the target's width; on the host they are as wide as a pointer.
using Word = std::uintptr_t;

Word word(const void* pointer) {
  return reinterpret_cast<Word>(pointer);
}

bool console_open(Console& console) {
  const Word args[3] = {word(SEMIHOST_CONSOLE_NAME), SEMIHOST_OPEN_MODE_WRITE,
                        sizeof(SEMIHOST_CONSOLE_NAME) - 1};
  const std::intptr_t handle = semihost_call(SEMIHOST_SYS_OPEN, word(args));
  if (handle == -1) return false;
  console.handle = handle;
  console.open = true;
  return true;
}

}  // namespace

int console_write(Console& console, const char* data, std::size_t length) {
  if (length == 0) return 0;
  if (!console.open && !console_open(console)) return -1;
  const Word args[3] = {static_cast<Word>(console.handle), word(data), length};
  // The debugger answers with the number of bytes it did not take.
  const std::intptr_t left = semihost_call(SEMIHOST_SYS_WRITE, word(args));
  if (left < 0 || static_cast<std::size_t>(left) > length) return -1;
  return static_cast<int>(length - static_cast<std::size_t>(left));
}

int console_close(Console& console) {
  if (!console.open) return 0;
  console.open = false;
  const Word args[1] = {static_cast<Word>(console.handle)};
  return semihost_call(SEMIHOST_SYS_CLOSE, word(args)) == 0 ? 0 : -1;
}

void console_exit(Console& console) {
  console_close(console);
  for (;;) semihost_call(SEMIHOST_SYS_EXIT, SEMIHOST_REASON_APPLICATION_EXIT);
}

void* heap_extend(Heap& heap, std::ptrdiff_t increment) {
  const auto capacity = static_cast<std::size_t>(heap.end - heap.begin);
  // Unsigned arithmetic: the size of a shrink is the increment's magnitude for every value.
  const auto step = static_cast<std::size_t>(increment);
  if (increment >= 0 ? step > capacity - heap.used : std::size_t{0} - step > heap.used) {
    return nullptr;
  }
  char* const previous = heap.begin + heap.used;
  heap.used += step;  // wraps back down for a shrink
  return previous;
}
