#include "board/chip_system.h"

#include "board/naming.h"

namespace board {

void ChipSystem::sync() {
  chip_.advance_to(cpu_->cycles());
}

std::optional<int> ChipSystem::unmasked_takeable(const core::Masks& masks) {
  sync();
  if (!chip_.exception_pending()) return std::nullopt;
  hand_masks(masks);
  return chip_.exceptions().takeable();
}

std::optional<int> ChipSystem::takeable(const core::Masks& masks) {
  const auto t = unmasked_takeable(masks);
  if (mask_interrupts_ && t && is_interrupt(*t)) return std::nullopt;
  return t;
}

int ChipSystem::execution_priority(const core::Masks& masks) {
  hand_masks(masks);
  return chip_.exceptions().execution_priority();
}

// Entry and return happen at the core's cycle: the entry's own cycles are counted first.
void ChipSystem::activate(int exception) {
  sync();
  chip_.exceptions().activate(exception);
  ++stats_.exceptions;
}

void ChipSystem::deactivate() {
  sync();
  chip_.exceptions().deactivate();
}

// The fault status as the core sets it (the configurable fault's bit in CFSR, its address in BFAR
// where there is one, HFSR), and the cause and place for the stop message.
void ChipSystem::record_fault(const core::Fault& fault, std::uint32_t cfsr, std::uint32_t hfsr) {
  using K = core::FaultKind;
  const auto address = fault.address ? hex(*fault.address) : std::string();
  std::string what;
  bool instruction = true;  // fault.pc is the faulting instruction
  switch (fault.kind) {
    case K::BusRead:
    case K::BusWrite:
      what = bus_.refusal();
      break;
    case K::Unaligned:
      what = "unaligned access";
      break;
    case K::DivideByZero:
      what = "division by zero";
      break;
    case K::UndefinedInstruction:
      what = "undefined instruction";
      break;
    case K::NoCoprocessor:
      what = "FPU disabled (CPACR)";
      break;
    case K::InvalidPc:
      what = "bad EXC_RETURN " + address;
      instruction = false;
      break;
    case K::InvalidState:
      what = "invalid state (Thumb bit clear)";
      break;
    case K::InstructionFetch:
      what = "instruction fetch from " + hex(fault.address.value_or(fault.pc));
      instruction = false;
      break;
    case K::Breakpoint:
      what = "breakpoint with no debugger";
      break;
    case K::SvcNotLetIn:
      what = "SVC its priority does not let in";
      break;
    case K::Stacking:
      what = "stacking an exception frame at " + address;
      break;
    case K::Unstacking:
      what = "unstacking an exception frame at " + address;
      instruction = false;
      break;
    case K::LazyStacking:
      what = "saving the FP state to its exception frame";
      break;
    case K::Vector:
      what = "vector table read";
      break;
  }
  chip_.scb().record_fault(cfsr, hfsr, fault.address);
  last_fault_ = instruction ? what + " by the instruction at " + where(image_, fault.pc) : what;
}

}  // namespace board
