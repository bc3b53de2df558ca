// Whole runs of qvcalc: the upper-state cache, the level listing and the line list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/qvcalc_run.h"
#include "scratch.h"

namespace {

using scratch::Dir;
namespace fs = std::filesystem;

const char* const kOutputs[] = {"levels.dat", "dif.tmp", "calc.res"};

std::map<std::string, std::string> outputs(const Dir& dir) {
  std::map<std::string, std::string> m;
  for (const char* f : kOutputs) m[f] = dir.read(f);
  return m;
}

int lines_of(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A synthetic working directory: one upper state of the given kind and a ground state,
// Watson model, rigid-rotor constants, all lines kept (threshold below 0).
struct Fixture {
  double origin = 1.0e5, A = 10, B = 5, C = 3;  // upper state; ground state: origin 0
  bool b_state = false;
  double p0 = 1.0;
  double gt = 1, gt1 = 1, temperature = 1.0e6;
  std::string threshold = "-1";

  void write(const Dir& dir) const {
    std::ostringstream conf;
    conf << "a\nb\nupper.par\nground.par\nband.dat\nf\ng\nh\ni\nintensity\nWatson\n200\nC2v\n0 20\n"
         << threshold << "\n0\n0.01\n1\n1\n";
    dir.write("zrnconf.qv5", conf.str());
    std::ostringstream ground, upper, band;
    ground << "0 " << A << " " << B << " " << C;
    for (int i = 4; i < 33; ++i) ground << " 0";
    dir.write("ground.par", ground.str() + "\n");
    upper << origin << " " << A << " " << B << " " << C << " 0 0 0 0\n";
    dir.write("upper.par", upper.str());
    band << (b_state ? "0 1" : "1 0") << " 8 9 1.0 " << gt << " " << gt1 << " 0 0 0 " << temperature
         << "\n" << p0 << " 0 0 0 0 0 0 0\n";
    dir.write("band.dat", band.str());
  }
};

struct Record {
  int j, ka, kc;     // lower level
  double elow, nu;
  double intensity;
};
struct Block {
  int j, ka, kc;     // upper level
  double energy;
  std::vector<Record> lines;
};

std::vector<Block> parse_dif(const std::string& text) {
  std::istringstream in(text);
  std::vector<Block> blocks;
  Block b;
  int n;
  while (in >> b.j >> b.ka >> b.kc >> b.energy >> n) {
    b.lines.assign(n, Record{});
    for (auto& r : b.lines) in >> r.j >> r.ka >> r.kc >> r.elow >> r.nu >> r.intensity;
    blocks.push_back(b);
  }
  return blocks;
}

TEST(WholeRun, CacheRoundTripWritesTheSameFiles) {
  Dir dir;
  dir.copy_example("h2o-triad");
  auto first = scratch::qvcalc({"2", "6"}, dir);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.rfind("\n<par.dat> loaded\n Calc of upper state \n 2      6  0  6  ", 0), 0u);
  EXPECT_EQ(first.err, "");
  const std::string cache = dir.read("$calc.dat"), key = dir.read("$calc.key");
  ASSERT_EQ(cache.size(), 404004u);
  EXPECT_EQ(cache.substr(0, 4), std::string("\x06\0\0\0", 4));
  const auto computed = outputs(dir);
  EXPECT_EQ(lines_of(computed.at("calc.res")), 2 * 6 + 2);
  EXPECT_EQ(computed.at("calc.res").substr(0, 4), "v=2\n");

  struct stat before;
  stat((dir.path / "$calc.dat").c_str(), &before);
  // From the cache, and with Ka and Kc given: the same files, the same console output
  // but for the calculation notice, and the cache untouched.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"2", "6"}, {"2", "6", "3", "4"}, {"2", "6", "0", "0", "9"}}) {
    const auto again = scratch::qvcalc(args, dir);
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "\n<par.dat> loaded\n" + first.out.substr(first.out.find(" Calc of upper state ") + 21));
    EXPECT_EQ(outputs(dir), computed);
  }
  struct stat after;
  stat((dir.path / "$calc.dat").c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(dir.read("$calc.dat"), cache);
  EXPECT_EQ(dir.read("$calc.key"), key);

  // Another upper state of the same J is listed from the same cache.
  const auto other = scratch::qvcalc({"1", "6"}, dir);
  EXPECT_EQ(other.out.find("Calc"), std::string::npos);
  EXPECT_EQ(dir.read("calc.res").substr(0, 4), "v=1\n");

  // Another J recomputes and rewrites the cache.
  const auto j7 = scratch::qvcalc({"2", "7"}, dir);
  EXPECT_NE(j7.out.find(" Calc of upper state "), std::string::npos);
  EXPECT_EQ(dir.read("$calc.dat").substr(0, 4), std::string("\x07\0\0\0", 4));
}

