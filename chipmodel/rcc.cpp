#include "chipmodel/rcc.h"

#include "chipmodel/chip.h"

namespace chip {

namespace {
constexpr const char* kNames[13] = {"CR",      "CFGR", "CIR", "APB2RSTR", "APB1RSTR",
                                    "AHBENR",  "APB2ENR", "APB1ENR", "BDCR", "CSR",
                                    "AHBRSTR", "CFGR2", "CFGR3"};
}

void Rcc::reset() {
  regs_.fill(0);
  regs_[0] = 0x00000083u | (0x80u << 8);
  regs_[5] = 0x00000014u;
  regs_[9] = 0x0C000000u;
}

std::optional<std::uint32_t> Rcc::read(std::uint32_t offset, unsigned size) {
  if (size != 4 || (offset & 3u) || offset / 4 >= regs_.size()) return std::nullopt;
  return regs_[offset / 4];
}

bool Rcc::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size != 4 || (offset & 3u) || offset / 4 >= regs_.size()) return false;
  regs_[offset / 4] = value;
  return true;
}

bool Rcc::set_hardware(std::uint32_t offset, std::uint32_t value) {
  if ((offset & 3u) || offset / 4 >= regs_.size()) return false;
  regs_[offset / 4] = value;
  return true;
}

std::string Rcc::register_name(std::uint32_t offset) const {
  if ((offset & 3u) || offset / 4 >= regs_.size()) return {};
  return kNames[offset / 4];
}

}  // namespace chip
