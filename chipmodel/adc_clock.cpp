#include "chipmodel/adc.h"

#include <algorithm>
#include <cmath>

#include "chipmodel/adc_registers.h"
#include "chipmodel/chip.h"

namespace chip {

using namespace adc_regs;

// --- Kernel clock ------------------------------------------------------------------------------

void Adc::advance_kernel_clock(Picos now) {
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

void Adc::follow_clock_rate(Picos from) {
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
  // The new rate counts from `from`, carrying the fraction of the half-cycle under way (the
  // count has just been brought up to then).
  rate_half_ = half_;
  rate_rem_ = static_cast<std::uint64_t>(static_cast<u128>(sync_rem_) * den / rate_den_);
  rate_picos_ = from;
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
  advance_kernel_clock(chip_->picos());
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

void Adc::catch_up() {
  if (catching_up_) return;  // a clock query of this catch-up settled the RCC
  catching_up_ = true;
  const Picos now = chip_->picos();
  // The clocks changed by time alone since the last sync (the PLL locked or stopped, a pending
  // switch of SYSCLK happened): the count runs at the old rate up to that moment and at the new
  // one from there.
  const Picos change = chip_->rcc().clocks_steady_until();
  if (change > std::max(sync_picos_, rate_picos_) && change <= now) {
    advance_kernel_clock(change);
    run_events();
    follow_clock_rate(change);
  }
  advance_kernel_clock(now);
  run_events();
  follow_clock_rate(now);
  plan_quiet();
  catching_up_ = false;
}

void Adc::clocks_changing() {
  catch_up();
}

std::uint32_t Adc::isr_now() {
  sync();
  return reg(kIsr);
}

bool Adc::adc_enabled() {
  sync();
  return (reg(kCr) & kAden) != 0;
}

}  // namespace chip
