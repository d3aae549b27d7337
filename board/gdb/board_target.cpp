#include "board/gdb/board_target.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>
#include <stdexcept>
#include <string>

#include "chipmodel/decimal.h"
#include "chipmodel/faults.h"
#include "chipmodel/temperature_profile.h"
#include "device/memory_map.h"

namespace gdb {

namespace {

std::string millis(const chip::Chip& chip) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f ms", static_cast<double>(chip.picos()) / 1e9);
  return buf;
}

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The register blocks `monitor regs` knows, by the names the chip model gives them.
struct Block {
  std::string_view name;
  std::uint32_t base;
  std::uint32_t size;
};
// The register blocks by name, where the memory map puts them.
namespace mm = memory_map;
constexpr std::array<Block, 12> kBlocks{{
    {"PWR", mm::kPwr.base, mm::kPwr.size},
    {"RCC", mm::kRcc.base, mm::kRcc.size},
    {"FLASH", mm::kFlashInterface.base, mm::kFlashInterface.size},
    {"ADC1", mm::kAdc1, 0x100u},
    {"ADC2", mm::kAdc2, 0x100u},
    {"ADC12_COMMON", mm::kAdc12Common, 0x100u},
    {"ADC3", mm::kAdc3, 0x100u},
    {"ADC4", mm::kAdc4, 0x100u},
    {"ADC34_COMMON", mm::kAdc34Common, 0x100u},
    {"SysTick", mm::kSysTick, 0x10u},
    {"NVIC", mm::kNvic, 0xC00u},
    {"SCB", mm::kScb, 0x90u},
}};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

constexpr std::string_view kHelp =
    "reset              start the firmware again from reset (fault switches and temperature "
    "stay)\n"
    "time               virtual time, CPU cycles and instructions since reset\n"
    "stats              instructions, MMIO accesses, exceptions and semihosting calls so far\n"
    "fault NAME on|off  turn a hardware fault on or off (monitor fault lists the names)\n"
    "temp C             set the die temperature in degrees Celsius (-40 to 125)\n"
    "trace FILE|off     write every register access to FILE from now on, or stop\n"
    "regs PERIPHERAL    a peripheral's registers by name and value, read without side effects\n"
    "why                why the last run stopped in a fault handler or a failure loop\n"
    "step-interrupts on|off  whether stepping enters the handlers of interrupts that fall due\n"
    "                   (off, the default: they stay pending until the run goes on)\n"
    "help               this list\n";

// The board halts for the debugger: DFSR records why, as the core's debug logic does.
Stopped halted(chip::Chip& chip, Stopped s) {
  using Why = Stopped::Why;
  switch (s.why) {
    case Why::Breakpoint:
      chip.debug().record_event(chip::kDfsrBkpt);
      break;
    case Why::Watchpoint:
      chip.debug().record_event(chip::kDfsrDwtTrap);
      break;
    case Why::Fault:  // stopped in the fault handler, as a vector catch stops there
      chip.debug().record_event(chip::kDfsrVCatch);
      break;
    case Why::Exited:
      break;
    default:  // a step, Ctrl-C, a failure loop, the start of the history
      chip.debug().record_event(chip::kDfsrHalted);
      break;
  }
  return s;
}

}  // namespace

BoardTarget::BoardTarget(board::Board& board, History history)
    : board_(board), history_(history), reset_state_(board.save()) {
  checkpoint();
}

BoardTarget::~BoardTarget() = default;

void BoardTarget::trace_to(std::FILE* out) {
  trace_ = out;
  board_.trace_to(out);
}

// --- Registers and memory ---------------------------------------------------------------------

std::uint64_t BoardTarget::read_register(int n) {
  // The special registers' table ends at CONTROL: a number past it names no register.
  if (n < 0 || n >= kRegisterCount) {
    throw std::out_of_range("no register " + std::to_string(n) + " in the target description");
  }
  if (n <= 16) return board_.reg(static_cast<board::Reg>(n));
  if (n < kFpscr) {
    const int s = 2 * (n - kFirstD);
    return board_.extra_reg(static_cast<board::ExtraReg>(s)) |
           std::uint64_t{board_.extra_reg(static_cast<board::ExtraReg>(s + 1))} << 32;
  }
  return board_.extra_reg(
      static_cast<board::ExtraReg>(static_cast<int>(board::ExtraReg::FPSCR) + (n - kFpscr)));
}

