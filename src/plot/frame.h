// The one frame of the figures that qvband, qvspec and qvfit draw: the page and its
// title, panels with their axes (ticks at round numbers, labels with the decimals the step
// needs, axis titles with their units), and a legend placed off the data. Coordinates are
// SVG user units (pixels), y growing downwards. Nothing here knows of spectra or fits:
// the writers give numbers, texts and the marks their data make.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plot {

// A rectangle, left < right and top < bottom.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
};

// An exponent in superscript digits, with a superscript minus: "10" followed by it reads
// 10^n.
std::string superscript(int n);

// A number as a tick label: `decimals` decimals, a true minus sign (U+2212) before a
// negative value, and "0" for a value that rounds to zero, never "-0".
std::string tick_text(double value, int decimals);

// An axis: the interval of data it shows, its ticks (in data units) with their labels, and
// its title with the unit.
struct Axis {
  double lo = 0, hi = 1;
  std::vector<double> ticks;
  std::vector<std::string> labels;
  std::string title;
};

// The title of an axis: "NAME / UNIT", with the power of ten of scaled labels before the
// unit ("Intensity / 10⁻⁴ cm⁻² atm⁻¹"); NAME alone when there is neither.
std::string axis_title(const std::string& name, const std::string& prefix, const std::string& unit);

// How a linear axis labels its ticks.
struct LinearLabels {
  // At least this step between ticks (1 for a count such as J; 0: any).
  double least_step = 0;
  // Labels of very small or very large values (a step below 0.01, or a tick of magnitude
  // 1e5 or more) in units of a power of ten, which the title then names; otherwise every
  // label is the plain number.
  bool scaled = false;
};

// A linear axis over [lo, hi] with ticks at every multiple of a step of 1, 2 or 5 times a
// power of ten (nice_step(hi - lo, parts), at least labels.least_step) within it: the
// ticks cover the interval, none farther than a step from either end. Labels have the
// decimals the step needs. An interval that is not finite with lo < hi is taken as
// [0, 1].
Axis linear_axis(double lo, double hi, int parts, const std::string& name, const std::string& unit,
                 const LinearLabels& labels = {});

// A logarithmic axis from 10^lo to 10^hi (lo < hi, whole exponents; else lo to lo + 1) with
// a tick at every decade, or every second, third... decade so that there are at most 9,
// labelled 10ⁿ. Its ticks and interval are in exponents (log10 of the data).
Axis decade_axis(int lo, int hi, const std::string& name, const std::string& unit);

// A plot area and its axes, and the map of data onto the page.
struct Panel {
  Box area;
  Axis x, y;
  double px(double v) const { return area.left + (v - x.lo) / (x.hi - x.lo) * area.width(); }
  double py(double v) const { return area.bottom - (v - y.lo) / (y.hi - y.lo) * area.height(); }
};

// The frame of a panel: grid lines at the y ticks, the border of the area, tick marks,
// tick labels and the axis titles. The x tick labels and title are left out when
// `x_labels` is false (a panel with another below it on the same x axis).
std::string frame_svg(const Panel& panel, bool x_labels = true);

// The start of a figure of width x height with its title, centred over x = centre, as the
// document's <title> and as text above the panels; figure_end() closes it.
std::string figure_start(double width, double height, const std::string& title, double centre);
std::string figure_end();

// Where a panel's data are drawn: the cells of a raster of the plot area that some mark
// covers, so that a legend can be put where it hides none. Marks outside the area are
// clipped away, as the figures clip them.
class Marks {
 public:
  explicit Marks(const Box& area);
  // A straight stroke from (x0, y0) to (x1, y1), of width up to 2 units.
  void segment(double x0, double y0, double x1, double y1);
  // A dot of the given radius.
  void dot(double x, double y, double radius);
  // Whether any mark lies within `b`, or within 2 units of it.
  bool any_near(const Box& b) const;

 private:
  void cover(double x, double y);
  Box area_;
  int columns_ = 0, rows_ = 0;
  std::vector<bool> cells_;
};

// One entry of a legend: a swatch (a short line of `colour`, or a dot of it) and the text.
struct LegendEntry {
  std::string colour;
  std::string text;        // plain text, escaped when drawn
  bool dot = false;        // a dot rather than a line
  std::string attributes;  // more attributes of the entry's <g> (e.g. " data-state=\"2\"")
};

// The width and height of a legend of the entries in a column (in_row false) or side by
// side in rows as wide as `row_width` allows.
double legend_width(const std::vector<LegendEntry>& entries, bool in_row, double row_width);
double legend_height(const std::vector<LegendEntry>& entries, bool in_row, double row_width);

// The legend drawn in the box `at`, as a <g class="legend"> of <g class="legend-entry">s
// (the text the last child of each), with a white ground.
std::string legend_svg(const Box& at, const std::vector<LegendEntry>& entries, bool in_row);

// A legend placed off a panel's data: in the first corner of the area (top right, top
// left, bottom right, bottom left, inset by 10 units) whose box hides no mark that
// marks_of(panel) gives, in a column; else in a strip above the area, in rows, which the
// area gives up (the panel returned is then shorter, and its data are drawn in it).
struct PlacedLegend {
  Panel panel;
  Box box;
  bool in_row = false;
};
PlacedLegend place_legend(const Panel& panel, const std::vector<LegendEntry>& entries,
                          const std::function<Marks(const Panel&)>& marks_of);

}  // namespace plot
