// FLASH interface: the access control register (wait states, half-cycle access, prefetch).
#pragma once

#include <cstdint>

#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

class Flash final : public Peripheral {
 public:
  explicit Flash(Chip& chip) : chip_(chip) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  // LATENCY takes effect and reads back at once; a change is checked against HCLK (the RCC
  // notes a violation when the wait states are too few). A reserved LATENCY (3..7) is ignored
  // and noted.
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "FLASH"; }
  std::string register_name(std::uint32_t offset) const override;

  std::uint32_t latency() const { return acr_ & 7u; }

 private:
  ChipLink chip_;
  std::uint32_t acr_ = 0;
};

}  // namespace chip
