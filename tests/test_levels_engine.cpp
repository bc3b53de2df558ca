// The double-precision level engine: the rigid asymmetric rotor in closed form, a second
// solver on the same blocks, the trace of every block, invariance under the order of the
// states, agreement with the single-precision engine on the water examples (energies and
// eigenvectors, hence labels), calls from several threads, workspaces kept between
// calls, and the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "file_tokens.h"
#include "levels/engine.h"
#include "levels/kwan.h"

namespace {

using levels::compute_levels;
using levels::EigenSolver;
using levels::Levels;
using levels::StateSet;

// States with the given diagonal constants (state v's constants in diag[v - 1]) and the
// pair blocks in `pairs` (each numb_res values, in the order (2,1), (3,1), (3,2), ...).
StateSet make_set(int model, int nva, int nvb, int numb_diag, int numb_res,
                  const std::vector<std::vector<double>>& diag,
                  const std::vector<std::vector<double>>& pairs = {}) {
  StateSet s;
  s.model = model;
  s.nva = nva;
  s.nvb = nvb;
  s.numb_diag = numb_diag;
  s.numb_res = numb_res;
  const int nv = nva + nvb;
  s.x.assign(numb_diag * nv + numb_res * nv * (nv - 1) / 2, 0.0);
  for (int v = 0; v < nv; ++v)
    for (int i = 0; i < numb_diag && i < static_cast<int>(diag[v].size()); ++i)
      s.x[i * nv + v] = diag[v][i];
  for (std::size_t p = 0; p < pairs.size(); ++p)
    for (int r = 0; r < numb_res; ++r) s.x[numb_diag * nv + numb_res * p + r] = pairs[p][r];
  return s;
}

// The sets of the two water examples: upper states and ground state.
struct Example {
  StateSet upper, ground;
};
Example read_example(const std::string& name) {
  const std::string dir = std::string(QV_EXAMPLES_DIR) + "/" + name + "/";
  const std::vector<double> band = tokens(dir + "band.dat");
  const std::vector<double> up = tokens(dir + "upper.par");
  const std::vector<double> gr = tokens(dir + "ground.par");
  std::ifstream conf(dir + "zrnconf.qv5");
  std::string line;
  for (int i = 0; i < 11; ++i) std::getline(conf, line);
  const std::string model = line.substr(0, line.find(' '));
  Example ex;
  StateSet& u = ex.upper;
  u.model = model == "Watson" ? 1 : model == "Pade-Borel" ? 2 : 3;
  u.nva = static_cast<int>(band[0]);
  u.nvb = static_cast<int>(band[1]);
  u.numb_diag = static_cast<int>(band[2]);
  u.numb_res = static_cast<int>(band[3]);
  const int nv = u.nv();
  u.x.assign(up.begin(), up.begin() + (u.numb_diag * nv + u.numb_res * nv * (nv - 1) / 2));
  StateSet& g = ex.ground;
  g.model = 1;
  g.nva = 1;
  g.numb_diag = u.numb_diag;
  g.numb_res = u.numb_res;
  g.x.assign(gr.begin(), gr.begin() + std::min<std::size_t>(gr.size(), u.numb_diag));
  g.x.resize(u.numb_diag, 0.0);
  return ex;
}

// ---------------------------------------------------------------------------------
// Rigid asymmetric rotor, J = 0..3: the closed forms of Townes and Schawlow (Microwave
// Spectroscopy, 1955, table 4-5), in ascending order, which for one state is the order
// of tau = Ka - Kc.

std::vector<double> rotor(double A, double B, double C, int j) {
  std::vector<double> e;
  if (j == 0) e = {0.0};
  if (j == 1) e = {B + C, A + C, A + B};
  if (j == 2) {
    const double r = 2.0 * std::sqrt((B - C) * (B - C) + (A - C) * (A - B));
    e = {2 * (A + B + C) - r, A + B + 4 * C, A + 4 * B + C, 4 * A + B + C, 2 * (A + B + C) + r};
  }
  if (j == 3) {
    const double ra = 2.0 * std::sqrt(4 * (B - C) * (B - C) + (A - B) * (A - C));
    const double rb = 2.0 * std::sqrt(4 * (A - C) * (A - C) - (A - B) * (B - C));
    const double rc = 2.0 * std::sqrt(4 * (A - B) * (A - B) + (A - C) * (B - C));
    e = {2 * A + 5 * B + 5 * C - ra,
         2 * A + 5 * B + 5 * C + ra,
         5 * A + 2 * B + 5 * C - rb,
         5 * A + 2 * B + 5 * C + rb,
         5 * A + 5 * B + 2 * C - rc,
         5 * A + 5 * B + 2 * C + rc,
         4 * (A + B + C)};
  }
  std::sort(e.begin(), e.end());
  return e;
}

TEST(LevelsEngine, RigidRotorClosedForms) {
  const double r1[4] = {0.0, 27.8794957, 14.5220084, 9.2777691};
  const double r2[4] = {1594.75, 10.2, 3.1, 2.6};
  for (int model = 1; model <= 3; ++model)
    for (int j = 0; j <= 3; ++j)
      for (int kinds = 0; kinds < 3; ++kinds) {  // a-state, b-state, both (uncoupled)
        const int nva = kinds == 1 ? 0 : 1, nvb = kinds == 0 ? 0 : 1;
        std::vector<std::vector<double>> diag;
        if (nvb) diag.push_back({r2[0], r2[1], r2[2], r2[3]});
        if (nva) diag.push_back({r1[0], r1[1], r1[2], r1[3]});
        const StateSet s = make_set(model, nva, nvb, 4, 9, diag);
        const Levels l = compute_levels(s, j, false);
        ASSERT_EQ(l.energy.size(), static_cast<std::size_t>((nva + nvb) * (2 * j + 1)));
        for (int v = 1; v <= nva + nvb; ++v) {
          const std::vector<double>& c = diag[v - 1];
          const std::vector<double> want = rotor(c[1], c[2], c[3], j);
          for (int q = 0; q <= 2 * j; ++q)
            EXPECT_NEAR(l.energy[(2 * j + 1) * (v - 1) + q], c[0] + want[q], 1e-10)
                << "model " << model << " J " << j << " kinds " << kinds << " state " << v
                << " tau+J " << q;
        }
      }
}

// ---------------------------------------------------------------------------------
// One water state (the ground-state constants, Watson model), J = 0..40: dsyevd, dsyevr
// and the plain Jacobi method agree to 1e-9 relative; each block's eigenvalues add up to
// its trace.

TEST(LevelsEngine, SecondSolverAndTrace) {
  const Example ex = read_example("h2o-nu2");
  for (int j = 0; j <= 40; ++j) {
    const Levels d = compute_levels(ex.ground, j, true, EigenSolver::dsyevd);
    const Levels r = compute_levels(ex.ground, j, true, EigenSolver::dsyevr);
    const Levels q = compute_levels(ex.ground, j, true, EigenSolver::jacobi);
    for (std::size_t i = 0; i < d.energy.size(); ++i) {
      const double scale = std::max(1.0, std::fabs(d.energy[i]));
      EXPECT_NEAR(r.energy[i], d.energy[i], 1e-9 * scale) << "J " << j << " row " << i;
      EXPECT_NEAR(q.energy[i], d.energy[i], 1e-9 * scale) << "J " << j << " row " << i;
      // The same eigenvector up to its sign.
      double dot = 0.0;
      for (std::size_t p = 0; p < d.vectors[i].size(); ++p)
        dot += d.vectors[i][p] * q.vectors[i][p];
      EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9) << "J " << j << " row " << i;
    }
    for (int b = 0; b < 4; ++b) {
      std::vector<double> h;
      levels::block_matrix(ex.ground, j, d.blocks[b], h);
      const std::size_t n = d.blocks[b].basis.size();
      double trace = 0.0, sum = 0.0;
      for (std::size_t p = 0; p < n; ++p) trace += h[p * n + p];
      for (std::size_t i = 0; i < d.energy.size(); ++i)
        if (d.block[i] == b + 1) sum += d.energy[i];
      EXPECT_NEAR(sum, trace, 1e-9 * std::max(1.0, std::fabs(trace)))
          << "J " << j << " block " << b + 1;
    }
  }
}

