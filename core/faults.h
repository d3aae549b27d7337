// Fault status as the core records it: which exception a fault is, its bit in CFSR, its bit in
// HFSR, the SHCSR bit that enables it.
#pragma once

#include <cstdint>

#include "core/cpu.h"

namespace core {

namespace exc {
inline constexpr int kReset = 1;
inline constexpr int kNmi = 2;
inline constexpr int kHardFault = 3;
inline constexpr int kMemManage = 4;
inline constexpr int kBusFault = 5;
inline constexpr int kUsageFault = 6;
inline constexpr int kSvc = 11;
inline constexpr int kDebugMon = 12;
inline constexpr int kPendSV = 14;
inline constexpr int kSysTick = 15;
}  // namespace exc

// CFSR: the BFSR byte and the UFSR halfword.
inline constexpr std::uint32_t kCfsrIbusErr = 1u << 8, kCfsrPreciseErr = 1u << 9,
                               kCfsrUnstkErr = 1u << 11, kCfsrStkErr = 1u << 12,
                               kCfsrLspErr = 1u << 13, kCfsrBfarValid = 1u << 15,
                               kCfsrUndefInstr = 1u << 16, kCfsrInvState = 1u << 17,
                               kCfsrInvPc = 1u << 18, kCfsrNoCp = 1u << 19,
                               kCfsrUnaligned = 1u << 24, kCfsrDivByZero = 1u << 25;
inline constexpr std::uint32_t kHfsrVectTbl = 1u << 1, kHfsrForced = 1u << 30,
                               kHfsrDebugEvt = 1u << 31;
// SHCSR's enables.
inline constexpr std::uint32_t kShcsrMemFaultEna = 1u << 16, kShcsrBusFaultEna = 1u << 17,
                               kShcsrUsgFaultEna = 1u << 18;

struct FaultStatus {
  int exception;       // the configurable fault, or HardFault for those that are none
  std::uint32_t cfsr;  // its CFSR bits
  std::uint32_t hfsr;  // its own HFSR bits (FORCED comes from escalation)
  std::uint32_t enable;
};

constexpr FaultStatus fault_status(FaultKind kind) {
  using K = FaultKind;
  switch (kind) {
    case K::BusRead:
    case K::BusWrite:
      return {exc::kBusFault, kCfsrPreciseErr | kCfsrBfarValid, 0, kShcsrBusFaultEna};
    case K::InstructionFetch:
      return {exc::kBusFault, kCfsrIbusErr, 0, kShcsrBusFaultEna};
    case K::Stacking:
      return {exc::kBusFault, kCfsrStkErr, 0, kShcsrBusFaultEna};
    case K::Unstacking:
      return {exc::kBusFault, kCfsrUnstkErr, 0, kShcsrBusFaultEna};
    case K::LazyStacking:
      return {exc::kBusFault, kCfsrLspErr, 0, kShcsrBusFaultEna};
    case K::Unaligned:
      return {exc::kUsageFault, kCfsrUnaligned, 0, kShcsrUsgFaultEna};
    case K::DivideByZero:
      return {exc::kUsageFault, kCfsrDivByZero, 0, kShcsrUsgFaultEna};
    case K::UndefinedInstruction:
      return {exc::kUsageFault, kCfsrUndefInstr, 0, kShcsrUsgFaultEna};
    case K::InvalidState:
      return {exc::kUsageFault, kCfsrInvState, 0, kShcsrUsgFaultEna};
    case K::NoCoprocessor:
      return {exc::kUsageFault, kCfsrNoCp, 0, kShcsrUsgFaultEna};
    case K::InvalidPc:
      return {exc::kUsageFault, kCfsrInvPc, 0, kShcsrUsgFaultEna};
    case K::Breakpoint:
      return {exc::kHardFault, 0, kHfsrDebugEvt, 0};
    case K::SvcNotLetIn:
      return {exc::kHardFault, 0, kHfsrForced, 0};
    case K::Vector:
      return {exc::kHardFault, 0, kHfsrVectTbl, 0};
  }
  return {exc::kHardFault, 0, kHfsrForced, 0};
}

}  // namespace core
