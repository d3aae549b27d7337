// Line and branch coverage of an image from what ran: how often each of its instructions ran,
// and for each conditional one how often it was taken (its condition held) and not. Written as
// an lcov tracefile: a line's count is the most often any of its address ranges was entered (the
// instruction at the range's start ran); a branch is an instruction that runs or not, or goes on
// in sequence or not, by a condition: B<cond>, CBZ, CBNZ and each instruction of an IT block,
// each with two outcomes, taken and not taken.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "profile/image.h"

namespace profile {

struct Counts {
  explicit Counts(const Image& image)
      : executed(image.instructions().size()),
        taken(image.instructions().size()),
        not_taken(image.instructions().size()) {}
  std::vector<std::uint64_t> executed, taken, not_taken;  // per instruction of the image
};

// Whether the instruction is a branch as the coverage counts them.
inline bool is_branch(const Instruction& i) {
  return i.in_it || i.insn.kind == Kind::CondBranch || i.insn.kind == Kind::Cbz;
}

// The tracefile of every source file of the image, by name; `test` names the run (TN:).
void write_lcov(std::FILE* out, const Image& image, const Counts& counts, const std::string& test);

}  // namespace profile
