// qvfit's library: free-constant choices, observation files, parameter files rewritten
// in their layout, Hellmann-Feynman derivatives against differences of the energies,
// eigenvector tracking, and fits of synthetic data back to the constants they were
// made from.
#include <gtest/gtest.h>

#include "error/fatal.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fit/constants.h"
#include "fit/fit.h"
#include "fit/observations.h"
#include "fit/parwrite.h"
#include "scratch.h"

namespace {

using fit::Constant;
using fit::Layout;

// ---------------------------------------------------------------------------------
// Free-constant choices

Layout triad_layout(int model = 1, int numb_diag = 16) {
  Layout l;
  l.nva = 2;
  l.nvb = 1;
  l.numb_diag = numb_diag;
  l.numb_res = 9;
  l.model = model;
  return l;
}

TEST(FreeChoice, NamesStatesRangesAndPairsGiveTheirPositions) {
  const Layout l = triad_layout();  // nv = 3, diagonal part 48 values
  struct Case {
    const char* choice;
    std::vector<int> positions;  // in the upper-state (or, state 0, ground) vector
  } cases[] = {
      {"1:A,B,C", {3, 6, 9}},  // constant i of state v at 3i + v - 1
      {"3:E", {2}},
      {"1-3:DK", {12, 13, 14}},
      {"2/1:b0,b8", {48, 56}},  // pair (2,1) first, then (3,1), (3,2)
      {"3/1:b4", {57 + 4}},
      {"3/2:b5", {66 + 5}},
      {" 0 : A , hJ ", {1, 15}},  // ground state: index in its own vector
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    for (const Constant& k : fit::parse_free_choice(c.choice, l))
      got.push_back(fit::vector_position(l, k));
    EXPECT_EQ(got, c.positions) << c.choice;
  }
  EXPECT_EQ(fit::state_constant_index("beta"), 38);
  EXPECT_EQ(fit::state_constant_name(21), "lK");
}

TEST(FreeChoice, FaultsAreNamed) {
  struct Case {
    Layout layout;
    const char* choice;
    const char* message;
  } cases[] = {
      {triad_layout(), "1:Q", "unknown constant 'Q'"},
      {triad_layout(), "1:b0", "a pair constant needs a pair"},
      {triad_layout(), "1:LK", "outside numb_diag = 16"},
      {triad_layout(3, 39), "1:beta,A", ""},  // fine with G-functions and 39 constants
      {triad_layout(2, 39), "1:beta", "beta enters only the G-function model"},
      {triad_layout(3, 39), "0:beta", "beyond the 33 values"},
      {triad_layout(), "4:A", "there is no state 4"},
      {triad_layout(), "1/2:b0", "write the larger state first"},
      {triad_layout(), "4/1:b0", "there is no state 4"},
      {triad_layout(), "3/2:b6", "same kind"},  // two a-states: Fermi type, b0..b5
      {triad_layout(), "2/1:b9", "does not enter the levels"},
      {triad_layout(), "2/1:bx", "pair constants are b0 ... b8"},
      {triad_layout(), "2/1:A", "unknown pair constant 'A'"},
      {triad_layout(), "1", "expected STATES:NAMES"},
      {triad_layout(), "3-1:A", "runs backwards"},
      {triad_layout(), "1:A,,B", "empty constant name"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      fit::parse_free_choice(c.choice, c.layout);
    } catch (const qv::Fatal& e) {
      got = e.what();
    }
    if (c.message[0] == '\0')
      EXPECT_EQ(got, "") << c.choice;
    else
      EXPECT_NE(got.find(c.message), std::string::npos) << c.choice << " -> " << got;
  }
  Layout small = triad_layout();
  small.numb_res = 4;
  EXPECT_THROW(fit::parse_free_choice("2/1:b4", small), qv::Fatal);
}

// ---------------------------------------------------------------------------------
// Observation files

std::string read_error(const std::string& text, int nv = 3) {
  scratch::Dir dir;
  dir.write("obs.lin", text);
  try {
    fit::read_observations((dir.path / "obs.lin").string(), 0.001, nv);
  } catch (const qv::Fatal& e) {
    const std::string m = e.what();
    return m.substr(m.find("obs.lin"));
  }
  return "ok";
}

TEST(Observations, LevelsAndLinesByTheirColumnCount) {
  scratch::Dir dir;
  dir.write("obs.lin",
            "# comment\n\n"
            "1 2 1 1 1634.97   # a level, default uncertainty\n"
            "0 1 0 1 23.7944 0.0002\n"
            "1 2 1 1  1 0 1  1611.18\n"
            "2 3 0 3  2 1 2  1647.2 0.005\n");
  const auto obs = fit::read_observations((dir.path / "obs.lin").string(), 0.001, 3);
  ASSERT_EQ(obs.size(), 4u);
  EXPECT_FALSE(obs[0].is_line);
  EXPECT_EQ(obs[0].sigma, 0.001);
  EXPECT_EQ(obs[0].line, 3);
  EXPECT_EQ(obs[1].upper.state, 0);
  EXPECT_EQ(obs[1].sigma, 0.0002);
  EXPECT_TRUE(obs[2].is_line);
  EXPECT_EQ(obs[2].lower.j, 1);
  EXPECT_EQ(obs[2].lower.kc, 1);
  EXPECT_EQ(obs[3].upper.state, 2);
  EXPECT_EQ(obs[3].sigma, 0.005);
  EXPECT_EQ(obs[3].value, 1647.2);
}

TEST(Observations, BadLinesAreRefusedWithFileAndLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"1 2 1 1\n", "obs.lin:1: 4 columns"},
      {"\n1 2 1 1 5 6 7\n", "obs.lin:2: 7 columns"},
      {"1 2 x 1 100\n", "obs.lin:1: column 3 'x' is not an integer"},
      {"1 2 1 1 1e\n", "column 5 '1e' is not a number"},
      {"1 2 2 2 100\n", "level 2 2 2 does not exist"},
      {"1 2 3 0 100\n", "level 2 3 0 does not exist"},
      {"1 2 1 0 100\n", "level 2 1 0 does not exist"},
      {"1 2 1 1  1 2 1  100\n", "lower level 1 2 1 does not exist"},
      {"4 2 1 1 100\n", "state 4 is beyond the band file"},
      {"-1 2 1 1 100\n", "state -1 is beyond the band file"},
      {"0 2 1 1  1 0 1  100\n", "the upper state of a line must be an upper state"},
      {"1 2 1 1 100 0\n", "the uncertainty 0 is not a positive number"},
      {"1 2 1 1 100 -0.1\n", "not a positive number"},
      {"1 2 1 1 nan\n", "not a finite number"},
  };
  for (const Case& c : cases) {
    const std::string got = read_error(c.text);
    EXPECT_NE(got.find(c.message), std::string::npos) << c.text << " -> " << got;
  }
  EXPECT_NE(read_error("").find("ok"), std::string::npos);
}

