// Energy levels of one J: closed forms of the rigid rotor, hand-worked matrix elements,
// the Pade-Borel function, the Jacobi solver, the sort, the level-table invariants,
// the refusals, and the two water examples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "error/fatal.h"
#include "file_tokens.h"
#include "levels/kwan.h"
#include "levels/levels_state.h"

namespace {

// The level-solver workspace of the direct calls of matelk, matrk and iacobk here.
inline levels::Workspace& ws() {
  static const levels::WorkspacePtr w = levels::new_workspace();
  return *w;
}

using levels::kComp;
using levels::kRows;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A level table filled with markers: NaN energies and components 7.
struct Table {
  std::vector<double> e = std::vector<double>(kRows, kNaN);
  std::unique_ptr<float[][kComp]> sv = std::make_unique<float[][kComp]>(kRows);
  Table() {
    for (int r = 0; r < kRows; ++r)
      for (int p = 0; p < kComp; ++p) sv[r][p] = 7.0f;
  }
};

// Parameter vector of nv states: diag[v-1] holds the constants of state v (missing ones
// are 0); pair blocks (all zero) follow.
std::vector<double> vec(const std::vector<std::vector<double>>& diag, int numb_diag, int numb_res) {
  const int nv = static_cast<int>(diag.size());
  std::vector<double> x(numb_diag * nv + numb_res * nv * (nv - 1) / 2 + 16, 0.0);
  for (int v = 0; v < nv; ++v)
    for (int i = 0; i < numb_diag && i < static_cast<int>(diag[v].size()); ++i)
      x[i * nv + v] = diag[v][i];
  return x;
}

// Start of the pair block of (v, vs), v > vs.
int pair_at(int v, int vs, int nv, int numb_diag, int numb_res) {
  return numb_diag * nv + numb_res * ((v - 1) * (v - 2) / 2 + vs - 1);
}

// Constants per state and per pair of states of a parameter vector: handed to kwan, and
// set in the level-solver state for direct calls of matelk.
struct Counts {
  int diag, res;
};
Counts set_counts(int numb_diag, int numb_res) {
  ws().numb_diag = numb_diag;
  ws().numb_res = numb_res;
  return {numb_diag, numb_res};
}

// Level-solver settings that matelk reads, for direct calls.
void set_j(int j, int model) {
  ws().model = model;
  ws().f = j * (j + 1);
  ws().F[0] = 1.0;
  for (int i = 1; i < 20; ++i) ws().F[i] = ws().F[i - 1] * ws().f;
}

int row(int j, int v, int ka, int kc) { return (2 * j + 1) * (v - 1) + j + ka - kc; }

const std::vector<double> kWater16 = {0.0,        27.8794957,  14.5220084,   9.2777691,
                                      0.0322039868, -0.00580995252, 0.00127260378,
                                      0.00135995097, 0.000513580314, 9.7293746e-05,
                                      -8.89485463e-06, -4.63267208e-06, 9.64679562e-07,
                                      1.78110698e-05, 3.07081693e-06, 2.76444395e-07};

// ---------------------------------------------------------------------------------
// Rigid asymmetric rotor: closed forms for J = 0, 1, 2, for an a-state alone, a b-state
// alone, and a b-state and an a-state together without coupling (every block is used).

struct Rotor {
  double e, a, b, c;
};

std::vector<double> rotor_levels(const Rotor& r, int j) {  // index tau + J
  const double A = r.a, B = r.b, C = r.c, E = r.e;
  if (j == 0) return {E};
  if (j == 1) return {E + B + C, E + A + C, E + A + B};
  const double root = 2.0 * std::sqrt((B - C) * (B - C) + (A - C) * (A - B));
  return {E + 2.0 * (A + B + C) - root, E + A + B + 4.0 * C, E + A + 4.0 * B + C,
          E + 4.0 * A + B + C, E + 2.0 * (A + B + C) + root};
}

// The elements carry single precision: a few float roundings of the largest element.
double tol(double e) { return 2e-7 * std::fabs(e) + 1e-5; }

TEST(Levels, RigidRotorClosedForms) {
  const Rotor r1{0.0, 27.8794957, 14.5220084, 9.2777691};
  const Rotor r2{1594.75, 10.2, 3.1, 2.6};
  const Counts counts = set_counts(4, 9);
  for (int model = 1; model <= 2; ++model) {
    for (int j = 0; j <= 2; ++j) {
      for (const Rotor& r : {r1, r2}) {
        const std::vector<double> x = vec({{r.e, r.a, r.b, r.c}}, 4, 9);
        const std::vector<double> want = rotor_levels(r, j);
        for (int kind = 0; kind < 2; ++kind) {  // a-state alone, b-state alone
          Table t;
          levels::kwan(model, j, kind == 0 ? 1 : 0, kind == 0 ? 0 : 1, 1, x.data(), counts.diag, counts.res, t.e.data(),
                       t.sv.get());
          for (int q = 0; q <= 2 * j; ++q)
            EXPECT_NEAR(t.e[q], want[q], tol(want[q])) << "model " << model << " J " << j << " kind "
                                               << kind << " tau+J " << q;
        }
      }
      // State 1 (b-state) with r1, state 2 (a-state) with r2, no coupling.
      const std::vector<double> x = vec({{r1.e, r1.a, r1.b, r1.c}, {r2.e, r2.a, r2.b, r2.c}}, 4, 9);
      Table t;
      levels::kwan(model, j, 1, 1, 1, x.data(), counts.diag, counts.res, t.e.data(), t.sv.get());
      const std::vector<double> w1 = rotor_levels(r1, j), w2 = rotor_levels(r2, j);
      for (int q = 0; q <= 2 * j; ++q) {
        EXPECT_NEAR(t.e[q], w1[q], tol(w1[q])) << "J " << j << " b-state tau+J " << q;
        EXPECT_NEAR(t.e[2 * j + 1 + q], w2[q], tol(w2[q])) << "J " << j << " a-state tau+J " << q;
      }
    }
  }
}

// ---------------------------------------------------------------------------------
// Matrix elements worked by hand.

TEST(Levels, ElementsOfJ2) {
  const double A = 27.8794957, B = 14.5220084, C = 9.2777691;
  set_counts(4, 9);
  const std::vector<double> x = vec({{0.0, A, B, C}}, 4, 9);
  for (int model = 1; model <= 3; ++model) {
    set_j(2, model);
    for (int zi : {1, -1}) {
      EXPECT_FLOAT_EQ(levels::matelk(ws(), 1, 0, 1, 2, 1, 0, zi, x.data(), 2), std::sqrt(3.0) * (B - C));
      EXPECT_FLOAT_EQ(levels::matelk(ws(), 1, 0, 1, 0, 1, 2, zi, x.data(), 2), std::sqrt(3.0) * (B - C));
      EXPECT_FLOAT_EQ(levels::matelk(ws(), 1, 0, 1, 2, 1, 2, zi, x.data(), 2), 4 * A + B + C);
      EXPECT_EQ(levels::matelk(ws(), 1, 0, 1, 2, 1, 1, zi, x.data(), 2), 0.0f);
    }
    // K = 1 at J = 2: A + 2.5(B + C) +- 1.5(B - C) for the two Wang signs.
    EXPECT_FLOAT_EQ(levels::matelk(ws(), 1, 0, 1, 1, 1, 1, 1, x.data(), 2), A + 4 * B + C);
    EXPECT_FLOAT_EQ(levels::matelk(ws(), 1, 0, 1, 1, 1, 1, -1, x.data(), 2), A + B + 4 * C);
  }
  // The element is returned rounded to float.
  set_j(0, 1);
  const std::vector<double> e0 = vec({{1234.567891}}, 4, 9);
  EXPECT_EQ(levels::matelk(ws(), 1, 0, 1, 0, 1, 0, 1, e0.data(), 0), 1234.56787109375f);
}

// Interaction elements: hand values at J = 2, the same in every model, whatever the
// diagonal constants; pairs of the wrong Delta K are exactly 0.
TEST(Levels, InteractionElements) {
  const int nd = 39, nr = 9;
  set_counts(nd, nr);
  // Coriolis pair: state 1 b-state, state 2 a-state.
  std::vector<double> xc = vec({{100, 10, 4, 3}, {200, 11, 5, 4}}, nd, nr);
  xc[38 * 2 + 0] = 0.01;
  xc[38 * 2 + 1] = 0.02;
  const int cc = pair_at(2, 1, 2, nd, nr);
  // Fermi pair: two a-states.
  std::vector<double> xf = xc;
  const int cf = cc;

  struct Case {
    int off;       // pair offset set to val
    double val;
    int nva, nvb, k, ks, zi;
    double want;
  };
  const double r3 = std::sqrt(3.0);
  const Case cases[] = {
      // Coriolis (nva = 1, nvb = 1): sqrt(J(J+1) - k(k +- 1)) (z/2) mm, mm = sigma b4 or b5 (k+ks).
      {4, 0.02, 1, 1, 0, 1, 1, r3 * 0.02},
      {4, 0.02, 1, 1, 1, 0, -1, -r3 * 0.02},
      {4, 0.02, 1, 1, 1, 2, 1, 0.02},
      {5, 0.05, 1, 1, 1, 2, 1, 3 * 0.05},
      {5, 0.05, 1, 1, 2, 1, 1, 3 * 0.05},
      {0, 0.001, 1, 1, 2, 1, -1, -(16 + 1) * 0.001},  // sigma b0 (k^4 + ks^4)
      {4, 0.02, 1, 1, 1, 1, 1, 0.0},                        // Delta K = 0: none
      {4, 0.02, 1, 1, 0, 2, 1, 0.0},                        // Delta K = 2: none
      // Fermi (nva = 2): b0 + b1 k^2 + b2 f; zi b3 f/2 at k = 1; Delta K = 2 with b3.
      {1, 0.05, 2, 0, 2, 2, 1, 4 * 0.05},
      {2, -0.002, 2, 0, 1, 1, 1, 6 * -0.002},
      {3, 0.1, 2, 0, 1, 1, -1, -3 * 0.1},
      {3, 0.1, 2, 0, 0, 2, 1, 2 * r3 * 0.1},
      {3, 0.1, 2, 0, 1, 0, 1, 0.0},  // Delta K = 1: none
  };
  for (const Case& t : cases) {
    std::vector<double>& x = (t.nvb == 1) ? xc : xf;
    const int c = (t.nvb == 1) ? cc : cf;
    for (int r = 0; r < nr; ++r) x[c + r] = 0.0;
    x[c + t.off] = t.val;
    for (int model = 1; model <= 3; ++model) {
      set_j(2, model);
      EXPECT_FLOAT_EQ(levels::matelk(ws(), t.nva, t.nvb, 2, t.k, 1, t.ks, t.zi, x.data(), 2), t.want)
          << "offset " << t.off << " k " << t.k << " ks " << t.ks << " model " << model;
    }
  }
}

// A pair block shorter than the offsets an element reads: the missing offsets are 0,
// not the first constants of the next pair block.
TEST(Levels, ShortPairBlockReadsZero) {
  const int nd = 4, nr = 5;
  set_counts(nd, nr);
  std::vector<double> x = vec({{100, 10, 4, 3}, {200, 11, 5, 4}, {300, 12, 6, 5}}, nd, nr);
  x[pair_at(2, 1, 3, nd, nr) + 4] = 0.02;  // b4 of (2,1)
  x[pair_at(3, 1, 3, nd, nr) + 0] = 1.0;   // b0 of (3,1), where b5 of (2,1) would be
  x[pair_at(3, 2, 3, nd, nr) + 3] = 0.1;   // b3 of (3,2), where b8 of (3,1) would be
  set_j(2, 1);
  EXPECT_FLOAT_EQ(levels::matelk(ws(), 2, 1, 2, 1, 1, 2, 1, x.data(), 2), 0.02);
  EXPECT_FLOAT_EQ(levels::matelk(ws(), 2, 1, 3, 1, 1, 2, 1, x.data(), 2), 17.0);  // b0 (1 + 16)
  EXPECT_FLOAT_EQ(levels::matelk(ws(), 2, 1, 3, 0, 2, 2, 1, x.data(), 2), 2 * std::sqrt(3.0) * 0.1);
}

// ---------------------------------------------------------------------------------
// Pade-Borel function.

struct Fz {
  double ff, fz, gz;
};
Fz pbf(double c0, double c1, double c2, int beta = 1) {
  Fz r{kNaN, kNaN, kNaN};
  levels::fzgz1(c0, c1, c2, beta, r.ff, r.fz, r.gz);
  return r;
}

TEST(Levels, PadeBorelValues) {
  // z = 1: F_1(1) = e^-1 Ei(1) - 2, and its slope 2 e^-1 Ei(1) - 2.
  const double u1 = std::exp(-1.0) * 1.8951178163559368;
  Fz r = pbf(0.0, 2.0, 6.0);
  EXPECT_NEAR(r.fz, u1 - 2.0, 1e-9);
  EXPECT_NEAR(r.ff, u1 - 2.0, 1e-9);
  EXPECT_NEAR(r.gz, 2.0 * u1 - 2.0, 1e-9);
  EXPECT_NEAR(r.ff, -1.3028, 5e-5);
  EXPECT_NEAR(r.gz, -0.6057, 5e-5);
  // ff = c0 + (c1/2) F_1(z), z = 3 c1 / c2.
  r = pbf(5.0, 4.0, 12.0);
  EXPECT_NEAR(r.ff, 5.0 + 2.0 * (u1 - 2.0), 1e-9);

  // F_1(z) = z^3 u - z^2 - z against tabulated exponential integrals (u = -e^x E1(x)
  // for z = -x < 0, u = e^-x Ei(x) for z = x > 0).
  struct Ref {
    double z, u;
  };
  const Ref refs[] = {{-0.5, -std::exp(0.5) * 0.5597735947761608},
                      {-2.0, -std::exp(2.0) * 0.04890051070806112},
                      {-1.0, -std::exp(1.0) * 0.21938393439552029},
                      {5.0, std::exp(-5.0) * 40.18527535580318}};
  for (const Ref& t : refs) {
    const double want = t.z * t.z * t.z * t.u - t.z * t.z - t.z;
    EXPECT_NEAR(pbf(0.0, 2.0 * t.z, 6.0).fz, want, 2e-5 * std::fabs(want)) << t.z;
  }

  // c2 below 1e-20: nothing is written.
  for (double c2 : {0.0, -1.0, 9e-21}) {
    r = pbf(1.0, 2.0, c2);
    EXPECT_TRUE(std::isnan(r.ff) && std::isnan(r.fz) && std::isnan(r.gz)) << c2;
  }
  // z = 0: the limits ff = c0, F = 0, F' = -beta!.
  r = pbf(5.0, 0.0, 1.0);
  EXPECT_EQ(r.ff, 5.0);
  EXPECT_EQ(r.fz, 0.0);
  EXPECT_EQ(r.gz, -1.0);
  r = pbf(5.0, 0.0, 1.0, 3);
  EXPECT_EQ(r.ff, 5.0);
  EXPECT_EQ(r.gz, -6.0);
}

TEST(Levels, PadeBorelBranchBoundaries) {
  // z = 3 c1 / c2; c2 = 6 makes z = c1 / 2 exact.
  auto fz = [](double z) { return pbf(0.0, 2.0 * z, 6.0).fz; };
  // |z| = 50 takes the closed form, beyond it the four-term expansion 2 + 6/z + 24/z^2 + 120/z^3.
  EXPECT_NEAR(fz(50.0), 2.13068, 1e-5);
  EXPECT_NEAR(fz(50.000001), 2.13056, 1e-5);
  const double zz = 50.000001;
  EXPECT_DOUBLE_EQ(fz(zz), 2.0 + 6.0 / zz + 24.0 / (zz * zz) + 120.0 / (zz * zz * zz));
  EXPECT_DOUBLE_EQ(fz(-zz), 2.0 - 6.0 / zz + 24.0 / (zz * zz) - 120.0 / (zz * zz * zz));
  // z = 15 takes the seven-term asymptotic sum: a visible step down from just below.
  EXPECT_NEAR(fz(14.999999), 2.5732, 1e-4);
  EXPECT_NEAR(fz(15.0), 2.5564, 1e-4);
  const double u15 = (1.0 + 1.0 / 15 + 2.0 / 225 + 6.0 / 3375 + 24.0 / 50625 + 120.0 / 759375 +
                      720.0 / 11390625) / 15.0;
  EXPECT_NEAR(fz(15.0), 3375.0 * u15 - 225.0 - 15.0, 1e-9);
  // x = 1 for negative z takes the rational approximation 5.1.56; just below it the
  // polynomial 5.1.53. Both are close to the true value, and differ from each other.
  auto rational = [](double x) {
    const double a4 = (((x + 8.5733287401) * x + 18.0590169730) * x + 8.6347608925) * x + 0.2677737343;
    const double b4 = (((x + 9.5733223454) * x + 25.6329561486) * x + 21.0996530827) * x + 3.9584969228;
    return -a4 / b4 / x;
  };
  auto poly = [](double x) {
    const double p = -0.57721566 + x * (0.99999193 + x * (-0.24991055 + x * (0.05519968 +
                                                                            x * (-0.00976004 + x * 0.00107857))));
    return -std::exp(x) * (p - std::log(x));
  };
  auto f1 = [](double z, double u) { return z * z * z * u - z * z - z; };
  const double below = 1.0 - 1e-12;
  ASSERT_GT(std::fabs(f1(-1.0, rational(1.0)) - f1(-1.0, poly(1.0))), 1e-9);
  EXPECT_NEAR(fz(-1.0), f1(-1.0, rational(1.0)), 1e-14);
  EXPECT_NEAR(fz(-below), f1(-below, poly(below)), 1e-14);
}

// ---------------------------------------------------------------------------------
// Jacobi solver.

struct Mat {
  std::unique_ptr<double[][kComp]> m = std::make_unique<double[][kComp]>(kComp);
};

TEST(Levels, JacobiAllOnes2x2) {
  Mat a, v;
  a.m[0][0] = a.m[0][1] = a.m[1][1] = 1.0;
  a.m[1][0] = 7.0;  // the lower triangle is neither read nor written
  EXPECT_EQ(levels::jacobi(2, a.m.get(), v.m.get(), 1), 1);
  EXPECT_NEAR(a.m[0][0], 0.0, 1e-15);
  EXPECT_NEAR(a.m[1][1], 2.0, 1e-15);
  EXPECT_EQ(a.m[0][1], 0.0);
  EXPECT_EQ(a.m[1][0], 7.0);
  const double h = 1.0 / std::sqrt(2.0);
  EXPECT_NEAR(v.m[0][0], h, 1e-15);
  EXPECT_NEAR(v.m[0][1], -h, 1e-15);
  EXPECT_NEAR(v.m[1][0], h, 1e-15);
  EXPECT_NEAR(v.m[1][1], h, 1e-15);

  // Without eigenvectors v is left exactly as it was.
  Mat b, w;
  b.m[0][0] = b.m[0][1] = b.m[1][1] = 1.0;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) w.m[p][q] = 3.0 + p + q;
  EXPECT_EQ(levels::jacobi(2, b.m.get(), w.m.get(), 0), 1);
  EXPECT_NEAR(b.m[1][1], 2.0, 1e-15);
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) EXPECT_EQ(w.m[p][q], 3.0 + p + q);
}

