// Fuzz target: the ELF reader and the board's image check on any bytes. Whatever the file, the
// reader answers with a File or one line, and the check with one line or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/image_check.h"
#include "elf/elf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const elf::LoadResult r = elf::parse(std::vector<std::uint8_t>(data, data + size));
  if (!r.file) {
    if (r.error.empty() || r.error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  if (board::check_image(*r.file).find('\n') != std::string::npos) std::abort();
  // Lookups by name and by address over what was read; a few of each keep a run short.
  const elf::File& f = *r.file;
  for (std::size_t i = 0; i < f.symbols.size() && i < 16; ++i) {
    if (!f.symbol(f.symbols[i].name)) std::abort();
    (void)f.symbol_at(f.symbols[i].value);
  }
  for (std::size_t i = 0; i < f.sections.size() && i < 16; ++i) {
    if (!f.section(f.sections[i].name)) std::abort();
  }
  return 0;
}
