// Derivative matrices of the free constants (see derivatives.h).
//
// The elements of a block are listed once, in the order of the upper triangle by columns
// (b ascending, then a ascending up to b), and grouped by the pair of states of the two
// functions; within a group that order stays. A constant's derivative is then the sum
// over its group alone, in the same order as over the whole matrix, so that
// psi^T (dH/dp) psi comes out the same to the last bit as from the full matrix, while
// the work is that of the few elements the constant enters.
#include "fit/derivatives.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace fit {

namespace {

constexpr int kBeta = 38;

// The pair of states (state of a, state of b), a <= b, whose elements a constant enters.
std::pair<int, int> states_of(const levels::StateSet& set, int position) {
  const int nv = set.nv();
  if (position < set.numb_diag * nv) {
    const int v = position % nv + 1;
    return {v, v};
  }
  // Pair blocks in the order (2,1), (3,1), (3,2), (4,1), ...
  const int pair = (position - set.numb_diag * nv) / std::max(1, set.numb_res);
  int v = 2;
  while (pair >= v * (v - 1) / 2) ++v;
  const int vs = pair - (v - 1) * (v - 2) / 2 + 1;
  return {vs, v};
}

// Position of beta of the state whose constant sits at `position`, or -1 when the
// elements the constant enters do not depend on a beta.
int beta_of(const levels::StateSet& set, int position) {
  const int nv = set.nv();
  if (set.model != 3 || set.numb_diag <= kBeta || position >= set.numb_diag * nv) return -1;
  return kBeta * nv + position % nv;
}

}  // namespace

bool is_linear(const levels::StateSet& set, int position) {
  const int nv = set.nv();
  if (position >= set.numb_diag * nv) return true;  // pair constants, every model
  const int index = position / nv;
  if (set.model == 2) return index == 0;  // the term value is added outside the sum
  if (set.model == 3) return index != kBeta;
  return true;
}

BlockDerivatives::BlockDerivatives(const levels::StateSet& set, int j, const levels::Block& block,
                                   const std::vector<int>& positions)
    : j_(j), block_(block), positions_(positions) {
  const auto& basis = block_.basis;
  const int n = static_cast<int>(basis.size());
  std::vector<std::pair<int, int>> at;
  for (int b = 0; b < n; ++b)
    for (int a = 0; a <= b; ++a) {
      const int dk = basis[static_cast<std::size_t>(b)].k - basis[static_cast<std::size_t>(a)].k;
      if (dk <= 2 && dk >= -2) at.push_back({a, b});
    }
  const auto key = [&](const std::pair<int, int>& e) {
    return std::make_pair(basis[static_cast<std::size_t>(e.first)].state,
                          basis[static_cast<std::size_t>(e.second)].state);
  };
  std::stable_sort(at.begin(), at.end(),
                   [&](const auto& x, const auto& y) { return key(x) < key(y); });
  for (const auto& e : at) {
    a_.push_back(e.first);
    b_.push_back(e.second);
  }
  std::size_t size = 0;
  for (int position : positions_) {
    const auto want = states_of(set, position);
    const auto lo = std::lower_bound(at.begin(), at.end(), want,
                                     [&](const auto& e, const auto& w) { return key(e) < w; });
    const auto hi = std::upper_bound(at.begin(), at.end(), want,
                                     [&](const auto& w, const auto& e) { return w < key(e); });
    from_.push_back(static_cast<std::size_t>(lo - at.begin()));
    to_.push_back(static_cast<std::size_t>(hi - at.begin()));
    size += to_.back() - from_.back();
    linear_.push_back(is_linear(set, position));
  }
  offset_.resize(positions_.size());
  std::size_t o = 0;
  for (std::size_t k = 0; k < positions_.size(); ++k) {
    offset_[k] = o;
    o += to_[k] - from_[k];
  }
  values_.assign(size, 0.0);
  built_.assign(positions_.size(), false);
  built_beta_.assign(positions_.size(), 0.0);
  unit_ = set;
  std::fill(unit_.x.begin(), unit_.x.end(), 0.0);
}

