// examples/h2o-triad-hitran against the HITRAN records it ships: the (001), (020), (100)
// levels and lines that qvband predicts from its fitted constants reproduce the records'
// upper levels (E" + nu) and wavenumbers to the rms its fit reported, a fit from its
// constants stays where they are, and its predictions of the levels of J' = 16, 17 miss
// the held-out records by about what their predicted uncertainties say. Its fitted band
// moments reproduce the records' intensities S.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

// Upper state of a record of the example's bands by its upper global quanta (columns
// 68-82), as states.dat numbers them; 0 for any other band.
int triad_state(const std::string& record) {
  const std::string upper = record.substr(67, 15);
  if (upper == "          0 0 1") return 1;
  if (upper == "          0 2 0") return 2;
  if (upper == "          1 0 0") return 3;
  return 0;
}

// "J Ka Kc" of the 3I3 quanta at `column` (0-based) of a record.
std::string quanta(const std::string& record, std::size_t column) {
  return std::to_string(std::stoi(record.substr(column, 3))) + " " +
         std::to_string(std::stoi(record.substr(column + 3, 3))) + " " +
         std::to_string(std::stoi(record.substr(column + 6, 3)));
}

std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string row;
  std::getline(in, row);  // the header
  while (std::getline(in, row)) {
    std::vector<std::string> cells;
    std::istringstream cs(row);
    for (std::string c; std::getline(cs, c, ',');) cells.push_back(c);
    rows.push_back(cells);
  }
  return rows;
}

struct Rms {
  double sum2 = 0;
  int n = 0;
  void add(double d) {
    sum2 += d * d;
    ++n;
  }
  double value() const { return std::sqrt(sum2 / n); }
};

// What the fit of the example reported (docs/tutorial-triad.sh): the rms of the lines of
// J' <= 15 per state with the observed lower levels, and with the computed ones.
struct StateFigures {
  int state;
  int lines;
  double rms_observed_ground;
  double rms_computed_ground;
};
const StateFigures kTriad[] = {
    {1, 677, 0.00465922, 0.0163}, {2, 444, 0.0239461, 0.0264}, {3, 651, 0.00401131, 0.0151}};

