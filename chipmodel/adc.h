// ADC converters and their common blocks. (Placeholder: register storage only.)
#pragma once

#include <array>
#include <cstdint>

#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

class Adc final : public Peripheral {
 public:
  Adc(Chip& chip, int number) : chip_(chip), number_(number), name_("ADC" + std::to_string(number)) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return name_; }
  std::string register_name(std::uint32_t offset) const override;

 private:
  Chip& chip_;
  int number_;
  std::string name_;
  std::array<std::uint32_t, 0xB8 / 4> regs_{};
};

class AdcCommon final : public Peripheral {
 public:
  AdcCommon(Chip& chip, int pair) : chip_(chip), pair_(pair) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return pair_ == 0 ? "ADC12_COMMON" : "ADC34_COMMON"; }
  std::string register_name(std::uint32_t offset) const override;

 private:
  Chip& chip_;
  int pair_;
  std::array<std::uint32_t, 4> regs_{};
};

}  // namespace chip
