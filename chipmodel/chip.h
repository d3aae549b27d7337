// The chip model: every modelled peripheral behind one bus, one virtual clock, the environment
// the analog parts see and the fault switches. The host build routes each firmware register
// access here through the host runtime; the virtual board routes the emulated CPU's MMIO here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "chipmodel/adc.h"
#include "chipmodel/adc_registers.h"
#include "chipmodel/clock.h"
#include "chipmodel/core.h"
#include "chipmodel/debug.h"
#include "chipmodel/environment.h"
#include "chipmodel/faults.h"
#include "chipmodel/flash.h"
#include "chipmodel/pwr.h"
#include "chipmodel/rcc.h"
#include "chipmodel/trace.h"
#include "chipmodel/violation.h"
#include "device/memory_map.h"

namespace chip {

class Chip {
 public:
  Chip();
  // A copy is a chip of its own in the same state: every model's registers, deadlines and
  // clock, the exception state, the environment, the fault switches, the trace and the
  // violations.
  Chip(const Chip& other);
  Chip& operator=(const Chip& other);

  // --- Bus: one CPU access. nullopt / false when no register is implemented at the address.
  // The access is recorded in the trace; it does not advance time (the caller does).
  std::optional<std::uint32_t> read(std::uint32_t address, unsigned size) {
    std::uint32_t value = 0;
    if (!load(address, size, value)) return std::nullopt;
    return value;
  }
  // A read that first advances time by `cycles`, as the host's bus makes them, when it reads a
  // converter's register (or its pair's CCR), nothing falls due by its end (no end of a sampling
  // or a conversion, no change of the clocks) and the trace is off: the clock steps and the
  // register is read, which is all that advance() and load() would do then. False, with
  // nothing done, for any other access.
  bool quiet_load(Cycles cycles, std::uint32_t address, unsigned size, std::uint32_t& value);
  // The same for a write: only of a converter's ISR flags other than EOSMP, which start and end
  // nothing.
  bool quiet_store(Cycles cycles, std::uint32_t address, unsigned size, std::uint32_t value);
  // The same two at the present time, the clock already brought to the access (the board's
  // core, whose accesses come at cycles of their own).
  bool quiet_load(std::uint32_t address, unsigned size, std::uint32_t& value);
  bool quiet_store(std::uint32_t address, unsigned size, std::uint32_t value);
  // The same read with the value in `value`, false when nothing is implemented there.
  bool load(std::uint32_t address, unsigned size, std::uint32_t& value) {
    if (!read_routed(address, size, value)) return false;
    if (trace_.enabled()) [[unlikely]]
      trace_.record({now(), address, static_cast<std::uint8_t>(size), false, value});
    return true;
  }
  bool write(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (!write_routed(address, size, value)) return false;
    if (trace_.enabled()) [[unlikely]]
      trace_.record({now(), address, static_cast<std::uint8_t>(size), true, value});
    return true;
  }
  // The hardware's side of a register (tests): no trace, no CPU rules.
  bool set_hardware(std::uint32_t address, std::uint32_t value);
  // Read without side effects on the trace (a test looking at a register). Reads that have side
  // effects in hardware (DR clearing EOC) still have them.
  std::optional<std::uint32_t> peek(std::uint32_t address);

  // --- A debugger's accesses, as a probe makes them through the debug port: bytes in the
  // register regions of the memory map (peripherals, the bit-band alias, the core's system
  // space, DWT, FPB; flash and SRAM are the caller's). The firmware did not make them: no
  // hardware rule is noted (an ADC register read while its clock is off reads 0 and breaks
  // nothing) and nothing goes into the trace. What a read does in hardware it does here too
  // (ADC DR clears EOC, DHCSR's sticky status bits clear), as it does on the chip when a probe
  // reads. A word inside a region where no register is implemented reads 0 and ignores writes
  // (a probe's view of a reserved word); the firmware's own access there stays a bus error.
  // False when a byte lies outside the register regions (nothing is then written).
  //
  // Reads: each word the bytes touch is read once, as a word.
  bool debug_read(std::uint32_t address, std::span<std::uint8_t> out);
  // One register of `size` bytes (1, 2 or 4) at `address`.
  std::optional<std::uint32_t> debug_read(std::uint32_t address, unsigned size);
  // Writes: a whole word as a word; a byte or an aligned halfword at its own width where its
  // register takes that width, else into the word read, changed and written back.
  bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  bool debug_write(std::uint32_t address, unsigned size, std::uint32_t value);
  // A debugger's access is in progress (violations are not noted meanwhile).
  bool debugger_access() const { return debugger_access_; }

