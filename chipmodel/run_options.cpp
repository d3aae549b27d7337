/*
 * Turns command-line words into a RunOptions value, and later copies the environment and fault
 * parts of that value into a chip. One left-to-right pass sorts the words into options, option
 * values and plain arguments, and offers what it does not know to the caller's callbacks. The
 * first problem ends the pass and its message travels in the result, so a caller must look at the
 * error before using the options, which may be half filled by then. Run bounds and output settings
 * are only recorded here; acting on them is left to the caller.
 */
#include "chipmodel/run_options.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <set>
#include <variant>

#include "chipmodel/chip.h"
#include "chipmodel/clock.h"

namespace chip {

namespace {

// The longest time bound whose picoseconds still fit the virtual clock's count.
constexpr std::uint64_t kMaxMs = std::numeric_limits<Picos>::max() / kPicosPerMilli;

// A whole number for `option` between `least` and `most`, or the one-line error.
std::variant<std::uint64_t, std::string> parse_count(std::string_view option, std::string_view s,
                                                     std::uint64_t least, std::uint64_t most) {
  const std::string quoted = std::string(option) + ": '" + std::string(s) + "' ";
  std::uint64_t v = 0;
  // For an unsigned type from_chars takes digits only, so a sign or a leading space stops it at
  // once. A number too big for 64 bits still moves `end` past all its digits, which lets the
  // checks below tell "12x" (not a number) from a long run of digits (too large).
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || end != s.data() + s.size() ||
      (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
    return quoted + "is not a whole number";
  }
  // On overflow from_chars leaves v at 0, so the error code has to be tested here, before v is
  // compared with `least`; otherwise a huge number would be reported as too small.
  if (ec == std::errc::result_out_of_range || v > most) {
    return quoted + "is too large (at most " + std::to_string(most) + ")";
  }
  if (v < least) return quoted + "runs nothing (at least " + std::to_string(least) + ")";
  return v;
}

// A message quoting what the user typed stays one line: control characters are escaped.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass through unchanged, so UTF-8 text in a message stays readable.
    if (u >= 0x20 && u != 0x7F) {
      out.push_back(c);
    } else {
      // An escape such as \x0A takes four characters and the terminator, which fits the buffer.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      out += escape;
    }
  }
  return out;
}

ParsedOptions parse(const std::vector<std::string_view>& args, const ExtraOption& extra,
                    const Argument& argument) {
  ParsedOptions out;
  auto fail = [&out](std::string message) {
    out.error = std::move(message);
    return out;
  };
  bool options_ended = false;
  // The views point into the caller's strings, which outlive this call. Spellings are compared as
  // typed, so -h and --help count as two different options here.
  std::set<std::string_view> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view opt = args[i];
    if (opt == "--" && !options_ended) {
      options_ended = true;
      continue;
    }
    // A lone "-" counts as an argument, and after "--" so does a word that starts with a dash.
    if (options_ended || !opt.starts_with("-") || opt == "-") {
      if (!argument) return fail("unexpected argument '" + std::string(opt) + "' (see --help)");
      if (std::string error = argument(opt); !error.empty()) return fail(std::move(error));
      continue;
    }
    std::optional<std::string_view> inline_value;
    // Only long options split at "=", and only at the first one: "--console-times=a=b" gives the
    // value "a=b". From here on `opt` is the bare name, which the repeat check and the comparisons
    // below rely on.
    if (const auto eq = opt.find('='); opt.starts_with("--") && eq != std::string_view::npos) {
      inline_value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
    }
    // Only the fault switches add up; any other option given again would silently replace it.
    if (opt != "--fault" && !given.insert(opt).second) {
      return fail(std::string(opt) + " is given more than once");
    }
    bool value_taken = false;
    // Calling this consumes the value: without an inline one it moves `i` on, so the main loop
    // skips the word it returned. It must therefore be called at most once per option, and only by
    // an option that takes a value. The next word is taken even if it starts with a dash, which is
    // how "--temp -10" works.
    auto value = [&]() -> std::optional<std::string_view> {
      value_taken = true;
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // Sets the error itself when the value is missing, so callers just return `out`. An empty
    // inline value, as in "--ms=", is present and gets past this; the option's own parsing has to
    // refuse it.
    auto need = [&](std::string_view what) -> std::optional<std::string_view> {
      auto v = value();
      if (!v) out.error = std::string(opt) + " needs " + std::string(what);
      return v;
    };

    if (opt == "--help" || opt == "-h") {
      out.run.help = true;
    } else if (opt == "--strict") {
      out.run.strict = true;
    } else if (opt == "--line-buffered") {
      out.run.line_buffered = true;
    } else if (opt == "--lines" || opt == "--ms" || opt == "--noise") {
      const auto v = need("a whole number");
      if (!v) return out;
      constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
      // The bounds start at 1 because a run of 0 lines or 0 ms would do nothing, while 0 is a
      // valid noise seed. Only --ms has a real ceiling, since its count is later turned into
      // picoseconds.
      const auto n = opt == "--ms"      ? parse_count(opt, *v, 1, kMaxMs)
                     : opt == "--lines" ? parse_count(opt, *v, 1, kAny)
                                        : parse_count(opt, *v, 0, kAny);
      if (const auto* error = std::get_if<std::string>(&n)) return fail(*error);
      const std::uint64_t count = std::get<std::uint64_t>(n);
      if (opt == "--lines")
        out.run.lines = count;
      else if (opt == "--ms")
        out.run.ms = count;
      else
        out.run.noise_seed = count;
    } else if (opt == "--temp") {
      const auto v = need("a temperature in degrees Celsius");
      if (!v) return out;
      const Decimal t = parse_decimal(*v, kSensorRange);
      if (t.error == Decimal::Error::NotDecimal) {
        return fail("--temp: '" + std::string(*v) + "' is not a temperature in degrees Celsius");
      }
      // What is left after the NotDecimal case is reported as a range error, with the limits taken
      // from the same constant that the parser was given.
      if (!t.ok()) {
        return fail("--temp: " + std::string(*v) + " is outside the sensor's range (" +
                    range_text(kSensorRange) + ")");
      }
      out.run.temperature_c = t.value;
    } else if (opt == "--temp-profile") {
      const auto v = need("points MS:C,MS:C,...");
      if (!v) return out;
      ParsedProfile p = parse_temperature_profile(*v);
      if (!p.error.empty()) return fail("--temp-profile: " + p.error);
      out.run.temperature_profile = std::move(p.profile);
    } else if (opt == "--console-times") {
      const auto v = need("a file name");
      if (!v) return out;
      // Catches "--console-times=" and an empty quoted word, which both arrive as a value of
      // length zero.
      if (v->empty()) return fail("--console-times needs a file name");
      out.run.console_times = std::string(*v);
    } else if (opt == "--fault") {
      const auto v = need("a fault name (see --help)");
      if (!v) return out;
      const auto f = fault_by_name(*v);
      if (!f) return fail("--fault: unknown fault '" + std::string(*v) + "' (see --help)");
      // Repeats are kept as given; applying them just sets the same switch again.
      out.run.faults.push_back(*f);
    } else {
      // The callback has three answers: nullopt means not its option, an empty string means taken,
      // and other text is an error. It gets the same value accessor as the built-in options, so
      // the check for an unwanted inline value covers its options too.
      std::optional<std::string> taken;
      if (extra) taken = extra(opt, value);
      if (!taken) return fail("unknown option '" + std::string(args[i]) + "' (see --help)");
      if (!taken->empty()) return fail(*taken);
    }
    // Options that never asked for their value end up here when one was attached, for example
    // "--strict=1".
    if (inline_value && !value_taken) {
      return fail(std::string(opt) + " takes no value");
    }
  }
  // Checked after the loop so that the order of the two options does not matter.
  if (out.run.temperature_c && out.run.temperature_profile) {
    return fail("--temp and --temp-profile cannot be given together");
  }
  return out;
}

}  // namespace

