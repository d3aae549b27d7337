#include "board/debug_port.h"

#include <array>
#include <optional>

#include "board/machine.h"

namespace board {

namespace {

// DCRSR's REGSEL numbers of the registers the board holds besides R0-R15 and xPSR.
constexpr unsigned kRegselXpsr = 16, kRegselMsp = 17, kRegselPsp = 18, kRegselSpecial = 20,
                   kRegselFpscr = 33, kRegselS0 = 64, kRegselS31 = 95;

// CONTROL, FAULTMASK, BASEPRI and PRIMASK, one byte each from the top, in REGSEL 20.
constexpr std::array<ExtraReg, 4> kSpecialBytes{ExtraReg::PRIMASK, ExtraReg::BASEPRI,
                                                ExtraReg::FAULTMASK, ExtraReg::CONTROL};

std::optional<ExtraReg> extra_of(unsigned regsel) {
  if (regsel == kRegselMsp) return ExtraReg::MSP;
  if (regsel == kRegselPsp) return ExtraReg::PSP;
  if (regsel == kRegselFpscr) return ExtraReg::FPSCR;
  if (regsel >= kRegselS0 && regsel <= kRegselS31) {
    return static_cast<ExtraReg>(static_cast<int>(regsel - kRegselS0));
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t BoardDebugPort::read_core_register(unsigned regsel) {
  if (regsel <= kRegselXpsr) return board_.reg(static_cast<Reg>(regsel));
  if (regsel == kRegselSpecial) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kSpecialBytes.size(); ++i) {
      value |= (board_.extra_reg(kSpecialBytes[i]) & 0xFFu) << (8 * i);
    }
    return value;
  }
  if (const auto extra = extra_of(regsel)) return board_.extra_reg(*extra);
  return 0;
}

void BoardDebugPort::write_core_register(unsigned regsel, std::uint32_t value) {
  if (regsel <= kRegselXpsr) {
    board_.set_reg(static_cast<Reg>(regsel), value);
  } else if (regsel == kRegselSpecial) {
    for (std::size_t i = 0; i < kSpecialBytes.size(); ++i) {
      board_.set_extra_reg(kSpecialBytes[i], (value >> (8 * i)) & 0xFFu);
    }
  } else if (const auto extra = extra_of(regsel)) {
    board_.set_extra_reg(*extra, value);
  }
}

bool BoardDebugPort::sleeping() const {
  return state_.asleep;
}

// --- Board: a debugger's access to the register regions ---------------------------------------

// The chip comes to the board's position first, as before a firmware access, so that the
// counters and the flags that depend on time read as they are now.
bool Board::debug_read(std::uint32_t address, std::span<std::uint8_t> out) {
  impl_->sync_chip();
  return impl_->chip.debug_read(address, out);
}

bool Board::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  impl_->sync_chip();
  return impl_->chip.debug_write(address, bytes);
}

}  // namespace board
