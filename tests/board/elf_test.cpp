// The ELF reader on a small image of the board's tests, whole and damaged in the ways a bad file
// can be, and the board's own check that an image fits the chip.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "board_support.h"
#include "cmake/build_paths.h"
#include "elf/elf_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A path that cannot be opened gives an empty vector, not an error, so a test that needs the image
// has to check its size first.
Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Copying with memcpy allows any alignment of `at`. The value comes out in the host's byte order,
// and nothing checks the bounds: the caller must make sure that at + 4 does not pass the end.
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Overwrites two bytes in place and never grows the vector, so the field must already exist.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  std::memcpy(b.data() + at, &v, 2);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// Offsets in the ELF32 header and its tables.
constexpr std::size_t kPhoff = 28, kShoff = 32, kShnum = 48, kShstrndx = 50;
// These count from the start of one program header and are added to phdr(i), while the offsets
// above count from the start of the file.
constexpr std::size_t kPhdrOffset = 4, kPhdrVaddr = 8, kPhdrPaddr = 12, kPhdrFilesz = 16,
                      kPhdrMemsz = 20;
constexpr std::size_t kShdrSize = 40, kShdrOffset = 16;

// The members are public because the damage and change functions are not members: they get a const
// ElfTest& and call phdr() and shdr() from outside. gtest builds a new fixture for each test, so
// each starts from a freshly read image.
class ElfTest : public ::testing::Test {
 public:
  Bytes good = file_bytes(board_test::fixture_path("cortex"));
  // Looks the table up in `good`, not in the copy being damaged, so the position stays right
  // whatever was already overwritten in the copy. An ELF32 program header takes 32 bytes, so
  // phdr(1) is the table's start plus 32.
  std::size_t phdr(std::size_t i) const { return get32(good, kPhoff) + 32 * i; }
  std::size_t shdr(std::size_t i) const { return get32(good, kShoff) + kShdrSize * i; }
};

TEST_F(ElfTest, ReadsSegmentsSectionsAndSymbols) {
  // The ELF32 header alone is 52 bytes; stopping here tells a missing or empty fixture from a
  // fault in the reader.
  ASSERT_GT(good.size(), 52u);
  const elf::LoadResult r = elf::parse(good);
  ASSERT_TRUE(r.file) << r.error;
  const elf::File& f = *r.file;

  const elf::Symbol* reset = f.symbol("reset");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->type, 2);         // a function
  EXPECT_EQ(reset->binding, 1);      // global
  EXPECT_EQ(reset->value & 1u, 1u);  // Thumb, as in the image
  EXPECT_EQ(f.entry, reset->value);  // ENTRY(reset)

  // The vector table starts flash: its first words are the stack top and the reset handler.
  ASSERT_FALSE(f.segments.empty());
  // Relies on the image listing its flash segment first; the damage and board cases below also
  // take segment 0 to be the one with the vector table.
  const elf::Segment& text = f.segments.front();
  EXPECT_EQ(text.vaddr, board::kFlashBase);
  EXPECT_EQ(text.flags & 1u, 1u);  // executable
  ASSERT_GE(text.data.size(), 8u);
  // Word 1 of the table, at byte 4, is the reset vector. It has to match the symbol with its Thumb
  // bit included.
  EXPECT_EQ(get32(text.data, 4), reset->value);

  const elf::Section* bss = f.section(".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_TRUE(bss->data.empty());  // no bytes in the file
  EXPECT_GE(bss->size, 16u * 4u);
  EXPECT_NE(f.section(".text"), nullptr);
  EXPECT_EQ(f.section(".nothing"), nullptr);

  // An address inside a function names it, with or without the Thumb bit; between extents none.
  const elf::Symbol* spin = f.symbol("spin");
  ASSERT_NE(spin, nullptr);
  // Clearing bit 0 and adding 2 gives an address inside the function that is neither its start nor
  // its symbol value: a value of 0x08000101 would give 0x08000102.
  EXPECT_EQ(f.symbol_at((spin->value & ~1u) + 2), spin);
  EXPECT_EQ(f.symbol_at(spin->value), spin);
  const elf::Symbol* counts = f.symbol("counts");
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counts->type, 1);  // an object
  // 60 is 15 * 4, the start of the last word in a 64-byte object, so this probes the far end of
  // the extent and not just its start.
  EXPECT_EQ(f.symbol_at(counts->value + 60), counts);
  EXPECT_EQ(f.symbol_at(0x30000000u), nullptr);
}

