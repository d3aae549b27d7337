// Reset and clock control: the oscillators (HSI, HSE, LSI, and the LSE in the backup domain), the
// PLL, the system clock switch, the bus dividers, the ADC kernel clock dividers, the clock-ready
// interrupt flags and the peripheral clock-enable and reset registers.
//
// Each ready flag follows its enable bit after the start-up (or stop) time of RccTimings: the
// write that changes the enable bit sets a deadline in physical time (chip.picos()), and the flag
// is evaluated against it when it is looked at. The PLL locks only once its input runs. The system
// clock switch (SWS following SW) happens as soon as the requested source reads ready. The clock
// frequencies derived from the registers are cached and recomputed when a register that changes
// them is written or the switch completes.
//
// The clock limits (PLL output and HCLK at most 72 MHz, PCLK1 at most 36 MHz, the flash wait
// states HCLK needs) are checked whenever a clock or LATENCY changes, and each newly broken one
// is noted on the chip (chipmodel/violation.h); so is each write the hardware ignores in the
// state it meets: PLLSRC, PLLMUL or PREDIV while PLLON is 1, a clock in use by SYSCLK switched
// off, HSEBYP (LSEBYP) while HSEON (LSEON) is 1, BDCR while PWR CR DBP is 0, RTCSEL once set.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "chipmodel/clock.h"
#include "chipmodel/peripheral.h"

namespace chip {

class Chip;

// How long the oscillators and the PLL take to follow their enable bits. Defaults are the
// part's typical figures; tests may change them.
struct RccTimings {
  Picos hsi_startup = 2 * kPicosPerMicro;         // HSIRDY after HSION
  Picos hsi_stop = 1 * kPicosPerMicro;            // HSIRDY falls after HSION is cleared
  Picos hse_startup = 2 * kPicosPerMilli;         // HSERDY after HSEON, crystal
  Picos hse_bypass_startup = 1 * kPicosPerMicro;  // HSERDY after HSEON, external clock
  Picos hse_stop = 1 * kPicosPerMicro;
  Picos pll_lock = 150 * kPicosPerMicro;  // PLLRDY after PLLON (and after its input runs)
  Picos pll_unlock = 1 * kPicosPerMicro;  // PLLRDY falls after PLLON is cleared
  Picos lsi_startup = 85 * kPicosPerMicro;
  Picos lsi_stop = 1 * kPicosPerMicro;
  Picos lse_startup = 2000 * kPicosPerMilli;
  Picos lse_bypass_startup = 1 * kPicosPerMicro;  // LSERDY after LSEON, external clock
  Picos lse_stop = 1 * kPicosPerMicro;
};

class Rcc final : public Peripheral {
 public:
  static constexpr std::uint32_t kHsiHz = 8'000'000;
  static constexpr std::uint32_t kHseHz = 8'000'000;  // the board's crystal
  static constexpr std::uint32_t kLsiHz = 40'000;
  static constexpr std::uint32_t kLseHz = 32'768;
  static constexpr std::uint32_t kHsiCalibration = 0x80;  // factory trim, CR bits 15:8

  explicit Rcc(Chip& chip) : chip_(chip) { reset(); }

  std::optional<std::uint32_t> read(std::uint32_t offset, unsigned size) override;
  bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  // Power-on reset: the backup domain (BDCR) is cleared too.
  void reset() override;
  // System reset: as at power-on, but the backup domain (BDCR and the LSE it runs) keeps its
  // state.
  void system_reset();
  // The register as the hardware holds it. Ready flags read as given; where a flag differs from
  // its enable bit it then follows the bit as after a write (HSEON set, HSERDY clear: HSERDY
  // rises a start-up time from now). CFGR takes SW and SWS as given; if they differ, the switch
  // happens as soon as the requested source reads ready. CIR takes its flags and enables as
  // given.
  bool set_hardware(std::uint32_t offset, std::uint32_t value) override;
  std::string_view name() const override { return "RCC"; }
  std::string register_name(std::uint32_t offset) const override;

