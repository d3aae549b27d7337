// The four analog-to-digital converters and the two common blocks they share in pairs (ADC1 and
// ADC2 share ADC12_COMMON, ADC3 and ADC4 share ADC34_COMMON).
//
// A converter counts time in its kernel clock: the common block's CKMODE picks the pair's
// asynchronous clock from the RCC (00) or HCLK/1, /2, /4 (01, 10, 11). The model keeps a running
// count of kernel half-cycles (every duration the converter has is a multiple of half a cycle)
// and brings it up to date whenever one of its registers is looked at; everything the converter
// does by itself (ADRDY rising, a calibration ending, conversions completing) is a deadline on
// that count, or in physical time where a test fixes a time. Without a kernel clock the count
// stands still and so does the converter. The converter follows a change of its clock at the
// moment it happens: a CKMODE write or an RCC write that may change a clock brings the
// converters up to date before and after it (Chip::clocks_changing), and a change by time alone
// (the PLL locking or stopping, a pending SYSCLK switch) splits the count at its moment.
//
// Regular conversions with the software trigger are computed, not stepped: from the sequence's
// start and its per-rank durations the model works out how many samplings and conversions have
// ended, so a continuous run costs the same however long it goes unread. Results are worked out
// when they are looked at, from the environment of that moment (chipmodel/environment.h).
//
// Results (12-bit codes, before resolution and alignment):
//   external channels 1..15   the channel's input voltage / VDDA * 4095; the input is VDDA/2
//                             unless a test sets it (set_input_voltage); differential (DIFSEL):
//                             2048 + (V(ch) - V(ch+1)) / VDDA * 2048, mid-scale for equal inputs
//   16 temperature sensor     ADC1 only, common CCR TSEN set and settled (tsen_settle) at the end
//                             of the sampling: (V25 - slope * (T - 25)) / VDDA * 4095
//   17 VBAT/2                 ADC1 only, VBATEN: VBAT / 2 / VDDA * 4095
//   18 VREFINT                either converter of the pair, VREFEN: VREFINT / VDDA * 4095
//   anything else             0 (an internal channel without its enable bit, channel 0, 19..31)
// then, in this order: + the offset error the factor in CALFACT leaves (offset_error_lsb) for
// the channel's input mode; the noise (env.noise_seed set: a deterministic -2..+2 per
// conversion); clamped to 0..4095; minus the OFFSETy of the first enabled OFRy that names the
// channel, saturating at 0; cut to the resolution (RES); left-aligned if ALIGN (12, 10 and 8
// bits in bits 15:4, 15:6, 15:8; 6 bits in bits 7:2).
//
// Fault switches (chip.faults()), looked at whenever the converter is brought up to date, so a
// switch acts on whatever is under way while it is on: regulator (ADVREGEN writes are ignored),
// adrdy (ADRDY never rises), addis (ADEN and ADDIS stay set after a disable request), adstp
// (ADSTART/ADSTP and JADSTART/JADSTP stay set after a stop request; the regular group converts
// no more), cal-slow (a calibration started while it is on ends slow_calibration later, in
// physical time), cal (ADCAL never falls), conv (no sampling or conversion ends: no EOSMP, EOC,
// EOS, and ADSTART stays set; a stop still works).
//
// The pair's bus clock (RCC AHBENR ADC12EN / ADC34EN) gates only the registers; the converter
// goes on with what it was doing.
//
// Not modelled: hardware triggers (EXTEN not 0: ADSTART is accepted and waits for a trigger that
// never comes), discontinuous mode and auto-delay (the sequence runs as without them), the
// injected group (JADSTART, JEOC, JEOS and the JDRy are state a test sets; a CPU write of
// JADSTART is accepted and then waits like a triggered injected group, until JADSTP), the
// analog watchdogs, dual mode and DMA, interrupts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chipmodel/adc_registers.h"
#include "chipmodel/clock.h"
#include "chipmodel/faults.h"
#include "chipmodel/peripheral.h"

