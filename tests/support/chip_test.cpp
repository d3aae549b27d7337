/*
 * Checks the chip model's recorded bus trace against expected steps and builds failure text that
 * names registers. InOrder looks for the steps as a subsequence of the whole trace, while Exactly
 * first narrows the trace to the addresses the steps name and then compares one to one. Both judge
 * an access with matches and show the accesses to those addresses through Listing.
 */
#include "tests/support/chip_test.h"

#include <set>
#include <sstream>

namespace test {

namespace {

bool matches(const Step& s, const chip::Access& a) {
  // A step without a value accepts any value, but direction, address and size still have to agree.
  return a.write == s.write && a.address == s.address && a.size == s.size &&
         (!s.value || *s.value == a.value);
}

std::string describe_step(const chip::Chip& chip, const Step& s) {
  std::ostringstream out;
  out << (s.write ? "write " : "read ") << chip.describe(s.address);
  if (s.value) out << " = 0x" << std::hex << *s.value;
  return out.str();
}

}  // namespace

std::string Listing(const chip::Chip& chip, const std::vector<chip::Access>& accesses) {
  std::string out;
  for (const auto& a : accesses) out += "    " + chip.format(a) + "\n";
  return out;
}

::testing::AssertionResult InOrder(const chip::Chip& chip, const std::vector<Step>& steps) {
  const auto& all = chip.trace().all();
  std::size_t next = 0;
  for (const auto& a : all) {
    // One access satisfies at most one step, so two equal steps need two accesses. The bound check
    // keeps steps[next] valid once all have matched.
    if (next < steps.size() && matches(steps[next], a)) ++next;
  }
  if (next == steps.size()) return ::testing::AssertionSuccess();
  std::set<std::uint32_t> named;
  for (const auto& s : steps) named.insert(s.address);
  return ::testing::AssertionFailure()
         << "expected " << describe_step(chip, steps[next]) << " (step " << next + 1 << " of "
         << steps.size() << ") in order; accesses to these registers were:\n"
         << Listing(chip, chip.trace().filter(
                              [&](const chip::Access& a) { return named.count(a.address) != 0; }));
}

::testing::AssertionResult Exactly(const chip::Chip& chip, const std::vector<Step>& steps) {
  std::set<std::uint32_t> named;
  for (const auto& s : steps) named.insert(s.address);
  const auto seen =
      chip.trace().filter([&](const chip::Access& a) { return named.count(a.address) != 0; });
  bool ok = seen.size() == steps.size();
  // Unequal lengths leave ok false, so seen is never indexed past its end.
  for (std::size_t i = 0; ok && i < steps.size(); ++i) ok = matches(steps[i], seen[i]);
  if (ok) return ::testing::AssertionSuccess();
  std::string expected;
  for (const auto& s : steps) expected += "    " + describe_step(chip, s) + "\n";
  return ::testing::AssertionFailure() << "expected exactly:\n"
                                       << expected << "seen:\n"
                                       << Listing(chip, seen);
}

}  // namespace test
