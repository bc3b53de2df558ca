// The qvfit program end to end: the example fit of the water ground state, the outputs
// in the layout of the inputs, and every bad input refused with its message, status 1
// and no file written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fit/covariance.h"
#include "fit/fit.h"
#include "fit/parwrite.h"
#include "hitran/intensity.h"
#include "hitran/record.h"
#include "hitran/states.h"
#include "levels/engine.h"
#include "scratch.h"
#include "text/format.h"

namespace {

const char* const kGround15 = "0:A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ";

scratch::Result qvfit(const std::vector<std::string>& args, const scratch::Dir& dir) {
  return scratch::run(QV_QVFIT_EXE, args, dir.path);
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (std::string t; in >> t;) v.push_back(std::strtod(t.c_str(), nullptr));
  return v;
}

// The 35 observed (000) term values of J <= 5 from a rigid-rotor start (every
// distortion constant 0): the fit comes back to the constants of the shipped
// ground-state file, each within its standard error, with the rms of that fit.
TEST(QvfitExample, GroundStateOfWaterFromARigidRotorStart) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  const std::vector<double> shipped = numbers(dir.read("ground.par"));
  std::string start;
  for (int i = 0; i < 33; ++i)
    start +=
        (i < 4 ? std::to_string(shipped[static_cast<std::size_t>(i)]) : std::string("0")) + "\n";
  dir.write("ground.par", start);
  const auto before = dir.read("ground.par");
  const auto r = qvfit({"--quiet", "--free", kGround15, "--json", "fit.json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("ground.par"), before);  // the input stays
  ASSERT_TRUE(dir.has("ground.par.fit"));
  EXPECT_FALSE(dir.has("upper.par.fit"));  // no upper-state constant was free
  const std::string json = dir.read("fit.json");
  const std::regex rms("\"rms\": ([0-9.eE+-]+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, rms));
  EXPECT_NEAR(std::stod(m[1]), 0.0064, 0.0005);
  const std::regex constant(
      "\"name\": \"([A-Za-z]+)\", \"state\": 0, \"start\": [^,]+, \"value\": ([^,]+), \"error\": "
      "([^,]+),");
  const std::vector<double> fitted = numbers(dir.read("ground.par.fit"));
  int seen = 0;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), constant);
       it != std::sregex_iterator(); ++it) {
    const int index = seen + 1;  // A ... hJ are indices 1 ... 15
    const double value = std::stod((*it)[2]), error = std::stod((*it)[3]);
    EXPECT_LT(std::fabs(value - shipped[static_cast<std::size_t>(index)]), error) << (*it)[1];
    EXPECT_EQ(fitted[static_cast<std::size_t>(index)], value) << (*it)[1];
    ++seen;
  }
  EXPECT_EQ(seen, 15);
  // The written file is a ground-state file: 33 values, the layout of the input.
  EXPECT_EQ(fitted.size(), 33u);
  const std::string text = dir.read("ground.par.fit");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 33);
}

TEST(QvfitExample, NoConvergenceWritesTheBestConstantsAndEndsWithStatusTwo) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  std::string start = "0\n27\n14\n9\n";
  for (int i = 4; i < 33; ++i) start += "0\n";
  dir.write("ground.par", start);
  const auto r = qvfit({"--quiet", "--max-iter", "1", "--free", kGround15}, dir);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(dir.has("ground.par.fit"));
  EXPECT_NE(dir.read("nu2.out").find("WARNING: the constants written are the best found so far"),
            std::string::npos);
}

