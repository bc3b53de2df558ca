// Generated inputs of the benchmarks: effective-Hamiltonian parameter sets of polyads of
// water-like states, and the Hamiltonian blocks that kwan builds from them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "levels/kwan.h"
#include "levels/levels_state.h"

namespace blocks {

// The level-solver workspace of the direct calls of matelk, matrk and iacobk here.
inline levels::Workspace& ws() {
  static const levels::WorkspacePtr w = levels::new_workspace();
  return *w;
}

using levels::kComp;

// Small deterministic generator (64-bit LCG), uniform in [-1, 1).
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
};

// Diagonal constants of a water-like state (index as in the parameter files).
inline const double* water() {
  static const double w[39] = {0.0,        27.8794957,  14.5220084,   9.2777691,   0.0322039868,
                               -0.00580995252, 0.00127260378, 0.00135995097, 0.000513580314,
                               9.7293746e-05, -8.89485463e-06, -4.63267208e-06, 9.64679562e-07,
                               1.78110698e-05, 3.07081693e-06, 2.76444395e-07, -3.5e-07,
                               2.0e-08,    -1.0e-09,    1.0e-10,      -1.0e-12,    1.0e-08,
                               -1.0e-10,   1.0e-11,     -1.0e-13,     1.0e-09,     0.0,
                               0.0,        0.0,         0.0,          0.0,         0.0,
                               0.0,        0.0,         0.0,          0.0,         0.0,
                               0.0,        0.05};
  return w;
}

constexpr int kNumbDiag = 39;
constexpr int kNumbRes = 9;

// Parameter vector of nv water-like states with jittered constants, every pair coupled
// with constants of the size of the triad example's (the (020), (100), (001) polyad of
// water): a Coriolis-type pair (a b-state with an a-state) by xi = b4 of 0.02 to 0.2 cm-1
// and its J-independent K-dependence b5 of 0.03 to 0.05 cm-1; a Fermi-type pair (two
// states of one kind) by W = b0 of up to 10 cm-1, its K^2 and J(J+1) dependences b1, b2
// of 0.05 and 0.002 cm-1. The vibrational term values lie 150 to 500 cm-1 apart, as in a
// polyad, so that the resonances mix the levels without swamping them: the coupling
// elements stay well below the rotational diagonal (no b0 multiplying K^4 + K'^4).
inline std::vector<double> make_params(int nv, std::uint64_t seed) {
  Rng r(seed);
  const double* w = water();
  std::vector<double> x(kNumbDiag * nv + kNumbRes * nv * (nv - 1) / 2 + 16, 0.0);
  const int nvb = nv / 3;  // the kinds as the benchmarks choose them: states 1..nvb b-states
  for (int v = 0; v < nv; ++v) {
    for (int i = 0; i < kNumbDiag; ++i) x[i * nv + v] = w[i] * (1.0 + 0.05 * r.next());
    x[v] = 3150.0 + 325.0 * v + 150.0 * r.next();  // vibrational term value, cm-1
  }
  for (int v = 2; v <= nv; ++v)
    for (int vs = 1; vs < v; ++vs) {
      double* b = &x[kNumbDiag * nv + kNumbRes * ((v - 1) * (v - 2) / 2 + vs - 1)];
      const bool same_kind = (v <= nvb) == (vs <= nvb);
      if (same_kind) {
        b[0] = 10.0 * r.next();
        b[1] = 0.05 * (1.0 + 0.2 * r.next());
        b[2] = -0.002 * (1.0 + 0.2 * r.next());
      } else {
        b[4] = 0.11 + 0.09 * r.next();
        b[5] = 0.04 + 0.01 * r.next();
      }
    }
  return x;
}

// Ground-state vector: the water constants, 50 positions.
inline std::vector<double> ground_params() {
  std::vector<double> x(50, 0.0);
  for (int i = 0; i < 33; ++i) x[i] = water()[i];
  return x;
}

// A Hamiltonian block of order exactly n as kwan builds it (model 2, Pade-Borel), from
// the generated parameter set of a polyad: of the combinations of nv states (a third of
// them b-states, as make_params has them), J and symmetry block that kwan accepts (at
// most 500 levels, nv (2J + 1) <= 500) and that give the order n, the one with nv closest
// to 6 and then the lowest J. The block is copied to a.
struct BlockShape {
  int nva = 0, nvb = 0, j = 0, block = 0;
};

inline int block_order(int nv, int j, int block) {
  levels::set_block(ws(), j, block);
  const int nvb = nv / 3;
  return (nv - nvb) * ((j + ws().ma) / 2) + nvb * ((j + ws().mb) / 2);
}

// max_rows: the largest number of levels of the calculation; the double engine, which has
// no level table, takes blocks beyond kwan's reach (a larger max_rows).
inline BlockShape find_shape(int n, int max_rows = levels::kRows) {
  BlockShape best;
  int best_score = 1 << 30;
  for (int nv = 1; nv <= 12; ++nv)
    for (int j = 0; j <= 200 && nv * (2 * j + 1) <= max_rows; ++j)
      for (int block = 1; block <= 4; ++block) {
        if (block_order(nv, j, block) != n) continue;
        const int score = 1000 * std::abs(nv - 6) + j;
        if (score < best_score) {
          best_score = score;
          best = {nv - nv / 3, nv / 3, j, block};
        }
      }
  return best;
}

// The largest block order of any calculation kwan accepts (nv (2J + 1) <= 500 levels).
inline int largest_order() {
  int largest = 0;
  for (int nv = 1; nv <= 12; ++nv)
    for (int j = 0; nv * (2 * j + 1) <= levels::kRows; ++j)
      for (int block = 1; block <= 4; ++block)
        largest = std::max(largest, block_order(nv, j, block));
  return largest;
}

inline BlockShape make_real_block(int n, std::uint64_t seed, double (*a)[kComp]) {
  const BlockShape sh = find_shape(n);
  const int nv = sh.nva + sh.nvb;
  ws().numb_diag = kNumbDiag;
  ws().numb_res = kNumbRes;
  const std::vector<double> x = make_params(nv, seed);
  ws().model = 2;
  ws().f = static_cast<double>(sh.j) * (sh.j + 1);
  ws().F[0] = 1.0;
  for (int i = 1; i < 20; ++i) ws().F[i] = ws().F[i - 1] * ws().f;
  levels::set_block(ws(), sh.j, sh.block);
  levels::matrk(ws(), sh.nva, sh.nvb, x.data(), 1, sh.j);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) a[p][q] = ws().a[p][q];
  return sh;
}

}  // namespace blocks
