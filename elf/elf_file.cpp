#include "elf/elf_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace elf {

namespace {

// ELF32 constants used here.
constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kData2Lsb = 1;
constexpr std::uint16_t kTypeExec = 2;
constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShtStrtab = 3;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint16_t kShnLoreserve = 0xFF00;
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kPhdrSize = 32;
constexpr std::size_t kShdrSize = 40;
constexpr std::size_t kSymSize = 16;
constexpr std::uintmax_t kMaxFileSize = 256u << 20;  // far beyond any image for this chip

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Little-endian fields of a byte span whose extent has already been checked.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t size() const { return b_.size(); }
  bool holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= b_.size() && length <= b_.size() - offset;
  }
  std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(b_[at] | (b_[at + 1] << 8));
  }
  std::uint32_t u32(std::size_t at) const {
    return std::uint32_t{b_[at]} | std::uint32_t{b_[at + 1]} << 8 |
           std::uint32_t{b_[at + 2]} << 16 | std::uint32_t{b_[at + 3]} << 24;
  }
  std::span<const std::uint8_t> part(std::size_t offset, std::size_t length) const {
    return b_.subspan(offset, length);
  }
  std::uint8_t operator[](std::size_t at) const { return b_[at]; }

 private:
  std::span<const std::uint8_t> b_;
};

struct RawSection {
  std::uint32_t name, type, flags, addr, offset, size, link, entsize;
};

LoadResult fail(std::string message) {
  LoadResult r;
  r.error = std::move(message);
  return r;
}

// The names in one string table. Each byte of the table is scanned for a name's end at most
// once, however many names start in the same string: the work is bounded by the table's size.
class StringTable {
 public:
  StringTable(const Bytes& bytes, const RawSection& table)
      : text_(bytes.part(table.offset, table.size)) {}

  // The NUL-terminated name at `offset`, of at most kMaxNameLength characters.
  std::optional<std::string_view> at(std::uint32_t offset) {
    if (offset >= text_.size()) return std::nullopt;
    auto next = ends_.upper_bound(offset);  // the first scanned range starting after `offset`
    std::size_t end = 0;
    if (next != ends_.begin() && std::prev(next)->second >= offset) {
      end = std::prev(next)->second;
    } else {
      const std::size_t stop = next == ends_.end() ? text_.size() : next->first;
      const std::size_t limit = std::min(stop, std::size_t{offset} + kMaxNameLength + 1);
      const auto* found =
          static_cast<const std::uint8_t*>(std::memchr(text_.data() + offset, 0, limit - offset));
      if (found) {
        end = static_cast<std::size_t>(found - text_.data());
      } else if (limit == stop && next != ends_.end()) {
        end = next->second;  // the scan ran into a range whose end is known
      } else {
        return std::nullopt;
      }
      ends_.emplace(offset, static_cast<std::uint32_t>(end));
    }
    if (end - offset > kMaxNameLength) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(text_.data()) + offset, end - offset);
  }

 private:
  std::span<const std::uint8_t> text_;
  std::map<std::uint32_t, std::uint32_t> ends_;  // scanned ranges: first byte to the NUL
};

}  // namespace

const Symbol* File::symbol(std::string_view name) const {
  const Symbol* local = nullptr;
  for (const auto& s : symbols) {
    if (s.name != name) continue;
    if (s.binding != 0) return &s;  // a global or weak definition wins over a local one
    if (!local) local = &s;
  }
  return local;
}

