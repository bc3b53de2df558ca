// qvfit's library: free-constant choices, observation files, parameter files rewritten
// in their layout, Hellmann-Feynman derivatives against differences of the energies,
// eigenvector tracking, and fits of synthetic data back to the constants they were
// made from.
#include <gtest/gtest.h>

#include "error/fatal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fit/constants.h"
#include "fit/covariance.h"
#include "fit/derivatives.h"
#include "fit/fit.h"
#include "fit/observations.h"
#include "fit/parwrite.h"
#include "fit/predictions.h"
#include "fit/report.h"
#include "fit/stages.h"
#include "fit/starts.h"
#include "hitran/record.h"
#include "hitran/states.h"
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
// HITRAN records as observations

const std::string kSharedRecords = std::string(QV_SHARED_DATA_DIR) + "/hitran-h2o-3400-3750.par";

hitran::StateFile triad_states() {
  return *hitran::read_state_file(std::string(QV_EXAMPLES_DIR) + "/h2o-triad/states.dat", false);
}

// The 4,339 records of the shared file by the triad's state file: the 1,970 lines of the
// bands (001), (020), (100) <- (000) (752, 530 and 688 records by the file's README), the
// others skipped.
TEST(RecordObservations, TheTriadBandsOfTheSharedFile) {
  if (!std::ifstream(kSharedRecords)) GTEST_SKIP() << "no " << kSharedRecords;
  const hitran::StateFile states = triad_states();
  fit::RecordReading how;
  how.states = &states;
  fit::RecordCounts c;
  const auto lines = fit::read_observations(kSharedRecords, 0.001, 3, how, &c);
  EXPECT_EQ(c.records, 4339);
  EXPECT_EQ(c.lines, 1970);
  EXPECT_EQ(c.other_band, 2369);
  EXPECT_EQ(c.other_molecule + c.between_upper_states + c.without_uncertainty, 0);
  int per_state[4] = {0, 0, 0, 0};
  for (const auto& o : lines) ++per_state[o.upper.state];
  EXPECT_EQ(per_state[1], 752);  // (001)
  EXPECT_EQ(per_state[2], 530);  // (020)
  EXPECT_EQ(per_state[3], 688);  // (100)
  // Line 1 of the file, read by eye: (020) <- (000), 10 1 9 <- 9 2 8, 3400.006750 cm-1,
  // ierr code 5 (10^-5 <= sigma < 10^-4): sigma 10^-4.5.
  const fit::Observation& first = lines.front();
  EXPECT_EQ(first.line, 1);
  EXPECT_TRUE(first.is_line);
  EXPECT_EQ(first.upper, (fit::LevelLabel{2, 10, 1, 9}));
  EXPECT_EQ(first.lower, (fit::LevelLabel{0, 9, 2, 8}));
  EXPECT_EQ(first.value, 3400.006750);
  EXPECT_DOUBLE_EQ(first.sigma, std::pow(10.0, -4.5));

  // As lower levels: the E" of the cold bands are 322 (000) term values; those of the hot
  // bands from the triad's states, (002) <- (001), (021) <- (020), (101) <- (100) and the
  // others, 96, 125 and 76 term values of (001), (020) and (100).
  how.use = fit::RecordUse::lower_levels;
  const auto levels = fit::read_observations(kSharedRecords, 0.002, 3, how, &c);
  EXPECT_EQ(c.lower_levels, 619);
  int per_level_state[4] = {0, 0, 0, 0};
  for (const auto& o : levels) {
    EXPECT_FALSE(o.is_line);
    EXPECT_EQ(o.sigma, 0.002);
    ++per_level_state[o.upper.state];
  }
  EXPECT_EQ(per_level_state[0], 322);
  EXPECT_EQ(per_level_state[1], 96);
  EXPECT_EQ(per_level_state[2], 125);
  EXPECT_EQ(per_level_state[3], 76);
  // Level 11 5 6 of (000) is the lower level of 11 records, ten giving E" 1998.9948 and
  // the one on line 1420 1998.9854: the median is what the ten give.
  const auto it = std::find_if(levels.begin(), levels.end(), [](const fit::Observation& o) {
    return o.upper == fit::LevelLabel{0, 11, 5, 6};
  });
  ASSERT_NE(it, levels.end());
  EXPECT_EQ(it->value, 1998.9948);
  EXPECT_EQ(it->line, 2);
  EXPECT_GE(c.disagreeing_levels, 1);
}

