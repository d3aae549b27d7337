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
  cut_ = 0;
  line_ends_cr_ = false;
  if (times_) std::fputs("ms,line\n", times_);
}

std::string Console::record_times_to(const std::string& path, std::function<Picos()> now,
                                     std::function<void()> on_failure) {
  std::string error;
  times_file_ = OutputFile::open(path, "the console times", std::move(on_failure), error);
  if (!times_file_) return error;
  record_times(times_file_->stream(), std::move(now));
  return {};
}

std::string Console::finish_times() {
  if (!times_file_) return {};
  if (times_ == times_file_->stream()) times_ = nullptr;
  return times_file_->close();
}

void Console::note_times(std::string_view bytes) {
  for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos;) {
    take_for_row(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    write_row();
  }
  take_for_row(bytes);
}

// The line's bytes up to the bound, the rest only counted: a firmware that never ends its line
// holds no more than that.
void Console::take_for_row(std::string_view piece) {
  if (piece.empty()) return;
  const std::size_t room = kMaxTimedLine - line_.size();
  line_.append(piece.substr(0, room));
  if (piece.size() > room) cut_ += piece.size() - room;
  line_ends_cr_ = piece.back() == '\r';
}

void Console::write_row() {
  if (line_ends_cr_) {  // the CR of a CR LF line end: not part of the text
    if (cut_ > 0) {
      --cut_;
    } else {
      line_.pop_back();
    }
  }
  const double ms = static_cast<double>(now_()) / static_cast<double>(kPicosPerMilli);
  char time[40];
  std::snprintf(time, sizeof time, "%.6f,\"", ms);
  row_ = time;
  // The text as one quoted field: every byte as it is (a NUL, a CR, any byte above 0x7F), the
  // quotes doubled.
  for (const char c : line_) {
    row_ += c;
    if (c == '"') row_ += '"';
  }
  row_ += '"';
  if (cut_ > 0) row_ += ",cut " + std::to_string(cut_);
  row_ += '\n';
  std::fwrite(row_.data(), 1, row_.size(), times_);
  line_.clear();
  cut_ = 0;
  line_ends_cr_ = false;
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
