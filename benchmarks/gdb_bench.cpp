// Going back in a run on the board, as the GDB server does it: the real image run forward for
// one virtual second from a breakpoint in main, one SysTick at a time; then the memory the
// checkpoints take, the time of one checkpoint and of one reverse-stepi, and the time of a
// reverse-continue all the way back to the breakpoint in main, one virtual second earlier.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"
#include "board/gdb/board_target.h"
#include "cmake/build_paths.h"
#include "elf/elf_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : build_paths::firmware_image;
  const elf::LoadResult loaded = elf::read_file(path);
  if (!loaded.file) {
    std::fprintf(stderr, "gdb-bench: %s\n", loaded.error.c_str());
    return 1;
  }
  const elf::Symbol* main_fn = loaded.file->symbol("main");
  const elf::Symbol* tick = loaded.file->symbol("_Z11HAL_IncTickv");
  if (!main_fn || !tick) {
    std::fprintf(stderr, "gdb-bench: %s has no main or HAL_IncTick\n", path.c_str());
    return 1;
  }
  board::Board board(*loaded.file);
  board.console().forward_to(nullptr);
  gdb::BoardTarget target(board);

  target.set_breakpoint(main_fn->value & ~1u, true, true);
  if (target.resume(false).why != gdb::Stopped::Why::Breakpoint) {
    std::fprintf(stderr, "gdb-bench: the run did not reach main\n");
    return 1;
  }
  target.set_breakpoint(main_fn->value & ~1u, true, false);
  const double start_ms = static_cast<double>(board.chip().picos()) / 1e9;
  target.set_breakpoint(tick->value & ~1u, true, true);
  const auto forward = Clock::now();
  while (static_cast<double>(board.chip().picos()) / 1e9 < start_ms + 1000.0) {
    if (target.resume(false).why != gdb::Stopped::Why::Breakpoint) {
      std::fprintf(stderr, "gdb-bench: the run stopped early\n");
      return 1;
    }
  }
  const double forward_s = seconds_since(forward);
  target.set_breakpoint(tick->value & ~1u, true, false);

  const std::size_t count = target.checkpoints();
  const std::size_t bytes = target.checkpoint_bytes();
  std::printf(
      "forward, 1 s of virtual time a SysTick at a time: %.2f s, %zu checkpoints, %.1f MiB "
      "(%zu bytes each)\n",
      forward_s, count, static_cast<double>(bytes) / (1024.0 * 1024.0), bytes / count);

  // One checkpoint as the target takes it: the board's whole state copied.
  constexpr int kSaves = 200;
  const auto saving = Clock::now();
  std::size_t saved_bytes = 0;
  for (int i = 0; i < kSaves; ++i) saved_bytes += board.snapshot_bytes(*board.save());
  std::printf("checkpoint (Board::save): %.1f us each (mean of %d), %zu bytes\n",
              seconds_since(saving) * 1e6 / kSaves, kSaves, saved_bytes / kSaves);

  // The first step back replays from the checkpoint before; the next ones from a snapshot it
  // leaves a little way back.
  const auto first = Clock::now();
  target.reverse(true);
  const double first_ms = seconds_since(first) * 1e3;
  constexpr int kSteps = 200;
  const auto back = Clock::now();
  for (int i = 0; i < kSteps; ++i) target.reverse(true);
  std::printf("reverse-stepi: %.2f ms the first, then %.3f ms each (mean of %d)\n", first_ms,
              seconds_since(back) * 1e3 / kSteps, kSteps);

  target.set_breakpoint(main_fn->value & ~1u, true, true);
  const double from_ms = static_cast<double>(board.chip().picos()) / 1e9;
  const auto whole = Clock::now();
  const gdb::Stopped s = target.reverse(false);
  const double whole_s = seconds_since(whole);
  const double to_ms = static_cast<double>(board.chip().picos()) / 1e9;
  std::printf("reverse-continue from %.3f ms back to main at %.3f ms: %.2f s%s\n", from_ms, to_ms,
              whole_s, s.why == gdb::Stopped::Why::Breakpoint ? "" : " (did not stop at main)");
  return 0;
}