// A record line: a fixed record of (010) <- (000) with the fields given.
std::string nu2_record(const std::string& upper_local, const std::string& lower_local,
                       int isotopologue = 1, const char* upper_quanta = "          0 1 0") {
  hitran::Record r;
  r.isotopologue = isotopologue;
  r.wavenumber = 1634.967;
  r.intensity = 1e-20;
  r.lower_energy = 23.7944;
  r.upper_global = upper_quanta;
  r.lower_global = "          0 0 0";
  r.upper_local = upper_local;
  r.lower_local = lower_local;
  r.ierr = {4, 0, 0, 0, 0, 0};
  return hitran::record_text(r) + "\n";
}

TEST(RecordObservations, FaultsAreRefusedWithFileAndLine) {
  const hitran::StateFile states =
      *hitran::read_state_file(std::string(QV_EXAMPLES_DIR) + "/h2o-nu2/states.dat", false);
  const std::string good = nu2_record("  2  1  1      ", "  1  0  1      ");
  struct Case {
    std::string text;
    bool with_states;
    const char* message;
  } cases[] = {
      {good, false, "obs.par: HITRAN records, and no state file"},
      {good + nu2_record("  2  3  1      ", "  1  0  1      "), true,
       "obs.par:2: the upper local quanta '  2  3  1      ' are not J Ka Kc of a level"},
      {good + nu2_record("  2  1  1      ", "  x  0  1      "), true,
       "obs.par:2: the lower local quanta"},
      {good + good.substr(0, 150) + "\n", true, "obs.par:2: the record has 150 characters"},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    dir.write("obs.par", c.text);
    fit::RecordReading how;
    if (c.with_states) how.states = &states;
    std::string got = "ok";
    try {
      fit::read_observations((dir.path / "obs.par").string(), 0.001, 1, how);
    } catch (const qv::Fatal& e) {
      got = e.what();
      got = got.substr(got.find("obs.par"));
    }
    EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;
  }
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

// psi^T D psi over the upper triangle of the whole block matrix D (column-major).
double whole_matrix_form(const std::vector<double>& d, const std::vector<double>& psi) {
  const std::size_t n = psi.size();
  double s = 0;
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t a = 0; a <= b; ++a) s += (a == b ? 1.0 : 2.0) * d[b * n + a] * psi[a] * psi[b];
  return s;
}

// dH/dp of the whole block as its definition reads: the matrix of the constant alone
// (beta kept) where the elements are linear in it, else the central difference.
std::vector<double> whole_derivative_matrix(const levels::StateSet& set, int j,
                                            const levels::Block& block, int pos) {
  std::vector<double> h, h2;
  const std::size_t at = static_cast<std::size_t>(pos);
  const bool beta = set.model == 3 && pos / set.nv() == 38 && pos < 39 * set.nv();
  if (!beta && (set.model != 2 || pos < set.nv() || pos >= set.numb_diag * set.nv())) {
    levels::StateSet unit = set;
    for (std::size_t k = 0; k < unit.x.size(); ++k)
      if (set.model != 3 || k / static_cast<std::size_t>(set.nv()) != 38) unit.x[k] = 0;
    unit.x[at] = 1;
    levels::block_matrix(unit, j, block, h);
    return h;
  }
  const double p = set.x[at], step = p != 0 ? 1e-4 * std::fabs(p) : 1e-6;
  levels::StateSet plus = set, minus = set;
  plus.x[at] = p + step;
  minus.x[at] = p - step;
  levels::block_matrix(plus, j, block, h);
  levels::block_matrix(minus, j, block, h2);
  for (std::size_t k = 0; k < h.size(); ++k) h[k] = (h[k] - h2[k]) / (plus.x[at] - minus.x[at]);
  return h;
}

