// The shared pieces of the SVG figures: XML escaping and the 1-2-5 tick steps, against
// values worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plot/svg.h"

namespace {

// Feeds small tables of inputs to the figures' text and tick helpers, comparing strings byte for
// byte and steps to within a few units in the last place. The tests share no state. Since
// coordinates are compared as text, a changed number of decimals fails here even if the picture
// looks the same.
TEST(PlotSvg, XmlTextEscapesMarkupOnly) {
  struct Case {
    const char* in;
    const char* text;    // xml_text
    const char* quoted;  // xml_quoted
  };
  // Input counts as plain text, so an existing "&amp;" is escaped again. Apostrophes stay as they
  // are in both forms, so quoted text belongs between double quotes.
  const Case cases[] = {
      {"plain 1500 cm⁻¹", "plain 1500 cm⁻¹", "plain 1500 cm⁻¹"},
      {"a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
      {"\"q\" 'x'", "\"q\" 'x'", "&quot;q&quot; 'x'"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plot::xml_text(c.in), c.text) << c.in;
    EXPECT_EQ(plot::xml_quoted(c.in), c.quoted) << c.in;
  }
}

TEST(PlotSvg, NiceStepIsOneTwoOrFiveTimesAPowerOfTen) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double range;
    int parts;
    double step;
  };
  // The step may be smaller than the raw quotient: 1.25 gives 1. The cases 7 and 8 enclose the
  // switch from 5 to 10.
  const Case cases[] = {
      {10, 8, 1},           // 1.25 per part
      {100, 6, 20},         // 16.7
      {0.003, 6, 5e-4},     // 5e-4
      {7, 1, 5},            // 7 -> 5
      {8, 1, 10},           // 8 -> 10
      {340, 8, 50},         // 42.5
      {2.9e-22, 6, 5e-23},  // 4.8e-23
      {0, 8, 0.1},          // not positive: range 1, 0.125
      {-3, 5, 0.2},         // likewise
      {inf, 5, 0.2},        // not finite: range 1
      {std::nan(""), 5, 0.2},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(plot::nice_step(c.range, c.parts), c.step) << c.range << " / " << c.parts;
}

TEST(PlotSvg, GridTicksAndLabels) {
  // 250.125 is exact in binary, a true tie at two decimals, and the expected text has it rounded
  // to the even digit, 250.12.
  EXPECT_EQ(plot::grid_path(90, 930, {100, 250.125}), "M90.0 100.00H930.0M90.0 250.12H930.0");
  EXPECT_EQ(plot::tick_path(90, 474, {100}, {120.5, 300}),
            "M90.0 100.00h-6M120.50 474.0v6M300.00 474.0v6");
  EXPECT_EQ(plot::x_tick_label(120.5, 494, "1500"),
            "<text x=\"120.50\" y=\"494.0\" text-anchor=\"middle\">1500</text>\n");
  EXPECT_EQ(plot::y_tick_label(81, 104.25, "10⁻³"),
            "<text x=\"81.0\" y=\"104.25\" text-anchor=\"end\">10⁻³</text>\n");
}

}  // namespace
