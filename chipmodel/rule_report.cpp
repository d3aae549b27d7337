/*
 * Turns the chip's violation callbacks into one-line messages and, in a strict run, asks for the
 * end at the first one it reports. That request is latched, and the latch later decides whether
 * the closing line tells of an early end or gives the counts.
 */
#include "chipmodel/rule_report.h"

#include <utility>

namespace chip {

RuleReport::RuleReport(std::string program, bool strict, std::function<void()> stop,
                       std::function<std::string()> where)
    : program_(std::move(program)),
      strict_(strict),
      stop_(std::move(stop)),
      where_(std::move(where)) {}

void RuleReport::attach(Chip& chip) {
  // The callback holds a bare `this`, so the report must stay alive and in place for as long as
  // the chip can call it.
  chip.on_violation([this](const Violation& v, bool first) { noted(v, first); });
}

void RuleReport::noted(const Violation& v, bool first) {
  // The run ends soon after the stop request, not at once, so more violations can arrive; the
  // latch keeps them off the output.
  if (!first || stopped_) return;
  std::string at = virtual_time(v.at);
  if (where_) {
    if (const std::string code = where_(); !code.empty()) at += " in " + code;
  }
  std::fprintf(out_, "%s: hardware rule broken at %s: %s\n", program_.c_str(), at.c_str(),
               v.text().c_str());
  if (strict_) {
    stopped_ = true;
    if (stop_) stop_();
  }
}

void RuleReport::summary(const Chip& chip) const {
  if (stopped_) {
    std::fprintf(out_, "%s: the run ended at the first broken hardware rule (--strict)\n",
                 program_.c_str());
    return;
  }
  if (chip.violation_count() == 0) return;
  std::fprintf(out_, "%s: %zu hardware rule%s broken, %llu time%s in all\n", program_.c_str(),
               chip.rules_broken(), chip.rules_broken() == 1 ? "" : "s",
               static_cast<unsigned long long>(chip.violation_count()),
               chip.violation_count() == 1 ? "" : "s");
}

}  // namespace chip