TEST(Observations, DuplicatesAreWarnedAndKept) {
  std::vector<fit::Observation> obs(3);
  obs[0].upper = obs[1].upper = obs[2].upper = {1, 2, 1, 1};
  obs[2].is_line = true;  // a line is not a duplicate of a level
  obs[0].file = obs[1].file = obs[2].file = "a";
  obs[0].line = 1, obs[1].line = 5;
  const auto w = fit::duplicate_warnings(obs);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "a:5: duplicate of a:1 (both kept)");
}

// ---------------------------------------------------------------------------------
// Parameter files

TEST(ParameterFiles, OnlyTheFittedTokensChange) {
  const std::string in = "1594.7463\n31.1282  14.6814 \t 9.1329\r\n  0.0491 x\n";
  const std::string out = fit::replace_values(in, {{1, 31.5}, {5, -2.5e-7}});
  EXPECT_EQ(out, "1594.7463\n31.5  14.6814 \t 9.1329\r\n  0.0491 -2.5e-07\n");
  // Beyond the last token: appended, zeros between.
  EXPECT_EQ(fit::replace_values("1 2", {{4, 0.125}}), "1 2\n0\n0\n0.125\n");
  // The shortest text reads back as the same double.
  for (double v : {0.1, 1.0 / 3.0, -9.7293746e-05, 27.879496779029, 1e-300})
    EXPECT_EQ(std::strtod(fit::shortest_decimal(v).c_str(), nullptr), v);
}

