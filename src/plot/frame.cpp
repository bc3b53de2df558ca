// The frame of the figures (see frame.h).
#include "plot/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "plot/svg.h"
#include "text/format.h"

namespace plot {

namespace {

using qv::format;

// Builds the common parts of an SVG figure as strings: axes, the frame of a panel, the start and
// end of the document, and a legend kept off the drawn data. The axis makers give ticks in data
// units, which frame_svg maps to the page through the panel. place_legend asks the caller for a
// Marks raster of its drawing, tests the corners against it, and otherwise shortens the panel to
// make room above. The legend therefore has to be placed first, and the frame and curves drawn
// with the panel it returns.
constexpr double kCell = 2;          // raster cell of the marks, units
constexpr double kClearance = 2;     // least distance of a legend from a mark, units
constexpr double kInset = 10;        // legend's distance from the border of the area
// An estimate, as no font is measured here; legend widths follow from it.
constexpr double kCharWidth = 7;     // mean advance of a character at the legend's 13 units
constexpr double kEntryHeight = 20;  // one row of a legend
constexpr double kTickFont = 12;

// Characters (UTF-8 code points) of a text: the measure of its width.
double characters(const std::string& s) {
  double n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "cm⁻¹" counts 4 though it
  // takes 7 bytes.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Decimals that show a multiple of step exactly (steps of 1, 2 or 5 times 10^n).
int decimals_of(double step) {
  // For a step of 0.05 the logarithm is -1.3, its floor -2, hence 2 decimals; a step of 20 gives
  // -1, raised to 0. The 1e-9 keeps a power of ten whose logarithm comes out a hair low from
  // gaining a decimal.
  return std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
}

// The ticks: multiples of step within [lo, hi] (a tick within 1e-9 steps of an end counts
// as inside), at most 1000 of them.
std::vector<double> ticks_in(double lo, double hi, double step) {
  std::vector<double> t;
  // The tolerance keeps a tick that rounding puts just outside: a quotient of 3.0000000004 still
  // starts at 3, not 4.
  const double first = std::ceil(lo / step - 1e-9);
  // Each tick is k * step rather than a running sum, so rounding errors do not build up. Values
  // next to zero become a plain 0.0, which also removes a negative zero.
  for (double k = first; k * step <= hi + 1e-9 * step && t.size() < 1000; k += 1)
    t.push_back(std::fabs(k * step) < 1e-9 * step ? 0.0 : k * step);
  return t;
}

// The part of the segment within the box (Liang and Barsky, "A new concept and method for
// line clipping", ACM Transactions on Graphics 3 (1984) 1): false when none is.
bool clip(const Box& b, double& x0, double& y0, double& x1, double& y1) {
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  // The segment is (x0, y0) + t (dx, dy) with t from 0 to 1, and it is inside an edge where p t <=
  // q, for left, right, top and bottom in turn. A zero p means it runs parallel to that edge, so q
  // alone decides.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - b.left, b.right - x0, y0 - b.top, b.bottom - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    // A negative p is an edge where the segment enters, raising t0; a positive one is where it
    // leaves, lowering t1. For a box from 0 to 10 and x from -5 to 15, t0 becomes 5/20 = 0.25 and
    // t1 15/20 = 0.75, giving x from 0 to 10.
    const double r = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  // The new start waits in ax and ay because the end is still computed from the old x0 and y0.
  const double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
  x1 = x0 + t1 * dx;
  y1 = y0 + t1 * dy;
  x0 = ax;
  y0 = ay;
  return true;
}

}  // namespace

std::string superscript(int n) {
  static const char* const digits[10] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  std::string s = n < 0 ? "⁻" : "";
  // The digits are strings, not chars, since each superscript takes several bytes in UTF-8.
  for (char c : std::to_string(std::abs(n))) s += digits[c - '0'];
  return s;
}

std::string tick_text(double value, int decimals) {
  std::string s = format("%.*f", decimals, value);
  if (s[0] != '-') return s;
  // A small negative value can round to zero: -0.004 with 2 decimals prints "-0.00" and is
  // returned as "0.00". Other negatives get the typographic minus in place of the hyphen.
  if (s.find_first_not_of("-0.") == std::string::npos) return s.substr(1);  // "-0.00"
  return "−" + s.substr(1);
}

std::string axis_title(const std::string& name, const std::string& prefix,
                       const std::string& unit) {
  if (prefix.empty() && unit.empty()) return name;
  std::string scale = prefix;
  // The prefix ends in a space meant to part it from the unit; with no unit that space would trail
  // the title.
  if (unit.empty() && !scale.empty() && scale.back() == ' ') scale.pop_back();
  return name + " / " + scale + unit;
}

Axis linear_axis(double lo, double hi, int parts, const std::string& name, const std::string& unit,
                 const LinearLabels& labels) {
  Axis a;
  // Written as a negation so that NaN fails it too. The difference is tested as well, since two
  // finite ends can lie so far apart that it overflows.
  if (!(std::isfinite(lo) && std::isfinite(hi) && hi > lo && std::isfinite(hi - lo))) {
    lo = 0;
    hi = 1;
  }
  a.lo = lo;
  a.hi = hi;
  const double step = std::max(nice_step(hi - lo, parts), labels.least_step);
  a.ticks = ticks_in(lo, hi, step);
  int e = 0;
  if (labels.scaled && !a.ticks.empty()) {
    // The ticks ascend, so the largest magnitude is at one of the two ends. It is 0 when zero is
    // the only tick, and the test below then keeps log10 away from it.
    const double top = std::max(std::fabs(a.ticks.front()), std::fabs(a.ticks.back()));
    if ((step < 0.01 || top >= 1e5) && top > 0) e = static_cast<int>(std::floor(std::log10(top)));
  }
  // With ticks up to 250000 in steps of 50000, e is 5: the labels run to "2.5" with one decimal,
  // from a scaled step of 0.5, and the title carries 10⁵. The ticks themselves stay unscaled.
  const double scale = std::pow(10.0, e);
  for (double t : a.ticks) a.labels.push_back(tick_text(t / scale, decimals_of(step / scale)));
  a.title = axis_title(name, e != 0 ? "10" + superscript(e) + " " : "", unit);
  return a;
}

Axis decade_axis(int lo, int hi, const std::string& name, const std::string& unit) {
  Axis a;
  if (!(hi > lo)) hi = lo + 1;
  a.lo = lo;
  a.hi = hi;
  // The span over 8, rounded up, so at most 9 labels appear: 20 decades give every = 3 and ticks
  // at lo, lo + 3, up to lo + 18. Ticks are exponents, so data must be plotted by its log10.
  const int every = std::max(1, (hi - lo + 7) / 8);
  for (int d = lo; d <= hi; d += every) {
    a.ticks.push_back(d);
    a.labels.push_back("10" + superscript(d));
  }
  a.title = axis_title(name, "", unit) + " (log scale)";
  return a;
}

std::string frame_svg(const Panel& p, bool x_labels) {
  const Box& b = p.area;
  std::vector<double> xs, ys;
  // Positions keep the order of the ticks, and the labels are read by the same index below, so
  // each axis needs a label for every tick.
  for (double t : p.x.ticks) xs.push_back(p.px(t));
  for (double t : p.y.ticks) ys.push_back(p.py(t));
  std::string s;
  s += "<path class=\"grid\" fill=\"none\" stroke=\"#e4e4e4\" d=\"" +
       grid_path(b.left, b.right, ys) + "\"/>\n";
  s += format(
      "<rect class=\"frame\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
      "stroke=\"black\"/>\n",
      b.left, b.top, b.width(), b.height());
  s += "<path class=\"ticks\" fill=\"none\" stroke=\"black\" d=\"" +
       tick_path(b.left, b.bottom, ys, xs) + "\"/>\n";
  s += format("<g class=\"tick-labels\" font-size=\"%.0f\">\n", kTickFont);
  if (x_labels)
    for (std::size_t i = 0; i < xs.size(); ++i)
      s += x_tick_label(xs[i], b.bottom + 20, xml_text(p.x.labels[i]));
  for (std::size_t i = 0; i < ys.size(); ++i)
    s += y_tick_label(b.left - 9, ys[i] + 4, xml_text(p.y.labels[i]));
  s += "</g>\n";
  // Without x_labels the tick strokes remain but numbers and title are left out, as suits a panel
  // stacked above another with the same x axis.
  if (x_labels)
    s += format(
        "<text class=\"axis-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
        (b.left + b.right) / 2, b.bottom + 46, xml_text(p.x.title).c_str());
  // The title is rotated about its own anchor, which keeps it centred on the height of the area.
  const double ymid = (b.top + b.bottom) / 2, ytitle = b.left - 68;
  s += format(
      "<text class=\"axis-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" "
      "transform=\"rotate(-90 %.1f %.1f)\">%s</text>\n",
      ytitle, ymid, ytitle, ymid, xml_text(p.y.title).c_str());
  return s;
}

// Leaves the svg element open: the caller appends its content and then figure_end().
std::string figure_start(double width, double height, const std::string& title, double centre) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 "
      "%.0f %.0f\" font-family=\"Helvetica, Arial, sans-serif\" font-size=\"13\">\n",
      width, height, width, height);
  s += "<title>" + xml_text(title) + "</title>\n";
  s += format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", width, height);
  s += format(
      "<text class=\"title\" x=\"%.1f\" y=\"32\" text-anchor=\"middle\" "
      "font-size=\"16\">%s</text>\n",
      centre, xml_text(title).c_str());
  return s;
}

