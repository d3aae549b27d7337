/*
 * Attributes cycles to functions and call edges by following calls, jumps and exceptions, and
 * writes the result in callgrind format. Open calls are a stack of frames, divided among contexts:
 * thread code at the bottom and one more for each exception entered. Each context has its own
 * clock, and a frame's inclusive cost is that clock's advance between push and pop, so time in a
 * nested exception is not charged to the code it interrupted. Function numbers run on past the
 * image's own: first one for "no function", then one per exception.
 */
#include "profile/profile.h"

#include <algorithm>
#include <string>

namespace profile {

namespace {

// Numbers from 16 up have no name here and give nullptr; the report then shows the number alone.
const char* exception_name(int number) {
  static constexpr const char* kNames[16] = {
      "thread", "reset", "NMI", "HardFault", "MemManage", "BusFault", "UsageFault", "7",
      "8",      "9",     "10",  "SVCall",    "DebugMon",  "13",       "PendSV",     "SysTick"};
  return number >= 0 && number < 16 ? kNames[number] : nullptr;
}

}  // namespace

Profile::Profile(const Image& image)
    : image_(image),
      own_(image.instructions().size()),
      runs_(own_.size()),
      function_by_halfword_((image.code_end() - image.code_begin()) / 2),
      edge_by_site_(function_by_halfword_.size(), kNone),
      returns_into_(image.functions().size() + 1) {
  // The thread context, exception 0. It is never popped, so contexts_.back() is valid throughout.
  contexts_.push_back({0});
  const std::uint32_t none = static_cast<std::uint32_t>(image.functions().size());
  for (std::uint32_t i = 0; i < function_by_halfword_.size(); ++i) {
    // Each entry covers two bytes: with code starting at 0x08000000, entry 3 answers for
    // 0x08000006.
    const std::uint32_t f = image.function_at(image.code_begin() + 2 * i);
    function_by_halfword_[i] = f == kNone ? none : f;
  }
}

void Profile::set_runs(const std::vector<std::uint64_t>& runs, std::int64_t cycles_per_run) {
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    // Assigns rather than adds, so a later call replaces the earlier figures: 5 runs at 2 cycles
    // are 10. The argument needs an entry for each instruction.
    runs_[i] = static_cast<std::int64_t>(runs[i]) * cycles_per_run;
  }
}

std::uint32_t Profile::function_outside_code(std::uint32_t address) const {
  const std::uint32_t f = image_.function_at(address);
  return f == kNone ? static_cast<std::uint32_t>(image_.functions().size()) : f;
}

std::uint32_t Profile::exception_function(int number) const {
  // With 100 functions, 100 means no function and exception 15 is 116.
  return static_cast<std::uint32_t>(image_.functions().size() + 1 + number);
}

void Profile::push(std::uint32_t function, std::uint32_t return_address, std::uint32_t caller,
                   std::uint32_t site) {
  // A frame without a caller has no edge, marked by -1, and adds no inclusive cost when popped.
  std::int64_t edge = -1;
  if (caller != kNone) {
    // A call site of the code calls the same function from the same one, mostly: its last edge
    // first.
    const std::uint32_t offset = site - image_.code_begin();
    // A site outside the code has no slot: one below it wraps to a huge offset, as does kNone, and
    // fails the range test.
    std::uint32_t* last = (offset & 1u) == 0 && offset / 2 < edge_by_site_.size()
                              ? &edge_by_site_[offset / 2]
                              : nullptr;
    std::size_t index = 0;
    if (last && *last != kNone && edges_[*last].caller == caller &&
        edges_[*last].callee == function) {
      index = *last;
    } else {
      // The size is the index the new edge will get, so the push must follow at once; for a known
      // key the stored index is kept.
      auto [it, added] = edge_index_.emplace(EdgeKey{caller, function, site}, edges_.size());
      if (added) edges_.push_back({caller, function, site});
      index = it->second;
      if (last) *last = static_cast<std::uint32_t>(index);
    }
    edge = static_cast<std::int64_t>(index);
    ++edges_[index].calls;
  }
  const std::uint32_t returns_into = return_address == kNone ? kNone : function_of(return_address);
  // Counts the open frames that will return into each function; pop takes the same entry back
  // through the frame's own copy.
  if (returns_into != kNone) ++returns_into_[returns_into];
  frames_.push_back({function, return_address, contexts_.back().clock, edge, returns_into});
}

