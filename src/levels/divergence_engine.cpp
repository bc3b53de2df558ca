// The divergence references by the double-precision engine, apart from the rest of the
// test so that programs of the single-precision engine alone link without LAPACK.
#include "levels/divergence.h"

namespace levels {

std::vector<DivergenceBound> divergence_bounds(const StateSet& set) {
  const Levels l = compute_levels(set, 0, false);
  return divergence_bounds_of(l.energy.data(), set.x.data(), set.nv(), set.numb_diag);
}

}  // namespace levels
