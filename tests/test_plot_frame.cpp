// The figures' frame: ticks at round numbers that cover an axis, labels that read back as
// the ticks, and legends that hide no data, checked on the frame itself and on the
// figures of qvband, qvspec and qvfit for both examples by the geometry of their marks.
#include "plot/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using plot::Box;

// ---- ticks --------------------------------------------------------------------------

// A label read back as a number: the minus sign U+2212 as '-'.
double label_value(std::string label) {
  const std::string minus = "−";
  if (label.compare(0, minus.size(), minus) == 0) label = "-" + label.substr(minus.size());
  std::size_t used = 0;
  const double v = std::stod(label, &used);
  EXPECT_EQ(used, label.size()) << label;
  return v;
}

// The power of ten of scaled labels, from the axis title ("... / 10⁻⁴ cm⁻¹"): 0 if none.
int title_exponent(const std::string& title) {
  const std::size_t ten = title.find("/ 10");
  if (ten == std::string::npos) return 0;
  static const char* const digits[10] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  std::size_t p = ten + 4;
  int sign = 1, e = 0;
  if (title.compare(p, 3, "⁻") == 0) {
    sign = -1;
    p += 3;
  }
  for (bool more = true; more;) {
    more = false;
    for (int d = 0; d < 10; ++d)
      if (title.compare(p, std::string(digits[d]).size(), digits[d]) == 0) {
        e = 10 * e + d;
        p += std::string(digits[d]).size();
        more = true;
      }
  }
  return sign * e;
}

struct TickCase {
  double lo, hi;
  int parts;
  plot::LinearLabels labels;
  int exponent;  // of the scaled labels
};

class Ticks : public ::testing::TestWithParam<TickCase> {};

