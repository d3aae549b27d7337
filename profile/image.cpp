/*
 * Loads an ELF image into sorted tables of functions, instructions and source line ranges, and
 * answers address lookups on them. Reading goes through the section headers once for code bytes,
 * function symbols and mapping symbols, then decodes the code, then walks the DWARF units for
 * lines and declarations. Functions get their source position last, since that needs both the
 * declarations and the sorted ranges. The lookups are binary searches, so the tables must stay
 * sorted by address.
 */
#include "profile/image.h"

#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "core/decoder.h"

namespace profile {

namespace {

// Declared before the ELF and DWARF handles in the reader, so it is destroyed after them: the
// descriptor stays open for as long as libelf may read from it.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};
struct ElfEnd {
  void operator()(Elf* e) const { elf_end(e); }
};
struct DwarfEnd {
  void operator()(Dwarf* d) const { dwarf_end(d); }
};

// A name that does not demangle, such as a plain C one, is returned unchanged. The demangler
// allocates its result with malloc, hence the free deleter.
std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// A code section's bytes at its address.
struct Code {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// Whether a mapping symbol ($t, $d, optionally with a suffix) starts code (true) or data.
std::optional<bool> mapping(const char* name) {
  // "$t" and "$t.12" give true, "$d" gives false, and "$tx" is an ordinary symbol. "$a" (ARM
  // state) also gives false, so such code is skipped like data.
  if (name[0] != '$' || (name[1] != 't' && name[1] != 'd' && name[1] != 'a') ||
      (name[2] != '\0' && name[2] != '.')) {
    return std::nullopt;
  }
  return name[1] == 't';
}

}  // namespace

std::optional<Image> Image::read(const std::string& path, std::string& error) {
  FdCloser fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // libelf requires this call before elf_begin.
  elf_version(EV_CURRENT);
  std::unique_ptr<Elf, ElfEnd> elf(elf_begin(fd.fd, ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
    error = path + " is not an ELF file";
    return std::nullopt;
  }
  Image image;
  std::vector<Code> code;
  std::map<std::uint32_t, bool> mappings;  // address -> code starts there (true) or data
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf.get(), scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) continue;
    if (sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_ALLOC) && (sh.sh_flags & SHF_EXECINSTR)) {
      Elf_Data* data = elf_getdata(scn, nullptr);
      if (!data || !data->d_buf) continue;
      const auto* p = static_cast<const std::uint8_t*>(data->d_buf);
      code.push_back({static_cast<std::uint32_t>(sh.sh_addr), {p, p + data->d_size}});
    }
    if (sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data || sh.sh_entsize == 0) continue;
    for (std::size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      const char* name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
      if (!name || !*name) continue;
      const auto address = static_cast<std::uint32_t>(sym.st_value);
      if (const auto m = mapping(name)) {
        // Bit 0 is cleared so that the key is the address of the halfword itself. If two mapping
        // symbols share an address, the later one in the table wins.
        mappings[address & ~1u] = *m;
      } else if (GELF_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_shndx != SHN_UNDEF) {
        // Thumb function symbols carry bit 0 set: 0x08000101 is stored as 0x08000100, to match
        // instruction and line table addresses.
        image.functions_.push_back(
            {demangled(name), address & ~1u, static_cast<std::uint32_t>(sym.st_size)});
      }
    }
  }
  std::sort(image.functions_.begin(), image.functions_.end(),
            [](const Function& a, const Function& b) { return a.address < b.address; });
  // One name for code at one address (an alias keeps the first).
  image.functions_.erase(
      std::unique(image.functions_.begin(), image.functions_.end(),
                  [](const Function& a, const Function& b) { return a.address == b.address; }),
      image.functions_.end());

  // The instructions, section by section; data (a literal pool) is skipped up to the next $t.
  std::sort(code.begin(), code.end(),
            [](const Code& a, const Code& b) { return a.address < b.address; });
  if (!code.empty()) {
    // One span from the lowest section to the end of the last one; gaps between sections are part
    // of it.
    image.code_begin_ = code.front().address;
    image.code_end_ = code.back().address + static_cast<std::uint32_t>(code.back().bytes.size());
  }
  for (const Code& c : code) {
    // A section with no mapping symbol at its start is decoded as code until one says otherwise.
    bool is_code = true;
    unsigned it_left = 0;
    // Halfwords are little-endian: bytes 00 BF give 0xBF00. The caller ensures that offset + 1 is
    // inside the section.
    const auto half = [&c](std::size_t offset) {
      return static_cast<std::uint16_t>(c.bytes[offset] | c.bytes[offset + 1] << 8);
    };
    auto next_mapping = mappings.lower_bound(c.address);
    for (std::size_t offset = 0; offset + 2 <= c.bytes.size();) {
      const std::uint32_t address = c.address + static_cast<std::uint32_t>(offset);
      // Takes every symbol up to this address, including one that a 32-bit instruction stepped
      // over. An IT block does not carry across a mapping symbol.
      while (next_mapping != mappings.end() && next_mapping->first <= address) {
        is_code = next_mapping->second;
        it_left = 0;
        ++next_mapping;
      }
      if (!is_code) {
        offset += 2;
        continue;
      }
      const std::uint16_t hw1 = half(offset);
      // A wide first half in the section's last two bytes is classified alone, so the second half
      // is not read past the end.
      const bool wide = core::decode::is_wide(hw1) && offset + 4 <= c.bytes.size();
      Instruction insn{address, classify(hw1, wide ? half(offset + 2) : 0), it_left > 0};
      // The order matters: the flag above is taken before the decrement, and an IT sets the count
      // only after its own entry is built. With it_count 2, the next two instructions are marked
      // and the third is not.
      if (it_left > 0) --it_left;
      if (insn.insn.kind == Kind::It) it_left = insn.insn.it_count;
      image.instructions_.push_back(insn);
      // The size from classify must not be zero, or this loop would not end.
      offset += insn.insn.size;
    }
  }

