// Fuzz target: the command-line parser both programs share, with a program's own options and
// arguments as the board has them. The input is the arguments, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chipmodel/run_options.h"

// Splits the input into at most 64 arguments, parses them with two callbacks standing in for a
// program's own, and aborts if the result breaks a rule: an error stays on one line, and an
// error-free parse holds no zero limit and at most one image.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  // The bound is <= so that empty input gives one empty argument and "a" followed by NUL gives "a"
  // and "".
  for (std::size_t at = 0; at <= input.size() && args.size() < 64;) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    args.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  int images = 0;
  // Nullopt means the option is not known here, an empty string accepts it, and other text is the
  // error.
  const chip::ExtraOption extra = [](std::string_view option,
                                     const std::function<std::optional<std::string_view>()>& value)
      -> std::optional<std::string> {
    if (option == "--trace") {
      const auto v = value();
      if (!v || v->empty()) return std::string("--trace needs a file name");
      return std::string();
    }
    if (option == "--stats") return std::string();
    return std::nullopt;
  };
  const chip::Argument argument = [&images](std::string_view) {
    return ++images > 1 ? std::string("more than one image given") : std::string();
  };
  const chip::ParsedOptions parsed = chip::parse_run_options(args, extra, argument);
  if (parsed.error.find('\n') != std::string::npos) std::abort();
  if (parsed.error.empty()) {
    if (parsed.run.lines && *parsed.run.lines == 0) std::abort();
    if (parsed.run.ms && (*parsed.run.ms == 0 || *parsed.run.ms > 18446744073u)) std::abort();
    // A second image makes the callback return an error, which the parser must not lose.
    if (images > 1) std::abort();
  }
  return 0;
}
