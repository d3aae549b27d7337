// The core's cycle costs, in one place: an instruction costs kInstructionCycles whatever it
// is (a truer table per instruction would be one change here), exception entry, tail-chaining
// and return what this core takes with memory of no wait states.
#pragma once

#include <cstdint>

namespace core {

inline constexpr std::uint64_t kInstructionCycles = 1;
inline constexpr std::uint64_t kEntryCycles = 12;
inline constexpr std::uint64_t kTailChainCycles = 6;
inline constexpr std::uint64_t kReturnCycles = 10;

}  // namespace core
