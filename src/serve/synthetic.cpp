// The synthetic spectrum of the predictions.
#include "serve/synthetic.h"

#include <algorithm>

#include "text/format.h"

namespace serve {

// Turns predicted lines into a spectrum ready to draw. The lines are sorted by wavenumber and the
// settings completed, then the conditions are worked out from settings and configuration, and the
// spectrum is computed from both. The wavenumbers and the trace index are derived from that result
// last, so they match its grid and values.
Synthetic synthesise(const qv::BandSystem& st, const std::vector<band::Line>& lines,
                     spectrum::SpectrumSettings s, const std::vector<double>* measured, int jobs) {
  std::vector<spectrum::ListedLine> listed;
  listed.reserve(lines.size());
  for (const band::Line& l : lines) listed.push_back({l.nu, l.intensity, -1});
  std::stable_sort(
      listed.begin(), listed.end(),
      [](const spectrum::ListedLine& a, const spectrum::ListedLine& b) { return a.nu < b.nu; });
  // Two points are the least that give a step; with fewer, the division below would be by zero.
  const bool spans = measured != nullptr && measured->size() >= 2;
  if (spans && !s.step.set) {
    // The measured spectrum's mean step, so that the two traces share their sampling.
    const double step =
        (measured->back() - measured->front()) / static_cast<double>(measured->size() - 1);
    // A measured range 2000 to 2010 with 101 points gives 10 / 100 = 0.1. The text beside the
    // number has only six significant digits.
    s.step = {true, step, qv::format("%g", step)};
  }
  s.jobs = jobs;
  s.words = spectrum::Words::keywords;
  Synthetic out;
  out.conditions = spectrum::spectrum_conditions(s, spectrum::configured_spectrum(st.iatr, st.rest),
                                                 static_cast<double>(st.t));
  out.spectrum =
      spectrum::compute_spectrum(listed, s, out.conditions, spans ? measured : nullptr, {}, 0);
  const spectrum::Grid& g = out.spectrum.grid;
  out.nu.resize(static_cast<std::size_t>(g.points));
  for (long i = 0; i < g.points; ++i) out.nu[static_cast<std::size_t>(i)] = g.at(i);
  out.index = index_trace(out.spectrum.values);
  const spectrum::Quantity q = out.conditions.quantity;
  out.quantity = q == spectrum::Quantity::intensity    ? "intensity"
                 : q == spectrum::Quantity::absorption ? "absorption"
                                                       : "transmittance";
  return out;
}

}  // namespace serve
