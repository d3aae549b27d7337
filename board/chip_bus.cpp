#include "board/chip_bus.h"

#include <array>
#include <cstring>

#include "board/naming.h"

namespace board {

namespace {

// The regions of the memory map that are not memory, the converters first: every access in
// them goes to the chip model.
constexpr std::size_t kRegisterRegionCount = [] {
  std::size_t n = 0;
  for (const auto& r : memory_map::kRegions) n += r.kind != memory_map::Kind::Memory ? 1 : 0;
  return n;
}();
constexpr auto kRegisterRegions = [] {
  std::array<memory_map::Region, kRegisterRegionCount> regions{};
  std::size_t n = 0;
  regions[n++] = memory_map::kAdc;
  for (const auto& r : memory_map::kRegions) {
    if (r.kind != memory_map::Kind::Memory && r.base != memory_map::kAdc.base) regions[n++] = r;
  }
  return regions;
}();

std::uint32_t load_le(const std::uint8_t* p, unsigned size) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < size; ++i) v |= std::uint32_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

const memory_map::Region* ChipBus::region_of(std::uint32_t address, unsigned size) {
  for (const auto& r : kRegisterRegions) {
    if (memory_map::contains(r, address, size)) return &r;
  }
  return nullptr;
}

// The chip comes to the cycle of the accessing instruction (it ends one cycle after its start).
[[gnu::always_inline]] inline void ChipBus::begin(const core::Access& a) {
  access_pc_ = a.pc;
  chip_.advance_to(a.cycle + 1);
}

// An access the chip does not take: the firmware did something the hardware refuses; it is
// noted as such, and the instruction faults with it.
void ChipBus::bus_error(const char* what, const core::Access& a) {
  refusal_ = std::string("bus error: ") + what + " of " + std::to_string(a.size) +
             (a.size == 1 ? " byte at " : " bytes at ") + hex(a.address) + " (" +
             chip_.describe(a.address) + ")";
  chip_.note_violation(chip::Rule::PeripheralAccess, chip_.describe(a.address),
                       refusal_ + " by the instruction at " + hex(a.pc));
}

[[gnu::always_inline]] inline void ChipBus::log(const core::Access& a, std::uint32_t value) {
  accessed_ = true;
  access_cycle_ = a.cycle;
  if (trace_) [[unlikely]]
    trace_line(a, value);
}

void ChipBus::trace_line(const core::Access& a, std::uint32_t value) {
  std::fprintf(trace_, "%14.6f ms  %s\n", static_cast<double>(chip_.picos()) / 1e9,
               chip_.format({chip_.now(), a.address, a.size, a.write, value}).c_str());
}

// After a register access. The next deadline (the next SysTick, the run's bound) moves only with
// SysTick, the SCB, the clocks (RCC, FLASH) or the bit-band alias that reaches them, and while a
// change of the clocks by time alone is due; the converters' and PWR's registers move none of
// it. Any access may find an exception pending that must be taken after this instruction.
// Nearly always none of it holds: a few compares here, the rest out of line.
[[gnu::always_inline]] inline void ChipBus::after(const core::Access& a, bool moves_deadline) {
  const bool interrupted = g_interrupt != 0, pending = chip_.exception_pending();
  if (interrupted | pending | moves_deadline || chip_.rcc().clocks_change_by_time()) [[unlikely]]
    stop_if_due(a, moves_deadline);
}

void ChipBus::stop_if_due(const core::Access& a, bool moves_deadline) {
  bool stop = g_interrupt != 0;
  if (chip_.exception_pending()) {
    const core::Masks m = cpu_->masks();
    chip_.exceptions().set_masks({m.primask, m.faultmask, m.basepri});
    stop = stop || chip_.exceptions().takeable();
  }
  if (!stop && (moves_deadline || chip_.rcc().clocks_change_by_time())) {
    stop = bounds_.deadline(chip_, a.cycle) < until_ || chip_.reset_requested();
  }
  if (stop) cpu_->request_stop();
}

namespace {

bool moves_deadline(const memory_map::Region& region) {
  return region.base != memory_map::kAdc.base && region.base != memory_map::kPwr.base;
}

}  // namespace

std::optional<std::uint32_t> ChipBus::read(const core::Access& a) {
  if (watch_.any() && a.requester == core::Requester::Data && watch_.check(a)) [[unlikely]]
    cpu_->request_stop();
  // A converter's register while nothing falls due takes the chip's quiet way, which reads it
  // as Chip::load would with less to look at; the converters' region is the first looked in.
  if (memory_map::contains(memory_map::kAdc, a.address, a.size)) [[likely]] {
    begin(a);
    std::uint32_t value = 0;
    if (chip_.quiet_load(a.address, a.size, value)) [[likely]] {
      ++stats_.mmio_accesses;
      log(a, value);
      after(a, false);
      return value;
    }
    return load(a, memory_map::kAdc);
  }
  return read_elsewhere(a);
}

std::optional<std::uint32_t> ChipBus::read_elsewhere(const core::Access& a) {
  const memory_map::Region* region = region_of(a.address, a.size);
  if (!region) [[unlikely]]
    return other_read(a);
  begin(a);
  return load(a, *region);
}

// A read the quiet way does not serve, the chip already at its cycle.
std::optional<std::uint32_t> ChipBus::load(const core::Access& a,
                                           const memory_map::Region& region) {
  std::uint32_t value = 0;
  if ((a.address & (a.size - 1u)) != 0) [[unlikely]] {
    bus_error("unaligned read", a);
    return std::nullopt;
  }
  if (!chip_.load(a.address, a.size, value)) [[unlikely]] {
    ++stats_.mmio_accesses;
    bus_error("read", a);
    return std::nullopt;
  }
  ++stats_.mmio_accesses;
  log(a, value);
  after(a, moves_deadline(region));
  return value;
}

bool ChipBus::write(const core::Access& a, std::uint32_t value) {
  if (watch_.any() && a.requester == core::Requester::Data && watch_.check(a)) [[unlikely]]
    cpu_->request_stop();
  // A clear of a converter's flags the same way.
  if (memory_map::contains(memory_map::kAdc, a.address, a.size)) [[likely]] {
    begin(a);
    if (chip_.quiet_store(a.address, a.size, value)) [[likely]] {
      ++stats_.mmio_accesses;
      log(a, value);
      after(a, false);
      return true;
    }
    return store(a, memory_map::kAdc, value);
  }
  return write_elsewhere(a, value);
}

bool ChipBus::write_elsewhere(const core::Access& a, std::uint32_t value) {
  const memory_map::Region* region = region_of(a.address, a.size);
  if (!region) [[unlikely]]
    return other_write(a, value);
  begin(a);
  return store(a, *region, value);
}

bool ChipBus::store(const core::Access& a, const memory_map::Region& region, std::uint32_t value) {
  if ((a.address & (a.size - 1u)) != 0) [[unlikely]] {
    bus_error("unaligned write", a);
    return false;
  }
  if (!chip_.write(a.address, a.size, value)) [[unlikely]] {
    ++stats_.mmio_accesses;
    bus_error("write", a);
    return false;
  }
  ++stats_.mmio_accesses;
  log(a, value);
  after(a, moves_deadline(region));
  return true;
}

// Outside the register regions: SRAM while watchpoints see it, else unmapped.
std::optional<std::uint32_t> ChipBus::other_read(const core::Access& a) {
  if (const std::uint8_t* p = memory_.sram_at(a.address, a.size)) return load_le(p, a.size);
  refusal_ = "unmapped read at " + hex(a.address);
  return std::nullopt;
}

bool ChipBus::other_write(const core::Access& a, std::uint32_t value) {
  if (std::uint8_t* p = memory_.sram_at(a.address, a.size)) {
    for (unsigned i = 0; i < a.size; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
  }
  const bool flash = inside(a.address, a.size, kFlashBase, kFlashSize) ||
                     inside(a.address, a.size, kFlashAlias, kFlashSize);
  refusal_ = (flash ? "write to flash at " : "unmapped write at ") + hex(a.address);
  return false;
}

}  // namespace board