// The ticks are the multiples of one step of 1, 2 or 5 times a power of ten that lie in
// the interval; none is farther than a step from either end; each label, times the power
// of ten its title names, is its tick.
TEST_P(Ticks, AreRoundNumbersCoveringTheAxis) {
  const TickCase& c = GetParam();
  const plot::Axis a = plot::linear_axis(c.lo, c.hi, c.parts, "Quantity", "cm⁻¹", c.labels);
  ASSERT_GE(a.ticks.size(), 2u);
  ASSERT_EQ(a.labels.size(), a.ticks.size());
  const double spacing = a.ticks[1] - a.ticks[0];
  const double decade = std::pow(10.0, std::floor(std::log10(spacing) + 1e-6));
  const double mantissa = spacing / decade;
  EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 ||
              std::fabs(mantissa - 5) < 1e-6)
      << spacing;
  const double step = std::round(mantissa) * decade;
  EXPECT_GE(step, c.labels.least_step);
  EXPECT_GE(a.ticks.size(), static_cast<std::size_t>(c.parts) / 2);
  EXPECT_LE(a.ticks.size(), static_cast<std::size_t>(2 * c.parts + 1));
  EXPECT_GE(a.ticks.front(), c.lo);
  EXPECT_LE(a.ticks.back(), c.hi);
  EXPECT_LT(a.ticks.front() - c.lo, step);
  EXPECT_LT(c.hi - a.ticks.back(), step);
  const int e = title_exponent(a.title);
  EXPECT_EQ(e, c.exponent) << a.title;
  for (std::size_t i = 0; i < a.ticks.size(); ++i) {
    const double k = a.ticks[i] / step;
    EXPECT_NEAR(k, std::round(k), 1e-6) << a.ticks[i];
    if (i > 0) {
      EXPECT_NEAR(a.ticks[i] - a.ticks[i - 1], step, 1e-9 * step);
    }
    EXPECT_NEAR(label_value(a.labels[i]) * std::pow(10.0, e), a.ticks[i], 1e-9 * step)
        << a.labels[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, Ticks,
    ::testing::Values(TickCase{1130, 2381, 8, {}, 0},              // a band's span
                      TickCase{1500, 1500.01, 8, {}, 0},           // a narrow window
                      TickCase{-0.0215, 0.0215, 4, {0, true}, 0},  // residuals
                      TickCase{-0.04, 1.04, 5, {0, true}, 0},      // a transmittance
                      TickCase{0, 2.9e-22, 6, {0, true}, -22},     // intensities per molecule
                      TickCase{0, 3.1e5, 6, {0, true}, 5},
                      TickCase{-0.5, 5.5, 10, {1, false}, 0}));  // J of a fit

TEST(Ticks, LabelsHaveOneFormAndATrueMinus) {
  const plot::Axis a = plot::linear_axis(-0.033, 0.033, 6, "obs − calc", "cm⁻¹", {0, true});
  EXPECT_EQ(a.labels,
            (std::vector<std::string>{"−0.03", "−0.02", "−0.01", "0.00", "0.01", "0.02", "0.03"}));
  EXPECT_EQ(a.title, "obs − calc / cm⁻¹");
  EXPECT_EQ(plot::linear_axis(0, 2.9e-3, 6, "Absorbance", "", {0, true}).title,
            "Absorbance / 10⁻³");
  const plot::Axis log = plot::decade_axis(-4, 1, "Intensity", "cm⁻² atm⁻¹");
  EXPECT_EQ(log.labels, (std::vector<std::string>{"10⁻⁴", "10⁻³", "10⁻²", "10⁻¹", "10⁰", "10¹"}));
  EXPECT_EQ(log.title, "Intensity / cm⁻² atm⁻¹ (log scale)");
  EXPECT_EQ(plot::decade_axis(-30, 2, "I", "").ticks.size(), 9u);  // every fourth decade
}

// ---- legends ------------------------------------------------------------------------

struct Segment {
  double x0, y0, x1, y1;
};

// Whether the segment meets the box (Liang and Barsky's clipping, written here apart
// from the frame's raster of marks).
bool meets(const Segment& s, const Box& b) {
  double t0 = 0, t1 = 1;
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {s.x0 - b.left, b.right - s.x0, s.y0 - b.top, b.bottom - s.y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else if (p[i] < 0) {
      t0 = std::max(t0, q[i] / p[i]);
    } else {
      t1 = std::min(t1, q[i] / p[i]);
    }
  }
  return t0 <= t1;
}

// Marks of the segments, as a writer would give them.
plot::Marks marks_of(const plot::Panel& p, const std::vector<Segment>& segments) {
  plot::Marks m(p.area);
  for (const Segment& s : segments) m.segment(s.x0, s.y0, s.x1, s.y1);
  return m;
}

TEST(Legend, GoesToAFreeCornerElseAboveThePanel) {
  const plot::Panel panel{
      {90, 60, 930, 450}, plot::linear_axis(0, 1, 5, "x", ""), plot::linear_axis(0, 1, 5, "y", "")};
  const std::vector<plot::LegendEntry> entries = {{"#1f77b4", "computed", false, ""},
                                                  {"#d62728", "observed", false, ""}};
  // A peak in the upper right: the legend goes to the upper left.
  std::vector<Segment> data = {{700, 445, 880, 70}, {880, 70, 925, 445}};
  plot::PlacedLegend placed =
      plot::place_legend(panel, entries, [&](const plot::Panel& p) { return marks_of(p, data); });
  EXPECT_FALSE(placed.in_row);
  EXPECT_EQ(placed.box.left, 100);
  EXPECT_EQ(placed.box.top, 70);
  for (const Segment& s : data) EXPECT_FALSE(meets(s, placed.box));
  // A stroke 1.5 units past that corner's box counts as hidden under it; the peak covers
  // the lower right corner too: the legend goes to the lower left.
  data.push_back({placed.box.right + 1.5, 60, placed.box.right + 1.5, 250});
  placed =
      plot::place_legend(panel, entries, [&](const plot::Panel& p) { return marks_of(p, data); });
  EXPECT_FALSE(placed.in_row);
  EXPECT_EQ(placed.box.left, 100);
  EXPECT_EQ(placed.box.bottom, 440);
  for (const Segment& s : data) EXPECT_FALSE(meets(s, placed.box));
  // A curve through the upper and the lower corners: none is free, and the legend goes
  // above the area, which gives up the strip.
  data = {{90, 80, 930, 80}, {90, 430, 930, 430}};
  placed =
      plot::place_legend(panel, entries, [&](const plot::Panel& p) { return marks_of(p, data); });
  EXPECT_TRUE(placed.in_row);
  EXPECT_EQ(placed.box.top, 60);
  EXPECT_EQ(placed.box.right, 930);
  EXPECT_EQ(placed.box.height(), 30);  // both entries in one row
  EXPECT_GT(placed.panel.area.top, placed.box.bottom);
  EXPECT_EQ(placed.panel.area.bottom, 450);
  EXPECT_EQ(placed.panel.x.ticks, panel.x.ticks);
}

// The figures, read back: the legend boxes and the data marks drawn.
struct Figure {
  std::vector<Box> legends, frames;
  std::vector<Segment> marks;
};

// Each element of the text that starts with `head` ("<line "), up to its '>'.
std::vector<std::string> elements(const std::string& text, const std::string& head) {
  std::vector<std::string> out;
  for (std::size_t p = text.find(head); p != std::string::npos; p = text.find(head, p + 1))
    out.push_back(text.substr(p, text.find('>', p) - p + 1));
  return out;
}

std::string attr_text(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t p = element.find(key);
  if (p == std::string::npos) {
    ADD_FAILURE() << "no " << name << " in " << element.substr(0, 200);
    return "0";
  }
  const std::size_t b = p + key.size();
  return element.substr(b, element.find('"', b) - b);
}

double attr(const std::string& element, const std::string& name) {
  return std::stod(attr_text(element, name));
}

Box rect_box(const std::string& e) {
  return {attr(e, "x"), attr(e, "y"), attr(e, "x") + attr(e, "width"),
          attr(e, "y") + attr(e, "height")};
}

// The part of a segment within a box (false when none): data drawn with a clip path.
bool clipped(Segment& s, const Box& b) {
  if (!meets(s, b)) return false;
  double t0 = 0, t1 = 1;
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {s.x0 - b.left, b.right - s.x0, s.y0 - b.top, b.bottom - s.y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] < 0) t0 = std::max(t0, q[i] / p[i]);
    if (p[i] > 0) t1 = std::min(t1, q[i] / p[i]);
  }
  s = {s.x0 + t0 * dx, s.y0 + t0 * dy, s.x0 + t1 * dx, s.y0 + t1 * dy};
  return true;
}

