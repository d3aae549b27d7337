// The command-line options both programs share: bounds that run something and fit the virtual
// clock, each option once (the fault switches add up), "--" ending the options, and the
// program's own options and arguments.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "chipmodel/run_options.h"

namespace {

using Args = std::vector<std::string_view>;

struct Refused {
  Args args;
  const char* error;  // a part of the one-line message
};

void PrintTo(const Refused& r, std::ostream* os) {
  for (const auto a : r.args) *os << a << ' ';
}

class RunOptionsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(RunOptionsRefused, WithOneLineNamingTheProblem) {
  const auto parsed = chip::parse_run_options(GetParam().args);
  EXPECT_NE(parsed.error.find(GetParam().error), std::string::npos) << parsed.error;
  EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
}

// 18446744073 ms is the last bound whose picoseconds fit 64 bits; the next one used to wrap
// round to 0.29 ms.
const Refused kRefused[] = {
    {{"--ms", "18446744074"}, "--ms: '18446744074' is too large (at most 18446744073)"},
    {{"--ms=99999999999999999999999"}, "is too large"},
    {{"--lines", "18446744073709551616"}, "--lines: '18446744073709551616' is too large"},
    {{"--ms", "0"}, "--ms: '0' runs nothing"},
    {{"--lines", "0"}, "--lines: '0' runs nothing"},
    {{"--lines", "-1"}, "is not a whole number"},
    {{"--ms", "1e3"}, "is not a whole number"},
    {{"--ms", ""}, "is not a whole number"},
    {{"--lines"}, "--lines needs a whole number"},
    {{"--lines", "3", "--lines", "4"}, "--lines is given more than once"},
    {{"--ms=5", "--ms", "5"}, "--ms is given more than once"},
    {{"--temp", "20", "--temp=30"}, "--temp is given more than once"},
    {{"--noise", "1", "--noise", "2"}, "--noise is given more than once"},
    {{"--help", "--help"}, "--help is given more than once"},
    {{"--", "--lines", "3"}, "unexpected argument '--lines'"},
    {{"stray"}, "unexpected argument 'stray'"},
    {{"--bogus"}, "unknown option '--bogus'"},
    {{"-\n"}, "unknown option '-\\x0A'"},  // found by fuzzing: the line must stay one
    {{"--fault", "hse\r\nx"}, "unknown fault 'hse\\x0D\\x0Ax'"},
};

INSTANTIATE_TEST_SUITE_P(CommandLines, RunOptionsRefused, ::testing::ValuesIn(kRefused));

TEST(RunOptions, BoundsAtTheirLimitsAndFaultsThatAddUp) {
  const auto parsed = chip::parse_run_options(
      {"--ms", "18446744073", "--lines=1", "--noise", "0", "--fault", "hse", "--fault=adrdy"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.run.ms, 18446744073u);
  EXPECT_EQ(parsed.run.lines, 1u);
  EXPECT_EQ(parsed.run.noise_seed, 0u);
  EXPECT_EQ(parsed.run.faults.size(), 2u);
  EXPECT_EQ(chip::parse_run_options({"--lines", "18446744073709551615"}).run.lines,
            18446744073709551615u);
}

// The program's own options are counted like the common ones; after "--" everything is an
// argument, even what looks like an option.
TEST(RunOptions, OwnOptionsAndArgumentsOfTheProgram) {
  int stats = 0;
  std::vector<std::string> arguments;
  const chip::ExtraOption extra =
      [&](std::string_view option,
          const std::function<std::optional<std::string_view>()>&) -> std::optional<std::string> {
    if (option != "--stats") return std::nullopt;
    ++stats;
    return std::string();
  };
  const chip::Argument argument = [&](std::string_view a) {
    arguments.emplace_back(a);
    return std::string();
  };
  const auto parsed =
      chip::parse_run_options({"a.elf", "--stats", "-", "--", "--lines", "--"}, extra, argument);
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(stats, 1);
  EXPECT_EQ(arguments, (std::vector<std::string>{"a.elf", "-", "--lines", "--"}));
  EXPECT_FALSE(parsed.run.lines);

  const auto twice = chip::parse_run_options({"--stats", "--stats"}, extra, argument);
  EXPECT_EQ(twice.error, "--stats is given more than once");
}

}  // namespace