void BlockDerivatives::update(const levels::StateSet& set) {
  const int nv = set.nv();
  // The linear same-state constants of each state that need new values, done together.
  std::vector<std::size_t>& batch = batch_;
  for (int v = 1; v <= nv; ++v) {
    batch.clear();
    indices_.clear();
    for (std::size_t k = 0; k < positions_.size(); ++k) {
      const int position = positions_[k];
      if (!linear_[k] || to_[k] == from_[k] || position >= set.numb_diag * nv ||
          position % nv + 1 != v)
        continue;
      const int beta = beta_of(set, position);
      const double beta_now = beta >= 0 ? set.x[static_cast<std::size_t>(beta)] : 0.0;
      if (built_[k] && built_beta_[k] == beta_now) continue;
      batch.push_back(k);
      indices_.push_back(position / nv);
      built_[k] = true;
      built_beta_[k] = beta_now;
    }
    if (batch.empty()) continue;
    // Every constant of the state has the same elements.
    const std::size_t from = from_[batch[0]], count = to_[batch[0]] - from;
    const int n = static_cast<int>(batch.size());
    scratch_.resize(count * batch.size());
    levels::block_same_state_derivatives(set, j_, block_, a_.data() + from, b_.data() + from, count,
                                         indices_.data(), n, scratch_.data());
    for (int c = 0; c < n; ++c) {
      double* out = values_.data() + offset_[batch[static_cast<std::size_t>(c)]];
      for (std::size_t e = 0; e < count; ++e)
        out[e] = scratch_[e * static_cast<std::size_t>(n) + static_cast<std::size_t>(c)];
    }
  }
  for (std::size_t k = 0; k < positions_.size(); ++k) {
    const std::size_t count = to_[k] - from_[k];
    if (count == 0 || (linear_[k] && built_[k])) continue;
    const std::size_t position = static_cast<std::size_t>(positions_[k]);
    const int* a = a_.data() + from_[k];
    const int* b = b_.data() + from_[k];
    double* out = values_.data() + offset_[k];
    if (linear_[k]) {
      // A pair constant: the elements of a set in which it is 1 and every other constant
      // 0 are dH/dp exactly, whatever the other constants.
      unit_.x[position] = 1.0;
      levels::block_elements(unit_, j_, block_, a, b, count, out);
      unit_.x[position] = 0.0;
      built_[k] = true;
    } else {
      // Central differences of the matrix elements (not of the eigenvalues). Where a side
      // of the difference leaves the model's domain (beta of the G-function model within
      // a step of -1/J^2, where 1 + beta K^2 < 0 at K = J and the elements are NaN), the
      // step is halved until both sides are inside, then four times more, so that it is
      // at most a sixteenth of the distance to the edge, where sqrt(1 + beta K^2) bends
      // most (the error of a central difference grows with the square of the step).
      const double p = set.x[position];
      const double step = p != 0 ? 1e-4 * std::fabs(p) : 1e-6;
      scratch_.resize(count);
      shifted_ = set;
      double width = 0;
      const auto difference = [&](double h) {
        shifted_.x[position] = p + h;
        const double plus = shifted_.x[position];
        levels::block_elements(shifted_, j_, block_, a, b, count, out);
        shifted_.x[position] = p - h;
        width = plus - shifted_.x[position];
        levels::block_elements(shifted_, j_, block_, a, b, count, scratch_.data());
        for (std::size_t e = 0; e < count; ++e)
          if (!std::isfinite(out[e]) || !std::isfinite(scratch_[e])) return false;
        return true;
      };
      double h = step;
      while (!difference(h) && h > 1e-12 * step) h /= 2;
      if (h < step) difference(h / 16);
      for (std::size_t e = 0; e < count; ++e) out[e] = (out[e] - scratch_[e]) / width;
    }
  }
}

void BlockDerivatives::derivatives(const std::vector<double>& psi, double* out) const {
  for (std::size_t k = 0; k < positions_.size(); ++k) {
    const double* v = values_.data() + offset_[k];
    double s = 0;
    for (std::size_t e = from_[k]; e < to_[k]; ++e, ++v) {
      const int a = a_[e], b = b_[e];
      s += (a == b ? 1.0 : 2.0) * *v * psi[static_cast<std::size_t>(a)] *
           psi[static_cast<std::size_t>(b)];
    }
    out[k] = s;
  }
}

}  // namespace fit
