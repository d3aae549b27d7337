/*
 * Turns one GDB remote packet payload into one reply, and keeps what later packets depend on: the
 * last stop reply, the note of that stop, extended mode and the debugger's hold on the program.
 * Packets that resume, reverse, detach, kill, restart or program flash are taken by handle,
 * because they change that state or set flags for the caller; the rest fall through to answer,
 * which calls the Target and formats text. Runs come back through stopped, so that '?' can repeat
 * the latest stop. Arguments that fail to parse give E01; memory, flash or watchpoint requests
 * that the target refuses give E0e.
 */
#include "board/gdb/session.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "board/gdb/rsp.h"

namespace gdb {

namespace {

// Register numbers follow the order of the entries, counting on from each regnum: 0 to 16, 17 to
// 33, then 34 to 39 across the last two features. Order and bitsize must agree with register_size
// and with the numbers Target takes, or gdb would cut the 'g' reply at the wrong places. The text
// starts right after the opening parenthesis because an XML declaration must be the very first
// thing in a document.
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
  <feature name="org.gnu.gdb.arm.vfp">
    <reg name="d0" bitsize="64" type="ieee_double" regnum="17"/>
    <reg name="d1" bitsize="64" type="ieee_double"/>
    <reg name="d2" bitsize="64" type="ieee_double"/>
    <reg name="d3" bitsize="64" type="ieee_double"/>
    <reg name="d4" bitsize="64" type="ieee_double"/>
    <reg name="d5" bitsize="64" type="ieee_double"/>
    <reg name="d6" bitsize="64" type="ieee_double"/>
    <reg name="d7" bitsize="64" type="ieee_double"/>
    <reg name="d8" bitsize="64" type="ieee_double"/>
    <reg name="d9" bitsize="64" type="ieee_double"/>
    <reg name="d10" bitsize="64" type="ieee_double"/>
    <reg name="d11" bitsize="64" type="ieee_double"/>
    <reg name="d12" bitsize="64" type="ieee_double"/>
    <reg name="d13" bitsize="64" type="ieee_double"/>
    <reg name="d14" bitsize="64" type="ieee_double"/>
    <reg name="d15" bitsize="64" type="ieee_double"/>
    <reg name="fpscr" bitsize="32" type="int" group="float"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr" regnum="34"/>
    <reg name="psp" bitsize="32" type="data_ptr"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-special">
    <reg name="primask" bitsize="32" type="int" group="system"/>
    <reg name="basepri" bitsize="32" type="int" group="system"/>
    <reg name="faultmask" bitsize="32" type="int" group="system"/>
    <reg name="control" bitsize="32" type="int" group="system"/>
  </feature>
</target>
)";

// Flash (and its boot alias at 0) as flash, so that gdb sets hardware breakpoints there; SRAM and
// the peripheral and system areas as RAM, so that gdb reads and writes them.
constexpr std::string_view kMemoryMap = R"(<?xml version="1.0"?>
<!DOCTYPE memory-map PUBLIC "+//IDN gnu.org//DTD GDB Memory Map V1.0//EN" "http://sourceware.org/gdb/gdb-memory-map.dtd">
<memory-map>
  <memory type="flash" start="0x0" length="0x40000"><property name="blocksize">0x800</property></memory>
  <memory type="flash" start="0x8000000" length="0x40000"><property name="blocksize">0x800</property></memory>
  <memory type="ram" start="0x20000000" length="0xa000"/>
  <memory type="ram" start="0x40000000" length="0x20000000"/>
  <memory type="ram" start="0xe0000000" length="0x100000"/>
</memory-map>
)";

// Memory travels as two hex digits per byte, so a reply holds at most half the payload in bytes,
// less a small reserve.
constexpr std::size_t kMaxMemory = (kMaxPayload - 8) / 2;

// The mask keeps the code to two digits, so the text always fits the buffer: error(14) gives
// "E0e".
std::string error(int code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "E%02x", code & 0xFF);
  return buf;
}

// "ADDR,LEN" (and the rest after `end`, if given).
bool address_length(std::string_view args, std::uint64_t& address, std::uint64_t& length,
                    char end = '\0', std::string_view* rest = nullptr) {
  // The first comma is the one between address and length, so commas in binary data further on do
  // no harm.
  const auto comma = args.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view len = args.substr(comma + 1);
  // With a terminator, the length ends at its first occurrence and `rest` gets everything after
  // it, further terminators included. For "20000000,2:a:b" and ':' the length text is "2" and the
  // rest is "a:b".
  if (end) {
    const auto e = len.find(end);
    if (e == std::string_view::npos) return false;
    if (rest) *rest = len.substr(e + 1);
    len = len.substr(0, e);
  }
  const auto a = parse_number(args.substr(0, comma));
  const auto l = parse_number(len);
  // The address must fit 32 bits because callers narrow it. The length is not limited here; each
  // caller sets its own bound.
  if (!a || !l || *a > 0xFFFFFFFFu) return false;
  address = *a;
  length = *l;
  return true;
}