void BoardTarget::write_register(int n, std::uint64_t value) {
  const auto low = static_cast<std::uint32_t>(value);
  if (n < 0 || n >= kRegisterCount) return;
  const std::uint64_t old = read_register(n);
  if (n <= 16) {
    board_.set_reg(static_cast<board::Reg>(n), low);
  } else if (n < kFpscr) {
    const int s = 2 * (n - kFirstD);
    board_.set_extra_reg(static_cast<board::ExtraReg>(s), low);
    board_.set_extra_reg(static_cast<board::ExtraReg>(s + 1),
                         static_cast<std::uint32_t>(value >> 32));
  } else {
    board_.set_extra_reg(
        static_cast<board::ExtraReg>(static_cast<int>(board::ExtraReg::FPSCR) + (n - kFpscr)), low);
  }
  if (read_register(n) != old) changed();
}

// Flash and SRAM as they are; the register regions as a probe reads them (Board::debug_read):
// a read with a side effect in hardware (DR clearing EOC) has it, a reserved word inside a block
// reads 0, and no access of the debugger's is a broken rule of the firmware's.
bool BoardTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> out) {
  if (board_.read_memory(address, out)) return true;
  // A register read may change the chip (DR clearing EOC): the run goes on from that.
  if (!board_.debug_read(address, out)) return false;
  changed();
  return true;
}

// SRAM, or the register regions as a probe writes them (Board::debug_write).
bool BoardTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> old(bytes.size());
  const bool memory = board_.read_memory(address, old);
  if (board_.write_memory(address, bytes)) {
    if (!memory || !std::equal(old.begin(), old.end(), bytes.begin())) changed();
    return true;
  }
  if (!board_.debug_write(address, bytes)) return false;
  changed();
  return true;
}

void BoardTarget::set_breakpoint(std::uint32_t address, bool hardware, bool on) {
  address &= ~1u;
  if (on) {
    breakpoints_.insert(address);
    if (hardware) hardware_breakpoints_.insert(address);
  } else {
    breakpoints_.erase(address);
    hardware_breakpoints_.erase(address);
  }
}

bool BoardTarget::set_watchpoint(std::uint32_t address, std::uint32_t length, board::Watch kind,
                                 bool on) {
  const WatchSpec w{address, length, kind};
  if (!on) {
    watchpoints_.erase(w);
    return true;
  }
  // SRAM and the peripheral and system areas are watched; flash is never written.
  const std::uint64_t end = std::uint64_t{address} + length;
  const bool sram = address >= board::kSramBase && end <= board::kSramBase + board::kSramSize;
  const bool peripheral = (address >= 0x40000000u && end <= 0x60000000u) || address >= 0xE0000000u;
  if (!sram && !peripheral) return false;
  watchpoints_.insert(w);
  return true;
}

// --- Running forward --------------------------------------------------------------------------

std::uint64_t BoardTarget::interval_instructions() const {
  return std::max<std::uint64_t>(1000, board_.chip().hclk_hz() / 1000 * history_.interval_ms);
}

void BoardTarget::checkpoint() {
  const std::uint64_t at = position();
  if (!checkpoints_.contains(at)) {
    checkpoints_.emplace(at, Checkpoint{board_.save()});
    while (checkpoints_.size() > history_.max_checkpoints) checkpoints_.erase(checkpoints_.begin());
  }
  plan_checkpoint();
}

void BoardTarget::plan_checkpoint() {
  const std::uint64_t at = position();
  next_checkpoint_ = at + interval_instructions();
  // One already there, a little further on, serves as the next.
  if (const auto next = checkpoints_.upper_bound(at);
      next != checkpoints_.end() && next->first < next_checkpoint_) {
    next_checkpoint_ = next->first;
  }
}

