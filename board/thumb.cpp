#include "board/thumb.h"

#include <bit>

namespace board::thumb {

// Whether a Thumb instruction (its first halfword) may load or store anywhere but the stack or
// a literal pool, that is, may be a register access.
bool may_access_registers(std::uint16_t hw) {
  if (!wide(hw)) {
    switch (hw >> 12) {
      case 0x5:  // load/store with a register offset
      case 0x6:  // word and byte with an immediate offset
      case 0x7:
      case 0x8:  // halfword with an immediate offset
      case 0xC:  // LDM/STM
        return true;
      default:
        return false;  // literal loads, SP-relative, PUSH/POP, everything else
    }
  }
  const unsigned rn = hw & 0xFu;
  const bool base = rn != 13 && rn != 15;
  if ((hw & 0xFE00u) == 0xE800u) return base;  // multiple, dual, exclusive
  if ((hw & 0xFE00u) == 0xF800u) return base;  // single loads and stores
  if ((hw & 0xEE00u) == 0xEC00u) return base;  // floating-point loads and stores
  return false;
}

// The registers an instruction may write, as a mask (more than it does at times, never fewer).
std::uint32_t registers_written(std::uint16_t hw1, std::uint16_t hw2) {
  constexpr std::uint32_t kSp = 1u << 13, kLr = 1u << 14;
  const std::uint32_t low3 = 1u << (hw1 & 7u), high3 = 1u << ((hw1 >> 8) & 7u);
  const bool load = (hw1 & 0x0800u) != 0;  // of the 16-bit loads and stores
  if (!wide(hw1)) {
    switch (hw1 >> 12) {
      case 0x0:
      case 0x1:
        return low3;
      case 0x5:
        return ((hw1 >> 9) & 7u) < 3 ? 0 : low3;  // STR, STRH, STRB write nothing
      case 0x6:
      case 0x7:
      case 0x8:
        return load ? low3 : 0;
      case 0x9:
        return load ? high3 : 0;
      case 0x2:
        return (hw1 & 0x0800u) ? 0 : high3;  // CMP writes nothing
      case 0x3:
      case 0xA:
        return high3;
      case 0x4:
        if ((hw1 & 0xF800u) == 0x4800u) return high3;  // LDR literal
        if ((hw1 & 0xFC00u) == 0x4400u) return (1u << ((hw1 & 7u) | ((hw1 >> 4) & 8u))) | kLr;
        return low3;
      case 0xB:
        if ((hw1 & 0x0600u) == 0x0400u) {  // PUSH, POP
          return kSp | ((hw1 & 0x0800u) ? (hw1 & 0xFFu) | ((hw1 & 0x100u) ? (1u << 15) : 0u) : 0u);
        }
        if ((hw1 & 0x0F00u) == 0x0000u) return kSp;  // ADD, SUB SP, #imm
        if ((hw1 & 0x0500u) == 0x0100u) return 0;    // CBZ, CBNZ
        if ((hw1 & 0x0F00u) >= 0x0E00u) return 0;    // BKPT, IT, hints
        if ((hw1 & 0x0FE0u) == 0x0660u) return 0;    // CPS
        return low3;                                 // extends, REV
      case 0xC:
        return high3 | (hw1 & 0xFFu);  // LDM with writeback
      default:
        return 0;  // branches
    }
  }
  const std::uint32_t rn = 1u << (hw1 & 0xFu), rd = 1u << ((hw2 >> 8) & 0xFu),
                      rt = 1u << ((hw2 >> 12) & 0xFu);
  if ((hw1 & 0xFE00u) == 0xE800u) {  // multiple, dual, exclusive
    const bool store = (hw1 & 0x10u) == 0, back = (hw1 & 0x20u) != 0;
    const bool dual = (hw1 & 0x40u) != 0 && (hw1 & 0x120u) != 0;       // LDRD/STRD: P or W set
    if (store && ((hw1 & 0x40u) == 0 || dual)) return back ? rn : 0u;  // STM, STRD
    return rn | hw2 | rt | rd;
  }
  if ((hw1 & 0xFE00u) == 0xEA00u) return rd;
  if ((hw1 & 0xEC00u) == 0xEC00u && (hw1 & 0xF000u) != 0xF000u) return rn | rt;  // coprocessor
  if ((hw1 & 0xF800u) == 0xF000u) return rd | kLr;  // immediates, BL, MRS
  if ((hw1 & 0xFE00u) == 0xF800u) {                 // single loads and stores
    const bool writeback = (hw1 & 0x80u) == 0 && (hw2 & 0x900u) == 0x900u;
    return ((hw1 & 0x10u) ? rt : 0u) | (writeback ? rn : 0u);
  }
  return rd | rt;  // register data processing, multiplies
}

// The registers an address of a load or store is computed from, as a mask.
std::uint32_t address_registers(std::uint16_t hw1, std::uint16_t hw2) {
  if (!wide(hw1)) {
    switch (hw1 >> 12) {
      case 0x5:
        return 1u << ((hw1 >> 3) & 7u) | 1u << ((hw1 >> 6) & 7u);
      case 0x6:
      case 0x7:
      case 0x8:
        return 1u << ((hw1 >> 3) & 7u);
      case 0xC:
        return 1u << ((hw1 >> 8) & 7u);
      default:
        return 1u << 13;  // SP-relative, PUSH, POP
    }
  }
  return 1u << (hw1 & 0xFu) | 1u << (hw2 & 0xFu);
}

// The coprocessor (10 or 11) of a floating-point instruction, given its two halfwords; 0 for any
// other instruction. They are the coprocessor instructions (loads and stores, register
// transfers, data processing) of coprocessors 10 and 11.
int fp_coprocessor(std::uint16_t hw1, std::uint16_t hw2) {
  if ((hw1 & 0xEC00u) != 0xEC00u || (hw1 & 0x1000u) != 0) return 0;
  if ((hw1 & 0xFFE0u) == 0xEC00u) return 0;  // not a coprocessor instruction
  const unsigned cp = (hw2 >> 8) & 0xFu;
  return cp == 10 || cp == 11 ? static_cast<int>(cp) : 0;
}

// What a load or store instruction (its two halfwords) accesses, its address computed from the
// registers `r` gives; nullopt for anything else.
std::optional<MemoryOperation> memory_operation(std::uint16_t hw, std::uint16_t hw2,
                                                const RegisterReader& r) {
  auto plus = [](std::uint32_t base, bool up, std::uint32_t offset) {
    return up ? base + offset : base - offset;
  };
  if (!wide(hw)) {
    const unsigned rn = (hw >> 3) & 7u;
    const std::uint32_t imm5 = (hw >> 6) & 31u;
    switch (hw >> 12) {
      case 0x5: {  // STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH with a register offset
        static constexpr std::uint32_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned op = (hw >> 9) & 7u;
        return MemoryOperation{op < 3, r(rn) + r((hw >> 6) & 7u), kSize[op]};
      }
      case 0x6:
        return MemoryOperation{(hw & 0x800u) == 0, r(rn) + imm5 * 4, 4};
      case 0x7:
        return MemoryOperation{(hw & 0x800u) == 0, r(rn) + imm5, 1};
      case 0x8:
        return MemoryOperation{(hw & 0x800u) == 0, r(rn) + imm5 * 2, 2};
      case 0xC:
        return MemoryOperation{(hw & 0x800u) == 0, r((hw >> 8) & 7u),
                               4u * static_cast<std::uint32_t>(std::popcount(hw & 0xFFu))};
      case 0x9:  // SP-relative word
        return MemoryOperation{(hw & 0x800u) == 0, r(13) + (hw & 0xFFu) * 4, 4};
      case 0xB:
        if ((hw & 0x0600u) == 0x0400u) {  // PUSH, POP
          const auto span = 4u * static_cast<std::uint32_t>(std::popcount(hw & 0x1FFu));
          const bool push = (hw & 0x800u) == 0;
          return MemoryOperation{push, push ? r(13) - span : r(13), span};
        }
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }
  const std::uint32_t base = r(hw & 0xFu);
  const bool store = (hw & 0x10u) == 0;
  if ((hw & 0xFE00u) == 0xF800u) {  // single loads and stores
    const std::uint32_t size = 1u << ((hw >> 5) & 3u);
    if (hw & 0x80u) return MemoryOperation{store, base + (hw2 & 0xFFFu), size};
    if (hw2 & 0x800u) {
      const bool index = (hw2 & 0x400u) != 0, up = (hw2 & 0x200u) != 0;
      return MemoryOperation{store, index ? plus(base, up, hw2 & 0xFFu) : base, size};
    }
    if ((hw2 & 0xFC0u) == 0) {
      return MemoryOperation{store, base + (r(hw2 & 0xFu) << ((hw2 >> 4) & 3u)), size};
    }
    return std::nullopt;
  }
  if ((hw & 0xFE00u) == 0xE800u) {
    const bool index = (hw & 0x100u) != 0, up = (hw & 0x80u) != 0, back = (hw & 0x20u) != 0;
    if (hw & 0x40u) {
      if (index || back) {  // LDRD/STRD
        return MemoryOperation{store, index ? plus(base, up, (hw2 & 0xFFu) * 4) : base, 8};
      }
      if ((hw & 0xFFE0u) == 0xE840u) {  // LDREX/STREX
        return MemoryOperation{store, base + (hw2 & 0xFFu) * 4, 4};
      }
      return std::nullopt;
    }
    const auto span = 4u * static_cast<std::uint32_t>(std::popcount(hw2));
    if (up && !index) return MemoryOperation{store, base, span};         // LDM/STM IA
    if (index && !up) return MemoryOperation{store, base - span, span};  // LDMDB/STMDB
    return std::nullopt;
  }
  if ((hw & 0xEE00u) == 0xEC00u) {  // floating-point loads and stores
    const bool index = (hw & 0x100u) != 0, up = (hw & 0x80u) != 0, back = (hw & 0x20u) != 0;
    const std::uint32_t offset = (hw2 & 0xFFu) * 4;
    if (index && !back) {
      return MemoryOperation{store, plus(base, up, offset), (hw2 & 0x100u) ? 8u : 4u};  // VLDR
    }
    if (!index && up) return MemoryOperation{store, base, offset};                   // VLDM/VSTM IA
    if (index && !up && back) return MemoryOperation{store, base - offset, offset};  // DB
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ImmediateAccess> immediate_access(std::uint16_t hw1, std::uint16_t hw2) {
  const auto base = static_cast<std::uint8_t>((hw1 >> 3) & 7u);
  const auto imm5 = static_cast<std::uint16_t>((hw1 >> 6) & 31u);
  if (!wide(hw1)) {
    const bool store = (hw1 & 0x0800u) == 0;
    switch (hw1 >> 12) {
      case 0x6:
        return ImmediateAccess{base, 4, static_cast<std::uint16_t>(imm5 * 4), store};
      case 0x7:
        return ImmediateAccess{base, 1, imm5, store};
      case 0x8:
        return ImmediateAccess{base, 2, static_cast<std::uint16_t>(imm5 * 2), store};
      default:
        return std::nullopt;
    }
  }
  if ((hw1 & 0xFE80u) == 0xF880u && (hw1 & 0x60u) != 0x60u) {  // LDR/STR{B,H}.W Rt, [Rn, #imm12]
    return ImmediateAccess{static_cast<std::uint8_t>(hw1 & 0xFu),
                           static_cast<std::uint8_t>(1u << ((hw1 >> 5) & 3u)),
                           static_cast<std::uint16_t>(hw2 & 0xFFFu), (hw1 & 0x10u) == 0};
  }
  return std::nullopt;
}

std::optional<ConstantWrite> constant_write(std::uint16_t hw1, std::uint16_t hw2,
                                            std::uint32_t address) {
  using Kind = ConstantWrite::Kind;
  const std::uint32_t base = (address + 4u) & ~3u;  // Align(PC, 4)
  if (!wide(hw1)) {
    const auto rd = static_cast<std::uint8_t>((hw1 >> 8) & 7u);
    if ((hw1 & 0xF800u) == 0x4800u)
      return ConstantWrite{rd, Kind::Literal, base + (hw1 & 0xFFu) * 4};
    if ((hw1 & 0xF800u) == 0x2000u) return ConstantWrite{rd, Kind::Value, hw1 & 0xFFu};  // MOVS
    return std::nullopt;
  }
  const auto rt = static_cast<std::uint8_t>(hw2 >> 12);
  if ((hw1 & 0xFF7Fu) == 0xF85Fu && rt != 15) {  // LDR.W Rt, [PC, #+/-imm12]
    const std::uint32_t imm = hw2 & 0xFFFu;
    return ConstantWrite{rt, Kind::Literal, (hw1 & 0x80u) ? base + imm : base - imm};
  }
  const auto rd = static_cast<std::uint8_t>((hw2 >> 8) & 0xFu);
  const std::uint32_t imm16 =
      ((hw1 & 0xFu) << 12) | ((hw1 & 0x400u) << 1) | ((hw2 & 0x7000u) >> 4) | (hw2 & 0xFFu);
  if ((hw2 & 0x8000u) == 0 && rd < 13) {
    if ((hw1 & 0xFBF0u) == 0xF240u) return ConstantWrite{rd, Kind::Value, imm16};      // MOVW
    if ((hw1 & 0xFBF0u) == 0xF2C0u) return ConstantWrite{rd, Kind::Top, imm16 << 16};  // MOVT
  }
  return std::nullopt;
}

unsigned it_length(std::uint16_t hw) {
  if ((hw & 0xFF00u) != 0xBF00u || (hw & 0xFu) == 0) return 0;
  return 4u - static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(hw & 0xFu)));
}

}  // namespace board::thumb
