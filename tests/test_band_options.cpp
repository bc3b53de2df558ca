// The command-line vocabulary of the programs that compute bands: what each value is
// read as, and the exact message of each refusal (the programs print it after their
// prefix, and their end-to-end tests compare it whole).
#include "band/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/format.h"

namespace {

std::string message_of(void (*f)(const std::string&), const std::string& text) {
  try {
    f(text);
  } catch (const qv::Fatal& e) {
    return e.what();
  }
  return "";
}

TEST(BandOptions, StateListsAreSortedWithoutRepeats) {
  EXPECT_EQ(band::parse_states("3,1-2,2"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(band::parse_states("5-7,1"), (std::vector<int>{1, 5, 6, 7}));
  EXPECT_EQ(band::parse_states("4-4"), (std::vector<int>{4}));
  EXPECT_EQ(band::parse_states("1-1001").size(), 1001u);
  // The short form of the messages and headers is read again as the same list.
  const struct {
    std::vector<int> states;
    const char* text;
  } written[] = {{{1}, "1"},
                 {{1, 2}, "1,2"},
                 {{1, 2, 3}, "1-3"},
                 {{2, 4, 5, 6, 9, 10}, "2,4-6,9,10"},
                 {{1, 3, 4, 5, 7}, "1,3-5,7"}};
  for (const auto& w : written) {
    EXPECT_EQ(qv::ranges_text(w.states), w.text);
    EXPECT_EQ(band::parse_states(w.text), w.states) << w.text;
  }
}

TEST(BandOptions, RefusedValuesSayWhy) {
  const auto states = [](const std::string& t) { band::parse_states(t); };
  const auto j = [](const std::string& t) {
    int a, b;
    band::parse_j_range(t, a, b);
  };
  const auto intensity = [](const std::string& t) { band::parse_min_intensity(t); };
  const auto precision = [](const std::string& t) { band::parse_precision(t); };
  const std::string list = "expected state numbers or ranges separated by commas, e.g. 1,3-4";
  struct Case {
    void (*f)(const std::string&);
    const char* text;
    std::string message;
  } const cases[] = {
      {states, "1,,2", "--states '1,,2': " + list},
      {states, "a", "--states 'a': " + list},
      {states, "1-", "--states '1-': " + list},
      {states, "0", "--states '0': states are counted from 1"},
      {states, "-2", "--states '-2': states are counted from 1"},
      {states, "3-1", "--states '3-1': range 3-1 runs backwards"},
      {states, "1-1002", "--states '1-1002': range 1-1002 is beyond any band file"},
      {j, "3", "--j '3': expected FIRST:LAST, two integers of 0 or more"},
      {j, "-1:3", "--j '-1:3': expected FIRST:LAST, two integers of 0 or more"},
      {j, "0:1000001", "--j '0:1000001': expected FIRST:LAST, two integers of 0 or more"},
      {j, "5:2", "--j '5:2': FIRST is greater than LAST"},
      {intensity, "1e39", "--min-intensity '1e39': expected a number"},
      {intensity, "x", "--min-intensity 'x': expected a number"},
      {precision, "quad", "--precision 'quad': expected single or double"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.f, c.text), c.message) << c.text;
}

TEST(BandOptions, ValuesAsRead) {
  int a = -1, b = -1;
  band::parse_j_range("2:40", a, b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 40);
  // The threshold is the float nearest the decimal, as the configured one.
  EXPECT_EQ(band::parse_min_intensity("1e-25"), 1e-25f);
  EXPECT_TRUE(band::parse_precision("double"));
  EXPECT_FALSE(band::parse_precision("single"));
}

}  // namespace
