/*
 * Models a converter's control logic: which CR requests it takes, when they finish, and what is
 * noted when the firmware breaks a rule. A firmware write goes through write() to write_cr(),
 * which sets request bits and starts deadlines; run_events() clears those bits once the deadlines
 * are reached. ready_ records that the converter has stabilised, apart from the ADRDY flag, which
 * the firmware can clear. set_hardware() skips the firmware's rules but keeps the deadlines in
 * step with the bits. Both routes call sync() before they change a register, and plan again
 * afterwards where the change can move an event.
 */
#include "chipmodel/adc.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "chipmodel/adc_registers.h"
#include "chipmodel/chip.h"

namespace chip {

using namespace adc_regs;

namespace {

// "10", "00", "01" as ADVREGEN reads.
std::string regulator_code(std::uint32_t code) {
  return std::string(1, (code & 2u) ? '1' : '0') + ((code & 1u) ? '1' : '0');
}

// "ADCAL is", "ADSTART and ADSTP are": the request bits of CR set in `bits`.
std::string cr_bits_text(std::uint32_t bits) {
  constexpr std::pair<std::uint32_t, const char*> kNames[] = {
      {kAdcal, "ADCAL"},     {kAdstp, "ADSTP"},       {kJadstp, "JADSTP"},
      {kAdstart, "ADSTART"}, {kJadstart, "JADSTART"}, {kAddis, "ADDIS"}};
  std::vector<const char*> set;
  for (const auto& [bit, name] : kNames) {
    if (bits & bit) set.push_back(name);
  }
  std::string text;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i > 0) text += i + 1 == set.size() ? " and " : ", ";
    text += set[i];
  }
  return text + (set.size() > 1 ? " are" : " is");
}

}  // namespace

// An access while the pair's bus clock is off. Out of line: the message is built only then,
// away from the path every access takes.
void adc_regs::note_unclocked(Chip& chip, std::string_view block, std::string_view reg, bool write,
                              int pair) {
  chip.note_violation(Rule::AdcBusClock, std::string(block) + " " + std::string(reg),
                      std::string(write ? "written" : "read") +
                          " while the bus clock is off (RCC AHBENR " +
                          (pair == 0 ? "ADC12EN" : "ADC34EN") + ")");
}

// ---------------------------------------------------------------------------------------------
// Converter

Adc::Adc(Chip& chip, int number)
    : chip_(chip), number_(number), name_("ADC" + std::to_string(number)) {
  reset();
}

// Also run by the constructor. The voltages given to set_input_voltage() are left alone, so they
// outlast a reset.
void Adc::reset() {
  regs_.fill(0);
  reg(kCr) = kRegulatorOff << kAdvregenPos;
  half_ = rate_half_ = rate_rem_ = 0;
  rate_picos_ = chip_->picos();
  rate_num_ = 0;  // the rate in force is looked up at the first access
  rate_den_ = 1;
  start_counting_from_rate_change();
  regulator_ready_at_.reset();
  quiet_until_ = 0;
  enable_ = disable_ = stop_ = jstop_ = calibration_ = Deadline{};
  calibrating_diff_ = false;
  ready_ = false;
  run_ = RegularRun{};
  next_index_ = 0;
  ts_sampling_noted_ = ts_settling_noted_ = false;
}

AdcCommon& Adc::common() const {
  return chip_->adc_common(pair());
}

bool Adc::fault(Fault which) const {
  return chip_->faults().active(which);
}

void Adc::set_input_voltage(int channel, std::optional<double> volts) {
  if (channel >= 1 && channel <= 15) inputs_[static_cast<std::size_t>(channel)] = volts;
}

// --- What happens by itself -------------------------------------------------------------------

void Adc::run_events() {
  // The order matters: an enable that is due sets ready_ before the conversions run, and the
  // conversions run before a due stop takes ADSTART away. A fault only holds its step back: the
  // deadline stays pending and the CR bit stays set, so the step completes on a later call if the
  // fault has gone.
  std::uint32_t& cr = reg(kCr);
  if (calibration_.pending() && !fault(Fault::Cal) && reached(calibration_)) finish_calibration();
  if (enable_.pending() && !fault(Fault::Adrdy) && reached(enable_)) {
    reg(kIsr) |= kAdrdy;
    ready_ = true;
    enable_ = {};
  }
  run_conversions();
  if (stop_.pending() && !fault(Fault::Adstp) && reached(stop_)) {
    cr &= ~(kAdstart | kAdstp);
    stop_ = {};
  }
  if (jstop_.pending() && !fault(Fault::Adstp) && reached(jstop_)) {
    cr &= ~(kJadstart | kJadstp);
    jstop_ = {};
  }
  if (disable_.pending() && !fault(Fault::Addis) && reached(disable_)) {
    cr &= ~(kAden | kAddis);
    reg(kIsr) &= ~kAdrdy;
    ready_ = false;
    disable_ = {};
  }
}

