#include "chipmodel/console.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
  // The line ends, each found once (a search, not a byte loop: a write is usually one line).
  std::uint64_t newlines = 0;
  if (line_limit_) {
    // The bound is exact: nothing after the last line it allows, even inside one write.
    const std::uint64_t left = *line_limit_ > lines_ ? *line_limit_ - lines_ : 0;
    std::size_t keep = 0;
    while (keep < bytes.size() && newlines < left) {
      const std::size_t end = bytes.find('\n', keep);
      if (end == std::string_view::npos) {
        keep = bytes.size();
        break;
      }
      keep = end + 1;
      ++newlines;
    }
    bytes = bytes.substr(0, keep);
  } else {
    for (std::size_t end = bytes.find('\n'); end != std::string_view::npos;
         end = bytes.find('\n', end + 1)) {
      ++newlines;
    }
  }
  const std::uint64_t before = bytes_;
  bytes_ += bytes.size();
  lines_ += newlines;
  if (before < written_) {
    // Written once already, before a rewind: neither sent, captured nor timed again.
    bytes.remove_prefix(
        static_cast<std::size_t>(std::min<std::uint64_t>(written_ - before, bytes.size())));
    if (bytes.empty()) return;
  }
  written_ = bytes_;
  if (capture_) captured_.append(bytes);
  if (times_) note_times(bytes);
  if (forward_ && forward_ok_ && !bytes.empty()) {
    if (!each_line_) {
      if (fwrite_unlocked(bytes.data(), 1, bytes.size(), forward_) != bytes.size()) {
        set_forward_ok(false);
      }
      return;
    }
    if (bytes.back() == '\n' && direct_fd_ >= 0 && __fpending(forward_) == 0) {
      // What fwrite and fflush would do with an empty buffer: one write of the line.
      set_forward_ok(write_all(bytes));
    } else if (std::fwrite(bytes.data(), 1, bytes.size(), forward_) != bytes.size() ||
               (bytes.back() == '\n' && std::fflush(forward_) != 0)) {
      set_forward_ok(false);
    }
    if (!forward_ok_) forward_error_ = errno != 0 ? errno : EIO;
  }
}

void Console::record_times(std::FILE* csv, std::function<Picos()> now) {
  times_ = csv;
  now_ = std::move(now);
  line_.clear();
  if (times_) std::fputs("ms,line\n", times_);
}

bool Console::record_times_to(const std::string& path, std::function<Picos()> now) {
  times_file_.reset(std::fopen(path.c_str(), "w"));
  if (!times_file_) return false;
  record_times(times_file_.get(), std::move(now));
  return true;
}

void Console::note_times(std::string_view bytes) {
  for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos;) {
    line_.append(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // The text as one CSV field: quoted, with its quotes doubled.
    std::string field = "\"";
    for (const char c : line_) field += c == '"' ? std::string("\"\"") : std::string(1, c);
    field += '"';
    const double ms = static_cast<double>(now_()) / static_cast<double>(kPicosPerMilli);
    std::fprintf(times_, "%.6f,%s\n", ms, field.c_str());
    line_.clear();
  }
  line_.append(bytes);
}

void Console::rewind(const Mark& mark) {
  lines_ = mark.lines;
  bytes_ = mark.bytes;
}

bool Console::flush() {
  if (forward_ && forward_ok_ && std::fflush(forward_) != 0) set_forward_ok(false);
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

std::string output_failure(std::FILE* stream, std::string_view name, int error) {
  if (error == 0 && (std::fflush(stream) != 0 || std::ferror(stream))) error = errno ? errno : EIO;
  if (error == 0 || error == EPIPE) return {};
  return "cannot write " + std::string(name) + ": " + std::strerror(error);
}

}  // namespace chip