Figure read_figure(std::string svg) {
  Figure f;
  // Legends: the box of each legend group; the groups are then left out of the data.
  const std::string head = "<g class=\"legend\">\n", end = "\n</g>\n";
  for (std::size_t p = svg.find(head); p != std::string::npos; p = svg.find(head, p)) {
    const std::size_t e = svg.find(end, p);
    f.legends.push_back(rect_box(elements(svg.substr(p, e - p), "<rect ").at(0)));
    svg.erase(p, e + end.size() - p);
  }
  for (const std::string& e : elements(svg, "<rect class=\"frame\""))
    f.frames.push_back(rect_box(e));
  std::map<std::string, Box> clips;
  for (const std::string& e : elements(svg, "<clipPath ")) {
    const std::size_t at = svg.find(e);
    clips[attr_text(e, "id")] = rect_box(elements(svg.substr(at), "<rect ").at(0));
  }
  // Sticks.
  for (const std::string& e : elements(svg, "<line "))
    f.marks.push_back({attr(e, "x1"), attr(e, "y1"), attr(e, "x2"), attr(e, "y2")});
  // Dots, as the four sides of the square around each.
  for (const std::string& e : elements(svg, "<circle ")) {
    const double x = attr(e, "cx"), y = attr(e, "cy"), r = attr(e, "r");
    for (const Segment& s :
         {Segment{x - r, y - r, x + r, y - r}, Segment{x + r, y - r, x + r, y + r},
          Segment{x + r, y + r, x - r, y + r}, Segment{x - r, y + r, x - r, y - r}})
      f.marks.push_back(s);
  }
  // Curves: every segment of the series' paths, clipped as they are drawn.
  for (const char* cls : {"computed", "observed", "residual"})
    for (const std::string& e : elements(svg, std::string("<path class=\"") + cls + "\"")) {
      std::string clip = attr_text(e, "clip-path");  // url(#id)
      clip = clip.substr(5, clip.size() - 6);
      const Box& area = clips.at(clip);
      const std::string d = attr_text(e, "d");
      const char* c = d.c_str();
      double px = 0, py = 0;
      for (bool first = true; *c == 'M' || *c == 'L'; first = false) {
        char* next;
        const double x = std::strtod(c + 1, &next);
        const double y = std::strtod(next, &next);
        Segment s{px, py, x, y};
        if (!first && clipped(s, area)) f.marks.push_back(s);
        px = x;
        py = y;
        c = next;
      }
      EXPECT_EQ(*c, '\0') << cls;
    }
  return f;
}

