// The chip's register description (build/host/tools/chip.svd, from tools/svd/make_svd.py)
// against device/: every register of each block, as the compiler laid out device/mcu.h's records
// (the debug image's types, read by gdb), at its address and width; the bit constants as fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cmake/build_paths.h"
#include "device/mcu.h"
#include "tests/board/gdb_support.h"
#include "tests/support/scratch_dir.h"

namespace {

using gdb_test::Process;
using gdb_test::slurp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One register: peripheral, name, address, width in bits.
using Register = std::tuple<std::string, std::string, std::uint32_t, unsigned>;
// One field: peripheral, register, field -> (bit offset, width).
using FieldKey = std::tuple<std::string, std::string, std::string>;

struct Svd {
  std::set<Register> registers;
  std::map<FieldKey, std::pair<unsigned, unsigned>> fields;
};

// The description read by Python's XML parser (which also says it is well-formed), flattened.
Svd read_svd(const test::ScratchDir& scratch) {
  const fs::path script = scratch / "flatten.py", out = scratch / "flat.txt";
  std::ofstream(script) << R"(import sys, xml.etree.ElementTree as E
root = E.parse(sys.argv[1]).getroot()
for p in root.iter("peripheral"):
    base = int(p.findtext("baseAddress"), 16)
    for r in p.iter("register"):
        print("R", p.findtext("name"), r.findtext("name"),
              base + int(r.findtext("addressOffset"), 16), r.findtext("size"))
        for f in r.iter("field"):
            print("F", p.findtext("name"), r.findtext("name"), f.findtext("name"),
                  f.findtext("bitOffset"), f.findtext("bitWidth"))
)";
  Process python({build_paths::system_python, script.string(), build_paths::chip_svd}, out, out);
  EXPECT_EQ(python.wait(30s), 0) << slurp(out);
  Svd svd;
  std::istringstream lines(slurp(out));
  for (std::string kind, peripheral, reg; lines >> kind >> peripheral >> reg;) {
    if (kind == "R") {
      std::uint32_t address = 0;
      unsigned bits = 0;
      lines >> address >> bits;
      svd.registers.emplace(peripheral, reg, address, bits);
    } else {
      std::string field;
      unsigned offset = 0, width = 0;
      lines >> field >> offset >> width;
      svd.fields[{peripheral, reg, field}] = {offset, width};
    }
  }
  return svd;
}

// Each block of device/mcu.h: its pointer's address and its record.
struct Block {
  const char* name;
  std::uint32_t base;
  const char* type;
};
const Block kBlocks[] = {
    {"ADC1", ADC1_BASE, "ADC_TypeDef"},
    {"ADC2", ADC2_BASE, "ADC_TypeDef"},
    {"ADC3", ADC3_BASE, "ADC_TypeDef"},
    {"ADC4", ADC4_BASE, "ADC_TypeDef"},
    {"ADC12_COMMON", ADC12_COMMON_BASE, "ADC_Common_TypeDef"},
    {"ADC34_COMMON", ADC34_COMMON_BASE, "ADC_Common_TypeDef"},
    {"RCC", RCC_BASE, "RCC_TypeDef"},
    {"FLASH", FLASH_R_BASE, "FLASH_TypeDef"},
    {"PWR", PWR_BASE, "PWR_TypeDef"},
    {"SCB", SCB_BASE, "SCB_TypeDef"},
    {"SysTick", SysTick_BASE, "SysTick_TypeDef"},
    {"NVIC", NVIC_BASE, "NVIC_TypeDef"},
};

// The registers of every block as the compiler laid the records out (gdb's `ptype/o` of the
// debug image's types): a cell array is one register per element, NAME0.., reserved cells none.
std::set<Register> registers_from_the_records(const test::ScratchDir& scratch) {
  const fs::path out = scratch / "ptype.txt";
  std::vector<std::string> args{build_paths::gdb_multiarch, "-batch", "-nx"};
  for (const Block& b : kBlocks) {
    args.push_back("-ex");
    args.push_back(std::string("echo @@") + b.name + "\\n");
    args.push_back("-ex");
    args.push_back(std::string("ptype/o struct ") + b.type);
  }
  args.push_back(build_paths::firmware_debug_image);
  Process gdb(args, out, out);
  EXPECT_EQ(gdb.wait(60s), 0);
  const std::regex member(R"(^/\*\s+(\d+)\s+\|\s+(\d+) \*/\s+Reg(32|8) (\w+)(?:\[(\d+)\])?;$)");
  std::set<Register> registers;
  std::istringstream lines(slurp(out));
  const Block* block = nullptr;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("@@")) {
      for (const Block& b : kBlocks) {
        if (line.substr(2) == b.name) block = &b;
      }
      continue;
    }
    std::smatch m;
    if (!block || !std::regex_match(line, m, member) || m[4].str().starts_with("RESERVED"))
      continue;
    const unsigned bits = static_cast<unsigned>(std::stoul(m[3]));
    const std::uint32_t offset = static_cast<std::uint32_t>(std::stoul(m[1]));
    if (!m[5].matched) {
      registers.emplace(block->name, m[4], block->base + offset, bits);
      continue;
    }
    for (unsigned i = 0; i < std::stoul(m[5]); ++i)
      registers.emplace(block->name, m[4].str() + std::to_string(i),
                        block->base + offset + i * bits / 8, bits);
  }
  return registers;
}

