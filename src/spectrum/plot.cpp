// SVG of a spectrum on the figures' frame: envelope-decimated polylines, the residual
// panel, legends off the data.
#include "spectrum/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/frame.h"
#include "plot/svg.h"
#include "text/format.h"

namespace spectrum {

namespace {

// Draws a computed spectrum as SVG text, with a measured trace and a residual panel when obs_nu is
// not empty. spectrum_svg first takes the axis ranges from the data, then has the legend placed
// against the marks the series make, and only then writes the paths, because the placement returns
// the panel to draw on. Paths and marks both go through envelope, so the legend is placed against
// the same polyline that is drawn. Elements written later are painted over earlier ones, so the
// order of the appends matters.
constexpr double kWidth = 960, kLeft = 90, kRight = 930;
const char* const kComputed = "#1f77b4";
const char* const kObserved = "#d62728";
const char* const kResidual = "#2ca02c";
const char* const kBaseline = "#7f7f7f";
const char* const kMark = "#555555";
const char* const kFlagged = "#ff7f0e";

using qv::format;

// The points of a series that stand for it: within each pixel column of the panel the
// first, smallest, largest and last points, so that the drawn line looks as the full one.
std::vector<std::size_t> envelope(const plot::Panel& f, const std::vector<double>& x,
                                  const std::vector<double>& y) {
  std::vector<std::size_t> kept;
  // Columns far off the page all count as one at its edge (a measured spectrum may reach
  // far beyond the grid).
  const auto column = [&](double v) {
    // The clamp also keeps the floored value within what a long can hold.
    return static_cast<long>(std::clamp(std::floor(f.px(v)), -1.0, kWidth + 1));
  };
  std::size_t i = 0;
  while (i < x.size()) {
    // The inner loop takes the run of neighbouring points in this column, which needs x in order
    // to gather a whole column at once.
    const long col = column(x[i]);
    std::size_t j = i, jmin = i, jmax = i;
    while (j + 1 < x.size() && column(x[j + 1]) == col) {
      ++j;
      if (y[j] < y[jmin]) jmin = j;
      if (y[j] > y[jmax]) jmax = j;
    }
    // Sorting the two extremes by index keeps the polyline in the order of the data: points 10 to
    // 19 with the minimum at 15 and the maximum at 12 keep 10, 12, 15, 19.
    const std::size_t pts[4] = {i, std::min(jmin, jmax), std::max(jmin, jmax), j};
    // The four indices never decrease, so comparing neighbours removes every repeat; a column with
    // a single point keeps just that one.
    for (int k = 0; k < 4; ++k)
      if (k == 0 || pts[k] != pts[k - 1]) kept.push_back(pts[k]);
    i = j + 1;
  }
  return kept;
}

// A drawn series: the path data of its envelope, and the marks it makes.
struct Series {
  // Borrowed pointers: the vectors must outlive the series and be of equal length.
  const std::vector<double>* x;
  const std::vector<double>* y;
  std::string d(const plot::Panel& f) const {
    std::string out;
    // The first point moves the pen and the later ones draw to it; an empty series gives an empty
    // path.
    for (std::size_t k : envelope(f, *x, *y))
      out += format("%s%.2f %.2f", out.empty() ? "M" : "L", f.px((*x)[k]), f.py((*y)[k]));
    return out;
  }
  void mark(const plot::Panel& f, plot::Marks& marks) const {
    const std::vector<std::size_t> kept = envelope(f, *x, *y);
    // Starts at the second point, so a series with a single point leaves no segment.
    for (std::size_t k = 1; k < kept.size(); ++k)
      marks.segment(f.px((*x)[kept[k - 1]]), f.py((*y)[kept[k - 1]]), f.px((*x)[kept[k]]),
                    f.py((*y)[kept[k]]));
  }
};

// Widens lo and hi rather than setting them, so calls for several series add up; the caller starts
// from plus and minus infinity. NaN values fail both comparisons and leave the range as it is.
void range_of(const std::vector<double>& y, double& lo, double& hi) {
  for (double v : y) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
}

// A series' path, clipped to its panel's area (clip_svg with the same id).
std::string path_svg(const char* cls, const char* clip, const char* colour, const std::string& d) {
  return format(
             "<path class=\"%s\" clip-path=\"url(#%s)\" fill=\"none\" stroke=\"%s\" "
             "stroke-width=\"1\" d=\"",
             cls, clip, colour) +
         d + "\"/>\n";
}

// The id must be unique within the figure and match the one given to path_svg.
std::string clip_svg(const char* id, const plot::Box& b) {
  return format(
      "<defs><clipPath id=\"%s\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
      "height=\"%.1f\"/></clipPath></defs>\n",
      id, b.left, b.top, b.width(), b.height());
}

// The quantity's name and unit on the axis, from "NAME / UNIT" or "NAME".
void split_label(const std::string& label, std::string& name, std::string& unit) {
  const std::size_t slash = label.find(" / ");
  // Without a slash the length is npos, which takes the whole label.
  name = label.substr(0, slash);
  // Skips the three characters of " / "; only the first one splits, so a unit may hold another.
  unit = slash == std::string::npos ? "" : label.substr(slash + 3);
}

}  // namespace

std::string spectrum_svg(const SpectrumPlot& p) {
  const bool obs = !p.obs_nu.empty();
  const double height = obs ? 700 : 520;
  std::vector<double> x = p.computed_nu;
  // Without wavenumbers of its own the spectrum lies on the uniform grid: from 2000 with step 0.5,
  // point 3 is at 2001.5.
  if (x.empty()) {
    x.resize(p.computed.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = p.from + static_cast<double>(i) * p.step;
  }
  // The ends of the computed spectrum set the axis, so x must ascend; measured points beyond them
  // are clipped away.
  double xlo = x.empty() ? 0 : x.front(), xhi = x.empty() ? 1 : x.back();
  // A single point would give an axis of no width, so it gets a width of 1.
  if (!(xhi > xlo)) xhi = xlo + 1;
  double ylo = HUGE_VAL, yhi = -HUGE_VAL;
  // The baseline does not enter the range, so parts of it beyond the other data are clipped.
  range_of(p.computed, ylo, yhi);
  if (obs) range_of(p.obs_value, ylo, yhi);
  // A flat spectrum has no height to scale by: a constant 2 gets the range 1.5 to 2.5.
  if (!(yhi > ylo)) {
    ylo -= 0.5;
    yhi += 0.5;
  }
  // Values from 0 to 1 get an axis from -0.04 to 1.04, which keeps the trace off the frame.
  const double pad = 0.04 * (yhi - ylo);
  std::string name, unit;
  split_label(p.quantity, name, unit);
  const plot::Axis wavenumber = plot::linear_axis(xlo, xhi, 8, "Wavenumber", "cm⁻¹");
  plot::Panel main{{kLeft, 60, kRight, obs ? 440.0 : 450.0},
                   wavenumber,
                   plot::linear_axis(ylo - pad, yhi + pad, 5, name, unit, {0, true})};

  const Series computed{&x, &p.computed}, observed{&p.obs_nu, &p.obs_value};
  const Series baseline{&x, &p.baseline};
  const bool has_baseline = !p.baseline.empty();
  bool any_flagged = false;
  // marks_flagged may be shorter than marks; a mark without an entry counts as not flagged.
  for (std::size_t k = 0; k < p.marks.size(); ++k)
    any_flagged = any_flagged || (k < p.marks_flagged.size() && p.marks_flagged[k]);
  std::vector<plot::LegendEntry> entries = {{kComputed, p.computed_name, false, ""}};
  if (obs) entries.push_back({kObserved, p.observed_name, false, ""});
  if (has_baseline) entries.push_back({kBaseline, "baseline", false, ""});
  if (!p.marks.empty()) entries.push_back({kMark, "line", false, ""});
  if (any_flagged) entries.push_back({kFlagged, "line with a flag", false, ""});
  // Each mark a tick 12 units long from the top of the area down.
  const plot::PlacedLegend legend = plot::place_legend(main, entries, [&](const plot::Panel& f) {
    // Everything is measured on the panel f passed in, not on main, since the placement may try
    // another panel.
    plot::Marks marks(f.area);
    computed.mark(f, marks);
    if (obs) observed.mark(f, marks);
    if (has_baseline) baseline.mark(f, marks);
    for (double nu : p.marks) marks.segment(f.px(nu), f.area.top, f.px(nu), f.area.top + 12);
    return marks;
  });
  // All drawing below must use this panel, or the traces would not fit the legend's place.
  main = legend.panel;

  std::string s = plot::figure_start(kWidth, height, p.title, (kLeft + kRight) / 2);
  s += plot::frame_svg(main, !obs);
  s += clip_svg("main", main.area);
  // Written before the computed path, so the computed line lies on top where the two cross.
  if (obs) s += path_svg("observed", "main", kObserved, observed.d(main));
  s += path_svg("computed", "main", kComputed, computed.d(main));
  if (has_baseline)
    s += format(
             "<path class=\"baseline\" clip-path=\"url(#main)\" fill=\"none\" stroke=\"%s\" "
             "stroke-width=\"1\" stroke-dasharray=\"4 3\" d=\"",
             kBaseline) +
         baseline.d(main) + "\"/>\n";
  if (!p.marks.empty()) {
    std::string plain, flagged;
    for (std::size_t k = 0; k < p.marks.size(); ++k) {
      // The ticks have no clip path, so marks outside the axis are left out here.
      if (!(p.marks[k] >= main.x.lo && p.marks[k] <= main.x.hi)) continue;
      const bool flag = k < p.marks_flagged.size() && p.marks_flagged[k];
      (flag ? flagged : plain) +=
          format("M%.2f %.1fV%.1f", main.px(p.marks[k]), main.area.top, main.area.top + 12);
    }
    if (!plain.empty())
      s += format("<path class=\"marks\" stroke=\"%s\" d=\"", kMark) + plain + "\"/>\n";
    if (!flagged.empty())
      s += format("<path class=\"flagged\" stroke=\"%s\" d=\"", kFlagged) + flagged + "\"/>\n";
  }
  s += plot::legend_svg(legend.box, entries, legend.in_row);

  if (obs) {
    double rlo = HUGE_VAL, rhi = -HUGE_VAL;
    range_of(p.residual, rlo, rhi);
    // The larger of the two magnitudes makes the axis symmetric about zero: residuals from -0.2 to
    // 0.5 give -0.55 to 0.55, and all zeros give -1 to 1.
    const double m = std::max(std::fabs(rlo), std::fabs(rhi));
    // Sharing the wavenumber axis and the left and right edges keeps equal wavenumbers one above
    // the other in both panels.
    plot::Panel r{{kLeft, 470, kRight, 640},
                  wavenumber,
                  plot::linear_axis(m > 0 ? -1.1 * m : -1, m > 0 ? 1.1 * m : 1, 4, p.residual_axis,
                                    unit, {0, true})};
    const Series residual{&p.residual_nu, &p.residual};
    const std::vector<plot::LegendEntry> rms = {
        {kResidual, p.residual_name + ", rms " + format("%.3g", p.rms), false, ""}};
    const plot::PlacedLegend placed = plot::place_legend(r, rms, [&](const plot::Panel& f) {
      plot::Marks marks(f.area);
      residual.mark(f, marks);
      return marks;
    });
    // Taken over before anything is drawn, because the zero line and the residual path are both
    // scaled by r.
    r = placed.panel;
    s += plot::frame_svg(r);
    s += format("<path class=\"zero\" fill=\"none\" stroke=\"#888888\" d=\"M%.1f %.2fH%.1f\"/>\n",
                kLeft, r.py(0), kRight);
    s += clip_svg("residuals", r.area);
    s += path_svg("residual", "residuals", kResidual, residual.d(r));
    s += plot::legend_svg(placed.box, rms, placed.in_row);
  }
  s += plot::figure_end();
  return s;
}

}  // namespace spectrum
