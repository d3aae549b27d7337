// The benchmarks' common command line: [--json] [SAMPLES [MORE...]].
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

struct BenchArgs {
  bool json = false;  // the figures as one JSON object instead of the text
  std::uint64_t samples = 0;
  std::vector<std::string> rest;  // what follows SAMPLES
};

// A bad SAMPLES ends the program with one line and status 2.
inline BenchArgs parse_bench_args(const char* program, int argc, char** argv,
                                  std::uint64_t default_samples) {
  BenchArgs args;
  std::vector<std::string_view> words(argv + 1, argv + argc);
  if (!words.empty() && words.front() == "--json") {
    args.json = true;
    words.erase(words.begin());
  }
  args.samples = default_samples;
  if (!words.empty()) {
    const std::string text(words.front());
    char* end = nullptr;
    args.samples = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || args.samples == 0) {
      std::fprintf(stderr, "%s: SAMPLES must be a whole number above 0, not '%s'\n", program,
                   text.c_str());
      std::exit(2);
    }
    for (auto w = words.begin() + 1; w != words.end(); ++w) args.rest.emplace_back(*w);
  }
  return args;
}
