// Every printed digit of qvcalc pinned by golden files: levels.dat, dif.tmp, calc.res and
// the console output of a set of runs, compared byte for byte, once computed and once
// from the cache the first run left.
//
// How the expected files in tests/golden/ were made and checked. Each directory
// CASE = EXAMPLE-STATE-J holds the files of `qvcalc STATE J` run in a copy of
// examples/h2o-EXAMPLE (with the files of tests/golden/inputs-nu2-cs/ copied over it for
// nu2-cs: molecule type CS, a second set of 8 moments, threshold 1e-30), made once by the
// program of this commit built with -O2 -ffp-contract=off, and checked by hand:
//   - J = 0: each state's one level is its vibrational term value rounded to single
//     precision (3755.9285 -> 3755.92847; the triad's Fermi pair has b0 = 0, so J = 0
//     does not mix its states), and the lower level 0 0 0 is at 0.
//   - J = 1 of (010) and of the ground state: the closed forms of Watson's A-reduced
//     Hamiltonian, E(1 0 1) = E0 + B + C - 4 D_J + 8 H_J and
//     E(1 1 1), E(1 1 0) = E0 + A + (B + C)/2 - D_K - 2 D_JK - 4 D_J + H_K + 2 H_KJ +
//     4 H_JK + 8 H_J -/+ [(B - C)/2 - 2 d_K - 4 d_J + 2 h_K + 4 h_JK + 8 h_J], agree with
//     the printed values to the single precision of the calculation (the tests below
//     compute them again from the parameter files);
//   - the ground levels of J <= 5 that appear as lower levels agree with the observed
//     term values of examples/NOTES to their 0.03 cm-1 (the fit's largest residual);
//   - wavenumber = upper - lower energy of every line, to the printed digits; the lines
//     obey the selection rules (odd dKc, and for C2v even or odd dKa by the state's
//     kind), and the CS case lists 32 lines for each of its upper levels 12 6 7, 12 6 6
//     and 12 7 6, more than 30;
//   - J = 32 (h2o-nu2) and J = 34 (h2o-triad) are the largest J whose levels still
//     converge: the lowest level of J grows with J up to J = 32 for (010) and J = 35 for
//     the ground state (the series diverges beyond, and falls below the J = 0 floor at
//     J = 45 and J'' = 49).
// A change that moves a printed digit must say why in its commit; the expected files
// are never regenerated just to make this test pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using scratch::Dir;
namespace fs = std::filesystem;

const fs::path kGolden = fs::path(QV_EXAMPLES_DIR).parent_path() / "tests" / "golden";
const char* const kFiles[] = {"levels.dat", "dif.tmp", "calc.res"};

struct GoldenCase {
  const char* name;     // directory under tests/golden
  const char* example;  // examples/ directory
  const char* inputs;   // directory under tests/golden copied over it, or ""
  const char* state;
  const char* j;
};