std::size_t BoardTarget::checkpoint_bytes() const {
  std::size_t total = 0;
  for (const auto& [at, c] : checkpoints_) total += board_.snapshot_bytes(*c.state);
  return total;
}

// Puts the debugger's breakpoints and watchpoints on the board, or takes them off.
void BoardTarget::arm(bool on) {
  armed_ = on;
  board_.clear_breakpoints();
  board_.clear_watchpoints();
  if (!on) return;
  for (const std::uint32_t a : breakpoints_) board_.add_breakpoint(a);
  for (const WatchSpec& w : watchpoints_) board_.add_watchpoint(w.address, w.length, w.kind);
}

// A change ahead stops the run at its place (or at the last place before it: a step that held
// an interrupt back went from there straight to it, and a breakpoint there is reported first),
// and the run goes on from the state after the change.
board::RunResult BoardTarget::run_once(std::optional<std::uint64_t> limit, bool not_past) {
  for (;;) {
    const std::uint64_t start = position();
    const auto change = next_change(limit);
    std::optional<std::uint64_t> bound = change ? change : limit;
    const bool replay = position() < frontier_;
    if (replay) bound = std::min(bound.value_or(frontier_), frontier_);
    board_.set_instruction_limit(bound, not_past || change);
    board_.trace_to(replay ? nullptr : trace_);
    board::RunResult r = board_.run();
    board_.trace_to(trace_);
    board_.set_instruction_limit(std::nullopt);
    frontier_ = std::max(frontier_, position());
    if (!change || bound != change || r.stop != board::Stop::InstructionLimit) return r;
    const std::uint32_t pc = board_.reg(board::Reg::PC);
    if (position() < *change && position() != start && armed_ && breakpoints_.contains(pc)) {
      r.stop = board::Stop::Breakpoint;
      r.pc = pc;
      return r;
    }
    board_.restore(*checkpoints_.at(*change).state);
    board_.forget_breakpoint_stop();
    if (limit && *change >= *limit) return r;
  }
}

std::optional<std::uint64_t> BoardTarget::next_change(std::optional<std::uint64_t> limit) const {
  for (auto it = checkpoints_.upper_bound(position());
       it != checkpoints_.end() && (!limit || it->first <= *limit); ++it) {
    if (it->second.change) return it->first;
  }
  return std::nullopt;
}

void BoardTarget::changed() {
  if (ended_) return;
  const std::uint64_t at = position();
  checkpoints_.erase(checkpoints_.upper_bound(at), checkpoints_.end());
  near_.erase(near_.lower_bound(at), near_.end());
  checkpoints_.insert_or_assign(at, Checkpoint{board_.save(), true});
  plan_checkpoint();
}

Stopped BoardTarget::stop_for(const board::RunResult& r) {
  Stopped s;
  using board::Stop;
  switch (r.stop) {
    case Stop::InstructionLimit:
      s.why = Stopped::Why::Step;
      break;
    case Stop::Breakpoint:
      s.why = Stopped::Why::Breakpoint;
      s.hardware = hardware_breakpoints_.contains(r.pc);
      break;
    case Stop::Interrupted:
      s.why = Stopped::Why::Interrupted;
      break;
    case Stop::Halted:
      s.why = Stopped::Why::Halted;
      s.note =
          "the firmware stopped in a failure loop in " + r.where + " at " + millis(board_.chip());
      break;
    case Stop::FaultHalted:
      s.why = Stopped::Why::Fault;
      s.note =
          (r.message.empty() ? std::string("the firmware stopped in a fault handler") : r.message) +
          " in " + r.where + " at " + millis(board_.chip()) +
          (r.message.empty() && !r.fault.empty() ? ": " + r.fault : "");
      break;
    case Stop::Watchpoint:  // placed by forward()
      s.why = Stopped::Why::Watchpoint;
      break;
    default:
      ended_ = r;
      s.why = Stopped::Why::Exited;
      s.exit_status = board::exit_status(r);
      break;
  }
  if (!s.note.empty()) {
    last_note_ = s.note;
    last_note_at_ = position();
  }
  return s;
}

