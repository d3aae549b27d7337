// Speed of the virtual board: emulated instructions and console lines per second in the real
// image's sampling loop, next to what the same engine does on this machine with a plain compute
// loop and no hooks at all (the engine's limit), and the ratio to the real chip's 72 MHz. Where
// a pass of the loop spends its instructions: converting, and printing the line. --json prints
// the figures as one JSON object instead.
// Usage: board-bench [--json] [SAMPLES [IMAGE]]
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench_args.h"
#include "board/board.h"
#include "elf/elf_file.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kChipHz = 72e6;

// Two Thumb loops, counted down in r3: registers only, and the same with a load and a store to
// SRAM (r4) in every pass.
constexpr std::array<std::uint16_t, 8> kRegisterLoop{
    0x2000,  // movs r0, #0
    0x2101,  // movs r1, #1
    0x1840,  // 1: adds r0, r0, r1
    0x4041,  //    eors r1, r0
    0x3201,  //    adds r2, #1
    0x3B01,  //    subs r3, #1
    0xD1FA,  //    bne 1b
    0xE7FE,  // b .
};
constexpr std::array<std::uint16_t, 9> kMemoryLoop{
    0x2000,  // movs r0, #0
    0x2101,  // movs r1, #1
    0x1840,  // 1: adds r0, r0, r1
    0x6822,  //    ldr r2, [r4]
    0x1812,  //    adds r2, r2, r0
    0x6022,  //    str r2, [r4]
    0x3B01,  //    subs r3, #1
    0xD1F9,  //    bne 1b
    0xE7FE,  // b .
};

// Millions of instructions per second of the bare engine on `code`, a loop of `per_pass`
// instructions that ends at its last halfword.
template <std::size_t N>
double engine_mips(const std::array<std::uint16_t, N>& code, unsigned per_pass,
                   std::uint32_t passes) {
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc) != UC_ERR_OK) {  // the board's M4 core
    std::fprintf(stderr, "board-bench: the engine does not start\n");
    std::exit(1);
  }
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
  uc_mem_map(uc, board::kFlashBase, board::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
  uc_mem_map(uc, board::kSramBase, board::kSramSize, UC_PROT_ALL);
  uc_mem_write(uc, board::kFlashBase, code.data(), sizeof(std::uint16_t) * N);
  std::uint32_t r3 = passes, r4 = board::kSramBase;
  uc_reg_write(uc, UC_ARM_REG_R3, &r3);
  uc_reg_write(uc, UC_ARM_REG_R4, &r4);
  const auto end = static_cast<std::uint32_t>(board::kFlashBase + 2 * (N - 1));
  const auto start = Clock::now();
  const uc_err err = uc_emu_start(uc, board::kFlashBase | 1u, end, 0, 0);
  const std::chrono::duration<double> took = Clock::now() - start;
  uc_close(uc);
  if (err != UC_ERR_OK) {
    std::fprintf(stderr, "board-bench: the compute loop failed: %s\n", uc_strerror(err));
    std::exit(1);
  }
  return static_cast<double>(passes) * per_pass / took.count() / 1e6;
}

struct Point {
  double seconds;
  std::uint64_t instructions;
  std::uint64_t lines;
  double virtual_seconds;
  std::uint64_t semihosting_calls;
};

Point measure(board::Board& b, std::uint64_t lines) {
  b.set_line_limit(lines);
  const auto start = Clock::now();
  const board::RunResult r = b.run();
  const std::chrono::duration<double> took = Clock::now() - start;
  if (r.stop != board::Stop::LineLimit) {
    std::fprintf(stderr, "board-bench: the run ended early in %s\n", r.where.c_str());
    std::exit(1);
  }
  return {took.count(), b.stats().instructions, b.console().lines(),
          static_cast<double>(b.chip().picos()) / 1e12, b.stats().semihosting_calls};
}

// The instructions of one pass of the sampling loop, split at the call that prints the line:
// from HAL_ADC_Start to printf (start, poll, read the result) and from printf to the next start
// (format and write the line). Averages over `passes`.
struct PassSplit {
  double converting;
  double printing;
};