struct FigureCase {
  const char* example;
  const char* program;
  std::vector<std::string> args;
  std::size_t legends;
};

class Figures : public ::testing::TestWithParam<FigureCase> {};

// Every legend of the figure lies within the figure, off the frames' borders' inside
// corners, and meets no data mark (a stroke's half-width included).
TEST_P(Figures, LegendsHideNoData) {
  const FigureCase& c = GetParam();
  scratch::Dir d;
  d.copy_example(c.example);
  d.write("observed.txt", scratch::read_file(std::string(QV_EXAMPLES_DIR) +
                                             "/../docs/h2o-nu2-synthetic-observed.txt"));
  const auto r = scratch::run(c.program, c.args, d.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const Figure f = read_figure(d.read("figure.svg"));
  ASSERT_EQ(f.legends.size(), c.legends);
  ASSERT_FALSE(f.frames.empty());
  ASSERT_GT(f.marks.size(), 20u);
  for (const Box& legend : f.legends) {
    EXPECT_GE(legend.left, 0);
    EXPECT_LE(legend.right, 960);
    const Box around{legend.left - 0.5, legend.top - 0.5, legend.right + 0.5, legend.bottom + 0.5};
    for (const Segment& s : f.marks)
      ASSERT_FALSE(meets(s, around))
          << "a mark " << s.x0 << "," << s.y0 << " - " << s.x1 << "," << s.y1
          << " under the legend at " << legend.left << "," << legend.top;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, Figures,
    ::testing::Values(
        FigureCase{"h2o-nu2", QV_QVBAND_EXE, {"--quiet", "--svg", "figure.svg"}, 1},
        FigureCase{"h2o-triad", QV_QVBAND_EXE, {"--quiet", "--svg", "figure.svg"}, 1},
        FigureCase{"h2o-triad", QV_QVBAND_EXE, {"--quiet", "--log", "--svg", "figure.svg"}, 1},
        FigureCase{"h2o-nu2",
                   QV_QVSPEC_EXE,
                   {"--quiet", "--quantity", "transmittance", "--mole-fraction", "0.01", "--path",
                    "100", "--svg", "figure.svg"},
                   1},
        FigureCase{"h2o-triad",
                   QV_QVSPEC_EXE,
                   {"--quiet", "--j", "0:10", "--mole-fraction", "0.01", "--svg", "figure.svg"},
                   1},
        FigureCase{
            "h2o-nu2",
            QV_QVSPEC_EXE,
            {"--quiet", "--quantity", "transmittance", "--mole-fraction", "0.01", "--path", "100",
             "--resolution", "10", "--observed", "observed.txt", "--svg", "figure.svg"},
            2},
        FigureCase{"h2o-nu2",
                   QV_QVFIT_EXE,
                   {"--quiet", "--free", "0:A,B,C", "--svg", "figure.svg", "--report", "r.txt",
                    "--out", "u.fit", "--out-ground", "g.fit"},
                   1}),
    [](const ::testing::TestParamInfo<FigureCase>& param_info) {
      std::string name = std::to_string(param_info.index) + "_" + param_info.param.example;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace
