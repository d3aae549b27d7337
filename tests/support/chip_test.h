// Shared test support: a fixture that runs firmware code against a fresh chip model with the
// trace on, and checks on the trace whose failure messages name registers, not addresses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chipmodel/chip.h"
#include "host/runtime.h"

namespace test {

// One expected bus access: a read or a write of a register, with or without its value.
struct Step {
  bool write = false;
  std::uint32_t address = 0;
  std::optional<std::uint32_t> value;
  unsigned size = 4;
};
inline Step W(std::uint32_t address, std::uint32_t value, unsigned size = 4) {
  return {true, address, value, size};
}
inline Step W8(std::uint32_t address, std::uint32_t value) {
  return {true, address, value, 1};
}
inline Step Wany(std::uint32_t address) {
  return {true, address, std::nullopt, 4};
}
inline Step R(std::uint32_t address) {
  return {false, address, std::nullopt, 4};
}

// The steps occur in the trace in this order; other accesses may come between them.
::testing::AssertionResult InOrder(const chip::Chip& chip, const std::vector<Step>& steps);
// The accesses to the registers that `steps` name are exactly these, in this order.
::testing::AssertionResult Exactly(const chip::Chip& chip, const std::vector<Step>& steps);
// The accesses recorded, one per line, with register names (for failure messages).
std::string Listing(const chip::Chip& chip, const std::vector<chip::Access>& accesses);

class ChipTest : public ::testing::Test {
 protected:
  ChipTest() { chip.trace().enable(); }

  // The values written to one register, in order.
  std::vector<std::uint32_t> writes(std::uint32_t address) const {
    return chip.trace().values_written_to(address);
  }
  // A register's content as the hardware holds it now (no trace entry).
  std::uint32_t reg(std::uint32_t address) {
    const auto v = chip.peek(address);
    EXPECT_TRUE(v.has_value()) << "no register at " << chip.describe(address);
    return v.value_or(0);
  }

  host::Session session;
  chip::Chip& chip = session.chip();
};

}  // namespace test
