// The console's line times: one CSV row per complete line, stamped when its end is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chipmodel/console.h"

namespace {

TEST(ConsoleTimes, ARowPerLineAtTheMomentItsEndArrives) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* csv = open_memstream(&buffer, &size);
  ASSERT_NE(csv, nullptr);
  chip::Picos now = 0;
  chip::Console console;
  console.record_times(csv, [&now] { return now; });

  now = 1'500'000'000;  // 1.5 ms
  console.write("Cal = 69 \r\nADC T");
  now = 2'000'001'000;
  console.write(" = 1748");
  now = 2'250'000'000;
  console.write("\r\n");
  console.write("say \"hi\", twice\n\n");
  now = 9'000'000'000;
  console.write("no end yet");
  std::fclose(csv);

  EXPECT_EQ(std::string(buffer, size),
            "ms,line\n"
            "1.500000,\"Cal = 69 \"\n"
            "2.250000,\"ADC T = 1748\"\n"
            "2.250000,\"say \"\"hi\"\", twice\"\n"
            "2.250000,\"\"\n");
  std::free(buffer);
}

// The CSV rows of `writes`, after the header.
std::string rows_of(const std::vector<std::string>& writes) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* csv = open_memstream(&buffer, &size);
  chip::Console console;
  console.record_times(csv, [] { return chip::Picos{2'000'000'000}; });
  for (const std::string& w : writes) console.write(w);
  std::fclose(csv);
  std::string rows(buffer, size);
  std::free(buffer);
  return rows.substr(std::string("ms,line\n").size());
}

// A line keeps its first kMaxTimedLine bytes in its row, and the row says how many more there
// were; its CR LF end is no part of either.
TEST(ConsoleTimes, ALongLineIsCutInItsRowAndTheRowSaysByHowMuch) {
  constexpr std::size_t kMax = chip::Console::kMaxTimedLine;
  const std::string kept(kMax, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::string row;
  };
  const Case cases[] = {
      {"exactly the bound", {kept + "\r\n"}, "2.000000,\"" + kept + "\"\n"},
      {"one byte over", {kept + "y\r\n"}, "2.000000,\"" + kept + "\",cut 1\n"},
      {"a LF alone", {kept + "yz\n"}, "2.000000,\"" + kept + "\",cut 2\n"},
      {"a CR inside the cut part", {kept + "\ry\r\n"}, "2.000000,\"" + kept + "\",cut 2\n"},
      {"many writes without a line end", std::vector<std::string>(100, std::string(40960, '\0')),
       ""},
      {"many writes, then the end",
       {std::string(40960, 'x'), std::string(40960, 'x'), "\r\n", "ADC T = 1748\r\n"},
       "2.000000,\"" + kept + "\",cut " + std::to_string(2 * 40960 - kMax) +
           "\n2.000000,\"ADC T = 1748\"\n"},
      {"quotes count as the bytes they are",
       {std::string(kMax - 1, 'x') + "\"\"\n"},
       "2.000000,\"" + std::string(kMax - 1, 'x') + "\"\"\",cut 1\n"},
      {"a NUL and every other byte as it is",
       {std::string("A\0B\r\x7F\xFF\r\n", 8)},
       std::string("2.000000,\"A\0B\r\x7F\xFF\"\n", 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows_of(c.writes), c.row);
  }
}

// A file that cannot take the rows ends the run once and says so when it is closed.
TEST(ConsoleTimes, AFileThatCannotTakeTheRowsIsReportedByName) {
  chip::Console console;
  int failures = 0;
  ASSERT_EQ(console.record_times_to(
                "/dev/full", [] { return chip::Picos{0}; }, [&failures] { ++failures; }),
            "");
  for (int i = 0; i < 5000; ++i) console.write("ADC T = 1748\r\n");
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(console.finish_times(),
            "cannot write the console times to /dev/full: No space left on device");
  console.write("ADC T = 1748\r\n");  // after the file is closed: not written anywhere
  EXPECT_EQ(console.lines(), 5001u);
}

}  // namespace
