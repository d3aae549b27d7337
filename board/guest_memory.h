// The board's memory: flash (erased to all ones, the image's segments in it) and SRAM, as plain
// buffers. The core reaches them directly: flash at its address and at its boot alias from 0,
// decoded once per halfword and not writable (a store goes to the bus, which refuses it); SRAM
// writable, its code decoded at each fetch, so that code copied there and changed runs as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "board/board.h"
#include "core/cpu.h"
#include "elf/elf_file.h"

namespace board {

inline constexpr std::uint32_t kFlashAlias = memory_map::kFlashAlias.base;

class GuestMemory {
 public:
  explicit GuestMemory(const elf::File& image);

  void map_into(core::Cpu& cpu);

  // Flash (at either address) and SRAM; false when any byte is outside them.
  bool read(std::uint32_t address, std::span<std::uint8_t> out) const;
  // SRAM only.
  bool write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // A debugger's flash programming, at flash's own addresses or its boot alias: erasing sets the
  // bytes to 0xFF, writing puts them there as they are. The offset in flash, nullopt (nothing
  // changed) when any byte is outside flash. The core's decoded code there is then stale.
  std::optional<std::uint32_t> erase_flash(std::uint32_t address, std::uint32_t length);
  std::optional<std::uint32_t> write_flash(std::uint32_t address,
                                           std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> sram() const { return sram_; }
  // Plain memory the bus serves while the core reaches SRAM through it (watchpoints).
  std::uint8_t* sram_at(std::uint32_t address, unsigned size);

 private:
  std::vector<std::uint8_t> flash_ = std::vector<std::uint8_t>(kFlashSize, 0xFF);
  std::vector<std::uint8_t> sram_ = std::vector<std::uint8_t>(kSramSize);
};

}  // namespace board
