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
#include "elf/elf_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t get32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  std::memcpy(b.data() + at, &v, 2);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// Offsets in the ELF32 header and its tables.
constexpr std::size_t kPhoff = 28, kShoff = 32, kShnum = 48, kShstrndx = 50;
constexpr std::size_t kPhdrOffset = 4, kPhdrVaddr = 8, kPhdrPaddr = 12, kPhdrFilesz = 16,
                      kPhdrMemsz = 20;
constexpr std::size_t kShdrSize = 40, kShdrOffset = 16;

class ElfTest : public ::testing::Test {
 public:
  Bytes good = file_bytes(board_test::fixture_path("cortex"));
  std::size_t phdr(std::size_t i) const { return get32(good, kPhoff) + 32 * i; }
  std::size_t shdr(std::size_t i) const { return get32(good, kShoff) + kShdrSize * i; }
};

TEST_F(ElfTest, ReadsSegmentsSectionsAndSymbols) {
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
  const elf::Segment& text = f.segments.front();
  EXPECT_EQ(text.vaddr, board::kFlashBase);
  EXPECT_EQ(text.flags & 1u, 1u);  // executable
  ASSERT_GE(text.data.size(), 8u);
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
  EXPECT_EQ(f.symbol_at((spin->value & ~1u) + 2), spin);
  EXPECT_EQ(f.symbol_at(spin->value), spin);
  const elf::Symbol* counts = f.symbol("counts");
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counts->type, 1);  // an object
  EXPECT_EQ(f.symbol_at(counts->value + 60), counts);
  EXPECT_EQ(f.symbol_at(0x30000000u), nullptr);
}

struct Damage {
  const char* name;
  std::function<void(Bytes&, const ElfTest&)> apply;
  const char* error;  // a part of the one-line message
};

void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.name;
}

class ElfDamageTest : public ElfTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(ElfDamageTest, IsRefusedWithOneClearLine) {
  Bytes bytes = good;
  GetParam().apply(bytes, *this);
  const elf::LoadResult r = elf::parse(bytes);
  EXPECT_FALSE(r.file);
  EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
}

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
       put32(b, t.phdr(0) + kPhdrOffset, static_cast<std::uint32_t>(b.size()) - 4);
     },
     "segment 0"},
    {"SegmentLargerInFileThanInMemory",
     [](Bytes& b, const ElfTest& t) {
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

INSTANTIATE_TEST_SUITE_P(Files, ElfDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ElfFileTest, ReadFileNamesThePathOfAMissingOrUnusableFile) {
  const auto missing = elf::read_file("/nonexistent/firmware.elf");
  EXPECT_FALSE(missing.file);
  EXPECT_EQ(missing.error, "/nonexistent/firmware.elf: cannot open: No such file or directory");

  const auto directory = elf::read_file(BOARD_FIXTURES);
  EXPECT_FALSE(directory.file);
  EXPECT_NE(directory.error.find("not a regular file"), std::string::npos) << directory.error;

  const auto good = elf::read_file(board_test::fixture_path("cortex"));
  EXPECT_TRUE(good.file) << good.error;
}

// Whether an image fits the chip is the board's check, not the reader's.
TEST_F(ElfTest, BoardRefusesAnImageThatDoesNotFitTheChip) {
  const auto check = [&](const std::function<void(Bytes&)>& change) {
    Bytes bytes = good;
    change(bytes);
    const elf::LoadResult r = elf::parse(bytes);
    EXPECT_TRUE(r.file) << r.error;
    return r.file ? board::check_image(*r.file) : std::string("unreadable");
  };
  EXPECT_EQ(check([](Bytes&) {}), "");
  const std::string beyond_flash =
      check([&](Bytes& b) { put32(b, phdr(0) + kPhdrMemsz, board::kFlashSize + 4); });
  EXPECT_NE(beyond_flash.find("does not fit the chip's memory"), std::string::npos) << beyond_flash;
  const std::string elsewhere = check([&](Bytes& b) {
    put32(b, phdr(0) + kPhdrVaddr, 0x30000000u);
    put32(b, phdr(0) + kPhdrPaddr, 0x30000000u);
  });
  EXPECT_NE(elsewhere.find("segment 0"), std::string::npos) << elsewhere;
  EXPECT_NE(elsewhere.find("does not fit"), std::string::npos) << elsewhere;
  // Everything moved to SRAM: it fits, but there is no vector table to start from.
  const std::string no_table = check([&](Bytes& b) {
    put32(b, phdr(0) + kPhdrVaddr, board::kSramBase + 0x1000);
    put32(b, phdr(0) + kPhdrPaddr, board::kSramBase + 0x1000);
  });
  EXPECT_NE(no_table.find("no vector table"), std::string::npos) << no_table;
}

}  // namespace
