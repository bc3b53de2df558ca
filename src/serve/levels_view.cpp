// Levels, their state mixing and the observed levels of one upper state.
#include "serve/levels_view.h"

#include <map>
#include <stdexcept>
#include <string>

#include "error/fatal.h"
#include "levels/divergence.h"

namespace serve {

namespace {

// Ka and Kc of the level of J with tau = Ka - Kc (the order of the engine's level
// table): Ka + Kc is J when J + tau is even, J + 1 otherwise.
void labels_of_tau(int j, int tau, int& ka, int& kc) {
  ka = (j + tau + 1) / 2;
  kc = ka - tau;
}

levels::Levels levels_of(const levels::StateSet& set, int j, bool vectors) {
  const std::string refused = levels::levels_refusal(set, j);
  if (!refused.empty()) throw qv::Fatal("the levels of J = " + std::to_string(j) + ": " + refused);
  try {
    return levels::compute_levels(set, j, vectors);
  } catch (const std::invalid_argument& e) {
    throw qv::Fatal("the levels of J = " + std::to_string(j) + ": " + e.what());
  }
}

}  // namespace

double half_b_plus_c(const std::vector<double>& x, int nv, int state) {
  const auto at = [&](int index) { return x[static_cast<std::size_t>(index * nv + state - 1)]; };
  return 0.5 * (at(2) + at(3));
}

StateLevels state_levels(const fit::Model& model, int state, int jfirst, int jlast,
                         const std::vector<fit::Observation>& obs) {
  const levels::StateSet& upper = model.upper;
  const int nv = upper.nv();
  if (state < 1 || state > nv)
    throw qv::Fatal("state " + std::to_string(state) + " is not an upper state of the band file");
  if (jfirst < 0 || jfirst > jlast)
    throw qv::Fatal("the J range " + std::to_string(jfirst) + ".." + std::to_string(jlast) +
                    " must run upwards from 0 or more");
  StateLevels out;
  out.state = state;
  out.jfirst = jfirst;
  out.jlast = jlast;
  const std::vector<levels::DivergenceBound> bounds = levels::divergence_bounds(upper);
  for (int j = jfirst; j <= jlast; ++j) {
    const levels::Levels lv = levels_of(upper, j, true);
    for (int tau = -j; tau <= j; ++tau) {
      const std::size_t row = static_cast<std::size_t>((2 * j + 1) * (state - 1) + j + tau);
      CalculatedLevel c;
      c.j = j;
      labels_of_tau(j, tau, c.ka, c.kc);
      c.energy = lv.energy[row];
      c.divergent =
          levels::level_diverges(c.energy, j, bounds[static_cast<std::size_t>(state - 1)]);
      c.mixing.assign(static_cast<std::size_t>(nv), 0.0);
      const std::vector<levels::BasisFunction>& basis = lv.blocks[lv.block[row] - 1].basis;
      const std::vector<double>& psi = lv.vectors[row];
      for (std::size_t i = 0; i < basis.size(); ++i)
        c.mixing[static_cast<std::size_t>(basis[i].state - 1)] += psi[i] * psi[i];
      out.levels.push_back(std::move(c));
    }
  }

  // The ground-state levels, and the observed term values of some of them.
  std::map<fit::LevelLabel, double> ground_obs;
  for (const fit::Observation& o : obs)
    if (!o.is_line && o.upper.state == 0) ground_obs.emplace(o.upper, o.value);
  std::map<fit::LevelLabel, double> ground_calc;
  for (int j = std::max(0, jfirst - 1); j <= jlast + 1; ++j) {
    const levels::Levels lv = levels_of(model.ground, j, false);
    for (int tau = -j; tau <= j; ++tau) {
      GroundLevel g;
      g.j = j;
      labels_of_tau(j, tau, g.ka, g.kc);
      g.calc = lv.energy[static_cast<std::size_t>(j + tau)];
      const fit::LevelLabel label{0, j, g.ka, g.kc};
      ground_calc[label] = g.calc;
      const auto seen = ground_obs.find(label);
      if (seen != ground_obs.end()) {
        g.observed = true;
        g.obs = seen->second;
      }
      out.ground.push_back(g);
    }
  }

  for (std::size_t i = 0; i < obs.size(); ++i) {
    const fit::Observation& o = obs[i];
    if (o.is_intensity) continue;  // an intensity places no level
    if (!o.is_line) {
      if (o.upper.state != state || o.upper.j < jfirst || o.upper.j > jlast) continue;
      ObservedLevel l;
      l.level = o.upper;
      l.sigma = o.sigma;
      l.index = i;
      l.energy = o.value;
      out.observed.push_back(l);
      continue;
    }
    // A line gives its upper level as its wavenumber plus its lower level; a blend, each of
    // its transitions' (the one peak for all of them).
    std::vector<fit::Transition> transitions{{o.upper, o.lower}};
    transitions.insert(transitions.end(), o.blend.begin(), o.blend.end());
    for (const fit::Transition& t : transitions) {
      if (t.upper.state != state || t.upper.j < jfirst || t.upper.j > jlast) continue;
      ObservedLevel l;
      l.level = t.upper;
      l.sigma = o.sigma;
      l.index = i;
      l.from_line = true;
      l.lower = t.lower;
      l.nu = o.value;
      const auto seen = ground_obs.find(t.lower);
      l.lower_observed = seen != ground_obs.end();
      if (l.lower_observed) {
        l.lower_energy = seen->second;
      } else {
        // A lower level outside J'' = J' - 1 .. J' + 1 is no line of an allowed
        // transition; it is computed all the same.
        const auto calc = ground_calc.find(t.lower);
        l.lower_energy =
            calc != ground_calc.end()
                ? calc->second
                : levels_of(model.ground, t.lower.j, false)
                      .energy[static_cast<std::size_t>(t.lower.j + t.lower.ka - t.lower.kc)];
      }
      l.energy = l.nu + l.lower_energy;
      out.observed.push_back(l);
    }
  }
  return out;
}

}  // namespace serve
