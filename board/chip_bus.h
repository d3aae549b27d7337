// The core's bus on the board: every access that is not plain memory. The register regions and
// the bit-band alias reach the chip model, each access timed at its own instruction (the chip
// brought to the cycle after the instruction's start), counted, traced, and refused as the
// regions' widths and alignment say; anything else is unmapped, a write to flash is refused, and
// SRAM is served here while watchpoints need every access to it seen. After an access that makes
// an exception takeable, moves the next deadline nearer, asks for a system reset or for the run
// to end, the core is asked to stop after the instruction.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "board/board.h"
#include "board/debugger.h"
#include "board/guest_memory.h"
#include "chipmodel/chip.h"
#include "core/bus.h"
#include "core/cpu.h"

namespace board {

class ChipBus final : public core::Bus {
 public:
  ChipBus(chip::Chip& chip, GuestMemory& memory, const Bounds& bounds, Watchpoints& watch,
          Stats& stats)
      : chip_(chip), memory_(memory), bounds_(bounds), watch_(watch), stats_(stats) {}
  void attach(core::Cpu& cpu) { cpu_ = &cpu; }

  std::optional<std::uint32_t> read(const core::Access& access) override;
  bool write(const core::Access& access, std::uint32_t value) override;

  void trace_to(std::FILE* out) { trace_ = out; }
  // The cycle the core runs to now: an access that brings the next deadline before it stops it.
  void set_until(std::uint64_t until) { until_ = until; }
  // The instruction of the last register access, and whether the instruction that started at
  // `cycle` made one.
  std::uint32_t access_pc() const { return access_pc_; }
  void set_access_pc(std::uint32_t pc) { access_pc_ = pc; }
  bool accessed_at(std::uint64_t cycle) const { return accessed_ && access_cycle_ == cycle; }
  // Why the last refused access was refused, as a fault's cause says it.
  const std::string& refusal() const { return refusal_; }

 private:
  // The register region holding the access, or nullptr.
  static const memory_map::Region* region_of(std::uint32_t address, unsigned size);
  // Outside the converters' region.
  [[gnu::noinline]] std::optional<std::uint32_t> read_elsewhere(const core::Access& a);
  [[gnu::noinline]] bool write_elsewhere(const core::Access& a, std::uint32_t value);
  std::optional<std::uint32_t> other_read(const core::Access& a);
  bool other_write(const core::Access& a, std::uint32_t value);
  void begin(const core::Access& a);
  void bus_error(const char* what, const core::Access& a);
  void log(const core::Access& a, std::uint32_t value);
  [[gnu::noinline]] void trace_line(const core::Access& a, std::uint32_t value);
  // After the access: `moves_deadline` when the region's registers may bring the next deadline
  // nearer.
  void after(const core::Access& a, bool moves_deadline);
  [[gnu::noinline]] void stop_if_due(const core::Access& a, bool moves_deadline);
  // An access the converters' quiet way does not serve, in `region`, the chip at its cycle.
  std::optional<std::uint32_t> load(const core::Access& a, const memory_map::Region& region);
  bool store(const core::Access& a, const memory_map::Region& region, std::uint32_t value);

  chip::Chip& chip_;
  GuestMemory& memory_;
  const Bounds& bounds_;
  Watchpoints& watch_;
  Stats& stats_;
  core::Cpu* cpu_ = nullptr;
  std::FILE* trace_ = nullptr;
  std::uint64_t until_ = 0;
  std::uint32_t access_pc_ = 0;
  std::uint64_t access_cycle_ = 0;
  bool accessed_ = false;
  std::string refusal_;
};

}  // namespace board