namespace chip {

class Chip;
class AdcCommon;

// How long a converter takes for what it does by itself. Counts in ADC kernel clock cycles, as
// the hardware counts them; the optional fixed times replace a count when set (tests that put
// an event at a timeout's boundary).
struct AdcTimings {
  double enable_cycles = 14;        // ADRDY rises this long after ADEN
  double disable_cycles = 4;        // ADEN and ADDIS fall this long after ADDIS
  double stop_cycles = 4;           // start bits and stop bits fall this long after a stop
  double calibration_cycles = 112;  // ADCAL falls this long after it was set
  Picos regulator_startup = 10 * kPicosPerMicro;  // after ADVREGEN 01, before enable or calibration
  Picos tsen_settle = 10 * kPicosPerMicro;        // after TSEN, before channel 16 reads right
  Picos slow_calibration = 20 * kPicosPerMilli;   // calibration time with the cal-slow fault
  std::optional<Picos> enable_time, disable_time, stop_time, calibration_time;
};

// One converter. Register offsets inside its 256-byte window.
//
// Rules of the request bits in CR (a 1 asks, a 0 changes nothing; requests are looked at in
// this order, each against the state the previous ones left):
//   ADSTP   only while ADSTART is 1 and ADDIS 0; conversions stop at once, ADSTART and ADSTP
//           fall stop_cycles later.   JADSTP likewise for JADSTART.
//   ADCAL   only while ADEN is 0; ADCALDIF at that moment picks single-ended or differential.
//   ADEN    only while ADCAL, ADSTP, JADSTP, ADSTART, JADSTART and ADDIS are all 0.
//   ADDIS   only while ADEN is 1 and ADSTART, JADSTART are 0; ADEN, ADDIS and ADRDY fall
//           disable_cycles later.
//   ADSTART only while the converter is enabled and ready (ADRDY has risen since ADEN, whether
//           or not the firmware has cleared the flag since) and ADDIS is 0.   JADSTART likewise.
// ADVREGEN moves one step at a time between 10 (off), 00 and 01 (on); a write that would skip
// 00 leaves it as it was. Leaving 01 while the converter is enabled or calibrating takes its
// supply: it stops where it is (ADEN, ADSTART, JADSTART, ADCAL and ADRDY fall, a calibration
// leaves no factor). ADCALDIF follows writes except while a calibration runs.
//
// The firmware's mistakes are noted on the chip (Chip::note_violation, chipmodel/violation.h):
// enabling or calibrating before the regulator has settled or with it off (the operation then
// never ends), the regulator leaving 01 under an enabled or calibrating converter, any access
// while the pair's bus clock is off (reads give 0, writes are ignored), and, once per reset
// each, a sampling time under 2.2 us on the temperature sensor and a conversion of the sensor
// before it has settled after TSEN; and writes ignored in the state they meet (ADCAL while ADEN
// is 1, ADEN while another request bit is 1, ADDIS while ADEN is 0 or a conversion runs,
// ADVREGEN between 10 and 01 without 00).
class Adc final : public Peripheral {
 public:
  // The converter's offset error is a property of the part: the factor its self-calibration
  // finds (Environment calfactor_single, calfactor_diff). Results carry
  // (that factor - the factor in CALFACT) / kFactorStepsPerLsb LSB of offset, rounded: the
  // factor calibration leaves there cancels it, CALFACT 0 (reset) leaves the whole error, and a
  // factor written back from storage works as well as a fresh one.
  static constexpr long kFactorStepsPerLsb = 16;
  static constexpr long offset_error_lsb(long steps) {
    return (steps >= 0 ? steps + kFactorStepsPerLsb / 2 : steps - kFactorStepsPerLsb / 2) /
           kFactorStepsPerLsb;
  }

  Adc(Chip& chip, int number);

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  // The same read with the value in `value`; false when nothing is implemented there. The bus
  // takes this way, without an optional, inline (chip.h: it needs the whole chip).
  inline bool load(std::uint32_t offset, unsigned size, std::uint32_t& value);
  // The same word read at `at`, the time the access ends, with the bus clock on and the RCC's
  // clocks of `generation`, when nothing is to be brought up to date by then; false, with
  // nothing done, otherwise. Inline (chip.h).
  inline bool quiet_load(std::uint32_t offset, Picos at, std::uint64_t generation,
                         std::uint32_t& value);
  // The same for a write that clears ISR flags other than EOSMP, the one write that needs
  // nothing brought up to date and plans nothing.
  inline bool quiet_store(std::uint32_t offset, Picos at, std::uint64_t generation,
                          std::uint32_t value);
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  // Puts a register in a state as it stands; nothing is scheduled by it. A CR written this way
  // with ADSTART (JADSTART, ADCAL) set holds a conversion (injected conversion, calibration)
  // that does not end by itself; ADVREGEN 01 is a regulator that has settled; ADEN set (with no
  // enable under way) is a converter that is ready. ISR, DR, CALFACT
  // and the JDRy take the value (within their implemented bits).
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return name_; }
  std::string register_name(std::uint32_t offset) const override;

