// State sets of the double-precision engine from the run state.
#include "driver/statesets.h"

#include "driver/runstate.h"

namespace qv {

levels::StateSet upper_state_set(const BandSystem& st) {
  levels::StateSet s;
  s.model = st.model;
  s.nva = st.nva;
  s.nvb = st.nvb;
  s.numb_diag = st.numb_diag;
  s.numb_res = st.numb_res;
  // A negative nxu counts as zero, giving an empty vector; nxu must not exceed the length of xu.
  s.x.assign(st.xu.begin(), st.xu.begin() + (st.nxu > 0 ? st.nxu : 0));
  return s;
}

levels::StateSet ground_state_set(const BandSystem& st) {
  levels::StateSet s;
  s.model = st.ground_model > 0 ? st.ground_model : 1;
  s.nva = 1;
  s.nvb = 0;
  // The count follows the same test as the model, so the two stay paired.
  s.numb_diag = st.ground_model > 0 ? st.ground_constants : st.numb_diag;
  s.numb_res = st.numb_res;
  const int n = s.numb_diag > 0 ? s.numb_diag : 0;
  s.x.assign(static_cast<std::size_t>(n), 0.0);
  // Stops at the shorter length: with 60 constants and the 50 of x0, values 50 to 59 keep the 0.0
  // assigned above.
  for (int i = 0; i < n && i < kX0; ++i) s.x[i] = st.x0[i];
  return s;
}

}  // namespace qv