// ---------------------------------------------------------------------------------
// The single-precision engine on the same sets: the same labels (each row's eigenvector
// is the single engine's to within its rounding), and energies that differ by the float
// rounding of its elements only: within 1e-3 cm-1 below 15000 cm-1, within 1.2e-7 of
// the energy (two float roundings) above, where the series of these constants diverge
// (levels up to 6e5 cm-1 at J = 40). Upper states and ground state of both examples,
// J = 0..40.

struct KwanTable {
  std::vector<double> e = std::vector<double>(levels::kRows);
  std::unique_ptr<float[][levels::kComp]> sv =
      std::make_unique<float[][levels::kComp]>(levels::kRows);
};

void expect_agreement(const StateSet& s, int j, const std::string& what) {
  std::vector<double> x(s.x);
  x.resize(std::max<std::size_t>(x.size(), 50), 0.0);
  KwanTable t;
  levels::kwan(s.model, j, s.nva, s.nvb, 1, x.data(), s.numb_diag, s.numb_res, t.e.data(),
               t.sv.get());
  const Levels l = compute_levels(s, j, true);
  for (std::size_t r = 0; r < l.energy.size(); ++r) {
    const double e = std::fabs(l.energy[r]);
    EXPECT_NEAR(l.energy[r], t.e[r], e < 15000.0 ? 1e-3 : 1.2e-7 * e)
        << what << " J " << j << " row " << r;
    double dot = 0.0;
    for (std::size_t p = 0; p < l.vectors[r].size(); ++p) dot += l.vectors[r][p] * t.sv[r][p];
    EXPECT_GT(std::fabs(dot), 0.999) << what << " J " << j << " row " << r;
  }
}

