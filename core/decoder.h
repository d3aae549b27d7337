// The Thumb decoder: tables of encodings, one entry per encoding with its bit pattern and the
// function that runs it. The tables are data (core/thumb16*.inc, core/thumb32_*.inc), readable
// against the manual; the first entry that matches wins, so an encoding that is a special case
// of another (MOV as ORR with Rn 1111) comes first in its table.
#pragma once

#include <cstdint>
#include <span>

#include "core/cpu.h"
#include "core/pattern.h"

namespace core::decode {

struct Entry {
  std::uint32_t mask;
  std::uint32_t expect;
  Handler run;
  Step step;  // the same instruction, as straight runs go through the code cache
  const char* name;
  // The encoding's "should be" bits (the core does not look at them) and its named fields, for
  // tests that make instances of it.
  std::uint32_t should_be_zero;
  std::uint32_t should_be_one;
  std::span<const Field> fields;
};

// Whether the halfword starts a 32-bit instruction.
constexpr bool is_wide(std::uint16_t hw1) {
  return (hw1 >> 11) >= 0x1Du;
}

std::span<const Entry> thumb16();
std::span<const Entry> thumb32();

// The entry that matches, or nullptr for an undefined encoding. `insn` is the halfword for a
// 16-bit instruction, first halfword << 16 | second for a 32-bit one.
const Entry* find16(std::uint32_t insn);
const Entry* find32(std::uint32_t insn);

}  // namespace core::decode
