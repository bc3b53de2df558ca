// Fits from scattered starts (see starts.h).
#include "fit/starts.h"

#include <algorithm>
#include <cmath>

namespace fit {

namespace {

// Standard normal deviates by the Box-Muller transform of a 64-bit linear congruential
// generator (the multiplier and increment of Knuth's MMIX).
struct Normal {
  std::uint64_t state;
  double uniform() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  }
  double next() {
    const double u = uniform(), v = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

}  // namespace

StartsCheck fits_from_scattered_starts(const FitResult& fit, const Layout& layout,
                                       const std::vector<Observation>& obs,
                                       const FitOptions& options, int n, std::uint64_t seed) {
  StartsCheck c;
  c.best = fit;
  Normal g{seed};
  FitOptions o = options;
  o.progress = nullptr;
  o.use = fit.used;
  bool any = false;
  for (int k = 0; k < n; ++k) {
    Model start = fit.fitted;
    for (std::size_t f = 0; f < fit.free.size(); ++f)
      set_constant(start, layout, fit.free[f], fit.value[f] + fit.error[f] * g.next());
    FitResult r;
    try {
      r = run_fit(start, layout, fit.free, obs, o);
    } catch (const std::exception&) {
      ++c.starts;  // a start whose levels cannot be computed: not converged
      continue;
    }
    ++c.starts;
    if (!r.converged) continue;
    ++c.converged;
    c.lowest_chi2 = any ? std::min(c.lowest_chi2, r.chi2) : r.chi2;
    c.highest_chi2 = any ? std::max(c.highest_chi2, r.chi2) : r.chi2;
    any = true;
    const double tolerance = 1e-6 * fit.chi2;
    bool close = std::fabs(r.chi2 - fit.chi2) <= tolerance;
    for (std::size_t f = 0; close && f < fit.free.size(); ++f)
      close = std::fabs(r.value[f] - fit.value[f]) <= 0.1 * fit.error[f];
    if (close) {
      ++c.same;
    } else if (r.chi2 < fit.chi2 - tolerance) {
      ++c.lower;
      if (r.chi2 < c.best.chi2) {
        c.best = std::move(r);
        c.best.start = fit.start;  // the start of the whole fit
        c.improved = true;
      }
    }
  }
  return c;
}

}  // namespace fit
