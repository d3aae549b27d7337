// The system calls the C library makes on the target. There is no file system and no input:
// descriptors 0, 1 and 2 are the standard streams, and what is written to 1 and 2 goes to the
// debugger's console. Memory for the library comes from the heap region of the RAM layout.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "startup/retarget.h"
#include "startup/runtime.h"

// The C library's own: closes every open stream. Its header declares it only among the GNU
// extensions.
extern "C" int fcloseall(void);

// Linker script: the heap region.
extern "C" char __heap_start__[];
extern "C" char __heap_end__[];

namespace {

constinit Console g_console = {false, 0};
constinit Heap g_heap = {__heap_start__, __heap_end__, 0};

// Standard output's buffer. The C library would otherwise allocate one of its default size on
// the first output, more than the whole heap.
constexpr std::size_t kStdoutBufferSize = 64;
char g_stdout_buffer[kStdoutBufferSize];

bool is_standard_stream(int fd) {
  return fd >= 0 && fd <= 2;
}
bool is_console(int fd) {
  return fd == 1 || fd == 2;
}

}  // namespace

extern "C" {
int _write(int fd, const char* data, int length);
int _read(int fd, char* data, int length);
int _close(int fd);
int _lseek(int fd, int offset, int whence);
int _fstat(int fd, struct stat* status);
int _isatty(int fd);
void* _sbrk(std::ptrdiff_t increment);
[[noreturn]] void _exit(int status);
}

int _write(int fd, const char* data, int length) {
  if (!is_console(fd) || length < 0) {
    errno = EBADF;
    return -1;
  }
  const int written = console_write(g_console, data, static_cast<std::size_t>(length));
  if (written < 0) errno = EIO;
  return written;
}

// Standard input is always at its end.
int _read(int fd, char* /*data*/, int /*length*/) {
  if (fd != 0) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int _close(int fd) {
  if (!is_standard_stream(fd)) {
    errno = EBADF;
    return -1;
  }
  if (is_console(fd) && console_close(g_console) != 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int _lseek(int fd, int /*offset*/, int /*whence*/) {
  errno = is_standard_stream(fd) ? ESPIPE : EBADF;
  return -1;
}

int _fstat(int fd, struct stat* status) {
  if (!is_standard_stream(fd)) {
    errno = EBADF;
    return -1;
  }
  *status = {};
  status->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int fd) {
  if (!is_standard_stream(fd)) {
    errno = EBADF;
    return 0;
  }
  return 1;
}

void* _sbrk(std::ptrdiff_t increment) {
  void* const previous = heap_extend(g_heap, increment);
  if (previous == nullptr) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  return previous;
}

void _exit(int /*status*/) {
  console_exit(g_console);
}

void stdio_setup(void) {
  std::setvbuf(stdout, g_stdout_buffer, _IOLBF, sizeof(g_stdout_buffer));
}

void stdio_exit(void) {
  fcloseall();
  console_exit(g_console);
}

// --- Two pieces of the C library that this image replaces, each to save flash. Kept (used)
// although nothing here refers to them: the references are in library objects, which the
// link-time optimiser does not see.

// The vectored write of the C library's streams. Nothing in the image calls it: its one caller
// is a helper of the library's printf object that printf never uses, but it shares that
// object's only section, so the link keeps it and with it this function, memmove and realloc,
// some 1.1 KB. This definition takes their place; were it ever called, it would fail the write
// as the library does on an output error.
struct __suio;
extern "C" int __sfvwrite_r(struct _reent* reent, FILE* stream, struct __suio* uio);
extern "C" __attribute__((used)) int __sfvwrite_r(struct _reent*, FILE* stream, struct __suio*) {
  stream->_flags |= __SERR;
  return EOF;
}

// Giving memory back to the heap. The library's only allocations are the stream records at the
// first output, which live as long as the program, and nothing here frees memory; so memory
// given back stays where it is, and the library's free list code (some 180 bytes) is not linked.
extern "C" void _free_r(struct _reent* reent, void* memory);
extern "C" __attribute__((used)) void _free_r(struct _reent*, void*) {}
