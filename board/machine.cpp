/*
 * Builds the emulated board from an ELF image and passes the public calls on to the parts that
 * hold the state. Construction refuses an image that cannot run, then joins bus, system and memory
 * to the core and resets it; after that the Board adds the debug port. A run keeps a flag raised
 * while it lasts, and the debug port is handed the same flag. Changes to flash go to the memory
 * first and then make the core drop what it had decoded there.
 */
#include <array>
#include <stdexcept>

#include "board/board.h"
#include "board/machine.h"
#include "board/naming.h"

namespace board {

namespace {

// Called while Impl's first member is initialised, so a refused image throws before the memory,
// chip and core are built.
const elf::File& checked(const elf::File& image) {
  if (const std::string problem = check_image(image); !problem.empty()) {
    throw std::invalid_argument(problem);
  }
  return image;
}

}  // namespace

// The core is built last of the three, from references to bus and system, so these two get the
// core only here. The reset is given just the address of the vector table, which is why the memory
// is mapped before it.
Board::Impl::Impl(const elf::File& file) : image(checked(file)), memory(file) {
  bus.attach(cpu);
  system.attach(cpu);
  memory.map_into(cpu);
  reset_core();
}

// Reset: SP from word 0, PC from word 1 of the table at the start of flash; nothing active or
// masked, no FP context, LR unknown (all ones). A reset vector without the Thumb bit faults on
// the first instruction.
void Board::Impl::reset_core() {
  cpu.reset(kFlashBase);
  // A core that starts again has not stopped for good, so a halt recorded earlier must not outlive
  // the reset.
  st.halt.reset();
}

// A system reset asked for by AIRCR SYSRESETREQ: the chip and the core start again, SRAM and
// virtual time go on.
void Board::Impl::system_reset() {
  chip.system_reset();
  reset_core();
  ++st.stats.system_resets;
}

// --- Board -----------------------------------------------------------------------------------

Board::Board(const elf::File& image) : impl_(std::make_unique<Impl>(image)) {
  // Made here and not in Impl because the port needs the Board itself. Impl owns it; the chip gets
  // a plain pointer.
  impl_->debug_port =
      std::make_unique<BoardDebugPort>(*this, impl_->cpu, impl_->st, impl_->running);
  impl_->chip.set_debug_port(impl_->debug_port.get());
}
// Defaulted here, where Impl is a complete type, as the unique_ptr needs to delete it.
Board::~Board() = default;

chip::Chip& Board::chip() {
  return impl_->chip;
}
chip::Console& Board::console() {
  return impl_->console;
}
const elf::File& Board::image() const {
  return impl_->image;
}

void Board::set_time_limit_ms(std::optional<std::uint64_t> ms) {
  impl_->bounds.time_limit_ms = ms;
}
void Board::set_line_limit(std::optional<std::uint64_t> lines) {
  impl_->console.set_line_limit(lines);
}
void Board::add_breakpoint(std::uint32_t address) {
  // Thumb code addresses carry bit 0 as a mark, while instructions lie at even addresses:
  // 0x08000101 sets the breakpoint at 0x08000100.
  impl_->cpu.set_breakpoint(address & ~1u, true);
}
void Board::clear_breakpoints() {
  impl_->cpu.clear_breakpoints();
}
void Board::trace_to(std::FILE* out) {
  impl_->bus.trace_to(out);
}
void Board::record_semihosting(bool on) {
  impl_->semihosting.record(on);
}
void Board::observe(RunObserver* observer) {
  impl_->observer = observer;
  // The run loop and the core both keep this pointer and neither owns it, so the observer has to
  // outlive the runs. Null means none.
  impl_->cpu.set_observer(observer);
}
const std::vector<SemihostingCall>& Board::semihosting_calls() const {
  return impl_->semihosting.calls();
}

RunResult Board::run() {
  // Halted again for the debugger once the run ends, however it ends.
  struct Running {
    // A reference, so that the destructor lowers Impl's own flag, also when run() throws.
    bool& on;
    ~Running() { on = false; }
  } running{impl_->running};
  running.on = true;
  return impl_->run();
}
void Board::interrupt() {
  // Only sets a global flag, so a signal handler or an output's callback can call it without
  // having a board.
  g_interrupt = 1;
}
bool Board::interrupt_requested() {
  return g_interrupt != 0;
}

void Board::pend(int exception) {
  impl_->chip.pend(exception);
}

int Board::active_exception() const {
  return impl_->chip.exceptions().active();
}

std::uint32_t Board::reg(Reg r) const {
  const core::State& s = impl_->cpu.state();
  if (r == Reg::XPSR) return s.xpsr();
  return s.r[static_cast<std::size_t>(r)];
}
void Board::set_reg(Reg r, std::uint32_t value) {
  core::State& s = impl_->cpu.state();
  switch (r) {
    case Reg::XPSR:
      s.set_xpsr(value);
      return;
    case Reg::PC:
      s.r[15] = value & ~1u;
      // The reported breakpoint belonged to the old PC. Forgetting it keeps the next run from
      // stepping over a breakpoint at the new one.
      impl_->st.resume_at_breakpoint = kNoAddress;
      return;
    case Reg::SP:
      // The two low bits of SP are always zero on this core: 0x20001003 becomes 0x20001000.
      s.r[13] = value & ~3u;
      return;
    default:
      s.r[static_cast<std::size_t>(r)] = value;
  }
}
bool Board::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
  return impl_->memory.read(address, out);
}
bool Board::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  return impl_->memory.write(address, bytes);
}
// The code there changed: the core decodes it again, at flash's addresses and the alias's.
namespace {
// The same bytes are decoded separately under each address. A change at offset 0x400 makes the
// code at 0x08000400 and at 0x00000400 stale.
void forget_code(core::Cpu& cpu, std::uint32_t offset, std::uint32_t length) {
  cpu.invalidate_code(kFlashBase + offset, length);
  cpu.invalidate_code(kFlashAlias + offset, length);
}
}  // namespace

