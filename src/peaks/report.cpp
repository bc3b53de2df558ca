// The peak list's CSV and figure.
#include "peaks/report.h"

#include <algorithm>
#include <cmath>

#include "spectrum/plot.h"
#include "spectrum/profile.h"
#include "text/format.h"

namespace peaks {

namespace {

using qv::format;

// Turns a finished PeakList into two texts, a CSV peak list and an SVG figure. Both public
// functions only read their arguments and return the whole text, so writing it out is left to the
// caller. The CSV records what the run used and found in '#' lines, taking chosen values from
// Settings and derived ones from PeakList, and then gives a row per line. The figure fills a
// SpectrumPlot and hands it to spectrum_svg for drawing. The arguments must come from the same
// run, as the output mixes values of all of them.
const char* profile_name(spectrum::Shape s) {
  return s == spectrum::Shape::gauss     ? "gauss"
         : s == spectrum::Shape::lorentz ? "lorentz"
                                         : "voigt";
}

// The units of area and height.
const char* units(Quantity q) {
  switch (q) {
    case Quantity::transmittance:
      return "area: integral of the optical depth, cm-1 (S N L); height: peak optical depth";
    case Quantity::absorbance:
      return "area: integral of the absorbance, cm-1 (S N L); height: peak absorbance";
    case Quantity::absorption:
      return "area: integral of the absorption coefficient, cm-2 (S N); height: peak, cm-1";
  }
  // Reached only by a value not named above; the switch has no default, so without this return
  // such a value would run off the end of the function.
  return "";
}

}  // namespace

std::string peak_list_csv(const PeakList& p, const Measured& m, const Settings& s,
                          const RunDescription& run) {
  std::string t;
  t += format("# %s: lines of '%s'\n", run.program.c_str(), run.source.c_str());
  t += format("# spectrum: %zu points from %.6f to %.6f cm-1%s, %zu segment%s\n", m.nu.size(),
              m.nu.front(), m.nu.back(), m.descending ? " (descending in the file)" : "",
              p.segments.size(), p.segments.size() == 1 ? "" : "s");
  if (p.segments.size() > 1) {
    t += "# segments (gaps between):";
    for (const Segment& g : p.segments) t += format(" %.6f-%.6f", m.nu[g.first], m.nu[g.last]);
    t += " cm-1\n";
  }
  t += format("# quantity: %s%s; %s\n", quantity_name(s.quantity),
              run.percent ? " (read as percent)" : "", units(s.quantity));
  // The ends of the spectrum stand in when no range is given, so m.nu must hold at least one
  // point. The Doppler width grows with wavenumber, so the middle chosen here decides the HWHM
  // printed: a range of 1000 to 1200 quotes it at 1100.
  const double from = s.range_given ? s.from : m.nu.front(),
               to = s.range_given ? s.to : m.nu.back();
  const double middle = 0.5 * (from + to);
  t += format("# profile: %s", profile_name(s.profile));
  if (s.profile != spectrum::Shape::lorentz)
    t += format(
        ", Gaussian part started at the Doppler width of %.10g K, %.10g u (HWHM %.6g cm-1 at %.6g "
        "cm-1)",
        s.temperature, s.mass, spectrum::doppler_hwhm(middle, s.temperature, s.mass), middle);
  t += "\n";
  // The inner format calls make temporary strings that live until the end of this statement, so
  // their c_str() pointers hold while the outer call reads them. Moving one into an earlier
  // statement without keeping the string would leave a dangling pointer.
  t += format(
      "# detection: prominence above %.10g sigma within +-4 expected FWHM; expected FWHM %.6g "
      "cm-1; "
      "smoothing: Savitzky-Golay parabola over +-%d points; minimum separation: %s; range: %s\n",
      s.min_snr, p.expected_fwhm, p.smoothing,
      s.min_separation > 0 ? format("%.10g cm-1", s.min_separation).c_str() : "none",
      s.range_given ? format("%.6f to %.6f cm-1", s.from, s.to).c_str() : "the whole spectrum");
  t += format("# noise: sigma %.6e (%s)\n", p.noise,
              p.noise_estimated ? "MAD of second differences" : "given");
  // Starting from opposite infinities lets the first baseline value set both ends.
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (double b : p.baseline) {
    lo = std::min(lo, b);
    hi = std::max(hi, b);
  }
  t += format(
      "# baseline: running straight lines over %.6g cm-1 through the line-free points, from %.6g "
      "to %.6g\n",
      p.baseline_window, lo, hi);
  t += format(
      "# fits: least squares (Levenberg-Marquardt, Ceres Solver) on the raw points within +-%.10g "
      "half-widths with a linear baseline; up to %d shoulders per group; saturated below %.10g of "
      "the baseline\n",
      s.window, s.max_shoulders, s.saturation);
  // One slot per LineFlag, in bit order: flags of 5 (1 + 4) add one to counts[0], blend, and one
  // to counts[2], saturated. A line with several flags is counted under each, so the counts may
  // sum to more than the lines. A new flag needs a larger array, a higher loop bound and a place
  // in the text below.
  std::size_t counts[5] = {0, 0, 0, 0, 0};
  for (const Line& l : p.lines)
    for (unsigned bit = 0; bit < 5; ++bit) counts[bit] += (l.flags >> bit) & 1u;
  t += format(
      "# lines: %zu in %zu groups from %zu detected peaks; flags: %zu blend, %zu shoulder, %zu "
      "saturated, %zu not-converged, %zu edge\n",
      p.lines.size(), p.groups.size(), p.detected, counts[0], counts[1], counts[2], counts[3],
      counts[4]);
  t += kPeakColumns;
  t += '\n';
  // The arguments must keep the order of kPeakColumns. No field needs quoting, because flags_text
  // joins its names with '|' and not with a comma.
  for (const Line& l : p.lines)
    t += format("%.7f,%.2e,%.5e,%.2e,%.5e,%.2e,%.5e,%.2e,%.5e,%.2e,%.1f,%zu,%s\n", l.centre,
                l.sigma_centre, l.area, l.sigma_area, l.height, l.sigma_height, l.gauss_hwhm,
                l.sigma_gauss_hwhm, l.lorentz_hwhm, l.sigma_lorentz_hwhm, l.snr, l.group,
                flags_text(l.flags).c_str());
  return t;
}

std::string peak_list_svg(const PeakList& p, const Measured& m, const Settings& s,
                          const RunDescription& run) {
  spectrum::SpectrumPlot plot;
  plot.title =
      format("%s: %zu lines, noise sigma %.3g", run.source.c_str(), p.lines.size(), p.noise);
  plot.quantity = s.quantity == Quantity::transmittance ? "Transmittance"
                  : s.quantity == Quantity::absorbance  ? "Absorbance"
                                                        : "Absorption coefficient / cm⁻¹";
  plot.computed_nu = m.nu;
  // Evaluated at every point of m, so it can be subtracted index by index below.
  plot.computed = fitted_curve(p, m);
  plot.baseline = p.baseline;
  plot.obs_nu = m.nu;
  plot.obs_value = m.value;
  plot.residual_nu = m.nu;
  double sum = 0;
  for (std::size_t i = 0; i < m.nu.size(); ++i) {
    plot.residual.push_back(m.value[i] - plot.computed[i]);
    sum += plot.residual.back() * plot.residual.back();
  }
  // Taken over the whole spectrum, line-free stretches included, so it differs from Group::rms,
  // which belongs to a single fit.
  plot.rms = std::sqrt(sum / static_cast<double>(m.nu.size()));
  for (const Line& l : p.lines) {
    plot.marks.push_back(l.centre);
    // Pushed in step with marks, one entry per line. Blend and shoulder alone do not flag a tick.
    plot.marks_flagged.push_back((l.flags & (kSaturated | kNotConverged | kEdge)) != 0);
  }
  plot.computed_name = "fitted";
  plot.observed_name = "measured";
  plot.residual_name = "measured − fitted";
  plot.residual_axis = "meas − fit";
  return spectrum::spectrum_svg(plot);
}

}  // namespace peaks
