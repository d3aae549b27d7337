/*
 * Carries the trace from a stdio stream, through a callback, to a plain file descriptor, so that a
 * failed write is seen when it happens. write() keeps the first error, reports it once and refuses
 * what comes later. close() flushes through the same path and turns the kept error into its
 * message.
 */
#include "board/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace board {

std::unique_ptr<TraceFile> TraceFile::open(const std::string& path,
                                           std::function<void()> on_failure, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot write the trace to " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Owned before the stream is checked: if fopencookie failed, the destructor still closes fd.
  std::unique_ptr<TraceFile> file(new TraceFile(path, fd, std::move(on_failure)));
  if (!file->stream_) {
    error = "cannot write the trace to " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return file;
}

TraceFile::TraceFile(std::string path, int fd, std::function<void()> on_failure)
    : path_(std::move(path)), fd_(fd), on_failure_(std::move(on_failure)) {
  cookie_io_functions_t io{};
  io.write = &TraceFile::write;
  stream_ = fopencookie(this, "w", io);
  if (stream_) std::setvbuf(stream_, nullptr, _IOFBF, 1 << 16);
}

TraceFile::~TraceFile() {
  close();
}

ssize_t TraceFile::write(void* cookie, const char* data, std::size_t size) {
  auto& file = *static_cast<TraceFile*>(cookie);
  if (file.error_ != 0) return -1;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(file.fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in and the loop cannot spin.
      file.error_ = n < 0 ? errno : EIO;
      if (file.on_failure_) file.on_failure_();
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

std::string TraceFile::close() {
  if (stream_) {
    // Must come before the descriptor is closed, since the flush writes to fd_. It can call
    // on_failure_, even from the destructor.
    std::fclose(stream_);  // writes what is buffered through write()
    stream_ = nullptr;
  }
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  if (error_ == 0) return {};
  return "cannot write the trace to " + path_ + ": " + std::strerror(error_);
}

}  // namespace board