  AdcTimings& timings() { return timings_; }

  // The voltage on external channel 1..15; nullopt (the default) is VDDA/2. Kept across reset:
  // it is the board's, not the chip's.
  void set_input_voltage(int channel, std::optional<double> volts);

  // Brings the converter up to the present: what has fallen due happens, and a changed kernel
  // clock rate takes effect from now. Register accesses do this themselves. Inline (chip.h).
  inline void sync();
  // The kernel clock may run at another rate from now (the common block's CKMODE changed): the
  // next sync looks.
  void clock_changed() { quiet_until_ = 0; }
  // The RCC's clocks are about to change, or have just changed, at the present moment: the
  // converter counts up to now at the rate it had and from now at the rate there is.
  void clocks_changing();
  // ISR as of now (the common block's CSR mirrors it).
  std::uint32_t isr_now();
  // CR ADEN as of now.
  bool adc_enabled();

 private:
  // A moment at which something the converter started will have happened.
  struct Deadline {
    enum class Kind : std::uint8_t { None, Never, Kernel, Physical };
    Kind kind = Kind::None;
    std::uint64_t at = 0;  // kernel half-cycles or picoseconds
    bool pending() const { return kind != Kind::None; }
  };

  // The regular sequence as it was when ADSTART was accepted; times in kernel half-cycles from
  // the sequence's start.
  struct RegularRun {
    bool converting = false;  // false: idle, stopped or waiting for a trigger
    bool continuous = false;
    unsigned length = 1;
    std::array<std::uint8_t, 16> channel{};
    std::array<std::uint64_t, 16> sample_end{};      // rank k's sampling ends here
    std::array<std::uint64_t, 16> conversion_end{};  // rank k's result is ready here
    std::uint64_t period = 1;                        // one whole sequence
    std::uint64_t start = 0;                         // kernel half-cycle of the first sampling
    std::uint64_t sampled = 0;                       // samplings already accounted for
    std::uint64_t converted = 0;                     // results already accounted for
    std::uint64_t first_index = 0;  // the converter's conversion number of the first
    // Until this count nothing more can end (0: not worked out yet).
    std::uint64_t next_end = 0;
  };
  static constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

  std::uint32_t& reg(std::uint32_t offset) { return regs_[offset / 4]; }
  // A register as the CPU reads it: reading DR clears EOC.
  std::uint32_t read_register(std::uint32_t offset) {
    const std::uint32_t value = reg(offset);
    if (offset == adc_regs::kDr) reg(adc_regs::kIsr) &= ~adc_regs::kEoc;
    return value;
  }
  std::uint32_t reg(std::uint32_t offset) const { return regs_[offset / 4]; }
  int pair() const { return (number_ - 1) >> 1; }  // number_ is 1..4
  AdcCommon& common() const;
  inline bool bus_clock() const;
  // A read while the pair's bus clock is off: noted, and it reads 0.
  [[gnu::cold, gnu::noinline]] bool load_unclocked(const char* reg, std::uint32_t& value);
  bool fault(Fault which) const;

  // Kernel clock.
  void advance_kernel_clock(Picos now);
  void follow_clock_rate(Picos from);
  void start_counting_from_rate_change();
  Picos picos_at(std::uint64_t half) const;
  bool reached(const Deadline& d) const;
  Deadline after(double cycles, const std::optional<Picos>& fixed);
  std::uint64_t count_now();  // the count brought up to now
  Picos time_of(std::uint64_t half) const;
  // Works out quiet_until_: the first moment anything can fall due.
  void plan_quiet();
  // sync() once something may have fallen due.
  [[gnu::noinline]] void catch_up();

  void run_events();
  void run_conversions();
  void account_conversions();
  std::uint64_t next_visible_end() const;
  // Before EOSMP changes under a run: the samplings ended by now are accounted for.
  void account_samplings();
  // The next end to wait for worked out again (EOSMP may have changed), and quiet_until_.
  void plan_ends();
  std::uint64_t end_after(std::uint64_t n, const std::array<std::uint64_t, 16>& ends) const;
  std::uint64_t count_by(std::uint64_t half, const std::array<std::uint64_t, 16>& ends) const;