// One way to spoil the image: `apply` changes the copy it is given and takes table positions from
// the fixture, which still holds the intact image.
struct Damage {
  const char* name;
  std::function<void(Bytes&, const ElfTest&)> apply;
  const char* error;  // a part of the one-line message
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.name;
}

// ElfTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ElfDamageTest : public ElfTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(ElfDamageTest, IsRefusedWithOneClearLine) {
  Bytes bytes = good;
  GetParam().apply(bytes, *this);
  const elf::LoadResult r = elf::parse(bytes);
  EXPECT_FALSE(r.file);
  // Looks for a part of the message, so the wording around it can change without breaking the
  // case.
  EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
}

// Where a value is out of range it is often just barely so: NameTableIndexOutOfRange sets the
// index to the section count, one past the last valid index. get32 at kShnum also reads the two
// bytes of kShstrndx, and the mask keeps the count alone.
const Damage kDamages[] = {
    {"Empty", [](Bytes& b, const ElfTest&) { b.clear(); }, "empty"},
    {"ShortOfTheMagic", [](Bytes& b, const ElfTest&) { b.resize(3); }, "no ELF magic"},
    {"BadMagic", [](Bytes& b, const ElfTest&) { b[1] = 'X'; }, "no ELF magic"},
    {"ShortIdentification", [](Bytes& b, const ElfTest&) { b.resize(10); },
     "identification is incomplete"},
    {"ShortHeader", [](Bytes& b, const ElfTest&) { b.resize(40); }, "shorter than the 52-byte"},
    {"SixtyFourBit", [](Bytes& b, const ElfTest&) { b[4] = 2; }, "not a 32-bit"},
    {"BigEndian", [](Bytes& b, const ElfTest&) { b[5] = 2; }, "not a little-endian"},
    {"X86", [](Bytes& b, const ElfTest&) { put16(b, 18, 3); }, "not an ARM ELF file (machine 3)"},
    {"Relocatable", [](Bytes& b, const ElfTest&) { put16(b, 16, 1); }, "not an executable"},
    {"ProgramHeadersOutside",
     [](Bytes& b, const ElfTest&) { put32(b, kPhoff, static_cast<std::uint32_t>(b.size())); },
     "program headers lie outside"},
    {"SegmentOutside",
     [](Bytes& b, const ElfTest& t) {
       // The data now starts 4 bytes before the end of the file, so any segment with more than 4
       // bytes in the file runs past it.
       put32(b, t.phdr(0) + kPhdrOffset, static_cast<std::uint32_t>(b.size()) - 4);
     },
     "segment 0"},
    {"SegmentLargerInFileThanInMemory",
     [](Bytes& b, const ElfTest& t) {
       // One byte less in memory than in the file is the smallest step that breaks the rule.
       put32(b, t.phdr(0) + kPhdrMemsz, get32(b, t.phdr(0) + kPhdrFilesz) - 1);
     },
     "bad segment 0"},
    {"SectionHeadersOutside",
     [](Bytes& b, const ElfTest&) { put32(b, kShoff, static_cast<std::uint32_t>(b.size()) - 8); },
     "section headers lie outside"},
    {"SectionOutside",
     [](Bytes& b, const ElfTest& t) { put32(b, t.shdr(1) + kShdrOffset, 0xFFFFFF00u); },
     "section 1"},
    {"NameTableIndexOutOfRange",
     [](Bytes& b, const ElfTest&) { put16(b, kShstrndx, get32(b, kShnum) & 0xFFFF); },
     "bad section name table index"},
    {"CutBeforeTheSectionHeaders", [](Bytes& b, const ElfTest&) { b.resize(b.size() - 100); },
     "section headers lie outside"},
};

// The case name becomes part of the test name, where gtest accepts letters, digits and
// underscores, hence names without spaces in the table.
INSTANTIATE_TEST_SUITE_P(Files, ElfDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& p) { return std::string(p.param.name); });

// A small ARM executable made up from its parts: headers that may repeat the same bytes many
// times over, as a hostile file would.
class CraftedElf {
 public:
  // Starts with the bare 52-byte header. The fields not set here stay zero, among them the entry
  // point and the program header count, so the file has no segments.
  CraftedElf() : b(52, 0) {
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    put16(b, 16, 2);   // executable
    put16(b, 18, 40);  // ARM
    put32(b, 20, 1);
    put16(b, 40, 52);
    put16(b, 42, 32);
    put16(b, 46, kShdrSize);
  }
  // Returns the file offset where the bytes landed, for use in a section header. Offsets stay
  // valid when a later append reallocates the vector; pointers into it would not.
  std::uint32_t append(const Bytes& more) {
    const auto at = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), more.begin(), more.end());
    return at;
  }
  // Section headers: type, offset, size, link, entsize, name; the first one null.
  struct Shdr {
    std::uint32_t type, offset, size, link, entsize, name;
  };
  // headers[i] becomes section i + 1 because section 0 is the null one, so `names` and each `link`
  // count from 1. The count must fit 16 bits: 65534 headers plus the null one give 65535, the
  // largest that does.
  void sections(const std::vector<Shdr>& headers, std::uint16_t names) {
    Bytes table((headers.size() + 1) * kShdrSize, 0);
    for (std::size_t i = 0; i < headers.size(); ++i) {
      const Shdr& h = headers[i];
      const std::size_t at = (i + 1) * kShdrSize;
      put32(table, at, h.name);
      put32(table, at + 4, h.type);
      put32(table, at + kShdrOffset, h.offset);
      put32(table, at + 20, h.size);
      put32(table, at + 24, h.link);
      put32(table, at + 36, h.entsize);
    }
    // put32 takes b by reference, so it writes into the vector as it is after append has grown it.
    put32(b, kShoff, append(table));
    put16(b, kShnum, static_cast<std::uint16_t>(headers.size() + 1));
    put16(b, kShstrndx, names);
  }
  Bytes b;
};

constexpr std::uint32_t kProgbits = 1, kSymtab = 2, kStrtab = 3;

// Every byte a File holds beyond its headers is in its one copy of the file.
void expect_refers_to_the_file(const elf::File& f) {
  // A failing ASSERT returns from this function alone, and the calling test carries on.
  ASSERT_TRUE(f.bytes);
  const auto* begin = reinterpret_cast<const char*>(f.bytes->data());
  const auto* end = begin + f.bytes->size();
  // An empty range passes wherever it points, since it refers to no bytes.
  const auto in_file = [&](const void* p, std::size_t n) {
    const auto* c = static_cast<const char*>(p);
    return n == 0 || (c >= begin && c + n <= end);
  };
  for (const auto& s : f.segments) ASSERT_TRUE(in_file(s.data.data(), s.data.size()));
  for (const auto& s : f.sections) {
    ASSERT_TRUE(in_file(s.data.data(), s.data.size()));
    ASSERT_TRUE(in_file(s.name.data(), s.name.size()));
  }
  for (const auto& s : f.symbols) ASSERT_TRUE(in_file(s.name.data(), s.name.size()));
}

// 65 535 section headers, each over the whole 2.6 MB file: the sections refer to its bytes
// instead of copying them 65 533 times over (170 GB).
TEST(ElfBoundsTest, SectionsOverTheWholeFileAreNotCopied) {
  CraftedElf elf;
  const std::uint32_t names = elf.append({0, '.', 'x', 0});
  // Worked out before the table exists, so that each section can cover the table as well: 52 + 4 +
  // 65535 * 40 = 2621456 bytes. The assertion after sections() checks that the sum came true.
  const std::uint32_t whole = 52 + 4 + 65535 * kShdrSize;
  std::vector<CraftedElf::Shdr> headers{{kStrtab, names, 4, 0, 0, 0}};
  // Keeps the string table as the first entry and adds 65533 equal ones, whose name offset 1 skips
  // the leading NUL and reads ".x".
  headers.resize(65534, {kProgbits, 0, whole, 0, 0, 1});
  elf.sections(headers, 1);
  ASSERT_EQ(elf.b.size(), whole);
  const elf::LoadResult r = elf::parse(elf.b);
  ASSERT_TRUE(r.file) << r.error;
  // The null section is not among those the reader returns: 65535 headers in the file, 65534
  // sections.
  EXPECT_EQ(r.file->sections.size(), 65534u);
  EXPECT_EQ(r.file->sections.back().name, ".x");
  EXPECT_EQ(r.file->sections.back().data.size(), whole);
  expect_refers_to_the_file(*r.file);
}

