// Band systems beyond the single-precision engine's tables (more than 31 upper states,
// more than 2000 upper-state constants): the double-precision programs take them, and
// their levels and lines are those of each state computed alone; qvcalc and the
// single-precision mode refuse them with qvcalc's message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using scratch::Dir;

// Diagonal constants of the water bending state (Watson's A-reduced Hamiltonian, cm-1),
// the first 16 of examples/h2o-nu2/upper.par.
const double kNu2[16] = {1594.7463, 31.1282, 14.6814, 9.1329, 0.0491,  -0.00745, 0.00134, 0.00232,
                         0.000546,  0.00023, -2e-05,  -5e-06, 1.1e-06, 5e-05,    3e-06,   3e-07};
constexpr int kDiag = 16, kRes = 9;

// Constant i of state v (from 1): the bending state's, with the band origin moved by an
// irrational step and the rotational constants scaled a little, so that no two states
// share a level and each state's levels are told apart by the assignment.
double constant(int i, int v) {
  if (i == 0) return kNu2[0] + 37.1234567 * (v - 1);
  return kNu2[i] * (1.0 + 0.003 * (v - 1));
}

std::string band_header(int nva, int nvb) {
  return std::to_string(nva) + " " + std::to_string(nvb) + " " + std::to_string(kDiag) + " " +
         std::to_string(kRes) + " 174.58 1.0 3.0 1300.0 2000.0 0.0 296.0\n";
}

// The band moments of state v: the first of the eight differs from state to state.
std::string moments(int v) {
  return std::to_string(0.05 + 0.01 * v) + " 0.0 0.0 -4.5e-4 0.0 0.0 0.0 0.0\n";
}

// Writes a working directory of nva + nvb uncoupled states (every coupling constant 0);
// states 1..nvb are the b-states. The constants are stored constant by constant, each
// for every state, then the coupling constants of every pair.
void write_system(const Dir& dir, int nva, int nvb) {
  dir.copy_example("h2o-nu2");
  std::filesystem::remove(dir.path / "states.dat");  // its states are not these
  const int nv = nva + nvb;
  std::string band = band_header(nva, nvb);
  for (int v = 1; v <= nv; ++v) band += moments(v);
  dir.write("band.dat", band);
  std::ostringstream upper;
  upper.precision(17);
  for (int i = 0; i < kDiag; ++i)
    for (int v = 1; v <= nv; ++v) upper << constant(i, v) << "\n";
  for (int k = 0; k < nv * (nv - 1) / 2 * kRes; ++k) upper << "0\n";
  dir.write("upper.par", upper.str());
}

// The one-state working directory of state v of that system.
void write_one_state(const Dir& dir, int v, bool b_state) {
  dir.copy_example("h2o-nu2");
  std::filesystem::remove(dir.path / "states.dat");
  dir.write("band.dat", band_header(b_state ? 0 : 1, b_state ? 1 : 0) + moments(v));
  std::ostringstream upper;
  upper.precision(17);
  for (int i = 0; i < kDiag; ++i) upper << constant(i, v) << "\n";
  dir.write("upper.par", upper.str());
}

// CSV rows of a file (header dropped), as fields.
std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string x;
    while (std::getline(fields, x, ',')) f.push_back(x);
    out.push_back(f);
  }
  return out;
}

// The rows of one state, its state column dropped (and, in a line list, the states'
// names, the last two columns: names by number differ between the two systems).
std::vector<std::vector<std::string>> of_state(const std::vector<std::vector<std::string>>& all,
                                               int v) {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : all)
    if (std::stoi(r[0]) == v) out.emplace_back(r.begin() + 1, r.end() - (r.size() == 14 ? 2 : 0));
  return out;
}

// Equal labels (integer fields), and numbers equal to within one unit of their last
// printed digit (a larger matrix is diagonalised with other roundings, near 1e-12 cm-1).
void expect_same_rows(const std::vector<std::vector<std::string>>& a,
                      const std::vector<std::vector<std::string>>& b, int v) {
  ASSERT_EQ(a.size(), b.size()) << "state " << v;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size());
    for (std::size_t k = 0; k < a[i].size(); ++k) {
      if (a[i][k].find_first_of(".e") == std::string::npos) {
        EXPECT_EQ(a[i][k], b[i][k]) << "state " << v << " row " << i << " field " << k;
        continue;
      }
      // One unit of the last printed digit: %.6f, or %.6e (seven significant digits).
      const double x = std::stod(a[i][k]), y = std::stod(b[i][k]);
      const bool fixed = a[i][k].find('e') == std::string::npos;
      EXPECT_LE(std::fabs(x - y), fixed ? 1.5e-6 : 1.5e-6 * std::fabs(y))
          << "state " << v << " row " << i << " field " << k << ": " << a[i][k] << " " << b[i][k];
    }
  }
}