void Profile::pop() {
  const Frame& f = frames_.back();
  // Uses the current context's clock, so a frame must be popped while its own context is still the
  // last.
  if (f.edge >= 0)
    edges_[static_cast<std::size_t>(f.edge)].inclusive += contexts_.back().clock - f.start;
  if (f.returns_into != kNone) --returns_into_[f.returns_into];
  frames_.pop_back();
}

// The code a context runs starts in its root frame: thread code where it started, a handler
// as called by its exception.
void Profile::ensure_root(std::uint32_t address) {
  Context& c = contexts_.back();
  if (frames_.size() > c.first_frame) return;
  // A thread root has no caller and so no edge; a handler's root is recorded as called by its
  // exception's number.
  push(function_of(address), kNone, c.exception == 0 ? kNone : exception_function(c.exception),
       kNone);
}

void Profile::call(std::uint32_t site, std::uint32_t target, std::uint32_t return_address) {
  // Must come first, since the caller is read from the top frame.
  ensure_root(site);
  push(function_of(target), return_address, frames_.back().function, site);
}

void Profile::jump_elsewhere(std::uint32_t from, std::uint32_t target, std::uint32_t function) {
  const Context& c = contexts_.back();
  ensure_root(from);
  // A return: to the return address of a frame of this context.
  for (std::size_t i = frames_.size(); i-- > c.first_frame;) {
    if (frames_[i].return_address == target) {
      while (frames_.size() > i) pop();
      ensure_root(target);
      return;
    }
  }
  if (function == frames_.back().function) return;
  // Back into a function a tail call left: its frame again; else a tail call from the frame.
  for (std::size_t i = frames_.size(); i-- > c.first_frame + 1;) {
    if (frames_[i].return_address != kNone) break;
    if (frames_[i - 1].function == function) {
      while (frames_.size() > i) pop();
      return;
    }
  }
  // With no return address of its own, the new frame is closed by the return of a frame below it.
  push(function, kNone, frames_.back().function, kNone);
}

void Profile::exception_entered(int number, std::int64_t cycles) {
  // The new context owns the frames from the present depth up; its root is pushed once its code is
  // seen.
  contexts_.push_back({number, 0, frames_.size()});
  exception_own_[number] += cycles;
  total_ += cycles;
  contexts_.back().clock += cycles;
}

void Profile::exception_returning() {
  if (contexts_.size() < 2) return;
  Context& c = contexts_.back();
  while (frames_.size() > c.first_frame) pop();
  c.returning = true;
}

void Profile::exception_returned(std::int64_t cycles) {
  if (contexts_.size() < 2) return;
  // Charged before the pop, while the last context is still this exception.
  exception_own_[contexts_.back().exception] += cycles;
  total_ += cycles;
  contexts_.back().clock += cycles;
  pop_context();
}

void Profile::pop_context() {
  while (frames_.size() > contexts_.back().first_frame) pop();
  contexts_.pop_back();
}

void Profile::drop_exceptions_from(std::size_t depth) {
  while (contexts_.size() > depth + 1) pop_context();
}

void Profile::reset() {
  // Ends all open calls but keeps the costs and edges gathered so far.
  drop_exceptions_from(0);
  while (!frames_.empty()) pop();
}