// --- CPU writes to CR --------------------------------------------------------------------------

void Adc::write_cr(std::uint32_t value) {
  std::uint32_t& cr = reg(kCr);
  if (!fault(Fault::Regulator)) {
    // 10 (off) <-> 00 <-> 01 (on), one step per write.
    const std::uint32_t from = (cr & kAdvregen) >> kAdvregenPos;
    const std::uint32_t to = (value & kAdvregen) >> kAdvregenPos;
    // From 10 (off), a write of 01 is no step: the field stays 10 and the write is noted. It takes
    // 00 first, then 01. A write of 11 is dropped without a note, and writing 01 again while on is
    // no step either, so it does not restart the start-up time.
    const bool step = (from == 0 && (to == kRegulatorOn || to == kRegulatorOff)) ||
                      (to == 0 && (from == kRegulatorOn || from == kRegulatorOff));
    if (step) {
      if (from == kRegulatorOn && (cr & (kAden | kAdcal))) {
        power_down();
        // Firmware often writes CR back with ADEN still 1. Without this mask the same write would
        // enable the converter again just after it lost its supply.
        value &= ~(kAden | kAddis | kAdstart | kJadstart | kAdstp | kJadstp | kAdcal);
      }
      cr = (cr & ~kAdvregen) | (to << kAdvregenPos);
      if (to == kRegulatorOn) {
        regulator_ready_at_ = chip_->picos() + timings_.regulator_startup;
      } else {
        regulator_ready_at_.reset();
      }
    } else if (from != to && to != 3) {
      chip_->note_violation(Rule::AdcRegulatorStep, name_ + " CR",
                            "ADVREGEN " + regulator_code(from) + " to " + regulator_code(to) +
                                " without passing 00: ignored");
    }
  }
  // Frozen while a calibration runs. It is updated before ADCAL is looked at, so one write of
  // ADCAL and ADCALDIF calibrates the differential inputs.
  if (!(cr & kAdcal)) cr = (cr & ~kAdcaldif) | (value & kAdcaldif);

  // Request bits act only when written as 1; a 0 cancels nothing. A stop needs a conversion under
  // way, with no stop or disable already pending, and is otherwise ignored without a note.
  if ((value & kAdstp) && (cr & (kAdstart | kAdstp | kAddis)) == kAdstart) stop_regular();
  if ((value & kJadstp) && (cr & (kJadstart | kJadstp | kAddis)) == kJadstart) stop_injected();
  if ((value & kAdcal) && !(cr & (kAden | kAdcal))) {
    start_calibration();
  } else if ((value & kAdcal) && !(cr & kAdcal)) {
    chip_->note_violation(Rule::AdcCalibrationEnabled, name_ + " CR",
                          "ADCAL written while ADEN is 1: ignored, CALFACT keeps its factor");
  }
  constexpr std::uint32_t kEnableBlockers =
      kAddis | kAdstart | kJadstart | kAdstp | kJadstp | kAdcal;
  // This tests CR as the lines above left it. One write of ADCAL and ADEN to an idle, disabled
  // converter starts the calibration first, then finds ADCAL set, so the enable is refused and
  // noted.
  if ((value & kAden) && !(cr & (kAden | kEnableBlockers))) {
    start_enable();
  } else if ((value & kAden) && !(cr & kAden)) {
    chip_->note_violation(Rule::AdcEnableBusy, name_ + " CR",
                          "ADEN written while " + cr_bits_text(cr & kEnableBlockers) +
                              ": ignored, the converter stays disabled");
  }
  // JADSTP leaves JADSTART set until the stop's deadline is reached, so a disable written together
  // with the stop is still refused. Firmware has to wait for the start bits to read 0.
  if ((value & kAddis) && (cr & (kAden | kAddis | kAdstart | kJadstart)) == kAden) {
    start_disable();
  } else if ((value & kAddis) && !(cr & kAddis)) {
    chip_->note_violation(Rule::AdcDisableRefused, name_ + " CR",
                          (cr & kAden)
                              ? "ADDIS written while " + cr_bits_text(cr & (kAdstart | kJadstart)) +
                                    ": ignored, the conversions go on"
                              : std::string("ADDIS written while ADEN is 0: ignored"));
  }
  // Starting needs a converter that is enabled and has stabilised; the ISR ADRDY flag that
  // reports it may have been cleared by the firmware.
  const bool ready = (cr & (kAden | kAddis)) == kAden && ready_;
  // A write that sets ADEN and ADSTART together only enables: ready_ is still false here, and the
  // start is dropped without a note.
  if ((value & kAdstart) && ready && !(cr & kAdstart)) start_regular();
  if ((value & kJadstart) && ready && !(cr & kJadstart)) cr |= kJadstart;
}