// The fit keeps dH/dp flat, only on the elements each constant enters, and rebuilds it
// when beta moves: its derivatives are those of the whole matrices to the last bit, for
// every constant of every state and pair, before and after beta changes.
TEST_P(ModelCase, DerivativeTablesAreThoseOfTheWholeMatrices) {
  const int model = GetParam();
  levels::StateSet set = triad_model(model).upper;
  std::vector<int> all(set.x.size());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
  for (int j : {1, 6}) {
    fit::BlockDerivatives tables[4];
    for (int b = 0; b < 4; ++b)
      tables[b] = fit::BlockDerivatives(set, j, levels::symmetry_block(j, 2, 1, b + 1), all);
    for (int round = 0; round < 2; ++round) {
      if (round == 1 && model == 3) set.x[38 * 3 + 1] *= 1.5;  // beta of state 2
      const levels::Levels lv = levels::compute_levels(set, j, true);
      std::vector<double> got(all.size());
      for (int b = 0; b < 4; ++b) tables[b].update(set);
      for (std::size_t r = 0; r < lv.energy.size(); ++r) {
        const int b = lv.block[r] - 1;
        tables[b].derivatives(lv.vectors[r], got.data());
        for (std::size_t k = 0; k < all.size(); ++k)
          ASSERT_EQ(got[k], whole_matrix_form(whole_derivative_matrix(set, j, lv.blocks[b], all[k]),
                                              lv.vectors[r]))
              << "model " << model << " J " << j << " round " << round << " row " << r
              << " position " << k;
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
  o.jobs = 3;
  o.least_thread_work = 0;  // three threads however small the work
  const fit::FitResult r = fit::run_fit(perturbed(truth, l, free), l, free, obs, o);
  EXPECT_TRUE(r.converged) << r.reason;
  // The same digits on one thread: each J is computed alone, whichever thread takes it.
  o.jobs = 1;
  const fit::FitResult one = fit::run_fit(perturbed(truth, l, free), l, free, obs, o);
  EXPECT_EQ(one.value, r.value);
  EXPECT_EQ(one.error, r.error);
  EXPECT_EQ(one.iterations, r.iterations);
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
  // HK = -0.03 drives the K = 6 level of J = 6 far below the rotational floor: a fit
  // refuses such constants, unless told not to.
  p = -0.03;
  EXPECT_FALSE(follow.evaluate(&p, true));
  EXPECT_EQ(follow.refusal().rfind("the levels diverge (state 1, J = 6: a level at ", 0), 0u)
      << follow.refusal();
  follow.refuse_divergent(false);
  labels.refuse_divergent(false);
  p = 0;
  ASSERT_TRUE(follow.evaluate(&p, true));  // the reference vectors again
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

// Noisy data (sigma 0.002 cm-1) with three outliers of 0.3 cm-1 planted: the robust fit's
// s is that of the least-squares fit of the clean data within 10 % (before, s came out 41
// with the outliers' scatter in it), and its standard errors, per unit of s, those of the
// clean fit times the M-estimator's loss of efficiency at normal errors,
// sqrt(E psi^2 / (E psi')^2), within 15 % (1.052 for Huber's loss at 1 sigma, 1.146 for
// Cauchy's, by quadrature; the weights of one sample are not their expectation).
struct RobustCase {
  const char* loss;
  double efficiency_factor;
};

class RobustStatistics : public ::testing::TestWithParam<RobustCase> {};

TEST_P(RobustStatistics, DescribeTheDataTheLossKept) {
  const fit::Model truth = triad_model(1);
  const Layout l = triad_layout(1, 16);
  const double sigma = 0.002;
  std::vector<fit::Observation> clean;
  for (const auto& o : synthetic(truth, 6, sigma))
    if (!o.is_line) clean.push_back(o);
  Gauss g{7};
  for (auto& o : clean) o.value += sigma * g.next();
  auto spoiled = clean;
  for (std::size_t k : {10u, 60u, 110u}) spoiled[k].value += 0.3;
  const std::vector<Constant> free = fit::parse_free_choice("1-3:E,A,B,C,DK,DJK,DJ", l);
  fit::FitOptions o;
  const fit::FitResult ls = fit::run_fit(truth, l, free, clean, o);
  o.loss = GetParam().loss;
  const fit::FitResult robust = fit::run_fit(truth, l, free, spoiled, o);
  ASSERT_TRUE(ls.converged && robust.converged);
  EXPECT_NEAR(robust.sdev / ls.sdev, 1.0, 0.1) << robust.sdev << " against " << ls.sdev;
  for (std::size_t k = 0; k < free.size(); ++k)
    EXPECT_NEAR(
        (robust.error[k] / robust.sdev) / (ls.error[k] / ls.sdev * GetParam().efficiency_factor),
        1.0, 0.15)
        << fit::constant_label(free[k]);
  for (std::size_t k : {10u, 60u, 110u}) EXPECT_LT(robust.weight[k], 0.05);
  // The covariance matrix holds the errors and correlations it gives.
  const std::size_t nf = free.size();
  for (std::size_t a = 0; a < nf; ++a)
    EXPECT_DOUBLE_EQ(std::sqrt(robust.covariance[a * nf + a]), robust.error[a]);
  EXPECT_DOUBLE_EQ(robust.covariance[1] / (robust.error[0] * robust.error[1]),
                   robust.correlation[1]);
}

INSTANTIATE_TEST_SUITE_P(Losses, RobustStatistics,
                         ::testing::Values(RobustCase{"huber", 1.052}, RobustCase{"cauchy", 1.146}),
                         [](const ::testing::TestParamInfo<RobustCase>& i) {
                           return std::string(i.param.loss);
                         });

// ---------------------------------------------------------------------------------
// The covariance file, and fits from scattered starts

TEST(Covariance, TheFileReadsBackExactlyAndFaultsAreNamed) {
  const fit::Model truth = triad_model(1);
  const Layout l = triad_layout(1, 16);
  auto obs = synthetic(truth, 4, 0.001);
  Gauss g{3};
  for (auto& o : obs) o.value += 0.001 * g.next();
  std::vector<Constant> free = fit::parse_free_choice("1-3:E,A", l);
  fit::add_constants(free, fit::parse_free_choice("3/2:b0", l));
  fit::add_constants(free, fit::parse_free_choice("0:B", l));
  const fit::FitResult r = fit::run_fit(truth, l, free, obs, fit::FitOptions());
  const std::string text = fit::covariance_text(fit::covariance_of(r));
  scratch::Dir dir;
  dir.write("fit.cov", text);
  const fit::Covariance c = fit::read_covariance((dir.path / "fit.cov").string(), l);
  ASSERT_EQ(c.constants.size(), free.size());
  for (std::size_t k = 0; k < free.size(); ++k) EXPECT_TRUE(c.constants[k] == free[k]) << k;
  EXPECT_EQ(fit::choice_name(c.constants[6]), "3/2:b0");
  EXPECT_EQ(fit::choice_name(c.constants[7]), "0:B");
  EXPECT_EQ(c.values, r.value);
  EXPECT_EQ(c.errors, r.error);
  EXPECT_EQ(c.matrix, r.covariance);
  EXPECT_EQ(c.data, r.data);
  EXPECT_EQ(c.sdev, r.sdev);
  // Faults, each in a copy of the file with one line changed.
  const auto line_of = [&](int n) {
    std::size_t at = 0;
    for (int k = 1; k < n; ++k) at = text.find('\n', at) + 1;
    return std::make_pair(at, text.find('\n', at) - at);
  };
  struct Case {
    int line;  // replaced, from 1
    const char* with;
    const char* message;
  } cases[] = {
      {3, "constants 3", "fit.cov:12: 8 constants listed before the matrix, 3 counted"},
      {4, "1:Q 1 1", "fit.cov:4: '1:Q': unknown constant 'Q'"},
      {5, "1:E 1 1", "fit.cov:5: '1:E' is named twice"},
      {4, "1:E x 1", "fit.cov:4: 'x' is not a number"},
      {13, "1 2 3", "fit.cov:13: a row of the matrix holds 3 values, not 8"},
      {2, "data", "fit.cov:2: expected 'data N sdev S'"},
  };
  for (const Case& k : cases) {
    std::string t = text;
    const auto [at, length] = line_of(k.line);
    t.replace(at, length, k.with);
    dir.write("fit.cov", t);
    std::string got;
    try {
      fit::read_covariance((dir.path / "fit.cov").string(), l);
    } catch (const qv::Fatal& e) {
      got = e.what();
      got = got.substr(got.find("fit.cov"));
    }
    EXPECT_EQ(got.rfind(k.message, 0), 0u) << k.with << " -> " << got;
  }
}

// Starts scattered by the errors come back to a fit's minimum; from a fit stopped short
// they find a lower one, which becomes the result.
TEST(Starts, ScatteredStartsComeBackOrFindALowerMinimum) {
  const fit::Model truth = triad_model(1);
  const Layout l = triad_layout(1, 16);
  auto obs = synthetic(truth, 5, 0.001);
  Gauss g{5};
  for (auto& o : obs) o.value += 0.001 * g.next();
  const auto free = fit::parse_free_choice("1-3:E,A,B,C,DK", l);
  fit::FitOptions o;
  const fit::FitResult r = fit::run_fit(perturbed(truth, l, free), l, free, obs, o);
  ASSERT_TRUE(r.converged);
  const fit::StartsCheck back = fit::fits_from_scattered_starts(r, l, obs, o, 4);
  EXPECT_EQ(back.starts, 4);
  EXPECT_EQ(back.same, 4);
  EXPECT_FALSE(back.improved);
  o.max_iterations = 1;
  fit::FitResult short_fit = fit::run_fit(perturbed(truth, l, free), l, free, obs, o);
  short_fit.converged = true;  // taken as a fit, as a converged local minimum would be
  o.max_iterations = 200;
  const fit::StartsCheck lower = fit::fits_from_scattered_starts(short_fit, l, obs, o, 3);
  EXPECT_GE(lower.lower, 1);
  ASSERT_TRUE(lower.improved);
  EXPECT_NEAR(lower.best.chi2, r.chi2, 1e-6 * r.chi2);
  EXPECT_EQ(lower.best.start, short_fit.start);
}

// The predicted uncertainty of levels beyond the data (J = 8 and 9 from data of J <= 6)
// against the spread of the predictions of 200 fits to as many noisy copies of the data:
// the spread is what sigma^2 = g^T C g claims (its mean over the fits), to the 5 % that
// 200 samples allow (three times that here).
TEST(Predictions, SigmaOfAPredictionIsTheSpreadOverResampledFits) {
  const fit::Model truth = triad_model(1);
  Layout l = triad_layout(1, 16);
  const auto free = fit::parse_free_choice("0:A,B,C,DK,DJK,DJ,dK,dJ", l);
  std::vector<fit::Observation> clean;
  for (int j = 1; j <= 6; ++j) {
    const auto e = energies(truth.ground, j);
    for (int ka = 0; ka <= j; ++ka)
      for (int kc = j - ka; kc <= std::min(j, j - ka + 1); ++kc) {
        fit::Observation o;
        o.upper = {0, j, ka, kc};
        o.value = e[static_cast<std::size_t>(j + ka - kc)];
        o.sigma = 0.002;
        clean.push_back(o);
      }
  }
  const int rows[3][2] = {{8, 8}, {8, 16}, {9, 18}};  // J and row (J + Ka - Kc)
  std::vector<std::vector<double>> predicted(3);
  double claimed[3] = {0, 0, 0};
  Gauss g{11};
  constexpr int kN = 200;
  for (int k = 0; k < kN; ++k) {
    auto obs = clean;
    for (auto& o : obs) o.value += o.sigma * g.next();
    const fit::FitResult r = fit::run_fit(truth, l, free, obs, fit::FitOptions());
    ASSERT_TRUE(r.converged) << r.reason;
    const fit::Covariance c = fit::covariance_of(r);
    for (int n = 0; n < 3; ++n) {
      const levels::Levels lv = levels::compute_levels(r.fitted.ground, rows[n][0], true);
      const std::size_t row = static_cast<std::size_t>(rows[n][1]);
      predicted[n].push_back(lv.energy[row]);
      claimed[n] +=
          fit::predicted_sigma(fit::level_gradients(r.fitted.ground, true, lv, l, c)[row], c) / kN;
    }
  }
  for (int n = 0; n < 3; ++n) {
    double mean = 0, var = 0;
    for (double e : predicted[n]) mean += e / kN;
    for (double e : predicted[n]) var += (e - mean) * (e - mean) / (kN - 1);
    EXPECT_NEAR(std::sqrt(var) / claimed[n], 1.0, 0.15)
        << "J " << rows[n][0] << " row " << rows[n][1] << ": spread " << std::sqrt(var)
        << ", claimed " << claimed[n];
    EXPECT_GT(claimed[n], 1e-3);  // far beyond the data, far above their 0.002 / sqrt(N)
  }
}

// ---------------------------------------------------------------------------------
// The residual figure

// Term values and lines of J = 0..6 with residuals of about 1e-3 cm-1, one term value
// 1 cm-1 off and one line rejected: the axis shows the small residuals, the outlier is an
// arrow at its edge, the levels of one J stand apart, lines are hollow and term values
// filled, the rejected line crossed, and the title says N, rms and s.
TEST(ResidualFigure, ShowsTheDataNotTheOutlier) {
  fit::ReportContext ctx;
  ctx.model_name = "Watson";
  ctx.state_names = {"(000)", "(010)"};
  fit::FitResult r;
  Gauss g{2};
  for (int j = 0; j <= 6; ++j)
    for (int ka = 0; ka <= j; ++ka)
      for (int kc = j - ka; kc <= std::min(j, j - ka + 1); ++kc)
        for (bool line : {false, true}) {
          if (line && (ka + kc) % 2) continue;
          fit::Observation o;
          o.is_line = line;
          o.upper = {1, j, ka, kc};
          o.lower = {0, j, ka, kc};
          o.value = 1000 + j;
          o.sigma = 0.001;
          ctx.obs.push_back(o);
          r.calc.push_back(o.value - 0.001 * g.next());
        }
  r.calc[20] = ctx.obs[20].value - 1.0;  // the outlier, a term value
  std::size_t rejected = 0;
  while (!ctx.obs[rejected].is_line) ++rejected;
  r.used.assign(ctx.obs.size(), true);
  r.used[rejected] = false;
  r.data = static_cast<int>(ctx.obs.size()) - 1;
  r.rms = 0.0012;
  r.sdev = 1.1;
  const std::string svg = fit::svg_plot(r, ctx);
  EXPECT_NE(svg.find("N = " + std::to_string(r.data) + ", rms 0.0012 cm⁻¹, s = 1.1"),
            std::string::npos);
  EXPECT_NE(svg.find("state 1 (010)"), std::string::npos);
  EXPECT_NE(svg.find("beyond the axis: 1 above, 0 below"), std::string::npos);
  std::size_t beyond = 0, hollow = 0, crossed = 0;
  for (std::size_t at = 0; (at = svg.find("class=\"beyond\"", at)) != std::string::npos; ++at)
    ++beyond;
  for (std::size_t at = 0; (at = svg.find("fill=\"white\" stroke=\"#", at)) != std::string::npos;
       ++at)
    ++hollow;
  for (std::size_t at = 0; (at = svg.find("class=\"rejected\"", at)) != std::string::npos; ++at)
    ++crossed;
  std::size_t lines = 0;
  for (const auto& o : ctx.obs) lines += o.is_line;
  EXPECT_EQ(beyond, 1u);
  EXPECT_EQ(hollow, lines);
  EXPECT_EQ(crossed, 1u);
  // The y axis: its ticks reach a few 1e-3 cm-1, labelled in units of 10^-3.
  EXPECT_NE(svg.find("obs − calc / 10⁻³ cm⁻¹"), std::string::npos);
  // The levels of J = 6 at as many places across the J as there are of them.
  const std::regex level6("<circle cx=\"([0-9.]+)\"[^>]*><title>level 6 ");
  std::set<std::string> places;
  int count = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), level6); it != std::sregex_iterator();
       ++it, ++count)
    places.insert((*it)[1]);
  EXPECT_GT(count, 3);
  EXPECT_EQ(static_cast<int>(places.size()), count);
}

// ---------------------------------------------------------------------------------
// Stages

// Orders and the J schedule of --stages auto: three groups of orders released over data
// of J <= 20 in thirds of the J range (J <= 7, 14, all), a Coriolis b4 (order 1) with E,
// A, B, C and a Fermi b4 (order 4) with the quartic constants.
TEST(Stages, AutomaticStagesReleaseByOrderAndWidenTheJRange) {
  const Layout l = triad_layout(1, 16);
  std::vector<Constant> free;
  for (const char* c : {"1:E,A,HK", "2:DK", "2/1:b4", "3/2:b4", "3:hJ,DJ"})
    fit::add_constants(free, fit::parse_free_choice(c, l));
  std::vector<fit::Observation> obs;
  for (int j = 0; j <= 20; ++j)
    for (int v = 1; v <= 3; ++v) {
      fit::Observation o;
      o.upper = {v, j, 0, j};
      obs.push_back(o);
    }
  const auto stages = fit::automatic_stages(free, l, obs, {});
  struct Want {
    std::vector<std::string> free;
    int j_max;
    const char* what;
  } want[] = {
      {{"state 1 E", "state 1 A", "pair 2/1 b4"}, 7, "order <= 2, J <= 7"},
      {{"state 1 E", "state 1 A", "state 2 DK", "pair 2/1 b4", "pair 3/2 b4", "state 3 DJ"},
       14,
       "order <= 4, J <= 14"},
      {{"state 1 E", "state 1 A", "state 1 HK", "state 2 DK", "pair 2/1 b4", "pair 3/2 b4",
        "state 3 hJ", "state 3 DJ"},
       -1,
       "order <= 6, every J"},
  };
  ASSERT_EQ(stages.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    std::vector<std::string> got;
    for (const Constant& c : stages[k].free) got.push_back(fit::constant_label(c));
    EXPECT_EQ(got, want[k].free) << k;
    EXPECT_EQ(stages[k].j_max, want[k].j_max) << k;
    EXPECT_EQ(stages[k].what, want[k].what) << k;
  }
}

TEST(Stages, StagesByHandAddToTheOnesBeforeAndFaultsAreNamed) {
  const Layout l = triad_layout(1, 16);
  const fit::Stage one = fit::parse_stage("1:E,A; J<=5", l, {});
  EXPECT_EQ(one.j_max, 5);
  const fit::Stage two = fit::parse_stage(" 1:B ; 2/1:b4 ", l, one.free);
  EXPECT_EQ(two.j_max, -1);
  ASSERT_EQ(two.free.size(), 4u);
  EXPECT_EQ(fit::constant_label(two.free[3]), "pair 2/1 b4");
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"1:A; J<5", "'J<5': a J limit is written J<=N"},
      {"1:A; J<=x", "'J<=x': a J limit is written J<=N with N a whole number >= 0"},
      {"1:A; J<=2; J<=3", "two J limits in one stage"},
      {"J<=4", "the stage frees no constant that an earlier stage did not"},
      {"1:Q", "unknown constant 'Q'"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      fit::parse_stage(c.text, l, {});
    } catch (const qv::Fatal& e) {
      got = e.what();
    }
    EXPECT_NE(got.find(c.message), std::string::npos) << c.text << " -> " << got;
  }
}

