// Whether an ELF image can run on this chip, checked before the board loads it.
#pragma once

#include <string>

#include "elf/elf_file.h"

namespace board {

// One line saying why the image cannot run on this chip, or an empty string: a segment outside
// flash and SRAM, segments that overlap where they are loaded or where they run, no vector table
// at the start of flash, an initial stack pointer that is not a word-aligned top of a stack in
// SRAM, or a reset vector that is not a Thumb address in flash.
std::string check_image(const elf::File& image);

}  // namespace board