  // The core's side of the debug registers (chipmodel/debug.h): the virtual board sets one, the
  // host build has none. Not part of the chip's state: a copy keeps its own.
  void set_debug_port(DebugPort* port) { debug_port_ = port; }
  DebugPort* debug_port() const { return debug_port_; }

  // --- Time.
  Cycles now() const { return clock_.cycles(); }
  Picos picos() const { return clock_.picos(); }
  std::uint64_t millis() const { return clock_.picos() / kPicosPerMilli; }
  void advance(Cycles n) { clock_.advance(n, rcc_.hclk_hz()); }
  // Brings the chip to cycle `t` (nothing when it is there already) in one step of whatever
  // length: for a caller whose steps differ from one to the next.
  void advance_to(Cycles t) {
    if (t > now()) clock_.advance_varying(t - now(), rcc_.hclk_hz());
  }
  // CPU cycles at the current HCLK until physical time `t`.
  Cycles cycles_until(Picos t) const { return clock_.cycles_until(t, rcc_.hclk_hz()); }
  std::uint32_t hclk_hz() const { return rcc_.hclk_hz(); }
  // The next CPU cycle at which an exception can become pending without any bus access
  // (SysTick reaching zero), or nullopt.
  std::optional<Cycles> next_event() const;

  // --- Exceptions (numbers as vector slots, chip::exc): the state of every exception, and what
  // may be taken now.
  Exceptions& exceptions() { return exceptions_; }
  const Exceptions& exceptions() const { return exceptions_; }
  // The pending exception that would pre-empt code running at `current_priority` (256 for
  // thread mode with nothing active), most urgent first; nullopt if none.
  std::optional<int> pending_exception(int current_priority = kThreadPriority) const {
    if (!exception_pending()) return std::nullopt;
    return exceptions_.most_urgent(current_priority);
  }
  // Some exception is pending, whatever its priority. Asked after every access, and nearly
  // always false: a few compares.
  bool exception_pending() const {
    const bool svc = exceptions_.svc_pending(), nmi = scb_.nmi_pending(),
               pendsv = scb_.pendsv_pending(), tick = systick_.pending_at(now());
    return svc | nmi | pendsv | tick;
  }
  // Group priority of an exception as the core compares them (NMI -2, HardFault -1).
  int exception_priority(int exception) const { return exceptions_.priority(exception); }
  void pend(int exception) { exceptions_.pend(exception); }
  // The pending state is cleared (the exception is not taken).
  void acknowledge(int exception) { exceptions_.clear_pending(exception); }

  // --- Reset. A system reset (the core asks for one by AIRCR SYSRESETREQ) puts the peripherals
  // and the exception state back as at power-on, except the backup domain and the debug logic
  // (DHCSR, DEMCR, DFSR, DWT, FPB: only DHCSR's S_RESET_ST tells of it); time goes on.
  bool reset_requested() const { return scb_.reset_requested(); }
  void system_reset();

  // The RCC's clocks change now (a register write, a change that falls due): the converters
  // count up to now at the rates they had. Called again after the change, they take the new
  // rates from now.
  void clocks_changing();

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
  DebugModel& debug() { return debug_; }
  const DebugModel& debug() const { return debug_; }
  DwtModel& dwt() { return dwt_; }
  const DwtModel& dwt() const { return dwt_; }
  FpbModel& fpb() { return fpb_; }

  Environment& env() { return env_; }
  const Environment& env() const { return env_; }
  Faults& faults() { return faults_; }
  const Faults& faults() const { return faults_; }
  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }

  // --- Violations: accesses that break one of the hardware's rules (chipmodel/violation.h).
  // Models note them at the moment of the access; tests and the programs look at them.
  void note_violation(Rule rule, std::string where, std::string detail);
  // The first kMaxViolations noted, in order.
  const std::vector<Violation>& violations() const { return violations_; }
  std::uint64_t violation_count() const { return violation_count_; }
  // How many rules have been broken, each rule counted once per register.
  std::size_t rules_broken() const { return broken_.size(); }
  // Told of each violation as it is noted; `first` when its rule had not been broken at that
  // register before.
  using ViolationListener = std::function<void(const Violation& violation, bool first)>;
  void on_violation(ViolationListener listener) { listener_ = std::move(listener); }

