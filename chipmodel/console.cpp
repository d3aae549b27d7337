#include "chipmodel/console.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
  if (line_limit_) {
    // The bound is exact: nothing after the last line it allows, even inside one write.
    std::uint64_t left = *line_limit_ > lines_ ? *line_limit_ - lines_ : 0;
    std::size_t keep = 0;
    while (keep < bytes.size() && left > 0) {
      const std::size_t end = bytes.find('\n', keep);
      if (end == std::string_view::npos) {
        keep = bytes.size();
        break;
      }
      keep = end + 1;
      --left;
    }
    bytes = bytes.substr(0, keep);
  }
  bytes_ += bytes.size();
  lines_ += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  if (capture_) captured_.append(bytes);
  if (forward_ && forward_ok_ && !bytes.empty()) {
    if (bytes.back() == '\n' && direct_fd_ >= 0 && __fpending(forward_) == 0) {
      // What fwrite and fflush would do with an empty buffer: one write of the line.
      forward_ok_ = write_all(bytes);
    } else if (std::fwrite(bytes.data(), 1, bytes.size(), forward_) != bytes.size() ||
               (bytes.back() == '\n' && std::fflush(forward_) != 0)) {
      forward_ok_ = false;
    }
    if (!forward_ok_) forward_error_ = errno != 0 ? errno : EIO;
  }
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

std::string output_failure(std::FILE* stream, std::string_view name, int error) {
  if (error == 0 && (std::fflush(stream) != 0 || std::ferror(stream))) error = errno ? errno : EIO;
  if (error == 0 || error == EPIPE) return {};
  return "cannot write " + std::string(name) + ": " + std::strerror(error);
}

}  // namespace chip