TEST(Levels, JacobiDiagonalAndEmpty) {
  Mat a, v;
  EXPECT_EQ(levels::jacobi(0, a.m.get(), v.m.get(), 1), 0);
  a.m[0][0] = 3.0;
  a.m[1][1] = -1.0;
  a.m[2][2] = 2.0;
  v.m[0][1] = 9.0;
  EXPECT_EQ(levels::jacobi(3, a.m.get(), v.m.get(), 1), 0);
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) EXPECT_EQ(v.m[p][q], p == q ? 1.0 : 0.0);
  EXPECT_EQ(a.m[0][0], 3.0);
  EXPECT_EQ(a.m[1][1], -1.0);
  EXPECT_EQ(a.m[2][2], 2.0);
}

// Dense symmetric matrices: A v = lambda v, orthonormal rows, upper triangle cleared.
TEST(Levels, JacobiEigenpairs) {
  unsigned state = 12345;
  auto rnd = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0 - 0.5;
  };
  for (int nn : {3, 17, 60}) {
    Mat a, v;
    std::vector<std::vector<double>> orig(nn, std::vector<double>(nn));
    for (int p = 0; p < nn; ++p)
      for (int q = p; q < nn; ++q) orig[p][q] = orig[q][p] = rnd() * (p == q ? 40.0 : 1.0);
    for (int p = 0; p < nn; ++p)
      for (int q = 0; q < nn; ++q) a.m[p][q] = orig[p][q];
    levels::jacobi(nn, a.m.get(), v.m.get(), 1);
    for (int p = 0; p < nn; ++p) {
      for (int q = p + 1; q < nn; ++q) EXPECT_EQ(a.m[p][q], 0.0);
      for (int i = 0; i < nn; ++i) {
        double av = 0.0;
        for (int k = 0; k < nn; ++k) av += orig[i][k] * v.m[p][k];
        EXPECT_NEAR(av, a.m[p][p] * v.m[p][i], 1e-11) << nn << " " << p << " " << i;
      }
      for (int q = 0; q < nn; ++q) {
        double dot = 0.0;
        for (int k = 0; k < nn; ++k) dot += v.m[p][k] * v.m[q][k];
        EXPECT_NEAR(dot, p == q ? 1.0 : 0.0, 1e-13);
      }
    }
  }
}