  // "ADC1 CR", "RCC CR bit 24 (bit-band)", "SCB SHP[11]", or the address in hex.
  std::string describe(std::uint32_t address) const;
  // "write ADC1 CR = 0x10000000 (4 bytes) at cycle 1234"
  std::string format(const Access& access) const;

 private:
  struct Route {
    Peripheral* peripheral = nullptr;
    std::uint32_t offset = 0;
    std::uint8_t widths = memory_map::kAnyWidth;  // the access widths the region takes
    bool by_word = false;  // the model takes words: narrower accesses are served from them
    // An access of a width the region takes, aligned to it: anything else is a bus error.
    bool takes(std::uint32_t address, unsigned size) const {
      return (widths & size) != 0 && (address & (size - 1)) == 0;
    }
  };
  // What sits in each 256-byte window of the ADC area: a converter, a common block or nothing.
  struct AdcSlot {
    Adc* adc = nullptr;
    AdcCommon* common = nullptr;
  };
  Route route(std::uint32_t address) const;
  // The converters' windows, the busiest registers, straight from the address without a
  // virtual call; everything else out of line.
  const AdcSlot* adc_slot(std::uint32_t address) const {
    const std::uint32_t at = address - memory_map::kAdc.base;
    return at < memory_map::kAdc.size ? &adc_window_[at >> 8] : nullptr;
  }
  bool read_routed(std::uint32_t address, unsigned size, std::uint32_t& value) {
    const AdcSlot* slot = adc_slot(address);
    if (!slot) return read_other(address, size, value);
    if (slot->adc) [[likely]]
      return slot->adc->load(address & 0xFFu, size, value);
    return slot->common && slot->common->load(address & 0xFFu, size, value);
  }
  bool write_routed(std::uint32_t address, unsigned size, std::uint32_t value) {
    const AdcSlot* slot = adc_slot(address);
    if (!slot) return write_other(address, size, value);
    if (slot->adc) [[likely]]
      return slot->adc->write(address & 0xFFu, size, value);
    return slot->common && slot->common->write(address & 0xFFu, size, value);
  }
  bool read_other(std::uint32_t address, unsigned size, std::uint32_t& value);
  bool write_other(std::uint32_t address, unsigned size, std::uint32_t value);
  // A debugger's read or write of the word at `word` (aligned): 0 / ignored where nothing is.
  std::uint32_t debug_word(std::uint32_t word);
  // Marks the accesses made while it lives as the debugger's.
  class DebuggerAccess;
  // The converter's window of a quiet access at `at` past the ADC area's base, with the time at
  // its end in `step`: an access of a word with the trace off, no switch of SYSCLK waiting, the
  // pair's bus clock on, the same step at the same rate as the last. nullptr otherwise.
  const AdcSlot* quiet_window(Cycles cycles, std::uint32_t at, unsigned size,
                              Clock::Step& step) const;
  // The same without the step: the window of a quiet access at the present time.
  const AdcSlot* quiet_slot(std::uint32_t at, unsigned size) const;
  // The quiet read or write in `slot` at the time `when`; false, with nothing done, when it
  // is not quiet.
  bool quiet_read_slot(const AdcSlot& slot, std::uint32_t offset, Picos when, std::uint32_t& value);
  bool quiet_write_slot(const AdcSlot& slot, std::uint32_t offset, Picos when, std::uint32_t value);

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
  static_assert(memory_map::kAdc.size == 8 * 0x100u, "one window of 256 bytes per slot");
  SysTickModel systick_;
  ScbModel scb_;
  NvicModel nvic_;
  DwtModel dwt_{*this};  // before the debug registers, which tell it of DEMCR.TRCENA
  DebugModel debug_{*this};
  FpbModel fpb_;
  DebugPort* debug_port_ = nullptr;
  bool debugger_access_ = false;
  Exceptions exceptions_{*this};
  std::vector<Violation> violations_;  // the first kMaxViolations, for constant memory
  std::uint64_t violation_count_ = 0;
  std::set<std::pair<Rule, std::string>> broken_;
  ViolationListener listener_;
  static constexpr std::size_t kMaxViolations = 100;
};

// --- The converters' path of every access, inline where the bus is: it needs the whole chip.

inline bool Adc::bus_clock() const {
  return chip_->rcc().adc_bus_clock(pair());
}

