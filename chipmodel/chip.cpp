/*
 * Turns a bus address into a peripheral model and a register offset, and carries out the access at
 * a width the model takes. CPU accesses to the converters' windows are dispatched inline in the
 * header; the other addresses come through read_other and write_other, which resolve bit-band
 * aliases and serve narrow accesses from whole words. Debugger accesses are cut at word boundaries
 * and take the same routed path, under a flag that makes note_violation return at once. The
 * constructor ties the models to this chip and fills the ADC window table, and copying later moves
 * state between models without touching those ties.
 */
#include "chipmodel/chip.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace chip {

namespace {
namespace map = memory_map;
constexpr std::uint32_t kPwrBase = map::kPwr.base;
constexpr std::uint32_t kRccBase = map::kRcc.base;
constexpr std::uint32_t kFlashBase = map::kFlashInterface.base;
constexpr std::uint32_t kPeriphBase = map::kPeripheralBase;
constexpr std::uint32_t kBitBandBase = map::kBitBand.base;
constexpr std::uint32_t kBitBandEnd = map::kBitBand.base + map::kBitBand.size;
constexpr std::uint32_t kAdcBase = map::kAdc.base;
constexpr std::uint32_t kAdcEnd = map::kAdc.base + map::kAdc.size;
constexpr std::uint32_t kSysTickBase = map::kSysTick;
constexpr std::uint32_t kNvicBase = map::kNvic;
constexpr std::uint32_t kScbBase = map::kScb;
constexpr std::uint32_t kDfsr = map::kDfsr, kDhcsr = map::kDhcsr;
constexpr std::uint32_t kBlock = 0x400u;  // each APB/AHB peripheral occupies 1 KiB

// Mask of the low `size` bytes: 0xFF for 1, 0xFFFF for 2. Size 4 has its own branch because
// shifting a 32-bit value by 32 is undefined.
constexpr std::uint32_t lanes(unsigned size) {
  return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u;
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}
}  // namespace

// The models receive a reference to this chip while it is still under construction. The converters
// are numbered from 1 and the common blocks from 0, so adc_[2] is ADC3 and common_[1] is the ADC34
// block. The window table holds plain pointers into objects that adc_ and common_ own, so those
// objects must not be replaced while the chip lives.
Chip::Chip() : rcc_(*this), flash_(*this), pwr_(*this), systick_(*this), scb_(*this) {
  for (int i = 0; i < 4; ++i)
    adc_[static_cast<std::size_t>(i)] = std::make_unique<Adc>(*this, i + 1);
  for (int p = 0; p < 2; ++p)
    common_[static_cast<std::size_t>(p)] = std::make_unique<AdcCommon>(*this, p);
  // 256-byte windows: ADC1, ADC2, -, ADC12_COMMON, ADC3, ADC4, -, ADC34_COMMON.
  adc_window_[0].adc = adc_[0].get();
  adc_window_[1].adc = adc_[1].get();
  adc_window_[3].common = common_[0].get();
  adc_window_[4].adc = adc_[2].get();
  adc_window_[5].adc = adc_[3].get();
  adc_window_[7].common = common_[1].get();
}

// The default constructor runs first so that the new chip has models and windows linked to itself;
// the assignment then only fills in their state.
Chip::Chip(const Chip& other) : Chip() {
  *this = other;
}

// Each model's state is copied; the models stay linked to this chip and the converters keep
// their places in the ADC windows. Who is told of violations and exceptions stays as it was.
Chip& Chip::operator=(const Chip& other) {
  if (this == &other) return *this;
  // State is carried over member by member, so a new member that belongs to the chip's state has
  // to be added here or copies will silently lack it.
  clock_ = other.clock_;
  env_ = other.env_;
  faults_ = other.faults_;
  trace_ = other.trace_;
  rcc_ = other.rcc_;
  flash_ = other.flash_;
  pwr_ = other.pwr_;
  // Assigned through the pointers, not by swapping them: adc_window_ still points at these same
  // objects afterwards.
  for (std::size_t i = 0; i < adc_.size(); ++i) *adc_[i] = *other.adc_[i];
  for (std::size_t i = 0; i < common_.size(); ++i) *common_[i] = *other.common_[i];
  systick_ = other.systick_;
  scb_ = other.scb_;
  nvic_ = other.nvic_;
  dwt_ = other.dwt_;
  debug_ = other.debug_;
  fpb_ = other.fpb_;
  exceptions_ = other.exceptions_;
  violations_ = other.violations_;
  violation_count_ = other.violation_count_;
  // Copied with the violations so that the copy does not report as a first breach a rule already
  // broken at that register.
  broken_ = other.broken_;
  return *this;
}

