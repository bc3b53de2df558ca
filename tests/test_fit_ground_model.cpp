// The ground state in the upper states' models with up to 39 constants (--ground-model):
// its levels in qvband's double engine against the engine's own levels of that model, its
// constants (beta of the G-functions among them) recovered by qvfit from term values, and
// the single-precision engine left as qvcalc computes it.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fit/constants.h"
#include "fit/fit.h"
#include "fit/parwrite.h"
#include "levels/engine.h"
#include "scratch.h"
#include "text/format.h"

namespace {

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (std::string t; in >> t;) v.push_back(std::strtod(t.c_str(), nullptr));
  return v;
}

// The example's ground-state constants as a G-function state of 39 constants, beta (index
// 38) about 1/(2A) as the model's K^2 series wants it.
levels::StateSet g_function_ground(const std::vector<double>& file) {
  levels::StateSet s;
  s.model = 3;
  s.nva = 1;
  s.numb_diag = 39;
  s.numb_res = 9;
  s.x.assign(39, 0.0);
  for (std::size_t i = 0; i < 33 && i < file.size(); ++i) s.x[i] = file[i];
  s.x[38] = 0.018;
  return s;
}

std::string values_text(const std::vector<double>& x) {
  std::string t;
  for (double v : x) t += fit::shortest_decimal(v) + "\n";
  return t;
}

TEST(GroundModel, QvbandAndQvfitComputeTheGroundStateInTheModelGiven) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  const levels::StateSet truth = g_function_ground(numbers(dir.read("ground.par")));
  dir.write("ground.par", values_text(truth.x));

  // qvband's lines: upper level less the ground level of that model.
  auto r = scratch::run(QV_QVBAND_EXE,
                        {"--quiet", "--precision", "double", "--ground-model", "G-functions", "--j",
                         "0:6", "--csv", "g.csv", "--levels", "upper.dat"},
                        dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = dir.read("g.csv");
  int checked = 0;
  std::istringstream lines(csv);
  std::string row;
  while (std::getline(lines, row)) {
    if (row.empty() || row[0] == '#' || !std::isdigit(static_cast<unsigned char>(row[0]))) continue;
    std::vector<std::string> f;
    std::stringstream fields(row);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    ASSERT_GE(f.size(), 10u) << row;
    const int jl = std::stoi(f[4]), kal = std::stoi(f[5]), kcl = std::stoi(f[6]);
    const double e_low = std::stod(f[9]);
    const levels::Levels lv = levels::compute_levels(truth, jl, false);
    EXPECT_NEAR(e_low, lv.energy[static_cast<std::size_t>(jl + kal - kcl)], 1e-6) << row;
    ++checked;
  }
  EXPECT_GT(checked, 50) << csv.substr(0, 400);
  // The single-precision engine keeps qvcalc's ground state.
  r = scratch::run(QV_QVBAND_EXE, {"--quiet", "--ground-model", "G-functions"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qvband: --ground-model needs --precision double"), std::string::npos)
      << r.err;
  r = scratch::run(QV_QVBAND_EXE, {"--quiet", "--precision", "double", "--ground-model", "Gauss"},
                   dir.path);
  EXPECT_NE(r.err.find("--ground-model 'Gauss': expected Watson, Pade-Borel or G-functions"),
            std::string::npos)
      << r.err;

  // qvfit: term values of that ground state, J <= 8, from A, B, C and beta moved, give them
  // back, written into the 39 values of the file.
  std::string obs;
  for (int j = 0; j <= 8; ++j) {
    const levels::Levels lv = levels::compute_levels(truth, j, false);
    for (int ka = 0; ka <= j; ++ka)
      for (int kc = j - ka; kc <= std::min(j, j - ka + 1); ++kc)
        obs += qv::format("0 %d %d %d %.10f\n", j, ka, kc,
                          lv.energy[static_cast<std::size_t>(j + ka - kc)]);
  }
  dir.write("ground.lin", obs);
  std::vector<double> start = truth.x;
  for (int i : {1, 2, 3}) start[static_cast<std::size_t>(i)] *= 1.001;
  start[38] = 0.015;
  dir.write("ground.par", values_text(start));
  r = scratch::run(
      QV_QVFIT_EXE,
      {"--quiet", "--ground-model", "G-functions", "--free", "0:A,B,C,beta", "ground.lin"},
      dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<double> fitted = numbers(dir.read("ground.par.fit"));
  ASSERT_EQ(fitted.size(), 39u);
  for (int i : {1, 2, 3, 38})
    EXPECT_NEAR(fitted[static_cast<std::size_t>(i)], truth.x[static_cast<std::size_t>(i)],
                1e-9 * std::fabs(truth.x[static_cast<std::size_t>(i)]))
        << i;
  EXPECT_NE(dir.read("nu2.out").find("ground state G-functions"), std::string::npos);
  // A file of the 33 values of qvcalc: beta (0 beyond them) free all the same, its fitted
  // value appended after them, every other byte kept.
  std::vector<double> short_start(start.begin(), start.begin() + 33);
  const std::string short_text = values_text(short_start);
  dir.write("ground.par", short_text);
  r = scratch::run(
      QV_QVFIT_EXE,
      {"--quiet", "--ground-model", "G-functions", "--free", "0:A,B,C,beta", "ground.lin"},
      dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string appended = dir.read("ground.par.fit");
  const std::vector<double> v = numbers(appended);
  ASSERT_EQ(v.size(), 39u);
  EXPECT_NEAR(v[38], truth.x[38], 1e-9 * truth.x[38]);
  EXPECT_EQ(appended,
            fit::replace_values(short_text, {{1, v[1]}, {2, v[2]}, {3, v[3]}, {38, v[38]}}));
  // Without the option the ground state is qvcalc's: Watson with numb_diag = 16 constants.
  r = scratch::run(QV_QVFIT_EXE, {"--quiet", "--free", "0:beta", "ground.lin"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("constant beta (index 38) is outside numb_diag = 16"), std::string::npos)
      << r.err;
}

}  // namespace
