/*
 * Turns addresses into the text that messages show, and the result of a run into an exit status.
 * An address is looked up in the image's symbols; a hit is demangled and followed by its hex form.
 */
#include "board/naming.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "board/board.h"
#include "board/semihosting.h"

namespace board {

namespace {

// A C++ function's name as written in the source, without its parameter list.
std::string display_name(const std::string& symbol) {
  int status = 0;
  // The demangler allocates its result with malloc, so std::free must release it.
  const std::unique_ptr<char, void (*)(void*)> plain(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
  // An unmangled name such as main gives a non-zero status and is kept as it stands.
  if (status != 0 || !plain) return symbol;
  std::string name = plain.get();
  if (const auto paren = name.find('('); paren != std::string::npos) name.resize(paren);
  return name;
}

}  // namespace

std::string hex(std::uint32_t v) {
  // "0x", eight digits and the NUL take 11 bytes.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string where(const elf::File& image, std::uint32_t address) {
  if (const elf::Symbol* s = image.symbol_at(address)) {
    return display_name(std::string(s->name)) + " (" + hex(address) + ")";
  }
  return hex(address);
}

int exit_status(const RunResult& result) {
  switch (result.stop) {
    case Stop::TimeLimit:
    case Stop::LineLimit:
    case Stop::OutputClosed:
    case Stop::Breakpoint:
    case Stop::InstructionLimit:
    case Stop::Watchpoint:
      return kExitOk;
    case Stop::Exit:
      // Only here does the firmware influence the number: for an application exit, subcode 0x103
      // gives 3.
      return exit_request_status(result.exit_reason, result.exit_subcode);
    case Stop::Halted:
      return kExitHalted;
    case Stop::FaultHalted:
      return kExitFault;
    case Stop::Interrupted:
      return kExitInterrupted;
    case Stop::Error:
      return kExitError;
  }
  return kExitError;
}

}  // namespace board
