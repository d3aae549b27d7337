#include "profile/thumb.h"

#include <bit>

#include "core/decoder.h"

namespace profile {

Insn classify(std::uint16_t hw1, std::uint16_t hw2) {
  Insn insn;
  if (core::decode::is_wide(hw1)) {
    insn.size = 4;
    if ((hw1 & 0xF800u) == 0xF000u) {
      if ((hw2 & 0xD000u) == 0xD000u) {
        insn.kind = Kind::Call;  // BL
      } else if ((hw2 & 0xD000u) == 0x8000u && ((hw1 >> 6) & 0xEu) != 0xEu) {
        insn.kind = Kind::CondBranch;  // B<cond>.W (T3); 111x there are other instructions
      }
    }
    return insn;
  }
  if ((hw1 & 0xF000u) == 0xD000u && ((hw1 >> 8) & 0xEu) != 0xEu) {
    insn.kind = Kind::CondBranch;  // B<cond> (T1); 1110 is UDF, 1111 SVC
  } else if ((hw1 & 0xF500u) == 0xB100u) {
    insn.kind = Kind::Cbz;
  } else if ((hw1 & 0xFF87u) == 0x4780u) {
    insn.kind = Kind::Call;  // BLX (register)
  } else if ((hw1 & 0xFF00u) == 0xBF00u && (hw1 & 0xFu) != 0) {
    insn.kind = Kind::It;
    // The mask's lowest set bit ends the block: 1000 one instruction, xxx1 four.
    insn.it_count = static_cast<std::uint8_t>(4 - std::countr_zero(hw1 & 0xFu));
  }
  return insn;
}

}  // namespace profile
