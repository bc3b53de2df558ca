// State sets of the double-precision engine from the run state.
#include "driver/statesets.h"

#include "driver/runstate.h"

namespace qv {

levels::StateSet upper_state_set() {
  levels::StateSet s;
  s.model = model;
  s.nva = nva;
  s.nvb = nvb;
  s.numb_diag = numb_diag;
  s.numb_res = numb_res;
  s.x.assign(xu, xu + (nxu > 0 ? nxu : 0));
  return s;
}

levels::StateSet ground_state_set() {
  levels::StateSet s;
  s.model = 1;
  s.nva = 1;
  s.nvb = 0;
  s.numb_diag = numb_diag;
  s.numb_res = numb_res;
  const int n = numb_diag > 0 ? numb_diag : 0;
  s.x.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n && i < kX0; ++i) s.x[i] = x0[i];
  return s;
}

}  // namespace qv