// Finds the model behind an address, with the offset that model expects. A null peripheral means
// nothing is there, and callers must test for it. The order matters in one place: DFSR lies within
// the system control block's range, so the debug registers have to be matched before it. Their
// offsets too are counted from the control block's base.
Chip::Route Chip::route(std::uint32_t address) const {
  auto* self = const_cast<Chip*>(this);
  if (address >= kAdcBase && address < kAdcEnd) {
    // Bits 8 and up of the distance from the base pick the window and the low 8 bits the register:
    // distance 0x408 is window 4, ADC3, register 0x08. A window with neither pointer set yields a
    // null block.
    const AdcSlot& slot = adc_window_[(address - kAdcBase) >> 8];
    Peripheral* block = slot.adc ? static_cast<Peripheral*>(slot.adc) : slot.common;
    return {block, address & 0xFFu};
  }
  // The peripherals' models take whole words; the bus serves the narrower widths a region takes.
  if (address >= kRccBase && address < kRccBase + kBlock)
    return {&self->rcc_, address - kRccBase, map::kRcc.widths, true};
  if (address >= kFlashBase && address < kFlashBase + kBlock)
    return {&self->flash_, address - kFlashBase, map::kFlashInterface.widths, true};
  if (address >= kPwrBase && address < kPwrBase + kBlock)
    return {&self->pwr_, address - kPwrBase, map::kPwr.widths, true};
  if (address >= kSysTickBase && address < kSysTickBase + 0x10u) {
    // Without by_word the model is handed the access size itself and decides what it accepts.
    return {&self->systick_, address - kSysTickBase};
  }
  if (address >= kNvicBase && address < kNvicBase + 0xC00u)
    return {&self->nvic_, address - kNvicBase};
  // The debug registers: DFSR among the system control block's, DHCSR..DEMCR after them.
  if (address == kDfsr || (address >= kDhcsr && address < kDhcsr + 0x10u))
    return {&self->debug_, address - kScbBase};
  // The system control block, and past the debug registers the FP context registers and the
  // media and FP feature registers (0x234..0x247).
  if (address >= kScbBase && (address < kScbBase + 0x90u ||
                              (address >= kScbBase + 0x234u && address < kScbBase + 0x248u))) {
    return {&self->scb_, address - kScbBase};
  }
  if (map::contains(map::kDwt, address)) return {&self->dwt_, address - map::kDwt.base};
  if (map::contains(map::kFpb, address)) return {&self->fpb_, address - map::kFpb.base};
  return {};
}

bool Chip::read_other(std::uint32_t address, unsigned size, std::uint32_t& value) {
  if (address >= kBitBandBase && address < kBitBandEnd) {
    // Each bit of the peripheral area has a 4-byte alias word, so 32 alias bytes stand for one
    // real byte. Alias distance 0x298 shifted right by 5 gives 0x14, the target word, and (0x298
    // >> 2) & 31 gives bit 6. Distance 0x2A0 gives byte 0x15, which rounds down to the same word,
    // and bit 8.
    const std::uint32_t target = kPeriphBase + (((address - kBitBandBase) >> 5) & ~3u);
    const unsigned bit = (address >> 2) & 31u;
    const Route r = route(target);
    if (!r.peripheral) return false;
    const auto word = r.peripheral->read(r.offset, 4);
    if (!word) return false;
    value = (*word >> bit) & 1u;
    return true;
  }
  const Route r = route(address);
  if (!r.peripheral || !r.takes(address, size)) return false;
  if (r.by_word && size < 4) {
    // A halfword at offset 0x06 reads the word at 0x04 and takes its upper half, shifted down by
    // 16. Any side effect of reading the word happens for the narrow read too.
    const auto word = r.peripheral->read(r.offset & ~3u, 4);
    if (!word) return false;
    value = (*word >> (8 * (r.offset & 3u))) & lanes(size);
    return true;
  }
  const auto word = r.peripheral->read(r.offset, size);
  if (!word) return false;
  value = *word;
  return true;
}

