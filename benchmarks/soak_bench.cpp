// Soak run of the virtual board: a million console lines (or the number given) of the real image
// with noise on the converter's readings. Every line is checked against the console's format as
// it arrives ("Cal = N \r\n" once, then "ADC T = N\r\n" with N a 12-bit reading); lines lost
// (asked for but never arrived) and garbled (not in the format) are counted, and the process's
// memory is read at the start and at the end. Prints its figures.
// soak-bench --resets [SECONDS]: the reset loop image (a system reset asked for at once after
// every reset) for that many virtual seconds, with the memory after the first and at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "board/board.h"
#include "cmake/build_paths.h"
#include "elf/elf_file.h"

namespace {

// Checks each complete line that reaches the stream.
class LineChecker {
 public:
  void take(std::string_view bytes) {
    for (const char c : bytes) {
      line_.push_back(c);
      if (c == '\n') {
        check(line_);
        line_.clear();
      }
    }
  }
  std::uint64_t lines() const { return lines_; }
  std::uint64_t garbled() const { return garbled_; }
  std::uint64_t partial() const { return line_.empty() ? 0 : 1; }

 private:
  // PREFIX, 1 to DIGITS digits of a number up to MAX, SUFFIX: nothing else.
  static bool matches(std::string_view line, std::string_view prefix, std::size_t digits,
                      unsigned max, std::string_view suffix) {
    if (line.size() <= prefix.size() + suffix.size() || !line.starts_with(prefix) ||
        !line.ends_with(suffix)) {
      return false;
    }
    const std::string_view number =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    if (number.size() > digits) return false;
    unsigned value = 0;
    for (const char c : number) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= max;
  }
  void check(const std::string& line) {
    const bool ok = lines_++ == 0 ? matches(line, "Cal = ", 3, 127, " \r\n")
                                  : matches(line, "ADC T = ", 4, 4095, "\r\n");
    if (!ok && garbled_++ < 5) {
      std::fprintf(stderr, "soak-bench: garbled line %llu: %s",
                   static_cast<unsigned long long>(lines_), line.c_str());
    }
  }
  std::string line_;
  std::uint64_t lines_ = 0;
  std::uint64_t garbled_ = 0;
};

// The process's resident memory (VmRSS) and its peak (VmHWM), in KiB.
std::pair<long, long> memory_kib() {
  std::ifstream status("/proc/self/status");
  long rss = -1, peak = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
  }
  return {rss, peak};
}

// The reset loop image in steps of 100 virtual ms: resident memory after the first step and at
// the end.
int reset_loop(std::uint64_t seconds) {
  const elf::LoadResult loaded = elf::read_file(build_paths::reset_image);
  if (!loaded.file) {
    std::fprintf(stderr, "soak-bench: %s\n", loaded.error.c_str());
    return 1;
  }
  board::Board b(*loaded.file);
  long rss_first = -1;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::uint64_t ms = 100; ms <= seconds * 1000; ms += 100) {
    b.set_time_limit_ms(ms);
    if (b.run().stop != board::Stop::TimeLimit) {
      std::fprintf(stderr, "soak-bench: the reset loop stopped before its bound\n");
      return 1;
    }
    if (rss_first < 0) rss_first = memory_kib().first;
  }
  const double host_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto [rss_end, peak_end] = memory_kib();
  std::printf("reset loop: %llu system resets in %llu s of virtual time, %.1f s\n",
              static_cast<unsigned long long>(b.stats().system_resets),
              static_cast<unsigned long long>(seconds), host_s);
  std::printf("reset loop: memory %ld KiB after 100 ms, %ld KiB at the end (peak %ld KiB)\n",
              rss_first, rss_end, peak_end);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--resets") {
    return reset_loop(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10);
  }
  const std::uint64_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const std::string image_path = argc > 2 ? argv[2] : build_paths::firmware_image;
  if (wanted == 0) {
    std::fprintf(stderr, "usage: soak-bench [LINES [IMAGE]]\n");
    return 2;
  }
  const elf::LoadResult loaded = elf::read_file(image_path);
  if (!loaded.file) {
    std::fprintf(stderr, "soak-bench: %s\n", loaded.error.c_str());
    return 1;
  }

  LineChecker checker;
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    static_cast<LineChecker*>(cookie)->take(std::string_view(data, size));
    return static_cast<ssize_t>(size);
  };
  std::FILE* stream = fopencookie(&checker, "w", io);
  if (!stream) return 1;

  board::Board b(*loaded.file);
  b.chip().env().noise_seed = 20261230;
  b.set_line_limit(wanted);
  b.console().forward_to(stream);
  const long rss_start = memory_kib().first;
  const auto t0 = std::chrono::steady_clock::now();
  const board::RunResult r = b.run();
  std::fflush(stream);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto [rss_end, peak_end] = memory_kib();
  std::fclose(stream);

  const std::uint64_t lost = wanted > checker.lines() ? wanted - checker.lines() : 0;
  std::printf(
      "soak: %llu lines asked, %llu arrived, %llu lost, %llu garbled, %llu partial\n",
      static_cast<unsigned long long>(wanted), static_cast<unsigned long long>(checker.lines()),
      static_cast<unsigned long long>(lost), static_cast<unsigned long long>(checker.garbled()),
      static_cast<unsigned long long>(checker.partial()));
  std::printf("soak: %.1f s, %.0f lines/s, %.3f s of virtual time, stop %s\n", seconds,
              static_cast<double>(checker.lines()) / seconds,
              static_cast<double>(b.chip().picos()) / 1e12,
              r.stop == board::Stop::LineLimit ? "at the line bound" : "elsewhere");
  std::printf("soak: memory %ld KiB at the start, %ld KiB at the end (peak %ld KiB)\n", rss_start,
              rss_end, peak_end);
  return lost == 0 && checker.garbled() == 0 && r.stop == board::Stop::LineLimit ? 0 : 1;
}
