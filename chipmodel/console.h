// The firmware's console: the bytes it writes to standard output (on the host through the C
// library, on the virtual board through semihosting). Counts lines, optionally keeps the bytes
// for tests, and forwards them to a host stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace chip {

class Console {
 public:
  void write(std::string_view bytes);

  // Every complete line is flushed to the stream as it comes.
  void forward_to(std::FILE* stream);
  void capture(bool on) { capture_ = on; }
  const std::string& captured() const { return captured_; }
  void clear_captured() { captured_.clear(); }

  std::uint64_t lines() const { return lines_; }
  std::uint64_t bytes() const { return bytes_; }
  // With a line bound, the console takes nothing after the bound's last line.
  void set_line_limit(std::optional<std::uint64_t> limit) { line_limit_ = limit; }
  bool line_limit_reached() const { return line_limit_ && lines_ >= *line_limit_; }
  // False once the forward stream failed (a closed pipe, a full disk).
  bool forward_ok() const { return forward_ok_; }
  // Why it failed (errno: EPIPE for a closed pipe), 0 while it works.
  int forward_error() const { return forward_error_; }

 private:
  bool write_all(std::string_view bytes) const;

  std::FILE* forward_ = nullptr;
  int direct_fd_ = -1;  // the stream's descriptor when lines may bypass its buffer
  bool forward_ok_ = true;
  int forward_error_ = 0;
  bool capture_ = false;
  std::string captured_;
  std::uint64_t lines_ = 0;
  std::uint64_t bytes_ = 0;
  std::optional<std::uint64_t> line_limit_;
};

// At the end of a program: flushes `stream` and says in one line why what was written to it did
// not all arrive ("cannot write standard output: No space left on device"), given the error of
// an earlier failure or finding its own. Empty when everything arrived, and for a closed pipe,
// which ends a program quietly.
std::string output_failure(std::FILE* stream, std::string_view name, int error = 0);

}  // namespace chip
