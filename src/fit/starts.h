// Fits from scattered starts: whether a fit's minimum is the one its neighbourhood leads
// to. A fit that ends in a local minimum can look converged and well determined (small
// errors, nothing ill-determined); fits started from its constants moved by a few
// standard errors find the same minimum, or a lower one, or several.
#pragma once

#include <cstdint>
#include <vector>

#include "fit/fit.h"

namespace fit {

struct StartsCheck {
  int starts = 0;                            // fits made
  int converged = 0;                         // of them, converged
  int same = 0;                              // converged to the minimum of the fit checked
  int lower = 0;                             // converged to a lower chi-square
  double lowest_chi2 = 0, highest_chi2 = 0;  // of the converged ones
  bool improved = false;                     // `best` is a start's fit with a lower chi-square
  FitResult best;  // the fit checked, or the start's fit of the lowest chi-square
};

// `n` fits of the free constants of `fit` (a result of run_fit from `start`, whose other
// constants stay as they are), each started from the fitted constants, each moved by its
// standard error times a standard normal deviate (Box-Muller on a fixed 64-bit linear
// congruential generator seeded by `seed`: the same starts on every machine). A start's
// minimum is the same when its chi-square agrees to 1e-6 relative and every constant
// to a tenth of its standard error; lower when its chi-square is lower by more than that.
StartsCheck fits_from_scattered_starts(const FitResult& fit, const Layout& layout,
                                       const std::vector<Observation>& obs,
                                       const FitOptions& options, int n, std::uint64_t seed = 1);

}  // namespace fit