// ---------------------------------------------------------------------------------
// Sort.

TEST(Levels, Sort) {
  double a[7] = {3, 1, 2};
  int nom[7] = {-5, -5, -5, -5, -5, -5, -5};
  levels::sort(3, a, nom);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(a[1], 2.0);
  EXPECT_EQ(a[2], 3.0);
  EXPECT_EQ(nom[0], 2);
  EXPECT_EQ(nom[1], 3);
  EXPECT_EQ(nom[2], 1);
  EXPECT_EQ(nom[3], -5);

  levels::sort(0, a, nom + 4);
  EXPECT_EQ(nom[4], -5);
  double one[1] = {4.0};
  levels::sort(1, one, nom + 4);
  EXPECT_EQ(nom[4], 1);
  EXPECT_EQ(one[0], 4.0);

  const double orig[7] = {5, 3, 3, 9, -1, 7, 3};
  double b[7];
  std::copy(orig, orig + 7, b);
  levels::sort(7, b, nom);
  std::vector<bool> seen(7, false);
  for (int i = 0; i < 7; ++i) {
    if (i > 0) { EXPECT_LE(b[i - 1], b[i]); }
    ASSERT_GE(nom[i], 1);
    ASSERT_LE(nom[i], 7);
    EXPECT_FALSE(seen[nom[i] - 1]);
    seen[nom[i] - 1] = true;
    EXPECT_EQ(b[i], orig[nom[i] - 1]);
  }
}

