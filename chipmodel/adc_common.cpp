/*
 * Register access for the block two converters share. CCR is the only register value stored here;
 * CSR is put together from both converters' ISR at each read. CPU writes and test set-ups of CCR
 * both go through set_ccr, which brings the pair up to date on either side of the change.
 */
#include "chipmodel/adc.h"

#include <algorithm>

#include "chipmodel/adc_registers.h"
#include "chipmodel/chip.h"

namespace chip {

using namespace adc_regs;

// --- The common block of a pair --------------------------------------------------------------

namespace {
constexpr std::uint32_t kCsr = 0x0, kCdr = 0xC;
}

void AdcCommon::reset() {
  ccr_ = 0;
  tsen_since_ = 0;
  tsen_settled_ = false;
  // The converters' clock may have changed with CKMODE.
  chip_->adc(2 * pair_ + 1).clock_changed();
  chip_->adc(2 * pair_ + 2).clock_changed();
}

void AdcCommon::set_ccr(std::uint32_t value, bool settled) {
  Adc& master = chip_->adc(2 * pair_ + 1);
  Adc& slave = chip_->adc(2 * pair_ + 2);
  // Both converters run up to now at the clock they had.
  master.sync();
  slave.sync();
  value &= kCcrBits;
  // A CKMODE put in place by set_hardware (settled) is not noted.
  if (!settled && ((value ^ ccr_) & kCkmode) && (master.adc_enabled() || slave.adc_enabled())) {
    chip_->note_violation(Rule::AdcClockModeEnabled, std::string(name()) + " CCR",
                          "CKMODE changed while a converter of the pair is enabled");
  }
  // Only TSEN going from 0 to 1 starts the settling time. With a settle of 10 us, TSEN set at 0 us
  // and CCR rewritten at 8 us with TSEN still 1, the sensor is ready at 10 us, not 18.
  if (!(value & kTsen)) {
    tsen_settled_ = false;
  } else if (!(ccr_ & kTsen)) {
    tsen_since_ = chip_->picos();
    tsen_settled_ = settled;
  }
  // Stored only after the syncs above: the converters read CKMODE from here, so an earlier store
  // would count past time at the new rate.
  ccr_ = value;
  // ... and from now on at the clock the new CKMODE gives them.
  master.clock_changed();
  slave.clock_changed();
  master.sync();
  slave.sync();
}

std::optional<std::uint32_t> AdcCommon::read(std::uint32_t offset, unsigned size) {
  std::uint32_t value = 0;
  if (!load(offset, size, value)) return std::nullopt;
  return value;
}

bool AdcCommon::load(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  if (size != 4 || (offset != kCsr && offset != kCcr && offset != kCdr)) return false;
  // Still true: the register exists, it just reads 0 without its clock.
  if (!chip_->rcc().adc_bus_clock(pair_)) [[unlikely]] {
    note_unclocked(*chip_, name(), register_name(offset), false, pair_);
    value = 0;
    return true;
  }
  switch (offset) {
    case kCsr:
      // The slave's EOC, bit 2 of its ISR, shows up in bit 18.
      value = (chip_->adc(2 * pair_ + 1).isr_now() & kIsrFlags) |
              ((chip_->adc(2 * pair_ + 2).isr_now() & kIsrFlags) << 16);
      break;
    case kCcr:
      value = ccr_;
      break;
    default:
      value = 0;  // CDR: dual mode is not modelled
      break;
  }
  return true;
}

bool AdcCommon::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size != 4 || (offset != kCsr && offset != kCcr && offset != kCdr)) return false;
  if (!chip_->rcc().adc_bus_clock(pair_)) [[unlikely]] {
    note_unclocked(*chip_, name(), register_name(offset), true, pair_);
    return true;
  }
  if (offset == kCcr) set_ccr(value, false);  // CSR and CDR are read-only
  return true;
}

bool AdcCommon::set_hardware(std::uint32_t offset, std::uint32_t value) {
  if (offset != kCcr) return false;
  set_ccr(value, true);
  return true;
}

std::string AdcCommon::register_name(std::uint32_t offset) const {
  switch (offset) {
    case kCsr:
      return "CSR";
    case kCcr:
      return "CCR";
    case kCdr:
      return "CDR";
    default:
      return {};
  }
}

}  // namespace chip
