// Uncertainties of predictions (see predictions.h).
#include "fit/predictions.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "cli/parallel.h"
#include "fit/derivatives.h"

namespace fit {

// Turns the covariance of fitted constants into uncertainties of levels and lines. Gradients come
// first: the constructor computes the levels of each requested J in parallel, differentiates them
// here and stores one table per J, upper and ground apart. The sigma methods then look up a row
// and put it through the quadratic form with the covariance. Those lookups change nothing, so they
// can run from several threads once construction is done. A separate check compares the
// covariance's constants with the model's.
std::vector<std::vector<double>> level_gradients(const levels::StateSet& set, bool ground,
                                                 const levels::Levels& lv, const Layout& layout,
                                                 const Covariance& c) {
  const std::size_t n = c.constants.size();
  std::vector<int> positions, index;  // of the constants of this calculation
  for (std::size_t k = 0; k < n; ++k)
    if (c.constants[k].in_levels(ground)) {
      // positions and index run in parallel: entry k of the derivatives belongs to column index[k]
      // of the full gradient. Columns of the other calculation's constants keep their initial 0.
      positions.push_back(vector_position(layout, c.constants[k]));
      index.push_back(static_cast<int>(k));
    }
  std::vector<std::vector<double>> out(lv.energy.size(), std::vector<double>(n, 0.0));
  if (positions.empty()) return out;
  std::vector<double> d(positions.size());
  for (int b = 0; b < 4; ++b) {
    BlockDerivatives tables;
    bool made = false;
    for (std::size_t r = 0; r < lv.energy.size(); ++r) {
      if (lv.block[r] != b + 1) continue;
      // Derivative tables are built at the first row found in a block and reused for its other
      // rows, so a block without rows costs nothing. Row block numbers start at 1, array indices
      // at 0.
      if (!made) {
        tables = BlockDerivatives(set, lv.j, lv.blocks[b], positions);
        tables.update(set);
        made = true;
      }
      tables.derivatives(lv.vectors[r], d.data());
      for (std::size_t k = 0; k < positions.size(); ++k)
        out[r][static_cast<std::size_t>(index[k])] = d[k];
    }
  }
  return out;
}

double predicted_sigma(const std::vector<double>& g, const Covariance& c) {
  const std::size_t n = c.constants.size();
  double s = 0;
  for (std::size_t a = 0; a < n; ++a) {
    if (g[a] == 0) continue;
    double row = 0;
    for (std::size_t b = 0; b < n; ++b) row += c.matrix[a * n + b] * g[b];
    s += g[a] * row;
  }
  // Rounding can leave a sum that should be zero slightly negative, and sqrt would then give NaN.
  return std::sqrt(std::max(0.0, s));
}

namespace {

// The row of level (state v from 1, J, Ka, Kc) in the level table of J.
std::size_t row_of(int v, int j, int ka, int kc) {
  // Within a state, Ka - Kc orders the 2J+1 levels from -J to J. For J = 2, state 1, label (1,1)
  // gives row 0 + 2 + 1 - 1 = 2; state 2 starts at row 5.
  return static_cast<std::size_t>((2 * j + 1) * (v - 1) + j + ka - kc);
}

}  // namespace

PredictionGradients::PredictionGradients(const Model& model, const Layout& layout,
                                         const Covariance& c, const std::vector<int>& upper_j,
                                         const std::vector<int>& ground_j, int jobs)
    : covariance_(c) {
  std::vector<std::pair<bool, int>> tasks;
  for (int j : upper_j) tasks.push_back({false, j});
  for (int j : ground_j) tasks.push_back({true, j});
  std::vector<std::vector<std::vector<double>>> done(tasks.size());
  cli::parallel_for(static_cast<int>(tasks.size()), jobs, [&](int k, int) {
    const auto [is_ground, j] = tasks[static_cast<std::size_t>(k)];
    const levels::StateSet& set = is_ground ? model.ground : model.upper;
    // Each task writes its own preallocated slot, so no lock is needed; the maps are filled
    // afterwards on one thread.
    done[static_cast<std::size_t>(k)] =
        level_gradients(set, is_ground, levels::compute_levels(set, j, true), layout, c);
  });
  for (std::size_t k = 0; k < tasks.size(); ++k)
    (tasks[k].first ? ground_ : upper_)[tasks[k].second] = std::move(done[k]);
}

const std::vector<double>* PredictionGradients::gradient(bool ground, int state, int j, int ka,
                                                         int kc) const {
  const auto& table = ground ? ground_ : upper_;
  const auto it = table.find(j);
  if (it == table.end()) return nullptr;
  const std::size_t row = row_of(ground ? 1 : state, j, ka, kc);
  // The pointer refers into the stored table and lives as long as this object.
  return row < it->second.size() ? &it->second[row] : nullptr;
}

double PredictionGradients::upper_sigma(int state, int j, int ka, int kc) const {
  const auto* g = gradient(false, state, j, ka, kc);
  return g ? predicted_sigma(*g, covariance_) : 0;
}

double PredictionGradients::ground_sigma(int j, int ka, int kc) const {
  const auto* g = gradient(true, 1, j, ka, kc);
  return g ? predicted_sigma(*g, covariance_) : 0;
}

double PredictionGradients::line_sigma(const band::Line& l) const {
  const auto* gu = gradient(false, l.state, l.ju, l.kau, l.kcu);
  const auto* gl = gradient(true, 1, l.jl, l.kal, l.kcl);
  if (!gu || !gl) return 0;
  std::vector<double> g(gu->size());
  // Subtracting before the quadratic form keeps the correlations between upper and ground
  // constants. Sigmas of 0.3 and 0.4 combine to 0.5 only when the two levels' errors are
  // uncorrelated.
  for (std::size_t k = 0; k < g.size(); ++k) g[k] = (*gu)[k] - (*gl)[k];
  return predicted_sigma(g, covariance_);
}

std::vector<std::string> covariance_mismatches(const Model& model, const Layout& layout,
                                               const Covariance& c) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < c.constants.size(); ++k) {
    const double v = constant_value(model, layout, c.constants[k]);
    // The band file's moments are read in single precision: a fitted moment comes back
    // within half a float's last place.
    const double tolerance = c.constants[k].is_moment() ? 1e-7 : 1e-12;
    // The strict comparison lets two zeros agree, since both sides are then 0.
    if (std::fabs(v - c.values[k]) > tolerance * std::max(std::fabs(v), std::fabs(c.values[k])))
      out.push_back(choice_name(c.constants[k]));
  }
  return out;
}

}  // namespace fit
