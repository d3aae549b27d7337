#include "chipmodel/adc.h"

#include "chipmodel/chip.h"

namespace chip {

void Adc::reset() {
  regs_.fill(0);
  regs_[2] = 0x20000000u;
}

std::optional<std::uint32_t> Adc::read(std::uint32_t offset, unsigned size) {
  if (size != 4 || (offset & 3u) || offset / 4 >= regs_.size()) return std::nullopt;
  return regs_[offset / 4];
}

bool Adc::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size != 4 || (offset & 3u) || offset / 4 >= regs_.size()) return false;
  regs_[offset / 4] = value;
  return true;
}

bool Adc::set_hardware(std::uint32_t offset, std::uint32_t value) { return write(offset, 4, value); }

std::string Adc::register_name(std::uint32_t offset) const { return "+" + std::to_string(offset); }

void AdcCommon::reset() { regs_.fill(0); }

std::optional<std::uint32_t> AdcCommon::read(std::uint32_t offset, unsigned size) {
  if (size != 4 || (offset & 3u) || offset / 4 >= regs_.size()) return std::nullopt;
  return regs_[offset / 4];
}

bool AdcCommon::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size != 4 || (offset & 3u) || offset / 4 >= regs_.size()) return false;
  regs_[offset / 4] = value;
  return true;
}

bool AdcCommon::set_hardware(std::uint32_t offset, std::uint32_t value) {
  return write(offset, 4, value);
}

std::string AdcCommon::register_name(std::uint32_t offset) const {
  switch (offset) {
    case 0x0: return "CSR";
    case 0x8: return "CCR";
    case 0xC: return "CDR";
    default: return {};
  }
}

}  // namespace chip
