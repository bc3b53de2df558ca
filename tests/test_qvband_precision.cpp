// qvband --precision: the single-precision engine by default and by name (the same
// files), the double-precision engine on both examples (the same lines and labels as the
// single engine, energies within its rounding), J beyond the single engine's tables, and
// the refusals of the option and of J above the double engine's limit.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "levels/engine.h"
#include "scratch.h"

namespace {

using scratch::Dir;

std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream l(line);
    std::string c;
    while (std::getline(l, c, ',')) cells.push_back(c);
    rows.push_back(cells);
  }
  return rows;
}

// Key of a CSV row: its first `n` cells (the labels).
std::string key(const std::vector<std::string>& row, int n) {
  std::string k;
  for (int i = 0; i < n; ++i) k += row[i] + ",";
  return k;
}

struct Files {
  std::string lines, levels;
};

Files band_run(const char* example, const std::vector<std::string>& extra) {
  Dir dir;
  dir.copy_example(example);
  std::vector<std::string> args = {"--j", "0:20", "--quiet", "--levels", "levels.csv"};
  args.insert(args.end(), extra.begin(), extra.end());
  const scratch::Result r = scratch::qvband(args, dir);
  EXPECT_EQ(r.status, 0) << example << ": " << r.err;
  return {dir.read("band.csv"), dir.read("levels.csv")};
}

TEST(QvbandPrecision, SingleIsTheDefault) {
  for (const char* ex : {"h2o-nu2", "h2o-triad"}) {
    const Files a = band_run(ex, {});
    const Files b = band_run(ex, {"--precision", "single"});
    EXPECT_EQ(a.lines, b.lines) << ex;
    EXPECT_EQ(a.levels, b.levels) << ex;
  }
}

// Both engines list the same lines and levels under the same labels. Energies and
// wavenumbers differ by the single engine's rounding (1e-3 cm-1 here); intensities by
// the rounding of its float eigenvectors and moments, which is largest at resonances:
// in the triad 3(5 4 2) lies 0.14 cm-1 from 1(5 3 2), and its lines move by up to 0.4 %.
TEST(QvbandPrecision, DoubleAgreesWithSingle) {
  for (const char* ex : {"h2o-nu2", "h2o-triad"}) {
    const Files s = band_run(ex, {});
    const Files d = band_run(ex, {"--precision", "double"});
    std::map<std::string, std::vector<std::string>> single_lines, single_levels;
    for (const auto& r : csv_rows(s.lines)) single_lines[key(r, 7)] = r;
    for (const auto& r : csv_rows(s.levels)) single_levels[key(r, 4)] = r;
    const auto dl = csv_rows(d.lines), dv = csv_rows(d.levels);
    EXPECT_EQ(dl.size(), single_lines.size()) << ex;
    EXPECT_EQ(dv.size(), single_levels.size()) << ex;
    ASSERT_GT(dl.size(), 100u) << ex;
    for (const auto& r : dv) {
      const auto it = single_levels.find(key(r, 4));
      ASSERT_NE(it, single_levels.end()) << ex << " level " << key(r, 4);
      EXPECT_NEAR(std::stod(r[4]), std::stod(it->second[4]), 1e-3) << ex << " level " << key(r, 4);
    }
    for (const auto& r : dl) {
      const auto it = single_lines.find(key(r, 7));
      ASSERT_NE(it, single_lines.end()) << ex << " line " << key(r, 7);
      EXPECT_NEAR(std::stod(r[7]), std::stod(it->second[7]), 1e-3) << ex << " line " << key(r, 7);
      const double is = std::stod(it->second[8]), id = std::stod(r[8]);
      EXPECT_NEAR(id, is, 5e-3 * is) << ex << " line " << key(r, 7);
    }
  }
}

// A rigid water-like rotor (A, B, C only: no series to diverge) at J = 250: 501 levels
// of one state, beyond the 500 rows of the single engine's table, which refuses the run.
TEST(QvbandPrecision, BeyondTheTables) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  std::string ground = "0 27.88 14.52 9.28", upper = "1594.75 31.1 14.7 9.1";
  for (int i = 4; i < 33; ++i) ground += " 0";
  for (int i = 4; i < 16; ++i) upper += " 0";
  dir.write("ground.par", ground + "\n");
  dir.write("upper.par", upper + "\n");
  const std::vector<std::string> args = {"--j", "249:250", "--quiet", "--levels", "levels.csv"};
  const scratch::Result single = scratch::qvband(args, dir);
  EXPECT_EQ(single.status, 1);
  EXPECT_NE(single.err.find("the level table holds 500"), std::string::npos) << single.err;
  std::vector<std::string> dargs = args;
  dargs.insert(dargs.end(), {"--precision", "double"});
  const scratch::Result r = scratch::qvband(dargs, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = csv_rows(dir.read("levels.csv"));
  ASSERT_EQ(rows.size(), 499u + 501u);
  // Every level of J = 250 lies between C J(J+1) and A J(J+1) above E_v, and their sum
  // is the trace of the rotor's Hamiltonian, (2J + 1) E_v + (A + B + C) J(J+1)(2J+1)/3.
  const double a = 31.1, b = 14.7, c = 9.1, ev = 1594.75, f = 250.0 * 251.0;
  double sum = 0.0;
  for (std::size_t i = 499; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][1], "250");
    sum += std::stod(rows[i][4]);
    EXPECT_GE(std::stod(rows[i][4]), ev + c * f - 1e-6);
    EXPECT_LE(std::stod(rows[i][4]), ev + a * f + 1e-6);
  }
  EXPECT_NEAR(sum, 501 * ev + (a + b + c) * f * 501 / 3.0, 1e-3);
}

TEST(QvbandPrecision, Refusals) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string above = std::to_string(levels::kMaxJ + 1);
  const std::string top = std::to_string(levels::kMaxJ);
  const Case cases[] = {
      {{"--precision", "quad"}, "qvband: --precision 'quad': expected single or double\n"},
      {{"--precision"}, "qvband: option '--precision' needs a value\n"},
      {{"--precision", "double", "--j", top + ":" + above},
       "qvband: upper states, J = " + above + ": J = " + above + " is above " + top +
           ", beyond which the Delta K = 2 elements lose exactness in double\n"},
      {{"--precision", "double", "--j", top + ":" + top},
       "qvband: ground state, J = " + above + ": J = " + above + " is above " + top +
           ", beyond which the Delta K = 2 elements lose exactness in double\n"},
  };
  for (const Case& c : cases) {
    const scratch::Result r = scratch::qvband(c.args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(dir.has("band.csv"));
  }
}

}  // namespace
