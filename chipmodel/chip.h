// The chip model: every modelled peripheral behind one bus, one virtual clock, the environment
// the analog parts see and the fault switches. The host build routes each firmware register
// access here through the host runtime; the virtual board routes the emulated CPU's MMIO here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chipmodel/adc.h"
#include "chipmodel/clock.h"
#include "chipmodel/core.h"
#include "chipmodel/environment.h"
#include "chipmodel/faults.h"
#include "chipmodel/flash.h"
#include "chipmodel/pwr.h"
#include "chipmodel/rcc.h"
#include "chipmodel/trace.h"

namespace chip {

class Chip {
 public:
  Chip();
  // A copy is a chip of its own in the same state: every model's registers, deadlines and
  // clock, the environment, the fault switches, the trace and the violations.
  Chip(const Chip& other);
  Chip& operator=(const Chip& other);

  // --- Bus: one CPU access. nullopt / false when no register is implemented at the address.
  // The access is recorded in the trace; it does not advance time (the caller does).
  std::optional<std::uint32_t> read(std::uint32_t address, unsigned size) {
    std::uint32_t value = 0;
    if (!read_routed(address, size, value)) return std::nullopt;
    trace_.record({now(), address, static_cast<std::uint8_t>(size), false, value});
    return value;
  }
  bool write(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (!write_routed(address, size, value)) return false;
    trace_.record({now(), address, static_cast<std::uint8_t>(size), true, value});
    return true;
  }
  // The hardware's side of a register (tests): no trace, no CPU rules.
  bool set_hardware(std::uint32_t address, std::uint32_t value);
  // Read without side effects on the trace (a test looking at a register). Reads that have side
  // effects in hardware (DR clearing EOC) still have them.
  std::optional<std::uint32_t> peek(std::uint32_t address);

  // --- Time.
  Cycles now() const { return clock_.cycles(); }
  Picos picos() const { return clock_.picos(); }
  std::uint64_t millis() const { return clock_.picos() / kPicosPerMilli; }
  void advance(Cycles n) { clock_.advance(n, rcc_.hclk_hz()); }
  // CPU cycles at the current HCLK until physical time `t`.
  Cycles cycles_until(Picos t) const { return clock_.cycles_until(t, rcc_.hclk_hz()); }
  std::uint32_t hclk_hz() const { return rcc_.hclk_hz(); }
  // The next CPU cycle at which an exception can become pending without any bus access
  // (SysTick reaching zero), or nullopt.
  std::optional<Cycles> next_event() const;

  // --- Exceptions (numbers as vector slots, chip::exc).
  // The pending exception that would pre-empt code running at `current_priority` (256 for
  // thread mode with nothing active), most urgent first; nullopt if none.
  std::optional<int> pending_exception(int current_priority = 256) const {
    if (!exception_pending()) return std::nullopt;
    return most_urgent_pending(current_priority);
  }
  // Some exception is pending, whatever its priority. Asked after every access, and nearly
  // always false: a few compares.
  bool exception_pending() const {
    return scb_.nmi_pending() || scb_.pendsv_pending() || systick_.pending_at(now());
  }
  // Group priority of an exception as the core compares them (NMI -2, HardFault -1).
  int exception_priority(int exception) const;
  void pend(int exception);
  // The core took the exception: its pending state is cleared.
  void acknowledge(int exception);

  // --- Parts.
  Rcc& rcc() { return rcc_; }
  const Rcc& rcc() const { return rcc_; }
  Flash& flash() { return flash_; }
  Pwr& pwr() { return pwr_; }
  const Pwr& pwr() const { return pwr_; }
  Adc& adc(int n) { return *adc_.at(static_cast<std::size_t>(n - 1)); }  // n = 1..4
  AdcCommon& adc_common(int pair) {
    return *common_.at(static_cast<std::size_t>(pair));
  }  // 0: ADC12
  SysTickModel& systick() { return systick_; }
  const SysTickModel& systick() const { return systick_; }
  ScbModel& scb() { return scb_; }
  const ScbModel& scb() const { return scb_; }
  NvicModel& nvic() { return nvic_; }

  Environment& env() { return env_; }
  const Environment& env() const { return env_; }
  Faults& faults() { return faults_; }
  const Faults& faults() const { return faults_; }
  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }

  // --- Violations: things the firmware did that the hardware does not forbid by a flag but that
  // would go wrong on the real part (too few flash wait states, enabling the ADC before its
  // regulator settled ...). Models note them; tests and tools look at them.
  void note_violation(std::string what);
  const std::vector<std::string>& violations() const { return violations_; }
  std::uint64_t violation_count() const { return violation_count_; }

  // "ADC1 CR", "RCC CR bit 24 (bit-band)", "SCB SHP[11]", or the address in hex.
  std::string describe(std::uint32_t address) const;
  // "write ADC1 CR = 0x10000000 (4 bytes) at cycle 1234"
  std::string format(const Access& access) const;

 private:
  struct Route {
    Peripheral* peripheral = nullptr;
    std::uint32_t offset = 0;
  };
  // What sits in each 256-byte window of the ADC area: a converter, a common block or nothing.
  struct AdcSlot {
    Adc* adc = nullptr;
    AdcCommon* common = nullptr;
  };
  Route route(std::uint32_t address) const;
  std::optional<int> most_urgent_pending(int current_priority) const;
  bool read_routed(std::uint32_t address, unsigned size, std::uint32_t& value);
  bool write_routed(std::uint32_t address, unsigned size, std::uint32_t value);

  Clock clock_;
  Environment env_;
  Faults faults_;
  Trace trace_;
  Rcc rcc_;
  Flash flash_;
  Pwr pwr_;
  std::array<std::unique_ptr<Adc>, 4> adc_;
  std::array<std::unique_ptr<AdcCommon>, 2> common_;
  std::array<AdcSlot, 8> adc_window_{};
  SysTickModel systick_;
  ScbModel scb_;
  NvicModel nvic_;
  std::vector<std::string> violations_;  // the first kMaxViolations, for constant memory
  std::uint64_t violation_count_ = 0;
  static constexpr std::size_t kMaxViolations = 100;
};

}  // namespace chip
