// Divergent levels: below the lowest level of J = 0 by more than a bound, or not finite.
#include "driver/divergence.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "levels/kwan.h"

namespace qv {

namespace {

// Lowest of the nstates levels of J = 0 (one per state: J = 0 has a single level).
double lowest_of_j0(int model, int nva, int nvb, const double* x) {
  std::vector<double> e(levels::kRows);
  auto vec = std::make_unique<float[][levels::kComp]>(levels::kRows);
  levels::kwan(model, 0, nva, nvb, 1, x, e.data(), vec.get());
  const int n = nva + nvb;
  double lowest = e[0];
  for (int v = 1; v < n; ++v) lowest = std::min(lowest, e[v]);
  return lowest;
}

}  // namespace

bool level_diverges(double energy, double lowest_j0) {
  return !std::isfinite(energy) || energy < lowest_j0 - kDivergenceBound;
}

double lowest_upper_j0(int model, int nva, int nvb, const double* xu) {
  return lowest_of_j0(model, nva, nvb, xu);
}

double lowest_ground_j0(const double* x0) { return lowest_of_j0(1, 1, 0, x0); }

}  // namespace qv