bool Adc::regulator_ready() const {
  return ((reg(kCr) & kAdvregen) >> kAdvregenPos) == kRegulatorOn && regulator_ready_at_ &&
         chip_->picos() >= *regulator_ready_at_;
}

// Notes an enable or calibration that the regulator is not ready for.
void Adc::check_regulator(const char* what) {
  // Only notes the broken rule and refuses nothing; the callers go on and choose the deadline
  // themselves.
  if (((reg(kCr) & kAdvregen) >> kAdvregenPos) != kRegulatorOn || !regulator_ready_at_) {
    chip_->note_violation(Rule::AdcRegulatorOff, name_ + " CR",
                          std::string(what) + " with its voltage regulator off");
    return;
  }
  if (!regulator_ready()) {
    // Works back from the ready time to the moment of switching on. With a start-up time of 10 us
    // and a regulator ready at 60 us, it was switched on at 50 us, so a calibration at 53 us is
    // reported as 3 us after. The min() calls keep both differences from going below zero.
    const Picos switched_on =
        *regulator_ready_at_ - std::min(*regulator_ready_at_, timings_.regulator_startup);
    const Picos since = chip_->picos() - std::min(chip_->picos(), switched_on);
    chip_->note_violation(Rule::AdcRegulatorSettling, name_ + " CR",
                          std::string(what) + " " + duration(since) +
                              " after its voltage regulator was switched on (it needs " +
                              duration(timings_.regulator_startup) + ")");
  }
}

// The regulator leaves 01 under an enabled or calibrating converter: it loses its supply and
// stops where it is, as if it had never been enabled; a calibration under way leaves CALFACT as
// it was.
void Adc::power_down() {
  // Comes first because its text depends on ADCAL, which the next statement clears.
  chip_->note_violation(Rule::AdcRegulatorRemoved, name_ + " CR",
                        std::string("ADVREGEN 01 to 00 while the converter is ") +
                            ((reg(kCr) & kAdcal) ? "calibrating" : "enabled") +
                            ": the converter stops");
  reg(kCr) &= ~(kAden | kAddis | kAdstart | kJadstart | kAdstp | kJadstp | kAdcal);
  reg(kIsr) &= ~kAdrdy;
  ready_ = false;
  run_.converting = false;
  // Drops the deadlines along with the bits; an enable left pending would later raise ADRDY on a
  // converter that has no supply.
  enable_ = disable_ = stop_ = jstop_ = calibration_ = Deadline{};
}

// ADEN reads 1 at once, while ADRDY and ready_ follow from run_events(). A regulator that is still
// settling is noted but gets the normal enable time; one that is off gets a deadline of kind
// Never.
void Adc::start_enable() {
  reg(kCr) |= kAden;
  check_regulator("enabled");
  const bool powered = ((reg(kCr) & kAdvregen) >> kAdvregenPos) == kRegulatorOn;
  enable_ = powered ? after(timings_.enable_cycles, timings_.enable_time)
                    : Deadline{Deadline::Kind::Never, 0};
}

void Adc::start_disable() {
  // ADEN and ADDIS both stay 1 until the deadline is reached, and ADDIS blocks new starts
  // meanwhile.
  reg(kCr) |= kAddis;
  enable_ = {};  // a converter switched off before it was ready never becomes ready
  disable_ = after(timings_.disable_cycles, timings_.disable_time);
}

void Adc::start_calibration() {
  std::uint32_t& cr = reg(kCr);
  cr |= kAdcal;
  // Remembered for finish_calibration(), since set_cr_hardware() can change ADCALDIF while the
  // calibration runs.
  calibrating_diff_ = (cr & kAdcaldif) != 0;
  check_regulator("calibrated");
  if (((cr & kAdvregen) >> kAdvregenPos) != kRegulatorOn) {
    calibration_ = {Deadline::Kind::Never, 0};
  } else if (fault(Fault::CalSlow)) {
    calibration_ = {Deadline::Kind::Physical, chip_->picos() + timings_.slow_calibration};
  } else {
    calibration_ = after(timings_.calibration_cycles, timings_.calibration_time);
  }
}