Stopped BoardTarget::watch_stop(const board::WatchHit& hit) const {
  Stopped s;
  s.why = Stopped::Why::Watchpoint;
  s.address = hit.address;
  for (const WatchSpec& w : watchpoints_) {
    if (w.address == hit.address) s.watch = w.kind;
  }
  return s;
}

Stopped BoardTarget::forward(bool step) {
  if (ended_) {
    Stopped s;
    s.why = Stopped::Why::Exited;
    s.exit_status = board::exit_status(*ended_);
    return s;
  }
  arm(true);
  if (step) return this->step();
  for (;;) {
    if (position() >= next_checkpoint_) checkpoint();
    const board::RunResult r = run_once(next_checkpoint_);
    if (r.stop == board::Stop::InstructionLimit) continue;
    if (r.stop != board::Stop::Watchpoint) return stop_for(r);
    // Placed exactly: just before the instruction that made the first hit.
    const board::WatchHit hit = r.watch_hits.front();
    go_to(hit.at);
    return watch_stop(hit);
  }
}

// One instruction. Unless stepping is to take them, the interrupts that would be taken before it
// stay pending until the run goes on: a change of the run when there is one. An access the
// instruction makes to a watched address stops before it, as a run does.
Stopped BoardTarget::step() {
  const bool holds_back = !step_interrupts_ && board_.interrupt_takeable();
  const std::uint64_t start = position();
  const auto before = watchpoints_.empty() ? nullptr : board_.save();
  board_.mask_interrupts(!step_interrupts_);
  const board::RunResult r = run_once(position() + 1);
  board_.mask_interrupts(false);
  if (r.stop == board::Stop::Watchpoint && before) {
    board_.restore(*before);
    plan_checkpoint();
    return watch_stop(r.watch_hits.front());
  }
  const auto at = checkpoints_.find(position());
  if (holds_back && position() != start && (at == checkpoints_.end() || !at->second.change)) {
    changed();
  }
  return stop_for(r);
}

Stopped BoardTarget::resume(bool step) {
  return halted(board_.chip(), forward(step));
}

// --- Going back -------------------------------------------------------------------------------

// Going back one instruction after another replays from the same place each time: a snapshot
// a little before the point wanted (kept among a few recent ones) saves running the whole way
// from the checkpoint again.
void BoardTarget::go_to(std::uint64_t at) {
  constexpr std::uint64_t kNearSpan = 4096;  // instructions
  constexpr std::size_t kNearKept = 32;
  auto it = checkpoints_.upper_bound(at);
  if (it == checkpoints_.begin()) return;  // before the history kept
  --it;
  const board::Snapshot* from = it->second.state.get();
  std::uint64_t from_at = it->first;
  if (auto n = near_.upper_bound(at); n != near_.begin() && std::prev(n)->first > from_at) {
    from_at = std::prev(n)->first;
    from = std::prev(n)->second.get();
  }
  board_.restore(*from);
  arm(false);
  // To the last place at or before `target`: one inside the cycles of an exception entry or
  // return is none. Ctrl-C does not stop this short run: the board would be left between two
  // places.
  auto run_to = [this](std::uint64_t target) {
    while (position() < target) {
      if (run_once(target, true).stop != board::Stop::Interrupted) break;
    }
  };
  if (at > from_at + kNearSpan) {
    run_to(at - kNearSpan / 2);
    near_.emplace(position(), board_.save());
    if (near_.size() > kNearKept) {
      // The one furthest from here goes.
      auto distance = [at](std::uint64_t k) { return k > at ? k - at : at - k; };
      const auto first = near_.begin(), last = std::prev(near_.end());
      near_.erase(distance(first->first) > distance(last->first) ? first : last);
    }
  }
  run_to(at);
  arm(true);
  plan_checkpoint();
}