  void write_cr(std::uint32_t value);
  void set_cr_hardware(std::uint32_t value);
  bool regulator_ready() const;
  void check_regulator(const char* what);
  void power_down();
  void start_enable();
  void start_disable();
  void start_calibration();
  void finish_calibration();
  void start_regular();
  void stop_regular();
  void stop_injected();

  std::uint32_t result(std::uint64_t conversion);
  std::uint32_t convert(unsigned channel, Picos sampled_at, std::uint64_t index) const;
  double input_voltage(unsigned channel) const;
  double internal_voltage(unsigned channel, Picos sampled_at) const;

  ChipLink chip_;
  int number_;
  std::string name_;
  AdcTimings timings_;
  std::array<std::uint32_t, 0xB8 / 4> regs_{};

  // Kernel clock. Since `rate_picos_`, when the rate last changed, the count has gone up from
  // `rate_half_` (plus `rate_rem_` / rate_den_ of a half-cycle) by rate_num_ / rate_den_
  // half-cycles per picosecond; `half_` is the count as of the last sync.
  std::uint64_t half_ = 0;
  std::uint64_t rate_half_ = 0;
  std::uint64_t rate_rem_ = 0;
  Picos rate_picos_ = 0;
  std::uint64_t rate_num_ = 0;
  std::uint64_t rate_den_ = 1;
  // The count as of the last sync, at `sync_picos_`: `half_` plus `sync_rem_` / rate_den_ of a
  // half-cycle. A sync counts on from there while the picoseconds since fit the fast path
  // (span * rate_num_ + sync_rem_ below 2^64), and divides by the rate's reciprocals.
  Picos sync_picos_ = 0;
  std::uint64_t sync_rem_ = 0;
  Divider per_den_;
  Divider per_num_;
  Picos short_span_ = 0;
  std::uint64_t short_back_ = 0;  // picos_at's and time_of's fast path, counts from half_
  // Until this physical time nothing falls due (no deadline, no end of a sampling or a
  // conversion), as long as the RCC's clocks are those of `clock_generation_`: a sync before
  // then has nothing to do, and the count is brought up to date only when it is needed.
  Picos quiet_until_ = 0;
  std::uint64_t clock_generation_ = 0;
  static constexpr Picos kNever = ~Picos{0};

  std::optional<Picos> regulator_ready_at_;
  Deadline enable_, disable_, stop_, jstop_, calibration_;
  bool calibrating_diff_ = false;
  bool ready_ = false;
  bool catching_up_ = false;  // enabled and stabilised: ADSTART and JADSTART are taken
  RegularRun run_;
  std::uint64_t next_index_ = 0;
  bool ts_sampling_noted_ = false;
  bool ts_settling_noted_ = false;
  std::array<std::optional<double>, 16> inputs_{};
};

// The common block of a pair: CSR mirrors the flags of both converters (the master's, ADC1 or
// ADC3, in bits 10:0 and the slave's in 26:16), CCR holds the pair's clock mode and internal
// paths, CDR reads 0 (dual mode is not modelled). A CKMODE change while either converter has
// ADEN set is noted as a violation.
class AdcCommon final : public Peripheral {
 public:
  AdcCommon(Chip& chip, int pair) : chip_(chip), pair_(pair) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  // The same read with the value in `value`; false when nothing is implemented there.
  bool load(std::uint32_t offset, unsigned size, std::uint32_t& value);
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void reset() override;
  // CCR takes the value; TSEN set this way has settled. CSR cannot be set (it is a mirror).
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return pair_ == 0 ? "ADC12_COMMON" : "ADC34_COMMON"; }
  std::string register_name(std::uint32_t offset) const override;

  static constexpr std::uint32_t kCcr = 0x8;
  std::uint32_t ccr() const { return ccr_; }
  // The temperature sensor gives its reading at `at`: TSEN is set and was set at least
  // `settle` before.
  bool tsen_ready(Picos at, Picos settle) const {
    return (ccr_ & kTsen) != 0 && (tsen_settled_ || at >= tsen_since_ + settle);
  }

 private:
  static constexpr std::uint32_t kTsen = 0x00800000u;
  void set_ccr(std::uint32_t value, bool settled);

  ChipLink chip_;
  int pair_;
  std::uint32_t ccr_ = 0;
  Picos tsen_since_ = 0;       // when TSEN was last set
  bool tsen_settled_ = false;  // TSEN was put in place by set_hardware
};

}  // namespace chip
