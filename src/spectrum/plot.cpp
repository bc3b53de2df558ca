// SVG of a spectrum: axes with "nice" ticks, envelope-decimated polylines, legend.
#include "spectrum/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/svg.h"
#include "text/format.h"

namespace spectrum {

namespace {

constexpr double kWidth = 960, kLeft = 90, kRight = 930;

using qv::format;

// Ticks at 1, 2 or 5 times a power of ten, about n of them over [lo, hi].
std::vector<double> ticks(double lo, double hi, int n) {
  std::vector<double> t;
  if (!(hi > lo) || !std::isfinite(hi - lo)) return t;  // none on an infinite range either
  const double step = plot::nice_step(hi - lo, n);
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
    t.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
  return t;
}

std::string tick_label(double v) {
  std::string s = format("%.6g", v);
  return s;
}

struct Frame {
  double top, bottom, xlo, xhi, ylo, yhi;
  double px(double x) const { return kLeft + (x - xlo) / (xhi - xlo) * (kRight - kLeft); }
  double py(double y) const { return bottom - (y - ylo) / (yhi - ylo) * (bottom - top); }
};

// The series as a path: within each pixel column the first, smallest, largest and last
// points, so that the drawn line looks as the full one.
std::string path(const Frame& f, const std::vector<double>& x, const std::vector<double>& y) {
  std::string d;
  std::size_t i = 0;
  while (i < x.size()) {
    const long col = std::lround(std::floor(f.px(x[i])));
    std::size_t j = i, jmin = i, jmax = i;
    while (j + 1 < x.size() && std::lround(std::floor(f.px(x[j + 1]))) == col) {
      ++j;
      if (y[j] < y[jmin]) jmin = j;
      if (y[j] > y[jmax]) jmax = j;
    }
    std::size_t pts[4] = {i, std::min(jmin, jmax), std::max(jmin, jmax), j};
    for (int k = 0; k < 4; ++k) {
      if (k > 0 && pts[k] == pts[k - 1]) continue;
      d += format("%s%.2f %.2f", d.empty() ? "M" : "L", f.px(x[pts[k]]), f.py(y[pts[k]]));
    }
    i = j + 1;
  }
  return d;
}

void range_of(const std::vector<double>& y, double& lo, double& hi) {
  for (double v : y) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
}

std::string axes(const Frame& f, const std::string& ylabel, bool xlabels) {
  std::string s;
  const std::vector<double> xt = ticks(f.xlo, f.xhi, 8), yt = ticks(f.ylo, f.yhi, 5);
  std::vector<double> xs, ys;
  for (double t : xt) xs.push_back(f.px(t));
  for (double t : yt) ys.push_back(f.py(t));
  const std::string grid = plot::grid_path(kLeft, kRight, ys);
  const std::string tick = plot::tick_path(kLeft, f.bottom, ys, xs);
  s += "<path fill=\"none\" stroke=\"#e4e4e4\" d=\"" + grid + "\"/>\n";
  s += format(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
      "stroke=\"black\"/>\n",
      kLeft, f.top, kRight - kLeft, f.bottom - f.top);
  s += "<path fill=\"none\" stroke=\"black\" d=\"" + tick + "\"/>\n<g font-size=\"12\">\n";
  if (xlabels)
    for (std::size_t i = 0; i < xt.size(); ++i)
      s += plot::x_tick_label(xs[i], f.bottom + 20, tick_label(xt[i]));
  for (std::size_t i = 0; i < yt.size(); ++i)
    s += plot::y_tick_label(kLeft - 9, ys[i] + 4, tick_label(yt[i]));
  s += "</g>\n";
  const double ymid = (f.top + f.bottom) / 2;
  s += format(
      "<text x=\"24\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 24 "
      "%.1f)\">%s</text>\n",
      ymid, ymid, plot::xml_text(ylabel).c_str());
  return s;
}

std::string legend(double x, double y,
                   const std::vector<std::pair<std::string, std::string>>& entries) {
  double w = 0;
  for (const auto& e : entries) w = std::max(w, 7.0 * static_cast<double>(e.second.size()));
  w += 50;
  std::string s = format(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"white\" "
      "fill-opacity=\"0.85\" stroke=\"#999999\"/>\n",
      x - w, y, w, 10 + 20.0 * static_cast<double>(entries.size()));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const double ey = y + 20 + 20.0 * static_cast<double>(k);
    s += format(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"18\" height=\"3\" fill=\"%s\"/>"
        "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
        x - w + 10, ey - 5, entries[k].first.c_str(), x - w + 36, ey,
        plot::xml_text(entries[k].second).c_str());
  }
  return s;
}

// The entries in one row ending at x, their text's baseline at y: above a frame whose
// lines may fill any corner of it.
std::string legend_row(double x, double y,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string s;
  for (std::size_t k = entries.size(); k-- > 0;) {
    x -= 7.0 * static_cast<double>(entries[k].second.size());
    s += format(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"18\" height=\"3\" fill=\"%s\"/>"
        "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
        x - 24, y - 5, entries[k].first.c_str(), x, y, plot::xml_text(entries[k].second).c_str());
    x -= 24 + 16;
  }
  return s;
}

}  // namespace

