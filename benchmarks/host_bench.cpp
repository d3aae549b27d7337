// Speed of the host program: samples per second with the console going to /dev/null, and the
// register accesses of one pass of the sampling loop. --json prints the figures as one JSON
// object instead.
// Usage: host-bench [--json] [SAMPLES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/main.h"
#include "bench_args.h"
#include "device/platform.h"
#include "host/runtime.h"

namespace {

struct Run {
  double seconds;
  std::uint64_t accesses;
  std::uint64_t lines;
  double virtual_ms;
};

// One run of the firmware from reset until `lines` console lines.
Run run_lines(std::uint64_t lines, std::FILE* sink) {
  std::memset(static_cast<void*>(&hadc1), 0, sizeof hadc1);
  host::Session session;
  session.set_time_limit_ms(std::nullopt);
  session.set_line_limit(lines);
  session.console().forward_to(sink);
  const auto start = std::chrono::steady_clock::now();
  const auto result = session.run([] { return FIRMWARE_MAIN(); });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (result.reason != host::StopReason::LineLimit) {
    std::fprintf(stderr, "host-bench: the run ended early (%s)\n", result.where.c_str());
    std::exit(1);
  }
  return {took.count(), session.accesses(), session.console().lines(),
          static_cast<double>(session.chip().picos()) / 1e9};
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args = parse_bench_args("host-bench", argc, argv, 2'000'000);
  const bool json = args.json;
  const std::uint64_t samples = args.samples;
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) return 1;
  // Start-up alone (the calibration line and the first sample), then the same with `samples`
  // more: the difference is the sampling loop.
  const Run startup = run_lines(2, sink);
  const Run full = run_lines(2 + samples, sink);
  const double loop_seconds = full.seconds - startup.seconds;
  const double per_pass =
      static_cast<double>(full.accesses - startup.accesses) / static_cast<double>(samples);
  const double samples_per_second = static_cast<double>(samples) / loop_seconds;
  const double virtual_us_per_sample =
      (full.virtual_ms - startup.virtual_ms) * 1000.0 / static_cast<double>(samples);
  if (json) {
    std::printf(
        "{\"host_samples\": %llu, \"host_samples_per_s\": %.0f, "
        "\"host_accesses_per_pass\": %.2f, \"host_virtual_us_per_sample\": %.3f, "
        "\"host_startup_virtual_ms\": %.3f}\n",
        static_cast<unsigned long long>(samples), samples_per_second, per_pass,
        virtual_us_per_sample, startup.virtual_ms);
    std::fclose(sink);
    return 0;
  }
  std::printf("host program, console to /dev/null, %llu samples\n",
              static_cast<unsigned long long>(samples));
  std::printf("  samples per second:           %.0f\n", samples_per_second);
  std::printf("  register accesses per pass:   %.2f\n", per_pass);
  std::printf("  register accesses per second: %.0f\n",
              static_cast<double>(full.accesses - startup.accesses) / loop_seconds);
  std::printf("  virtual time per sample:      %.3f us\n", virtual_us_per_sample);
  std::printf("  start-up: %.1f ms virtual, %.3f s wall\n", startup.virtual_ms, startup.seconds);
  std::fclose(sink);
  return 0;
}