void Adc::finish_calibration() {
  reg(kCr) &= ~kAdcal;
  std::uint32_t& calfact = reg(kCalfact);
  // Replaces only the factor of the mode that was calibrated; the other keeps its value, so both
  // can be calibrated in turn.
  if (calibrating_diff_) {
    calfact = (calfact & ~(kCalfactS << kCalfactDPos)) |
              ((chip_->env().calfactor_diff & kCalfactS) << kCalfactDPos);
  } else {
    calfact = (calfact & ~kCalfactS) | (chip_->env().calfactor_single & kCalfactS);
  }
  calibration_ = {};
}

void Adc::stop_injected() {
  reg(kCr) |= kJadstp;
  jstop_ = after(timings_.stop_cycles, timings_.stop_time);
}

// Puts a whole CR value in place without the rules of write_cr(), then makes the hidden state
// agree with it. A deadline whose bit is now 0 is dropped. A request bit newly set this way gets
// no deadline, so it does not complete by itself.
void Adc::set_cr_hardware(std::uint32_t value) {
  std::uint32_t& cr = reg(kCr);
  const std::uint32_t old = cr;
  cr = value;
  const bool on = ((value & kAdvregen) >> kAdvregenPos) == kRegulatorOn;
  if (!on) {
    regulator_ready_at_.reset();
  } else if (((old & kAdvregen) >> kAdvregenPos) != kRegulatorOn || !regulator_ready_at_) {
    // A regulator switched on this way is ready at once. One that was already starting up keeps
    // its ready time.
    regulator_ready_at_ = chip_->picos();
  }
  if (!(value & kAden)) {
    enable_ = disable_ = {};
    // An enable still pending is left to finish in its own time; only without one does ADEN mean
    // ready here.
    ready_ = false;
  } else if (!enable_.pending()) {
    ready_ = true;  // enabled this way, it has stabilised
  }
  if (!(value & kAddis)) disable_ = {};
  if (!(value & kAdstart)) {
    run_.converting = false;
  } else if (!(old & kAdstart)) {
    run_ = RegularRun{};  // held: converts nothing until stopped
    run_.first_index = next_index_;
  }
  if (!(value & kAdstp)) stop_ = {};
  if (!(value & kJadstp)) jstop_ = {};
  if (!(value & kAdcal)) calibration_ = {};
}

// --- Bus ---------------------------------------------------------------------------------------

std::optional<std::uint32_t> Adc::read(std::uint32_t offset, unsigned size) {
  std::uint32_t value = 0;
  if (!load(offset, size, value)) return std::nullopt;
  return value;
}

bool Adc::load_unclocked(const char* reg, std::uint32_t& value) {
  // The read succeeds with 0 and a note, rather than failing as an access to an unknown register
  // does.
  note_unclocked(*chip_, name_, reg, false, pair());
  value = 0;
  return true;
}

bool Adc::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const RegisterInfo* info = find_register(offset);
  // False means the access itself is refused: not a full word, or no such register. A write with
  // the bus clock off returns true, but changes nothing beyond the note.
  if (size != 4 || info == nullptr) return false;
  if (!bus_clock()) [[unlikely]] {
    note_unclocked(*chip_, name_, info->name, true, pair());
    return true;
  }
  // Has to precede the switch: write_cr() decides by CR bits and ready_, which must be up to date
  // by then.
  sync();
  switch (offset) {
    case kIsr:
      // Samplings are accounted for while EOSMP still has its old value; the next statement clears
      // it.
      if (value & kEosmp) account_samplings();
      // Writing 1 clears a flag and writing 0 keeps it: with flag bits 0x5 set, a write of 0x1
      // leaves 0x4.
      reg(kIsr) &= ~(value & kIsrFlags);
      break;
    case kCr:
      write_cr(value);
      break;
    case kDr:
    case kJdr1:
    case kJdr2:
    case kJdr3:
    case kJdr4:
      break;  // read-only
    default:
      reg(offset) = value & info->bits;
      break;
  }
  // The other registers start and end nothing; a clear of EOSMP makes the next sampling's end
  // one to wait for.
  if (offset == kCr) plan_quiet();
  if (offset == kIsr && (value & kEosmp)) plan_ends();
  return true;
}

// Unlike write(), this needs no bus clock, reaches the data registers too, and stores ISR as given
// instead of clearing the flags written as 1. Bits the register does not have are still masked
// off.
bool Adc::set_hardware(std::uint32_t offset, std::uint32_t value) {
  const RegisterInfo* info = find_register(offset);
  if (info == nullptr) return false;
  sync();
  if (offset == kIsr) account_samplings();
  if (offset == kCr) {
    set_cr_hardware(value & info->bits);
  } else {
    reg(offset) = value & info->bits;
  }
  plan_ends();
  return true;
}

std::string Adc::register_name(std::uint32_t offset) const {
  const RegisterInfo* info = find_register(offset);
  return info ? info->name : std::string{};
}

}  // namespace chip
