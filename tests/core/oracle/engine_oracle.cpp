#include "tests/core/oracle/engine_oracle.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <stdexcept>

#include "core/cpu.h"
#include "tests/core/core_fixture.h"

namespace core::oracle {

namespace {

constexpr std::uint32_t kApsrBits = 0xF80F0000u;  // N Z C V Q, GE[3:0]

void put_code(std::uint8_t* code, std::uint32_t insn, unsigned size) {
  const auto hw = [&](unsigned at, std::uint32_t v) {
    code[at] = static_cast<std::uint8_t>(v);
    code[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  if (size == 4) {
    hw(0, insn >> 16);
    hw(2, insn & 0xFFFFu);
  } else {
    hw(0, insn);
  }
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

std::string difference(const Outcome& ours, const Outcome& theirs) {
  if (ours.trapped != theirs.trapped) {
    if (!ours.trapped) return "the engine trapped, the core did not";
    return "the core trapped (" +
           (ours.fault ? std::to_string(static_cast<int>(*ours.fault)) : std::string("no fault")) +
           "), the engine did not";
  }
  if (ours.trapped) return {};
  const auto& a = ours.state;
  const auto& b = theirs.state;
  for (unsigned i = 0; i < 16; ++i) {
    if (a.r[i] != b.r[i]) {
      return "R" + std::to_string(i) + ": core " + hex(a.r[i]) + ", engine " + hex(b.r[i]);
    }
  }
  if (a.thumb != b.thumb) return a.thumb ? "the engine cleared EPSR.T" : "the core cleared EPSR.T";
  if (a.apsr != b.apsr) return "APSR: core " + hex(a.apsr) + ", engine " + hex(b.apsr);
  for (unsigned i = 0; i < 32; ++i) {
    if (a.s[i] != b.s[i]) {
      return "S" + std::to_string(i) + ": core " + hex(a.s[i]) + ", engine " + hex(b.s[i]);
    }
  }
  if (a.fpscr != b.fpscr) return "FPSCR: core " + hex(a.fpscr) + ", engine " + hex(b.fpscr);
  if (a.ram == b.ram) return {};
  for (std::size_t i = 0; i < a.ram.size(); ++i) {
    if (a.ram[i] != b.ram[i]) {
      return "RAM at " + hex(kRamBase + static_cast<std::uint32_t>(i)) + ": core " +
             std::to_string(a.ram[i]) + ", engine " + std::to_string(b.ram[i]);
    }
  }
  return {};
}

namespace {

// Encodings the two are not compared on, with why.
const std::map<std::string, std::string> kNotCompared = {
    // System instructions: the engine's view of privilege, masks and the special registers is
    // its own M-profile emulation, not this core's; the core's tests cover them.
    {"MSR", "special registers"},
    {"MRS", "special registers"},
    {"CPS", "masks"},
    {"SVC", "an exception: both trap, nothing to compare"},
    {"BKPT", "an exception: both trap, nothing to compare"},
    {"WFI", "the engine does not sleep"},
    {"WFE", "the engine does not sleep"},
    {"SEV", "the event register is the core's"},
    {"YIELD", "the engine takes YIELD for an undefined instruction"},
    {"IT",
     "ITSTATE is compared through the instructions an IT block runs, in the program "
     "tests"},
    {"LDREX", "the exclusive monitor"},
    {"LDREXB", "the exclusive monitor"},
    {"LDREXH", "the exclusive monitor"},
    {"STREX", "the exclusive monitor"},
    {"STREXB", "the exclusive monitor"},
    {"STREXH", "the exclusive monitor"},
    {"CLREX", "the exclusive monitor"},
};

}  // namespace

bool not_compared(const std::string& name) {
  for (const auto& [prefix, why] : kNotCompared) {
    if (name == prefix || name.starts_with(prefix + " ")) return true;
  }
  return false;
}

// ---- The engine -------------------------------------------------------------------------------

struct EngineOracle::Engine {
  uc_engine* uc = nullptr;
  bool trapped = false;
  bool fetch_failed = false;
  static constexpr std::uint32_t kPrefetchAbort = 3;
  std::vector<std::uint8_t> code = std::vector<std::uint8_t>(kCodeSize);

  bool sp_unaligned = false;
  bool dirty = false;  // in a state load() does not undo

  static void on_code(uc_engine* engine, std::uint64_t, std::uint32_t, void* user) {
    std::uint32_t sp = 0;
    uc_reg_read(engine, UC_ARM_REG_SP, &sp);
    if ((sp & 3u) != 0) static_cast<Engine*>(user)->sp_unaligned = true;
  }

  void load(const MachineState& in);
  void read(MachineState& out);

  static void on_interrupt(uc_engine* engine, std::uint32_t intno, void* user) {
    auto& self = *static_cast<Engine*>(user);
    // A prefetch abort is the fetch of the next instruction (from memory that may not hold
    // code): the instruction itself completed.
    if (intno == kPrefetchAbort) {
      self.fetch_failed = true;
    } else {
      self.trapped = true;
    }
    uc_emu_stop(engine);
  }
};

// MSR APSR_nzcvqg, R0.
constexpr std::uint32_t kSetFlags = kCodeBase;
constexpr std::array<std::uint8_t, 4> kSetFlagsCode = {0x80, 0xF3, 0x00, 0x8C};

EngineOracle::EngineOracle() : engine_(new Engine) {
  open();
}

void EngineOracle::open() {
  auto& e = *engine_;
  if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &e.uc) != UC_ERR_OK ||
      uc_ctl_set_cpu_model(e.uc, UC_CPU_ARM_CORTEX_M4) != UC_ERR_OK ||
      uc_mem_map(e.uc, kCodeBase, kCodeSize, UC_PROT_READ | UC_PROT_EXEC) != UC_ERR_OK ||
      uc_mem_map(e.uc, kRamBase, kRamSize, UC_PROT_READ | UC_PROT_WRITE) != UC_ERR_OK) {
    throw std::runtime_error("cannot set up the engine's Cortex-M4");
  }
  uc_mem_write(e.uc, kSetFlags, kSetFlagsCode.data(), kSetFlagsCode.size());
  uc_hook hook;
  uc_hook_add(e.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Engine::on_interrupt), &e, 1, 0);
  uc_hook_add(e.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Engine::on_code), &e, kCode,
              kCode + kMaxProgram + 4);
}

EngineOracle::~EngineOracle() {
  uc_close(engine_->uc);
  delete engine_;
}

void EngineOracle::Engine::load(const MachineState& in) {
  uc_mem_write(uc, kRamBase, in.ram.data(), in.ram.size());
  // The engine takes GE[3:0] from an MSR only: the flags are set by one first.
  const std::uint32_t apsr = in.apsr & kApsrBits;
  uc_reg_write(uc, UC_ARM_REG_R0, &apsr);
  uc_emu_start(uc, kSetFlags | 1u, kSetFlags + 4, 0, 1);
  for (int i = 0; i < 13; ++i) uc_reg_write(uc, UC_ARM_REG_R0 + i, &in.r[i]);
  uc_reg_write(uc, UC_ARM_REG_SP, &in.r[13]);
  uc_reg_write(uc, UC_ARM_REG_LR, &in.r[14]);
  for (int i = 0; i < 32; ++i) uc_reg_write(uc, UC_ARM_REG_S0 + i, &in.s[i]);
  // An FP context active (CONTROL.FPCA): FPSCR is the one given, not a new context's defaults.
  const std::uint32_t control = kControlFpca;
  uc_reg_write(uc, UC_ARM_REG_CONTROL, &control);
  uc_reg_write(uc, UC_ARM_REG_FPSCR, &in.fpscr);
  trapped = false;
  fetch_failed = false;
  sp_unaligned = false;
}

void EngineOracle::Engine::read(MachineState& st) {
  for (int i = 0; i < 13; ++i) uc_reg_read(uc, UC_ARM_REG_R0 + i, &st.r[i]);
  uc_reg_read(uc, UC_ARM_REG_SP, &st.r[13]);
  // Known difference: the engine keeps bits 1:0 of a value written to SP; on this architecture
  // they are zero (the core clears them).
  st.r[13] &= ~3u;
  uc_reg_read(uc, UC_ARM_REG_LR, &st.r[14]);
  uc_reg_read(uc, UC_ARM_REG_PC, &st.r[15]);
  st.r[15] &= ~1u;
  std::uint32_t x = 0;
  uc_reg_read(uc, UC_ARM_REG_APSR, &x);
  st.apsr = x & kApsrBits;
  uc_reg_read(uc, UC_ARM_REG_XPSR, &x);
  st.thumb = (x & kXpsrT) != 0;
  for (int i = 0; i < 32; ++i) uc_reg_read(uc, UC_ARM_REG_S0 + i, &st.s[i]);
  uc_reg_read(uc, UC_ARM_REG_FPSCR, &st.fpscr);
  uc_mem_read(uc, kRamBase, st.ram.data(), st.ram.size());
}

Outcome EngineOracle::run(std::uint32_t insn, unsigned size, const MachineState& in) {
  auto& e = *engine_;
  std::array<std::uint8_t, 4> bytes{};
  put_code(bytes.data(), insn, size);
  uc_mem_write(e.uc, kCode, bytes.data(), size);
  uc_ctl_remove_cache(e.uc, kCode, kCode + 4);
  e.load(in);
  const uc_err err = uc_emu_start(e.uc, kCode | 1u, kCode + size, 0, 1);
  Outcome out;
  // With a bound of one instruction the engine still looks up the next one: a branch out of
  // the mapped memory ends in a fetch error after the branch has completed.
  const bool fetch_error = err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT;
  out.trapped = e.trapped || (err != UC_ERR_OK && !fetch_error);
  out.refused = err == UC_ERR_INSN_INVALID;
  e.read(out.state);
  return out;
}

Outcome EngineOracle::run_program(std::span<const std::uint8_t> code, std::uint64_t limit,
                                  const MachineState& in) {
  // After an exception the engine is in its handler (or half way into it), and code that ends
  // inside an IT block leaves ITSTATE set: the next code starts on a new engine.
  if (engine_->dirty) {
    uc_close(engine_->uc);
    open();
  }
  auto& e = *engine_;
  std::vector<std::uint8_t> bytes(kMaxProgram + 4);
  std::copy(code.begin(), code.end(), bytes.begin());
  uc_mem_write(e.uc, kCode, bytes.data(), bytes.size());
  uc_ctl_remove_cache(e.uc, kCode, kCode + bytes.size());
  e.load(in);
  const std::uint32_t end = kCode + static_cast<std::uint32_t>(code.size());
  const uc_err err = uc_emu_start(e.uc, kCode | 1u, end, 0, limit);
  Outcome out;
  // Running off into memory that holds no code is an exception here, as it is on the core.
  out.trapped = e.trapped || e.fetch_failed || err != UC_ERR_OK;
  out.refused = err == UC_ERR_INSN_INVALID;
  out.sp_unaligned = e.sp_unaligned;
  e.read(out.state);
  out.finished = !out.trapped && out.state.r[15] == end;
  std::uint32_t xpsr = 0;
  uc_reg_read(e.uc, UC_ARM_REG_XPSR, &xpsr);
  e.dirty = out.trapped || (xpsr & 0x0600FC00u) != 0;
  return out;
}

// ---- The core ---------------------------------------------------------------------------------

struct CoreOracle::Machine {
  std::vector<std::uint8_t> code = std::vector<std::uint8_t>(kCodeSize);
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize);
  test::RecordingBus bus;
  test::SimpleSystem system;
  Cpu cpu{bus, system};
  Machine() {
    cpu.map({kCodeBase, kCodeSize, code.data(), false, true});
    cpu.map({kRamBase, kRamSize, ram.data(), true, false});
  }
  // The state `in`, with PC at kCode.
  void load(const MachineState& in) {
    ram = in.ram;
    State& s = cpu.state();
    s = State{};
    s.r = in.r;
    s.r[15] = kCode;
    s.set_apsr_nzcvq(in.apsr);
    s.set_apsr_g(in.apsr);
    s.s = in.s;
    s.fpscr = in.fpscr;
    // An FP context is active, as it is in the engine from its first FP instruction on: FPSCR
    // is the one given, not a new context's defaults.
    s.control = kControlFpca;
    system.faults.clear();
  }
  void read(MachineState& out) const {
    const State& s = cpu.state();
    out.thumb = s.t;
    out.r = s.r;
    out.apsr = s.apsr() & kApsrBits;
    out.s = s.s;
    out.fpscr = s.fpscr;
    out.ram = ram;
  }
};

