// The file a run's register trace goes to. Lines are buffered; the first write that fails ends
// the run (through the callback) rather than letting it go on tracing into nothing, and closing
// says what went wrong.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace board {

class TraceFile {
 public:
  // Opens (creates or truncates) `path`; nullptr, with `error` set, when it cannot.
  static std::unique_ptr<TraceFile> open(const std::string& path, std::function<void()> on_failure,
                                         std::string& error);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  std::FILE* stream() const { return stream_; }
  bool failed() const { return error_ != 0; }
  // Writes what is buffered and closes the file: one line when any of the trace did not reach
  // it, else an empty string.
  std::string close();

 private:
  TraceFile(std::string path, int fd, std::function<void()> on_failure);
  static ssize_t write(void* cookie, const char* data, std::size_t size);

  std::string path_;
  int fd_ = -1;
  std::function<void()> on_failure_;
  int error_ = 0;
  std::FILE* stream_ = nullptr;
};

}  // namespace board
