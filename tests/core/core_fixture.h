// A core on its own: flash and SRAM as plain memory, a bus that refuses everything else (or
// records it), and a system with no exception pending unless a test pends one. Small programs
// are assembled as halfwords.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <vector>

#include "core/cpu.h"
#include "core/faults.h"

namespace core::test {

inline constexpr std::uint32_t kFlash = 0x08000000u, kFlashSize = 0x10000u;
inline constexpr std::uint32_t kSram = 0x20000000u, kSramSize = 0x10000u;

class RecordingBus : public Bus {
 public:
  std::optional<std::uint32_t> read(const Access& a) override {
    accesses.push_back(a);
    return std::nullopt;
  }
  bool write(const Access& a, std::uint32_t) override {
    accesses.push_back(a);
    return false;
  }
  std::vector<Access> accesses;
};

// One level of exception state with fixed priorities: enough for a core on its own.
class SimpleSystem : public System {
 public:
  std::optional<int> takeable(const Masks& m) override {
    for (const int e : pending) {
      if (priority(e) < execution_priority(m)) return e;
    }
    return std::nullopt;
  }
  int execution_priority(const Masks& m) override {
    int p = active_.empty() ? 256 : priority(active_.back());
    if (m.primask) p = std::min(p, 0);
    if (m.faultmask) p = std::min(p, -1);
    return p;
  }
  int priority(int e) override { return e <= exc::kHardFault ? e - 4 : 0; }
  void activate(int e) override {
    pending.erase(e);
    active_.push_back(e);
  }
  void deactivate() override { active_.pop_back(); }
  unsigned nesting() override { return static_cast<unsigned>(active_.size()); }
  int active() override { return active_.empty() ? 0 : active_.back(); }
  bool is_active(int e) override {
    for (const int a : active_) {
      if (a == e) return true;
    }
    return false;
  }
  void pend(int e) override { pending.insert(e); }
  std::uint32_t vtor() override { return kFlash; }
  std::uint32_t ccr() override { return ccr_value; }
  std::uint32_t shcsr() override { return shcsr_value; }
  std::uint32_t cpacr() override { return cpacr_value; }
  std::uint32_t scr() override { return 0; }
  std::uint32_t fpccr() override { return fpccr_value; }
  std::uint32_t fpcar() override { return fpcar_value; }
  std::uint32_t fpdscr() override { return 0; }
  void owe_lazy_state(std::uint32_t address) override {
    fpccr_value |= 1u;
    fpcar_value = address;
  }
  void settle_lazy_state() override { fpccr_value &= ~1u; }
  void record_fault(const Fault& f, std::uint32_t c, std::uint32_t h) override {
    faults.push_back(f);
    cfsr |= c;
    hfsr |= h;
  }

  std::set<int> pending;
  std::uint32_t ccr_value = 0x200, shcsr_value = 0, cpacr_value = 0xF00000,
                fpccr_value = 0xC0000000u, fpcar_value = 0;
  std::uint32_t cfsr = 0, hfsr = 0;
  std::vector<Fault> faults;

 private:
  std::vector<int> active_;
};

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    cpu.map({kFlash, kFlashSize, flash.data(), false, true});
    cpu.map({kSram, kSramSize, sram.data(), true, false});
  }

  // Places halfwords at the start of flash after a vector table (SP at the top of SRAM, reset
  // at kCode, every other vector at kHandler) and resets the core.
  static constexpr std::uint32_t kCode = kFlash + 0x100, kHandler = kFlash + 0x80;
  void load(std::initializer_list<std::uint16_t> code) {
    put32(kFlash, kSram + kSramSize);
    put32(kFlash + 4, kCode | 1u);
    for (std::uint32_t v = 2; v < 32; ++v) put32(kFlash + 4 * v, kHandler | 1u);
    std::uint32_t a = kCode;
    for (const std::uint16_t hw : code) {
      flash[a - kFlash] = static_cast<std::uint8_t>(hw);
      flash[a - kFlash + 1] = static_cast<std::uint8_t>(hw >> 8);
      a += 2;
    }
    cpu.invalidate_code(kFlash, kFlashSize);
    cpu.reset(kFlash);
  }
  void put32(std::uint32_t address, std::uint32_t v) {
    for (unsigned i = 0; i < 4; ++i)
      flash[address - kFlash + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Runs `n` instructions (cycles, as no exception is taken).
  Exit steps(std::uint64_t n) { return cpu.run(cpu.cycles() + n); }

  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize);
  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramSize);
  RecordingBus bus;
  SimpleSystem system;
  Cpu cpu{bus, system};
};

}  // namespace core::test