// Register values go over the wire in target byte order, lowest byte first: 0x08000101 with size 4
// becomes "01010008".
std::string little_endian_hex(std::uint64_t value, unsigned size) {
  std::vector<std::uint8_t> bytes(size);
  for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return to_hex(bytes);
}

std::optional<std::uint64_t> from_little_endian_hex(std::string_view hex, unsigned size) {
  const auto bytes = from_hex(hex);
  // The width must match exactly, so a value cut short or too long is refused instead of being
  // padded or truncated.
  if (!bytes || bytes->size() != size) return std::nullopt;
  std::uint64_t v = 0;
  // Each byte is widened before the shift, since the upper half of an 8-byte register needs shifts
  // of 32 to 56 bits, too many for an int.
  for (unsigned i = 0; i < size; ++i) v |= std::uint64_t{(*bytes)[i]} << (8 * i);
  return v;
}

// qXfer's "OFFSET,LENGTH" window of a document: 'm' and a piece, or 'l' and the last piece.
std::string window(std::string_view document, std::string_view args) {
  std::uint64_t offset = 0, length = 0;
  if (!address_length(args, offset, length)) return error(1);
  // This must come before substr, which throws for an offset beyond the end. It also ends the
  // transfer for a debugger that asks once more after the last piece.
  if (offset >= document.size()) return "l";
  const auto piece = document.substr(offset, std::min<std::uint64_t>(length, kMaxMemory));
  // The debugger keeps asking at growing offsets until it sees 'l'. A 1000-byte document read 600
  // bytes at a time gives 'm' with 600 bytes, then 'l' with the remaining 400, provided kMaxMemory
  // is at least 600.
  return (offset + piece.size() >= document.size() ? "l" : "m") + std::string(piece);
}

}  // namespace

std::string_view target_description() {
  return kTargetXml;
}
std::string_view memory_map() {
  return kMemoryMap;
}

// A static test on the text alone, so the caller can ask before handing the packet to handle. It
// has to be kept in step with the cases there that call resume or reverse; it is also true for a
// 'c' or 's' with an address, which is refused without running.
bool Session::runs(std::string_view p) {
  return p.starts_with('c') || p.starts_with('s') || p.starts_with("vCont;") || p == "bc" ||
         p == "bs";
}

// Signal numbers are gdb's own: 02 is an interrupt, 05 a trap, 0b a segmentation fault. A
// watchpoint reply also names the kind and the address, for example "T05watch:20000010;" for a
// write watchpoint at 0x20000010.
std::string Session::stop_reply(const Stopped& stop) {
  char buf[64];
  using Why = Stopped::Why;
  switch (stop.why) {
    case Why::Exited:
      // The reply has room for one byte of status, so -1 is reported as "Wff".
      std::snprintf(buf, sizeof buf, "W%02x", stop.exit_status & 0xFF);
      return buf;
    case Why::Interrupted:
      return "T02";
    case Why::Breakpoint:
      return stop.hardware ? "T05hwbreak:;" : "T05swbreak:;";
    case Why::Watchpoint: {
      const char* kind = stop.watch == board::Watch::Write  ? "watch"
                         : stop.watch == board::Watch::Read ? "rwatch"
                                                            : "awatch";
      std::snprintf(buf, sizeof buf, "T05%s:%08x;", kind, static_cast<unsigned>(stop.address));
      return buf;
    }
    case Why::Fault:
      return "T0b";
    case Why::HistoryBegin:
      return "T05replaylog:begin;";
    case Why::Halted:
    case Why::Step:
      return "T05";
  }
  return "T05";
}

// Each run ends here, whichever packet started it. The note replaces that of the previous stop,
// even with an empty one, so the caller has to fetch it before the next run. In extended mode an
// exit leaves the session without a process until vRun makes one.
Session::Reply Session::stopped(const Stopped& stop) {
  note_ = stop.note;
  Reply r;
  r.payload = stop_reply(stop);
  r.exited = stop.why == Stopped::Why::Exited;
  if (r.exited && extended_) process_ = Process::None;
  last_stop_ = r.payload;
  return r;
}

