// Power control: CR, with the backup-domain write protection (DBP).
#pragma once

#include <cstdint>

#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

class Pwr final : public Peripheral {
 public:
  explicit Pwr(Chip& chip) : chip_(chip) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  // Takes effect only while the power interface clock (RCC APB1ENR PWREN) runs; DBP then reads
  // back at once. A write that would change CR without that clock is lost and noted.
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "PWR"; }
  std::string register_name(std::uint32_t offset) const override;

  bool dbp() const { return (cr_ & 0x100u) != 0; }

 private:
  ChipLink chip_;
  std::uint32_t cr_ = 0;
};

}  // namespace chip
