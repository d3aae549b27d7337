/*
 * Turns per-instruction execution counts into an lcov tracefile. A first pass over the image's
 * line ranges and functions sorts them by source file; a second prints one record per file,
 * ordered by file name. The count vectors are indexed like the image's instructions, so addresses
 * are mapped to an index first, and the counts must come from the same image.
 */
#include "profile/coverage.h"

#include <algorithm>
#include <map>
#include <string>

namespace profile {

namespace {

struct FileRecord {
  std::map<std::uint32_t, std::uint64_t> lines;  // line -> count
  // line -> its branch instructions, by address
  std::map<std::uint32_t, std::vector<std::size_t>> branches;
  std::vector<std::uint32_t> functions;
};

}  // namespace

void write_lcov(std::FILE* out, const Image& image, const Counts& counts, const std::string& test) {
  const auto& insns = image.instructions();
  // The number of instructions stands for "no instruction starts here"; test for it before
  // indexing the counts with the result.
  const auto index_of = [&](std::uint32_t address) -> std::size_t {
    const Instruction* i = image.instruction_at(address);
    return i ? static_cast<std::size_t>(i - insns.data()) : insns.size();
  };
  std::vector<FileRecord> records(image.files().size());
  for (const LineRange& r : image.ranges()) {
    const std::size_t first = index_of(r.begin);
    if (first == insns.size()) continue;  // data, or not an instruction's start
    FileRecord& f = records[r.file];
    auto& count = f.lines[r.line];
    // Several ranges of one line give the maximum, not the sum: entered 3 and 5 times, the line
    // counts 5.
    count = std::max(count, counts.executed[first]);
    for (std::size_t i = first; i < insns.size() && insns[i].address < r.end; ++i) {
      if (is_branch(insns[i])) f.branches[r.line].push_back(i);
    }
  }
  for (std::uint32_t fn = 0; fn < image.functions().size(); ++fn) {
    const Function& f = image.functions()[fn];
    // A function whose first address has no decoded instruction is dropped here, which keeps the
    // FNDA lookup below within the counts.
    if (f.file != kNone && index_of(f.address) != insns.size())
      records[f.file].functions.push_back(fn);
  }

  std::vector<std::uint32_t> order(records.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return image.files()[a] < image.files()[b]; });
  for (const std::uint32_t file : order) {
    const FileRecord& f = records[file];
    if (f.lines.empty()) continue;
    std::fprintf(out, "TN:%s\nSF:%s\n", test.c_str(), image.files()[file].c_str());
    unsigned functions_hit = 0;
    for (const std::uint32_t fn : f.functions) {
      const Function& func = image.functions()[fn];
      std::fprintf(out, "FN:%u,%s\n", func.line, func.name.c_str());
    }
    for (const std::uint32_t fn : f.functions) {
      const Function& func = image.functions()[fn];
      const std::uint64_t n = counts.executed[index_of(func.address)];
      functions_hit += n > 0;
      std::fprintf(out, "FNDA:%llu,%s\n", static_cast<unsigned long long>(n), func.name.c_str());
    }
    std::fprintf(out, "FNF:%zu\nFNH:%u\n", f.functions.size(), functions_hit);
    unsigned branches = 0, branches_hit = 0;
    for (const auto& [line, list] : f.branches) {
      unsigned block = 0;
      for (const std::size_t i : list) {
        const bool ran = counts.executed[i] > 0;
        for (const std::uint64_t n : {counts.taken[i], counts.not_taken[i]}) {
          // The running total also yields the outcome's number: each instruction adds two, so
          // taken is 0 and not taken is 1.
          const unsigned branch = branches++ % 2;
          if (ran) {
            branches_hit += n > 0;
            std::fprintf(out, "BRDA:%u,%u,%u,%llu\n", line, block, branch,
                         static_cast<unsigned long long>(n));
          } else {
            // A dash says the instruction never ran, unlike a 0 for an outcome not seen in one
            // that did.
            std::fprintf(out, "BRDA:%u,%u,%u,-\n", line, block, branch);
          }
        }
        ++block;
      }
    }
    std::fprintf(out, "BRF:%u\nBRH:%u\n", branches, branches_hit);
    unsigned lines_hit = 0;
    for (const auto& [line, n] : f.lines) {
      lines_hit += n > 0;
      std::fprintf(out, "DA:%u,%llu\n", line, static_cast<unsigned long long>(n));
    }
    std::fprintf(out, "LF:%zu\nLH:%u\nend_of_record\n", f.lines.size(), lines_hit);
  }
}

}  // namespace profile