Session::Reply Session::handle(std::string_view p) {
  Reply r;
  // An empty packet gets an empty reply; beyond this check, front() and substr(1) are valid here
  // and in answer.
  if (p.empty()) return r;
  const std::string_view args = p.substr(1);
  switch (p.front()) {
    case 'D':  // "D" or "D;PID"
      r.payload = "OK";
      r.detach = true;
      // Without extended mode process_ stays Attached, and the detach flag alone tells the caller.
      // In extended mode the state is remembered because vAttach is accepted only from Detached.
      if (extended_ && process_ == Process::Attached) process_ = Process::Detached;
      return r;
    case 'k':
      r.kill = true;
      // The connection outlives the program in extended mode, so a later '?' must report it as
      // gone: X09 means terminated by signal 9. Unlike vKill, plain 'k' has no reply payload.
      if (extended_) {
        process_ = Process::None;
        last_stop_ = "X09";
      }
      return r;
    case '!':
      extended_ = true;
      r.payload = "OK";
      return r;
    case 'c':
    case 's':
      // An address to resume at is not taken: the board goes on where it stopped.
      if (!args.empty()) break;
      // Only the bare packet gets here. One with an address leaves the switch and is refused by
      // answer with E01.
      return stopped(target_.resume(p.front() == 's'));
    case 'b':
      // Anything else starting with 'b' falls to answer, which returns an empty reply.
      if (p == "bs" || p == "bc") return stopped(target_.reverse(p == "bs"));
      break;
    case 'v':
      if (p.starts_with("vCont;")) return vcont(p.substr(6));
      if (p == "vKill" || p.starts_with("vKill;")) {
        r.payload = "OK";
        r.kill = true;
        if (extended_) {
          process_ = Process::None;
          last_stop_ = "X09";
        }
        return r;
      }
      if (p.starts_with("vRun;") || p.starts_with("vAttach;")) return extended_packet(p);
      if (p.starts_with("vFlash")) {
        r.payload = flash(p);
        return r;
      }
      break;
    default:
      break;
  }
  r.payload = answer(p);
  return r;
}

// vRun: the program from reset (its name and arguments are the board's own); vAttach: the
// program a detached debugger left running, halted where it is now.
Session::Reply Session::extended_packet(std::string_view p) {
  Reply r;
  if (!extended_) {
    r.payload = error(1);
  } else if (p.starts_with("vRun;")) {
    // The state changes only after a successful restart, so a target that cannot restart leaves
    // process_ and the last stop reply as they were. vRun is also accepted while attached, and
    // then starts the program over.
    if (!target_.restart()) {
      r.payload = error(1);
      return r;
    }
    process_ = Process::Attached;
    last_stop_ = r.payload = "S05";
  } else if (process_ != Process::Detached || parse_number(p.substr(8)) != 1) {
    r.payload = error(1);  // the one process, and only when it runs without the debugger
  } else {
    process_ = Process::Attached;
    last_stop_ = r.payload = "T00";  // no signal: gdb reports an attach quietly
  }
  return r;
}

// vFlashErase:ADDR,LENGTH, vFlashWrite:ADDR:BYTES, vFlashDone.
std::string Session::flash(std::string_view p) {
  if (p == "vFlashDone") {
    target_.flash_done();
    return "OK";
  }
  std::uint64_t address = 0, length = 0;
  if (p.starts_with("vFlashErase:")) {
    // The length is checked before the cast below, which would otherwise turn 0x100000000 into an
    // erase of nothing that reports success.
    if (!address_length(p.substr(12), address, length) || length > 0xFFFFFFFFu) return error(1);
    return target_.erase_flash(static_cast<std::uint32_t>(address),
                               static_cast<std::uint32_t>(length))
               ? "OK"
               : error(14);
  }
  if (p.starts_with("vFlashWrite:")) {
    const std::string_view args = p.substr(12);
    // Only the first colon separates address and data; the data is raw bytes and may contain
    // colons itself.
    const auto colon = args.find(':');
    const auto at =
        colon == std::string_view::npos ? std::nullopt : parse_number(args.substr(0, colon));
    if (!at || *at > 0xFFFFFFFFu) return error(1);
    const std::string_view data = args.substr(colon + 1);  // the framing took the escapes off
    return target_.write_flash(
               static_cast<std::uint32_t>(*at),
               std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()))
               ? "OK"
               : error(14);
  }
  return "";
}