TEST(WholeRun, ComputedAndCachedRunsAgreeOnBothExamples) {
  for (const char* example : {"h2o-nu2", "h2o-triad"}) {
    Dir dir;
    dir.copy_example(example);
    for (int j : {0, 1, 4, 11}) {
      ASSERT_EQ(scratch::qvcalc({"1", std::to_string(j)}, dir).status, 0);
      const auto computed = outputs(dir);
      fs::remove(dir.path / "levels.dat");
      const auto cached = scratch::qvcalc({"1", std::to_string(j)}, dir);
      EXPECT_EQ(cached.out.find("Calc"), std::string::npos);
      EXPECT_EQ(outputs(dir), computed) << example << " J = " << j;
    }
  }
}

TEST(WholeRun, StaleShortAndUnwritableCaches) {
  Dir dir;
  dir.copy_example("h2o-nu2");
  ASSERT_EQ(scratch::qvcalc({"1", "3"}, dir).status, 0);
  const auto before = outputs(dir);
  const std::string key = dir.read("$calc.key");

  // An edited upper-state parameter makes the stored table stale.
  std::string upper = dir.read("upper.par");
  upper.replace(0, 9, "1600.0000");
  dir.write("upper.par", upper);
  auto r = scratch::qvcalc({"1", "3"}, dir);
  EXPECT_NE(r.out.find(" Calc of upper state "), std::string::npos);
  EXPECT_NE(dir.read("levels.dat"), before.at("levels.dat"));
  EXPECT_NE(dir.read("$calc.key"), key);

  // Without a key file, a table of the same J is trusted.
  fs::remove(dir.path / "$calc.key");
  const auto trusted = outputs(dir);
  r = scratch::qvcalc({"1", "3"}, dir);
  EXPECT_EQ(r.out.find("Calc"), std::string::npos);
  EXPECT_EQ(outputs(dir), trusted);
  EXPECT_FALSE(dir.has("$calc.key"));

  // A cache one byte short counts as missing and is written anew, whole.
  std::string cache = dir.read("$calc.dat");
  cache.pop_back();
  dir.write("$calc.dat", cache);
  r = scratch::qvcalc({"1", "3"}, dir);
  EXPECT_NE(r.out.find(" Calc of upper state "), std::string::npos);
  EXPECT_EQ(dir.read("$calc.dat").size(), 404004u);
  EXPECT_TRUE(dir.has("$calc.key"));
  EXPECT_EQ(outputs(dir), trusted);

  // A cache that cannot be written: the message, and the run goes on.
  Dir blocked;
  blocked.copy_example("h2o-nu2");
  fs::create_directory(blocked.path / "$calc.dat");
  r = scratch::qvcalc({"1", "3"}, blocked);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" Calc of upper state Error writing output file '$calc.dat' \n 1"),
            std::string::npos);
  EXPECT_EQ(outputs(blocked), before);
  EXPECT_FALSE(blocked.has("$calc.key"));
  EXPECT_FALSE(blocked.has("$calc.dat.tmp"));
}