bool Chip::write_other(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (address >= kBitBandBase && address < kBitBandEnd) {
    // One bit of the target word, set or cleared indivisibly: the other bits are written back as
    // they read.
    const std::uint32_t target = kPeriphBase + (((address - kBitBandBase) >> 5) & ~3u);
    const unsigned bit = (address >> 2) & 31u;
    const Route r = route(target);
    if (!r.peripheral) return false;
    const auto word = r.peripheral->read(r.offset, 4);
    if (!word) return false;
    const std::uint32_t mask = 1u << bit;
    // Only bit 0 of the written value counts; the rest of it is ignored.
    return r.peripheral->write(r.offset, 4, (value & 1u) ? (*word | mask) : (*word & ~mask));
  }
  const Route r = route(address);
  if (!r.peripheral || !r.takes(address, size)) return false;
  if (r.by_word && size < 4) {
    // The other byte lanes of the register keep what they hold.
    const std::uint32_t word_offset = r.offset & ~3u;
    const auto word = r.peripheral->read(word_offset, 4);
    if (!word) return false;
    const unsigned shift = 8 * (r.offset & 3u);
    const std::uint32_t mask = lanes(size) << shift;
    // A byte 0xAB at offset 0x05 has shift 8 and mask 0xFF00, so it replaces bits 8 to 15. Masking
    // the shifted value keeps excess high bits of `value` out of the neighbouring lanes.
    return r.peripheral->write(word_offset, 4, (*word & ~mask) | ((value << shift) & mask));
  }
  return r.peripheral->write(r.offset, size, value);
}

// Uses the routed read directly, which is below the level where load() records the trace. The
// debugger flag is not set, so a rule broken by this read is still noted.
std::optional<std::uint32_t> Chip::peek(std::uint32_t address) {
  std::uint32_t value = 0;
  if (!read_routed(address, 4, value)) return std::nullopt;
  return value;
}

class Chip::DebuggerAccess {
 public:
  // The earlier flag is kept and put back by the destructor, so a nested scope does not end the
  // outer one, and an early return still restores it.
  explicit DebuggerAccess(Chip& chip) : chip_(chip), was_(chip.debugger_access_) {
    chip.debugger_access_ = true;
  }
  ~DebuggerAccess() { chip_.debugger_access_ = was_; }
  DebuggerAccess(const DebuggerAccess&) = delete;
  DebuggerAccess& operator=(const DebuggerAccess&) = delete;

 private:
  Chip& chip_;
  bool was_;
};

namespace {
// Every byte of [address, address + length) lies in a region of registers.
bool in_register_regions(std::uint32_t address, std::uint64_t length) {
  // Advances region by region, so a range may span adjoining regions but not a gap. An empty range
  // passes.
  while (length > 0) {
    const map::Region* r = map::region_at(address);
    if (!r || r->kind == map::Kind::Memory) return false;
    // Computed in 64 bits because the end of a region at the top of the address space would wrap
    // to 0 in 32.
    const std::uint64_t here =
        std::min<std::uint64_t>(length, r->base + std::uint64_t{r->size} - address);
    length -= here;
    address += static_cast<std::uint32_t>(here);
  }
  return true;
}
}  // namespace

// A failed read may leave anything in `value`, hence the second zero.
std::uint32_t Chip::debug_word(std::uint32_t word) {
  std::uint32_t value = 0;
  if (!read_routed(word, 4, value)) value = 0;
  return value;
}

bool Chip::debug_read(std::uint32_t address, std::span<std::uint8_t> out) {
  // The whole range is checked before the first access, so a refusal leaves `out` untouched and
  // triggers no read side effects.
  if (!in_register_regions(address, out.size())) return false;
  DebuggerAccess debugger(*this);
  for (std::size_t i = 0; i < out.size();) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    const std::uint32_t word_at = at & ~3u;
    const std::uint32_t word = debug_word(word_at);
    // Four bytes from an address ending in 2 take bytes 2 and 3 of the first word, then bytes 0
    // and 1 of the next. Both indices advance together, so the outer loop resumes at a word
    // boundary.
    for (std::uint32_t b = at - word_at; b < 4 && i < out.size(); ++b, ++i) {
      out[i] = static_cast<std::uint8_t>(word >> (8 * b));
    }
  }
  return true;
}

std::optional<std::uint32_t> Chip::debug_read(std::uint32_t address, unsigned size) {
  std::array<std::uint8_t, 4> bytes{};
  // The size test must come first: first(size) is undefined beyond the four bytes of the array.
  if (size == 0 || size > 4 || !debug_read(address, std::span(bytes).first(size)))
    return std::nullopt;
  std::uint32_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
  return value;
}

