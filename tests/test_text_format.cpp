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

// Values with their errors in the last digits, worked by hand.
TEST(TextFormat, ValuesWithTheirErrorsInParentheses) {
  struct Case {
    double value, error;
    const char* text;
  };
  const Case cases[] = {
      {27.8809834, 0.0000271, "27.880983(27)"},
      {27.879495684486, 0.002323, "27.8795(23)"},
      {-0.0058099540282, 0.000698, "-0.00581(70)"},  // 69.8 rounds to 70
      {9.2777691115927, 0.0099, "9.2778(99)"},
      {9.2777691115927, 0.00996, "9.278(10)"},  // 99.6 would be 100: one place further left
      {1594.7463, 12.3, "1595(12)"},
      {1594.7463, 123, "1590(120)"},
      {9.7293378e-05, 6.918e-05, "9.7(69)e-05"},
      {2.7643727e-07, 2.908e-06, "0.3(29)e-06"},  // an error larger than the value
      {1234567.0, 1.2, "1.2345670(12)e+06"},
      {3.5, 0, "3.5"},  // no error: the value alone
      {3.5, -1, "3.5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qv::value_with_error(c.value, c.error), c.text) << c.value << " " << c.error;
}

}  // namespace
