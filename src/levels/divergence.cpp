// Divergent levels: not finite, or below the rotational floor of their state.
#include "levels/divergence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace levels {

namespace {

// Half the smallest of the rotational constants A, B, C of state v (from 1) of nv, 0 when
// the vector holds fewer than four constants per state or they are not all positive.
double half_smallest_rotational(const double* x, int nv, int numb_diag, int v) {
  if (numb_diag < 4) return 0;
  double c = x[nv + v - 1];
  for (int i = 2; i <= 3; ++i) c = std::min(c, x[i * nv + v - 1]);
  return c > 0 && std::isfinite(c) ? c / 2 : 0;
}

}  // namespace

std::vector<DivergenceBound> divergence_bounds_of(const double* j0, const double* x, int nv,
                                                  int numb_diag) {
  std::vector<DivergenceBound> b(static_cast<std::size_t>(nv));
  for (int v = 1; v <= nv; ++v) {
    b[v - 1].j0 = j0[v - 1];
    b[v - 1].half_cmin = half_smallest_rotational(x, nv, numb_diag, v);
  }
  return b;
}

bool level_diverges(double energy, int j, const DivergenceBound& b) {
  return !std::isfinite(energy) || energy < b.floor(j);
}

std::vector<DivergenceBound> divergence_bounds(int model, int nva, int nvb, const double* x,
                                               int numb_diag, int numb_res, double* e,
                                               float (*vec)[kComp], int dirty_rows) {
  kwan(model, 0, nva, nvb, 1, x, numb_diag, numb_res, e, vec, dirty_rows);
  return divergence_bounds_of(e, x, nva + nvb, numb_diag);
}

std::vector<DivergenceBound> divergence_bounds(int model, int nva, int nvb, const double* x,
                                               int numb_diag, int numb_res) {
  std::vector<double> e(kRows);
  // Zero pages: kwan touches only the rows of J = 0.
  const std::unique_ptr<float[][kComp], decltype(&std::free)> vec(
      static_cast<float(*)[kComp]>(std::calloc(kRows, sizeof(float[kComp]))), &std::free);
  if (!vec) throw std::bad_alloc();
  return divergence_bounds(model, nva, nvb, x, numb_diag, numb_res, e.data(), vec.get(), 0);
}

std::string divergence_words(double energy, int j, const DivergenceBound& b) {
  char text[320];
  if (!std::isfinite(energy)) {
    std::snprintf(text, sizeof text, "energy %f is not a finite number", energy);
  } else {
    std::snprintf(text, sizeof text,
                  "energy %.6f cm-1 lies below %.6f cm-1, the least a level of J = %d of its "
                  "state can have (its level of J = 0, %.6f cm-1, + Cmin/2 J(J + 1) - %d cm-1, "
                  "Cmin = %.6g cm-1)",
                  energy, b.floor(j), j, b.j0, static_cast<int>(kDivergenceMargin),
                  2 * b.half_cmin);
  }
  return text;
}

}  // namespace levels
