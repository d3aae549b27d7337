// Speed of the host program: samples per second with the console going to /dev/null, each line
// written out as it comes (as the program does to a terminal or with --line-buffered) next to
// the buffered console it has for a file or a pipe, on the same runs; and the register accesses
// of one pass of the sampling loop. --json prints the figures as one JSON object instead.
// Usage: host-bench [--json] [SAMPLES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
Run run_lines(std::uint64_t lines, std::FILE* sink, bool line_buffered) {
  std::memset(static_cast<void*>(&hadc1), 0, sizeof hadc1);
  host::Session session;
  session.set_time_limit_ms(std::nullopt);
  session.set_line_limit(lines);
  session.console().forward_to(sink, line_buffered);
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

// The sampling loop alone: a run of start-up and the first sample, then one with `samples`
// more; the difference is the loop.
struct Loop {
  double seconds;
  Run full;
  Run startup;
};

Loop sampling_loop(std::uint64_t samples, std::FILE* sink, bool line_buffered) {
  const Run startup = run_lines(2, sink, line_buffered);
  const Run full = run_lines(2 + samples, sink, line_buffered);
  return {full.seconds - startup.seconds, full, startup};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args = parse_bench_args("host-bench", argc, argv, 2'000'000);
  const std::uint64_t samples = args.samples;
  constexpr int kRounds = 5;
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) return 1;
  // The two ways of forwarding take turns, so that a busy machine weighs on both alike.
  std::vector<double> each_line, buffered;
  Loop last{};
  for (int round = 0; round < kRounds; ++round) {
    each_line.push_back(sampling_loop(samples, sink, true).seconds);
    last = sampling_loop(samples, sink, false);
    buffered.push_back(last.seconds);
  }
  std::fclose(sink);
  const double per_sample = static_cast<double>(samples);
  const double each_line_rate = per_sample / median(each_line);
  const double buffered_rate = per_sample / median(buffered);
  const auto loop_accesses = static_cast<double>(last.full.accesses - last.startup.accesses);
  const double virtual_us_per_sample =
      (last.full.virtual_ms - last.startup.virtual_ms) * 1000.0 / per_sample;
  if (args.json) {
    std::printf(
        "{\"host_samples\": %llu, \"host_samples_per_s\": %.0f, "
        "\"host_samples_per_s_line_by_line\": %.0f, "
        "\"host_accesses_per_pass\": %.2f, \"host_virtual_us_per_sample\": %.3f, "
        "\"host_startup_virtual_ms\": %.3f}\n",
        static_cast<unsigned long long>(samples), buffered_rate, each_line_rate,
        loop_accesses / per_sample, virtual_us_per_sample, last.startup.virtual_ms);
    return 0;
  }
  std::printf("host program, console to /dev/null, %llu samples, median of %d runs each\n",
              static_cast<unsigned long long>(samples), kRounds);
  std::printf("  samples per second, each line written at once: %.0f\n", each_line_rate);
  std::printf("  samples per second, buffered console:          %.0f (%.2f times)\n", buffered_rate,
              buffered_rate / each_line_rate);
  std::printf("  register accesses per pass:   %.2f\n", loop_accesses / per_sample);
  std::printf("  register accesses per second: %.0f (buffered)\n",
              loop_accesses / median(buffered));
  std::printf("  virtual time per sample:      %.3f us\n", virtual_us_per_sample);
  std::printf("  start-up: %.1f ms virtual, %.3f s wall\n", last.startup.virtual_ms,
              last.startup.seconds);
  return 0;
}
