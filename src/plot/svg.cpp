// Pieces of the SVG figures (see svg.h).
#include "plot/svg.h"

#include <cmath>

#include "text/format.h"

namespace plot {

namespace {

// One pass over the bytes, so the '&' of an entity just written is never escaped again; UTF-8
// bytes above 0x7F match no case and pass through unchanged.
std::string escaped(const std::string& s, bool quotes) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"' && quotes)
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string xml_text(const std::string& s) { return escaped(s, false); }

std::string xml_quoted(const std::string& s) { return escaped(s, true); }

double nice_step(double range, int parts) {
  // Negated so that NaN is caught too; a zero range would otherwise reach log10 and spoil the
  // step.
  if (!(range > 0) || !std::isfinite(range)) range = 1;
  const double raw = range / parts;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  // The leading part of raw, about 1 to 10, rounded to 1, 2, 5 or 10: range 50 in 8 parts gives
  // raw 6.25, p 1 and step 5.
  const double m = raw / p;
  return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * p;
}

std::string grid_path(double left, double right, const std::vector<double>& ys) {
  std::string d;
  for (double y : ys) d += qv::format("M%.1f %.2fH%.1f", left, y, right);
  return d;
}

std::string tick_path(double left, double bottom, const std::vector<double>& ys,
                      const std::vector<double>& xs) {
  std::string d;
  // Lower-case h and v are relative moves, so -6 runs left and 6 runs down.
  for (double y : ys) d += qv::format("M%.1f %.2fh-6", left, y);
  for (double x : xs) d += qv::format("M%.2f %.1fv6", x, bottom);
  return d;
}

std::string x_tick_label(double x, double y, const std::string& label) {
  // The position along the axis gets two decimals, the shared baseline one; y_tick_label swaps
  // them.
  return qv::format("<text x=\"%.2f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", x, y,
                    label.c_str());
}

std::string y_tick_label(double x, double y, const std::string& label) {
  return qv::format("<text x=\"%.1f\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n", x, y,
                    label.c_str());
}

}  // namespace plot
