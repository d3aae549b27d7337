// Whether an ELF image can run on this chip, checked before the board loads it.
#pragma once

#include <string>

#include "elf/elf_file.h"

namespace board {

// One line saying why the image cannot run on this chip (a segment outside flash and SRAM, no
// vector table at the start of flash), or an empty string.
std::string check_image(const elf::File& image);

}  // namespace board