std::string figure_end() { return "</svg>\n"; }

// A partial cell at the right or bottom counts as a whole one, so a width of 101 gives 51 columns.
// An empty or inverted area still gets one cell, so the raster is never without storage.
Marks::Marks(const Box& area)
    : area_(area),
      columns_(std::max(1, static_cast<int>(std::ceil(std::max(0.0, area.width()) / kCell)))),
      rows_(std::max(1, static_cast<int>(std::ceil(std::max(0.0, area.height()) / kCell)))),
      cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), false) {}

void Marks::cover(double x, double y) {
  const double u = (x - area_.left) / kCell, v = (y - area_.top) / kCell;
  // Tested before the conversions to an index, which are undefined for negative or oversized
  // values; NaN fails the comparisons and is dropped too.
  if (!(u >= 0 && v >= 0 && u < columns_ && v < rows_)) return;
  cells_[static_cast<std::size_t>(v) * static_cast<std::size_t>(columns_) +
         static_cast<std::size_t>(u)] = true;
}

void Marks::segment(double x0, double y0, double x1, double y1) {
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) return;
  // Clipping first also bounds the samples by the size of the area, however far the segment runs
  // beyond it.
  if (!clip(area_, x0, y0, x1, y1)) return;
  // Samples at most half a cell apart: each lies in the cell the stroke crosses there.
  const double length = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
  // A length of 7.3 gives 8 steps and 9 samples. A segment that is a single point gives n = 0 and
  // one sample, with the division by n avoided below.
  const int n = static_cast<int>(std::ceil(length / (kCell / 2)));
  for (int i = 0; i <= n; ++i) {
    const double t = n == 0 ? 0 : static_cast<double>(i) / n;
    cover(x0 + t * (x1 - x0), y0 + t * (y1 - y0));
  }
}

