#include "chipmodel/flash.h"

#include <string>

#include "chipmodel/chip.h"

namespace chip {

namespace {
constexpr std::uint32_t kAcr = 0x00;
constexpr std::uint32_t kLatency = 0x07, kHlfcya = 0x08, kPrftbe = 0x10, kPrftbs = 0x20;
constexpr std::uint32_t kMaxLatency = 2;  // 3..7 are reserved
}  // namespace

void Flash::reset() {
  acr_ = kPrftbe | kPrftbs;
}

std::optional<std::uint32_t> Flash::read(std::uint32_t offset, unsigned size) {
  if (offset != kAcr || size != 4) return std::nullopt;
  return acr_;
}

bool Flash::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (offset != kAcr || size != 4) return false;
  std::uint32_t next = value & (kLatency | kHlfcya | kPrftbe);
  if (next & kPrftbe) next |= kPrftbs;  // the prefetch status follows its enable
  // A broken interface keeps its wait states whatever is written. A reserved value reads back
  // as written like any other, and is noted: the part gives it no meaning.
  if (chip_->faults().active(Fault::Latency)) {
    next = (next & ~kLatency) | (acr_ & kLatency);
  } else if ((next & kLatency) > kMaxLatency) {
    chip_->note_violation(Rule::LatencyReserved, "FLASH ACR",
                          "LATENCY " + std::to_string(next & kLatency) + " is reserved");
  }
  const bool latency_changed = ((acr_ ^ next) & kLatency) != 0;
  acr_ = next;
  if (latency_changed) chip_->rcc().check_limits("FLASH ACR");
  return true;
}

bool Flash::set_hardware(std::uint32_t offset, std::uint32_t value) {
  if (offset != kAcr) return false;
  acr_ = value & (kLatency | kHlfcya | kPrftbe | kPrftbs);
  chip_->rcc().check_limits({}, false);
  return true;
}

std::string Flash::register_name(std::uint32_t offset) const {
  return offset == kAcr ? "ACR" : std::string{};
}

}  // namespace chip
