// The console's line times: one CSV row per complete line, stamped when its end is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