  RccTimings& timings() { return timings_; }

  // Derived clocks, in Hz.
  std::uint32_t sysclk_hz() const {
    catch_up();
    return sysclk_hz_;
  }
  // Called on every bus access: a cached value.
  std::uint32_t hclk_hz() const {
    catch_up();
    return hclk_hz_;
  }
  std::uint32_t pclk1_hz() const {
    catch_up();
    return pclk1_hz_;
  }
  std::uint32_t pclk2_hz() const {
    catch_up();
    return pclk2_hz_;
  }
  // The PLL output while it is locked, else 0.
  std::uint32_t pll_hz() const;
  // Asynchronous ADC kernel clock of a pair (0: ADC12, 1: ADC34): the PLL output divided by
  // CFGR2 ADC12PRES / ADC34PRES; 0 when that divider stops the clock or the PLL is not locked.
  // A cached value while PLLRDY is settled.
  std::uint32_t adc_async_clock_hz(int pair) const {
    const ReadyFlag& pll = flags_[kPllFlag];
    const bool locked = pll.stable() ? pll.before : pll_locked_now();
    return locked ? adc_async_hz_[pair == 0 ? 0 : 1] : 0;
  }
  // Changes whenever a derived clock may have changed: a register write, the hardware's side, a
  // reset, the system clock switch. Between such events the clocks change by time alone only
  // while PLLRDY is on its way to another value or a switch waits for its source, from
  // clocks_steady_until() on. The converters are told (Chip::clocks_changing) before and after
  // each write that may change a clock, and before a change by time is made.
  std::uint64_t clock_generation() const {
    catch_up();
    return generation_;
  }
  // A switch of SYSCLK waits for its source: until then every clock query above may complete
  // it; without one they only read what is cached.
  bool switch_waiting() const { return switch_at_ != kNever; }
  Picos clocks_steady_until() const {
    const ReadyFlag& pll = flags_[kPllFlag];
    return std::min(pll.stable() ? kNever : pll.at, switch_at_);
  }
  // Whether the clocks are to change by time alone, now or later.
  bool clocks_change_by_time() const { return clocks_steady_until() != kNever; }
  // Bus clock of an ADC pair (AHBENR ADC12EN / ADC34EN).
  bool adc_bus_clock(int pair) const { return (ahbenr_ >> (28 + pair)) & 1u; }
  // Clock of the power interface (APB1ENR PWREN).
  bool pwr_clock() const { return (apb1enr_ >> 28) & 1u; }
  // SWS: the source that drives SYSCLK now (0 HSI, 1 HSE, 2 PLL).
  std::uint32_t sysclk_source() const {
    catch_up();
    return sws_;
  }

  // Looks at the clock limits (PLL output and HCLK at most 72 MHz, PCLK1 at most 36 MHz, HCLK
  // within what the flash wait states allow) and notes a violation on the chip, at register
  // `where`, for each limit newly broken. The flash interface calls it when LATENCY changes. With
  // `note` false the present state is taken as known without noting it (a test setting the
  // hardware directly).
  void check_limits(const std::string& where, bool note = true);

 private:
  bool store_plain(std::uint32_t offset, std::uint32_t value);
  static constexpr Picos kNever = std::numeric_limits<Picos>::max();

  // A ready flag: `before` until `at`, then `after`. A fault that keeps the flag from rising
  // (`is_stuck`) stops a rise from completing.
  struct ReadyFlag {
    bool before = false;
    bool after = false;
    Picos at = 0;

