// The shape every peripheral model shares.
//
// A model keeps its registers' state, answers reads and writes at an offset inside its block,
// returns to its reset state on reset(), and lets a test set the hardware's side of a register
// (set_hardware) without going through the rules a CPU write obeys. Anything that happens by
// itself (a ready flag rising, a conversion ending) is a deadline in virtual time, evaluated when
// the register is looked at; models never tick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chip {

class Chip;

// A model's link to the chip it is part of. Assigning one chip's state to another (a copy of the
// whole chip) copies every model's state and leaves each model linked to its own chip.
class ChipLink {
 public:
  explicit ChipLink(Chip& chip) : chip_(&chip) {}
  ChipLink(const ChipLink&) = delete;
  ChipLink& operator=(const ChipLink&) { return *this; }
  Chip* operator->() const { return chip_; }
  Chip& operator*() const { return *chip_; }

 private:
  Chip* chip_;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  // A CPU read of `size` bytes (1, 2 or 4) at `offset`; nullopt when nothing is implemented there.
  virtual std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) = 0;
  // A CPU write; false when nothing is implemented there. A write the hardware ignores (a
  // read-only bit, a bit locked in this state) is accepted and has no effect.
  virtual bool write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
  // Power-on reset.
  virtual void reset() = 0;
  // The hardware's side: store `value` as the register's content, as the silicon would have it.
  virtual bool set_hardware(std::uint32_t offset, std::uint32_t value) = 0;

  // "RCC", "ADC1" ...
  virtual std::string_view name() const = 0;
  // "CR", "SHP[11]" ...; empty when the offset names no register.
  virtual std::string register_name(std::uint32_t offset) const = 0;
};

}  // namespace chip