// ---------------------------------------------------------------------------------
// Level engine fixtures: the triad of water with Coriolis and Fermi pairs.

std::vector<double> read_values(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// The first triad of H2(16)O: states 1 = (001) (b-state), 2 = (020), 3 = (100), with
// pair constants set so that every pair couples: Coriolis (2,1) and (3,1), Fermi (3,2).
// Model 3 gets 39 constants per state with a beta of about 1/(2A).
fit::Model triad_model(int model) {
  const int numb_diag = model == 3 ? 39 : 16;
  Layout l = triad_layout(model, numb_diag);
  const std::vector<double> file =
      read_values(std::string(QV_EXAMPLES_DIR) + "/h2o-triad/upper.par");
  std::vector<double> x(static_cast<std::size_t>(numb_diag * 3 + 27), 0.0);
  for (int i = 0; i < 16; ++i)
    for (int v = 0; v < 3; ++v)
      x[static_cast<std::size_t>(3 * i + v)] = file[static_cast<std::size_t>(3 * i + v)];
  if (model == 3)
    for (int v = 0; v < 3; ++v) x[static_cast<std::size_t>(3 * 38 + v)] = 0.018 + 0.002 * v;
  const std::size_t pairs = static_cast<std::size_t>(numb_diag * 3);
  x[pairs + 4] = 0.35;       // (2,1) b4, Coriolis Delta K = +-1
  x[pairs + 9 + 4] = 0.2;    // (3,1) b4
  x[pairs + 18 + 0] = 48.0;  // (3,2) b0, Fermi Delta K = 0
  x[pairs + 18 + 3] = 0.05;  // (3,2) b3
  const std::vector<double> ground =
      read_values(std::string(QV_EXAMPLES_DIR) + "/h2o-nu2/ground.par");
  return fit::make_model(l, x, ground);
}

std::vector<double> energies(const levels::StateSet& set, int j) {
  return levels::compute_levels(set, j, false).energy;
}

struct ModelCase : ::testing::TestWithParam<int> {};

TEST_P(ModelCase, HellmannFeynmanAgreesWithDifferencesOfTheEnergies) {
  const int model = GetParam();
  const fit::Model m = triad_model(model);
  const Layout l = triad_layout(model, m.upper.numb_diag);
  std::vector<std::string> choices = {"1:E",  "2:A",    "3:B",    "1:DK",   "2:dJ",  "3:DJK",
                                      "1:HK", "2/1:b4", "3/1:b5", "3/2:b0", "3/2:b3"};
  if (model == 3) choices.push_back("1-3:beta");
  for (int j : {1, 6}) {
    for (const std::string& choice : choices)
      for (const Constant& c : fit::parse_free_choice(choice, l)) {
        const int pos = fit::vector_position(l, c);
        const levels::Levels lv = levels::compute_levels(m.upper, j, true);
        const std::vector<double> hf = fit::level_derivatives(m.upper, lv, pos);
        double scale = 0;
        for (double d : hf) scale = std::max(scale, std::fabs(d));
        // A step that moves the levels by at most 1e-4 cm-1 (rounding, 1e-12 of levels of
        // ~4000 cm-1, and the cubic term both stay near 1e-8 of the largest slope), and
        // at most 1e-3 of the constant (the Pade-Borel sum changes form where its
        // higher-order part changes sign).
        const double p = m.upper.x[static_cast<std::size_t>(pos)];
        const double h = std::min(1e-4 / scale, p != 0 ? 1e-3 * std::fabs(p) : 1.0);
        levels::StateSet plus = m.upper, minus = m.upper;
        plus.x[static_cast<std::size_t>(pos)] += h;
        minus.x[static_cast<std::size_t>(pos)] -= h;
        const auto ep = energies(plus, j), em = energies(minus, j);
        for (std::size_t r = 0; r < hf.size(); ++r) {
          const double fd = (ep[r] - em[r]) / (plus.x[static_cast<std::size_t>(pos)] -
                                               minus.x[static_cast<std::size_t>(pos)]);
          // Rounding of the energies (about 1e-11 cm-1 for levels up to ~4000 cm-1 from
          // a solver of backward error n eps |H|) divided by the step.
          EXPECT_NEAR(hf[r], fd, 1e-6 * scale + 1e-11 / h)
              << "model " << model << " J " << j << " " << fit::constant_label(c) << " row " << r;
        }
      }
  }
}

// Every level of the states up to jmax, and lines to the ground state with
// |Delta J| <= 1 and |Delta Ka|, |Delta Kc| odd or zero up to 1, made from the truth.
std::vector<fit::Observation> synthetic(const fit::Model& truth, int jmax, double sigma) {
  std::vector<fit::Observation> obs;
  const int nv = truth.upper.nv();
  const auto row = [](int j, int v, int tau) { return (2 * j + 1) * (v - 1) + j + tau; };
  std::vector<std::vector<double>> ground(static_cast<std::size_t>(jmax + 2));
  for (int j = 0; j <= jmax + 1; ++j)
    ground[static_cast<std::size_t>(j)] = energies(truth.ground, j);
  for (int j = 0; j <= jmax; ++j) {
    const auto e = energies(truth.upper, j);
    for (int v = 1; v <= nv; ++v)
      for (int ka = 0; ka <= j; ++ka)
        for (int kc = j - ka; kc <= j - ka + 1 && kc <= j; ++kc) {
          if (kc < 0) continue;
          fit::Observation o;
          o.upper = {v, j, ka, kc};
          o.value = e[static_cast<std::size_t>(row(j, v, ka - kc))];
          o.sigma = sigma;
          o.file = "synthetic";
          obs.push_back(o);
          if (j > 5) continue;
          for (int jl = std::max(0, j - 1); jl <= j + 1; ++jl)
            for (int kal = std::max(0, ka - 1); kal <= std::min(jl, ka + 1); ++kal)
              for (int kcl = jl - kal; kcl <= jl - kal + 1 && kcl <= jl; ++kcl) {
                if (kcl < 0 || std::abs(kcl - kc) > 1 || (kal == ka && kcl == kc && jl == j))
                  continue;
                fit::Observation l = o;
                l.is_line = true;
                l.lower = {0, jl, kal, kcl};
                l.value =
                    o.value -
                    ground[static_cast<std::size_t>(jl)][static_cast<std::size_t>(jl + kal - kcl)];
                obs.push_back(l);
              }
        }
  }
  return obs;
}

std::vector<Constant> triad_free(const Layout& l, int model) {
  std::vector<Constant> free;
  fit::add_constants(free, fit::parse_free_choice("1-3:E,A,B,C,DK,DJK,DJ,dK,dJ", l));
  fit::add_constants(free, fit::parse_free_choice("2/1:b4", l));
  fit::add_constants(free, fit::parse_free_choice("3/1:b4", l));
  fit::add_constants(free, fit::parse_free_choice("3/2:b0", l));
  fit::add_constants(free, fit::parse_free_choice("0:A,B,C", l));
  if (model == 3) fit::add_constants(free, fit::parse_free_choice("1:beta", l));
  return free;
}

// The start: every free constant moved by a few parts in 1e4 (term values by 0.3 cm-1).
fit::Model perturbed(const fit::Model& truth, const Layout& l, const std::vector<Constant>& free) {
  fit::Model start = truth;
  for (std::size_t k = 0; k < free.size(); ++k) {
    const double v = fit::constant_value(truth, l, free[k]);
    const double f = 1 + 3e-4 * ((k % 5) - 2.0);
    fit::set_constant(start, l, free[k],
                      free[k].index == 0 && !free[k].is_pair() ? v + 0.3 : v * f);
  }
  return start;
}

TEST_P(ModelCase, NoiseFreeSyntheticTriadIsFittedBackToTheConstants) {
  const int model = GetParam();
  const fit::Model truth = triad_model(model);
  const Layout l = triad_layout(model, truth.upper.numb_diag);
  const auto obs = synthetic(truth, 7, 0.001);
  const auto free = triad_free(l, model);
  fit::FitOptions o;
  o.jobs = 2;
  const fit::FitResult r = fit::run_fit(perturbed(truth, l, free), l, free, obs, o);
  EXPECT_TRUE(r.converged) << r.reason;
  EXPECT_LT(r.rms, 1e-7);
  for (std::size_t k = 0; k < free.size(); ++k) {
    const double t = fit::constant_value(truth, l, free[k]);
    EXPECT_NEAR(r.value[k], t, 1e-8 * std::fabs(t)) << fit::constant_label(free[k]);
  }
  // No near-singular direction (the two Coriolis b4 of state 1 correlate by about
  // -0.9999 through the Fermi mixing of states 2 and 3, which may be reported).
  for (const auto& d : r.ill) EXPECT_EQ(d.what.find("singular"), std::string::npos) << d.what;
}

INSTANTIATE_TEST_SUITE_P(Models, ModelCase, ::testing::Values(1, 2, 3));

// Gaussian deviates by the Box-Muller transform of a fixed 64-bit generator, so that
// the noise is the same on every library.
struct Gauss {
  std::uint64_t s;
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(s >> 11) + 0.5) / 9007199254740992.0;
  }
  double next() {
    return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
  }
};