    bool stable() const { return before == after; }
    bool value(Picos now, bool is_stuck) const {
      if (now < at) return before;
      return after && !(is_stuck && !before);
    }
    void hold(bool v) {
      before = after = v;
      at = 0;
    }
    // Heads for `target`, reached `delay` from now; nothing to wait for if already there.
    void head_for(bool target, Picos now, Picos delay, bool is_stuck);
    // Ends a change that is over by `now`; true if the flag rose.
    bool commit(Picos now, bool is_stuck);
    // From when the flag reads 1 and stays so, or kNever.
    Picos ready_from(Picos now, bool is_stuck) const;
  };

  enum Source : unsigned { kHsi = 0, kHse = 1, kPll = 2 };
  enum FlagIndex : unsigned { kLsiFlag, kLseFlag, kHsiFlag, kHseFlag, kPllFlag, kFlagCount };

  std::uint32_t read_cr(Picos now) const;
  std::uint32_t read_bdcr(Picos now) const;
  std::uint32_t read_csr(Picos now) const;
  void write_cr(std::uint32_t value, Picos now);
  void write_cfgr(std::uint32_t value);
  void write_cfgr2(std::uint32_t value);
  void write_cir(std::uint32_t value);
  void write_bdcr(std::uint32_t value, Picos now);
  void write_csr(std::uint32_t value, Picos now);

  bool stuck(FlagIndex flag) const;
  ReadyFlag& flag(FlagIndex f) { return flags_[f]; }
  const ReadyFlag& flag(FlagIndex f) const { return flags_[f]; }
  bool ready(FlagIndex f, Picos now) const { return flags_[f].value(now, stuck(f)); }

  bool hsi_drives_sysclk() const;
  bool hse_drives_sysclk() const;
  bool pll_from_hse() const { return (cfgr_ & (1u << 16)) != 0; }
  bool pll_on() const { return (cr_ & (1u << 24)) != 0; }
  // Plans PLLRDY after a change of PLLON or of its input's enable bit.
  void plan_pll(Picos now);
  // Ends the changes that are over, raises the ready interrupt flags, and makes the switch.
  void settle(Picos now);
  // The clock queries' slow path: completes a pending switch once it is due.
  void catch_up() const {
    if (switch_at_ != kNever) [[unlikely]]
      catch_up_switch();
  }
  void catch_up_switch() const;
  void plan_switch(Picos now);
  std::uint64_t pll_config_hz() const;  // what the PLL makes from its settings when locked
  bool pll_locked_now() const;          // PLLRDY reads 1 now
  void recompute();

  ChipLink chip_;
  RccTimings timings_;

  // Stored register bits; the ready flags live in flags_, SWS in sws_.
  std::uint32_t cr_ = 0;  // HSION, HSITRIM, HSICAL, HSEON, HSEBYP, CSSON, PLLON
  std::uint32_t cfgr_ = 0;
  std::uint32_t cir_ = 0;
  std::uint32_t apb2rstr_ = 0, apb1rstr_ = 0, ahbrstr_ = 0;
  std::uint32_t ahbenr_ = 0, apb2enr_ = 0, apb1enr_ = 0;
  std::uint32_t bdcr_ = 0;  // LSEON, LSEBYP, LSEDRV, RTCSEL, RTCEN, BDRST
  std::uint32_t csr_ = 0;   // LSION and the reset flags
  std::uint32_t cfgr2_ = 0, cfgr3_ = 0;
  std::array<ReadyFlag, kFlagCount> flags_{};
  std::uint32_t sws_ = kHsi;
  Picos switch_at_ = kNever;  // when a requested switch becomes possible

  std::uint32_t sysclk_hz_ = kHsiHz, hclk_hz_ = kHsiHz, pclk1_hz_ = kHsiHz, pclk2_hz_ = kHsiHz;
  // The ADC pairs' asynchronous clocks while the PLL is locked (CFGR2 prescalers, PLL settings).
  std::array<std::uint32_t, 2> adc_async_hz_{};
  std::uint64_t generation_ = 0;  // bumped by recompute()

  // The last violation noted for each limit (empty: the limit holds).
  std::array<std::string, 4> limit_notes_{};
};

}  // namespace chip