CoreOracle::CoreOracle() : machine_(new Machine) {}
CoreOracle::~CoreOracle() {
  delete machine_;
}

Outcome CoreOracle::run(std::uint32_t insn, unsigned size, const MachineState& in) {
  auto& m = *machine_;
  put_code(m.code.data() + (kCode - kCodeBase), insn, size);
  m.cpu.invalidate_code(kCode, 4);
  m.load(in);
  Outcome out;
  const Exit exit = m.cpu.run(m.cpu.cycles() + 1);
  // A fault, SVC or BKPT is an exception; a sleep or a stop asked for after a change of the
  // masks is not. A branch to itself is reported before it runs: it would leave PC where it is.
  out.trapped = exit == Exit::Fault || exit == Exit::Svc || exit == Exit::Bkpt;
  if (exit == Exit::Fault) out.fault = m.cpu.pending_fault().kind;
  m.read(out.state);
  return out;
}

Outcome CoreOracle::run_program(std::span<const std::uint8_t> code, std::uint64_t limit,
                                const MachineState& in) {
  auto& m = *machine_;
  auto* at = m.code.data() + (kCode - kCodeBase);
  std::fill(at, at + kMaxProgram + 4, 0);
  std::copy(code.begin(), code.end(), at);
  m.cpu.invalidate_code(kCode, kMaxProgram + 4);
  m.load(in);
  const State& s = m.cpu.state();
  const std::uint32_t end = kCode + static_cast<std::uint32_t>(code.size());
  Outcome out;
  for (std::uint64_t n = 0; n < limit; ++n) {
    const std::uint32_t pc = s.r[15];
    if (pc == end && s.t) {
      out.finished = true;
      break;
    }
    // What runs, as the decoder names it (where the fetch cannot fault).
    if (pc - kCodeBase <= kCodeSize - 4) {
      const Decoded d = m.cpu.decode_at(pc);
      out.executed.push_back({d.name, d.insn, d.size});
    }
    const Exit exit = m.cpu.run(m.cpu.cycles() + 1);
    if (exit == Exit::Fault || exit == Exit::Svc || exit == Exit::Bkpt) {
      out.trapped = true;
      if (exit == Exit::Fault) out.fault = m.cpu.pending_fault().kind;
      break;
    }
    if (exit == Exit::SelfLoop) break;  // a branch to itself: it never ends
  }
  m.read(out.state);
  return out;
}

}  // namespace core::oracle
