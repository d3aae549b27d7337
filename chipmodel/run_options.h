// The command-line options that every way of running the firmware takes (the host program and
// the virtual board): run bounds, the environment and the fault switches.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chipmodel/faults.h"
#include "chipmodel/temperature_profile.h"

namespace chip {

class Chip;

struct RunOptions {
  std::optional<std::uint64_t> lines;   // stop after this many console lines
  std::optional<std::uint64_t> ms;      // stop after this many virtual milliseconds
  std::optional<double> temperature_c;  // die temperature
  std::optional<TemperatureProfile> temperature_profile;  // or how it changes with time
  std::optional<std::uint64_t> noise_seed;
  std::vector<Fault> faults;
  std::optional<std::string> console_times;  // a CSV file: when each console line was complete
  bool strict = false;                       // end the run at the first broken hardware rule
  bool line_buffered = false;  // each console line written out as it comes, whatever the output
  bool help = false;
};

// A program's own option: given the option and an accessor for its value, returns an error
// message, or an empty string when taken; returns nullopt when the option is not its own.
using ExtraOption = std::function<std::optional<std::string>(
    std::string_view option, const std::function<std::optional<std::string_view>()>& value)>;

struct ParsedOptions {
  RunOptions run;
  std::string error;  // one line, empty when the command line was good
};

// A program's own argument that is not an option (the board's image, or anything after "--"):
// returns an error message, or an empty string when taken.
using Argument = std::function<std::string(std::string_view argument)>;

// Each option at most once (--fault may repeat); "--" ends the options. The bounds must run
// something and fit the virtual clock.
ParsedOptions parse_run_options(const std::vector<std::string_view>& args,
                                const ExtraOption& extra = {}, const Argument& argument = {});

// The --help lines for the common options, fault names included.
std::string run_options_help();

// Puts the environment and the fault switches into a chip.
void apply_run_options(const RunOptions& options, Chip& chip);

}  // namespace chip