void Profile::write(std::FILE* out, const std::string& command) const {
  const auto& functions = image_.functions();
  const auto& files = image_.files();
  const std::uint32_t no_function = static_cast<std::uint32_t>(functions.size());
  // Self cost by function and line.
  std::map<std::uint32_t, std::map<std::uint32_t, std::int64_t>> own;
  const auto& insns = image_.instructions();
  for (std::size_t i = 0; i < insns.size(); ++i) {
    const std::int64_t cycles = own_[i] + runs_[i];
    if (cycles == 0) continue;
    const LineRange* r = image_.range_at(insns[i].address);
    own[function_of(insns[i].address)][r ? r->line : 0] += cycles;
  }
  for (const auto& [address, cycles] : outside_) {
    const LineRange* r = image_.range_at(address);
    own[function_of(address)][r ? r->line : 0] += cycles;
  }
  for (const auto& [number, cycles] : exception_own_) own[exception_function(number)][0] += cycles;
  // The calls, with the frames still open counted up to now.
  std::vector<Edge> edges = edges_;
  {
    // Works on the copy, so writing does not disturb a profile still in progress. Going from the
    // innermost frame outwards, the context index falls until it reaches the frame's owner,
    // passing contexts that have no frames.
    std::size_t context = contexts_.size() - 1;
    for (std::size_t i = frames_.size(); i-- > 0;) {
      while (context > 0 && contexts_[context].first_frame > i) --context;
      if (frames_[i].edge >= 0) {
        edges[static_cast<std::size_t>(frames_[i].edge)].inclusive +=
            contexts_[context].clock - frames_[i].start;
      }
    }
  }
  std::map<std::uint32_t, std::vector<const Edge*>> calls;
  for (const Edge& e : edges) {
    // These pointers refer into the edges copy, which must not grow from here on.
    calls[e.caller].push_back(&e);
    own[e.callee];  // every function called has a record of its own
  }
  // Gives callers with no cycles of their own a record too, since calls are printed only under
  // one.
  for (const auto& [f, lines] : calls) own[f];

  const auto name = [&](std::uint32_t f) -> std::string {
    if (f < no_function) return functions[f].name;
    if (f == no_function) return "(no function)";
    // Reverses exception_function: with 100 functions, 116 gives 15, shown as "exception 15
    // (SysTick)".
    const int number = static_cast<int>(f - no_function - 1);
    const char* n = exception_name(number);
    return "exception " + std::to_string(number) + (n ? std::string(" (") + n + ")" : "");
  };
  const auto file = [&](std::uint32_t f) -> std::string {
    if (f < no_function && functions[f].file != kNone) return files[functions[f].file];
    return "???";
  };
  const auto line = [&](std::uint32_t f) { return f < no_function ? functions[f].line : 0u; };
  const auto site_line = [&](std::uint32_t site) {
    const LineRange* r = site == kNone ? nullptr : image_.range_at(site);
    return r ? r->line : 0u;
  };

  std::fprintf(out, "# callgrind format\nversion: 1\ncreator: virtual-board\ncmd: %s\n",
               command.c_str());
  std::fprintf(out, "positions: line\nevents: Cycles\nsummary: %lld\ntotals: %lld\n\n",
               static_cast<long long>(total_), static_cast<long long>(total_));
  for (const auto& [f, lines] : own) {
    std::fprintf(out, "fl=%s\nfn=%s\n", file(f).c_str(), name(f).c_str());
    for (const auto& [l, cycles] : lines) {
      std::fprintf(out, "%u %lld\n", l, static_cast<long long>(cycles));
    }
    // A function without costs still gets a line, at zero cycles.
    if (lines.empty()) std::fprintf(out, "%u 0\n", line(f));
    if (const auto it = calls.find(f); it != calls.end()) {
      for (const Edge* e : it->second) {
        std::fprintf(out, "cfl=%s\ncfn=%s\ncalls=%llu %u\n%u %lld\n", file(e->callee).c_str(),
                     name(e->callee).c_str(), static_cast<unsigned long long>(e->calls),
                     line(e->callee), site_line(e->site), static_cast<long long>(e->inclusive));
      }
    }
    std::fprintf(out, "\n");
  }
}

}  // namespace profile