// qCRC:ADDR,LENGTH: the CRC-32 gdb's compare-sections computes (polynomial 0x04C11DB7, from
// all ones, most significant bit first, not inverted at the end).
std::string Session::crc(std::string_view args) {
  std::uint64_t address = 0, length = 0;
  if (!address_length(args, address, length) || length > 0xFFFFFFFFu) return error(1);
  std::uint32_t crc = 0xFFFFFFFFu;
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t done = 0; done < length;) {
    // Reading in pieces of at most 4096 bytes bounds the buffer whatever length is asked for:
    // 10000 bytes are read as 4096, 4096 and 1808. The CRC carries over from piece to piece, so
    // the split does not affect the result. A length of 0 reads nothing and yields "Cffffffff".
    chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 4096)));
    if (!target_.read_memory(static_cast<std::uint32_t>(address + done), chunk)) return error(14);
    for (const std::uint8_t byte : chunk) {
      // The byte enters at the top of the register; each of the eight steps then shifts left and
      // applies the polynomial if the bit shifted out was set.
      crc ^= std::uint32_t{byte} << 24;
      for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    done += chunk.size();
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "C%08x", crc);
  return buf;
}

// The packets that only look or set: their reply.
std::string Session::answer(std::string_view p) {
  const std::string_view args = p.substr(1);
  switch (p.front()) {
    case '?':
      return last_stop_;
    case 'g':
      return registers();
    case 'G':
      return write_registers(args);
    case 'p':
      return read_register(args);
    case 'P':
      return write_register(args);
    case 'm':
      return read_memory(args);
    case 'M':
      return write_memory(args, false);
    case 'X':
      return write_memory(args, true);
    case 'Z':
    case 'z':
      return point(args, p.front() == 'Z');
    case 'H':
    case 'T':  // the one thread is alive
      return "OK";
    case 'c':
    case 's':
      // The bare forms were already run by handle, so only those with an address arrive here.
      return error(1);  // with an address
    case 'q':
    case 'Q':
      return query(p);
    case 'v':
      return p == "vCont?" ? "vCont;c;C;s;S" : "";  // vMustReplyEmpty and the rest: not supported
    default:
      return "";
  }
}

// The first action decides: all-stop with one thread. A signal to deliver is ignored.
Session::Reply Session::vcont(std::string_view actions) {
  // Only the first letter counts, so "C05" acts as 'c', and in "s:1;c" the step wins. An empty
  // list becomes '\0' and is refused.
  const char action = actions.empty() ? '\0' : actions.front();
  if (action == 'c' || action == 'C') return stopped(target_.resume(false));
  if (action == 's' || action == 'S') return stopped(target_.resume(true));
  Reply r;
  r.payload = error(1);
  return r;
}

// The values are joined without separators, so the reader depends on each width. The full reply is
// 448 digits: 24 registers of 4 bytes and 16 of 8.
std::string Session::registers() {
  std::string out;
  for (int n = 0; n < kRegisterCount; ++n) {
    out += little_endian_hex(target_.read_register(n), register_size(n));
  }
  return out;
}

// All values are decoded before the first is written, so a malformed packet changes no register. A
// packet may end early at a register boundary: 136 digits set registers 0 to 16 and leave the
// others alone.
std::string Session::write_registers(std::string_view hex) {
  std::size_t at = 0;
  std::vector<std::uint64_t> values;
  for (int n = 0; n < kRegisterCount && at < hex.size(); ++n) {
    // substr shortens the last piece when digits run out, and the width check then rejects it.
    const auto v = from_little_endian_hex(hex.substr(at, 2 * register_size(n)), register_size(n));
    if (!v) return error(1);
    values.push_back(*v);
    at += 2 * register_size(n);
  }
  // Digits left over after the last register make the packet invalid.
  if (at != hex.size()) return error(1);
  for (std::size_t n = 0; n < values.size(); ++n) {
    target_.write_register(static_cast<int>(n), values[n]);
  }
  return "OK";
}

std::string Session::read_register(std::string_view args) {
  const auto n = parse_number(args);
  // The range is checked on the 64-bit number, before the cast, so a huge number cannot wrap to a
  // valid register.
  if (!n || *n >= kRegisterCount) return error(1);
  const int reg = static_cast<int>(*n);
  return little_endian_hex(target_.read_register(reg), register_size(reg));
}

