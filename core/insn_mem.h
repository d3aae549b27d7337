// The loads and stores: single, dual, multiple, exclusive, the table branches and the memory
// hints; one function per encoding.
#pragma once

#include <cstdint>

#include "core/cpu.h"

namespace core::insn {

using u32 = std::uint32_t;

}  // namespace core::insn
