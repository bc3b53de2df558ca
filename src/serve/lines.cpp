// Lines of a range by the peak finder.
#include "serve/lines.h"

#include <algorithm>
#include <cmath>

#include "error/fatal.h"
#include "peaks/noise.h"
#include "spectrum/profile.h"
#include "text/format.h"

namespace serve {

// Prepares a measured trace for the peak finder and runs it on parts of that trace. line_spectrum
// settles the quantity, scale and noise from the whole trace, so that lines_in applies the same
// ones to every window it cuts out, and line_method reports them. The trace is pointed to, not
// copied, and must hold at least one value because its extremes are dereferenced.
LineSpectrum line_spectrum(const spectrum::Observed& trace) {
  LineSpectrum out;
  out.trace = &trace;
  const std::vector<double>& y = trace.value;
  const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
  const std::size_t stride = std::max<std::size_t>(1, y.size() / 100000);
  std::vector<double> sample;
  for (std::size_t i = 0; i < y.size(); i += stride) sample.push_back(y[i]);
  // Only the middle element has to be in its sorted place, so a full sort is spared; the
  // reordering touches the sample, not the trace.
  std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 2),
                   sample.end());
  const double median = sample[sample.size() / 2];
  // With a minimum of 0.2, a median of 0.98 and a maximum of 1.0, 0.78 exceeds 0.02 and the lines
  // dip.
  const bool dips = median - *lo > *hi - median;
  out.quantity = dips ? peaks::Quantity::transmittance : peaks::Quantity::absorbance;
  out.scale = dips && *hi > peaks::kPercentLimit ? 0.01 : 1;
  out.noise = out.scale * peaks::noise_sigma(y, peaks::segments_of(trace.nu));
  // Written as a negation so that a NaN noise takes this branch too.
  if (!(out.noise > 0)) {
    // A computed spectrum: its only noise is the rounding of its printed digits, whose
    // step (the smallest change between neighbours) stands in for the noise sigma.
    double step = 0;
    for (std::size_t i = 1; i < y.size(); ++i) {
      const double d = std::fabs(y[i] - y[i - 1]);
      if (d > 0 && (step == 0 || d < step)) step = d;
    }
    out.noise = out.scale * (step > 0 ? step : 1e-9 * (*hi - *lo > 0 ? *hi - *lo : 1));
  }
  return out;
}

std::vector<peaks::Line> lines_in(const LineSpectrum& s, double from, double to,
                                  double temperature) {
  if (!(from < to)) throw qv::Fatal("the range of the lines must run from a smaller wavenumber");
  const std::vector<double>& nu = s.trace->nu;
  const double doppler = spectrum::doppler_hwhm(0.5 * (from + to), temperature, peaks::kWaterMass);
  // The Doppler width is a half width, hence the 2; a range 10 cm-1 wide gets at least 2.5 on each
  // side.
  const double margin = std::max(0.25 * (to - from), 40 * 2 * doppler);
  const auto first = std::lower_bound(nu.begin(), nu.end(), from - margin);
  // Both searches need ascending wavenumbers; starting at first keeps the count from going
  // negative.
  const auto last = std::upper_bound(first, nu.end(), to + margin);
  const auto count = static_cast<std::size_t>(last - first);
  if (count > kMaxLinePoints)
    throw qv::Fatal(
        qv::format("%zu points to measure: at most %zu; narrow the range", count, kMaxLinePoints),
        413);
  if (count < peaks::kMinPoints) return {};
  peaks::Measured part;
  part.nu.assign(first, last);
  const auto at = s.trace->value.begin() + (first - nu.begin());
  part.value.assign(at, at + static_cast<std::ptrdiff_t>(count));
  // Scales the copy only; s.noise already carries the factor.
  if (s.scale != 1)
    for (double& v : part.value) v *= s.scale;
  peaks::Settings settings;
  settings.quantity = s.quantity;
  settings.temperature = temperature;
  settings.noise = s.noise;
  // The part includes the margins, so the finder is told the range actually asked for.
  settings.range_given = true;
  settings.from = from;
  settings.to = to;
  std::vector<peaks::Line> lines = peaks::find_peaks(part, settings).lines;
  // The fits may place a line a little beyond the range that detection held to.
  lines.erase(
      std::remove_if(lines.begin(), lines.end(),
                     [&](const peaks::Line& l) { return l.centre < from || l.centre > to; }),
      lines.end());
  std::sort(lines.begin(), lines.end(),
            [](const peaks::Line& a, const peaks::Line& b) { return a.centre < b.centre; });
  return lines;
}

std::string line_method(const LineSpectrum& s) {
  return qv::format("profile fit (qvpeaks, voigt) of %s %s, noise sigma %.3g",
                    s.quantity == peaks::Quantity::transmittance ? "a" : "an",
                    peaks::quantity_name(s.quantity), s.noise);
}

}  // namespace serve
