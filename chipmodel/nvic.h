// The core's interrupt controller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chipmodel/clock.h"
#include "chipmodel/exceptions.h"
#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

// NVIC: enable, pending and active words (stored, no device interrupt is modelled) and the
// priority bytes of the 82 device interrupts (bits 7:4 implemented).
class NvicModel final : public Peripheral {
 public:
  static constexpr unsigned kInterrupts = 82;

  NvicModel() { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "NVIC"; }
  std::string register_name(std::uint32_t offset) const override;

  std::uint8_t priority(unsigned irq) const { return ip_[irq]; }
  std::uint32_t enabled_word(unsigned n) const { return iser_[n]; }

 private:
  std::array<std::uint32_t, 8> iser_{};
  std::array<std::uint32_t, 8> ispr_{};
  std::array<std::uint8_t, 84> ip_{};
};

}  // namespace chip
