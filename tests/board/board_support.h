// Shared by the board's tests: loading images and finding their symbols.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "board/board.h"
#include "cmake/build_paths.h"
#include "elf/elf_file.h"

namespace board_test {

inline std::string fixture_path(const std::string& name) {
  return std::string(build_paths::board_fixtures) + "/" + name + ".elf";
}

// Reads an image; a test that needs it fails with the reader's message when it is missing.
inline elf::File load_image(const std::string& path) {
  elf::LoadResult r = elf::read_file(path);
  if (!r.file) {
    ADD_FAILURE() << "cannot use the image: " << r.error
                  << " (the real image comes from the target build: scripts/build.sh target)";
    return {};
  }
  return std::move(*r.file);
}

// The address of a symbol (bit 0 cleared for code); a test failure when it is missing.
inline std::uint32_t address_of(const elf::File& image, const std::string& name) {
  const elf::Symbol* s = image.symbol(name);
  EXPECT_NE(s, nullptr) << "no symbol " << name << " in the image";
  if (!s) return 0;
  return s->type == 2 ? (s->value & ~1u) : s->value;
}

}  // namespace board_test
