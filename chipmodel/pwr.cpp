#include "chipmodel/pwr.h"

#include "chipmodel/chip.h"

namespace chip {

namespace {
constexpr std::uint32_t kCr = 0x00;
// LPDS, PDDS, PVDE, PLS, DBP are stored; CWUF and CSBF (bits 2, 3) are actions that read 0.
constexpr std::uint32_t kDbp = 0x100u;
constexpr std::uint32_t kStored = 0x003u | 0x010u | 0x0E0u | kDbp;
}  // namespace

void Pwr::reset() {
  cr_ = 0;
}

std::optional<std::uint32_t> Pwr::read(std::uint32_t offset, unsigned size) {
  if (offset != kCr || size != 4) return std::nullopt;
  return cr_;
}

bool Pwr::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (offset != kCr || size != 4) return false;
  if (!chip_->rcc().pwr_clock()) {
    // No interface clock: the write is lost.
    if ((value & kStored) != cr_) {
      chip_->note_violation(Rule::PwrInterfaceClock, "PWR CR",
                            "written while RCC APB1ENR PWREN is 0: lost");
    }
    return true;
  }
  std::uint32_t next = value & kStored;
  // A broken protection latch: DBP does not set.
  if (chip_->faults().active(Fault::Dbp)) next = (next & ~kDbp) | (cr_ & kDbp);
  cr_ = next;
  return true;
}

bool Pwr::set_hardware(std::uint32_t offset, std::uint32_t value) {
  if (offset != kCr) return false;
  cr_ = value & kStored;
  return true;
}

std::string Pwr::register_name(std::uint32_t offset) const {
  return offset == kCr ? "CR" : std::string{};
}

}  // namespace chip
