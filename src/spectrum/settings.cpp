// A spectrum of listed lines: settings, defaults, grid, widths and synthesis.
#include "spectrum/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "error/fatal.h"
#include "text/format.h"

namespace spectrum {

using qv::Fatal;
using qv::format;

Conditions spectrum_conditions(const SpectrumSettings& s, const ConfiguredSpectrum& cfg,
                               double temperature) {
  // The configuration keeps these in single precision: its values are taken as the
  // decimal numbers written there (7 digits), not as the nearest float.
  const auto decimal = [](float v) {
    return std::strtod(format("%.7g", static_cast<double>(v)).c_str(), nullptr);
  };
  Conditions c;
  c.temperature = temperature;
  c.quantity =
      static_cast<Quantity>((s.quantity > 0                                 ? s.quantity
                             : cfg.measurement >= 1 && cfg.measurement <= 3 ? cfg.measurement
                                                                            : 1) -
                            1);
  c.pressure = s.pressure > 0                      ? s.pressure
               : cfg.long_form && cfg.pressure > 0 ? decimal(cfg.pressure)
                                                   : 1.0;
  c.path = s.path > 0 ? s.path : cfg.long_form && cfg.path > 0 ? decimal(cfg.path) : 1.0;
  c.partial = c.pressure * s.mole_fraction;
  c.mass = s.mass > 0 ? s.mass : kWaterMass;
  c.fixed_doppler = s.doppler > 0 ? s.doppler : -1;
  if (c.fixed_doppler < 0 && s.mass < 0 && cfg.long_form && cfg.doppler > 0) {
    c.fixed_doppler = decimal(cfg.doppler);
    c.doppler_text = format("%g cm-1 for every line (configuration line 22)", c.fixed_doppler);
  } else if (c.fixed_doppler > 0) {
    c.doppler_text = format("%g cm-1 for every line (--doppler)", c.fixed_doppler);
  } else {
    c.doppler_text = format("nu/c sqrt(2 ln2 k T/m) at T = %g K, m = %.6f u", temperature, c.mass);
  }
  if (!(temperature > 0) && c.fixed_doppler < 0 && s.shape != Shape::lorentz)
    throw Fatal(
        std::string("the temperature of the lines is 0 K: give a Doppler half-width with ") +
        s.words.doppler);
  c.gamma_coef = s.gamma >= 0 ? s.gamma : kDefaultGamma;
  c.cfg_step_given = cfg.step > 0;
  if (c.cfg_step_given) c.cfg_step = decimal(cfg.step);
  return c;
}

Spectrum compute_spectrum(const std::vector<ListedLine>& listed, const SpectrumSettings& s,
                          const Conditions& c, const std::vector<double>* span,
                          const std::function<void(long done, long total)>& progress,
                          long progress_points) {
  Spectrum out;
  // Every line's widths and wing.
  std::vector<SpecLine> all;
  all.reserve(listed.size());
  double narrowest = HUGE_VAL, widest = 0;
  for (const ListedLine& l : listed) {
    if (!(l.intensity > 0)) continue;
    SpecLine sl;
    sl.nu = l.nu;
    sl.strength = l.intensity * c.partial;
    const double g = (l.gamma >= 0 && s.gamma < 0 ? l.gamma : c.gamma_coef) * c.pressure;
    const double d =
        c.fixed_doppler > 0 ? c.fixed_doppler : doppler_hwhm(l.nu, c.temperature, c.mass);
    sl.width.gamma = s.shape == Shape::gauss ? 0 : g;
    sl.width.sigma = s.shape == Shape::lorentz ? 0 : sigma_of_hwhm(d);
    if ((s.shape == Shape::lorentz && !(sl.width.gamma > 0)) ||
        (s.shape == Shape::gauss && !(sl.width.sigma > 0)) ||
        (s.shape == Shape::voigt && !(sl.width.gamma > 0) && !(sl.width.sigma > 0))) {
      const bool cap = s.words.profile_capitalised;
      throw Fatal(format("the line at %.6f cm-1 has no width: the %s profile needs %s", l.nu,
                         s.shape == Shape::lorentz ? (cap ? "Lorentz" : "lorentz")
                         : s.shape == Shape::gauss ? (cap ? "Gauss" : "gauss")
                                                   : (cap ? "Voigt" : "voigt"),
                         s.shape == Shape::gauss
                             ? "a positive Doppler half-width"
                             : (std::string("a positive ") + s.words.gamma).c_str()));
    }
    const double hw = hwhm(s.shape, sl.width);
    sl.wing = s.wing_in_widths ? s.wing * hw : s.wing;
    narrowest = std::min(narrowest, hw);
    widest = std::max(widest, hw);
    all.push_back(sl);
  }
  if (all.empty()) throw Fatal("no line of positive intensity to draw");
  out.narrowest = narrowest;
  out.widest = widest;

  // The grid.
  double from, to;
  if (s.range_given) {
    from = s.from;
    to = s.to;
  } else if (span) {
    from = span->front();
    to = span->back();
  } else {
    double margin = 0;
    for (const SpecLine& sl : all) margin = std::max(margin, sl.wing);
    margin = std::min(margin, 50 * widest);
    from = std::floor(all.front().nu - margin);
    to = std::ceil(all.back().nu + margin);
  }
  const double step = s.step > 0 ? s.step : c.cfg_step_given ? c.cfg_step : narrowest / 5;
  out.step_source = s.step > 0         ? "--step"
                    : c.cfg_step_given ? "configuration line 17"
                                       : "a fifth of the narrowest half-width";
  const double npoints = std::floor((to - from) / step * (1 + 1e-12)) + 1;
  if (npoints > static_cast<double>(kMaxPoints) && !s.force)
    throw Fatal(
        format("the grid %.6f:%.6f at a step of %g cm-1 has %.0f points, more than %ld; give "
               "%s to compute it, or a larger %s",
               from, to, step, npoints, kMaxPoints, s.words.force, s.words.step));
  if (npoints > 2e9) throw Fatal(format("the grid has %.0f points, beyond any memory", npoints));
  out.grid = Grid{from, step, static_cast<long>(npoints)};
  std::size_t inside = 0;
  std::vector<SpecLine> lines;
  for (const SpecLine& sl : all) {
    if (sl.nu >= from && sl.nu <= to) ++inside;
    if (sl.nu + sl.wing >= from && sl.nu - sl.wing <= to) lines.push_back(sl);
  }
  if (inside == 0) throw Fatal(format("no line within the range %.6f:%.6f cm-1", from, to));
  out.drawn = lines.size();

  out.apparatus = s.resolution > 0 ? Apparatus::sinc
                  : s.slit > 0     ? Apparatus::gauss
                                   : Apparatus::none;
  out.apparatus_width = s.resolution > 0 ? s.resolution : s.slit;
  if (out.apparatus != Apparatus::none &&
      step > apparatus_max_step(out.apparatus, out.apparatus_width))
    throw Fatal(format("the step %g cm-1 is too coarse for the apparatus function: at most %g",
                       step, apparatus_max_step(out.apparatus, out.apparatus_width)));

  // The area cut from the wings, as a fraction of all the lines' area.
  for (const SpecLine& sl : lines) {
    out.total += sl.strength;
    out.cut += sl.strength * area_beyond(s.shape, sl.width, sl.wing);
  }

  // The spectrum.
  Synthesis how;
  how.shape = s.shape;
  how.jobs = s.jobs;
  // Each thread its own libcerf (spectrum/voigt_copies.h). The C library keeps loaded
  // copies to the end of the process and loads about a dozen at most; a process that
  // computes many spectra (the Python module) then has its later threads share them.
  const VoigtCopies copies(how.shape == Shape::voigt ? how.jobs : 1);
  how.voigt_copies = &copies;
  if (progress && out.grid.points >= progress_points) how.progress = progress;
  out.values = absorption_coefficient(lines, out.grid, how);
  for (double& v : out.values) {
    if (c.quantity == Quantity::absorption) v *= c.path;
    if (c.quantity == Quantity::transmitance) v = std::exp(-v * c.path);
  }
  if (out.apparatus != Apparatus::none)
    out.values =
        convolve(out.values, apparatus_kernel(out.apparatus, out.apparatus_width, step), how.jobs);
  return out;
}

}  // namespace spectrum