void Marks::dot(double x, double y, double radius) {
  if (!(std::isfinite(x) && std::isfinite(y))) return;
  // Covers the square around the dot, slightly more than the circle. The loops run half a cell
  // past the far side and the minimum pulls the last sample back onto it: for a radius of 2.2 the
  // offsets end 0.8, 1.8 and then 2.8 cut to 2.2.
  for (double v = y - radius; v <= y + radius + kCell / 2; v += kCell / 2)
    for (double u = x - radius; u <= x + radius + kCell / 2; u += kCell / 2)
      cover(std::min(u, x + radius), std::min(v, y + radius));
}

bool Marks::any_near(const Box& b) const {
  // A sample stands within half a cell of the stroke: a stroke within the box plus the
  // clearance has a sample in a cell that meets the box widened by one cell more.
  const double grow = kClearance + kCell;
  // The cell ranges are inclusive and cut to the raster. A box wholly outside it leaves a first
  // index above the last, so the loops do not run and the answer is false.
  const int c0 = std::max(0, static_cast<int>(std::floor((b.left - grow - area_.left) / kCell)));
  const int c1 =
      std::min(columns_ - 1, static_cast<int>(std::floor((b.right + grow - area_.left) / kCell)));
  const int r0 = std::max(0, static_cast<int>(std::floor((b.top - grow - area_.top) / kCell)));
  const int r1 =
      std::min(rows_ - 1, static_cast<int>(std::floor((b.bottom + grow - area_.top) / kCell)));
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c)
      if (cells_[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_) +
                 static_cast<std::size_t>(c)])
        return true;
  return false;
}

