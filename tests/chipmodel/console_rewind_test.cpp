// The console rewound to a mark, as a debugger going back in a run does it: the counts go back,
// and the bytes written again up to where the console had been are neither forwarded nor
// captured a second time, nor given a second row of line times; what goes beyond is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "chipmodel/console.h"

namespace {

std::string forwarded(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
  return out;
}

TEST(ConsoleRewind, BytesWrittenAgainAreCountedNotSentTwice) {
  std::FILE* f = std::tmpfile();  // a file: the forwarded bytes wait in its buffer
  std::FILE* csv = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(csv, nullptr);
  chip::Console console;
  console.forward_to(f);
  console.capture(true);
  chip::Picos now = 0;
  console.record_times(csv, [&now] { return now; });
  console.set_line_limit(3);
  console.write("Cal = 69 \r\n");
  const chip::Console::Mark mark = console.mark();
  console.write("ADC T = 1748\r\n");
  console.write("ADC T = 17");

  console.rewind(mark);
  now = 2 * chip::kPicosPerMilli;
  EXPECT_EQ(console.lines(), 1u);
  EXPECT_EQ(console.bytes(), 11u);
  EXPECT_FALSE(console.line_limit_reached());
  // Written again in other pieces, and then further than before, up to the bound exactly.
  console.write("ADC T = 1748\r\nADC");
  console.write(" T = 1749\r\nADC T = 1750\r\n");
  EXPECT_EQ(console.lines(), 3u);
  EXPECT_TRUE(console.line_limit_reached());
  const std::string all = "Cal = 69 \r\nADC T = 1748\r\nADC T = 1749\r\n";
  EXPECT_EQ(console.captured(), all);
  EXPECT_EQ(forwarded(f), all);
  // The first two lines' rows as they were first written, the third's when it was.
  EXPECT_EQ(forwarded(csv),
            "ms,line\n0.000000,\"Cal = 69 \"\n0.000000,\"ADC T = 1748\"\n"
            "2.000000,\"ADC T = 1749\"\n");
  std::fclose(csv);
  std::fclose(f);
}

}  // namespace
