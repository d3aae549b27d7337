// Whole programs on the core against a second, independent implementation: Debian's
// qemu-system-arm (its Cortex-M4 machine mps2-an386, with semihosting). Each seed makes a
// random program (tests/core/program/program_generator.h) of data processing, shifts,
// multiplies, DSP, IT blocks, loads and stores into a RAM buffer, forward branches and FP, which
// prints its final registers, flags, FP state and buffer; both must print the same.
//
// Where the two implementations disagree, the architecture decides; the cases where the
// qemu release differs from the architecture are named here (none so far). One case known from
// the engine oracle does not need naming here: VCVT from fixed point to floating point rounds to
// nearest whatever FPSCR's RMode, and qemu does so too, so the generator makes those VCVTs
// (Unicorn follows FPSCR there: tests/core/oracle names that case).
//
// A failure names the seed, the first word that differs, the instruction of the body that last
// wrote it on the core with the disassembly around it, and both outputs side by side. Its files
// (the program, the ELF, qemu's output) stay in the temporary folder it names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/build_paths.h"
#include "core/cpu.h"
#include "elf/elf_file.h"
#include "tests/core/core_fixture.h"
#include "tests/core/program/program_generator.h"

extern char** environ;

namespace core::program {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kInstructions = 200;
constexpr std::uint32_t kSeeds = 40;  // the first half integer programs, the rest with FP
// Far more than a program runs (its body, then some 2 500 instructions of printing).
constexpr std::uint64_t kInstructionLimit = 200000;

// Runs a program with its standard output to `out`; its exit status, or -1.
int run(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// The core on its own with the ELF's segments as its memory, a bus that serves CPACR alone (so
// that the start-up opens the FPU itself), and semihosting's SYS_WRITE0, SYS_WRITEC and
// SYS_EXIT on BKPT 0xAB.
class CoreMachine {
 public:
  explicit CoreMachine(const elf::File& file) : bus_(system_) {
    for (const auto& seg : file.segments) {
      auto& mem = seg.vaddr >= kRamBase ? ram_ : code_;
      const std::uint32_t base = seg.vaddr >= kRamBase ? kRamBase : kCodeBase;
      std::copy(seg.data.begin(), seg.data.end(), mem.begin() + (seg.vaddr - base));
    }
    system_.cpacr_value = 0;
    cpu_.map({kCodeBase, kCodeSize, code_.data(), false, true});
    cpu_.map({kRamBase, kRamSize, ram_.data(), true, false});
    cpu_.reset(kCodeBase);
  }

  // Runs to the program's exit, noting for every printed word the last instruction of the body
  // [body, body_end) that changed it.
  void run(std::uint32_t body, std::uint32_t body_end, std::uint32_t buffer) {
    buffer_ = buffer;
    last_writer.fill(0);
    while (problem.empty() && !exited) {
      // The start-up lies before the body: one instruction at a time up to its end.
      const std::uint32_t pc = cpu_.state().r[15];
      const bool stepping = pc < body_end, in_body = pc >= body && stepping;
      if (cpu_.instructions() >= kInstructionLimit) {
        problem = "no exit after " + std::to_string(kInstructionLimit) + " instructions";
        break;
      }
      const auto before = in_body ? words() : std::array<std::uint32_t, kPrintedWords>{};
      const Exit exit = cpu_.run(stepping ? cpu_.cycles() + 1 : kInstructionLimit);
      if (in_body) {
        const auto after = words();
        for (unsigned i = 0; i < kPrintedWords; ++i) {
          if (after[i] != before[i]) last_writer[i] = pc;
        }
      }
      handle(exit);
    }
  }

  std::string output;
  bool exited = false;
  std::string problem;
  std::string first_fault;  // the first fault the core took, described
  std::array<std::uint32_t, kPrintedWords> last_writer{};  // 0: not written by the body

 private:
  // The vector table at the start of the code, where the machine's VTOR points after reset.
  class System : public test::SimpleSystem {
   public:
    std::uint32_t vtor() override { return kCodeBase; }
  };

  class CpacrBus : public Bus {
   public:
    explicit CpacrBus(test::SimpleSystem& system) : system_(system) {}
    std::optional<std::uint32_t> read(const Access& a) override {
      if (a.address == kCpacr && a.size == 4) return system_.cpacr_value;
      return std::nullopt;
    }
    bool write(const Access& a, std::uint32_t value) override {
      if (a.address != kCpacr || a.size != 4) return false;
      system_.cpacr_value = value & 0x00F00000u;
      return true;
    }

   private:
    static constexpr std::uint32_t kCpacr = 0xE000ED88u;
    test::SimpleSystem& system_;
  };

  std::uint8_t byte(std::uint32_t address) const {
    if (address - kRamBase < kRamSize) return ram_[address - kRamBase];
    if (address - kCodeBase < kCodeSize) return code_[address - kCodeBase];
    return 0;
  }
  std::uint32_t word(std::uint32_t address) const {
    return byte(address) | byte(address + 1) << 8 | byte(address + 2) << 16 |
           std::uint32_t{byte(address + 3)} << 24;
  }

  std::array<std::uint32_t, kPrintedWords> words() const {
    const State& s = cpu_.state();
    std::array<std::uint32_t, kPrintedWords> w{};
    for (unsigned i = 0; i < 13; ++i) w[i] = s.r[i];
    w[13] = s.apsr();
    w[14] = s.fpscr;
    for (unsigned i = 0; i < 32; ++i) w[kFirstS + i] = s.s[i];
    for (unsigned i = 0; i < kBufferWords; ++i) w[kFirstBufferWord + i] = word(buffer_ + 4 * i);
    return w;
  }

  void handle(Exit exit) {
    State& s = cpu_.state();
    switch (exit) {
      case Exit::Deadline:
      case Exit::None:
        return;
      case Exit::Fault: {
        // Taken as the architecture takes it: the program's handler prints "fault".
        const Fault& f = cpu_.pending_fault();
        if (first_fault.empty()) {
          const Decoded d = cpu_.decode_at(f.pc);
          first_fault = "fault " + std::to_string(static_cast<int>(f.kind)) + " at " + hex(f.pc) +
                        " (" + (d.name ? d.name : "?") + ", " + hex(d.insn) + ")";
        }
        if (!cpu_.take_fault()) problem = "locked up after " + first_fault;
        return;
      }
      case Exit::ExceptionReturn:
        cpu_.take_pending_exceptions();
        return;
      case Exit::Bkpt:
        break;
      default:
        problem = "the run ended (exit " + std::to_string(static_cast<int>(exit)) + ") at " +
                  hex(s.r[15]);
        return;
    }
    if (cpu_.bkpt_imm() != 0xAB) {
      problem = "BKPT " + std::to_string(cpu_.bkpt_imm()) + " at " + hex(s.r[15]);
      return;
    }
    switch (s.r[0]) {
      case 0x03:  // SYS_WRITEC
        output += static_cast<char>(byte(s.r[1]));
        break;
      case 0x04:  // SYS_WRITE0
        for (std::uint32_t a = s.r[1]; byte(a) != 0 && output.size() < 100000; ++a) {
          output += static_cast<char>(byte(a));
        }
        break;
      case 0x18:  // SYS_EXIT
        exited = true;
        return;
      default:
        problem = "semihosting operation " + std::to_string(s.r[0]) + " at " + hex(s.r[15]);
        return;
    }
    s.r[15] += 2;  // past the BKPT
  }

  std::vector<std::uint8_t> code_ = std::vector<std::uint8_t>(kCodeSize);
  std::vector<std::uint8_t> ram_ = std::vector<std::uint8_t>(kRamSize);
  System system_;
  CpacrBus bus_;
  Cpu cpu_{bus_, system_};
  std::uint32_t buffer_ = 0;
};

// The disassembly lines around `address` (marked), from objdump.
std::string disassembly_around(const fs::path& elf_path, std::uint32_t address) {
  const fs::path out = elf_path.parent_path() / "disassembly.txt";
  run({build_paths::arm_objdump, "-d", elf_path.string()}, out);
  const auto lines = lines_of(read_text(out));
  std::size_t at = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    unsigned a = 0;
    char colon = 0;
    if (std::sscanf(lines[i].c_str(), " %x%c", &a, &colon) == 2 && colon == ':' && a == address &&
        lines[i].find('\t') != std::string::npos) {
      at = i;
      break;
    }
  }
  if (at == lines.size()) return "(no instruction at " + hex(address) + " in the disassembly)\n";
  std::string text;
  for (std::size_t i = at >= 8 ? at - 8 : 0; i < std::min(lines.size(), at + 4); ++i) {
    text += (i == at ? ">> " : "   ") + lines[i] + "\n";
  }
  return text;
}

// Both outputs side by side, the differing words marked.
std::string side_by_side(const std::vector<std::string>& core,
                         const std::vector<std::string>& qemu) {
  std::string text = "word        core      qemu\n";
  for (std::size_t i = 0; i < std::max(core.size(), qemu.size()); ++i) {
    const std::string a = i < core.size() ? core[i] : "-";
    const std::string b = i < qemu.size() ? qemu[i] : "-";
    std::string name = i < kPrintedWords ? word_name(static_cast<unsigned>(i)) : "line";
    name.resize(10, ' ');
    text += name + "  " + a + "  " + b + (a == b ? "" : "  <<") + "\n";
  }
  return text;
}

struct Case {
  std::uint32_t seed;
  bool fp;  // FP instructions in the body, or integer ones alone
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << (c.fp ? "FP" : "integer") << " program of seed " << c.seed;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) all.push_back({seed, seed > kSeeds / 2});
  return all;
}

class ProgramTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    if (!HasFailure() && !dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_P(ProgramTest, PrintsWhatQemuPrints) {
  const std::uint32_t seed = GetParam().seed;
  dir_ = fs::temp_directory_path() /
         ("core_program_" + std::to_string(seed) + "_" + std::to_string(getpid()));
  fs::create_directories(dir_);
  const fs::path source = dir_ / "program.s", script = dir_ / "link.ld",
                 elf_path = dir_ / "program.elf";
  std::ofstream(source) << generate_program(seed, kInstructions, GetParam().fp);
  std::ofstream(script) << kLinkerScript;

  const fs::path assembler_out = dir_ / "as.txt";
  ASSERT_EQ(run({build_paths::arm_gcc, "-mcpu=cortex-m4", "-mthumb", "-mfpu=fpv4-sp-d16",
                 "-mfloat-abi=hard", "-nostdlib", "-Wa,--fatal-warnings", "-T", script.string(),
                 source.string(), "-o", elf_path.string()},
                assembler_out),
            0)
      << "seed " << seed << ": the program does not assemble:\n"
      << read_text(assembler_out);

  const fs::path qemu_out = dir_ / "qemu.txt", qemu_log = dir_ / "qemu-log.txt";
  const int qemu_status =
      run({"timeout", "20", build_paths::qemu_system_arm, "-M", "mps2-an386", "-cpu", "cortex-m4",
           "-nographic", "-monitor", "none", "-serial", "none", "-chardev",
           "file,id=out,path=" + qemu_out.string(), "-semihosting-config",
           "enable=on,target=native,chardev=out", "-kernel", elf_path.string()},
          qemu_log);
  ASSERT_EQ(qemu_status, 0) << "seed " << seed << ": qemu failed:\n" << read_text(qemu_log);
  const std::string qemu_text = read_text(qemu_out);

  const auto file = elf::read_file(elf_path.string());
  ASSERT_TRUE(file.file) << file.error;
  const auto* body = file.file->symbol("body");
  const auto* body_end = file.file->symbol("body_end");
  const auto* buf = file.file->symbol("buf");
  ASSERT_TRUE(body && body_end && buf);
  CoreMachine core(*file.file);
  core.run(body->value & ~1u, body_end->value & ~1u, buf->value);

  const auto ours = lines_of(core.output), theirs = lines_of(qemu_text);
  if (core.problem.empty() && ours == theirs) return;
  std::ostringstream report;
  report << "seed " << seed << " (" << dir_.string() << "): ";
  if (!core.problem.empty()) report << "the core: " << core.problem << "\n";
  if (!core.first_fault.empty()) report << "the core took a " << core.first_fault << "\n";
  for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
    if (ours[i] == theirs[i]) continue;
    if (i < kPrintedWords) {
      report << "first difference at " << word_name(static_cast<unsigned>(i)) << ": core "
             << ours[i] << ", qemu " << theirs[i] << "\n";
      const std::uint32_t writer = core.last_writer[i];
      if (writer == 0) {
        report << "the body does not change it on the core\n";
      } else {
        report << "last changed on the core by the instruction at " << hex(writer) << ":\n"
               << disassembly_around(elf_path, writer);
      }
    }
    break;
  }
  report << side_by_side(ours, theirs);
  ADD_FAILURE() << report.str();
}

INSTANTIATE_TEST_SUITE_P(Seeds, ProgramTest, ::testing::ValuesIn(cases()), [](const auto& p) {
  return std::string(p.param.fp ? "fp_" : "integer_") + std::to_string(p.param.seed);
});

}  // namespace
}  // namespace core::program
