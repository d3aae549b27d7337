// Speed of the virtual board: emulated instructions and console lines per second in the real
// image's sampling loop, next to what the same engine does on this machine with a plain compute
// loop and no hooks at all (the engine's limit), and the ratio to the real chip's 72 MHz. Where
// a pass of the loop spends its instructions: converting, and printing the line. The same loop
// with --coverage and --profile's recorder, in turns with the plain board. The board and
// the bare engine on one loop with an SRAM load and store in every pass (the loop image), the
// engine with SRAM as its own RAM and through callbacks as the board serves it: what the board
// costs on top of the engine, and what the engine's stores to its own RAM cost. --json prints
// the figures as one JSON object instead.
// Usage: board-bench [--json] [SAMPLES [IMAGE]]
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench_args.h"
#include "board/board.h"
#include "cmake/build_paths.h"
#include "elf/elf_file.h"
#include "profile/image.h"
#include "profile/recorder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kChipHz = 72e6;
// The turns the board takes with and without the coverage and profile observer.
constexpr unsigned kTurns = 5;

// A Thumb loop of registers only, counted down in r3.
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
constexpr unsigned kMemoryLoopPerPass =
    6;  // the loop image's pass: adds, ldr, adds, str, subs, bne

// SRAM for the bare engine: its own RAM, or a buffer served by callbacks as the board does.
enum class Sram { EngineRam, Callbacks };

std::vector<std::uint8_t> g_sram(board::kSramSize);

// At the widths the engine uses, as the board's own callbacks copy them.
std::uint64_t sram_read(uc_engine*, std::uint64_t offset, unsigned size, void*) {
  const std::uint8_t* at = g_sram.data() + offset;
  if (size == 4) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
  }
  std::uint16_t v = *at;
  if (size == 2) std::memcpy(&v, at, 2);
  return v;
}

void sram_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void*) {
  const auto v = static_cast<std::uint32_t>(value);
  std::uint8_t* at = g_sram.data() + offset;
  if (size == 4) std::memcpy(at, &v, 4);
  if (size == 2) std::memcpy(at, &v, 2);
  if (size == 1) *at = static_cast<std::uint8_t>(v);
}

