// What a program that runs the firmware says about the hardware rules it breaks: each rule, at
// each register, once on standard error when it is first broken, and a count at the end. Under
// --strict the first one ends the run.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "chipmodel/chip.h"

namespace chip {

class RuleReport {
 public:
  // `stop` ends the run soon (it is called from inside a register access); `where` names the
  // firmware's code making the access, or is empty.
  RuleReport(std::string program, bool strict, std::function<void()> stop,
             std::function<std::string()> where = {});

  // Listens to the chip's violations from now on.
  void attach(Chip& chip);
  // The run was ended by --strict.
  bool stopped() const { return stopped_; }
  // The closing line, if any rule was broken.
  void summary(const Chip& chip) const;

 private:
  void noted(const Violation& v, bool first);

  std::string program_;
  bool strict_;
  std::function<void()> stop_;
  std::function<std::string()> where_;
  bool stopped_ = false;
  std::FILE* out_ = stderr;
};

}  // namespace chip