// The last breakpoint or watchpoint hit before position `end`, found by running each stretch
// between two checkpoints again, the latest stretch first. Ctrl-C ends the search at `end`.
std::optional<BoardTarget::Hit> BoardTarget::last_hit_before(std::uint64_t end) {
  auto it = checkpoints_.upper_bound(end == 0 ? 0 : end - 1);
  if (it == checkpoints_.begin()) return std::nullopt;
  --it;
  std::uint64_t stretch_end = end;
  for (;;) {
    board_.restore(*it->second.state);
    board_.forget_breakpoint_stop();
    arm(true);
    std::optional<Hit> last;
    while (position() < stretch_end) {
      const board::RunResult r = run_once(stretch_end);
      if (r.stop == board::Stop::Breakpoint) {
        if (position() < end) last = Hit{position(), stop_for(r)};
        continue;
      }
      if (r.stop == board::Stop::Interrupted) {
        // Ctrl-C: back where the search began.
        return Hit{end, stop_for(r)};
      }
      if (r.stop == board::Stop::Watchpoint) {
        for (const board::WatchHit& h : r.watch_hits) {
          if (h.at >= it->first && h.at < end && (!last || h.at >= last->at)) {
            last = Hit{h.at, watch_stop(h)};
          }
        }
        continue;
      }
      break;
    }
    if (last) return last;
    if (it == checkpoints_.begin()) return std::nullopt;
    stretch_end = it->first;
    --it;
  }
}

Stopped BoardTarget::reverse(bool step) {
  Stopped s;
  const std::uint64_t now = position();
  const std::uint64_t oldest = checkpoints_.empty() ? now : checkpoints_.begin()->first;
  if (ended_ || now <= oldest) {
    s.why = Stopped::Why::HistoryBegin;
    return halted(board_.chip(), s);
  }
  if (step) {
    go_to(now - 1);
    // Just after an exception return, with its cycles still to count, is no place a step forward
    // stops at: the instruction before.
    while (board_.owes_return_cycles() && position() > oldest) go_to(position() - 1);
    s.why = Stopped::Why::Step;
    return halted(board_.chip(), s);
  }
  if (const auto hit = last_hit_before(now)) {
    // A watched access: just after its instruction, which gdb steps back over.
    go_to(hit->stop.why == Stopped::Why::Watchpoint ? hit->at + 1 : hit->at);
    return halted(board_.chip(), hit->stop);
  }
  go_to(oldest);
  s.why = Stopped::Why::HistoryBegin;
  return halted(board_.chip(), s);
}

board::RunResult BoardTarget::run_free() {
  if (ended_) return *ended_;
  arm(false);
  for (;;) {
    if (position() >= next_checkpoint_) checkpoint();
    board::RunResult r = run_once(next_checkpoint_);
    using board::Stop;
    if (r.stop == Stop::InstructionLimit || r.stop == Stop::Breakpoint ||
        r.stop == Stop::Watchpoint) {
      continue;
    }
    if (r.stop == Stop::Interrupted) return r;
    // A failure loop under an instruction bound is reported at once; without a debugger it is
    // watched up to the time bound, as a run of its own would.
    if (r.stop == Stop::Halted || r.stop == Stop::FaultHalted) {
      for (;;) {
        const bool replay = position() < frontier_;  // run_once stops at the frontier first
        r = run_once(std::nullopt);
        if (r.stop == Stop::Interrupted || (!replay && r.stop != Stop::InstructionLimit)) break;
      }
    }
    if (r.stop == Stop::Interrupted) return r;
    ended_ = r;
    return r;
  }
}

void BoardTarget::detach() {
  breakpoints_.clear();
  hardware_breakpoints_.clear();
  watchpoints_.clear();
  release();
}

void BoardTarget::forget_history() {
  checkpoints_.clear();
  near_.clear();
  frontier_ = position();
  last_note_.clear();
  checkpoint();
}

bool BoardTarget::erase_flash(std::uint32_t address, std::uint32_t length) {
  return board_.erase_flash(address, length);
}
bool BoardTarget::write_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  return board_.write_flash(address, bytes);
}
// The checkpoints hold no flash: going back past the new code would run it over the old run.
void BoardTarget::flash_done() {
  forget_history();
}