bool Board::erase_flash(std::uint32_t address, std::uint32_t length) {
  const auto offset = impl_->memory.erase_flash(address, length);
  // Tests the optional and not the number, since offset 0, the start of flash, is a success too.
  if (offset) forget_code(impl_->cpu, *offset, length);
  return offset.has_value();
}

bool Board::write_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const auto offset = impl_->memory.write_flash(address, bytes);
  if (offset) forget_code(impl_->cpu, *offset, static_cast<std::uint32_t>(bytes.size()));
  return offset.has_value();
}

void Board::reset_core() {
  impl_->reset_core();
}

// Puts the bytes together lowest first, whatever the host's byte order: 78 56 34 12 gives
// 0x12345678. The address need not be aligned, but all four bytes must be in flash or SRAM.
std::optional<std::uint32_t> Board::read_word(std::uint32_t address) const {
  std::array<std::uint8_t, 4> b{};
  if (!impl_->memory.read(address, b)) return std::nullopt;
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}
// An unknown name and a symbol outside flash and SRAM both give nullopt.
std::optional<std::uint32_t> Board::read_symbol_word(std::string_view name) const {
  const elf::Symbol* s = impl_->image.symbol(name);
  if (!s) return std::nullopt;
  return read_word(s->value);
}

const Stats& Board::stats() const {
  // The two core counters are copied in at each call, so a reference kept from earlier shows old
  // values until the next call. Instructions are the cycles not spent on exceptions: 1000 cycles
  // with 24 of them for exceptions make 976.
  Stats& s = impl_->st.stats;
  s.cycles = impl_->cpu.cycles();
  s.instructions = impl_->cpu.cycles() - impl_->cpu.exception_cycles();
  return s;
}
std::string Board::where(std::uint32_t address) const {
  return board::where(impl_->image, address);
}

std::uint32_t Board::access_pc() const {
  return impl_->bus.access_pc();
}

}  // namespace board