TEST(ChipSvd, HoldsEveryRegisterOfTheRecordsAtItsAddress) {
  const test::ScratchDir scratch("svd-test");
  const Svd svd = read_svd(scratch);
  const std::set<Register> expected = registers_from_the_records(scratch);
  ASSERT_GT(expected.size(), 400u) << "gdb read the records";
  std::vector<Register> missing, extra;
  std::ranges::set_difference(expected, svd.registers, std::back_inserter(missing));
  std::ranges::set_difference(svd.registers, expected, std::back_inserter(extra));
  auto show = [](const std::vector<Register>& rs) {
    std::string s;
    for (const auto& [p, r, a, b] : rs) s += p + " " + r + " " + std::to_string(a) + "\n";
    return s;
  };
  EXPECT_TRUE(missing.empty()) << "not in the description:\n" << show(missing);
  EXPECT_TRUE(extra.empty()) << "not in device/mcu.h:\n" << show(extra);
  EXPECT_TRUE(svd.registers.contains({"ADC1", "CR", 0x50000008u, 32}));
  EXPECT_TRUE(svd.registers.contains({"SCB", "SHP11", 0xE000ED23u, 8}));
  EXPECT_TRUE(svd.registers.contains({"NVIC", "IP18", 0xE000E412u, 8}));
}

// The fields are the bit constants: one for each register the firmware programs by fields, and a
// field given twice over (ADVREGEN and its two bits) once, as the wider.
TEST(ChipSvd, FieldsAreTheBitConstantsOfDevice) {
  const test::ScratchDir scratch("svd-test");
  const Svd svd = read_svd(scratch);
  const struct {
    const char* peripheral;
    const char* reg;
    const char* field;
    std::uint32_t mask;
  } cases[] = {
      {"ADC1", "ISR", "EOC", ADC_ISR_EOC},
      {"ADC4", "CR", "ADEN", ADC_CR_ADEN},
      {"ADC1", "CR", "ADVREGEN", ADC_CR_ADVREGEN},
      {"ADC1", "CR", "ADCAL", ADC_CR_ADCAL},
      {"ADC1", "CFGR", "RES", ADC_CFGR_RES},
      {"ADC1", "SQR1", "L", ADC_SQR1_L},
      {"ADC2", "OFR3", "OFFSET_CH", ADC_OFR_OFFSET_CH},
      {"ADC1", "CALFACT", "CALFACT_D", ADC_CALFACT_CALFACT_D},
      {"ADC12_COMMON", "CCR", "CKMODE", ADC_CCR_CKMODE},
      {"ADC34_COMMON", "CCR", "TSEN", ADC_CCR_TSEN},
      {"RCC", "CR", "HSITRIM", RCC_CR_HSITRIM},
      {"RCC", "AHBENR", "ADC12EN", RCC_AHBENR_ADC12EN},
      {"RCC", "CFGR2", "ADC12PRES", RCC_CFGR2_ADC12PRES},
      {"FLASH", "ACR", "LATENCY", FLASH_ACR_LATENCY},
      {"PWR", "CR", "DBP", PWR_CR_DBP},
      {"SCB", "AIRCR", "VECTKEY", SCB_AIRCR_VECTKEY_Msk},
      {"SCB", "AIRCR", "PRIGROUP", SCB_AIRCR_PRIGROUP},
      {"SCB", "CPACR", "CP10_CP11", SCB_CPACR_CP10_CP11},
      {"SysTick", "CTRL", "COUNTFLAG", SysTick_CTRL_COUNTFLAG},
      {"SysTick", "LOAD", "RELOAD", SysTick_LOAD_RELOAD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peripheral) + " " + c.reg + " " + c.field);
    const auto it = svd.fields.find({c.peripheral, c.reg, c.field});
    ASSERT_NE(it, svd.fields.end());
    EXPECT_EQ(it->second.first, static_cast<unsigned>(std::countr_zero(c.mask)));
    EXPECT_EQ(it->second.second, static_cast<unsigned>(std::popcount(c.mask)));
  }
  for (const char* part : {"ADVREGEN_0", "ADVREGEN_1", "VECTKEYSTAT"})
    EXPECT_FALSE(svd.fields.contains({"ADC1", "CR", part}) ||
                 svd.fields.contains({"SCB", "AIRCR", part}))
        << part;
  // No two fields of a register share a bit, and each lies inside its register.
  std::map<std::pair<std::string, std::string>, std::uint64_t> used;
  for (const auto& [key, place] : svd.fields) {
    const auto& [peripheral, reg, field] = key;
    const std::uint64_t bits = ((std::uint64_t{1} << place.second) - 1) << place.first;
    EXPECT_LE(place.first + place.second, 32u) << peripheral << " " << reg << " " << field;
    std::uint64_t& taken = used[{peripheral, reg}];
    EXPECT_EQ(taken & bits, 0u) << peripheral << " " << reg << " " << field << " overlaps";
    taken |= bits;
  }
}

}  // namespace
