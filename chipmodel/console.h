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
  void set_line_limit(std::optional<std::uint64_t> limit) { line_limit_ = limit; }
  bool line_limit_reached() const { return line_limit_ && lines_ >= *line_limit_; }
  // False once the forward stream failed (a closed pipe).
  bool forward_ok() const { return forward_ok_; }

  // For a debugger going back in a run: rewind() puts the counts back to a mark, and the bytes
  // written again up to where the console had been are counted but not sent or captured again.
  struct Mark {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
  };
  Mark mark() const { return {lines_, bytes_}; }
  void rewind(const Mark& mark);

 private:
  bool write_all(std::string_view bytes) const;

  std::FILE* forward_ = nullptr;
  int direct_fd_ = -1;  // the stream's descriptor when lines may bypass its buffer
  bool forward_ok_ = true;
  bool capture_ = false;
  std::string captured_;
  std::uint64_t lines_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t written_ = 0;  // the furthest bytes_ has been
  std::optional<std::uint64_t> line_limit_;
};

}  // namespace chip