const Section* File::section(std::string_view name) const {
  for (const auto& s : sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const Symbol* File::symbol_at(std::uint32_t address) const {
  const Symbol* best = nullptr;
  const Symbol* exact = nullptr;
  for (const auto& s : symbols) {
    if (s.type != 1 && s.type != 2) continue;
    const bool code = s.type == 2;
    const std::uint32_t start = code ? (s.value & ~1u) : s.value;
    const std::uint32_t at = code ? (address & ~1u) : address;
    if (s.size == 0) {
      if (at == start && !exact) exact = &s;
      continue;
    }
    if (at >= start && at - start < s.size) {
      // The innermost extent: the smallest one that holds the address.
      if (!best || s.size < best->size) best = &s;
    }
  }
  return best ? best : exact;
}

LoadResult parse(std::vector<std::uint8_t> data) {
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  const Bytes b(*shared);
  if (b.size() == 0) return fail("the file is empty");
  if (b.size() < 4 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
    return fail("not an ELF file (no ELF magic number)");
  }
  if (b.size() < 16) return fail("truncated ELF file: the identification is incomplete");
  if (b[4] != kClass32) return fail("not a 32-bit ELF file (class " + std::to_string(b[4]) + ")");
  if (b[5] != kData2Lsb) {
    return fail("not a little-endian ELF file (data encoding " + std::to_string(b[5]) + ")");
  }
  if (b.size() < kHeaderSize) {
    return fail("truncated ELF file: " + std::to_string(b.size()) +
                " bytes, shorter than the 52-byte header");
  }
  const std::uint16_t type = b.u16(16);
  const std::uint16_t machine = b.u16(18);
  if (machine != kMachineArm) {
    return fail("not an ARM ELF file (machine " + std::to_string(machine) + ")");
  }
  if (type != kTypeExec) {
    return fail("not an executable ELF file (type " + std::to_string(type) + ")");
  }

  File file;
  file.bytes = shared;
  file.entry = b.u32(24);
  const std::uint32_t phoff = b.u32(28);
  const std::uint32_t shoff = b.u32(32);
  const std::uint16_t phentsize = b.u16(42);
  const std::uint16_t phnum = b.u16(44);
  const std::uint16_t shentsize = b.u16(46);
  const std::uint16_t shnum = b.u16(48);
  const std::uint16_t shstrndx = b.u16(50);

  // Program headers: the loadable segments.
  if (phnum > 0) {
    if (phentsize < kPhdrSize) {
      return fail("bad program header size " + std::to_string(phentsize));
    }
    if (!b.holds(phoff, std::uint64_t{phnum} * phentsize)) {
      return fail("truncated ELF file: the program headers lie outside the file");
    }
  }
  for (std::size_t i = 0; i < phnum; ++i) {
    const std::size_t at = phoff + i * phentsize;
    if (b.u32(at) != kPtLoad) continue;
    const std::uint32_t offset = b.u32(at + 4);
    const std::uint32_t filesz = b.u32(at + 16);
    Segment seg;
    seg.vaddr = b.u32(at + 8);
    seg.paddr = b.u32(at + 12);
    seg.memsz = b.u32(at + 20);
    seg.flags = b.u32(at + 24);
    if (!b.holds(offset, filesz)) {
      return fail("truncated ELF file: segment " + std::to_string(i) + " (" +
                  std::to_string(filesz) + " bytes at file offset " + hex(offset) +
                  ") lies outside the file");
    }
    if (filesz > seg.memsz) {
      return fail("bad segment " + std::to_string(i) + ": " + std::to_string(filesz) +
                  " bytes in the file but " + std::to_string(seg.memsz) + " in memory");
    }
    seg.data = b.part(offset, filesz);
    file.segments.push_back(std::move(seg));
  }

  // Section headers, their names and the symbol table.
  std::vector<RawSection> raw;
  if (shnum > 0) {
    if (shentsize < kShdrSize) {
      return fail("bad section header size " + std::to_string(shentsize));
    }
    if (!b.holds(shoff, std::uint64_t{shnum} * shentsize)) {
      return fail("truncated ELF file: the section headers lie outside the file");
    }
    if (shstrndx >= shnum || shstrndx >= kShnLoreserve) {
      return fail("bad section name table index " + std::to_string(shstrndx));
    }
  }
  for (std::size_t i = 0; i < shnum; ++i) {
    const std::size_t at = shoff + i * shentsize;
    RawSection s{b.u32(at),      b.u32(at + 4),  b.u32(at + 8),  b.u32(at + 12),
                 b.u32(at + 16), b.u32(at + 20), b.u32(at + 24), b.u32(at + 36)};
    if (s.type != kShtNobits && !b.holds(s.offset, s.size)) {
      return fail("truncated ELF file: section " + std::to_string(i) + " (" +
                  std::to_string(s.size) + " bytes at file offset " + hex(s.offset) +
                  ") lies outside the file");
    }
    raw.push_back(s);
  }
  if (shnum > 0 && raw[shstrndx].type != kShtStrtab) {
    return fail("bad section name table: section " + std::to_string(shstrndx) +
                " is not a string table");
  }
  const std::string bad_name =
      " (no NUL inside its string table within " + std::to_string(kMaxNameLength) + " bytes)";
  StringTable section_names(b, shnum > 0 ? raw[shstrndx] : RawSection{});
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const RawSection& s = raw[i];
    const auto name = section_names.at(s.name);
    if (!name) return fail("bad name of section " + std::to_string(i) + bad_name);
    Section out;
    out.name = *name;
    out.type = s.type;
    out.flags = s.flags;
    out.addr = s.addr;
    out.size = s.size;
    if (s.type != kShtNobits) out.data = b.part(s.offset, s.size);
    file.sections.push_back(std::move(out));
  }
  // One symbol table at most, as ELF has it: each could hold the whole file again.
  std::optional<std::size_t> symtab;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const RawSection& s = raw[i];
    if (s.type != kShtSymtab) continue;
    if (symtab) {
      return fail("bad symbol tables: sections " + std::to_string(*symtab) + " and " +
                  std::to_string(i) + " are both one");
    }
    symtab = i;
    if (s.link == 0 || s.link >= raw.size() || raw[s.link].type != kShtStrtab) {
      return fail("bad symbol table: section " + std::to_string(i) + " names no string table");
    }
    if (s.entsize != 0 && s.entsize < kSymSize) {
      return fail("bad symbol size " + std::to_string(s.entsize));
    }
    const std::size_t entsize = s.entsize ? s.entsize : kSymSize;
    StringTable names(b, raw[s.link]);
    for (std::size_t k = 1; k < s.size / entsize; ++k) {
      const std::size_t at = s.offset + k * entsize;
      const auto name = names.at(b.u32(at));
      if (!name) return fail("bad name of symbol " + std::to_string(k) + bad_name);
      Symbol sym;
      sym.name = *name;
      sym.value = b.u32(at + 4);
      sym.size = b.u32(at + 8);
      sym.type = static_cast<std::uint8_t>(b[at + 12] & 0xF);
      sym.binding = static_cast<std::uint8_t>(b[at + 12] >> 4);
      file.symbols.push_back(std::move(sym));
    }
  }

  LoadResult r;
  r.file = std::move(file);
  return r;
}

LoadResult read_file(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status))
    return fail(path + ": cannot open: " + std::strerror(ENOENT));
  if (ec) return fail(path + ": cannot open: " + ec.message());
  if (!std::filesystem::is_regular_file(status)) return fail(path + ": not a regular file");
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(path + ": cannot read: " + ec.message());
  if (size > kMaxFileSize) return fail(path + ": too large for a firmware image");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path + ": cannot open: " + std::strerror(errno));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::uintmax_t>(in.gcount()) != size)
    return fail(path + ": cannot read it whole");
  LoadResult r = parse(std::move(bytes));
  if (!r.file) r.error = path + ": " + r.error;
  return r;
}

}  // namespace elf