inline void Adc::sync() {
  if (chip_->picos() < quiet_until_ && chip_->rcc().clock_generation() == clock_generation_) return;
  catch_up();
}

inline bool Adc::quiet_load(std::uint32_t offset, Picos at, std::uint64_t generation,
                            std::uint32_t& value) {
  const bool known = adc_regs::implemented(offset);
  if (!known | (at >= quiet_until_) | (generation != clock_generation_)) return false;
  value = read_register(offset);
  return true;
}

inline const Chip::AdcSlot* Chip::quiet_slot(std::uint32_t at, unsigned size) const {
  const bool traced = trace_.enabled(), waiting = rcc_.switch_waiting();
  if ((at >= memory_map::kAdc.size) | (size != 4) | traced | waiting) return nullptr;
  const unsigned window = at >> 8;
  // Windows 0-3 are the first pair's, 4-7 the second's.
  if (!rcc_.adc_bus_clock(static_cast<int>(window >> 2))) return nullptr;
  return &adc_window_[window];
}

inline const Chip::AdcSlot* Chip::quiet_window(Cycles cycles, std::uint32_t at, unsigned size,
                                               Clock::Step& step) const {
  const AdcSlot* slot = quiet_slot(at, size);
  if (!slot || !clock_.same_step(cycles, rcc_.hclk_hz(), step)) return nullptr;
  return slot;
}

inline bool Chip::quiet_read_slot(const AdcSlot& slot, std::uint32_t offset, Picos when,
                                  std::uint32_t& value) {
  if (slot.adc) return slot.adc->quiet_load(offset, when, rcc_.clock_generation(), value);
  if (slot.common && offset == AdcCommon::kCcr) {
    value = slot.common->ccr();
    return true;
  }
  return false;
}

inline bool Chip::quiet_write_slot(const AdcSlot& slot, std::uint32_t offset, Picos when,
                                   std::uint32_t value) {
  return slot.adc && slot.adc->quiet_store(offset, when, rcc_.clock_generation(), value);
}

inline bool Chip::quiet_load(Cycles cycles, std::uint32_t address, unsigned size,
                             std::uint32_t& value) {
  const std::uint32_t at = address - memory_map::kAdc.base;
  Clock::Step step;
  const AdcSlot* slot = quiet_window(cycles, at, size, step);
  if (!slot || !quiet_read_slot(*slot, at & 0xFFu, step.picos, value)) return false;
  clock_.take(cycles, step);
  return true;
}

inline bool Chip::quiet_store(Cycles cycles, std::uint32_t address, unsigned size,
                              std::uint32_t value) {
  const std::uint32_t at = address - memory_map::kAdc.base;
  Clock::Step step;
  const AdcSlot* slot = quiet_window(cycles, at, size, step);
  if (!slot || !quiet_write_slot(*slot, at & 0xFFu, step.picos, value)) return false;
  clock_.take(cycles, step);
  return true;
}

inline bool Chip::quiet_load(std::uint32_t address, unsigned size, std::uint32_t& value) {
  const std::uint32_t at = address - memory_map::kAdc.base;
  const AdcSlot* slot = quiet_slot(at, size);
  return slot && quiet_read_slot(*slot, at & 0xFFu, picos(), value);
}

inline bool Chip::quiet_store(std::uint32_t address, unsigned size, std::uint32_t value) {
  const std::uint32_t at = address - memory_map::kAdc.base;
  const AdcSlot* slot = quiet_slot(at, size);
  return slot && quiet_write_slot(*slot, at & 0xFFu, picos(), value);
}

inline bool Adc::quiet_store(std::uint32_t offset, Picos at, std::uint64_t generation,
                             std::uint32_t value) {
  if ((offset != adc_regs::kIsr) | ((value & adc_regs::kEosmp) != 0) | (at >= quiet_until_) |
      (generation != clock_generation_))
    return false;
  reg(adc_regs::kIsr) &= ~(value & adc_regs::kIsrFlags);
  return true;
}

inline bool Adc::load(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  const adc_regs::RegisterInfo* info = adc_regs::find_register(offset);
  if (size != 4 || info == nullptr) [[unlikely]]
    return false;
  if (!bus_clock()) [[unlikely]]
    return load_unclocked(info->name, value);
  sync();
  value = read_register(offset);
  return true;
}

}  // namespace chip
