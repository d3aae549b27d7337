#include "chipmodel/adc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "chipmodel/chip.h"

namespace chip {

namespace {

using u128 = unsigned __int128;

// Register offsets inside a converter's window.
constexpr std::uint32_t kIsr = 0x00, kIer = 0x04, kCr = 0x08, kCfgr = 0x0C, kSmpr1 = 0x14,
                        kSmpr2 = 0x18, kTr1 = 0x20, kTr2 = 0x24, kTr3 = 0x28, kSqr1 = 0x30,
                        kSqr2 = 0x34, kSqr3 = 0x38, kSqr4 = 0x3C, kDr = 0x40, kJsqr = 0x4C,
                        kOfr1 = 0x60, kOfr2 = 0x64, kOfr3 = 0x68, kOfr4 = 0x6C, kJdr1 = 0x80,
                        kJdr2 = 0x84, kJdr3 = 0x88, kJdr4 = 0x8C, kAwd2cr = 0xA0, kAwd3cr = 0xA4,
                        kDifsel = 0xB0, kCalfact = 0xB4;

// ISR flags.
constexpr std::uint32_t kAdrdy = 1u << 0, kEosmp = 1u << 1, kEoc = 1u << 2, kEos = 1u << 3,
                        kOvr = 1u << 4, kIsrFlags = 0x7FFu;
// CR.
constexpr std::uint32_t kAden = 1u << 0, kAddis = 1u << 1, kAdstart = 1u << 2, kJadstart = 1u << 3,
                        kAdstp = 1u << 4, kJadstp = 1u << 5, kAdvregen = 3u << 28,
                        kAdcaldif = 1u << 30, kAdcal = 1u << 31;
constexpr unsigned kAdvregenPos = 28;
constexpr std::uint32_t kRegulatorOff = 2, kRegulatorOn = 1;
// CFGR.
constexpr unsigned kResPos = 3;
constexpr std::uint32_t kAlign = 1u << 5, kExten = 3u << 10, kOvrmod = 1u << 12, kCont = 1u << 13;
// OFRy.
constexpr std::uint32_t kOffset = 0xFFFu, kOffsetEn = 1u << 31;
constexpr unsigned kOffsetChPos = 26;
// CALFACT.
constexpr std::uint32_t kCalfactS = 0x7Fu;
constexpr unsigned kCalfactDPos = 16;
// Common CCR.
constexpr std::uint32_t kCkmode = 3u << 16, kVrefen = 1u << 22, kTsen = 1u << 23,
                        kVbaten = 1u << 24, kCcrBits = 0x01C3FF1Fu;
constexpr unsigned kCkmodePos = 16;

struct RegisterInfo {
  std::uint32_t offset;
  const char* name;
  std::uint32_t bits;  // implemented bits; the others read 0
};

constexpr RegisterInfo kRegisters[] = {
    {kIsr, "ISR", kIsrFlags},           {kIer, "IER", 0x7FFu},
    {kCr, "CR", 0xF000003Fu},           {kCfgr, "CFGR", 0xFFFF7FFBu},
    {kSmpr1, "SMPR1", 0x3FFFFFF8u},     {kSmpr2, "SMPR2", 0x07FFFFFFu},
    {kTr1, "TR1", 0x0FFF0FFFu},         {kTr2, "TR2", 0x00FF00FFu},
    {kTr3, "TR3", 0x00FF00FFu},         {kSqr1, "SQR1", 0x1F7DF7CFu},
    {kSqr2, "SQR2", 0x1F7DF7DFu},       {kSqr3, "SQR3", 0x1F7DF7DFu},
    {kSqr4, "SQR4", 0x000007DFu},       {kDr, "DR", 0xFFFFu},
    {kJsqr, "JSQR", 0x7DF7DFFFu},       {kOfr1, "OFR1", 0xFC000FFFu},
    {kOfr2, "OFR2", 0xFC000FFFu},       {kOfr3, "OFR3", 0xFC000FFFu},
    {kOfr4, "OFR4", 0xFC000FFFu},       {kJdr1, "JDR1", 0xFFFFu},
    {kJdr2, "JDR2", 0xFFFFu},           {kJdr3, "JDR3", 0xFFFFu},
    {kJdr4, "JDR4", 0xFFFFu},           {kAwd2cr, "AWD2CR", 0x0007FFFEu},
    {kAwd3cr, "AWD3CR", 0x0007FFFEu},   {kDifsel, "DIFSEL", 0x0007FFFEu},
    {kCalfact, "CALFACT", 0x007F007Fu},
};

// The registers by word offset, for the lookup every access makes.
constexpr std::size_t kWindowWords = 0xB8 / 4;
constexpr std::array<const RegisterInfo*, kWindowWords> kRegisterByWord = [] {
  std::array<const RegisterInfo*, kWindowWords> table{};
  for (const auto& r : kRegisters) table[r.offset / 4] = &r;
  return table;
}();

const RegisterInfo* find_register(std::uint32_t offset) {
  if ((offset & 3u) != 0 || offset / 4 >= kWindowWords) return nullptr;
  return kRegisterByWord[offset / 4];
}

// Sampling time per SMPR code and conversion time per RES, in kernel half-cycles.
constexpr std::array<std::uint64_t, 8> kSamplingHalves = {3, 5, 9, 15, 39, 123, 363, 1203};
constexpr std::array<std::uint64_t, 4> kConversionHalves = {25, 21, 17, 13};

// The data sheet's shortest sampling time for the temperature sensor.
constexpr Picos kTsMinSampling = 2200 * kPicosPerMicro / 1000;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// "21 ns", "3.0 us".
std::string duration(Picos t) {
  char buf[32];
  if (t < kPicosPerMicro) {
    std::snprintf(buf, sizeof buf, "%llu ns", static_cast<unsigned long long>(t / 1000));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f us", static_cast<double>(t) / kPicosPerMicro);
  }
  return buf;
}

// An access while the pair's bus clock is off. Out of line: the message is built only then,
// away from the path every access takes.
[[gnu::noinline, gnu::cold]] void note_unclocked(Chip& chip, std::string_view block,
                                                 std::string_view reg, bool write, int pair) {
  chip.note_violation(std::string(block) + " " + std::string(reg) + (write ? " written" : " read") +
                      " while the bus clock is off (RCC AHBENR " +
                      (pair == 0 ? "ADC12EN" : "ADC34EN") + ")");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Converter

Adc::Adc(Chip& chip, int number)
    : chip_(chip), number_(number), name_("ADC" + std::to_string(number)) {
  reset();
}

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
  calibrated_ = {};
  run_ = RegularRun{};
  next_index_ = 0;
  ts_sampling_noted_ = ts_settling_noted_ = false;
}

AdcCommon& Adc::common() const {
  return chip_->adc_common(pair());
}

bool Adc::bus_clock() const {
  return chip_->rcc().adc_bus_clock(pair());
}

bool Adc::fault(Fault which) const {
  return chip_->faults().active(which);
}

void Adc::set_input_voltage(int channel, std::optional<double> volts) {
  if (channel >= 1 && channel <= 15) inputs_[static_cast<std::size_t>(channel)] = volts;
}

// --- Kernel clock ------------------------------------------------------------------------------

void Adc::advance_kernel_clock() {
  const Picos now = chip_->picos();
  if (rate_num_ == 0 || now <= rate_picos_) {
    half_ = rate_half_;
    sync_picos_ = rate_picos_;
    sync_rem_ = rate_rem_;
    return;
  }
  if (now == sync_picos_) return;
  const Picos span = now - sync_picos_;
  if (span <= short_span_) {
    // From the last sync: the same count as from the rate change, without 128-bit arithmetic.
    half_ += per_den_.divide(span * rate_num_ + sync_rem_, sync_rem_);
  } else {
    const u128 total = static_cast<u128>(now - rate_picos_) * rate_num_ + rate_rem_;
    half_ = rate_half_ + static_cast<std::uint64_t>(total / rate_den_);
    sync_rem_ = static_cast<std::uint64_t>(total % rate_den_);
  }
  sync_picos_ = now;
}

void Adc::follow_clock_rate() {
  const std::uint32_t mode = (common().ccr() & kCkmode) >> kCkmodePos;
  std::uint64_t num, den;
  if (mode == 0) {
    num = 2ull * chip_->rcc().adc_async_clock_hz(pair());
    den = 1'000'000'000'000ull;
  } else {
    num = 2ull * chip_->hclk_hz();
    den = (1ull << (mode - 1)) * 1'000'000'000'000ull;
  }
  if (num == rate_num_ && den == rate_den_) return;
  // The new rate counts from the present, carrying the fraction of the half-cycle under way
  // (sync() has just brought the count up to now).
  const Picos now = chip_->picos();
  rate_half_ = half_;
  rate_rem_ = static_cast<std::uint64_t>(static_cast<u128>(sync_rem_) * den / rate_den_);
  rate_picos_ = now;
  rate_num_ = num;
  rate_den_ = den;
  start_counting_from_rate_change();
}

void Adc::start_counting_from_rate_change() {
  sync_picos_ = rate_picos_;
  sync_rem_ = rate_rem_;
  per_den_ = Divider(rate_den_);
  short_back_ = (~std::uint64_t{0} - rate_den_) / rate_den_;
  if (rate_num_ != 0) {
    per_num_ = Divider(rate_num_);
    short_span_ = (~std::uint64_t{0} - rate_den_) / rate_num_;
  }
}

// When the count reached `half`: exact since the last rate change, that moment for anything
// earlier.
Picos Adc::picos_at(std::uint64_t half) const {
  if (half <= rate_half_ || rate_num_ == 0) return rate_picos_;
  if (half <= half_ && half_ - half <= short_back_) {
    // Counted back from the last sync: (half - rate_half_) * den - rate_rem_ picosecond-units
    // are (sync_picos_ - rate_picos_) * num - (sync_rem_ + (half_ - half) * den).
    std::uint64_t unused = 0;
    return sync_picos_ - per_num_.divide(sync_rem_ + (half_ - half) * rate_den_, unused);
  }
  const u128 need = static_cast<u128>(half - rate_half_) * rate_den_ - rate_rem_;
  return rate_picos_ + static_cast<Picos>((need + rate_num_ - 1) / rate_num_);
}

bool Adc::reached(const Deadline& d) const {
  switch (d.kind) {
    case Deadline::Kind::Kernel:
      return half_ >= d.at;
    case Deadline::Kind::Physical:
      return chip_->picos() >= d.at;
    default:
      return false;
  }
}

Adc::Deadline Adc::after(double cycles, const std::optional<Picos>& fixed) {
  if (fixed) return {Deadline::Kind::Physical, chip_->picos() + *fixed};
  const auto halves = static_cast<std::uint64_t>(std::llround(std::max(0.0, cycles) * 2.0));
  return {Deadline::Kind::Kernel, count_now() + halves};
}

std::uint64_t Adc::count_now() {
  advance_kernel_clock();
  return half_;
}

// The first picosecond at which the count reaches `half` at the present rate; 0 if it has.
Picos Adc::time_of(std::uint64_t half) const {
  if (half <= half_) return 0;
  if (rate_num_ == 0) return kNever;  // the count stands still
  // half_ + ((t - sync_picos_) * num + sync_rem_) / den >= half.
  if (half - half_ <= short_back_) {
    std::uint64_t rest = 0;
    const std::uint64_t q = per_num_.divide((half - half_) * rate_den_ - sync_rem_, rest);
    return sync_picos_ + q + (rest != 0 ? 1 : 0);
  }
  const u128 need = static_cast<u128>(half - half_) * rate_den_ - sync_rem_;
  const u128 span = (need + rate_num_ - 1) / rate_num_;
  return span >= kNever - sync_picos_ ? kNever : sync_picos_ + static_cast<Picos>(span);
}

void Adc::plan_quiet() {
  const Rcc& rcc = chip_->rcc();
  clock_generation_ = rcc.clock_generation();
  Picos until = rcc.clocks_steady_until();
  auto consider = [&](const Deadline& d) {
    if (d.kind == Deadline::Kind::Kernel) until = std::min(until, time_of(d.at));
    if (d.kind == Deadline::Kind::Physical) until = std::min(until, d.at);
  };
  consider(enable_);
  consider(disable_);
  consider(stop_);
  consider(jstop_);
  consider(calibration_);
  if (run_.converting) until = std::min(until, time_of(run_.next_end));
  quiet_until_ = until;
}

void Adc::sync() {
  if (chip_->picos() < quiet_until_ && chip_->rcc().clock_generation() == clock_generation_) return;
  catch_up();
}

void Adc::catch_up() {
  advance_kernel_clock();
  run_events();
  follow_clock_rate();
  plan_quiet();
}

std::uint32_t Adc::isr_now() {
  sync();
  return reg(kIsr);
}

bool Adc::adc_enabled() {
  sync();
  return (reg(kCr) & kAden) != 0;
}

// --- What happens by itself -------------------------------------------------------------------

void Adc::run_events() {
  std::uint32_t& cr = reg(kCr);
  if (calibration_.pending() && !fault(Fault::Cal) && reached(calibration_)) finish_calibration();
  if (enable_.pending() && !fault(Fault::Adrdy) && reached(enable_)) {
    reg(kIsr) |= kAdrdy;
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
    disable_ = {};
  }
}

std::uint64_t Adc::count_by(std::uint64_t half, const std::array<std::uint64_t, 16>& ends) const {
  if (half < run_.start) return 0;
  const std::uint64_t d = half - run_.start;
  const std::uint64_t r = d % run_.period;
  std::uint64_t n = (d / run_.period) * run_.length;
  for (unsigned k = 0; k < run_.length && ends[k] <= r; ++k) ++n;
  return run_.continuous ? n : std::min<std::uint64_t>(n, run_.length);
}

// The count at which the number of `ends` passed first exceeds `n`.
std::uint64_t Adc::end_after(std::uint64_t n, const std::array<std::uint64_t, 16>& ends) const {
  if (!run_.continuous && n >= run_.length) return kNoEnd;
  return run_.start + (n / run_.length) * run_.period + ends[n % run_.length];
}

void Adc::run_conversions() {
  if (!run_.converting || fault(Fault::Conv)) return;
  if (half_ < run_.next_end) return;  // no sampling and no conversion has ended since
  account_conversions();
  run_.next_end = std::min(end_after(run_.sampled, run_.sample_end),
                           end_after(run_.converted, run_.conversion_end));
}

void Adc::account_conversions() {
  std::uint32_t& isr = reg(kIsr);
  const std::uint64_t sampled = count_by(half_, run_.sample_end);
  if (sampled > run_.sampled) {
    isr |= kEosmp;
    run_.sampled = sampled;
  }
  const std::uint64_t done = count_by(half_, run_.conversion_end);
  if (done <= run_.converted) return;
  // Of the results that came since the last look, each but the first found EOC still set (no
  // read of DR can have come between them); the first did if EOC was set already.
  const bool eoc_was_set = (isr & kEoc) != 0;
  if (eoc_was_set || done - run_.converted >= 2) isr |= kOvr;
  if (reg(kCfgr) & kOvrmod) {
    reg(kDr) = result(done - 1);
  } else if (!eoc_was_set) {
    reg(kDr) = result(run_.converted);
  }
  isr |= kEoc;
  if (done / run_.length > run_.converted / run_.length) isr |= kEos;
  run_.converted = done;
  next_index_ = run_.first_index + done;
  if (!run_.continuous && done == run_.length) {
    reg(kCr) &= ~kAdstart;
    run_.converting = false;
  }
}

// --- CPU writes to CR --------------------------------------------------------------------------

void Adc::write_cr(std::uint32_t value) {
  std::uint32_t& cr = reg(kCr);
  if (!fault(Fault::Regulator)) {
    // 10 (off) <-> 00 <-> 01 (on), one step per write.
    const std::uint32_t from = (cr & kAdvregen) >> kAdvregenPos;
    const std::uint32_t to = (value & kAdvregen) >> kAdvregenPos;
    const bool step = (from == 0 && (to == kRegulatorOn || to == kRegulatorOff)) ||
                      (to == 0 && (from == kRegulatorOn || from == kRegulatorOff));
    if (step) {
      cr = (cr & ~kAdvregen) | (to << kAdvregenPos);
      if (to == kRegulatorOn) {
        regulator_ready_at_ = chip_->picos() + timings_.regulator_startup;
      } else {
        regulator_ready_at_.reset();
      }
    }
  }
  if (!(cr & kAdcal)) cr = (cr & ~kAdcaldif) | (value & kAdcaldif);

  if ((value & kAdstp) && (cr & (kAdstart | kAdstp | kAddis)) == kAdstart) stop_regular();
  if ((value & kJadstp) && (cr & (kJadstart | kJadstp | kAddis)) == kJadstart) stop_injected();
  if ((value & kAdcal) && !(cr & (kAden | kAdcal))) start_calibration();
  if ((value & kAden) &&
      !(cr & (kAden | kAddis | kAdstart | kJadstart | kAdstp | kJadstp | kAdcal))) {
    start_enable();
  }
  if ((value & kAddis) && (cr & (kAden | kAddis | kAdstart | kJadstart)) == kAden) start_disable();
  const bool ready = (cr & (kAden | kAddis)) == kAden && (reg(kIsr) & kAdrdy);
  if ((value & kAdstart) && ready && !(cr & kAdstart)) start_regular();
  if ((value & kJadstart) && ready && !(cr & kJadstart)) cr |= kJadstart;
}

bool Adc::regulator_ready() const {
  return ((reg(kCr) & kAdvregen) >> kAdvregenPos) == kRegulatorOn && regulator_ready_at_ &&
         chip_->picos() >= *regulator_ready_at_;
}

// Notes an enable or calibration that the regulator is not ready for.
void Adc::check_regulator(const char* what) {
  if (((reg(kCr) & kAdvregen) >> kAdvregenPos) != kRegulatorOn || !regulator_ready_at_) {
    chip_->note_violation(name_ + " " + what + " with its voltage regulator off");
    return;
  }
  if (!regulator_ready()) {
    const Picos switched_on =
        *regulator_ready_at_ - std::min(*regulator_ready_at_, timings_.regulator_startup);
    const Picos since = chip_->picos() - std::min(chip_->picos(), switched_on);
    chip_->note_violation(name_ + " " + what + " " + duration(since) +
                          " after its voltage regulator was switched on (it needs " +
                          duration(timings_.regulator_startup) + ")");
  }
}

void Adc::start_enable() {
  reg(kCr) |= kAden;
  check_regulator("enabled");
  const bool powered = ((reg(kCr) & kAdvregen) >> kAdvregenPos) == kRegulatorOn;
  enable_ = powered ? after(timings_.enable_cycles, timings_.enable_time)
                    : Deadline{Deadline::Kind::Never, 0};
}

void Adc::start_disable() {
  reg(kCr) |= kAddis;
  enable_ = {};  // a converter switched off before it was ready never becomes ready
  disable_ = after(timings_.disable_cycles, timings_.disable_time);
}

void Adc::start_calibration() {
  std::uint32_t& cr = reg(kCr);
  cr |= kAdcal;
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
  if (calibrating_diff_) {
    calfact = (calfact & ~(kCalfactS << kCalfactDPos)) |
              ((chip_->env().calfactor_diff & kCalfactS) << kCalfactDPos);
  } else {
    calfact = (calfact & ~kCalfactS) | (chip_->env().calfactor_single & kCalfactS);
  }
  calibrated_[calibrating_diff_ ? 1 : 0] = true;
  calibration_ = {};
}

void Adc::start_regular() {
  const std::uint32_t cfgr = reg(kCfgr);
  // Made in place, every field set: the ranks past the length are never looked at.
  RegularRun& run = run_;
  run.length = (reg(kSqr1) & 0xFu) + 1;
  const std::uint64_t conversion = kConversionHalves[(cfgr >> kResPos) & 3u];
  std::uint64_t t = 0;
  for (unsigned k = 0; k < run.length; ++k) {
    // Rank k + 1: SQR1 holds ranks 1-4 above its L field, SQR2 and SQR3 five ranks each, SQR4
    // ranks 15 and 16; fields 6 bits apart.
    const unsigned rank = k + 1;
    const std::uint32_t sqr = rank < 5    ? reg(kSqr1)
                              : rank < 10 ? reg(kSqr2)
                              : rank < 15 ? reg(kSqr3)
                                          : reg(kSqr4);
    const unsigned shift = 6 * (rank < 5    ? rank
                                : rank < 10 ? rank - 5
                                : rank < 15 ? rank - 10
                                            : rank - 15);
    const unsigned channel = (sqr >> shift) & 0x1Fu;
    unsigned code = 0;
    if (channel < 10) {
      code = (reg(kSmpr1) >> (3 * channel)) & 7u;
    } else if (channel <= 18) {
      code = (reg(kSmpr2) >> (3 * (channel - 10))) & 7u;
    }
    run.channel[k] = static_cast<std::uint8_t>(channel);
    t += kSamplingHalves[code];
    run.sample_end[k] = t;
    t += conversion;
    run.conversion_end[k] = t;
    if (number_ == 1 && channel == 16 && !ts_sampling_noted_ && rate_num_ != 0) {
      const auto sampling = static_cast<Picos>(kSamplingHalves[code] * rate_den_ / rate_num_);
      if (sampling < kTsMinSampling) {
        ts_sampling_noted_ = true;
        chip_->note_violation(name_ + " samples the temperature sensor for " + duration(sampling) +
                              " (it needs at least " + duration(kTsMinSampling) + ")");
      }
    }
  }
  run.period = t;
  run.continuous = (cfgr & kCont) != 0;
  run.start = count_now();
  run.sampled = run.converted = 0;
  run.first_index = next_index_;
  run.next_end = 0;
  run.converting = (cfgr & kExten) == 0;  // a hardware trigger never comes
  reg(kCr) |= kAdstart;
}

void Adc::stop_regular() {
  reg(kCr) |= kAdstp;
  run_.converting = false;  // the conversion under way is dropped
  stop_ = after(timings_.stop_cycles, timings_.stop_time);
}

void Adc::stop_injected() {
  reg(kCr) |= kJadstp;
  jstop_ = after(timings_.stop_cycles, timings_.stop_time);
}

void Adc::set_cr_hardware(std::uint32_t value) {
  std::uint32_t& cr = reg(kCr);
  const std::uint32_t old = cr;
  cr = value;
  const bool on = ((value & kAdvregen) >> kAdvregenPos) == kRegulatorOn;
  if (!on) {
    regulator_ready_at_.reset();
  } else if (((old & kAdvregen) >> kAdvregenPos) != kRegulatorOn || !regulator_ready_at_) {
    regulator_ready_at_ = chip_->picos();
  }
  if (!(value & kAden)) enable_ = disable_ = {};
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

// --- Results -----------------------------------------------------------------------------------

std::uint32_t Adc::result(std::uint64_t conversion) {
  const auto rank = static_cast<unsigned>(conversion % run_.length);
  const std::uint64_t sequence = conversion / run_.length;
  const Picos sampled_at = picos_at(run_.start + sequence * run_.period + run_.sample_end[rank]);
  const unsigned channel = run_.channel[rank];
  if (number_ == 1 && channel == 16 && !ts_settling_noted_ && (common().ccr() & kTsen) &&
      !common().tsen_ready(sampled_at, timings_.tsen_settle)) {
    ts_settling_noted_ = true;
    chip_->note_violation(name_ + " converted the temperature sensor before it settled (it needs " +
                          duration(timings_.tsen_settle) + " after TSEN)");
  }
  return convert(channel, sampled_at, run_.first_index + conversion);
}

double Adc::input_voltage(unsigned channel) const {
  if (channel >= 1 && channel <= 15 && inputs_[channel]) return *inputs_[channel];
  return chip_->env().vdda_v / 2.0;
}

double Adc::internal_voltage(unsigned channel, Picos sampled_at) const {
  const Environment& env = chip_->env();
  const AdcCommon& c = common();
  switch (channel) {
    case 16:
      if (number_ == 1 && c.tsen_ready(sampled_at, timings_.tsen_settle)) {
        return env.ts_v25_v - env.ts_avg_slope_v_per_c * (env.die_temperature_c - 25.0);
      }
      return 0.0;
    case 17:
      return number_ == 1 && (c.ccr() & kVbaten) ? env.vbat_v / 2.0 : 0.0;
    case 18:
      return (c.ccr() & kVrefen) ? env.vrefint_v : 0.0;
    default:
      return 0.0;
  }
}

std::uint32_t Adc::convert(unsigned channel, Picos sampled_at, std::uint64_t index) const {
  const Environment& env = chip_->env();
  const bool external = channel >= 1 && channel <= 15;
  const bool differential = external && ((reg(kDifsel) >> channel) & 1u);
  double code = 0.0;
  if (env.vdda_v > 0.0) {
    if (differential) {
      code = 2048.0 + (input_voltage(channel) - input_voltage(channel + 1)) / env.vdda_v * 2048.0;
    } else {
      const double v = external ? input_voltage(channel) : internal_voltage(channel, sampled_at);
      code = v / env.vdda_v * 4095.0;
    }
  }
  long raw = std::lround(std::clamp(code, -8192.0, 8192.0));
  if (!calibrated_[differential ? 1 : 0]) raw += kUncalibratedOffsetLsb;
  if (env.noise_seed) {
    const std::uint64_t h = mix(mix(*env.noise_seed + static_cast<std::uint64_t>(number_)) + index);
    raw += static_cast<long>(h % 5) - 2;
  }
  auto value = static_cast<std::uint32_t>(std::clamp(raw, 0L, 4095L));
  for (const std::uint32_t ofr_offset : {kOfr1, kOfr2, kOfr3, kOfr4}) {
    const std::uint32_t ofr = reg(ofr_offset);
    if ((ofr & kOffsetEn) && ((ofr >> kOffsetChPos) & 0x1Fu) == channel) {
      const std::uint32_t offset = ofr & kOffset;
      value = value > offset ? value - offset : 0;
      break;
    }
  }
  const unsigned res = (reg(kCfgr) >> kResPos) & 3u;
  value >>= 2 * res;
  if (reg(kCfgr) & kAlign) value <<= (res == 3 ? 2 : 4 + 2 * res);
  return value & 0xFFFFu;
}

// --- Bus ---------------------------------------------------------------------------------------

std::optional<std::uint32_t> Adc::read(std::uint32_t offset, unsigned size) {
  std::uint32_t value = 0;
  if (!load(offset, size, value)) return std::nullopt;
  return value;
}

bool Adc::load(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  const RegisterInfo* info = find_register(offset);
  if (size != 4 || info == nullptr) return false;
  if (!bus_clock()) [[unlikely]] {
    note_unclocked(*chip_, name_, info->name, false, pair());
    value = 0;
    return true;
  }
  sync();
  value = reg(offset);
  if (offset == kDr) reg(kIsr) &= ~kEoc;
  return true;
}

bool Adc::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const RegisterInfo* info = find_register(offset);
  if (size != 4 || info == nullptr) return false;
  if (!bus_clock()) [[unlikely]] {
    note_unclocked(*chip_, name_, info->name, true, pair());
    return true;
  }
  sync();
  switch (offset) {
    case kIsr:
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
  if (offset == kCr) plan_quiet();  // the other registers start and end nothing
  return true;
}

bool Adc::set_hardware(std::uint32_t offset, std::uint32_t value) {
  const RegisterInfo* info = find_register(offset);
  if (info == nullptr) return false;
  sync();
  if (offset == kCr) {
    set_cr_hardware(value & info->bits);
  } else {
    reg(offset) = value & info->bits;
  }
  plan_quiet();
  return true;
}

std::string Adc::register_name(std::uint32_t offset) const {
  const RegisterInfo* info = find_register(offset);
  return info ? info->name : std::string{};
}

// ---------------------------------------------------------------------------------------------
// Common block

namespace {
constexpr std::uint32_t kCsr = 0x0, kCcr = 0x8, kCdr = 0xC;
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
  if (!settled && ((value ^ ccr_) & kCkmode) && (master.adc_enabled() || slave.adc_enabled())) {
    chip_->note_violation(std::string(name()) +
                          " CKMODE changed while a converter of the pair is enabled");
  }
  if (!(value & kTsen)) {
    tsen_settled_ = false;
  } else if (!(ccr_ & kTsen)) {
    tsen_since_ = chip_->picos();
    tsen_settled_ = settled;
  }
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
  if (!chip_->rcc().adc_bus_clock(pair_)) [[unlikely]] {
    note_unclocked(*chip_, name(), register_name(offset), false, pair_);
    value = 0;
    return true;
  }
  switch (offset) {
    case kCsr:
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