// Real levels of water: one state in the double engine, observed term values from the E"
// of the shared HITRAN records, started from constants that describe low J only. The
// cold start reaches the minimum of the staged fit, or one as good; before the levels
// were followed continuously, the first stalled at 0.66 cm-1 and the second stopped at
// 0.0128 cm-1.
struct RealCase {
  const char* name;
  int model;
  const char* quanta;  // the records' lower state
  int j_max, ka_max;
  const char* free;
  double cold, staged;  // rms of the fits, cm-1
};

class RealFit : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealFit, ColdStartAndStagedFitReachTheirMinima) {
  const RealCase c = GetParam();
  if (!std::ifstream(kSharedRecords)) GTEST_SKIP() << "no " << kSharedRecords;
  hitran::StateFile states;
  states.states.push_back(
      {0, std::string(15 - std::string(c.quanta).size(), ' ') + c.quanta, "", 1});
  fit::RecordReading how;
  how.states = &states;
  how.use = fit::RecordUse::lower_levels;
  std::vector<fit::Observation> obs;
  for (fit::Observation o : fit::read_observations(kSharedRecords, 0.001, 0, how)) {
    if (o.upper.j > c.j_max || o.upper.ka > c.ka_max) continue;
    o.upper.state = 1;  // the lower levels, as the levels of one state of 39 constants
    obs.push_back(o);
  }
  Layout l;
  l.nva = 1;
  l.numb_diag = 39;
  l.numb_res = 9;
  l.model = c.model;
  // The start: the example's constants of (000), fitted to J <= 5, or of (010).
  std::vector<double> x = read_values(std::string(QV_EXAMPLES_DIR) + "/h2o-nu2/" +
                                      (c.quanta[2] == '0' ? "ground.par" : "upper.par"));
  x.resize(39, 0.0);
  const fit::Model start = fit::make_model(l, x, x);
  const auto free = fit::parse_free_choice(c.free, l);
  fit::FitOptions o;
  o.jobs = 4;
  o.max_iterations = 400;
  const fit::FitResult cold = fit::run_fit(start, l, free, obs, o);
  EXPECT_TRUE(cold.converged) << cold.reason;
  EXPECT_NEAR(cold.rms, c.cold, 1e-4 * c.cold);
  const fit::StagedFit staged =
      fit::run_stages(start, l, fit::automatic_stages(free, l, obs, {}), obs, o);
  EXPECT_EQ(staged.failed, -1);
  EXPECT_TRUE(staged.last.converged) << staged.last.reason;
  EXPECT_NEAR(staged.last.rms, c.staged, 1e-4 * c.staged);
  EXPECT_GT(staged.stages.size(), 2u);
  EXPECT_EQ(staged.last.start[0], cold.start[0]);  // the start of the whole fit
}