// Millions of instructions per second of the bare engine on `code`, a loop of `per_pass`
// instructions that ends at its last halfword.
double engine_mips(std::span<const std::uint16_t> code, unsigned per_pass, std::uint32_t passes,
                   Sram sram) {
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc) != UC_ERR_OK) {  // the board's M4 core
    std::fprintf(stderr, "board-bench: the engine does not start\n");
    std::exit(1);
  }
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
  uc_mem_map(uc, board::kFlashBase, board::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
  if (sram == Sram::EngineRam) {
    uc_mem_map(uc, board::kSramBase, board::kSramSize, UC_PROT_ALL);
  } else {
    uc_mmio_map(uc, board::kSramBase, board::kSramSize, sram_read, nullptr, sram_write, nullptr);
  }
  uc_mem_write(uc, board::kFlashBase, code.data(), code.size_bytes());
  std::uint32_t r3 = passes, r4 = board::kSramBase;
  uc_reg_write(uc, UC_ARM_REG_R3, &r3);
  uc_reg_write(uc, UC_ARM_REG_R4, &r4);
  const auto end = static_cast<std::uint32_t>(board::kFlashBase + 2 * (code.size() - 1));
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

// Millions of instructions per second of the board on the loop image, `passes` times round.
double board_loop_mips(const elf::File& image, std::uint32_t passes) {
  board::Board b(image);
  b.set_reg(board::Reg::R3, passes);
  b.set_reg(board::Reg::R4, board::kSramBase);
  const auto start = Clock::now();
  const board::RunResult r = b.run();
  const std::chrono::duration<double> took = Clock::now() - start;
  if (r.stop != board::Stop::Halted) {
    std::fprintf(stderr, "board-bench: the loop image did not end in its loop: %s\n",
                 r.where.c_str());
    std::exit(1);
  }
  return static_cast<double>(b.stats().instructions) / took.count() / 1e6;
}

// The loop image's code as halfwords, for the bare engine.
std::vector<std::uint16_t> loop_code(const elf::File& image) {
  const elf::Symbol* s = image.symbol("memory_loop");
  if (!s || s->size < 2) {
    std::fprintf(stderr, "board-bench: no memory_loop in the loop image\n");
    std::exit(1);
  }
  board::Board b(image);
  std::vector<std::uint16_t> code(s->size / 2);
  if (!b.read_memory(s->value & ~1u,
                     std::span(reinterpret_cast<std::uint8_t*>(code.data()), code.size() * 2))) {
    std::fprintf(stderr, "board-bench: memory_loop is not in the loop image's flash\n");
    std::exit(1);
  }
  return code;
}

double median3(double a, double b, double c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The loop image on the board and on the bare engine (its own RAM, callbacks), interleaved,
// each the median of three runs.
struct LoopFigures {
  double engine_ram_mips, engine_callbacks_mips, board_mips;
};

LoopFigures loop_figures(const elf::File& image, std::uint32_t passes) {
  const std::vector<std::uint16_t> code = loop_code(image);
  std::array<double, 3> ram{}, callbacks{}, on_board{};
  for (unsigned i = 0; i < 3; ++i) {
    ram[i] = engine_mips(code, kMemoryLoopPerPass, passes, Sram::EngineRam);
    callbacks[i] = engine_mips(code, kMemoryLoopPerPass, passes, Sram::Callbacks);
    on_board[i] = board_loop_mips(image, passes);
  }
  return {median3(ram[0], ram[1], ram[2]), median3(callbacks[0], callbacks[1], callbacks[2]),
          median3(on_board[0], on_board[1], on_board[2])};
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
// (format and write the line). Of the first part, `waiting` is the poll loop's turns while the
// converter is still busy: from the poll's first HAL_GetTick (its start time) to its last (the
// timeout check of the last turn that found no result). That part is set by the conversion
// time, not by the code. Averages over `passes`.
struct PassSplit {
  double converting;
  double waiting;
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
  const std::uint32_t tick = entry("_Z11HAL_GetTickv");                        // HAL_GetTick
  const std::uint32_t print = entry("printf");
  b.set_line_limit(std::nullopt);
  b.add_breakpoint(start);
  b.add_breakpoint(tick);
  b.add_breakpoint(print);
  // Runs to `address`; the instruction counts at the first and the last HAL_GetTick on the way.
  struct Reached {
    std::uint64_t at = 0;
    std::uint64_t first_tick = 0;
    std::uint64_t last_tick = 0;
  };
  auto run_to = [&b, tick](std::uint32_t address) {
    Reached reached;
    bool ticked = false;
    for (;;) {
      const board::RunResult r = b.run();
      if (r.stop != board::Stop::Breakpoint) {
        std::fprintf(stderr, "board-bench: the run ended early in %s\n", r.where.c_str());
        std::exit(1);
      }
      const std::uint64_t now = b.stats().instructions;
      if (r.pc == address) {
        reached.at = now;
        return reached;
      }
      if (r.pc == tick) {
        if (!ticked) reached.first_tick = now;
        reached.last_tick = now;
        ticked = true;
      }
    }
  };
  std::uint64_t converting = 0, waiting = 0, printing = 0;
  std::uint64_t at_start = run_to(start).at;
  for (unsigned i = 0; i < passes; ++i) {
    const Reached at_print = run_to(print);
    const std::uint64_t next_start = run_to(start).at;
    converting += at_print.at - at_start;
    waiting += at_print.last_tick - at_print.first_tick;
    printing += next_start - at_print.at;
    at_start = next_start;
  }
  b.clear_breakpoints();
  return {static_cast<double>(converting) / passes, static_cast<double>(waiting) / passes,
          static_cast<double>(printing) / passes};
}

}  // namespace

int main(int argc, char** argv) {
  const BenchArgs args = parse_bench_args("board-bench", argc, argv, 100'000);
  const bool json = args.json;
  const std::uint64_t samples = args.samples;
  const std::string path = args.rest.empty() ? build_paths::firmware_image : args.rest.front();
  const elf::LoadResult loaded = elf::read_file(path);
  if (!loaded.file) {
    std::fprintf(stderr, "board-bench: %s\n", loaded.error.c_str());
    return 1;
  }
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) return 1;

  const elf::LoadResult loop_loaded = elf::read_file(build_paths::loop_image);
  if (!loop_loaded.file) {
    std::fprintf(stderr, "board-bench: %s\n", loop_loaded.error.c_str());
    return 1;
  }

  // The bare engine's loops take about as long as the board's run.
  const double register_mips = engine_mips(
      kRegisterLoop, 5,
      static_cast<std::uint32_t>(std::min<std::uint64_t>(samples * 1000, 4'000'000'000u)),
      Sram::EngineRam);
  const LoopFigures same_loop =
      loop_figures(*loop_loaded.file, static_cast<std::uint32_t>(samples * 20));
  const double memory_mips = same_loop.engine_ram_mips;

  // The board as it runs plainly and with --coverage and --profile's observer: every instruction
  // counted, the branches, calls and returns followed.
  board::Board b(*loaded.file);
  b.console().forward_to(sink);
  std::string error;
  const std::optional<profile::Image> lines_image = profile::Image::read(path, error);
  if (!lines_image) {
    std::fprintf(stderr, "board-bench: %s\n", error.c_str());
    return 1;
  }
  profile::Recorder recorder(*lines_image, 0, board::kFlashSize, board::kFlashBase);
  board::Board observed(*loaded.file);
  observed.console().forward_to(sink);
  observed.observe(&recorder);
  // Start-up and the first sample, then `samples` more: the sampling loop. The two boards take
  // turns, a share of the samples each, so that a change in the machine's speed moves both
  // alike; the slowdown is the median of the turns'.
  const Point startup = measure(b, 2);
  const Point observed_startup = measure(observed, 2);
  const auto turns = static_cast<unsigned>(std::min<std::uint64_t>(kTurns, samples));
  Point loop = startup, observed_loop = observed_startup;
  double seconds = 0, observed_seconds = 0;
  std::vector<double> slowdowns;
  for (unsigned turn = 1; turn <= turns; ++turn) {
    const std::uint64_t until = 2 + samples * turn / turns;
    const Point plain = measure(b, until);
    const Point with = measure(observed, until);
    seconds += plain.seconds;
    observed_seconds += with.seconds;
    slowdowns.push_back(
        static_cast<double>(plain.instructions - loop.instructions) / plain.seconds /
        (static_cast<double>(with.instructions - observed_loop.instructions) / with.seconds));
    loop = plain;
    observed_loop = with;
  }
  std::sort(slowdowns.begin(), slowdowns.end());
  const double observed_slowdown = slowdowns[slowdowns.size() / 2];
  const auto instructions = static_cast<double>(loop.instructions - startup.instructions);
  const double board_mips = instructions / seconds / 1e6;
  const double virtual_seconds = loop.virtual_seconds - startup.virtual_seconds;
  const auto lines = static_cast<double>(loop.lines - startup.lines);
  const double lines_per_second = lines / seconds;
  const double semihosting_per_line =
      static_cast<double>(loop.semihosting_calls - startup.semihosting_calls) / lines;
  const double observed_mips =
      static_cast<double>(observed_loop.instructions - observed_startup.instructions) /
      observed_seconds / 1e6;
  const double observed_lines_per_second =
      static_cast<double>(observed_loop.lines - observed_startup.lines) / observed_seconds;
  const PassSplit split = split_passes(b, *loaded.file, 1000);

  if (json) {
    std::printf(
        "{\"board_samples\": %llu, \"board_startup_virtual_ms\": %.3f, "
        "\"board_mips\": %.2f, \"board_lines_per_s\": %.0f, "
        "\"board_instructions_per_line\": %.1f, \"board_instructions_converting_per_pass\": %.1f, "
        "\"board_instructions_waiting_per_pass\": %.1f, "
        "\"board_instructions_working_per_pass\": %.1f, "
        "\"board_instructions_printing_per_line\": %.1f, \"board_semihosting_calls_per_line\": "
        "%.3f, "
        "\"board_real_time_ratio\": %.4f, \"board_chip_speed_ratio\": %.4f, "
        "\"engine_register_mips\": %.2f, \"engine_memory_mips\": %.2f, "
        "\"engine_memory_callbacks_mips\": %.2f, \"engine_callbacks_of_ram_ratio\": %.3f, "
        "\"board_loop_mips\": %.2f, \"board_observed_mips\": %.2f, "
        "\"board_observed_lines_per_s\": %.0f, \"board_observed_slowdown\": %.2f, "
        "\"board_of_engine_register_pct\": %.2f, \"board_of_engine_memory_pct\": %.2f}\n",
        static_cast<unsigned long long>(samples), startup.virtual_seconds * 1e3, board_mips,
        lines_per_second, instructions / lines, split.converting, split.waiting,
        split.converting - split.waiting, split.printing, semihosting_per_line,
        virtual_seconds / seconds, board_mips * 1e6 / kChipHz, register_mips, memory_mips,
        same_loop.engine_callbacks_mips, same_loop.engine_callbacks_mips / memory_mips,
        same_loop.board_mips, observed_mips, observed_lines_per_second, observed_slowdown,
        100.0 * board_mips / register_mips, 100.0 * same_loop.board_mips / memory_mips);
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
  std::printf("      the poll waiting for the converter:   %.0f\n", split.waiting);
  std::printf("      the rest (start, poll, result):       %.0f\n",
              split.converting - split.waiting);
  std::printf("    of which printing (printf to start):   %.0f\n", split.printing);
  std::printf("  semihosting calls per line:             %.2f\n", semihosting_per_line);
  std::printf(
      "  with --coverage and --profile:          %.1f million instructions/s, %.0f lines/s\n",
      observed_mips, observed_lines_per_second);
  std::printf("    slower with them by:                  %.2fx (median of %u turns of each)\n",
              observed_slowdown, turns);
  std::printf("  ratio to real time (72 MHz chip):       %.3f (virtual %.3f s in %.3f s)\n",
              virtual_seconds / seconds, virtual_seconds, seconds);
  std::printf("  ratio to the chip's top speed:          %.3f of %.0f million instructions/s\n",
              board_mips * 1e6 / kChipHz, kChipHz / 1e6);
  std::printf("bare engine, no hooks, same run\n");
  std::printf("  compute loop, registers only:           %.1f million instructions/s\n",
              register_mips);
  std::printf("board / engine limit (registers only):    %.1f %%\n",
              100.0 * board_mips / register_mips);
  std::printf("one loop with an SRAM load and store per pass, same run, medians of 3\n");
  std::printf("  bare engine, SRAM as its own RAM:       %.1f million instructions/s\n",
              memory_mips);
  std::printf("  bare engine, SRAM through callbacks:    %.1f million instructions/s (%.2fx)\n",
              same_loop.engine_callbacks_mips, same_loop.engine_callbacks_mips / memory_mips);
  std::printf("  board (its SRAM through callbacks):     %.1f million instructions/s\n",
              same_loop.board_mips);
  std::printf(
      "board / bare engine on the same loop:     %.1f %% (%.1f %% of the engine with callbacks)\n",
      100.0 * same_loop.board_mips / memory_mips,
      100.0 * same_loop.board_mips / same_loop.engine_callbacks_mips);
  return 0;
}
