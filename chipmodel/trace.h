// The record of the CPU's bus accesses to modelled registers, for tests to filter and assert
// order on. Off unless asked for, so that a long run keeps constant memory; a long run that is
// recorded can keep only the accesses it looks at.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "chipmodel/clock.h"

namespace chip {

struct Access {
  Cycles time = 0;  // CPU cycle of the access
  std::uint32_t address = 0;
  std::uint8_t size = 4;  // bytes
  bool write = false;
  std::uint32_t value = 0;  // written, or read back

  bool operator==(const Access&) const = default;
};

class Trace {
 public:
  void enable(bool on = true) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  // Only the accesses `keep` passes are recorded from now on (all of them without one). `keep`
  // sees every access in order, so it may keep state of its own.
  void keep_only(std::function<bool(const Access&)> keep) { keep_ = std::move(keep); }
  void record(const Access& a) {
    if (enabled_ && (!keep_ || keep_(a))) accesses_.push_back(a);
  }
  void clear() { accesses_.clear(); }

  const std::vector<Access>& all() const { return accesses_; }
  std::vector<Access> filter(const std::function<bool(const Access&)>& keep) const;
  // Every access to one register, in order.
  std::vector<Access> at(std::uint32_t address) const;
  std::vector<Access> writes_to(std::uint32_t address) const;
  std::vector<std::uint32_t> values_written_to(std::uint32_t address) const;
  // Index of the first access matching, or -1.
  long first(const std::function<bool(const Access&)>& match) const;

 private:
  bool enabled_ = false;
  std::function<bool(const Access&)> keep_;
  std::vector<Access> accesses_;
};

}  // namespace chip