// ---------------------------------------------------------------------------------
// Blocks and the level table.

int block_order(int j, int block, int nva, int nvb) {
  levels::set_block(ws(), j, block);
  set_counts(4, 9);
  set_j(j, 1);
  const std::vector<double> x(200, 0.0);
  levels::matrk(ws(), nva, nvb, x.data(), 1, j);
  return ws().n;
}

TEST(Levels, BlockOrders) {
  const int j2[4] = {2, 1, 1, 1}, j3[4] = {1, 2, 2, 2}, j0[4] = {1, 0, 0, 0};
  const int j2ab[4] = {3, 2, 3, 2};  // one b-state and one a-state
  for (int b = 1; b <= 4; ++b) {
    EXPECT_EQ(block_order(2, b, 1, 0), j2[b - 1]) << b;
    EXPECT_EQ(block_order(3, b, 1, 0), j3[b - 1]) << b;
    EXPECT_EQ(block_order(0, b, 1, 0), j0[b - 1]) << b;
    EXPECT_EQ(block_order(2, b, 1, 1), j2ab[b - 1]) << b;
  }
  // J = 0 b-state: block 3 only.
  EXPECT_EQ(block_order(0, 3, 0, 1), 1);
  EXPECT_EQ(block_order(0, 1, 0, 1), 0);
}

