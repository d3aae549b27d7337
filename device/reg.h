// Register cells: the one place where a register access becomes a hardware access.
//
// A register block is a record of cells laid out at the chip's offsets. Driver code reads the
// same in both builds (`ADC1->CR |= ADC_CR_ADEN;`); only the cell's access policy differs:
//  - on the target a cell is a volatile word or byte, and each operator is one load or store;
//  - on the host (FIRMWARE_HOST) a block pointer holds the block's target address and the cell
//    never touches host memory: each load and store is forwarded, with the cell's target address
//    and width, to the chip model behind host_bus_read/host_bus_write.
// Compound assignments are spelled out as one load followed by one store, which is what the
// hardware sees and what C++20 no longer allows on volatile objects directly.
#pragma once

#include <cstdint>

#if !defined(FIRMWARE_HOST)
#error "FIRMWARE_HOST must be defined (1 on the host, 0 on the target)"
#endif

#if FIRMWARE_HOST
// Provided by the host runtime: one bus access of `size` bytes at a target address.
std::uint32_t host_bus_read(std::uint32_t address, unsigned size);
void host_bus_write(std::uint32_t address, unsigned size, std::uint32_t value);
#endif

template <typename T>
class RegCell {
 public:
  RegCell() = delete;
  RegCell(const RegCell&) = delete;

  T load() const {
#if FIRMWARE_HOST
    return static_cast<T>(host_bus_read(address(), sizeof(T)));
#else
    return value_;
#endif
  }
  void store(T v) {
#if FIRMWARE_HOST
    host_bus_write(address(), sizeof(T), v);
#else
    value_ = v;
#endif
  }

  operator T() const {
    return load();
  }
  RegCell& operator=(T v) {
    store(v);
    return *this;
  }
  RegCell& operator=(const RegCell& other) {
    store(other.load());
    return *this;
  }
  RegCell& operator|=(T v) {
    store(static_cast<T>(load() | v));
    return *this;
  }
  RegCell& operator&=(T v) {
    store(static_cast<T>(load() & v));
    return *this;
  }
  RegCell& operator^=(T v) {
    store(static_cast<T>(load() ^ v));
    return *this;
  }

 private:
#if FIRMWARE_HOST
  std::uint32_t address() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
  }
#endif
  volatile T value_;
};

using Reg32 = RegCell<std::uint32_t>;
using Reg8 = RegCell<std::uint8_t>;

static_assert(sizeof(Reg32) == 4 && alignof(Reg32) == 4);
static_assert(sizeof(Reg8) == 1);

// A block pointer from a base address, the same expression in both builds.
template <typename Block>
inline Block* block_at(std::uintptr_t address) {
  return reinterpret_cast<Block*>(address);
}
