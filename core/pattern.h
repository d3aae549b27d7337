// An encoding's bit pattern as the architecture manual draws it, turned at compile time into the
// mask and value that identify the encoding and the named fields an instruction function takes.
//
//   "010001 00 D mmmm ddd"  (ADD (register) T2)
//
// '0' and '1' are fixed bits; a letter is a bit of the field it names, fields passed in the order
// of their first appearance; a letter may appear in several runs (i:imm3:imm8 as "i" ... "iii"
// ... "iiiiiiii"), which are joined most significant first; '-' is a bit the encoding does not
// look at, '(0)' and '(1)' written as 'o' and 'l' are bits the manual says should be 0 or 1
// (the core ignores them, as an implementation may: see docs). Spaces only separate, for
// reading. A 32-bit Thumb encoding is the first halfword's 16 bits then the second's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace core::decode {

template <std::size_t N>
struct Pattern {
  char text[N]{};

  constexpr Pattern(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }

  static constexpr bool is_separator(char c) { return c == ' ' || c == '_'; }
  static constexpr bool is_field(char c) {
    return c != '0' && c != '1' && c != '-' && c != 'o' && c != 'l' && !is_separator(c) &&
           c != '\0';
  }

  // Number of bits (16 or 32).
  constexpr unsigned width() const {
    unsigned w = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) w += is_separator(text[i]) ? 0 : 1;
    return w;
  }
  // The character of bit `pos` (0: least significant).
  constexpr char bit(unsigned pos) const {
    unsigned from_top = width() - 1 - pos;
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (is_separator(text[i])) continue;
      if (from_top == 0) return text[i];
      --from_top;
    }
    return '\0';
  }
};

// One contiguous run of a field's bits.
struct Run {
  std::uint8_t shift = 0;
  std::uint8_t length = 0;
};

// A named field: up to four runs, most significant first.
struct Field {
  char name = 0;
  std::array<Run, 4> runs{};
  std::uint8_t count = 0;
};

// What an encoding's pattern says, worked out at compile time (outside Encoding, whose static
// members are initialised from them: a function of a class is not yet defined in its own
// initialisers for every compiler).
namespace pattern {

template <Pattern P>
constexpr std::uint32_t bits_of(char which) {
  std::uint32_t m = 0;
  for (unsigned b = 0; b < P.width(); ++b) m |= P.bit(b) == which ? 1u << b : 0u;
  return m;
}

template <Pattern P>
constexpr std::uint32_t mask() {
  return bits_of<P>('0') | bits_of<P>('1');
}

template <Pattern P>
constexpr std::size_t field_count() {
  std::size_t n = 0;
  char seen[32]{};
  for (int b = static_cast<int>(P.width()) - 1; b >= 0; --b) {
    const char c = P.bit(static_cast<unsigned>(b));
    if (!Pattern<sizeof(P.text)>::is_field(c)) continue;
    bool known = false;
    for (std::size_t k = 0; k < n; ++k) known = known || seen[k] == c;
    if (!known) seen[n++] = c;
  }
  return n;
}

template <Pattern P>
constexpr std::array<Field, field_count<P>()> fields() {
  constexpr int width = static_cast<int>(P.width());
  std::array<Field, field_count<P>()> result{};
  std::size_t n = 0;
  for (int b = width - 1; b >= 0; --b) {
    const char c = P.bit(static_cast<unsigned>(b));
    if (!Pattern<sizeof(P.text)>::is_field(c)) continue;
    std::size_t k = 0;
    while (k < n && result[k].name != c) ++k;
    if (k == n) result[n++].name = c;
    Field& f = result[k];
    // A run continues when the bit above this one was the same field.
    const bool continues = b + 1 < width && P.bit(static_cast<unsigned>(b + 1)) == c && f.count > 0;
    if (continues) {
      f.runs[f.count - 1].shift = static_cast<std::uint8_t>(b);
      ++f.runs[f.count - 1].length;
    } else {
      if (f.count == f.runs.size()) throw "a field in more than four runs";
      f.runs[f.count++] = Run{static_cast<std::uint8_t>(b), 1};
    }
  }
  return result;
}

}  // namespace pattern

template <Pattern P>
struct Encoding {
  static constexpr unsigned width = P.width();
  static_assert(width == 16 || width == 32, "an encoding has 16 or 32 bits");

  static constexpr std::uint32_t mask = pattern::mask<P>();
  // The bits the manual says should be 0, and should be 1.
  static constexpr std::uint32_t should_be_zero = pattern::bits_of<P>('o');
  static constexpr std::uint32_t should_be_one = pattern::bits_of<P>('l');
  static constexpr std::uint32_t expect = pattern::bits_of<P>('1');
  static constexpr auto fields = pattern::fields<P>();

  template <std::size_t I>
  static constexpr std::uint32_t field(std::uint32_t insn) {
    constexpr Field f = fields[I];
    std::uint32_t v = 0;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((v = (v << f.runs[K].length) |
            ((insn >> f.runs[K].shift) & ((1u << f.runs[K].length) - 1u))),
       ...);
    }
    (std::make_index_sequence<f.count>{});
    return v;
  }

  // Calls `fn(context, field0, field1, ...)` with the instruction's fields.
  template <auto Fn, typename Context>
  static void call(Context& context, std::uint32_t insn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      Fn(context, field<I>(insn)...);
    }
    (std::make_index_sequence<fields.size()>{});
  }
};

}  // namespace core::decode
