// What the core reaches outside itself. Two narrow interfaces: the bus, for every access that
// is not plain memory the core was given (peripheral registers, the bit-band alias, anything
// unmapped), known exactly before it happens; and the system, which holds the exception state
// and the system control registers the core obeys (the chip model's NVIC, SCB and SysTick).
#pragma once

#include <cstdint>
#include <optional>

namespace core {

// Why a synchronous fault was raised, for the fault status registers and a stop message.
enum class FaultKind : std::uint8_t {
  BusRead,   // a data read the bus refused (or outside everything mapped)
  BusWrite,  // a data write the bus refused
  Unaligned,
  DivideByZero,
  UndefinedInstruction,
  InvalidState,      // executing with EPSR.T clear
  NoCoprocessor,     // an FP instruction while CPACR closes the FPU
  InvalidPc,         // a bad EXC_RETURN
  InstructionFetch,  // the bus refused a fetch
  Breakpoint,        // BKPT other than semihosting with no debugger
  SvcNotLetIn,       // an SVC whose priority cannot pre-empt
  Stacking,
  Unstacking,
  LazyStacking,
  Vector,
};

struct Fault {
  FaultKind kind = FaultKind::UndefinedInstruction;
  std::uint32_t pc = 0;                  // the faulting instruction (stacked as return address)
  std::optional<std::uint32_t> address;  // the data address, where there is one
};

// Who makes an access.
enum class Requester : std::uint8_t {
  Data,     // a load or store of an instruction
  Fetch,    // an instruction fetch
  Stack,    // exception entry pushing a frame (the FP part too, lazily)
  Unstack,  // exception return popping one
  Vector,   // the vector table read at exception entry
};

struct Access {
  std::uint32_t address = 0;
  std::uint8_t size = 4;  // 1, 2 or 4 bytes
  bool write = false;
  Requester requester = Requester::Data;
  std::uint32_t pc = 0;     // the instruction making it (for entry and return: the one before)
  std::uint64_t cycle = 0;  // the core's cycle count at which it is made
};

class Bus {
 public:
  virtual ~Bus() = default;
  // The value read, or nullopt for a bus error (the access did not happen).
  virtual std::optional<std::uint32_t> read(const Access& access) = 0;
  // False for a bus error.
  virtual bool write(const Access& access, std::uint32_t value) = 0;
};

// The masks the core hands over before a question about priorities.
struct Masks {
  bool primask = false;
  bool faultmask = false;
  std::uint8_t basepri = 0;
};

// The exception state and the system control registers, as the core needs them.
class System {
 public:
  virtual ~System() = default;

  // The most urgent pending exception that may pre-empt what runs now, given the masks.
  virtual std::optional<int> takeable(const Masks& masks) = 0;
  // The priority of what runs now (the innermost active exception's, lowered by the masks);
  // thread mode with nothing masked is 256.
  virtual int execution_priority(const Masks& masks) = 0;
  // An exception's group priority (Reset -3, NMI -2, HardFault -1).
  virtual int priority(int exception) = 0;
  // The core took `exception`: no longer pending, now the innermost active one.
  virtual void activate(int exception) = 0;
  // The core returned from the innermost active exception.
  virtual void deactivate() = 0;
  // How many exceptions are active.
  virtual unsigned nesting() = 0;
  // The innermost active exception, 0 in thread mode.
  virtual int active() = 0;
  // Whether `exception` is active (any level).
  virtual bool is_active(int exception) = 0;
  // Sets an exception pending (a configurable fault that cannot be taken yet, SEVONPEND...).
  virtual void pend(int exception) = 0;

  // System control registers the core obeys.
  virtual std::uint32_t vtor() = 0;
  virtual std::uint32_t ccr() = 0;
  virtual std::uint32_t shcsr() = 0;
  virtual std::uint32_t cpacr() = 0;
  virtual std::uint32_t scr() = 0;
  // Lazy FP stacking: FPCCR, FPCAR, FPDSCR.
  virtual std::uint32_t fpccr() = 0;
  virtual std::uint32_t fpcar() = 0;
  virtual std::uint32_t fpdscr() = 0;
  // Reserves an extended frame's FP part at `address`, to be saved when the handler first uses
  // the FPU (FPCCR.LSPACT set, FPCAR = address).
  virtual void owe_lazy_state(std::uint32_t address) = 0;
  // The owed FP state was saved or the frame returned from (LSPACT clear).
  virtual void settle_lazy_state() = 0;
  // Records a fault as the core sets its status: the CFSR bits and HFSR bits to set (sticky),
  // BFAR from the fault's address where the CFSR bits say it is valid.
  virtual void record_fault(const Fault& fault, std::uint32_t cfsr, std::uint32_t hfsr) = 0;
};

}  // namespace core