// Rows of J = 2 with one b-state and one a-state, coupled: rows 1, 5, 9 come from
// block 1, rows 3, 7 from block 2, rows 0, 4, 6 from block 3, rows 2, 8 from block 4;
// every row is a unit vector on exactly its block's functions.
TEST(Levels, RowsOfTheBlocks) {
  const int nd = 16, nr = 9;
  const Counts counts = set_counts(nd, nr);
  std::vector<double> x = vec({kWater16, kWater16}, nd, nr);
  x[1] = 3000.0;
  const int c = pair_at(2, 1, 2, nd, nr);
  x[c + 4] = 0.5;
  x[c + 5] = 0.3;
  Table t;
  levels::kwan(1, 2, 1, 1, 1, x.data(), counts.diag, counts.res, t.e.data(), t.sv.get());
  const int order[10] = {3, 3, 2, 2, 3, 3, 3, 2, 2, 3};
  for (int r = 0; r < 10; ++r) {
    double norm = 0.0;
    int nonzero = 0;
    for (int p = 0; p < kComp; ++p) {
      norm += double(t.sv[r][p]) * t.sv[r][p];
      if (p >= order[r]) { EXPECT_EQ(t.sv[r][p], 0.0f) << r << " " << p; }
      if (t.sv[r][p] != 0.0f) ++nonzero;
    }
    EXPECT_NEAR(norm, 1.0, 1e-6) << r;
    EXPECT_GE(nonzero, 1);
  }
  // The coupling mixes the states: some row has weight in both.
  EXPECT_NE(t.sv[1][1], 0.0f);
  EXPECT_NE(t.sv[1][0], 0.0f);
}

// Three states, coupled: every row of the calculation written once, the rest untouched,
// unit eigenvectors, ascending energies within a state and a block, and the same table
// whatever the earlier calls were.
TEST(Levels, TableInvariants) {
  const int nd = 39, nr = 9;
  const Counts counts = set_counts(nd, nr);
  std::vector<double> x = vec({kWater16, kWater16, kWater16}, nd, nr);
  x[0] = 3755.9;
  x[1] = 3151.6;
  x[2] = 3657.1;
  x[38 * 3 + 0] = 1e-3;
  x[38 * 3 + 1] = 2e-3;
  x[38 * 3 + 2] = 5e-4;
  x[pair_at(2, 1, 3, nd, nr) + 4] = 0.02;
  x[pair_at(2, 1, 3, nd, nr) + 5] = 0.05;
  x[pair_at(3, 1, 3, nd, nr) + 4] = 0.2;
  x[pair_at(3, 2, 3, nd, nr) + 0] = 15.0;
  x[pair_at(3, 2, 3, nd, nr) + 3] = 0.05;
  for (int model = 1; model <= 3; ++model) {
    for (int j = 0; j <= 9; ++j) {
      Table t;
      levels::kwan(model, j, 2, 1, 1, x.data(), counts.diag, counts.res, t.e.data(), t.sv.get());
      const int rows = 3 * (2 * j + 1);
      for (int r = 0; r < kRows; ++r) {
        if (r >= rows) {
          EXPECT_TRUE(std::isnan(t.e[r])) << r;
          for (int p = 0; p < kComp; ++p) ASSERT_EQ(t.sv[r][p], 0.0f) << r;
          continue;
        }
        ASSERT_TRUE(std::isfinite(t.e[r])) << "model " << model << " J " << j << " row " << r;
        double norm = 0.0;
        for (int p = 0; p < kComp; ++p) norm += double(t.sv[r][p]) * t.sv[r][p];
        EXPECT_NEAR(norm, 1.0, 1e-6) << r;
        const int q = r % (2 * j + 1);
        if (q + 4 <= 2 * j) { EXPECT_LT(t.e[r], t.e[r + 4]) << "J " << j << " row " << r; }
      }
    }
  }
  // Same rows whatever came before.
  Table fresh, after;
  levels::kwan(2, 4, 2, 1, 1, x.data(), counts.diag, counts.res, fresh.e.data(), fresh.sv.get());
  levels::kwan(3, 9, 2, 1, 1, x.data(), counts.diag, counts.res, after.e.data(), after.sv.get());
  levels::kwan(2, 4, 2, 1, 1, x.data(), counts.diag, counts.res, after.e.data(), after.sv.get());
  for (int r = 0; r < 27; ++r) {
    EXPECT_EQ(fresh.e[r], after.e[r]) << r;
    for (int p = 0; p < kComp; ++p) ASSERT_EQ(fresh.sv[r][p], after.sv[r][p]) << r;
  }
}

