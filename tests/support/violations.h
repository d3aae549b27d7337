// The rules a run broke, in a form tests compare exactly: one "rule-name at REGISTER" per noted
// violation, in order; the full text goes into failure messages.
#pragma once

#include <string>
#include <vector>

#include "chipmodel/chip.h"

namespace test {

inline std::vector<std::string> broken_rules(const chip::Chip& chip) {
  std::vector<std::string> out;
  for (const auto& v : chip.violations()) {
    out.push_back(std::string(chip::rule_info(v.rule).name) + " at " + v.where);
  }
  return out;
}

inline std::string violation_listing(const chip::Chip& chip) {
  std::string out = "violations noted:\n";
  for (const auto& v : chip.violations()) {
    out += "  " + chip::virtual_time(v.at) + " " + v.text() + "\n";
  }
  return out;
}

}  // namespace test
