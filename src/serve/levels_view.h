// The levels of one upper state as the Levels and Check panels of qvassign show them:
// the calculated term values with the weight of each vibrational state in their
// eigenvectors (the state mixing, where perturbations show), the ground-state levels,
// and the upper levels that the observations give (term values, and lines plus the
// energy of their lower level).
#pragma once

#include <vector>

#include "fit/fit.h"

namespace serve {

// A calculated level of the chosen state: energy in cm-1 and, for each upper state
// 1..nv, the share of its eigenvector on that state's basis functions (sum of the
// squared components; the shares add up to 1).
struct CalculatedLevel {
  int j = 0, ka = 0, kc = 0;
  double energy = 0;           // cm-1
  bool divergent = false;      // levels::level_diverges: not a level to compare with
  std::vector<double> mixing;  // nv shares, state 1 first
};

// A ground-state level: calculated, and observed when the observations hold its term
// value (the first of them, when there are several).
struct GroundLevel {
  int j = 0, ka = 0, kc = 0;
  double calc = 0;  // cm-1
  bool observed = false;
  double obs = 0;  // cm-1
};

// An upper level given by one observation: its term value, or the line's wavenumber plus
// the energy of its lower level, the observed term value of that level when the
// observations hold one, else the calculated one.
struct ObservedLevel {
  fit::LevelLabel level;  // of the chosen state
  double energy = 0;      // cm-1
  double sigma = 0;       // of the observation, cm-1
  bool from_line = false;
  fit::LevelLabel lower;    // a line's lower level (state 0)
  double nu = 0;            // a line's wavenumber, cm-1
  double lower_energy = 0;  // cm-1
  bool lower_observed = false;
  std::size_t index = 0;  // of the observation in the list given
};

struct StateLevels {
  int state = 0;
  int jfirst = 0, jlast = 0;
  std::vector<CalculatedLevel> levels;  // J ascending, then Ka - Kc ascending
  std::vector<GroundLevel> ground;      // J = max(0, jfirst - 1) .. jlast + 1
  std::vector<ObservedLevel> observed;  // in the order of the observations, J in range
};

// The levels of upper state `state` (1..nv) for J = jfirst..jlast from `model` by the
// double-precision engine (eigenvectors included), the ground-state levels that lines
// of those J reach, and the levels of the state that `obs` gives (term values, and the
// upper levels of lines: each transition of a blend at the blend's wavenumber; an
// intensity gives none). Throws qv::Fatal
// (status 1) for a state outside 1..nv, a backward range or one below 0, or levels that
// the engine refuses (levels::levels_refusal's reason).
StateLevels state_levels(const fit::Model& model, int state, int jfirst, int jlast,
                         const std::vector<fit::Observation>& obs);

// (B + C) / 2 of state `state` (1..nv) in the upper-state vector x of a set with nv
// states (B and C: constants 2 and 3), cm-1: the rigid part of the levels that a plot of
// reduced term values E - (B + C)/2 J(J + 1) takes away.
double half_b_plus_c(const std::vector<double>& x, int nv, int state);

}  // namespace serve
