// The console rewound to a mark, as a debugger going back in a run does it: the counts go back,
// and the bytes written again up to where the console had been are neither forwarded nor
// captured a second time; what goes beyond is.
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
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  chip::Console console;
  console.forward_to(f);
  console.capture(true);
  console.set_line_limit(3);
  console.write("Cal = 69 \r\n");
  const chip::Console::Mark mark = console.mark();
  console.write("ADC T = 1748\r\n");
  console.write("ADC T = 17");

  console.rewind(mark);
  EXPECT_EQ(console.lines(), 1u);
  EXPECT_EQ(console.bytes(), 11u);
  EXPECT_FALSE(console.line_limit_reached());
  // Written again in other pieces, and then further than before.
  console.write("ADC T = 1748\r\nADC");
  console.write(" T = 1749\r\nADC T = 1750\r\n");
  EXPECT_EQ(console.lines(), 4u);
  EXPECT_TRUE(console.line_limit_reached());
  const std::string all = "Cal = 69 \r\nADC T = 1748\r\nADC T = 1749\r\nADC T = 1750\r\n";
  EXPECT_EQ(console.captured(), all);
  EXPECT_EQ(forwarded(f), all);
  std::fclose(f);
}

}  // namespace