  // The line table of every compilation unit: each row's line holds the addresses up to the
  // next row of its sequence.
  std::unique_ptr<Dwarf, DwarfEnd> dwarf(dwarf_begin_elf(elf.get(), DWARF_C_READ, nullptr));
  std::map<std::string, std::uint32_t> file_index;
  std::map<std::uint32_t, std::pair<std::string, int>> declarations;
  // Numbers a file by its place in files_, adding it on first sight, so one name keeps one number
  // across all units.
  const auto file_number = [&](const std::string& name) {
    const auto [it, added] =
        file_index.emplace(name, static_cast<std::uint32_t>(image.files_.size()));
    if (added) image.files_.push_back(name);
    return it->second;
  };
  if (dwarf) {
    Dwarf_Off offset = 0, next = 0;
    std::size_t header = 0;
    while (dwarf_nextcu(dwarf.get(), offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die die;
      Dwarf_Lines* lines = nullptr;
      std::size_t count = 0;
      // The unit's own entry follows its header, hence offset + header.
      if (dwarf_offdie(dwarf.get(), offset + header, &die) &&
          dwarf_getsrclines(&die, &lines, &count) == 0) {
        // Where each function is declared, by its first address.
        const auto declared = [](Dwarf_Die* func, void* arg) {
          Dwarf_Addr low = 0;
          int line = 0;
          const char* file = dwarf_decl_file(func);
          // Functions without a first address, such as those that exist only inlined, or without a
          // declared position are left out.
          if (dwarf_lowpc(func, &low) == 0 && file && dwarf_decl_line(func, &line) == 0) {
            (*static_cast<std::map<std::uint32_t, std::pair<std::string, int>>*>(
                arg))[static_cast<std::uint32_t>(low) & ~1u] = {file, line};
          }
          return static_cast<int>(DWARF_CB_OK);
        };
        dwarf_getfuncs(&die, declared, &declarations, 0);
        for (std::size_t i = 0; i + 1 < count; ++i) {
          Dwarf_Line* row = dwarf_onesrcline(lines, i);
          Dwarf_Line* after = dwarf_onesrcline(lines, i + 1);
          bool end = false;
          Dwarf_Addr begin_address = 0, end_address = 0;
          int line = 0;
          dwarf_lineendsequence(row, &end);
          if (end || dwarf_lineaddr(row, &begin_address) != 0 ||
              dwarf_lineaddr(after, &end_address) != 0 || dwarf_lineno(row, &line) != 0 ||
              end_address <= begin_address || line <= 0) {
            continue;
          }
          const char* src = dwarf_linesrc(row, nullptr, nullptr);
          if (!src) continue;
          image.ranges_.push_back({static_cast<std::uint32_t>(begin_address),
                                   static_cast<std::uint32_t>(end_address), file_number(src),
                                   static_cast<std::uint32_t>(line)});
        }
      }
      offset = next;
    }
  }
  std::sort(image.ranges_.begin(), image.ranges_.end(),
            [](const LineRange& a, const LineRange& b) { return a.begin < b.begin; });
  // The declaration is preferred; otherwise the line of the first address is used. range_at
  // searches ranges_, so this must follow the sort. With neither, the file stays kNone.
  for (Function& f : image.functions_) {
    if (const auto d = declarations.find(f.address); d != declarations.end()) {
      f.file = file_number(d->second.first);
      f.line = static_cast<std::uint32_t>(d->second.second);
    } else if (const LineRange* r = image.range_at(f.address)) {
      f.file = r->file;
      f.line = r->line;
    }
  }
  return image;
}

// Finds the last function starting at or before the address. With one at 0x100 of size 0x10, 0x10F
// is inside and 0x110 gives kNone.
std::uint32_t Image::function_at(std::uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](std::uint32_t a, const Function& f) { return a < f.address; });
  if (it == functions_.begin()) return kNone;
  --it;
  // A symbol of no size holds what follows it up to the next one.
  if (it->size != 0 && address - it->address >= it->size) return kNone;
  return static_cast<std::uint32_t>(it - functions_.begin());
}

// Only the last range beginning at or before the address is considered; an address in a gap after
// it gives nullptr.
const LineRange* Image::range_at(std::uint32_t address) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                             [](std::uint32_t a, const LineRange& r) { return a < r.begin; });
  if (it == ranges_.begin()) return nullptr;
  --it;
  return address < it->end ? &*it : nullptr;
}

// Needs an exact start: the second half of a 32-bit instruction gives nullptr.
const Instruction* Image::instruction_at(std::uint32_t address) const {
  auto it = std::lower_bound(instructions_.begin(), instructions_.end(), address,
                             [](const Instruction& i, std::uint32_t a) { return i.address < a; });
  return it != instructions_.end() && it->address == address ? &*it : nullptr;
}

}  // namespace profile