bool BoardTarget::restart() {
  board_.restore(*reset_state_, false);
  board_.reset_core();  // the reset vector of the flash there now
  ended_.reset();
  forget_history();
  return true;
}

void BoardTarget::release() {
  board_.clear_breakpoints();
  board_.clear_watchpoints();
  board_.set_instruction_limit(std::nullopt);
  board_.trace_to(trace_);
}

// --- Monitor commands -------------------------------------------------------------------------

std::string BoardTarget::regs_of(std::string_view name) {
  const auto block = std::find_if(kBlocks.begin(), kBlocks.end(),
                                  [&](const Block& b) { return same_name(b.name, name); });
  if (block == kBlocks.end()) {
    std::string known;
    for (const Block& b : kBlocks) known += (known.empty() ? "" : ", ") + std::string(b.name);
    return "no peripheral '" + std::string(name) + "' (one of " + known + ")\n";
  }
  // Read from a copy of the chip: the board's chip sees no access at all.
  chip::Chip look = board_.chip();
  std::string out;
  for (std::uint32_t off = 0; off < block->size; off += 4) {
    const std::uint32_t address = block->base + off;
    const std::string reg = look.describe(address);
    if (reg.find(" +0x") != std::string::npos || reg.starts_with("0x")) continue;
    const auto value = look.peek(address);
    if (!value) continue;
    out += reg + " = " + hex32(*value) + "\n";
  }
  return out;
}

// The commands that change the chip's inputs change the run from here on.
std::string BoardTarget::monitor(std::string_view command) {
  std::istringstream in{std::string(command)};
  std::string verb, arg, extra;
  in >> verb >> arg >> extra;
  if (verb == "step-interrupts") return extra.empty() ? step_interrupts(arg) : step_interrupts("?");
  const chip::Chip& chip = board_.chip();
  auto inputs = [&chip] {
    std::vector<bool> on;
    for (const chip::FaultInfo& f : chip::all_faults()) on.push_back(chip.faults().active(f.fault));
    return std::pair(on, chip.env().die_temperature_c);
  };
  const auto before = inputs();
  std::string out = monitor_command(command);
  if (inputs() != before) changed();
  return out;
}

std::string BoardTarget::step_interrupts(std::string_view arg) {
  if (arg == "on" || arg == "off")
    step_interrupts_ = arg == "on";
  else if (!arg.empty())
    return "usage: monitor step-interrupts [on|off]\n";
  return step_interrupts_ ? "stepping takes the interrupts that fall due (enters their handlers)\n"
                          : "stepping holds the interrupts back until the run goes on\n";
}