std::string spectrum_svg(const SpectrumPlot& p) {
  const bool obs = !p.obs_nu.empty();
  const double height = obs ? 700 : 520;
  std::vector<double> x = p.computed_nu;
  if (x.empty()) {
    x.resize(p.computed.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = p.from + static_cast<double>(i) * p.step;
  }
  Frame f{
      60,       obs ? 440.0 : 450.0, x.empty() ? 0 : x.front(), x.empty() ? 1 : x.back(), HUGE_VAL,
      -HUGE_VAL};
  if (!(f.xhi > f.xlo)) f.xhi = f.xlo + 1;
  range_of(p.computed, f.ylo, f.yhi);
  if (obs) range_of(p.obs_value, f.ylo, f.yhi);
  if (!(f.yhi > f.ylo)) {
    f.ylo -= 0.5;
    f.yhi += 0.5;
  }
  const double pad = 0.04 * (f.yhi - f.ylo);
  f.ylo -= pad;
  f.yhi += pad;

  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f "
      "%.0f\" "
      "font-family=\"Helvetica, Arial, sans-serif\" font-size=\"13\">\n",
      kWidth, height, kWidth, height);
  s += "<title>" + plot::xml_text(p.title) + "</title>\n";
  s += format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, height);
  s += format("<text x=\"%.1f\" y=\"32\" text-anchor=\"middle\" font-size=\"16\">%s</text>\n",
              (kLeft + kRight) / 2, plot::xml_text(p.title).c_str());
  s += axes(f, p.quantity, !obs);
  s += format(
      "<defs><clipPath id=\"main\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
      "height=\"%.1f\"/></clipPath></defs>\n",
      kLeft, f.top, kRight - kLeft, f.bottom - f.top);
  if (obs)
    s += "<path class=\"observed\" clip-path=\"url(#main)\" fill=\"none\" stroke=\"#d62728\" "
         "stroke-width=\"1\" d=\"" +
         path(f, p.obs_nu, p.obs_value) + "\"/>\n";
  s += "<path class=\"computed\" clip-path=\"url(#main)\" fill=\"none\" stroke=\"#1f77b4\" "
       "stroke-width=\"1\" d=\"" +
       path(f, x, p.computed) + "\"/>\n";
  std::vector<std::pair<std::string, std::string>> entries = {{"#1f77b4", p.computed_name}};
  if (obs) entries.push_back({"#d62728", p.observed_name});
  if (!p.baseline.empty()) {
    s += "<path class=\"baseline\" clip-path=\"url(#main)\" fill=\"none\" stroke=\"#7f7f7f\" "
         "stroke-width=\"1\" stroke-dasharray=\"4 3\" d=\"" +
         path(f, x, p.baseline) + "\"/>\n";
    entries.push_back({"#7f7f7f", "baseline"});
  }
  if (!p.marks.empty()) {
    std::string plain, flagged;
    for (std::size_t k = 0; k < p.marks.size(); ++k) {
      if (!(p.marks[k] >= f.xlo && p.marks[k] <= f.xhi)) continue;
      const bool flag = k < p.marks_flagged.size() && p.marks_flagged[k];
      (flag ? flagged : plain) += format("M%.2f %.1fV%.1f", f.px(p.marks[k]), f.top, f.top + 12);
    }
    if (!plain.empty()) s += "<path class=\"marks\" stroke=\"#555555\" d=\"" + plain + "\"/>\n";
    if (!flagged.empty())
      s += "<path class=\"flagged\" stroke=\"#ff7f0e\" d=\"" + flagged + "\"/>\n";
    entries.push_back({"#555555", "line"});
    if (!flagged.empty()) entries.push_back({"#ff7f0e", "line with a flag"});
  }
  s += p.legend_above ? legend_row(kRight, f.top - 8, entries)
                      : legend(kRight - 10, f.top + 10, entries);

  double bottom = f.bottom;
  if (obs) {
    Frame r{470, 640, f.xlo, f.xhi, HUGE_VAL, -HUGE_VAL};
    range_of(p.residual, r.ylo, r.yhi);
    const double m = std::max(std::fabs(r.ylo), std::fabs(r.yhi));
    r.ylo = m > 0 ? -1.1 * m : -1;
    r.yhi = m > 0 ? 1.1 * m : 1;
    s += axes(r, p.residual_axis, true);
    s += format("<path fill=\"none\" stroke=\"#888888\" d=\"M%.1f %.2fH%.1f\"/>\n", kLeft, r.py(0),
                kRight);
    s += "<path class=\"residual\" fill=\"none\" stroke=\"#2ca02c\" stroke-width=\"1\" d=\"" +
         path(r, p.residual_nu, p.residual) + "\"/>\n";
    const std::vector<std::pair<std::string, std::string>> rms = {
        {"#2ca02c", p.residual_name + ", rms " + format("%.3g", p.rms)}};
    s += p.legend_above ? legend_row(kRight, r.top - 8, rms) : legend(kRight - 10, r.top + 8, rms);
    bottom = r.bottom;
  }
  s += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">Wavenumber / cm⁻¹</text>\n",
              (kLeft + kRight) / 2, bottom + 46);
  s += "</svg>\n";
  return s;
}

}  // namespace spectrum
