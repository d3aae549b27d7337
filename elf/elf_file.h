// A reader of 32-bit little-endian ARM ELF executables: the firmware image as a loader and the
// image checks see it (loadable segments, sections, symbols). The file's bytes are kept once;
// segments, sections and names refer to them, so what a file costs is bounded by its size
// whatever its headers say.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elf {

struct Segment {            // a PT_LOAD program header and its bytes
  std::uint32_t vaddr = 0;  // where it runs
  std::uint32_t paddr = 0;  // where it is loaded (flash, for initialised data)
  std::uint32_t memsz = 0;
  std::uint32_t flags = 0;             // PF_X 1, PF_W 2, PF_R 4
  std::span<const std::uint8_t> data;  // filesz bytes, in the file
};

struct Section {
  std::string_view name;  // in the file
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint32_t addr = 0;
  std::uint32_t size = 0;
  std::span<const std::uint8_t> data;  // in the file; empty for SHT_NOBITS
};

struct Symbol {
  std::string_view name;    // in the file
  std::uint32_t value = 0;  // for Thumb functions, bit 0 is set as in the image
  std::uint32_t size = 0;
  std::uint8_t type = 0;     // STT_OBJECT 1, STT_FUNC 2
  std::uint8_t binding = 0;  // STB_LOCAL 0, STB_GLOBAL 1, STB_WEAK 2
};

// The longest section or symbol name taken.
inline constexpr std::size_t kMaxNameLength = 4096;

struct File {
  // The file's bytes, shared by copies of the File; everything below refers to them.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::uint32_t entry = 0;
  std::vector<Segment> segments;
  std::vector<Section> sections;
  std::vector<Symbol> symbols;

  const Symbol* symbol(std::string_view name) const;
  const Section* section(std::string_view name) const;
  // The function or object whose extent holds `address` (bit 0 ignored for code), if any.
  const Symbol* symbol_at(std::uint32_t address) const;
};

struct LoadResult {
  std::optional<File> file;
  std::string error;  // one line: what is wrong with the file, when it could not be read
};

// Reads and checks an image: ELF magic, 32-bit, little-endian, executable, machine ARM, and every
// header, segment, section and string inside the file's bytes, names no longer than
// kMaxNameLength.
LoadResult read_file(const std::string& path);
LoadResult parse(std::vector<std::uint8_t> bytes);

}  // namespace elf
