// The core's system on the board: the chip model's exception state (pending, active, priorities,
// the masks the core hands over) and its SCB (VTOR, CCR, SHCSR, CPACR, the lazy FP state, the
// fault status). The chip is brought to the core's cycle before an exception is taken or
// returned from. A fault's cause and place are kept for the stop report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "board/board.h"
#include "board/chip_bus.h"
#include "chipmodel/chip.h"
#include "core/bus.h"
#include "core/cpu.h"
#include "elf/elf_file.h"

namespace board {

// The exceptions a debugger's stepping holds back: PendSV, SysTick and the external interrupts.
inline bool is_interrupt(int exception) {
  return exception == chip::exc::kPendSV || exception >= chip::exc::kSysTick;
}

class ChipSystem final : public core::System {
 public:
  ChipSystem(chip::Chip& chip, const ChipBus& bus, const elf::File& image, Stats& stats)
      : chip_(chip), bus_(bus), image_(image), stats_(stats) {}
  void attach(const core::Cpu& cpu) { cpu_ = &cpu; }

  std::optional<int> takeable(const core::Masks& masks) override;
  int execution_priority(const core::Masks& masks) override;
  int priority(int exception) override { return chip_.exception_priority(exception); }
  void activate(int exception) override;
  void deactivate() override;
  unsigned nesting() override { return static_cast<unsigned>(chip_.exceptions().nesting()); }
  int active() override { return chip_.exceptions().active(); }
  bool is_active(int exception) override { return chip_.exceptions().is_active(exception); }
  void pend(int exception) override { chip_.pend(exception); }

  std::uint32_t vtor() override { return chip_.scb().vtor(); }
  std::uint32_t ccr() override { return chip_.scb().ccr(); }
  std::uint32_t shcsr() override { return chip_.scb().shcsr(); }
  std::uint32_t cpacr() override { return chip_.scb().cpacr(); }
  std::uint32_t scr() override { return chip_.scb().scr(); }
  std::uint32_t fpccr() override { return chip_.scb().fpccr(); }
  std::uint32_t fpcar() override { return chip_.scb().fpcar(); }
  std::uint32_t fpdscr() override { return 0; }  // not modelled: the defaults, all zero
  void owe_lazy_state(std::uint32_t address) override { chip_.scb().owe_lazy_state(address); }
  void settle_lazy_state() override { chip_.scb().settle_lazy_state(); }
  void record_fault(const core::Fault& fault, std::uint32_t cfsr, std::uint32_t hfsr) override;

  // The last fault's cause and place: "undefined instruction by the instruction at main (0x...)".
  const std::string& last_fault() const { return last_fault_; }
  void set_last_fault(std::string text) { last_fault_ = std::move(text); }

  // While set, an interrupt (PendSV, SysTick, an external one) that would be taken is not, as a
  // debugger's stepping masks them; NMI and the faults are taken as ever.
  void mask_interrupts(bool on) { mask_interrupts_ = on; }
  // The exception takeable now, whatever the mask above.
  std::optional<int> unmasked_takeable(const core::Masks& masks);

 private:
  void sync();
  void hand_masks(const core::Masks& masks) {
    chip_.exceptions().set_masks({masks.primask, masks.faultmask, masks.basepri});
  }

  chip::Chip& chip_;
  const ChipBus& bus_;
  const elf::File& image_;
  Stats& stats_;
  const core::Cpu* cpu_ = nullptr;
  std::string last_fault_;
  bool mask_interrupts_ = false;
};

}  // namespace board