// Takes "N=VALUE" with the value in target byte order and at the register's full width:
// "0=78563412" sets r0 to 0x12345678.
std::string Session::write_register(std::string_view args) {
  const auto eq = args.find('=');
  if (eq == std::string_view::npos) return error(1);
  const auto n = parse_number(args.substr(0, eq));
  if (!n || *n >= kRegisterCount) return error(1);
  const int reg = static_cast<int>(*n);
  const auto v = from_little_endian_hex(args.substr(eq + 1), register_size(reg));
  if (!v) return error(1);
  target_.write_register(reg, *v);
  return "OK";
}

std::string Session::read_memory(std::string_view args) {
  std::uint64_t address = 0, length = 0;
  if (!address_length(args, address, length)) return error(1);
  // This comes before the allocation: the length is the debugger's and may be up to 64 bits, and
  // the hex reply has to fit one packet.
  if (length > kMaxMemory) return error(1);
  std::vector<std::uint8_t> bytes(length);
  if (!target_.read_memory(static_cast<std::uint32_t>(address), bytes)) return error(14);
  return to_hex(bytes);
}

std::string Session::write_memory(std::string_view args, bool binary) {
  std::uint64_t address = 0, length = 0;
  std::string_view data;
  if (!address_length(args, address, length, ':', &data)) return error(1);
  std::vector<std::uint8_t> bytes;
  if (binary) {
    bytes.assign(data.begin(), data.end());  // the framing took the escapes off
  } else {
    auto decoded = from_hex(data);
    if (!decoded) return error(1);
    bytes = std::move(*decoded);
  }
  // The announced length must equal the bytes received, so a truncated packet writes nothing.
  if (bytes.size() != length) return error(1);
  if (!target_.write_memory(static_cast<std::uint32_t>(address), bytes)) return error(14);
  return "OK";
}

// Z/z TYPE,ADDR,KIND: breakpoints (0 software, 1 hardware) and watchpoints (2 write, 3 read,
// 4 access).
std::string Session::point(std::string_view args, bool on) {
  if (args.size() < 2 || args[1] != ',') return error(1);
  std::uint64_t address = 0, length = 0;
  std::string_view rest = args.substr(2);
  // gdb may append conditions or commands after a semicolon; they are cut off and not evaluated
  // here.
  if (const auto semi = rest.find(';'); semi != std::string_view::npos) rest = rest.substr(0, semi);
  if (!address_length(rest, address, length)) return error(1);
  const auto at = static_cast<std::uint32_t>(address);
  switch (args[0]) {
    case '0':
    case '1':
      // The third field is a length only for watchpoints. For breakpoints it has to parse but is
      // otherwise unused.
      target_.set_breakpoint(at, args[0] == '1', on);
      return "OK";
    case '2':
    case '3':
    case '4': {
      static constexpr board::Watch kKinds[] = {board::Watch::Write, board::Watch::Read,
                                                board::Watch::Access};
      // Between 1 and 0x10000 bytes can be watched; the bound also makes the cast below lossless.
      if (length == 0 || length > 0x10000u) return error(1);
      const bool ok =
          target_.set_watchpoint(at, static_cast<std::uint32_t>(length), kKinds[args[0] - '2'], on);
      return ok ? "OK" : error(14);
    }
    default:
      return "";  // not supported
  }
}

std::string Session::query(std::string_view p) {
  if (p.starts_with("qSupported")) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;"
                  "ReverseStep+;ReverseContinue+;vContSupported+",
                  kMaxPayload);
    return buf;
  }
  // The exact document name has to be tested before the shorter prefix below, which would
  // otherwise answer E00 for it too.
  if (p.starts_with("qXfer:features:read:target.xml:")) {
    return window(kTargetXml, p.substr(31));
  }
  if (p.starts_with("qXfer:features:read:")) return "E00";
  if (p.starts_with("qXfer:memory-map:read::")) return window(kMemoryMap, p.substr(23));
  if (p.starts_with("qCRC:")) return crc(p.substr(5));
  // 1 says the process existed before the debugger came, so gdb detaches from it on quitting
  // instead of killing it.
  if (p == "qAttached" || p.starts_with("qAttached:")) return "1";
  if (p == "qC") return "QC1";
  // The whole thread list is the single thread 1, the same one qC names; the follow-up query ends
  // the list with 'l'.
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (p == "qSymbol::") return "OK";
  if (p.starts_with("qRcmd,")) {
    const auto command = from_hex(p.substr(6));
    if (!command) return error(1);
    const std::string text = target_.monitor(
        std::string_view(reinterpret_cast<const char*>(command->data()), command->size()));
    // A command without output answers OK, because an empty reply would tell gdb that monitor
    // commands are not supported.
    return text.empty() ? "OK" : to_hex(std::string_view(text));
  }
  return "";
}

}  // namespace gdb
