// Uncertainties of predictions (see predictions.h).
#include "fit/predictions.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "cli/parallel.h"
#include "fit/derivatives.h"

namespace fit {

std::vector<std::vector<double>> level_gradients(const levels::StateSet& set, bool ground,
                                                 const levels::Levels& lv, const Layout& layout,
                                                 const Covariance& c) {
  const std::size_t n = c.constants.size();
  std::vector<int> positions, index;  // of the constants of this calculation
  for (std::size_t k = 0; k < n; ++k)
    if (c.constants[k].is_ground() == ground) {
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
  return std::sqrt(std::max(0.0, s));
}

namespace {

// The row of level (state v from 1, J, Ka, Kc) in the level table of J.
std::size_t row_of(int v, int j, int ka, int kc) {
  return static_cast<std::size_t>((2 * j + 1) * (v - 1) + j + ka - kc);
}

}  // namespace

BandSigmas band_sigmas(const Model& model, const Layout& layout, const Covariance& c,
                       const band::Result& result, int jobs) {
  // The J values of each calculation, and their gradients.
  std::map<int, std::vector<std::vector<double>>> upper, ground;
  for (const band::Level& l : result.levels) upper[l.j];
  for (const band::Level& l : result.ground) ground[l.j];
  for (const band::Line& l : result.lines) {
    upper[l.ju];
    ground[l.jl];
  }
  std::vector<std::pair<bool, int>> tasks;
  for (const auto& kv : upper) tasks.push_back({false, kv.first});
  for (const auto& kv : ground) tasks.push_back({true, kv.first});
  std::vector<std::vector<std::vector<double>>> done(tasks.size());
  cli::parallel_for(static_cast<int>(tasks.size()), jobs, [&](int k, int) {
    const auto [is_ground, j] = tasks[static_cast<std::size_t>(k)];
    const levels::StateSet& set = is_ground ? model.ground : model.upper;
    done[static_cast<std::size_t>(k)] =
        level_gradients(set, is_ground, levels::compute_levels(set, j, true), layout, c);
  });
  for (std::size_t k = 0; k < tasks.size(); ++k)
    (tasks[k].first ? ground : upper)[tasks[k].second] = std::move(done[k]);

  BandSigmas out;
  for (const band::Level& l : result.levels)
    out.levels.push_back(predicted_sigma(upper[l.j][row_of(l.state, l.j, l.ka, l.kc)], c));
  for (const band::Level& l : result.ground)
    out.ground.push_back(predicted_sigma(ground[l.j][row_of(1, l.j, l.ka, l.kc)], c));
  std::vector<double> g(c.constants.size());
  for (const band::Line& l : result.lines) {
    const auto& gu = upper[l.ju][row_of(l.state, l.ju, l.kau, l.kcu)];
    const auto& gl = ground[l.jl][row_of(1, l.jl, l.kal, l.kcl)];
    for (std::size_t k = 0; k < g.size(); ++k) g[k] = gu[k] - gl[k];
    out.lines.push_back(predicted_sigma(g, c));
  }
  return out;
}

std::vector<std::string> covariance_mismatches(const Model& model, const Layout& layout,
                                               const Covariance& c) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < c.constants.size(); ++k) {
    const double v = constant_value(model, layout, c.constants[k]);
    if (std::fabs(v - c.values[k]) > 1e-12 * std::max(std::fabs(v), std::fabs(c.values[k])))
      out.push_back(choice_name(c.constants[k]));
  }
  return out;
}

}  // namespace fit