// 200 000 symbols sharing one name: a name up to the bound is read once and referred to; a
// longer one is refused without being scanned to its end; a second symbol table, which could
// hold the whole file again, is refused.
TEST(ElfBoundsTest, SymbolNamesAreBoundedAndNotCopied) {
  struct Case {
    const char* what;
    std::size_t name_length;
    bool second_table;
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {"names at the bound", elf::kMaxNameLength, false, nullptr},
      {"names of 1 MiB", 1u << 20, false, "bad name of symbol 1 (no NUL"},
      {"two symbol tables", 3, true, "sections 2 and 3 are both one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CraftedElf elf;
    const std::uint32_t section_names = elf.append({0, '.', 's', 0});
    // A NUL for the empty name at offset 0, then name_length letters from offset 1, then the
    // closing NUL: the 2 extra bytes.
    Bytes names(c.name_length + 2, 'n');
    names.front() = 0;
    names.back() = 0;
    const std::uint32_t strtab = elf.append(names);
    constexpr std::uint32_t kCount = 200'000;
    // A symbol entry is 16 bytes, and entry 0 is the null symbol, so the loop fills in from 1.
    Bytes symbols(16 * (kCount + 1), 0);
    for (std::uint32_t k = 1; k <= kCount; ++k) {
      put32(symbols, 16 * k, 1);
      // The high half is the binding (1, global) and the low half the type (2, function), the same
      // values the first test expects of "reset".
      symbols[16 * k + 12] = 0x12;  // a global function
    }
    const std::uint32_t symtab = elf.append(symbols);
    const auto strtab_size = static_cast<std::uint32_t>(names.size());
    const auto symtab_size = static_cast<std::uint32_t>(symbols.size());
    // These become sections 1, 2 and 3, so the symbol table's link of 3 names the string table
    // that holds the symbol names.
    std::vector<CraftedElf::Shdr> headers{{kStrtab, section_names, 4, 0, 0, 0},
                                          {kSymtab, symtab, symtab_size, 3, 16, 1},
                                          {kStrtab, strtab, strtab_size, 0, 0, 1}};
    if (c.second_table) {
      // Duplicates the symbol table header next to itself. The tables are then sections 2 and 3,
      // as the expected message says, and the string table moves from 3 to 4.
      headers.insert(headers.begin() + 1, headers[1]);
      headers[1].link = headers[2].link = 4;  // both name the string table, now section 4
    }
    elf.sections(headers, 1);
    const elf::LoadResult r = elf::parse(elf.b);
    if (c.error) {
      EXPECT_FALSE(r.file);
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      continue;
    }
    ASSERT_TRUE(r.file) << r.error;
    ASSERT_EQ(r.file->symbols.size(), kCount);
    EXPECT_EQ(r.file->symbols.back().name, std::string(c.name_length, 'n'));
    expect_refers_to_the_file(*r.file);
  }
}

TEST(ElfFileTest, ReadFileNamesThePathOfAMissingOrUnusableFile) {
  const auto missing = elf::read_file("/nonexistent/firmware.elf");
  EXPECT_FALSE(missing.file);
  EXPECT_EQ(missing.error, "/nonexistent/firmware.elf: cannot open: No such file or directory");

  // On Linux a directory can be opened for reading, so a failed open alone would not catch it.
  const auto directory = elf::read_file(build_paths::board_fixtures);
  EXPECT_FALSE(directory.file);
  EXPECT_NE(directory.error.find("not a regular file"), std::string::npos) << directory.error;

  const auto good = elf::read_file(board_test::fixture_path("cortex"));
  EXPECT_TRUE(good.file) << good.error;
}

// Whether an image can run on the chip is the board's check, not the reader's: one line naming
// the segment or the vector.
TEST_F(ElfTest, BoardRefusesAnImageThatCannotRunOnTheChip) {
  struct Case {
    const char* what;
    std::function<void(Bytes&, const ElfTest&)> change;
    const char* error;  // a part of the line; "" for an image that passes
  };
  // Makes a change that overwrites one word of the vector table, found through segment 0's file
  // offset: index 0 is the initial stack pointer, index 1 the reset vector. The inner lambda
  // captures by value because it runs after this one has returned.
  const auto vector = [](std::size_t index, std::uint32_t value) {
    return [=](Bytes& b, const ElfTest& t) {
      put32(b, get32(b, t.phdr(0) + kPhdrOffset) + 4 * index, value);
    };
  };
  // Moves the address the segment runs at and the one it is loaded at together, so a case is
  // refused for its place and not for a difference between the two.
  const auto move_segment = [](std::size_t i, std::uint32_t to) {
    return [=](Bytes& b, const ElfTest& t) {
      put32(b, t.phdr(i) + kPhdrVaddr, to);
      put32(b, t.phdr(i) + kPhdrPaddr, to);
    };
  };
  const std::uint32_t stack_top = board::kSramBase + 0x2000;
  // Each change must leave a file the reader still accepts. The sizes in the messages follow from
  // the change: 262148 is the 262144 bytes of flash plus 4.
  const Case cases[] = {
      {"the image as built", [](Bytes&, const ElfTest&) {}, ""},
      {"a stack at the very top of SRAM", vector(0, board::kSramBase + board::kSramSize), ""},
      {"a reset vector in the boot alias of flash", vector(1, 0x00000101u), ""},
      {"beyond flash",
       [](Bytes& b, const ElfTest& t) { put32(b, t.phdr(0) + kPhdrMemsz, board::kFlashSize + 4); },
       "segment 0 (262148 bytes at 0x08000000) does not fit the chip's memory"},
      {"elsewhere", move_segment(0, 0x30000000u), "bytes at 0x30000000) does not fit"},
      {"everything in SRAM", move_segment(0, board::kSramBase + 0x1000), "no vector table"},
      {"a later segment over the vector table", move_segment(1, board::kFlashBase),
       "bytes at 0x08000000) overlaps segment 0 ("},
      {"a segment loaded over another",
       [](Bytes& b, const ElfTest& t) {
         // Segment 1 borrows 8 bytes of segment 0's data, which are known to lie in the file, and
         // loads them 8 bytes into flash. Its run address stays in SRAM, so the overlap shows in
         // the load address alone.
         put32(b, t.phdr(1) + kPhdrOffset, get32(b, t.phdr(0) + kPhdrOffset));
         put32(b, t.phdr(1) + kPhdrFilesz, 8);
         put32(b, t.phdr(1) + kPhdrPaddr, board::kFlashBase + 8);
       },
       "bytes at 0x20000000, loaded at 0x08000008) overlaps segment 0"},
      {"a stack pointer of 0", vector(0, 0), "initial stack pointer 0x00000000 is not inside SRAM"},
      {"a stack pointer of all ones", vector(0, 0xFFFFFFFFu), "0xFFFFFFFF is not inside SRAM"},
      {"an empty stack at the bottom of SRAM", vector(0, board::kSramBase), "is not inside SRAM"},
      {"a stack in flash", vector(0, board::kFlashBase + 0x1000), "is not inside SRAM"},
      {"an unaligned stack pointer", vector(0, stack_top - 2),
       "initial stack pointer 0x20001FFE is not word-aligned"},
      {"an even reset vector", vector(1, board::kFlashBase + 0x100),
       "reset vector 0x08000100 is even"},
      {"an unmapped reset vector", vector(1, 0x30000001u),
       "reset vector 0x30000001 is not in flash"},
      {"a reset vector in SRAM", vector(1, board::kSramBase + 0x101),
       "reset vector 0x20000101 is in SRAM"},
      {"an exception-return value", vector(1, 0xFFFFFFF9u),
       "reset vector 0xFFFFFFF9 is an exception-return value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps the changes from adding up.
    Bytes bytes = good;
    c.change(bytes, *this);
    const elf::LoadResult r = elf::parse(bytes);
    // The reader has to accept the image; otherwise the board's check would never be reached.
    ASSERT_TRUE(r.file) << r.error;
    const std::string problem = board::check_image(*r.file);
    if (*c.error == 0) {
      // A passing image needs an exact comparison, because searching for "" succeeds in any
      // string, an error message included.
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.error), std::string::npos) << problem;
      EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
  }
}

}  // namespace