TEST(LevelsEngine, AgreesWithSinglePrecisionEngine) {
  for (const char* name : {"h2o-nu2", "h2o-triad"}) {
    const Example ex = read_example(name);
    for (int j = 0; j <= 40; ++j) {
      expect_agreement(ex.upper, j, std::string(name) + " upper");
      expect_agreement(ex.ground, j, std::string(name) + " ground");
    }
  }
}

// ---------------------------------------------------------------------------------
// The order of the states is a convention: the triad with its two a-states exchanged
// (constants and pair blocks moved with them) has the same levels, state 2 and state 3
// exchanged.

TEST(LevelsEngine, InvariantUnderOrderOfStates) {
  const StateSet s = read_example("h2o-triad").upper;
  ASSERT_EQ(s.nvb, 1);
  ASSERT_EQ(s.nva, 2);
  const int nv = 3, nd = s.numb_diag, nr = s.numb_res;
  const int perm[3] = {0, 2, 1};  // new state index -> old
  StateSet t = s;
  for (int i = 0; i < nd; ++i)
    for (int v = 0; v < nv; ++v) t.x[i * nv + v] = s.x[i * nv + perm[v]];
  // Pair blocks (2,1), (3,1), (3,2) become (3,1), (2,1), (3,2).
  const int pair_from[3] = {1, 0, 2};
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < nr; ++r) t.x[nd * nv + nr * p + r] = s.x[nd * nv + nr * pair_from[p] + r];
  for (int j : {0, 1, 7, 20, 40}) {
    const Levels a = compute_levels(s, j, false);
    const Levels b = compute_levels(t, j, false);
    const int m = 2 * j + 1;
    for (int v = 0; v < nv; ++v)
      for (int q = 0; q < m; ++q)
        EXPECT_NEAR(b.energy[v * m + q], a.energy[perm[v] * m + q],
                    1e-9 * std::fabs(a.energy[perm[v] * m + q]))
            << "J " << j << " state " << v + 1 << " tau+J " << q;
  }
}

