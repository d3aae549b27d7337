#include "chipmodel/adc.h"

#include <algorithm>
#include <cmath>

#include "chipmodel/adc_registers.h"
#include "chipmodel/chip.h"

namespace chip {

using namespace adc_regs;

namespace {

// Conversion `n` of a run as the sequence it belongs to and its rank there; a division only for
// a sequence of several ranks, past its first.
struct Place {
  std::uint64_t sequence;
  unsigned rank;
};
Place place_of(std::uint64_t n, unsigned length) {
  if (n < length) return {0, static_cast<unsigned>(n)};
  if (length == 1) return {n, 0};
  return {n / length, static_cast<unsigned>(n % length)};
}

}  // namespace

// --- Regular conversions ------------------------------------------------------------------------

std::uint64_t Adc::count_by(std::uint64_t half, const std::array<std::uint64_t, 16>& ends) const {
  if (half < run_.start) return 0;
  const std::uint64_t d = half - run_.start;
  // A single sequence that is over, or one under way in its first period: no division.
  if (!run_.continuous && d >= run_.period) return run_.length;
  std::uint64_t r = d;
  std::uint64_t n = 0;
  if (d >= run_.period) {
    r = d % run_.period;
    n = (d / run_.period) * run_.length;
  }
  for (unsigned k = 0; k < run_.length && ends[k] <= r; ++k) ++n;
  return run_.continuous ? n : std::min<std::uint64_t>(n, run_.length);
}

// The count at which the number of `ends` passed first exceeds `n`.
std::uint64_t Adc::end_after(std::uint64_t n, const std::array<std::uint64_t, 16>& ends) const {
  if (!run_.continuous && n >= run_.length) return kNoEnd;
  const Place p = place_of(n, run_.length);
  return run_.start + p.sequence * run_.period + ends[p.rank];
}

void Adc::run_conversions() {
  if (!run_.converting || fault(Fault::Conv)) return;
  if (half_ < run_.next_end) return;  // no sampling and no conversion has ended since
  account_conversions();
  run_.next_end = next_visible_end();
}

// While EOSMP is set, the end of a sampling changes nothing the registers show: only the next
// result is waited for. Before EOSMP is cleared the samplings that have ended are accounted for
// (account_samplings), and the next one is waited for again.
std::uint64_t Adc::next_visible_end() const {
  const std::uint64_t result = end_after(run_.converted, run_.conversion_end);
  if (reg(kIsr) & kEosmp) return result;
  return std::min(end_after(run_.sampled, run_.sample_end), result);
}

void Adc::account_samplings() {
  if (!run_.converting) return;
  run_.next_end = 0;
  catch_up();
}

void Adc::plan_ends() {
  if (run_.converting) run_.next_end = next_visible_end();
  plan_quiet();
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
  if (place_of(done, run_.length).sequence > place_of(run_.converted, run_.length).sequence) {
    isr |= kEos;
  }
  run_.converted = done;
  next_index_ = run_.first_index + done;
  if (!run_.continuous && done == run_.length) {
    reg(kCr) &= ~kAdstart;
    run_.converting = false;
  }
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
    // The sampling time, halves * den / num picoseconds, is under the minimum when
    // halves * den < minimum * num: the division only for the message.
    if (number_ == 1 && channel == 16 && !ts_sampling_noted_ && rate_num_ != 0 &&
        kSamplingHalves[code] * rate_den_ < kTsMinSampling * rate_num_) {
      const auto sampling = static_cast<Picos>(kSamplingHalves[code] * rate_den_ / rate_num_);
      ts_sampling_noted_ = true;
      chip_->note_violation(Rule::TsSampling, name_ + " CR",
                            "ADSTART samples the temperature sensor for " + duration(sampling) +
                                " (it needs at least " + duration(kTsMinSampling) + ")");
    }
  }
  run.period = t;
  run.continuous = (cfgr & kCont) != 0;
  run.start = count_now();
  run.sampled = run.converted = 0;
  run.first_index = next_index_;
  run.next_end = next_visible_end();
  run.converting = (cfgr & kExten) == 0;  // a hardware trigger never comes
  reg(kCr) |= kAdstart;
}

void Adc::stop_regular() {
  reg(kCr) |= kAdstp;
  run_.converting = false;  // the conversion under way is dropped
  stop_ = after(timings_.stop_cycles, timings_.stop_time);
}

// --- Results -----------------------------------------------------------------------------------

std::uint32_t Adc::result(std::uint64_t conversion) {
  const Place p = place_of(conversion, run_.length);
  const Picos sampled_at =
      picos_at(run_.start + p.sequence * run_.period + run_.sample_end[p.rank]);
  const unsigned channel = run_.channel[p.rank];
  if (number_ == 1 && channel == 16 && !ts_settling_noted_ && (common().ccr() & kTsen) &&
      !common().tsen_ready(sampled_at, timings_.tsen_settle)) {
    ts_settling_noted_ = true;
    chip_->note_violation(Rule::TsSettling, name_ + " CR",
                          "ADSTART sampled the temperature sensor before it settled (it needs " +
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
        return env.ts_v25_v -
               env.ts_avg_slope_v_per_c * (env.die_temperature_at(sampled_at) - 25.0);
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
  // The part's offset error less the correction the factor in CALFACT applies.
  const std::uint32_t calfact = reg(kCalfact);
  const auto part = static_cast<long>(differential ? env.calfactor_diff : env.calfactor_single);
  const auto applied =
      static_cast<long>(differential ? (calfact >> kCalfactDPos) & kCalfactS : calfact & kCalfactS);
  raw += offset_error_lsb(part - applied);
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

}  // namespace chip
