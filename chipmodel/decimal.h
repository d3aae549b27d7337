// Numbers as a person types them for the programs' options and the debugger's monitor: one
// reading of a decimal number and one check of its range, so that every place takes the same
// text and refuses the same text.
#pragma once

#include <string>
#include <string_view>

namespace chip {

// The values a number may take, both ends included.
struct Range {
  double least = 0;
  double most = 0;
};

struct Decimal {
  enum class Error { None, NotDecimal, OutOfRange };
  double value = 0;  // with OutOfRange: the number, or an infinity of its sign when it is huge
  Error error = Error::None;
  bool ok() const { return error == Error::None; }
};

// "25", "-40", "100.001": an optional minus sign, one or more digits, then optionally a point and
// one or more digits. Nothing else: no spaces, no plus sign, no exponent, no hex, no inf or nan.
// A value within `range` is taken; more digits than a double holds are rounded.
Decimal parse_decimal(std::string_view text, Range range);

// "-40 to 125": a range as the messages give it.
std::string range_text(Range range);
// A number without trailing zeros: "125", "-40.5".
std::string number_text(double v);

}  // namespace chip