// ---------------------------------------------------------------------------------
// Beyond the tables of the single engine: ten coupled states at J = 40 (blocks of order
// up to 206, 810 levels), every level finite, each state's levels of one block ascending,
// and the same result from four threads at once.

TEST(LevelsEngine, LargePolyadAndThreads) {
  std::vector<std::vector<double>> diag, pairs;
  const Example ex = read_example("h2o-triad");
  for (int v = 0; v < 10; ++v) {
    std::vector<double> c(16);
    for (int i = 0; i < 16; ++i) c[i] = ex.ground.x[i] * (1.0 + 0.01 * v);
    c[0] = 1595.0 * (v / 3 + 1) + 40.0 * v;
    diag.push_back(c);
  }
  for (int p = 0; p < 45; ++p)
    pairs.push_back({0.5 - 0.02 * p, 0.001, 1e-4, 0.01, 0.1, 0.002, 1e-4, 1e-6, 1e-7});
  const StateSet s = make_set(2, 6, 4, 16, 9, diag, pairs);
  const int j = 40;
  ASSERT_FALSE(levels::kwan_refusal(2, j, 6, 4, 1, s.x.data(), s.numb_diag, s.numb_res)
                   .empty());  // beyond the old tables
  const Levels serial = compute_levels(s, j, true);
  ASSERT_EQ(serial.energy.size(), 810u);
  std::size_t largest = 0, all = 0;
  for (const auto& b : serial.blocks) {
    largest = std::max(largest, b.basis.size());
    all += b.basis.size();
  }
  EXPECT_EQ(largest, 206u);  // 6 a-states of 21 functions, 4 b-states of 20
  EXPECT_EQ(all, 810u);
  for (std::size_t r = 0; r < serial.energy.size(); ++r) {
    ASSERT_TRUE(std::isfinite(serial.energy[r]));
    if (r % 81 + 4 < 81) {
      EXPECT_LT(serial.energy[r], serial.energy[r + 4]) << r;
    }
  }
  std::vector<Levels> par(4);
  std::vector<std::thread> th;
  for (int k = 0; k < 4; ++k) th.emplace_back([&, k] { par[k] = compute_levels(s, j, true); });
  for (auto& t : th) t.join();
  for (const Levels& p : par) {
    EXPECT_EQ(p.energy, serial.energy);
    EXPECT_EQ(p.vectors, serial.vectors);
  }
}

// ---------------------------------------------------------------------------------
// A workspace kept from call to call leaves no trace: J values whose blocks grow and
// shrink, in one workspace, give the bits of a fresh workspace each, with either LAPACK
// solver, and so do the eigenvectors in one array kept from call to call (each row's
// components, then zeros); and so does the thread's own workspace after a larger
// calculation.

