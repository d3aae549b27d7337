#include "chipmodel/console.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace chip {

void Console::forward_to(std::FILE* stream, bool line_buffered) {
  forward_ = stream;
  direct_fd_ = -1;
  each_line_ = true;
  if (stream) {
    const int fd = fileno(stream);
    each_line_ = line_buffered || (fd >= 0 && isatty(fd));
    // A terminal, a pipe or a socket (or /dev/null) keeps no file position that the stream would
    // have to know about: a complete line can go to its descriptor directly.
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 &&
        (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
      direct_fd_ = fd;
    }
  }
}

void Console::write(std::string_view bytes) {
  bytes_ += bytes.size();
  lines_ += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  if (capture_) captured_.append(bytes);
  if (forward_ && forward_ok_ && !bytes.empty()) {
    if (!each_line_) {
      if (fwrite_unlocked(bytes.data(), 1, bytes.size(), forward_) != bytes.size()) {
        forward_ok_ = false;
      }
      return;
    }
    if (bytes.back() == '\n' && direct_fd_ >= 0 && __fpending(forward_) == 0) {
      // What fwrite and fflush would do with an empty buffer: one write of the line.
      forward_ok_ = write_all(bytes);
      return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), forward_) != bytes.size()) forward_ok_ = false;
    if (forward_ok_ && bytes.back() == '\n' && std::fflush(forward_) != 0) forward_ok_ = false;
  }
}

bool Console::flush() {
  if (forward_ && forward_ok_ && std::fflush(forward_) != 0) forward_ok_ = false;
  return forward_ok_;
}

bool Console::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(direct_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace chip