std::string BoardTarget::monitor_command(std::string_view command) {
  std::istringstream in{std::string(command)};
  std::string verb, arg, arg2, extra;
  in >> verb >> arg >> arg2 >> extra;
  chip::Chip& chip = board_.chip();
  // The words each command takes after its name; more are a mistake, not ignored.
  static constexpr std::pair<std::string_view, int> kWords[] = {
      {"help", 0},  {"reset", 0}, {"time", 0},  {"stats", 0}, {"why", 0},
      {"fault", 2}, {"temp", 1},  {"trace", 1}, {"regs", 1}};
  for (const auto& [name, words] : kWords) {
    const int given = !arg.empty() + !arg2.empty() + !extra.empty();
    if (verb == name && given > words) {
      return "monitor " + verb + ": too many words (monitor help shows its form)\n";
    }
  }
  if (verb.empty() || verb == "help") return std::string(kHelp);
  if (verb == "reset") {
    const chip::Faults faults = chip.faults();
    const chip::Environment env = chip.env();
    board_.restore(*reset_state_, false);
    board_.reset_core();  // the reset vector of the flash there now
    chip.faults() = faults;
    chip.env() = env;
    ended_.reset();
    forget_history();
    return "reset: at the reset vector, " + board_.where(board_.reg(board::Reg::PC)) + "\n";
  }
  if (verb == "time") {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "virtual time %s, %llu CPU cycles, %llu instructions, HCLK %u Hz\n",
                  millis(chip).c_str(), static_cast<unsigned long long>(chip.now()),
                  static_cast<unsigned long long>(board_.stats().instructions), chip.hclk_hz());
    return buf;
  }
  if (verb == "stats") {
    const board::Stats& s = board_.stats();
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "instructions %llu, virtual time %s, MMIO accesses %llu, exceptions taken %llu, "
                  "semihosting calls %llu\n",
                  static_cast<unsigned long long>(s.instructions), millis(chip).c_str(),
                  static_cast<unsigned long long>(s.mmio_accesses),
                  static_cast<unsigned long long>(s.exceptions),
                  static_cast<unsigned long long>(s.semihosting_calls));
    return buf;
  }
  if (verb == "fault") {
    const auto fault = chip::fault_by_name(arg);
    if (!fault || (arg2 != "on" && arg2 != "off")) {
      std::string out = !arg.empty() && !fault ? "monitor fault: no fault '" + arg + "'; " : "";
      out += "usage: monitor fault NAME on|off; the faults:\n";
      for (const chip::FaultInfo& f : chip::all_faults()) {
        out += "  " + std::string(f.name) + (chip.faults().active(f.fault) ? " (on)" : "") + ": " +
               std::string(f.what) + "\n";
      }
      return out;
    }
    chip.faults().set(*fault, arg2 == "on");
    return "fault " + arg + " " + arg2 + "\n";
  }
  if (verb == "temp") {
    const chip::Decimal c = chip::parse_decimal(arg, chip::kSensorRange);
    if (c.error == chip::Decimal::Error::NotDecimal || !arg2.empty()) {
      return "usage: monitor temp C (degrees Celsius, " + chip::range_text(chip::kSensorRange) +
             ")\n";
    }
    if (!c.ok()) {
      return "monitor temp: " + arg + " is outside the sensor's range (" +
             chip::range_text(chip::kSensorRange) + ")\n";
    }
    chip.env().die_temperature_c = c.value;
    return "die temperature " + arg + " C\n";
  }
  if (verb == "trace") {
    if (arg.empty()) return "usage: monitor trace FILE|off\n";
    std::string closed = close_own_trace();
    if (!closed.empty()) closed += "\n";
    if (arg == "off") return closed + "trace off\n";
    const chip::NamedOutput wanted = chip::named_output("monitor trace", arg);
    std::vector<chip::NamedOutput> outputs = program_outputs_;
    outputs.push_back(wanted);
    if (const std::string shared = chip::shared_output(outputs); !shared.empty()) {
      return closed + "cannot trace to " + arg + ": " + shared + "\n";
    }
    std::string error;
    own_trace_ = chip::OutputFile::open(arg, "the trace", board::Board::interrupt, error);
    if (!own_trace_) return closed + error + "\n";
    trace_to(own_trace_->stream());
    return closed + "tracing register accesses to " + arg + "\n";
  }
  if (verb == "regs") {
    if (arg.empty()) return "usage: monitor regs PERIPHERAL\n";
    return regs_of(arg);
  }
  if (verb == "why") {
    // The stop's own line, while the board is where it stopped or further on.
    return last_note_.empty() || position() < last_note_at_ ? "no fault or failure loop\n"
                                                            : last_note_ + "\n";
  }
  return "unknown monitor command '" + verb + "' (monitor help lists them)\n";
}

// Stops `monitor trace` writing to its file and closes it: the line of its failure, if any.
std::string BoardTarget::close_own_trace() {
  if (!own_trace_) return {};
  if (trace_ == own_trace_->stream()) trace_to(nullptr);
  std::string failure = own_trace_->close();
  own_trace_.reset();
  if (own_trace_failure_.empty()) own_trace_failure_ = failure;
  return failure;
}

std::string BoardTarget::finish() {
  close_own_trace();
  return own_trace_failure_;
}

}  // namespace gdb