TEST(TriadFittedToHitran, PredictionsReproduceTheRecordsItWasFittedTo) {
  scratch::Dir dir;
  dir.copy_example("h2o-triad-hitran");
  const auto r = scratch::qvband(
      {"--quiet", "--precision", "double", "--j", "0:17", "--min-intensity", "0", "--covariance",
       "upper.par.cov", "--levels", "levels.csv", "--csv", "lines.csv"},
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::pair<double, double>> level;  // "state J Ka Kc": E, sigma
  for (const auto& c : csv_rows(dir.read("levels.csv")))
    level[c[0] + " " + c[1] + " " + c[2] + " " + c[3]] = {std::stod(c[4]), std::stod(c[5])};
  std::map<std::string, double> line;  // "state upper | lower": wavenumber
  for (const auto& c : csv_rows(dir.read("lines.csv")))
    line[c[0] + " " + c[1] + " " + c[2] + " " + c[3] + " | " + c[4] + " " + c[5] + " " + c[6]] =
        std::stod(c[7]);

  // Every record, its upper level E" + nu against the predicted level, its wavenumber
  // against the predicted line (whose lower level is computed from ground.par).
  std::map<int, Rms> levels_rms, lines_rms;
  std::istringstream records(dir.read("triad-lines.par"));
  for (std::string rec; std::getline(records, rec);) {
    const int s = triad_state(rec);
    ASSERT_NE(s, 0) << rec;
    const std::string upper = std::to_string(s) + " " + quanta(rec, 97);
    ASSERT_TRUE(level.count(upper)) << upper;
    const double nu = std::stod(rec.substr(3, 12)), e_low = std::stod(rec.substr(45, 10));
    levels_rms[s].add(e_low + nu - level[upper].first);
    const std::string key = upper + " | " + quanta(rec, 112);
    ASSERT_TRUE(line.count(key)) << key;
    lines_rms[s].add(nu - line[key]);
  }
  for (const StateFigures& f : kTriad) {
    EXPECT_EQ(levels_rms[f.state].n, f.lines) << f.state;
    // The records of one upper level give E" + nu within about 1e-4 cm-1, the fit took
    // the median of their E": the same rms to within a per cent.
    EXPECT_NEAR(levels_rms[f.state].value(), f.rms_observed_ground, 0.01 * f.rms_observed_ground)
        << "state " << f.state;
    EXPECT_NEAR(lines_rms[f.state].value(), f.rms_computed_ground, 0.01 * f.rms_computed_ground)
        << "state " << f.state;
  }

  // The held-out (100) levels of J' = 16, 17: missed by about their predicted sigma.
  Rms miss, sigma;
  std::map<std::string, bool> seen;
  std::istringstream heldout(dir.read("triad-heldout.par"));
  for (std::string rec; std::getline(heldout, rec);) {
    const std::string upper = std::to_string(triad_state(rec)) + " " + quanta(rec, 97);
    if (triad_state(rec) != 3 || std::stoi(rec.substr(97, 3)) > 17 || seen[upper]) continue;
    seen[upper] = true;
    ASSERT_TRUE(level.count(upper)) << upper;
    miss.add(std::stod(rec.substr(45, 10)) + std::stod(rec.substr(3, 12)) - level[upper].first);
    sigma.add(level[upper].second);
  }
  EXPECT_EQ(miss.n, 22);
  EXPECT_LT(miss.value(), 0.1);
  EXPECT_NEAR(miss.value() / sigma.value(), 1.0, 0.5);
}

// A fit of the three term values from the shipped constants, against the shipped lines
// with their observed lower levels, ends where it starts: the constants are the fit's.
TEST(TriadFittedToHitran, AFitFromItsConstantsKeepsTheRms) {
  scratch::Dir dir;
  dir.copy_example("h2o-triad-hitran");
  const auto r = scratch::run(
      QV_QVFIT_EXE,
      {"--quiet", "--unc", "0.01", "--observed-ground", "ground-levels.obs", "--free", "1-3:E",
       "--report", "check.out", "--out", "check.par", "triad-lines.lin", "origin-020.obs"},
      dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::regex rms("after [0-9]+ iterations, rms ([0-9.e-]+) cm-1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, rms)) << r.out;
  EXPECT_NEAR(std::stod(m[1]), 0.0125745, 1e-6);
}

// What docs/tutorial-triad.sh reported of the intensities S at 296 K that qvband predicts
// with the fitted moments, against the records of J' <= 15 (fitted) and J' >= 16 (held
// out): per state the rms of (S_obs - S_calc)/S_obs, its median modulus, and the rms of the
// lines whose ierr intensity code is 8 (HITRAN's better than 1 %).
struct IntensityFigures {
  int state;
  double rms, median, rms_code8;
  double heldout_median;
};
const IntensityFigures kTriadIntensities[] = {{1, 0.157, 0.026, 0.023, 0.036},
                                              {2, 0.282, 0.035, 0.018, 0.080},
                                              {3, 0.359, 0.021, 0.017, 0.140}};

TEST(TriadFittedToHitran, FittedMomentsReproduceTheRecordsIntensities) {
  scratch::Dir dir;
  dir.copy_example("h2o-triad-hitran");
  const auto r = scratch::qvband({"--quiet", "--precision", "double", "--j", "0:21",
                                  "--min-intensity", "0", "--hitran", "predicted.par"},
                                 dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // A line by its upper global quanta and the local quanta of both levels.
  const auto key = [](const std::string& rec) {
    return rec.substr(67, 15) + "|" + rec.substr(97, 9) + "|" + rec.substr(112, 9);
  };
  std::map<std::string, double> predicted;
  std::istringstream lines(dir.read("predicted.par"));
  for (std::string rec; std::getline(lines, rec);)
    predicted[key(rec)] = std::stod(rec.substr(15, 10));

  for (const char* file : {"triad-lines.par", "triad-heldout.par"}) {
    std::map<int, Rms> all, code8;
    std::map<int, std::vector<double>> modulus;
    std::istringstream records(dir.read(file));
    for (std::string rec; std::getline(records, rec);) {
      const int s = triad_state(rec);
      ASSERT_TRUE(predicted.count(key(rec))) << rec;
      const double obs = std::stod(rec.substr(15, 10));
      const double rel = (obs - predicted[key(rec)]) / obs;
      all[s].add(rel);
      if (rec[128] == '8') code8[s].add(rel);
      modulus[s].push_back(std::fabs(rel));
    }
    for (const IntensityFigures& f : kTriadIntensities) {
      std::vector<double>& m = modulus[f.state];
      std::sort(m.begin(), m.end());
      const double median = m[(m.size() - 1) / 2];
      if (std::string(file) == "triad-heldout.par") {
        EXPECT_NEAR(median, f.heldout_median, 0.03 * f.heldout_median) << "state " << f.state;
        continue;
      }
      EXPECT_NEAR(all[f.state].value(), f.rms, 0.03 * f.rms) << "state " << f.state;
      EXPECT_NEAR(median, f.median, 0.03 * f.median) << "state " << f.state;
      EXPECT_NEAR(code8[f.state].value(), f.rms_code8, 0.03 * f.rms_code8) << "state " << f.state;
    }
  }
}

}  // namespace