struct BigSystem {
  int nva, nvb;
  std::string refusal;  // qvcalc's message for the band file
};

void PrintTo(const BigSystem& c, std::ostream* os) {
  *os << c.nva << " a-states, " << c.nvb << " b-states";
}

class BeyondTheTables : public ::testing::TestWithParam<BigSystem> {};

TEST_P(BeyondTheTables, DoublePrecisionEqualsEachStateAloneAndSingleRefuses) {
  const BigSystem c = GetParam();
  const int nv = c.nva + c.nvb;
  Dir dir;
  write_system(dir, c.nva, c.nvb);
  const std::string message = "band file 'band.dat' (configuration line 5): " + c.refusal + "\n";

  // qvcalc and the single-precision programs refuse the file as they always have.
  const auto calc = scratch::qvcalc({"1", "2"}, dir);
  EXPECT_EQ(calc.status, 1);
  EXPECT_EQ(calc.err, "qvcalc: " + message);
  const auto single = scratch::qvband({"--quiet", "--j", "0:3"}, dir);
  EXPECT_EQ(single.status, 1);
  EXPECT_EQ(single.err, "qvband: " + message);
  EXPECT_FALSE(dir.has("band.csv"));
  const auto spec_single = scratch::run(QV_QVSPEC_EXE, {"--quiet", "--j", "0:3"}, dir.path);
  EXPECT_EQ(spec_single.status, 1);
  EXPECT_EQ(spec_single.err, "qvspec: " + message);

  // The double-precision engine takes it; each state's levels and lines are those of
  // the state computed alone.
  const auto dbl = scratch::qvband({"--quiet", "--precision", "double", "--j", "0:3",
                                    "--min-intensity", "0", "--levels", "levels.csv"},
                                   dir);
  ASSERT_EQ(dbl.status, 0) << dbl.err;
  const auto levels = rows(dir.read("levels.csv")), lines = rows(dir.read("band.csv"));
  EXPECT_EQ(levels.size(), static_cast<std::size_t>(nv) * 16);  // 1 + 3 + 5 + 7 levels a state
  for (int v = 1; v <= nv; v += (v < 3 || v + 3 > nv) ? 1 : 7) {
    Dir one;
    write_one_state(one, v, v <= c.nvb);
    const auto alone = scratch::qvband({"--quiet", "--precision", "double", "--j", "0:3",
                                        "--min-intensity", "0", "--levels", "levels.csv"},
                                       one);
    ASSERT_EQ(alone.status, 0) << alone.err;
    expect_same_rows(of_state(levels, v), of_state(rows(one.read("levels.csv")), 1), v);
    // The lines of one state are listed in wavenumber order in both files.
    const auto mine = of_state(lines, v);
    EXPECT_FALSE(mine.empty()) << "state " << v;
    expect_same_rows(mine, of_state(rows(one.read("band.csv")), 1), v);
  }

  // qvfit reads the whole system too: a fit of ground-state constants to the example's
  // ground-state term values (observed.lin) is that of the one-state example.
  Dir example;
  example.copy_example("h2o-nu2");
  const auto fit = scratch::run(QV_QVFIT_EXE, {"--free", "0:A,B,C"}, dir.path);
  const auto fit_alone = scratch::run(QV_QVFIT_EXE, {"--free", "0:A,B,C"}, example.path);
  ASSERT_EQ(fit_alone.status, 0) << fit_alone.err;
  EXPECT_EQ(fit.status, 0) << fit.err;
  EXPECT_EQ(fit.out, fit_alone.out);

  const auto spectrum =
      scratch::run(QV_QVSPEC_EXE, {"--quiet", "--precision", "double", "--j", "0:3"}, dir.path);
  EXPECT_EQ(spectrum.status, 0) << spectrum.err;
}

// 20 states fit the band moment table but need 2030 constants; 40 states overflow the
// moment table first.
INSTANTIATE_TEST_SUITE_P(
    Systems, BeyondTheTables,
    ::testing::Values(
        BigSystem{15, 5, "the upper-state file would need 2030 parameters; at most 2000 are held"},
        BigSystem{30, 10, "40 upper states declared; the band moment table holds at most 31"}),
    [](const ::testing::TestParamInfo<BigSystem>& p) {
      return std::to_string(p.param.nva + p.param.nvb) + "States";
    });

}  // namespace