TEST(SyntheticNoise, ChiSquareAndConstantsWithinTheirSpread) {
  const fit::Model truth = triad_model(1);
  const Layout l = triad_layout(1, 16);
  const double sigma = 0.002;
  const auto clean = synthetic(truth, 6, sigma);
  const auto free = triad_free(l, 1);
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
    Gauss g{seed};
    auto obs = clean;
    for (auto& o : obs) o.value += sigma * g.next();
    fit::FitOptions opt;
    opt.jobs = 2;
    const fit::FitResult r = fit::run_fit(perturbed(truth, l, free), l, free, obs, opt);
    ASSERT_TRUE(r.converged) << r.reason;
    const double nu = r.data - static_cast<double>(free.size());
    EXPECT_NEAR(r.chi2 / nu, 1.0, 4 * std::sqrt(2 / nu)) << "seed " << seed;
    for (std::size_t k = 0; k < free.size(); ++k) {
      const double t = fit::constant_value(truth, l, free[k]);
      EXPECT_LT(std::fabs(r.value[k] - t), 4 * r.error[k])
          << "seed " << seed << " " << fit::constant_label(free[k]);
    }
  }
}

// ---------------------------------------------------------------------------------
// Labels that move

// One a-state of water whose H_K is driven so negative, in one step as a fit can take,
// that the K = 6 level of J = 6 falls below the K = 4 and K = 2 levels of its symmetry
// block: the labels of the level table follow the energy order, the eigenvector
// follows the level.
TEST(Tracking, ALevelThatChangesPlaceIsFollowedByItsEigenvector) {
  const fit::Model base = triad_model(1);
  Layout l;
  l.nva = 1;
  l.numb_diag = 16;
  l.numb_res = 9;
  std::vector<double> x(16);
  for (int i = 0; i < 16; ++i)
    x[static_cast<std::size_t>(i)] = base.ground.x[static_cast<std::size_t>(i)];
  const fit::Model m = fit::make_model(l, x, base.ground.x);
  const Constant hk = fit::parse_free_choice("1:HK", l)[0];
  fit::Observation o;
  o.upper = {1, 6, 6, 1};  // its block holds Ka = 2, 4, 6 (Kc odd)
  o.value = 0;
  o.sigma = 1;
  fit::Evaluator follow(m, l, {hk}, {o}, 1, true), labels(m, l, {hk}, {o}, 1, false);
  double p = 0;
  ASSERT_TRUE(follow.evaluate(&p, true));
  ASSERT_TRUE(labels.evaluate(&p, true));
  EXPECT_FALSE(follow.upper_match(0).followed);
  EXPECT_EQ(follow.upper_match(0).note, "");
  const int top = follow.upper_match(0).row;
  p = -0.03;
  ASSERT_TRUE(follow.evaluate(&p, true));
  ASSERT_TRUE(labels.evaluate(&p, true));
  // The K = 6 level is now the lowest of the block, labelled 6 2 5.
  const levels::Levels lv = levels::compute_levels(follow.model().upper, 6, false);
  EXPECT_TRUE(follow.upper_match(0).followed);
  EXPECT_EQ(follow.upper_match(0).row, top - 8);
  EXPECT_EQ(follow.calc(0), lv.energy[static_cast<std::size_t>(top - 8)]);
  EXPECT_NE(follow.upper_match(0).note.find(
                "followed the eigenvector to the level labelled state 1 6 2 5"),
            std::string::npos)
      << follow.upper_match(0).note;
  // By label alone the top level of the block is taken, which is not of K = 6 character,
  // and the check says so.
  EXPECT_FALSE(labels.upper_match(0).followed);
  EXPECT_EQ(labels.upper_match(0).row, top);
  EXPECT_NE(labels.upper_match(0).note.find("largest component state 1 K="), std::string::npos)
      << labels.upper_match(0).note;
  // dE/dHK = <K^6>: close to 6^6 = 46656 for the followed level only.
  EXPECT_GT(follow.derivative(0, 0), 0.8 * 46656);
  EXPECT_LT(labels.derivative(0, 0), 0.5 * 46656);
}

