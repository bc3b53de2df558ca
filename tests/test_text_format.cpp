// printf into a string and the lists of state numbers in messages, against texts worked
// by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/format.h"

namespace {

TEST(TextFormat, PrintsAsPrintfAtAnyLength) {
  EXPECT_EQ(qv::format("%d,%.6f,%.8e", 7, 1594.7463, 1.5e-25), "7,1594.746300,1.50000000e-25");
  EXPECT_EQ(qv::format("%s", ""), "");
  EXPECT_EQ(qv::format("100 %%"), "100 %");
  // Texts around the first pass's buffer of 256 bytes, and far beyond it: never cut.
  for (std::size_t n : {254u, 255u, 256u, 257u, 5000u}) {
    const std::string long_name(n, 'x');
    const std::string text = qv::format("'%s' %d", long_name.c_str(), 42);
    EXPECT_EQ(text, "'" + long_name + "' 42") << n;
  }
}

TEST(TextFormat, RangesOfStates) {
  struct Case {
    std::vector<int> values;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{3}, "3"},
      {{1, 2}, "1,2"},
      {{1, 2, 3}, "1-3"},
      {{1, 2, 3, 5, 7, 8}, "1-3,5,7,8"},
      {{2, 4, 5, 6, 9, 10, 11, 12}, "2,4-6,9-12"},
      {{3, 1, 2}, "3,1,2"},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::ranges_text(c.values), c.text) << c.text;
}

}  // namespace
