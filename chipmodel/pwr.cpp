#include "chipmodel/pwr.h"

#include "chipmodel/chip.h"

namespace chip {

void Pwr::reset() { cr_ = 0; }

std::optional<std::uint32_t> Pwr::read(std::uint32_t offset, unsigned size) {
  if (offset != 0 || size != 4) return std::nullopt;
  return cr_;
}

bool Pwr::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (offset != 0 || size != 4) return false;
  cr_ = value & 0x1FFu;
  return true;
}

bool Pwr::set_hardware(std::uint32_t offset, std::uint32_t value) {
  if (offset != 0) return false;
  cr_ = value;
  return true;
}

std::string Pwr::register_name(std::uint32_t offset) const {
  return offset == 0 ? "CR" : std::string{};
}

}  // namespace chip
