// What the coverage and the profile know of an image, read from its ELF file with elfutils:
// its functions (the symbol table's), the source line of every address of its code (the DWARF
// line table), and its instructions (decoded from the code sections, the data in them left out
// by the ARM mapping symbols $t and $d).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/thumb.h"

namespace profile {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct Function {
  std::string name;  // demangled
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t file = kNone;  // the source of its first address, as Image::files() numbers it
  std::uint32_t line = 0;
};

// Addresses [begin, end) that the line table gives to one source line.
struct LineRange {
  std::uint32_t begin = 0, end = 0;
  std::uint32_t file = 0;
  std::uint32_t line = 0;
};

struct Instruction {
  std::uint32_t address = 0;
  Insn insn;
  bool in_it = false;  // conditional by the IT instruction before it
};

class Image {
 public:
  // Nullopt, with `error` the reason, when the file cannot be read as an ELF image.
  static std::optional<Image> read(const std::string& path, std::string& error);

  const std::vector<std::string>& files() const { return files_; }
  const std::vector<Function>& functions() const { return functions_; }           // by address
  const std::vector<LineRange>& ranges() const { return ranges_; }                // by address
  const std::vector<Instruction>& instructions() const { return instructions_; }  // by address

  // The function holding `address`, as an index of functions(), or kNone.
  std::uint32_t function_at(std::uint32_t address) const;
  // The line range holding `address`, or nullptr.
  const LineRange* range_at(std::uint32_t address) const;
  // The instruction starting at `address`, or nullptr.
  const Instruction* instruction_at(std::uint32_t address) const;
  // The addresses its code sections cover: [code_begin, code_end).
  std::uint32_t code_begin() const { return code_begin_; }
  std::uint32_t code_end() const { return code_end_; }

 private:
  std::vector<std::string> files_;
  std::vector<Function> functions_;
  std::vector<LineRange> ranges_;
  std::vector<Instruction> instructions_;
  std::uint32_t code_begin_ = 0, code_end_ = 0;
};

}  // namespace profile