TEST(QvfitExample, DuplicatesAreWarnedAndKept) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  dir.write("extra.lin", "0 1 0 1 23.7944\n");
  const auto r = qvfit({"--quiet", "--free", "0:A,B,C", "observed.lin", "extra.lin"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("qvfit: warning: extra.lin:1: duplicate of observed.lin:4 (both kept)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(dir.read("nu2.out").find("36 data"), std::string::npos);
}

// HITRAN records of the (010) <- (000) lines of J' <= 7 computed from the example's own
// constants (nu to 1e-6 cm-1 in the record's F12.6, E" to 1e-4 in F10.4, ierr code 4, a
// few with code 0), with a record of another isotopologue and one of another band: a
// fit from perturbed constants comes back to the example's, and the report counts what
// was read and skipped.
std::string nu2_records(const std::vector<double>& upper, const std::vector<double>& ground) {
  fit::Layout l;
  l.nva = 1;
  l.numb_diag = 16;
  l.numb_res = 9;
  const fit::Model m = fit::make_model(l, upper, ground);
  std::string text;
  int count = 0;
  for (int j = 0; j <= 7; ++j) {
    const auto up = levels::compute_levels(m.upper, j, false).energy;
    for (int jl = std::max(0, j - 1); jl <= j + 1; ++jl) {
      const auto low = levels::compute_levels(m.ground, jl, false).energy;
      for (int ka = 0; ka <= j; ++ka)
        for (int kc = j - ka; kc <= std::min(j, j - ka + 1); ++kc)
          for (int kal = std::max(0, ka - 1); kal <= std::min(jl, ka + 1); kal += 2)
            for (int kcl = jl - kal; kcl <= std::min(jl, jl - kal + 1); ++kcl) {
              if ((kc - kcl) % 2 == 0) continue;  // b-type: Delta Ka and Delta Kc odd
              hitran::Record r;
              r.lower_energy = low[static_cast<std::size_t>(jl + kal - kcl)];
              r.wavenumber = up[static_cast<std::size_t>(j + ka - kc)] - r.lower_energy;
              r.intensity = 1e-21;
              r.upper_global = "          0 1 0";
              r.lower_global = "          0 0 0";
              r.upper_local = hitran::h2o_local_quanta({j, ka, kc});
              r.lower_local = hitran::h2o_local_quanta({jl, kal, kcl});
              r.ierr = {++count % 10 == 0 ? 0 : 4, 0, 0, 0, 0, 0};
              text += hitran::record_text(r) + "\n";
              if (count == 5) {
                r.isotopologue = 2;
                text += hitran::record_text(r) + "\n";
                r.isotopologue = 1;
                r.upper_global = "          0 0 1";
                text += hitran::record_text(r) + "\n";
              }
            }
    }
  }
  return text;
}

TEST(QvfitRecords, SyntheticRecordsOfTheNu2BandGiveBackItsConstants) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  const std::vector<double> upper = numbers(dir.read("upper.par"));
  const std::vector<double> ground = numbers(dir.read("ground.par"));
  dir.write("lines.par", nu2_records(upper, ground));
  // Upper state from E, A, B, C moved by 0.5 cm-1 and 1e-3 relative.
  std::string start;
  for (std::size_t i = 0; i < upper.size(); ++i)
    start += fit::shortest_decimal(i == 0  ? upper[i] + 0.5
                                   : i < 4 ? upper[i] * 1.001
                                           : upper[i]) +
             "\n";
  dir.write("upper.par", start);
  auto r = qvfit({"--quiet", "--free", "1:E,A,B,C", "lines.par"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<double> fitted = numbers(dir.read("upper.par.fit"));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(fitted[i], upper[i], 2e-6) << i;
  const std::string report = dir.read("nu2.out");
  const std::regex counts(
      "lines.par: (\\d+) HITRAN records: (\\d+) lines, 0 lower-level term values; skipped 1 of "
      "another molecule or isotopologue, 1 of other bands, (\\d+) without a usable uncertainty "
      "\\(ierr code 0 or 1\\)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, counts)) << report.substr(0, 600);
  const int records = std::stoi(m[1]), lines = std::stoi(m[2]), without = std::stoi(m[3]);
  EXPECT_EQ(records, lines + without + 2);
  EXPECT_EQ(without, (records - 2) / 10);
  // The lines without a usable uncertainty kept with that of --unc.
  r = qvfit({"--quiet", "--free", "1:E,A,B,C", "--without-unc", "unc", "lines.par"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(dir.read("nu2.out").find(std::to_string(lines + without) + " lines"),
            std::string::npos);

  // A ground state spoiled (A, B, C moved by 1e-3 relative): the lines computed from it
  // pull the upper constants off, while the E" of the records, standing in for the
  // computed lower levels, give the upper constants back to the 1e-4 cm-1 of E". The same
  // from a file of those term values.
  std::string spoiled;
  for (std::size_t i = 0; i < ground.size(); ++i)
    spoiled += fit::shortest_decimal(i >= 1 && i <= 3 ? ground[i] * 1.001 : ground[i]) + "\n";
  dir.write("ground.par", spoiled);
  r = qvfit({"--quiet", "--free", "1:E,A,B,C", "lines.par"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(std::fabs(numbers(dir.read("upper.par.fit"))[1] - upper[1]), 1e-3);
  std::string term_values;
  for (const char* f : {"records", "ground.lin"}) {
    r = qvfit({"--quiet", "--free", "1:E,A,B,C", "--observed-ground", f, "lines.par"}, dir);
    ASSERT_EQ(r.status, 0) << f << ": " << r.err;
    fitted = numbers(dir.read("upper.par.fit"));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(fitted[i], upper[i], 2e-4) << f << " " << i;
    EXPECT_NE(dir.read("nu2.out").find(std::to_string(lines) + " of the " + std::to_string(lines) +
                                       " lines take the observed term value"),
              std::string::npos)
        << f;
    if (term_values.empty()) {
      // The term values of the lower levels, as a file: qvfit's own lower-level reading.
      fit::RecordReading how;
      const auto states = hitran::read_state_file((dir.path / "states.dat").string(), false);
      how.states = &*states;
      how.use = fit::RecordUse::lower_levels;
      for (const fit::Observation& o :
           fit::read_observations((dir.path / "lines.par").string(), 0.001, 1, how))
        term_values += qv::format("0 %d %d %d %.4f\n", o.upper.j, o.upper.ka, o.upper.kc, o.value);
      dir.write("ground.lin", term_values);
    }
  }

  // The ground state from the E" of the records: its 15 constants A ... hJ from a start
  // moved by 1e-3 relative come back to the file's, to the 1e-4 cm-1 of the records' E".
  start.clear();
  for (std::size_t i = 0; i < ground.size(); ++i)
    start += fit::shortest_decimal(i >= 1 && i <= 3 ? ground[i] * 1.001 : ground[i]) + "\n";
  dir.write("ground.par", start);
  r = qvfit({"--quiet", "--free", kGround15, "--records", "lower-levels", "lines.par"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  fitted = numbers(dir.read("ground.par.fit"));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_NEAR(fitted[i], ground[i], 1e-4) << i;
  EXPECT_NE(dir.read("nu2.out").find(" 0 lines, "), std::string::npos);
}

// Stages by hand: each listed in the report with its data and rms; a stage that does not
// converge stops the fit there, with its best constants written and status 2.
TEST(QvfitStages, EachStageIsReportedAndAFailedOneStopsTheFit) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  auto r = qvfit(
      {"--quiet", "--stage", "0:A,B,C; J<=2", "--stage", "0:DK,DJK,DJ,dK,dJ", "--json", "fit.json"},
      dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = dir.read("nu2.out");
  EXPECT_NE(report.find("Stages (each from the constants of the one before)"), std::string::npos);
  const std::regex stage_line(
      "\n +1 +3 +8 +[0-9]+ +[0-9.e-]+ +[0-9.e-]+  0:A,B,C; J<=2\n +2 +8 +35 ");
  EXPECT_TRUE(std::regex_search(report, stage_line)) << report.substr(0, 900);
  EXPECT_NE(dir.read("fit.json").find("\"stages\": ["), std::string::npos);

  r = qvfit({"--quiet", "--max-iter", "1", "--stage", "0:A,B,C", "--stage", "0:DK,DJK,DJ"}, dir);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("qvfit: stage 1 of 2 (0:A,B,C) did not converge"), std::string::npos)
      << r.err;
  EXPECT_TRUE(dir.has("ground.par.fit"));
  EXPECT_NE(dir.read("nu2.out").find("NOT CONVERGED"), std::string::npos);
}

// The statistics a user holds the fit to: values with their errors in the last digits,
// the conditioning, the full matrices in the JSON, the covariance file beside the fitted
// file (its values those of the fitted file), the starts, the weights of a robust fit.
TEST(QvfitStatistics, ReportJsonAndCovarianceFile) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  auto r = qvfit({"--quiet", "--free", "0:A,B,C,DK", "--json", "fit.json", "--starts", "3",
                  "--loss", "huber:3"},
                 dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = dir.read("nu2.out");
  for (const char* text :
       {"change/err  final(error)\n", "ground A ", "Conditioning (singular values",
        "condition number ", "Starts: 3 fits from the constants scattered by their standard errors",
        "robust loss huber:3: weights at the solution sum to "})
    EXPECT_NE(report.find(text), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(report, std::regex("ground A .* 27\\.8[0-9]*\\([0-9]{2}\\)\n")));
  const std::string json = dir.read("fit.json");
  for (const char* key : {"\"covariance\": [", "\"correlation\": [",
                          "\"condition_number\": ", "\"singular_values\": [",
                          "\"starts\": {\"starts\": 3", "\"weight\": ", "\"value_error\": \""})
    EXPECT_NE(json.find(key), std::string::npos) << key;
  // Four rows of four in each matrix.
  const std::string cov = json.substr(json.find("\"covariance\""),
                                      json.find("\"correlation\"") - json.find("\"covariance\""));
  EXPECT_EQ(std::count(cov.begin(), cov.end(), '['), 5);
  EXPECT_EQ(std::count(cov.begin(), cov.end(), ','), 4 * 3 + 3 + 1);
  ASSERT_TRUE(dir.has("ground.par.fit.cov"));
  fit::Layout l;
  l.nva = 1;
  l.numb_diag = 16;
  l.numb_res = 9;
  const fit::Covariance c = fit::read_covariance((dir.path / "ground.par.fit.cov").string(), l);
  const std::vector<double> fitted = numbers(dir.read("ground.par.fit"));
  ASSERT_EQ(c.constants.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(c.values[k], fitted[k + 1]) << k;
}

// The covariance of a fit of the ground state, given to qvband: every line's wavenumber
// and every level gets its predicted uncertainty, the HITRAN records the code of it; a
// covariance of other constants than the parameter files' is warned about, a bad one
// refused.
TEST(QvbandPredictions, UncertaintiesFromTheCovarianceOfAFit) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  auto r = qvfit({"--quiet", "--free", kGround15, "--in-place", "--out-ground", "ground.par"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(dir.has("ground.par.cov"));
  r = scratch::run(QV_QVBAND_EXE,
                   {"--quiet", "--j", "0:6", "--covariance", "ground.par.cov", "--csv", "b.csv",
                    "--levels", "lv.csv", "--hitran", "h.par"},
                   dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  std::istringstream csv(dir.read("b.csv")), records(dir.read("h.par"));
  std::string row, record;
  std::getline(csv, row);
  EXPECT_EQ(row.substr(row.size() - 11), ",sigma_cm-1");
  int n = 0;
  while (std::getline(csv, row) && std::getline(records, record)) {
    const double sigma = std::stod(row.substr(row.rfind(',') + 1));
    // Every line but those to 0 0 0, whose energy is E, fixed, has a level that moves.
    if (row.find(",0,0,0,") == std::string::npos) {
      EXPECT_GT(sigma, 0) << row;
    }
    EXPECT_EQ(record[127] - '0', hitran::uncertainty_code(sigma)) << row;
    ++n;
  }
  EXPECT_GT(n, 100);
  const std::string levels = dir.read("lv.csv");
  EXPECT_EQ(levels.substr(0, levels.find('\n')), "state,J,Ka,Kc,E_cm-1,sigma_cm-1");
  // Upper levels do not depend on the ground state's constants.
  std::istringstream level_rows(levels);
  std::getline(level_rows, row);
  while (std::getline(level_rows, row)) EXPECT_EQ(row.substr(row.rfind(',')), ",0.00e+00") << row;

  // Other constants in the parameter files than in the covariance file: a warning.
  const std::string ground = dir.read("ground.par");
  dir.write("ground.par",
            "0\n27.88\n" + ground.substr(ground.find('\n', ground.find('\n') + 1) + 1));
  r = scratch::run(QV_QVBAND_EXE, {"--quiet", "--j", "0:2", "--covariance", "ground.par.cov"},
                   dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("qvband: warning: the covariance file 'ground.par.cov' holds other values "
                       "of 1 of its constants (0:A) than the parameter files"),
            std::string::npos)
      << r.err;
  // A covariance file that does not read: refused, nothing written.
  dir.write("bad.cov", "constants 1\n0:A 1 1\ncovariance\n1 2\n");
  const auto before = dir.files();
  r = scratch::run(QV_QVBAND_EXE, {"--quiet", "--covariance", "bad.cov", "--csv", "new.csv"},
                   dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qvband: bad.cov:4: a row of the matrix holds 2 values, not 1"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.files(), before);
}

// The example fitted to HITRAN: its constants are the minima of their fits to its records
// (a fit from them keeps the rms of the tutorial), and its predictions of the
// (010) levels of J = 14..16, which no fit has seen, miss the E" of the held-out records by
// what their predicted uncertainties say.
TEST(ExampleFittedToHitran, ConstantsAreTheFitsAndPredictionsHoldAgainstUnseenLevels) {
  scratch::Dir dir;
  dir.copy_example("h2o-bend-hitran");
  struct Fit {
    const char* free;
    const char* records;
    double rms;
  } fits[] = {{"0:A,B,C,DK,DJK,DJ", "cold-bands.par", 0.0179416},
              {"1:E,A,B,C,DK,DJK,DJ,beta", "hot-bands.par", 0.00225159}};
  for (const Fit& f : fits) {
    const auto r =
        qvfit({"--quiet", "--records", "lower-levels", "--free", f.free, "--report", "check.out",
               "--out", "check-upper.par", "--out-ground", "check-ground.par", f.records},
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex line("after [0-9]+ iterations, rms ([0-9.e-]+) cm-1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
    EXPECT_NEAR(std::stod(m[1]), f.rms, 1e-6 * f.rms) << f.records;
  }
  const auto r = scratch::run(QV_QVBAND_EXE,
                              {"--quiet", "--precision", "double", "--j", "14:16", "--covariance",
                               "upper.par.cov", "--levels", "predicted.csv", "--csv", "lines.csv"},
                              dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;  // the files agree
  std::map<std::string, std::pair<double, double>> predicted;    // J Ka Kc: E, sigma
  std::istringstream rows(dir.read("predicted.csv"));
  std::string row;
  std::getline(rows, row);
  while (std::getline(rows, row)) {
    std::vector<std::string> f;
    std::istringstream cells(row);
    for (std::string c; std::getline(cells, c, ',');) f.push_back(c);
    predicted[f[1] + " " + f[2] + " " + f[3]] = {std::stod(f[4]), std::stod(f[5])};
  }
  std::istringstream records(dir.read("hot-bands-heldout.par"));
  std::set<std::string> seen;
  double d2 = 0, s2 = 0;
  int n = 0;
  for (std::string rec; std::getline(records, rec);) {
    const std::string key = std::to_string(std::stoi(rec.substr(112, 3))) + " " +
                            std::to_string(std::stoi(rec.substr(115, 3))) + " " +
                            std::to_string(std::stoi(rec.substr(118, 3)));
    if (!seen.insert(key).second) continue;
    ASSERT_TRUE(predicted.count(key)) << key;
    const auto [e, sigma] = predicted[key];
    const double d = std::stod(rec.substr(45, 10)) - e;
    EXPECT_LT(std::fabs(d), 2.5 * sigma) << key << ": " << d << " against sigma " << sigma;
    d2 += d * d;
    s2 += sigma * sigma;
    ++n;
  }
  EXPECT_EQ(n, 24);
  EXPECT_NEAR(std::sqrt(d2 / s2), 1.0, 0.5);
}

// Each bad input: status 1, one message on stderr that starts "qvfit: " and names the
// fault, and no file written.
TEST(QvfitBadInput, RefusedBeforeAnyFileIsWritten) {
  hitran::Record line;  // a (010) <- (000) line of the example's states
  line.wavenumber = 1634.967;
  line.upper_global = "          0 1 0";
  line.lower_global = "          0 0 0";
  line.upper_local = hitran::h2o_local_quanta({2, 1, 1});
  line.lower_local = hitran::h2o_local_quanta({1, 0, 1});
  line.ierr = {4, 0, 0, 0, 0, 0};
  const std::string record = hitran::record_text(line) + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* obs;  // observation file "obs.lin" when not null
    const char* message;
    const char* remove = nullptr;  // a file of the example taken away
  } cases[] = {
      {"HITRAN records without a state file",
       {"--free", "1:E", "obs.lin"},
       record.c_str(),
       "qvfit: obs.lin: HITRAN records, and no state file to find their states by their global "
       "quanta (the file named on configuration line 7; docs/states.md)",
       "states.dat"},
      {"report over a file of HITRAN records",
       {"--free", "1:E", "--report", "obs.lin"},
       record.c_str(),
       "qvfit: --report 'obs.lin' would replace a file that reads as observations"},
      {"stages other than auto",
       {"--free", "0:A", "--stages", "all"},
       nullptr,
       "qvfit: --stages 'all': expected auto"},
      {"stages both ways",
       {"--free", "0:A", "--stages", "auto", "--stage", "0:B"},
       nullptr,
       "qvfit: --stages auto and --stage exclude each other"},
      {"a stage that frees nothing",
       {"--stage", "0:A", "--stage", "0:A; J<=3"},
       nullptr,
       "qvfit: --stage '0:A; J<=3': the stage frees no constant that an earlier stage did not"},
      {"starts out of range",
       {"--free", "0:A", "--starts", "0"},
       nullptr,
       "qvfit: --starts '0': expected an integer from 1 to 1000"},
      {"covariance over an input",
       {"--free", "0:A", "--covariance", "ground.par"},
       nullptr,
       "qvfit: --covariance 'ground.par' is the ground-state parameter file 'ground.par'"},
      {"unknown use of records",
       {"--free", "0:A", "--records", "all"},
       nullptr,
       "qvfit: --records 'all': expected lines, lower-levels, both or intensities"},
      {"unknown choice for lines without an uncertainty",
       {"--free", "0:A", "--without-unc", "keep"},
       nullptr,
       "qvfit: --without-unc 'keep': expected skip or unc"},
      {"malformed line",
       {"--free", "0:A", "obs.lin"},
       "0 1 0 1 23.79\n0 1 0\n",
       "qvfit: obs.lin:2: 3 columns"},
      {"label that does not exist",
       {"--free", "0:A", "obs.lin"},
       "0 2 2 2 70.09\n",
       "qvfit: obs.lin:1: level 2 2 2 does not exist"},
      {"state beyond the band file",
       {"--free", "0:A", "obs.lin"},
       "2 1 0 1 23.79\n",
       "qvfit: obs.lin:1: state 2 is beyond the band file"},
      {"uncertainty <= 0",
       {"--free", "0:A", "obs.lin"},
       "0 1 0 1 23.79 0\n",
       "qvfit: obs.lin:1: the uncertainty 0 is not a positive number"},
      {"unknown constant",
       {"--free", "0:A,Bx"},
       nullptr,
       "qvfit: --free '0:A,Bx': unknown constant 'Bx'"},
      {"outside numb_diag", {"--free", "1:LK"}, nullptr, "outside numb_diag = 16"},
      {"beta with numb_diag < 39",
       {"--free", "1:beta"},
       nullptr,
       "constant beta (index 38) is outside numb_diag = 16"},
      {"pair of a single state", {"--free", "2/1:b0"}, nullptr, "there is no state 2"},
      {"no free constant", {}, nullptr, "qvfit: no free constant"},
      {"fewer data than free",
       {"--free", kGround15, "obs.lin"},
       "0 1 0 1 23.79\n",
       "qvfit: 1 data for 15 free constants"},
      {"output over an input",
       {"--free", "0:A", "--out-ground", "ground.par"},
       nullptr,
       "qvfit: --out-ground 'ground.par' is the ground-state parameter file 'ground.par', an "
       "input of the run; give --in-place to replace it with the fitted values"},
      {"fitted upper file over the ground file",
       {"--free", "1:A", "--in-place", "--out", "ground.par"},
       nullptr,
       "qvfit: --out 'ground.par' is the ground-state parameter file 'ground.par', an input of "
       "the run; choose another name"},
      {"report over an input",
       {"--free", "0:A", "--report", "observed.lin"},
       nullptr,
       "qvfit: --report 'observed.lin' is the observation file 'observed.lin', an input of the "
       "run; choose another name"},
      // An observation file not read by this run (the observation file forgotten, its name
      // taken as the option's value) is never replaced either.
      {"report over an observation file",
       {"--free", "0:A", "--report", "obs.lin"},
       "0 1 0 1 23.79\n",
       "qvfit: --report 'obs.lin' would replace a file that reads as observations; choose "
       "another name"},
      {"figure over an observation file",
       {"--free", "0:A", "--svg", "obs.lin"},
       "0 1 0 1 23.79\n",
       "qvfit: --svg 'obs.lin' would replace a file that reads as observations"},
      {"report in a missing directory (nothing else written)",
       {"--free", "0:A", "--report", "/nonexistent/r"},
       nullptr,
       "qvfit: cannot create '/nonexistent/r': No such file or directory"},
      {"an option's value missing",
       {"--free", "0:A", "--report", "--quiet"},
       nullptr,
       "qvfit: option '--report' needs a value"},
      {"a short option", {"--free", "0:A", "-q"}, nullptr, "qvfit: unknown option '-q'"},
      {"unknown option", {"--free", "0:A", "--bogus"}, nullptr, "qvfit: unknown option '--bogus'"},
      {"bad loss", {"--free", "0:A", "--loss", "l2"}, nullptr, "qvfit: --loss 'l2'"},
      {"bad control line",
       {"--control", "obs.lin"},
       "0:A,B\n# fine\n0:A,Q\n",
       "qvfit: obs.lin:3: unknown constant 'Q'"},
      {"missing observation file",
       {"--free", "0:A", "none.lin"},
       nullptr,
       "qvfit: none.lin: cannot open"},
  };
  for (const Case& c : cases) {
    scratch::Dir dir;
    dir.copy_example("h2o-nu2");
    if (c.obs) dir.write("obs.lin", c.obs);
    if (c.remove) std::filesystem::remove(dir.path / c.remove);
    const auto files = dir.files();
    const auto r = qvfit(c.args, dir);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("qvfit: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(dir.files(), files) << c.name;
  }
}

// With --in-place the fitted constants replace those of the input file, in its layout.
TEST(QvfitOutputs, InPlaceReplacesTheParameterFileInItsLayout) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  const std::string before = dir.read("ground.par");
  const auto r = qvfit({"--quiet", "--in-place", "--out-ground", "ground.par", "--free", "0:A,B,C",
                        "--svg", "fit.svg"},
                       dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = dir.read("ground.par");
  EXPECT_NE(after, before);
  // Lines 1 and 5..33 unchanged, byte for byte.
  std::istringstream a(after), b(before);
  std::string la, lb;
  for (int line = 1; std::getline(a, la) && std::getline(b, lb); ++line)
    if (line == 1 || line > 4) {
      EXPECT_EQ(la, lb) << line;
    }
  EXPECT_NE(dir.read("fit.svg").find("<svg"), std::string::npos);
  EXPECT_NE(dir.read("fit.svg").find("ground state"), std::string::npos);
}

// Lines and term values together, the free constants from a control file, one spoiled
// term value flagged by --reject and left out by --second-pass.
TEST(QvfitOutputs, ControlFileRejectionAndASecondPass) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  std::string obs = dir.read("observed.lin");
  obs += "0 2 0 2 70.5908 # 0.5 cm-1 off: 70.0908 observed\n";
  // Lines of the (010) band computed from the shipped constants (qvcalc 1 1: upper
  // level 1 0 1 at 1618.555 cm-1 less the ground levels 0 0 0 and 1 1 1).
  obs += "1 1 0 1  0 0 0  1618.5553 0.01\n1 1 0 1  1 1 1  1581.4180 0.01\n";
  dir.write("both.lin", obs);
  dir.write("free.ctl",
            "# the rotational constants\n0:A,B,C\n\n0:DK,DJK,DJ,dK,dJ  # quartic\n1:E\n");
  const auto r = qvfit({"--quiet", "--control", "free.ctl", "--reject", "5", "--second-pass",
                        "--json", "f.json", "both.lin"},
                       dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("second pass without 1 flagged data"), std::string::npos) << r.err;
  const std::string report = dir.read("nu2.out");
  EXPECT_NE(report.find("9 free constants, 37 data (35 term values, 2 lines)"), std::string::npos)
      << report.substr(0, 300);
  EXPECT_NE(report.find("left out of this fit"), std::string::npos);
  EXPECT_NE(report.find("rejected"), std::string::npos);
  EXPECT_TRUE(dir.has("upper.par.fit"));  // state 1's E was free
  EXPECT_TRUE(dir.has("ground.par.fit"));
  // Only the term value of state 1 changes in the upper-state file: token 0.
  const auto in = numbers(dir.read("upper.par")), out = numbers(dir.read("upper.par.fit"));
  ASSERT_EQ(in.size(), out.size());
  for (std::size_t k = 1; k < in.size(); ++k) EXPECT_EQ(in[k], out[k]) << k;
  EXPECT_NEAR(out[0], 1594.7463, 0.01);
}

// Term values of both states from lines alone are one direction: reported, and with
// --auto-fix one of them is fixed and the fit goes on.
TEST(QvfitOutputs, IllDeterminedConstantsAreReportedAndFixedOnRequest) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  dir.write("lines.lin",
            "1 1 0 1  0 0 0  1618.5553\n1 1 0 1  1 1 1  1581.4180\n1 1 1 1  1 0 1  1611.18\n"
            "1 2 1 2  1 0 1  1651.2\n1 0 0 0  1 0 1  1570.9\n");
  const std::vector<std::string> base = {"--quiet", "--free", "1:E,A",
                                         "--free",  "0:E",    "lines.lin"};
  auto r = qvfit(base, dir);
  EXPECT_NE(dir.read("nu2.out").find("Ill-determined constants\n  singular value"),
            std::string::npos)
      << dir.read("nu2.out").substr(0, 1500);
  auto args = base;
  args.push_back("--auto-fix");
  r = qvfit(args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("qvfit: fixed "), std::string::npos) << r.err;
  const std::string report = dir.read("nu2.out");
  EXPECT_NE(report.find("warning: fixed "), std::string::npos);
  EXPECT_NE(report.find("Ill-determined constants\n  none"), std::string::npos)
      << report.substr(0, 1500);
}

}  // namespace