ParsedOptions parse_run_options(const std::vector<std::string_view>& args, const ExtraOption& extra,
                                const Argument& argument) {
  ParsedOptions out = parse(args, extra, argument);
  // Escaping once at the exit also covers messages that came from the callbacks and the profile
  // parser.
  out.error = printable(out.error);
  return out;
}

std::string run_options_help() {
  std::string text =
      "  --lines N      stop after N console lines\n"
      "  --ms N         stop after N milliseconds of virtual time\n"
      "  --temp C       die temperature in degrees Celsius, -40 to 125 (default 30)\n"
      "  --temp-profile MS:C,MS:C,...\n"
      "                 die temperature over virtual time: milliseconds since reset and degrees,\n"
      "                 linear between points, the last one held\n"
      "  --noise SEED   add deterministic noise to the converter's readings\n"
      "  --console-times FILE\n"
      "                 write one CSV row per console line to FILE: the virtual time in ms when\n"
      "                 the line was complete, and its text (its first 4096 bytes; a longer\n"
      "                 line's row ends in a field \"cut N\", the bytes left out)\n"
      "  --fault NAME   turn on a hardware fault (may be given more than once):\n";
  for (const auto& f : all_faults()) {
    text += "                   " + std::string(f.name);
    // Pads names to an 11-character column: a name of 8 gets 3 spaces, and one of 11 or more gets
    // a single space so that it never runs into its description.
    text.append(f.name.size() < 11 ? 11 - f.name.size() : 1, ' ');
    text += std::string(f.what) + "\n";
  }
  text +=
      "  --strict       end the run at the first hardware rule the firmware breaks (exit status "
      "5);\n"
      "                 without it each broken rule is reported once on standard error\n"
      "  --line-buffered\n"
      "                 write each console line out as it comes, also to a file or a pipe\n"
      "  --help         show this text\n";
  return text;
}

// An option that was not given leaves the chip's own setting alone, and faults are only switched
// on, never off. Applying options to a chip that was set up earlier therefore adds to its state.
void apply_run_options(const RunOptions& options, Chip& chip) {
  if (options.temperature_c) chip.env().die_temperature_c = *options.temperature_c;
  if (options.temperature_profile) {
    chip.env().die_temperature_profile = *options.temperature_profile;
  }
  if (options.noise_seed) chip.env().noise_seed = *options.noise_seed;
  for (const Fault f : options.faults) chip.faults().set(f);
}

}  // namespace chip