const GoldenCase kCases[] = {
    {"nu2-1-0", "h2o-nu2", "", "1", "0"},
    {"nu2-1-1", "h2o-nu2", "", "1", "1"},
    {"nu2-1-10", "h2o-nu2", "", "1", "10"},
    {"nu2-1-32", "h2o-nu2", "", "1", "32"},
    {"triad-1-0", "h2o-triad", "", "1", "0"},
    {"triad-1-1", "h2o-triad", "", "1", "1"},
    {"triad-2-12", "h2o-triad", "", "2", "12"},
    {"triad-3-12", "h2o-triad", "", "3", "12"},
    {"triad-1-34", "h2o-triad", "", "1", "34"},
    {"nu2-cs-1-12", "h2o-nu2", "inputs-nu2-cs", "1", "12"},
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

std::string golden(const GoldenCase& c, const std::string& file) {
  const fs::path p = kGolden / c.name / file;
  EXPECT_TRUE(fs::exists(p)) << p;
  return scratch::read_file(p);
}

void prepare(const Dir& dir, const GoldenCase& c) {
  dir.copy_example(c.example);
  if (c.inputs[0])
    for (const auto& e : fs::directory_iterator(kGolden / c.inputs))
      fs::copy_file(e.path(), dir.path / e.path().filename(), fs::copy_options::overwrite_existing);
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, ComputedAndFromTheCacheByteForByte) {
  const GoldenCase& c = GetParam();
  Dir dir;
  prepare(dir, c);
  const std::string console = golden(c, "console.txt");
  const std::string calc = " Calc of upper state ";
  ASSERT_NE(console.find(calc), std::string::npos);
  std::string cached_console = console;
  cached_console.erase(cached_console.find(calc), calc.size());

  for (const bool from_cache : {false, true}) {
    SCOPED_TRACE(from_cache ? "from the cache" : "computed");
    for (const char* f : kFiles) fs::remove(dir.path / f);
    const auto r = scratch::qvcalc({c.state, c.j}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == (from_cache ? cached_console : console)) << r.out;
    for (const char* f : kFiles) EXPECT_TRUE(dir.read(f) == golden(c, f)) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Golden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& param_info) {
                           std::string n = param_info.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// ---- The hand checks, again from the parameter files. ----

std::vector<double> numbers(const fs::path& p) {
  std::ifstream in(p);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// J = 1 of one state, constants in the order of the parameter files: E0 A B C D_K D_JK
// D_J d_K d_J H_K H_KJ H_JK H_J h_K h_JK h_J. Levels 1 0 1, 1 1 1, 1 1 0.
std::vector<double> j1_levels(const std::vector<double>& x) {
  const double e0 = x[0], a = x[1], b = x[2], c = x[3], dk = x[4], djk = x[5], dj = x[6], sk = x[7],
               sj = x[8], hk = x[9], hkj = x[10], hjk = x[11], hj = x[12], ek = x[13], ejk = x[14],
               ej = x[15];
  const double k0 = e0 + b + c - 4 * dj + 8 * hj;
  const double mid = e0 + a + (b + c) / 2 - dk - 2 * djk - 4 * dj + hk + 2 * hkj + 4 * hjk + 8 * hj;
  const double split = (b - c) / 2 - 2 * sk - 4 * sj + 2 * ek + 4 * ejk + 8 * ej;
  return {k0, mid - split, mid + split};
}

// The energies of "v= N" listings or of calc.res: label -> energy.
std::map<std::string, double> listed(const std::string& text) {
  std::map<std::string, double> m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 9 && line[0] != 'v') m[line.substr(0, 8)] = std::stod(line.substr(8));
  return m;
}

// Lower levels of dif.tmp: label -> energy; and every record's three numbers.
struct Lines {
  std::map<std::string, double> lower;
  std::vector<std::vector<double>> records;  // upper energy, lower energy, wavenumber
  std::vector<std::pair<std::string, std::string>> labels;  // upper, lower
  std::vector<int> counts;                                  // lines per upper level
};

Lines dif_lines(const std::string& text) {
  Lines out;
  std::vector<std::string> l;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) l.push_back(line);
  for (std::size_t i = 0; i + 1 < l.size();) {
    const std::string upper = l[i];
    std::istringstream head(l[i + 1]);
    double eu;
    int n;
    head >> eu >> n;
    out.counts.push_back(n);
    i += 2;
    for (int k = 0; k < n; ++k, i += 2) {
      std::istringstream rec(l[i + 1]);
      double el, nu, s;
      rec >> el >> nu >> s;
      out.lower[l[i]] = el;
      out.records.push_back({eu, el, nu});
      out.labels.emplace_back(upper, l[i]);
    }
  }
  return out;
}

TEST(GoldenHandChecks, JZeroAndJOneAgainstTheClosedForms) {
  const fs::path ex = fs::path(QV_EXAMPLES_DIR);
  // J = 0: the term values, in single precision.
  const std::vector<double> up3 = numbers(ex / "h2o-triad" / "upper.par");
  std::istringstream t(scratch::read_file(kGolden / "triad-1-0" / "levels.dat"));
  std::string line;
  int v = 0;
  while (std::getline(t, line)) {
    if (line[0] == 'v') {
      ++v;
      continue;
    }
    EXPECT_NEAR(std::stod(line.substr(8)), static_cast<float>(up3[v - 1]), 5e-6) << v;
  }
  EXPECT_EQ(v, 3);
  const auto nu2_0 = listed(scratch::read_file(kGolden / "nu2-1-0" / "levels.dat"));
  EXPECT_NEAR(nu2_0.at(" 0  0  0"), static_cast<float>(numbers(ex / "h2o-nu2" / "upper.par")[0]),
              5e-6);
  EXPECT_EQ(dif_lines(scratch::read_file(kGolden / "nu2-1-1" / "dif.tmp")).lower.at(" 0  0  0"),
            0.0);

  // J = 1 of (010) and of the ground state, to the single precision of the solver.
  const auto upper = listed(scratch::read_file(kGolden / "nu2-1-1" / "levels.dat"));
  const std::vector<double> u = j1_levels(numbers(ex / "h2o-nu2" / "upper.par"));
  EXPECT_NEAR(upper.at(" 1  0  1"), u[0], 2e-4);
  EXPECT_NEAR(upper.at(" 1  1  1"), u[1], 2e-4);
  EXPECT_NEAR(upper.at(" 1  1  0"), u[2], 2e-4);
  const auto low1 = dif_lines(scratch::read_file(kGolden / "nu2-1-1" / "dif.tmp")).lower;
  const std::vector<double> g = j1_levels(numbers(ex / "h2o-nu2" / "ground.par"));
  EXPECT_NEAR(low1.at(" 1  0  1"), g[0], 2e-5);
  EXPECT_NEAR(low1.at(" 1  1  0"), g[2], 2e-5);
}

TEST(GoldenHandChecks, GroundLevelsAgainstTheObservedTermValues) {
  // Observed (000) term values of J <= 5 (examples/NOTES), cm-1.
  const std::map<std::string, double> observed = {
      {" 1  0  1", 23.7944},  {" 1  1  1", 37.1371},  {" 1  1  0", 42.3717},
      {" 2  0  2", 70.0908},  {" 2  1  2", 79.4964},  {" 2  1  1", 95.1759},
      {" 2  2  1", 134.9016}, {" 2  2  0", 136.1639}, {" 3  0  3", 136.7617},
      {" 3  1  3", 142.2785}, {" 3  1  2", 173.3658}, {" 3  2  2", 206.3014},
      {" 3  2  1", 212.1564}, {" 3  3  1", 285.2193}, {" 3  3  0", 285.4187},
      {" 4  0  4", 222.0528}, {" 4  1  4", 224.8384}, {" 4  1  3", 275.4970},
      {" 4  2  3", 300.3623}, {" 4  2  2", 315.7795}, {" 4  3  2", 382.5169},
      {" 4  3  1", 383.8425}, {" 4  4  1", 488.1342}, {" 4  4  0", 488.1077},
      {" 5  0  5", 325.3479}, {" 5  1  5", 326.6255}, {" 5  1  4", 399.4575},
      {" 5  2  4", 416.2087}, {" 5  2  3", 446.5107}, {" 5  3  3", 503.9681},
      {" 5  3  2", 508.8121}, {" 5  4  2", 610.1144}, {" 5  4  1", 610.3415},
      {" 5  5  1", 742.0731}, {" 5  5  0", 742.0764}};
  int compared = 0;
  for (const char* c : {"nu2-1-1", "triad-1-1"}) {
    for (const auto& [label, e] : dif_lines(scratch::read_file(kGolden / c / "dif.tmp")).lower) {
      const auto o = observed.find(label);
      if (o == observed.end()) continue;
      EXPECT_NEAR(e, o->second, 0.03) << label;
      ++compared;
    }
  }
  EXPECT_GT(compared, 4);
}

TEST(GoldenHandChecks, LinesFollowTheirLevelsAndTheSelectionRules) {
  for (const GoldenCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Lines l = dif_lines(golden(c, "dif.tmp"));
    const bool cs = c.inputs[0] != '\0';
    const bool b_state = std::string(c.example) == "h2o-triad" && std::string(c.state) == "1";
    for (std::size_t i = 0; i < l.records.size(); ++i) {
      // Each printed number is rounded to 1e-6; their difference may be off by 1e-6.
      EXPECT_NEAR(l.records[i][2], l.records[i][0] - l.records[i][1], 1.01e-6) << i;
      int ju, kau, kcu, jl, kal, kcl;
      std::istringstream(l.labels[i].first) >> ju >> kau >> kcu;
      std::istringstream(l.labels[i].second) >> jl >> kal >> kcl;
      EXPECT_EQ(std::abs(kcu - kcl) % 2, 1) << i;
      if (!cs) {
        EXPECT_EQ(std::abs(kau - kal) % 2, b_state ? 0 : 1) << i;
      }
      EXPECT_LE(std::abs(jl - ju), 1);
    }
    const int most = l.counts.empty() ? 0 : *std::max_element(l.counts.begin(), l.counts.end());
    if (cs) {
      EXPECT_EQ(most, 32);
    }
  }
}

}  // namespace