// J = 0: each state gets its one level in row v - 1, its term value (as a float).
TEST(Levels, JZero) {
  const int nd = 39;
  const Counts counts = set_counts(nd, 9);
  std::vector<double> x = vec({kWater16, kWater16, kWater16}, nd, 9);
  x[0] = 3755.9285;
  x[1] = 3151.6298;
  x[2] = 3657.0532;
  for (int v = 0; v < 3; ++v) x[38 * 3 + v] = 1e-3;
  for (int model = 1; model <= 3; ++model) {
    Table t;
    levels::kwan(model, 0, 2, 1, 1, x.data(), counts.diag, counts.res, t.e.data(), t.sv.get());
    for (int v = 0; v < 3; ++v) {
      EXPECT_EQ(t.e[v], double(float(x[v]))) << model << " " << v;
    }
    // Block 3 holds the b-state alone; block 1 the two a-states, uncoupled at J = 0.
    EXPECT_EQ(t.sv[0][0], 1.0f);
    EXPECT_EQ(t.sv[1][0], 1.0f);
    EXPECT_EQ(t.sv[1][1], 0.0f);
    EXPECT_EQ(t.sv[2][0], 0.0f);
    EXPECT_EQ(t.sv[2][1], 1.0f);
    EXPECT_TRUE(std::isnan(t.e[3]));
  }
}

// Without coupling, every state of a multi-state calculation has the levels it has alone.
TEST(Levels, UncoupledStatesAsAlone) {
  const int nd = 39, nr = 9;
  const Counts counts = set_counts(nd, nr);
  std::vector<std::vector<double>> st = {kWater16, kWater16, kWater16};
  st[0][0] = 3755.9;
  st[0][1] = 26.6;
  st[1][0] = 3151.6;
  st[1][1] = 35.6;
  st[1][9] = 5.5e-4;
  st[2][0] = 3657.1;
  st[2][2] = 14.3;
  for (auto& s : st) s.resize(39, 0.0);
  st[0][38] = 1e-3;
  st[1][38] = 3e-3;
  st[2][38] = 5e-4;
  const std::vector<double> x = vec(st, nd, nr);
  for (int model = 1; model <= 3; ++model) {
    for (int j = 0; j <= 7; ++j) {
      Table all;
      levels::kwan(model, j, 2, 1, 1, x.data(), counts.diag, counts.res, all.e.data(), all.sv.get());
      for (int v = 1; v <= 3; ++v) {
        const std::vector<double> xv = vec({st[v - 1]}, nd, nr);
        Table one;
        levels::kwan(model, j, v == 1 ? 0 : 1, v == 1 ? 1 : 0, 1, xv.data(), counts.diag, counts.res, one.e.data(),
                     one.sv.get());
        for (int q = 0; q <= 2 * j; ++q)
          EXPECT_NEAR(all.e[(2 * j + 1) * (v - 1) + q], one.e[q], 1e-9 * std::fabs(one.e[q]))
              << "model " << model << " J " << j << " state " << v << " tau+J " << q;
      }
    }
  }
}

// Models 1 and 2 agree when every constant from index 9 on is 0; model 3 is model 1
// at beta = 0 and tends to it linearly in beta.
TEST(Levels, ModelsAgreeInTheirLimits) {
  const int nd = 39, nr = 9;
  const Counts counts = set_counts(nd, nr);
  std::vector<std::vector<double>> st(3, std::vector<double>(kWater16.begin(), kWater16.begin() + 9));
  st[0][0] = 3755.9;
  st[1][0] = 3151.6;
  st[1][1] = 35.6;
  st[2][0] = 3657.1;
  std::vector<double> x = vec(st, nd, nr);
  x[pair_at(2, 1, 3, nd, nr) + 4] = 0.02;
  x[pair_at(3, 2, 3, nd, nr) + 0] = 15.0;
  for (int j = 0; j <= 8; ++j) {
    Table t1, t2, t3;
    levels::kwan(1, j, 2, 1, 1, x.data(), counts.diag, counts.res, t1.e.data(), t1.sv.get());
    levels::kwan(2, j, 2, 1, 1, x.data(), counts.diag, counts.res, t2.e.data(), t2.sv.get());
    levels::kwan(3, j, 2, 1, 1, x.data(), counts.diag, counts.res, t3.e.data(), t3.sv.get());
    for (int r = 0; r < 3 * (2 * j + 1); ++r) {
      EXPECT_NEAR(t1.e[r], t2.e[r], 1e-6 * std::fabs(t1.e[r])) << "J " << j << " row " << r;
      EXPECT_EQ(t1.e[r], t3.e[r]) << "J " << j << " row " << r;  // beta = 0
    }
  }

  // Model 3 with small beta: E3 - E1 = O(beta).
  std::vector<std::vector<double>> full(1, kWater16);
  full[0].resize(39, 0.0);
  const int j = 6;
  Table t1;
  std::vector<double> x1 = vec(full, nd, nr);
  levels::kwan(1, j, 1, 0, 1, x1.data(), counts.diag, counts.res, t1.e.data(), t1.sv.get());
  double dev[2] = {0, 0};
  const double betas[2] = {1e-5, 1e-6};
  for (int i = 0; i < 2; ++i) {
    full[0][38] = betas[i];
    std::vector<double> x3 = vec(full, nd, nr);
    Table t3;
    levels::kwan(3, j, 1, 0, 1, x3.data(), counts.diag, counts.res, t3.e.data(), t3.sv.get());
    for (int q = 0; q <= 2 * j; ++q) dev[i] = std::max(dev[i], std::fabs(t3.e[q] - t1.e[q]));
  }
  EXPECT_GT(dev[1], 0.0);
  EXPECT_LT(dev[0], 0.2);
  EXPECT_NEAR(dev[0] / dev[1], 10.0, 0.5);
}