namespace {

// An entry's width: the swatch, the text and a margin.
double entry_width(const LegendEntry& e) { return 36 + kCharWidth * characters(e.text) + 14; }

// The entries' places: (row, x offset) of each, side by side as wide as row_width allows,
// or one a row.
std::vector<std::pair<int, double>> layout(const std::vector<LegendEntry>& entries, bool in_row,
                                           double row_width) {
  std::vector<std::pair<int, double>> at;
  int row = 0;
  double x = 0;
  for (const LegendEntry& e : entries) {
    const double w = entry_width(e);
    // With a row_width of 200, widths of 100, 80 and 90 go to (0, 0), (0, 100) and (1, 0). An
    // entry wider than the row still gets placed, since x > 0 fails at a row's start. The check of
    // `at` keeps the first entry in row 0.
    if (!in_row || (x > 0 && x + w > row_width)) {
      if (!at.empty()) ++row;
      x = 0;
    }
    at.push_back({row, x});
    x += w;
  }
  return at;
}

}  // namespace

double legend_width(const std::vector<LegendEntry>& entries, bool in_row, double row_width) {
  const auto at = layout(entries, in_row, row_width);
  double w = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    w = std::max(w, at[i].second + entry_width(entries[i]));
  // The margins of an entry already come to 50, so this minimum matters only for an empty list.
  return std::max(w, 50.0);
}

double legend_height(const std::vector<LegendEntry>& entries, bool in_row, double row_width) {
  const auto at = layout(entries, in_row, row_width);
  // Rows are numbered from 0 and the last entry is in the last one: three rows give 70, and an
  // empty list is sized as one row.
  return 10 + kEntryHeight * (at.empty() ? 1 : at.back().first + 1);
}

std::string legend_svg(const Box& b, const std::vector<LegendEntry>& entries, bool in_row) {
  // The layout is computed again from the box, so the box should be sized by legend_width and
  // legend_height with the same entries and in_row; otherwise entries may run past its border.
  const auto at = layout(entries, in_row, b.width());
  std::string s = "<g class=\"legend\">\n";
  s += format(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"white\" "
      "stroke=\"#999999\"/>\n",
      b.left, b.top, b.width(), b.height());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const LegendEntry& e = entries[k];
    const double x = b.left + at[k].second, y = b.top + 20 + kEntryHeight * at[k].first;
    const std::string swatch =
        e.dot ? format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"/>", x + 19, y - 4,
                       e.colour.c_str())
              : format("<rect x=\"%.1f\" y=\"%.1f\" width=\"18\" height=\"4\" fill=\"%s\"/>",
                       x + 10, y - 6, e.colour.c_str());
    // The attributes are inserted as they stand, so they need their own leading space and
    // escaping; only the text goes through xml_text.
    s += "<g class=\"legend-entry\"" + e.attributes + ">" + swatch +
         format("<text x=\"%.1f\" y=\"%.1f\">", x + 36, y) + xml_text(e.text) + "</text></g>\n";
  }
  s += "</g>\n";
  return s;
}

PlacedLegend place_legend(const Panel& panel, const std::vector<LegendEntry>& entries,
                          const std::function<Marks(const Panel&)>& marks_of) {
  const Box& a = panel.area;
  const double w = legend_width(entries, false, 0), h = legend_height(entries, false, 0);
  // Checked before marks_of is called, so no raster is made for a legend that cannot fit with its
  // inset on both sides.
  if (w + 2 * kInset <= a.width() && h + 2 * kInset <= a.height()) {
    const Marks marks = marks_of(panel);
    const double right = a.right - kInset - w, left = a.left + kInset;
    const double top = a.top + kInset, bottom = a.bottom - kInset - h;
    // The order is the preference: top right, top left, bottom right, bottom left. The first
    // corner clear of marks wins and the panel is returned unchanged.
    for (const auto& [x, y] : {std::pair{right, top}, std::pair{left, top},
                               std::pair{right, bottom}, std::pair{left, bottom}}) {
      const Box b{x, y, x + w, y + h};
      if (!marks.any_near(b)) return {panel, b, false};
    }
  }
  // No corner is free: the legend takes a strip above the area.
  PlacedLegend placed{panel, {}, true};
  const double rw = legend_width(entries, true, a.width()),
               rh = legend_height(entries, true, a.width());
  placed.box = Box{a.right - rw, a.top, a.right, a.top + rh};
  // Only the top moves, so the plot loses height: a legend of one row is 30 high and takes 38 with
  // the gap. Positions worked out from the old panel no longer apply.
  placed.panel.area.top = a.top + rh + 8;
  return placed;
}

}  // namespace plot
