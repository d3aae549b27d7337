/*
 * Searches the recorded accesses from oldest to newest; lists come back as copies, so they outlive
 * a later clear().
 */
#include "chipmodel/trace.h"

namespace chip {

std::vector<Access> Trace::filter(const std::function<bool(const Access&)>& keep) const {
  std::vector<Access> out;
  for (const auto& a : accesses_) {
    if (keep(a)) out.push_back(a);
  }
  return out;
}

// Matches the exact address only: an access at address + 2 is left out.
std::vector<Access> Trace::at(std::uint32_t address) const {
  return filter([address](const Access& a) { return a.address == address; });
}

std::vector<Access> Trace::writes_to(std::uint32_t address) const {
  return filter([address](const Access& a) { return a.write && a.address == address; });
}

std::vector<std::uint32_t> Trace::values_written_to(std::uint32_t address) const {
  std::vector<std::uint32_t> out;
  for (const auto& a : accesses_) {
    if (a.write && a.address == address) out.push_back(a.value);
  }
  return out;
}

// The index counts within all(), so two results compare as order in time; rule out -1 first.
long Trace::first(const std::function<bool(const Access&)>& match) const {
  for (std::size_t i = 0; i < accesses_.size(); ++i) {
    if (match(accesses_[i])) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace chip