bool Chip::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!in_register_regions(address, bytes.size())) return false;
  DebuggerAccess debugger(*this);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    const std::uint32_t word_at = at & ~3u;
    const unsigned first = at - word_at;
    // A piece stops at the end of its word or of the data, whichever comes first.
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(4 - first, bytes.size() - i));
    std::uint32_t value = 0;
    for (unsigned b = 0; b < n; ++b) value |= std::uint32_t{bytes[i + b]} << (8 * b);
    // With first = 2 and n = 2 the halfword is aligned and is tried as it is; with first = 1 and n
    // = 2, or with n = 3, the piece goes straight to the merge below.
    const bool own_width = n == 4 || ((n == 1 || n == 2) && (first % n) == 0);
    if (!own_width || !write_routed(at, n, value)) {
      // Into the word as it reads; a word with nothing implemented ignores it.
      const std::uint32_t mask = lanes(n) << (8 * first);
      // For first = 1, n = 2 and value 0xBBAA, the mask is 0x00FFFF00 and the word gets 0x00BBAA00
      // between its old outer bytes. A full word needs no old contents, so it is not read, which
      // spares the register a read side effect.
      const std::uint32_t word =
          n == 4 ? value : (debug_word(word_at) & ~mask) | (value << (8 * first));
      write_routed(word_at, 4, word);
    }
    i += n;
  }
  return true;
}

bool Chip::debug_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (size == 0 || size > 4) return false;
  std::array<std::uint8_t, 4> bytes{};
  for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return debug_write(address, std::span<const std::uint8_t>(bytes).first(size));
}

// Bit-band aliases are not resolved here, since route() knows only the registers' own addresses.
bool Chip::set_hardware(std::uint32_t address, std::uint32_t value) {
  const Route r = route(address);
  return r.peripheral && r.peripheral->set_hardware(r.offset, value);
}

void Chip::clocks_changing() {
  for (auto& adc : adc_) {
    // The pointers are null until the constructor's body has filled them, so a clock change
    // announced before that passes over them.
    if (adc) adc->clocks_changing();
  }
}

std::optional<Cycles> Chip::next_event() const {
  return systick_.next_fire();
}

// The clock, environment, fault switches, trace and noted violations are left alone, so a record
// of a run continues across a reset.
void Chip::system_reset() {
  rcc_.system_reset();
  flash_.reset();
  pwr_.reset();
  for (auto& adc : adc_) adc->reset();
  for (auto& common : common_) common->reset();
  systick_.reset();
  scb_.reset();
  nvic_.reset();
  exceptions_.reset();
  debug_.core_reset();
}

void Chip::note_violation(Rule rule, std::string where, std::string detail) {
  if (debugger_access_) return;  // the debugger's access breaks none of the firmware's rules
  ++violation_count_;
  Violation v{rule, std::move(where), std::move(detail), picos(), now()};
  // Keyed by rule and register together: the same rule broken at two registers counts as first
  // twice. `second` is true only when the pair was new.
  const bool first = broken_.emplace(rule, v.where).second;
  // Called before the record is moved into the list, which would empty its strings. The listener
  // and the count go on after the list is full.
  if (listener_) listener_(v, first);
  if (violations_.size() < kMaxViolations) violations_.push_back(std::move(v));
}

std::string Chip::describe(std::uint32_t address) const {
  if (address >= kBitBandBase && address < kBitBandEnd) {
    const std::uint32_t target = kPeriphBase + (((address - kBitBandBase) >> 5) & ~3u);
    const unsigned bit = (address >> 2) & 31u;
    // The target word is named by a second call, and the bit number is added to its result.
    return describe(target) + " bit " + std::to_string(bit) + " (bit-band)";
  }
  const Route r = route(address);
  if (r.peripheral) {
    const std::string reg = r.peripheral->register_name(r.offset);
    if (!reg.empty()) return std::string(r.peripheral->name()) + " " + reg;
    return std::string(r.peripheral->name()) + " +" + hex(r.offset);
  }
  return hex(address);
}

std::string Chip::format(const Access& a) const {
  return std::string(a.write ? "write " : "read ") + describe(a.address) + " = " + hex(a.value) +
         " (" + std::to_string(a.size) + " bytes) at cycle " + std::to_string(a.time);
}

}  // namespace chip
