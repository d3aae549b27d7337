#include "chipmodel/console.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace chip {

void Console::forward_to(std::FILE* stream) {
  forward_ = stream;
  // A terminal, a pipe or a socket (or /dev/null) keeps no file position that the stream would
  // have to know about: a complete line can go to its descriptor directly.
  direct_fd_ = -1;
  if (stream) {
    const int fd = fileno(stream);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 &&
        (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
      direct_fd_ = fd;
    }
  }
}

void Console::write(std::string_view bytes) {
  const std::uint64_t before = bytes_;
  bytes_ += bytes.size();
  lines_ += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  if (before < written_) {
    // Written once already, before a rewind.
    bytes.remove_prefix(
        static_cast<std::size_t>(std::min<std::uint64_t>(written_ - before, bytes.size())));
    if (bytes.empty()) return;
  }
  written_ = bytes_;
  if (capture_) captured_.append(bytes);
  if (forward_ && forward_ok_ && !bytes.empty()) {
    if (bytes.back() == '\n' && direct_fd_ >= 0 && __fpending(forward_) == 0) {
      // What fwrite and fflush would do with an empty buffer: one write of the line.
      forward_ok_ = write_all(bytes);
      return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), forward_) != bytes.size()) forward_ok_ = false;
    if (forward_ok_ && bytes.back() == '\n' && std::fflush(forward_) != 0) forward_ok_ = false;
  }
}

void Console::rewind(const Mark& mark) {
  lines_ = mark.lines;
  bytes_ = mark.bytes;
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
