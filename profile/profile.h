// The cycles of a run by function, with its call graph, from a stream of events: an instruction
// ran at an address in so many cycles, a call, a jump elsewhere (a return, a tail call), an
// exception entered or returned from, time that passed at an address (a halt, a sleep). Each
// exception is a frame of its own, "exception N (name)", the root of what runs in it, whose own
// cycles are its entry (or tail-chain) and return; thread code's root is the function it started
// in. A jump to the return address of a frame returns to it; any other jump into another function
// is a tail call, a frame in place of the one that made it. Written in the callgrind format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <vector>

#include "profile/image.h"

namespace profile {

class Profile {
 public:
  explicit Profile(const Image& image);

  // `cycles` passed in the innermost frame (instructions ran, time passed): its clock and the
  // total. Whose own cycles they are is said apart (own(), set_runs()).
  void advance(std::int64_t cycles) {
    total_ += cycles;
    contexts_.back().clock += cycles;
  }
  // Own cycles of the code at `address` (`index` is Image::instructions()'s, or kNone outside
  // them), its clock advanced apart.
  void own(std::uint32_t index, std::uint32_t address, std::int64_t cycles) {
    if (index < own_.size()) {
      own_[index] += cycles;
    } else {
      outside_[address] += cycles;
    }
  }
  // Time at `address` outside instructions (a halt, a sleep, a lockup), or taken back (< 0).
  void idle(std::uint32_t index, std::uint32_t address, std::int64_t cycles) {
    own(index, address, cycles);
    advance(cycles);
  }
  // How often each of the image's instructions ran (Image::instructions()'s order), each run
  // `cycles_per_run` of its own: in place of the runs given before.
  void set_runs(const std::vector<std::uint64_t>& runs, std::int64_t cycles_per_run);
  // A call made at `site` to `target` that returns to `return_address`.
  void call(std::uint32_t site, std::uint32_t target, std::uint32_t return_address);
  // Execution went on from `from` at `target` otherwise than in sequence or by a call.
  void jump(std::uint32_t from, std::uint32_t target) {
    // Mostly a branch within the function of the innermost frame, which no frame returns into
    // (so `target` is no frame's return address): nothing changes.
    const std::uint32_t function = function_of(target);
    if (frames_.size() > contexts_.back().first_frame && frames_.back().function == function &&
        returns_into_[function] == 0) [[likely]] {
      return;
    }
    jump_elsewhere(from, target, function);
  }
  // Exception `number` entered in `cycles`: its frame on top of everything.
  void exception_entered(int number, std::int64_t cycles);
  // The code of the innermost frame runs at `address` (a handler's first instruction): its root
  // frame, if it has none yet.
  void runs_at(std::uint32_t address) { ensure_root(address); }
  // The innermost exception returned (its handler's frames end); its return's cycles follow.
  void exception_returning();
  // The returning exception's return cycles; its frame ends.
  void exception_returned(std::int64_t cycles);
  // The exceptions active, outermost first: frames of those no longer active end.
  std::size_t exception_depth() const { return contexts_.size() - 1; }
  int exception_at(std::size_t depth) const { return contexts_[depth + 1].exception; }
  bool returning() const { return contexts_.back().returning; }
  void drop_exceptions_from(std::size_t depth);
  // A system reset: every frame ends.
  void reset();

  std::int64_t total() const { return total_; }
  // The profile in the callgrind format; `command` for its cmd: line.
  void write(std::FILE* out, const std::string& command) const;

 private:
  struct Frame {
    std::uint32_t function;
    std::uint32_t return_address;
    std::int64_t start;          // the context's clock when it began
    std::int64_t edge;           // the call that made it, in edges_, or -1 (a root)
    std::uint32_t returns_into;  // the function of return_address, or kNone
  };
  struct Context {
    int exception;  // 0: thread code
    std::int64_t clock = 0;
    std::size_t first_frame = 0;
    bool returning = false;
  };
  struct Edge {
    std::uint32_t caller, callee, site;
    std::uint64_t calls = 0;
    std::int64_t inclusive = 0;
  };

  // The function holding `address`, or functions().size() for none.
  std::uint32_t function_of(std::uint32_t address) const {
    const std::uint32_t offset = address - image_.code_begin();
    if ((offset & 1u) == 0 && offset / 2 < function_by_halfword_.size()) [[likely]] {
      return function_by_halfword_[offset / 2];
    }
    return function_outside_code(address);
  }
  std::uint32_t function_outside_code(std::uint32_t address) const;
  void jump_elsewhere(std::uint32_t from, std::uint32_t target, std::uint32_t function);
  std::uint32_t exception_function(int number) const;
  void push(std::uint32_t function, std::uint32_t return_address, std::uint32_t caller,
            std::uint32_t site);
  void pop();
  void ensure_root(std::uint32_t address);
  void pop_context();

  const Image& image_;
  std::vector<std::int64_t> own_;   // per instruction of the image: besides its runs
  std::vector<std::int64_t> runs_;  // per instruction of the image: the cycles of its runs
  std::map<std::uint32_t, std::int64_t> outside_;
  std::map<int, std::int64_t> exception_own_;
  std::vector<Frame> frames_;
  std::vector<Context> contexts_;
  std::vector<Edge> edges_;
  // The calls by caller, callee and site, as edges_ numbers them.
  struct EdgeKey {
    std::uint32_t caller, callee, site;
    bool operator==(const EdgeKey&) const = default;
  };
  struct EdgeHash {
    std::size_t operator()(const EdgeKey& k) const {
      return static_cast<std::size_t>((k.caller * 0x9E3779B97F4A7C15ull) ^
                                      (k.callee * 0xC2B2AE3D27D4EB4Full) ^
                                      (k.site * 0x165667B19E3779F9ull));
    }
  };
  std::unordered_map<EdgeKey, std::size_t, EdgeHash> edge_index_;
  // Per halfword of the image's code: the function there (function_of()'s answer).
  std::vector<std::uint32_t> function_by_halfword_;
  // Per halfword of the image's code: the edge of the last call made there, or kNone.
  std::vector<std::uint32_t> edge_by_site_;
  // Per function (and one for none): how many frames return into it.
  std::vector<std::uint32_t> returns_into_;
  std::int64_t total_ = 0;
};

}  // namespace profile