PassSplit split_passes(board::Board& b, const elf::File& image, unsigned passes) {
  auto entry = [&image](const char* name) {
    const elf::Symbol* s = image.symbol(name);
    if (!s) {
      std::fprintf(stderr, "board-bench: no symbol %s in the image\n", name);
      std::exit(1);
    }
    return s->value & ~1u;
  };
  const std::uint32_t start = entry("_Z13HAL_ADC_StartP17ADC_HandleTypeDef");  // HAL_ADC_Start
  const std::uint32_t print = entry("printf");
  b.set_line_limit(std::nullopt);
  b.add_breakpoint(start);
  b.add_breakpoint(print);
  auto run_to = [&b](std::uint32_t address) {
    for (;;) {
      const board::RunResult r = b.run();
      if (r.stop != board::Stop::Breakpoint) {
        std::fprintf(stderr, "board-bench: the run ended early in %s\n", r.where.c_str());
        std::exit(1);
      }
      if (r.pc == address) return b.stats().instructions;
    }
  };
  std::uint64_t converting = 0, printing = 0;
  std::uint64_t at_start = run_to(start);
  for (unsigned i = 0; i < passes; ++i) {
    const std::uint64_t at_print = run_to(print);
    const std::uint64_t next_start = run_to(start);
    converting += at_print - at_start;
    printing += next_start - at_print;
    at_start = next_start;
  }
  b.clear_breakpoints();
  return {static_cast<double>(converting) / passes, static_cast<double>(printing) / passes};
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args = parse_bench_args("board-bench", argc, argv, 100'000);
  const bool json = args.json;
  const std::uint64_t samples = args.samples;
  const std::string path = args.rest.empty() ? FIRMWARE_IMAGE : args.rest.front();
  const elf::LoadResult loaded = elf::read_file(path);
  if (!loaded.file) {
    std::fprintf(stderr, "board-bench: %s\n", loaded.error.c_str());
    return 1;
  }
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) return 1;

  // The bare engine's loops take about as long as the board's run.
  const double register_mips = engine_mips(
      kRegisterLoop, 5,
      static_cast<std::uint32_t>(std::min<std::uint64_t>(samples * 1000, 4'000'000'000u)));
  const double memory_mips = engine_mips(kMemoryLoop, 6, static_cast<std::uint32_t>(samples * 20));

  board::Board b(*loaded.file);
  b.console().forward_to(sink);
  // Start-up and the first sample, then `samples` more: the difference is the sampling loop.
  const Point startup = measure(b, 2);
  const Point loop = measure(b, 2 + samples);
  const double seconds = loop.seconds - startup.seconds;
  const auto instructions = static_cast<double>(loop.instructions - startup.instructions);
  const double board_mips = instructions / seconds / 1e6;
  const double virtual_seconds = loop.virtual_seconds - startup.virtual_seconds;
  const auto lines = static_cast<double>(loop.lines - startup.lines);
  const double lines_per_second = lines / seconds;
  const double semihosting_per_line =
      static_cast<double>(loop.semihosting_calls - startup.semihosting_calls) / lines;
  const PassSplit split = split_passes(b, *loaded.file, 1000);

  if (json) {
    std::printf(
        "{\"board_samples\": %llu, \"board_startup_virtual_ms\": %.3f, "
        "\"board_mips\": %.2f, \"board_lines_per_s\": %.0f, "
        "\"board_instructions_per_line\": %.1f, \"board_instructions_converting_per_pass\": %.1f, "
        "\"board_instructions_printing_per_line\": %.1f, \"board_semihosting_calls_per_line\": "
        "%.3f, "
        "\"board_real_time_ratio\": %.4f, \"board_chip_speed_ratio\": %.4f, "
        "\"engine_register_mips\": %.2f, \"engine_memory_mips\": %.2f, "
        "\"board_of_engine_register_pct\": %.2f, \"board_of_engine_memory_pct\": %.2f}\n",
        static_cast<unsigned long long>(samples), startup.virtual_seconds * 1e3, board_mips,
        lines_per_second, instructions / lines, split.converting, split.printing,
        semihosting_per_line, virtual_seconds / seconds, board_mips * 1e6 / kChipHz, register_mips,
        memory_mips, 100.0 * board_mips / register_mips, 100.0 * board_mips / memory_mips);
    return 0;
  }

  std::printf("virtual board, real image, console to /dev/null, %llu samples\n",
              static_cast<unsigned long long>(samples));
  std::printf("  start-up (reset to the first sample):  %.3f s host, %.3f ms virtual\n",
              startup.seconds, startup.virtual_seconds * 1e3);
  std::printf("  sampling loop, instructions per second: %.1f million\n", board_mips);
  std::printf("  sampling loop, lines per second:        %.0f\n", lines_per_second);
  std::printf("  instructions per line:                  %.0f\n", instructions / lines);
  std::printf("    of which converting (start to printf): %.0f\n", split.converting);
  std::printf("    of which printing (printf to start):   %.0f\n", split.printing);
  std::printf("  semihosting calls per line:             %.2f\n", semihosting_per_line);
  std::printf("  ratio to real time (72 MHz chip):       %.3f (virtual %.3f s in %.3f s)\n",
              virtual_seconds / seconds, virtual_seconds, seconds);
  std::printf("  ratio to the chip's top speed:          %.3f of %.0f million instructions/s\n",
              board_mips * 1e6 / kChipHz, kChipHz / 1e6);
  std::printf("bare engine, no hooks, same run\n");
  std::printf("  compute loop, registers only:           %.1f million instructions/s\n",
              register_mips);
  std::printf("  compute loop with an SRAM load and store: %.1f million instructions/s\n",
              memory_mips);
  std::printf("board / engine limit (registers only):    %.1f %%\n",
              100.0 * board_mips / register_mips);
  std::printf("board / engine with memory traffic:       %.1f %%\n",
              100.0 * board_mips / memory_mips);
  return 0;
}