// The first pass gives an eigenvector to the state of largest weight; a state left
// short takes, from the over-full states, the entry with the largest weight of its own.
TEST(Levels, Balancing) {
  unsigned state = 777;
  auto rnd = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0 - 0.5;
  };
  int checked = 0;
  for (int trial = 0; trial < 400 && checked < 5; ++trial) {
    // Two a-states of two functions each (J = 2, block 1).
    double m[4][4];
    for (int p = 0; p < 4; ++p)
      for (int q = p; q < 4; ++q) m[p][q] = m[q][p] = rnd() * (p == q ? 4.0 : 2.0);
    Mat a, v;
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < 4; ++q) a.m[p][q] = m[p][q];
    levels::jacobi(4, a.m.get(), v.m.get(), 1);
    std::vector<int> first1, first2;
    std::vector<double> w2(4);
    for (int l = 0; l < 4; ++l) {
      const float c1 = float(v.m[l][0] * v.m[l][0] + v.m[l][1] * v.m[l][1]);
      const float c2 = float(v.m[l][2] * v.m[l][2] + v.m[l][3] * v.m[l][3]);
      w2[l] = c2;
      (c2 > c1 ? first2 : first1).push_back(l);
    }
    if (first1.size() != 3) continue;
    int moved = first1[0];
    for (int l : first1)
      if (w2[l] > w2[moved]) moved = l;
    std::vector<double> s1, s2 = {a.m[first2[0]][first2[0]], a.m[moved][moved]};
    for (int l : first1)
      if (l != moved) s1.push_back(a.m[l][l]);
    std::sort(s1.begin(), s1.end());
    std::sort(s2.begin(), s2.end());

    levels::set_block(ws(), 2, 1);
    ws().na = 2;
    ws().nb = 0;
    ws().n = 4;
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < 4; ++q) ws().a[p][q] = m[p][q];
    Table t;
    levels::iacobk(ws(), 2, 0, t.e.data(), t.sv.get(), 1, 2);
    EXPECT_EQ(ws().nvv[0], 2);
    EXPECT_EQ(ws().nvv[1], 2);
    EXPECT_DOUBLE_EQ(t.e[0], s1[0]);
    EXPECT_DOUBLE_EQ(t.e[4], s1[1]);
    EXPECT_DOUBLE_EQ(t.e[5], s2[0]);
    EXPECT_DOUBLE_EQ(t.e[9], s2[1]);
    EXPECT_TRUE(std::isnan(t.e[1]) && std::isnan(t.e[6]));
    ++checked;
  }
  EXPECT_GE(checked, 1);
}

// ---------------------------------------------------------------------------------
// Refusals: a message, and nothing touched.

TEST(Levels, Refusals) {
  std::vector<double> x(3000, 0.0);
  std::vector<double> xg = vec({kWater16, kWater16, kWater16}, 39, 9);
  xg[38 * 3 + 1] = -0.05;  // 1 - 0.05 K^2 < 0 from K = 5 on, for state 2
  struct Case {
    int model, j, nva, nvb, eigen, nd, nr;
    const double* x;
    const char* part;
  };
  const Case cases[] = {
      {1, -1, 1, 0, 1, 16, 9, x.data(), "J = -1 is negative"},
      {1, 2, -1, 2, 1, 16, 9, x.data(), "negative number of vibrational states"},
      {1, 1, 61, 0, 1, 16, 9, x.data(), "61 vibrational states"},
      {1, 100, 1, 0, 1, 16, 9, x.data(), "51 basis functions"},
      {1, 80, 5, 0, 1, 16, 9, x.data(), "order 205, above 200"},
      {1, 8, 31, 0, 1, 16, 9, x.data(), "527 levels"},
      {1, 2, 1, 0, 0, 16, 9, x.data(), "eigenvector flag 0"},
      {1, 2, 1, 0, 1, 51, 9, x.data(), "numb_diag = 51"},
      {1, 2, 1, 0, 1, -1, 9, x.data(), "numb_diag = -1"},
      {1, 2, 2, 0, 1, 16, -1, x.data(), "numb_res = -1"},
      {3, 10, 2, 1, 1, 39, 9, xg.data(), "state 2: 1 + beta*K^2 < 0 at K = 5"},
  };
  for (const Case& c : cases) {
    const Counts counts = set_counts(c.nd, c.nr);
    const std::string why = levels::kwan_refusal(c.model, c.j, c.nva, c.nvb, c.eigen, c.x, counts.diag, counts.res);
    EXPECT_NE(why.find(c.part), std::string::npos) << why;
    Table t;
    try {
      levels::kwan(c.model, c.j, c.nva, c.nvb, c.eigen, c.x, counts.diag, counts.res, t.e.data(), t.sv.get());
      ADD_FAILURE() << "no refusal: " << c.part;
    } catch (const qv::Fatal& e) {
      EXPECT_EQ(why, e.what());
      EXPECT_EQ(e.status, 1);
      EXPECT_FALSE(e.silent);
    }
    for (int r = 0; r < kRows; ++r) {
      ASSERT_TRUE(std::isnan(t.e[r]));
      for (int p = 0; p < kComp; ++p) ASSERT_EQ(t.sv[r][p], 7.0f);
    }
  }
  // At the limits: accepted.
  Counts counts = set_counts(16, 9);
  EXPECT_EQ(levels::kwan_refusal(1, 99, 1, 0, 1, x.data(), counts.diag, counts.res), "");
  EXPECT_EQ(levels::kwan_refusal(1, 0, 60, 0, 1, x.data(), counts.diag, counts.res), "");
  EXPECT_EQ(levels::kwan_refusal(1, 4, 2, 0, 1, x.data(), counts.diag, counts.res), "");
  EXPECT_EQ(levels::kwan_refusal(1, 2, 1, 0, 1, x.data(), counts.diag, counts.res), "");
  counts = set_counts(39, 9);
  EXPECT_EQ(levels::kwan_refusal(3, 4, 2, 1, 1, xg.data(), counts.diag, counts.res), "");  // 1 - 0.05*16 > 0
  EXPECT_EQ(levels::kwan_refusal(1, 10, 2, 1, 1, xg.data(), counts.diag, counts.res), "");  // not model 3
  counts = set_counts(38, 9);
  EXPECT_EQ(levels::kwan_refusal(3, 10, 2, 1, 1, xg.data(), counts.diag, counts.res), "");  // beta not supplied
  counts = set_counts(50, 0);
  EXPECT_EQ(levels::kwan_refusal(1, 2, 1, 0, 1, x.data(), counts.diag, counts.res), "");
}