TEST(WholeRun, OutputThatCannotBeCreatedEndsTheRun) {
  for (const char* file : kOutputs) {
    Dir dir;
    dir.copy_example("h2o-nu2");
    fs::create_directory(dir.path / file);
    const auto r = scratch::qvcalc({"1", "2"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("qvcalc: cannot create '") + file + "': Is a directory\n");
  }
}

TEST(WholeRun, ListingAtJZeroHoldsTheBandOrigins) {
  // At J = 0 every element but the constant term vanishes: the one level of each state
  // lies at its vibrational term value.
  Dir dir;
  dir.copy_example("h2o-triad");
  ASSERT_EQ(scratch::qvcalc({"1", "0"}, dir).status, 0);
  // The elements are handed on in single precision: each origin as its nearest float.
  auto line = [](float e) {
    char text[40];
    std::snprintf(text, sizeof text, " 0  0  0   %12.5f\n", static_cast<double>(e));
    return std::string(text);
  };
  EXPECT_EQ(dir.read("levels.dat"), "v= 1\n" + line(3755.9285f) + "v= 2\n" + line(3151.6298f) +
                                        "v= 3\n" + line(3657.0532f));
  EXPECT_EQ(line(3755.9285f), " 0  0  0     3755.92847\n");
  EXPECT_EQ(dir.read("calc.res"), "v=1\n 0  0  0     3755.92847\n");
  // Only lower J = 0 and 1 are visited, and 0 0 0 - 0 0 0 is forbidden.
  const auto blocks = parse_dif(dir.read("dif.tmp"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_FALSE(blocks[0].lines.empty());
  for (const auto& l : blocks[0].lines) EXPECT_EQ(l.j, 1);
}

TEST(WholeRun, ListingLabelsFollowTau) {
  Dir dir;
  dir.copy_example("h2o-triad");
  ASSERT_EQ(scratch::qvcalc({"3", "1"}, dir).status, 0);
  std::istringstream in(dir.read("levels.dat"));
  std::string line;
  std::vector<std::string> got;
  while (std::getline(in, line)) got.push_back(line.substr(0, line[0] == 'v' ? 4 : 11));
  EXPECT_EQ(got, (std::vector<std::string>{"v= 1", " 1  0  1   ", " 1  1  1   ", " 1  1  0   ",
                                           "v= 2", " 1  0  1   ", " 1  1  1   ", " 1  1  0   ",
                                           "v= 3", " 1  0  1   ", " 1  1  1   ", " 1  1  0   "}));
}

// Pairs of levels that the line list must try: upper (J, tau) against every lower level of
// J - 1, J, J + 1 allowed by the band selection rule of an upper a-state or b-state.
int allowed_pairs(int j, int tau, bool b_state, bool with_tau_limit) {
  int ka, kc, n = 0;
  qv::jtau_to_jkakc(j, tau, ka, kc);
  for (int jl = j - 1; jl <= j + 1; ++jl)
    for (int tl = -jl; tl <= jl; ++tl) {
      if (jl < 0) continue;
      int kal, kcl;
      qv::jtau_to_jkakc(jl, tl, kal, kcl);
      const int dka = std::abs(ka - kal), dkc = std::abs(kc - kcl);
      if (dkc % 2 == 0 || (b_state ? dka % 2 : dka % 2 == 0)) continue;
      if (with_tau_limit && std::abs(tau - tl) > 10) continue;
      ++n;
    }
  return n;
}

TEST(WholeRun, SelectionRuleTauLimitAndThreshold) {
  for (bool b_state : {false, true}) {
    Dir dir;
    Fixture fx;
    fx.b_state = b_state;
    fx.p0 = 0;  // every moment vanishes: all intensities are 0
    fx.threshold = "0";
    fx.write(dir);
    const int j = 13;
    ASSERT_EQ(scratch::qvcalc({"1", std::to_string(j)}, dir).status, 0);
    const auto blocks = parse_dif(dir.read("dif.tmp"));
    ASSERT_EQ(static_cast<int>(blocks.size()), 2 * j + 1);
    int beyond = 0;
    for (int tau = -j; tau <= j; ++tau) {
      const auto& b = blocks[tau + j];
      // With the threshold at 0 every allowed pair within |dtau| <= 10 is listed.
      EXPECT_EQ(static_cast<int>(b.lines.size()), allowed_pairs(j, tau, b_state, true)) << tau;
      beyond += allowed_pairs(j, tau, b_state, false) - allowed_pairs(j, tau, b_state, true);
      int prev_j = -1, prev_tau = -100;
      for (const auto& l : b.lines) {
        EXPECT_EQ(l.intensity, 0.0);
        const int tl = l.ka - l.kc;
        EXPECT_LE(std::abs((b.ka - b.kc) - tl), 10);
        // Lower J ascending, within one J tau ascending.
        EXPECT_TRUE(l.j > prev_j || (l.j == prev_j && tl > prev_tau));
        prev_j = l.j;
        prev_tau = tl;
      }
    }
    EXPECT_GT(beyond, 0);  // pairs with |dtau| = 11 and more exist and are left out
  }
  // A threshold above every intensity leaves each upper level a block of two lines.
  Dir dir;
  Fixture fx;
  fx.threshold = "1e30";
  fx.write(dir);
  ASSERT_EQ(scratch::qvcalc({"1", "2"}, dir).status, 0);
  const std::string dif = dir.read("dif.tmp");
  EXPECT_EQ(lines_of(dif), 2 * 5);
  for (const auto& b : parse_dif(dif)) EXPECT_TRUE(b.lines.empty());
}

// The squared moment of a listed line, from its intensity (the inverse of the intensity
// formula, for temperature T, partition sum 1 and the weight of the line).
double moment_of(const Record& r, double T, double weight) {
  const double c2 = 1.438833;
  const double s0 = 11.18326 * 273.15 / T;
  const double s1 = 1 - std::exp(-c2 * r.nu / T), s2 = std::exp(-c2 * r.elow / T);
  return r.intensity / (s0 * s1 * s2 * weight * r.nu);
}

TEST(WholeRun, ParallelBandSumRuleAtHighJUsesEveryComponent) {
  // A prolate symmetric top (B = C) and a b-state band with p0 = 1 only: the lines of one
  // upper level J' carry the Hoenl-London factors of a parallel band, whose sum over
  // the P, Q and R branches is 2J' + 1 for every K. At J' = 40 the level Ka = 40 needs
  // the 21st component of the lower eigenvectors.
  Dir dir;
  Fixture fx;
  fx.b_state = true;
  fx.B = fx.C = 1.0;
  fx.write(dir);
  const int j = 40;
  ASSERT_EQ(scratch::qvcalc({"1", std::to_string(j)}, dir).status, 0);
  const auto blocks = parse_dif(dir.read("dif.tmp"));
  ASSERT_EQ(blocks.size(), 81u);
  for (const auto& b : blocks) {
    double sum = 0;
    for (const auto& l : b.lines) sum += moment_of(l, fx.temperature, 1.0);
    EXPECT_NEAR(sum, 2 * j + 1, 2e-3 * (2 * j + 1)) << b.ka << " " << b.kc;
  }
}

TEST(WholeRun, StatisticalWeightFollowsTheParityOfTheLowerTau) {
  Dir one, three;
  Fixture fx;
  fx.write(one);
  fx.gt1 = 3;
  fx.write(three);
  ASSERT_EQ(scratch::qvcalc({"1", "5"}, one).status, 0);
  ASSERT_EQ(scratch::qvcalc({"1", "5"}, three).status, 0);
  const auto a = parse_dif(one.read("dif.tmp")), b = parse_dif(three.read("dif.tmp"));
  ASSERT_EQ(a.size(), b.size());
  int odd = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].lines.size(), b[i].lines.size());
    for (std::size_t k = 0; k < a[i].lines.size(); ++k) {
      const bool is_odd = std::abs(a[i].lines[k].ka - a[i].lines[k].kc) % 2 == 1;
      odd += is_odd;
      EXPECT_NEAR(b[i].lines[k].intensity, a[i].lines[k].intensity * (is_odd ? 3 : 1),
                  1e-6 * b[i].lines[k].intensity);
    }
  }
  EXPECT_GT(odd, 0);
}

TEST(Labels, KaKcFromJAndTau) {
  struct Case {
    int j, tau, ka, kc;
  } cases[] = {{0, 0, 0, 0},  {1, -1, 0, 1}, {1, 0, 1, 1}, {1, 1, 1, 0}, {2, -2, 0, 2},
               {2, -1, 1, 2}, {2, 0, 1, 1},  {2, 1, 2, 1}, {2, 2, 2, 0}, {10, 10, 10, 0}};
  for (const auto& c : cases) {
    int ka = -1, kc = -1;
    qv::jtau_to_jkakc(c.j, c.tau, ka, kc);
    EXPECT_EQ(ka, c.ka) << c.j << " " << c.tau;
    EXPECT_EQ(kc, c.kc) << c.j << " " << c.tau;
  }
  char label[15];
  qv::level_label(label, 2, 1, 2);
  EXPECT_STREQ(label, " 2  1  2");
  qv::level_label(label, 10, 10, 0);
  EXPECT_STREQ(label, "10 10  0");
  qv::level_label(label, 120, 100, 1000);
  EXPECT_STREQ(label, "1201001000");
}

}  // namespace
