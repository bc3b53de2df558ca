// The model of a fit: the two level calculations and the constants in them (fit.h).
#include "fit/fit.h"

namespace fit {

// Gathers the constants and sizes of a fit into two level sets, and later reads or changes one
// constant by its place in them. The counts come from a Layout, so layout_of runs before model_of,
// and model_of builds on make_model and then fills in the intensity data. A constant is found
// through vector_position, so the Layout passed to the accessors must be the one the model was
// built with.
Model make_model(const Layout& layout, const std::vector<double>& upper,
                 const std::vector<double>& ground) {
  Model m;
  m.upper.model = layout.model;
  m.upper.nva = layout.nva;
  m.upper.nvb = layout.nvb;
  m.upper.numb_diag = layout.numb_diag;
  m.upper.numb_res = layout.numb_res;
  m.upper.x = upper;
  // Each state has numb_diag constants and each pair of states numb_res: 3 states with 10 and 4
  // give 30 + 12 = 42. A shorter vector is filled up with zeros, a longer one cut.
  const std::size_t nxu = static_cast<std::size_t>(
      layout.numb_diag * layout.nv() + layout.numb_res * layout.nv() * (layout.nv() - 1) / 2);
  m.upper.x.resize(nxu, 0.0);
  m.ground.model = layout.ground_model;
  m.ground.nva = 1;
  m.ground.nvb = 0;
  m.ground.numb_diag = layout.ground_numb_diag();
  m.ground.numb_res = layout.numb_res;
  m.ground.x = ground;
  m.ground.x.resize(static_cast<std::size_t>(m.ground.numb_diag), 0.0);
  m.band.moments.assign(static_cast<std::size_t>(16 * layout.nv()), 0.0);
  return m;
}

Layout layout_of(const qv::BandSystem& st) {
  Layout layout;
  layout.nva = st.nva;
  layout.nvb = st.nvb;
  layout.numb_diag = st.numb_diag;
  layout.numb_res = st.numb_res;
  layout.model = st.model;
  // Without a ground model of its own, the ground state falls back to model 1 and ground_diag
  // stays 0.
  layout.ground_count = st.ground_model > 0 ? st.ground_constants : qv::kX0Read;
  layout.ground_model = st.ground_model > 0 ? st.ground_model : 1;
  layout.ground_diag = st.ground_model > 0 ? st.ground_constants : 0;
  layout.moments_per_band = st.SymType == 1 ? 16 : 8;
  return layout;
}

Model model_of(const qv::BandSystem& st, const Layout& layout) {
  Model m = make_model(layout, std::vector<double>(st.xu.begin(), st.xu.begin() + st.nxu),
                       std::vector<double>(st.x0, st.x0 + layout.ground_count));
  const std::size_t slots = static_cast<std::size_t>(qv::kSlotsPerBand) * st.nv;
  m.band.moments.assign(slots, 0.0);
  // Slots beyond the end of dimom keep the zero assigned above.
  for (std::size_t k = 0; k < slots && k < st.dimom.size(); ++k)
    m.band.moments[k] = static_cast<double>(st.dimom[k]);
  m.band.temperature = static_cast<double>(st.t);
  m.band.partition = static_cast<double>(st.stsum);
  m.band.gt = static_cast<double>(st.gt);
  m.band.gt1 = static_cast<double>(st.gt1);
  m.band.sym_type = st.SymType;
  return m;
}

double constant_value(const Model& m, const Layout& layout, const Constant& c) {
  // Moments are bounds-checked by at(); the level vectors below are not, so the position must lie
  // within them.
  if (c.is_moment()) return m.band.moments.at(static_cast<std::size_t>(vector_position(layout, c)));
  const auto& x = c.is_ground() ? m.ground.x : m.upper.x;
  return x[static_cast<std::size_t>(vector_position(layout, c))];
}

void set_constant(Model& m, const Layout& layout, const Constant& c, double value) {
  if (c.is_moment()) {
    m.band.moments.at(static_cast<std::size_t>(vector_position(layout, c))) = value;
    return;
  }
  auto& x = c.is_ground() ? m.ground.x : m.upper.x;
  x[static_cast<std::size_t>(vector_position(layout, c))] = value;
}

}  // namespace fit
