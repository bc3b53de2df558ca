// Divergent levels: below the lowest level of J = 0 by more than a bound, or not finite.
#include "driver/divergence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/runstate.h"
#include "levels/kwan.h"

namespace qv {

namespace {

// Lowest of the nstates levels of J = 0 (one per state: J = 0 has a single level).
double lowest_of_j0(int model, int nva, int nvb, const double* x, int numb_diag, int numb_res,
                    double* e, float (*vec)[levels::kComp], int dirty_rows) {
  levels::kwan(model, 0, nva, nvb, 1, x, numb_diag, numb_res, e, vec, dirty_rows);
  const int n = nva + nvb;
  // Starts from e[0], so at least one state is required; with a single state the loop does not
  // run. A NaN in a later e[v] compares false in std::min and is passed over.
  double lowest = e[0];
  for (int v = 1; v < n; ++v) lowest = std::min(lowest, e[v]);
  return lowest;
}

// Uses scratch tables of its own that are freed on return; the eigenvector table is new, hence 0
// dirty rows.
double lowest_of_j0(int model, int nva, int nvb, const double* x, int numb_diag, int numb_res) {
  std::vector<double> e(levels::kRows);
  EigenvectorTable vec;  // zero pages: kwan touches only the rows of J = 0
  return lowest_of_j0(model, nva, nvb, x, numb_diag, numb_res, e.data(), vec, 0);
}

}  // namespace

double lowest_upper_j0(int model, int nva, int nvb, const double* xu, int numb_diag, int numb_res,
                       double* e, float (*vec)[levels::kComp], int dirty_rows) {
  return lowest_of_j0(model, nva, nvb, xu, numb_diag, numb_res, e, vec, dirty_rows);
}

double lowest_ground_j0(const double* x0, int numb_diag, int numb_res, double* e,
                        float (*vec)[levels::kComp], int dirty_rows) {
  // Model 1 with one a-state and no b-state makes n = 1, so the result is simply e[0].
  return lowest_of_j0(1, 1, 0, x0, numb_diag, numb_res, e, vec, dirty_rows);
}

bool level_diverges(double energy, double lowest_j0) {
  // The finiteness test is needed because a NaN compares false with the bound. With lowest_j0 = 0,
  // -100.5 diverges but exactly -100 does not.
  return !std::isfinite(energy) || energy < lowest_j0 - kDivergenceBound;
}

double lowest_upper_j0(int model, int nva, int nvb, const double* xu, int numb_diag, int numb_res) {
  return lowest_of_j0(model, nva, nvb, xu, numb_diag, numb_res);
}

double lowest_ground_j0(const double* x0, int numb_diag, int numb_res) {
  return lowest_of_j0(1, 1, 0, x0, numb_diag, numb_res);
}

std::string divergence_warning(int j, int nv, const double* e_upper, double upper_j0,
                               const double (*e_ground)[500], double ground_j0, int infinite) {
  char text[300];
  // Labels a level J Ka Kc from tau: J = 2, tau = -1 gives ka = (2 - 1 + 1) / 2 = 1 and kc = 1 + 1
  // = 2, so "2 1 2". The state number is printed only for v > 0, which leaves the ground state
  // unnumbered.
  auto level = [&](const char* who, int v, int jj, int tau, double e, double j0) {
    const int ka = jj == 0 ? 0 : (jj + tau + 1) / 2, kc = ka - tau;
    char state[32];
    std::snprintf(state, sizeof state, v > 0 ? "%s %d" : "%s", who, v);
    if (!std::isfinite(e))
      std::snprintf(text, sizeof text,
                    "%s, J = %d, level %d %d %d: energy %f is not a finite number", state, jj, jj,
                    ka, kc, e);
    else
      std::snprintf(
          text, sizeof text,
          "%s, J = %d, level %d %d %d: energy %.6f cm-1 lies more than %d cm-1 below the "
          "lowest level of J = 0 (%.6f cm-1): the series of the model diverges; the files "
          "hold the levels as computed",
          state, jj, jj, ka, kc, e, static_cast<int>(kDivergenceBound), j0);
    return std::string(text);
  };
  for (int v = 1; v <= nv; ++v)
    for (int tau = -j; tau <= j; ++tau) {
      // Each state takes 2j + 1 consecutive rows: for j = 2, v = 2, tau = -1 the row is 5 * 1 + 2
      // - 1 = 6.
      const double e = e_upper[(2 * j + 1) * (v - 1) + j + tau];
      if (level_diverges(e, upper_j0)) return level("upper state", v, j, tau, e, upper_j0);
    }
  for (int jl = j - 1; jl <= j + 1; ++jl)
    for (int tau = -jl; tau <= jl && jl >= 0; ++tau) {
      // Row 0 of e_ground is J = j - 1, so jl - j + 1 runs from 0 to 2.
      const double e = e_ground[jl - j + 1][jl + tau];
      if (level_diverges(e, ground_j0)) return level("ground state", 0, jl, tau, e, ground_j0);
    }
  // Reached only when no level diverges, so a divergent level takes precedence over the count of
  // infinite intensities.
  if (infinite > 0) {
    std::snprintf(text, sizeof text,
                  "%d intensit%s written to dif.tmp %s not finite (beyond the single-precision "
                  "range: band moments too large?)",
                  infinite, infinite == 1 ? "y" : "ies", infinite == 1 ? "is" : "are");
    return text;
  }
  return "";
}

}  // namespace qv