// ---------------------------------------------------------------------------------
// Water examples.

TEST(Levels, WaterGroundStateTermValues) {
  const std::string dir = std::string(QV_EXAMPLES_DIR) + "/h2o-nu2/";
  const std::vector<double> band = tokens(dir + "band.dat");
  const std::vector<double> par = tokens(dir + "ground.par");
  ASSERT_GE(band.size(), 4u);
  ASSERT_GE(par.size(), 33u);
  double x0[50] = {};
  for (int i = 0; i < 33; ++i) x0[i] = par[i];
  const Counts counts = set_counts(static_cast<int>(band[2]), static_cast<int>(band[3]));
  ASSERT_EQ(counts.diag, 16);

  struct Obs {
    int j, ka, kc;
    double e;
  };
  const Obs obs[] = {{1, 0, 1, 23.7944},  {1, 1, 1, 37.1371},  {1, 1, 0, 42.3717},
                     {2, 0, 2, 70.0908},  {2, 1, 2, 79.4964},  {2, 1, 1, 95.1759},
                     {2, 2, 1, 134.9016}, {2, 2, 0, 136.1639}, {3, 0, 3, 136.7617},
                     {3, 1, 3, 142.2785}, {3, 1, 2, 173.3658}, {3, 2, 2, 206.3014},
                     {3, 2, 1, 212.1564}, {3, 3, 1, 285.2193}, {3, 3, 0, 285.4187}};
  for (int j = 0; j <= 5; ++j) {
    Table t;
    ASSERT_EQ(levels::kwan_refusal(1, j, 1, 0, 1, x0, counts.diag, counts.res), "");
    levels::kwan(1, j, 1, 0, 1, x0, counts.diag, counts.res, t.e.data(), t.sv.get());
    for (int q = 0; q <= 2 * j; ++q) {
      ASSERT_TRUE(std::isfinite(t.e[q]));
      if (q + 4 <= 2 * j) { EXPECT_LT(t.e[q], t.e[q + 4]) << "J " << j << " tau+J " << q; }
    }
    if (j == 0) { EXPECT_NEAR(t.e[0], 0.0, 1e-12); }
    for (const Obs& o : obs)
      if (o.j == j) {
        EXPECT_NEAR(t.e[row(j, 1, o.ka, o.kc)], o.e, 0.03) << o.j << " " << o.ka << " " << o.kc;
      }
  }
}

TEST(Levels, WaterTriadJ20) {
  const std::string dir = std::string(QV_EXAMPLES_DIR) + "/h2o-triad/";
  const std::vector<double> band = tokens(dir + "band.dat");
  const std::vector<double> par = tokens(dir + "upper.par");
  ASSERT_GE(band.size(), 4u);
  const int nva = static_cast<int>(band[0]), nvb = static_cast<int>(band[1]);
  ASSERT_EQ(nva, 2);
  ASSERT_EQ(nvb, 1);
  const Counts counts = set_counts(static_cast<int>(band[2]), static_cast<int>(band[3]));
  const int nv = nva + nvb;
  const int nxu = ((nv - 1) * nv / 2) * counts.res + counts.diag * nv;
  ASSERT_EQ(nxu, 75);
  ASSERT_GE(static_cast<int>(par.size()), nxu);
  std::vector<double> xu(2000, 0.0);
  for (int i = 0; i < nxu; ++i) xu[i] = par[i];

  const int j = 20;
  ASSERT_EQ(levels::kwan_refusal(2, j, nva, nvb, 1, xu.data(), counts.diag, counts.res), "");
  Table t;
  levels::kwan(2, j, nva, nvb, 1, xu.data(), counts.diag, counts.res, t.e.data(), t.sv.get());
  for (int v = 1; v <= nv; ++v) {
    for (int q = 0; q <= 2 * j; ++q) {
      const int r = (2 * j + 1) * (v - 1) + q;
      ASSERT_TRUE(std::isfinite(t.e[r])) << "state " << v << " tau+J " << q;
      double norm = 0.0;
      for (int p = 0; p < kComp; ++p) norm += double(t.sv[r][p]) * t.sv[r][p];
      EXPECT_NEAR(norm, 1.0, 1e-6);
      if (q + 4 <= 2 * j) { EXPECT_LT(t.e[r], t.e[r + 4]); }
    }
  }
  EXPECT_TRUE(std::isnan(t.e[nv * (2 * j + 1)]));
}

}  // namespace
