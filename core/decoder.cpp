#include "core/decoder.h"

#include "core/insn_base.h"
#include "core/insn_dsp.h"
#include "core/insn_fp.h"
#include "core/insn_mem.h"

namespace core::decode {

namespace {

// The instruction's function and what it calls inline into its dispatch, where the fields are
// known to be in their ranges (a 3-bit register is neither SP nor PC).
template <Pattern P, auto Fn>
[[gnu::flatten]] void invoke(Cpu& cpu, std::uint32_t insn) {
  Encoding<P>::template call<Fn>(cpu, insn);
}

// The same, as threaded dispatch runs it and goes on to the next instruction (Cpu::threaded).
template <Pattern P, auto Fn>
[[gnu::flatten]] void step(Cpu& cpu, const Cached* entry, std::uint32_t at, std::uint64_t until,
                           unsigned budget) {
  Cpu::threaded<Encoding<P>::width / 8, &invoke<P, Fn>>(cpu, entry, at, until, budget);
}

#define INST(fn, name, pattern)          \
  Entry{                                 \
      Encoding<pattern>::mask,           \
      Encoding<pattern>::expect,         \
      &invoke<pattern, &insn::fn>,       \
      &step<pattern, &insn::fn>,         \
      name,                              \
      Encoding<pattern>::should_be_zero, \
      Encoding<pattern>::should_be_one,  \
      std::span<const Field>(Encoding<pattern>::fields.data(), Encoding<pattern>::fields.size())},

constexpr Entry kThumb16[] = {
#include "core/thumb16.inc"
#include "core/thumb16_mem.inc"
};

constexpr Entry kThumb32[] = {
#include "core/thumb32_base.inc"
#include "core/thumb32_dsp.inc"
#include "core/thumb32_fp.inc"
#include "core/thumb32_mem.inc"
};

#undef INST

const Entry* find(std::span<const Entry> table, std::uint32_t insn) {
  for (const Entry& e : table) {
    if ((insn & e.mask) == e.expect) return &e;
  }
  return nullptr;
}

}  // namespace

std::span<const Entry> thumb16() {
  return kThumb16;
}
std::span<const Entry> thumb32() {
  return kThumb32;
}

const Entry* find16(std::uint32_t insn) {
  return find(kThumb16, insn);
}
const Entry* find32(std::uint32_t insn) {
  return find(kThumb32, insn);
}

}  // namespace core::decode