INSTANTIATE_TEST_SUITE_P(
    Water, RealFit,
    ::testing::Values(
        // The 322 (000) levels of J <= 20 (Ka <= 13) of the cold bands: the 35 Watson
        // constants A ... pJ, E fixed at 0; 0.0178 cm-1 is where the Watson series ends for
        // these Ka (the G-function and Pade-Borel models were made for them). Both fits
        // reach the same minimum.
        RealCase{"ground_watson_35", 1, "0 0 0", 20, 20,
                 "1:A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ,LK,LKKJ,LJK,LJJK,LJ,lK,lKJ,lJK,"
                 "lJ,PK,PKKJ,PKJ,PJK,PJJK,PJ,pK,pKKJ,pJK,pJJK,pJ",
                 0.01780692, 0.01780692},
        // The 135 (010) levels of J <= 14, Ka <= 5 of the hot bands from (010): the
        // G-function model, E ... pJJK and beta free; 3.7e-4 cm-1, about what E" given to
        // 1e-4 cm-1 allows. The cold start ends in a minimum 4 % above the staged fit's.
        RealCase{"bend_gfunctions_36", 3, "0 1 0", 14, 5,
                 "1:E,A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ,LK,LKKJ,LJK,LJJK,LJ,lK,lKJ,"
                 "lJK,lJ,PK,PKKJ,PKJ,PJK,PJJK,PJ,pK,pKKJ,pJK,pJJK,beta",
                 0.00037841, 0.00036513}),
    [](const ::testing::TestParamInfo<RealCase>& i) { return std::string(i.param.name); });

}  // namespace
