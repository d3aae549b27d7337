// The firmware's console: the bytes it writes to standard output (on the host through the C
// library, on the virtual board through semihosting). Counts lines, optionally keeps the bytes
// for tests, and forwards them to a host stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chipmodel/clock.h"
#include "chipmodel/output_file.h"

namespace chip {

class Console {
 public:
  void write(std::string_view bytes);

  // A side channel: one CSV row per complete line (the virtual time in milliseconds when its
  // end was written, and its text without the line end as one quoted field, every byte as it
  // is and quotes doubled), after a header row. A line keeps its first kMaxTimedLine bytes; a
  // longer one has a third field, "cut N", the N bytes left out. nullptr: off.
  void record_times(std::FILE* csv, std::function<Picos()> now);
  // The same into a file of its own (see OutputFile: a failed write calls `on_failure`, and
  // finish_times() says what failed). The line that says why it cannot be written, else empty.
  std::string record_times_to(const std::string& path, std::function<Picos()> now,
                              std::function<void()> on_failure);
  // Closes the file of record_times_to: one line when any of it was not written, else empty.
  std::string finish_times();
  static constexpr std::size_t kMaxTimedLine = 4096;
  // To a terminal, or with `line_buffered`, every complete line is flushed to the stream as it
  // comes; otherwise (a file, a pipe, /dev/null) the bytes wait in the stream's buffer until it
  // is full or flush() is called, which the end of every run does.
  void forward_to(std::FILE* stream, bool line_buffered = false);
  // Writes out what the stream holds; false (and forward_ok() false) when that fails.
  bool flush();
  void capture(bool on) { capture_ = on; }
  const std::string& captured() const { return captured_; }
  void clear_captured() { captured_.clear(); }

  std::uint64_t lines() const { return lines_; }
  std::uint64_t bytes() const { return bytes_; }
  // With a line bound, the console takes nothing after the bound's last line.
  void set_line_limit(std::optional<std::uint64_t> limit) {
    line_limit_ = limit;
    line_bound_ = limit.value_or(~std::uint64_t{0});
    ends_at_ = forward_ok_ ? line_bound_ : 0;
  }
  bool line_limit_reached() const { return lines_ >= line_bound_; }
  // False once the forward stream failed (a closed pipe, a full disk).
  bool forward_ok() const { return forward_ok_; }
  // Either of the two above: the run that writes here ends. One compare, for the check after
  // every register access.
  bool ends_run() const { return lines_ >= ends_at_; }
  // Why it failed (errno: EPIPE for a closed pipe), 0 while it works.
  int forward_error() const { return forward_error_; }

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
  void set_forward_ok(bool ok) {
    forward_ok_ = ok;
    ends_at_ = ok ? line_bound_ : 0;
  }
  void note_times(std::string_view bytes);
  void take_for_row(std::string_view piece);
  void write_row();

  std::FILE* forward_ = nullptr;
  bool each_line_ = true;
  int direct_fd_ = -1;  // the stream's descriptor when lines may bypass its buffer
  bool forward_ok_ = true;
  int forward_error_ = 0;
  bool capture_ = false;
  std::string captured_;
  std::FILE* times_ = nullptr;
  std::unique_ptr<OutputFile> times_file_;
  std::function<Picos()> now_;
  std::string line_;           // the line under way, for its row: at most kMaxTimedLine bytes
  std::uint64_t cut_ = 0;      // the bytes of it past those
  bool line_ends_cr_ = false;  // its last byte so far is a CR
  std::string row_;
  std::uint64_t lines_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t written_ = 0;  // the furthest bytes_ has been
  std::optional<std::uint64_t> line_limit_;
  std::uint64_t line_bound_ = ~std::uint64_t{0};  // the limit, or the largest count without one
  std::uint64_t ends_at_ = ~std::uint64_t{0};     // line_bound_, or 0 once forwarding failed
};

// At the end of a program: flushes `stream` and says in one line why what was written to it did
// not all arrive ("cannot write standard output: No space left on device"), given the error of
// an earlier failure or finding its own. Empty when everything arrived, and for a closed pipe,
// which ends a program quietly.
std::string output_failure(std::FILE* stream, std::string_view name, int error = 0);

}  // namespace chip
