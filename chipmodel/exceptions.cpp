/*
 * Decides which pending system exception may pre-empt the running code, and keeps the stack of
 * active ones. takeable compares the pending exceptions with the execution priority, where a
 * smaller number is more urgent; the caller then reports activate and, on return, deactivate. The
 * pending flag of SVC lives here, while those of NMI, PendSV and SysTick are held by the SCB and
 * SysTick models, so reset does not touch them.
 */
#include "chipmodel/exceptions.h"

#include <algorithm>

#include "chipmodel/chip.h"

namespace chip {

void Exceptions::reset() {
  masks_ = {};
  svc_pending_ = false;
  depth_ = 0;
}

int Exceptions::priority(int exception) const {
  switch (exception) {
    case exc::kReset:
      return -3;
    case exc::kNmi:
      return -2;
    case exc::kHardFault:
      return -1;
    default:
      break;
  }
  if (exception >= exc::kMemManage && exception <= exc::kSysTick) {
    // Group priority: the bits above the sub-priority split of PRIGROUP.
    const ScbModel& scb = chip_->scb();
    // With PRIGROUP 4 the mask is 0xFF << 5 cut to 0xE0, so the priorities 0x60 and 0x70 both
    // compare as 0x60 and neither pre-empts the other.
    const std::uint32_t group_mask = (0xFFu << (scb.prigroup() + 1)) & 0xFFu;
    return static_cast<int>(scb.handler_priority(exception) & group_mask);
  }
  return kThreadPriority;
}

int Exceptions::execution_priority() const {
  int current = kThreadPriority;
  // The minimum runs over the whole stack because priorities are read afresh: if the innermost
  // handler's byte changes to a less urgent value, an outer handler's priority still holds.
  for (std::size_t i = 0; i < depth_; ++i) current = std::min(current, priority(active_[i]));
  if (masks_.basepri & 0xF0u) {
    const std::uint32_t group_mask = (0xFFu << (chip_->scb().prigroup() + 1)) & 0xFFu;
    current = std::min(current, static_cast<int>(masks_.basepri & 0xF0u & group_mask));
  }
  if (masks_.primask) current = std::min(current, 0);
  if (masks_.faultmask) current = std::min(current, -1);
  return current;
}

void Exceptions::set_pending(int exception, bool on) {
  switch (exception) {
    case exc::kNmi:
      chip_->scb().set_nmi_pending(on);
      break;
    case exc::kSvc:
      svc_pending_ = on;
      break;
    case exc::kPendSV:
      chip_->scb().set_pendsv_pending(on);
      break;
    case exc::kSysTick:
      chip_->systick().set_pending(on);
      break;
    default:
      break;
  }
}

bool Exceptions::is_pending(int exception) const {
  switch (exception) {
    case exc::kNmi:
      return chip_->scb().nmi_pending();
    case exc::kSvc:
      return svc_pending_;
    case exc::kPendSV:
      return chip_->scb().pendsv_pending();
    case exc::kSysTick:
      return chip_->systick().pending();
    default:
      return false;
  }
}

bool Exceptions::any_pending() const {
  return chip_->exception_pending();
}

std::optional<int> Exceptions::most_urgent(int current) const {
  std::optional<int> best;
  int best_priority = current;
  // In the order of their numbers, so that of equal priorities the lower number wins.
  for (const int e : {exc::kNmi, exc::kSvc, exc::kPendSV, exc::kSysTick}) {
    if (!is_pending(e)) continue;
    // Strictly less: an exception equal to the current priority has to wait, and among equals the
    // first one found stays.
    if (const int p = priority(e); p < best_priority) {
      best = e;
      best_priority = p;
    }
  }
  return best;
}

std::optional<int> Exceptions::takeable() const {
  if (!any_pending()) return std::nullopt;
  return most_urgent(execution_priority());
}

void Exceptions::activate(int exception) {
  // Pending is cleared before the observer runs, so the observer sees the exception as active and
  // no longer pending.
  clear_pending(exception);
  if (depth_ < active_.size()) active_[depth_++] = static_cast<std::uint8_t>(exception);
  if (observer_) observer_(exception, true);
}

void Exceptions::deactivate() {
  if (depth_ == 0) return;
  const int exception = active_[--depth_];
  if (observer_) observer_(exception, false);
}

bool Exceptions::is_active(int exception) const {
  return std::find(active_.begin(), active_.begin() + static_cast<std::ptrdiff_t>(depth_),
                   exception) != active_.begin() + static_cast<std::ptrdiff_t>(depth_);
}

}  // namespace chip
