// The Thumb-2 instructions of this core as the board needs to know them: their length, which
// may access registers and what a load or store reaches, which registers an instruction may
// write, and which are floating-point instructions. Given as halfwords, so that it can be tried
// on byte strings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace board::thumb {

// A 32-bit instruction: its first halfword says so.
inline bool wide(std::uint16_t hw) {
  return (hw >> 11) >= 0x1Du;
}

// Whether an instruction (its first halfword) may load or store anywhere but the stack or a
// literal pool, that is, may be a register access.
bool may_access_registers(std::uint16_t hw);
// The registers an instruction may write, as a mask (more than it does at times, never fewer).
std::uint32_t registers_written(std::uint16_t hw1, std::uint16_t hw2);
// The registers an address of a load or store is computed from, as a mask.
std::uint32_t address_registers(std::uint16_t hw1, std::uint16_t hw2);
// The coprocessor (10 or 11) of a floating-point instruction; 0 for any other instruction.
int fp_coprocessor(std::uint16_t hw1, std::uint16_t hw2);

struct MemoryOperation {
  bool store;
  std::uint32_t address;
  std::uint32_t span;  // bytes
};
// A single load or store at a base register plus an immediate offset, the usual register
// access: its address needs one register.
struct ImmediateAccess {
  std::uint8_t base;
  std::uint8_t size;  // bytes
  std::uint16_t offset;
  bool store;
};
std::optional<ImmediateAccess> immediate_access(std::uint16_t hw1, std::uint16_t hw2);

// An instruction that gives a register a value of its own whatever the registers hold: a literal
// load (the word at `value`, an address), MOVS or MOVW (`value`), or MOVT (the top half of
// `value` over the register's bottom half).
struct ConstantWrite {
  enum class Kind : std::uint8_t { Literal, Value, Top };
  std::uint8_t reg;
  Kind kind;
  std::uint32_t value;
};
// `address` is the instruction's own.
std::optional<ConstantWrite> constant_write(std::uint16_t hw1, std::uint16_t hw2,
                                            std::uint32_t address);
// IT: how many instructions after it are conditional (0 for any other instruction).
unsigned it_length(std::uint16_t hw);

using RegisterReader = std::function<std::uint32_t(unsigned)>;
std::optional<MemoryOperation> memory_operation(std::uint16_t hw1, std::uint16_t hw2,
                                                const RegisterReader& r);

}  // namespace board::thumb
