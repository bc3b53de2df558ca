// The derivative of the levels with respect to beta of the G-function model where beta is
// so near its least value, -1/J^2 (below which 1 + beta K^2 < 0 at K = J and G(K) is not
// defined), that the central difference would reach below it: the fit takes a smaller
// step there, and the derivative is that of the energies, instead of a NaN that stops
// the fit ("Residual and Jacobian evaluation failed").
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fit/derivatives.h"
#include "levels/engine.h"

namespace {

// One a-state of water-like constants, G-functions, 39 constants, beta at `beta`.
levels::StateSet one_state(double beta) {
  levels::StateSet set;
  set.model = 3;
  set.nva = 1;
  set.numb_diag = 39;
  set.numb_res = 9;
  set.x.assign(39, 0.0);
  const double constants[] = {3657.05, 27.12,   14.30,   9.10,    0.0307,
                              -0.0056, 0.00124, 0.00125, 0.000505};
  for (int i = 0; i < 9; ++i) set.x[static_cast<std::size_t>(i)] = constants[i];
  set.x[38] = beta;
  return set;
}

TEST(BetaNearItsLeastValue, DerivativeIsFiniteAndThatOfTheEnergies) {
  const int j = 4;
  // 1 + beta J^2 = 5e-5: defined, but beta - 1e-4 |beta| is not.
  const double beta = -(1.0 - 5e-5) / (j * j);
  const levels::StateSet set = one_state(beta);
  const levels::Levels lv = levels::compute_levels(set, j, true);
  // The forward difference of the energies, with a step far below the distance to the
  // edge: dE/dbeta to about 1e-3 relative where the curvature is that of
  // sqrt(1 + beta K^2) near 0.
  levels::StateSet up = set;
  const double h = 1e-9 * std::fabs(beta);
  up.x[38] = beta + h;
  const std::vector<double> e_up = levels::compute_levels(up, j, false).energy;
  fit::BlockDerivatives tables[4];
  for (int b = 0; b < 4; ++b) {
    tables[b] = fit::BlockDerivatives(set, j, levels::symmetry_block(j, 1, 0, b + 1), {38});
    tables[b].update(set);
  }
  for (std::size_t r = 0; r < lv.energy.size(); ++r) {
    double got = 0;
    tables[lv.block[r] - 1].derivatives(lv.vectors[r], &got);
    const double want = (e_up[r] - lv.energy[r]) / h;
    ASSERT_TRUE(std::isfinite(got)) << "row " << r;
    EXPECT_NEAR(got, want, 2e-3 * std::fabs(want) + 1e-6) << "row " << r;
  }
}

}  // namespace