TEST(LevelsEngine, KeptWorkspaceLeavesNoTrace) {
  const Example ex = read_example("h2o-triad");
  const int js[] = {40, 3, 25, 0, 12, 41};
  for (EigenSolver solver : {EigenSolver::dsyevd, EigenSolver::dsyevr}) {
    levels::LevelsWorkspace kept;
    levels::FlatVectors flat;
    for (int j : js) {
      levels::LevelsWorkspace fresh;
      const Levels a = compute_levels(ex.upper, j, true, solver, kept);
      const Levels b = compute_levels(ex.upper, j, true, solver, fresh);
      EXPECT_EQ(a.energy, b.energy) << "J " << j;
      EXPECT_EQ(a.vectors, b.vectors) << "J " << j;
      EXPECT_EQ(a.block, b.block) << "J " << j;
      const Levels c = compute_levels(ex.upper, j, solver, kept, flat);
      EXPECT_EQ(c.energy, b.energy) << "J " << j;
      EXPECT_EQ(c.block, b.block) << "J " << j;
      EXPECT_TRUE(c.vectors.empty());
      ASSERT_EQ(flat.data.size(), b.vectors.size() * flat.stride) << "J " << j;
      for (std::size_t r = 0; r < b.vectors.size(); ++r) {
        const std::vector<double>& v = b.vectors[r];
        ASSERT_LE(v.size(), flat.stride);
        EXPECT_EQ(std::vector<double>(flat.row(r), flat.row(r) + v.size()), v) << "J " << j;
        EXPECT_EQ(std::vector<double>(flat.row(r) + v.size(), flat.row(r) + flat.stride),
                  std::vector<double>(flat.stride - v.size(), 0.0))
            << "J " << j;
      }
    }
  }
  levels::LevelsWorkspace fresh;
  const Levels want = compute_levels(ex.ground, 7, true, EigenSolver::dsyevd, fresh);
  compute_levels(ex.upper, 45, true);  // the thread's workspace grown first
  const Levels got = compute_levels(ex.ground, 7, true);
  EXPECT_EQ(got.energy, want.energy);
  EXPECT_EQ(got.vectors, want.vectors);
}

// ---------------------------------------------------------------------------------
// Refusals: each names the fault; compute_levels throws it before any work.

TEST(LevelsEngine, Refusals) {
  const StateSet good = make_set(1, 1, 1, 16, 9, {{0, 10, 5, 3}, {1600, 10, 5, 3}});
  struct Case {
    const char* what;
    StateSet set;
    int j;
    const char* words;
  };
  std::vector<Case> cases;
  auto with = [&](auto change) {
    StateSet s = good;
    change(s);
    return s;
  };
  cases.push_back({"negative J", good, -1, "negative"});
  cases.push_back({"J above the limit", good, levels::kMaxJ + 1, "above"});
  cases.push_back({"model", with([](StateSet& s) { s.model = 4; }), 3, "model 4"});
  cases.push_back({"block order", with([](StateSet& s) { s.nva = 20; }), 4632,
                   "J = 4632 with 21 states needs a symmetry block of order"});
  cases.push_back({"states", with([](StateSet& s) { s.nva = -1; }), 3, "negative number"});
  cases.push_back({"numb_diag", with([](StateSet& s) { s.numb_diag = 51; }), 3, "numb_diag = 51"});
  cases.push_back({"numb_res", with([](StateSet& s) { s.numb_res = -2; }), 3, "numb_res = -2"});
  cases.push_back(
      {"short vector", with([](StateSet& s) { s.x.pop_back(); }), 3, "holds 40 values"});
  cases.push_back({"NaN", with([](StateSet& s) { s.x[5] = std::nan(""); }), 3, "parameter 6"});
  cases.push_back({"huge constant", with([](StateSet& s) { s.x[2] = 1e290; }), 50, "double range"});
  cases.push_back({"G-functions beta", with([](StateSet& s) {
                     s.model = 3;
                     s.numb_diag = 39;
                     s.x.assign(39 * 2 + 9, 0.0);
                     s.x[38 * 2 + 1] = -0.0101;
                   }),
                   10, "state 2: 1 + beta*K^2 < 0 at K = 10"});
  for (const Case& c : cases) {
    const std::string why = levels::levels_refusal(c.set, c.j);
    EXPECT_NE(why.find(c.words), std::string::npos) << c.what << ": " << why;
    try {
      compute_levels(c.set, c.j, false);
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), why);
    }
  }
  EXPECT_EQ(levels::levels_refusal(good, 3), "");
  // The same G-functions state below its first K of 1 + beta K^2 < 0.
  EXPECT_EQ(levels::levels_refusal(cases.back().set, 9), "");
}

}  // namespace