// ---------------------------------------------------------------------------------
// Ill-determined constants

TEST(IllDetermined, TermValuesOfBothStatesFromLinesAloneAreOneDirection) {
  const fit::Model truth = triad_model(1);
  const Layout l = triad_layout(1, 16);
  std::vector<fit::Observation> lines;
  for (const auto& o : synthetic(truth, 4, 0.001))
    if (o.is_line && o.upper.state == 1) lines.push_back(o);
  std::vector<Constant> free = fit::parse_free_choice("1:E,A", l);
  fit::add_constants(free, fit::parse_free_choice("0:E", l));
  fit::FitOptions opt;
  const fit::FitResult r = fit::run_fit(truth, l, free, lines, opt);
  ASSERT_FALSE(r.ill.empty());
  EXPECT_NE(r.ill[0].what.find("state 1 E"), std::string::npos) << r.ill[0].what;
  EXPECT_NE(r.ill[0].what.find("ground E"), std::string::npos) << r.ill[0].what;
  EXPECT_TRUE(r.ill[0].worst == 0 || r.ill[0].worst == 2);
}

// ---------------------------------------------------------------------------------
// Outliers

// Three term values spoiled by +0.3 cm-1 among noise-free data: least squares spreads
// them over the constants, the robust losses leave them as residuals.
TEST(RobustLoss, OutliersDoNotPullTheConstants) {
  const fit::Model truth = triad_model(1);
  const Layout l = triad_layout(1, 16);
  auto obs = synthetic(truth, 5, 0.001);
  std::vector<fit::Observation> levels_only;
  for (const auto& o : obs)
    if (!o.is_line) levels_only.push_back(o);
  for (std::size_t k : {10u, 40u, 70u}) levels_only[k].value += 0.3;
  std::vector<Constant> free = fit::parse_free_choice("1-3:E,A,B,C,DK,DJK,DJ", l);
  double worst[3] = {0, 0, 0};
  const char* losses[3] = {"", "huber", "cauchy"};
  for (int n = 0; n < 3; ++n) {
    fit::FitOptions o;
    o.loss = losses[n];
    const fit::FitResult r = fit::run_fit(truth, l, free, levels_only, o);
    for (std::size_t k = 0; k < free.size(); ++k) {
      const double t = fit::constant_value(truth, l, free[k]);
      worst[n] = std::max(worst[n], std::fabs(r.value[k] - t) / std::fabs(t));
    }
    // The spoiled data stand out by about their 0.3 cm-1 in every robust fit.
    if (n > 0) {
      for (std::size_t k : {10u, 40u, 70u})
        EXPECT_NEAR(levels_only[k].value - r.calc[k], 0.3, 0.03) << losses[n];
    }
  }
  EXPECT_GT(worst[0], 1e-5);
  EXPECT_LT(worst[1], 0.1 * worst[0]);
  EXPECT_LT(worst[2], 0.01 * worst[0]);
}

}  // namespace
