// The virtual board as a GDB target, with going back in its run.
//
// The board is deterministic: the same state run forward gives the same run. So the target
// keeps checkpoints (the board's complete state, Board::save) every so many virtual
// milliseconds while the firmware runs, and going back to an earlier instruction is restoring the
// nearest checkpoint before it and running forward up to it, with breakpoints and watchpoints
// off. Watchpoint stops are placed the same way: the board reports the instruction of the hit
// and the target goes to the boundary just before it, as a core whose watchpoints are not
// steppable would stop (gdb then steps over the instruction itself and shows the change; going
// back, the stop is just after it, so that gdb's step back over it ends there).
//
// What a debugger changes is an input of the run: the state after the change is kept at its
// place, and a run forward from before it goes on from that state when it reaches the place.
// Stepping holds the interrupts back (they are taken when the run goes on), as a probe masks them
// while it steps; that too changes the run, and is kept the same way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "board/gdb/target.h"
#include "chipmodel/output_file.h"

namespace gdb {

struct History {
  std::uint64_t interval_ms = 10;      // virtual time between two checkpoints
  std::size_t max_checkpoints = 1000;  // the oldest go first: about 10 s of history
};

class BoardTarget final : public Target {
 public:
  explicit BoardTarget(board::Board& board, History history = {});
  ~BoardTarget() override;
  BoardTarget(const BoardTarget&) = delete;
  BoardTarget& operator=(const BoardTarget&) = delete;

  std::uint64_t read_register(int n) override;
  void write_register(int n, std::uint64_t value) override;
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  void set_breakpoint(std::uint32_t address, bool hardware, bool on) override;
  bool set_watchpoint(std::uint32_t address, std::uint32_t length, board::Watch kind,
                      bool on) override;
  Stopped resume(bool step) override;
  Stopped reverse(bool step) override;
  std::string monitor(std::string_view command) override;
  bool erase_flash(std::uint32_t address, std::uint32_t length) override;
  bool write_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  void flash_done() override;
  bool restart() override;
  void detach() override;

  // The run without a debugger, from where it is, until it ends (ended() says how) or
  // Board::interrupt() stops it (a debugger connecting, a signal): the board's own result.
  // Checkpoints are kept as under the debugger, for one that attaches later.
  board::RunResult run_free();
  // The run ends with `result` (a stop without a debugger that nothing will resume).
  void end(const board::RunResult& result) { ended_ = result; }

  // The board's trace file: the accesses of a stretch run again after going back are not
  // written twice.
  void trace_to(std::FILE* out);
  // How the run ended, once it has (a bound, the firmware's exit, an error).
  const std::optional<board::RunResult>& ended() const { return ended_; }
  // Takes the debugger's breakpoints, watchpoints and bounds off the board: the run goes on as
  // if no debugger had been there.
  void release();
  // The program's own outputs, which `monitor trace` may not name.
  void set_program_outputs(std::vector<chip::NamedOutput> outputs) {
    program_outputs_ = std::move(outputs);
  }
  // Closes the file of `monitor trace`: the line that says what of it was not written (then or
  // in an earlier file of that command), else empty.
  std::string finish();
  std::size_t checkpoints() const { return checkpoints_.size(); }
  std::size_t checkpoint_bytes() const;

 private:
  struct WatchSpec {
    std::uint32_t address;
    std::uint32_t length;
    board::Watch kind;
    auto operator<=>(const WatchSpec&) const = default;
  };
  struct Hit {
    std::uint64_t at;  // the position: instructions executed before the stop
    Stopped stop;
  };
  // The board's state at a place. `change`: the state right after a debugger changed something
  // there (memory, a register, the temperature or a fault switch, or a step that held an
  // interrupt back). It is an input of the run: a run that reaches that place goes on from it.
  struct Checkpoint {
    std::shared_ptr<const board::Snapshot> state;
    bool change = false;
  };

  std::uint64_t position() const { return board_.instructions(); }
  // The debugger changed the board here: the state now is the one the run goes on from at this
  // place, and what was kept of the run after it belongs to another run.
  void changed();
  // The first place of a change after the position, at or before `limit`.
  std::optional<std::uint64_t> next_change(std::optional<std::uint64_t> limit) const;
  Stopped step();
  std::string step_interrupts(std::string_view arg);
  std::string monitor_command(std::string_view command);
  std::uint64_t interval_instructions() const;
  void checkpoint();
  void plan_checkpoint();
  // Runs once, up to `limit` instructions (`not_past`: see Board::set_instruction_limit),
  // tracing only the accesses not traced before.
  board::RunResult run_once(std::optional<std::uint64_t> limit, bool not_past = false);
  // Forward until a stop a debugger sees; `step`: one instruction.
  Stopped forward(bool step);
  // To the boundary before instruction `at`, from the nearest checkpoint.
  void go_to(std::uint64_t at);
  std::optional<Hit> last_hit_before(std::uint64_t end);
  void arm(bool on);
  Stopped stop_for(const board::RunResult& r);
  Stopped watch_stop(const board::WatchHit& hit) const;
  std::string regs_of(std::string_view name);
  std::string close_own_trace();
  // History starts again here: the board's state before now is no more (a reset, new flash).
  void forget_history();

  board::Board& board_;
  History history_;
  std::shared_ptr<const board::Snapshot> reset_state_;
  std::map<std::uint64_t, Checkpoint> checkpoints_;
  std::map<std::uint64_t, std::shared_ptr<const board::Snapshot>> near_;  // see go_to
  std::uint64_t next_checkpoint_ = 0;
  std::uint64_t frontier_ = 0;  // the furthest position the run has reached
  std::set<std::uint32_t> breakpoints_, hardware_breakpoints_;
  std::set<WatchSpec> watchpoints_;
  std::optional<board::RunResult> ended_;
  std::FILE* trace_ = nullptr;                   // the board's trace file
  std::unique_ptr<chip::OutputFile> own_trace_;  // `monitor trace`
  std::string own_trace_failure_;                // the first of its files that failed
  std::vector<chip::NamedOutput> program_outputs_;
  std::string last_note_;  // why the firmware stopped for good, for `monitor why`
  std::uint64_t last_note_at_ = 0;
  bool step_interrupts_ = false;  // whether stepping takes the interrupts that fall due
  bool armed_ = false;            // the breakpoints and watchpoints are on the board
};

}  // namespace gdb
