/*
 * Turns typed decimal text into a double with a range verdict, and prints doubles back as short
 * text for messages. parse_decimal checks the form first, then converts, then compares with the
 * range, so from_chars sees only text of the accepted form and a form error wins over a range
 * error. number_text goes the other way, to six decimals.
 */
#include "chipmodel/decimal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace chip {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The text's form: sign, digits, and a point with digits after it.
bool decimal_form(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t whole = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == whole) return false;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  const std::size_t fraction = ++i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i > fraction && i == s.size();
}

}  // namespace

Decimal parse_decimal(std::string_view text, Range range) {
  Decimal out;
  if (!decimal_form(text)) {
    out.error = Decimal::Error::NotDecimal;
    return out;
  }
  const bool negative = text.front() == '-';
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), out.value, std::chars_format::fixed);
  // from_chars leaves the value untouched here, so it is rebuilt from the digits: a 1 with 400
  // zeros becomes infinity and fails the range check, while 0. with 400 zeros and a 1 becomes 0
  // and may pass.
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double, or so close to zero that it is zero to a double.
    const std::string_view digits = text.substr(negative ? 1 : 0);
    const bool tiny =
        digits.substr(0, digits.find('.')).find_first_not_of('0') == std::string_view::npos;
    out.value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (negative) out.value = -out.value;
  } else if (ec != std::errc{} || end != text.data() + text.size()) {
    out.error = Decimal::Error::NotDecimal;
    return out;
  }
  if (!std::isfinite(out.value) || out.value < range.least || out.value > range.most) {
    out.error = Decimal::Error::OutOfRange;
  }
  return out;
}

std::string number_text(double v) {
  std::string s = std::to_string(v);
  // 100 arrives as 100.000000; the point stops the erase, so the zeros before it stay.
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string range_text(Range range) {
  return number_text(range.least) + " to " + number_text(range.most);
}

}  // namespace chip
