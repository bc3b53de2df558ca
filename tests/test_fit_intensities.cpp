// Blended lines and line intensities in fits: observation files of both forms, the
// calculated values against the line list of the band programs (another code path: its
// own level tables, moments and intensities), a blend against its weighted mean worked
// from that list, derivatives against differences, and band moments and constants
// recovered from synthetic intensities and positions.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "band/band.h"
#include "driver/band_system.h"
#include "error/fatal.h"
#include "fit/constants.h"
#include "fit/fit.h"
#include "fit/observations.h"
#include "fit/parwrite.h"
#include "fit/report.h"
#include "hitran/intensity.h"
#include "hitran/record.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

qv::BandSystem nu2_system() {
  return qv::read_band_system((fs::path(QV_EXAMPLES_DIR) / "h2o-nu2").string(),
                              qv::TableSize::from_file, {}, qv::MissingConfiguration::refuse);
}

// The double engine's line list of the example, by (J' Ka' Kc' J" Ka" Kc").
using Key = std::tuple<int, int, int, int, int, int>;
std::map<Key, band::Line> line_list(const qv::BandSystem& st, int jlast) {
  band::Request rq;
  rq.states = {1};
  rq.jfirst = 0;
  rq.jlast = jlast;
  rq.double_precision = true;
  std::map<Key, band::Line> out;
  for (const band::Line& l : band::compute_band(st, rq).lines)
    out[{l.ju, l.kau, l.kcu, l.jl, l.kal, l.kcl}] = l;
  return out;
}

fit::Observation transition(const band::Line& l, bool intensity) {
  fit::Observation o;
  o.is_line = true;
  o.is_intensity = intensity;
  o.upper = {1, l.ju, l.kau, l.kcu};
  o.lower = {0, l.jl, l.kal, l.kcl};
  o.value = intensity ? l.intensity : l.nu;
  o.sigma = intensity ? 0.02 * l.intensity : 0.001;
  return o;
}

std::string read_error(const std::string& text) {
  scratch::Dir dir;
  dir.write("obs.lin", text);
  try {
    fit::read_observations((dir.path / "obs.lin").string(), 0.001, 3);
  } catch (const qv::Fatal& e) {
    return e.what();
  }
  return "ok";
}

TEST(BlendAndIntensityFile, TransitionsJoinedByPlusAndIntensitiesByTheirWord) {
  scratch::Dir dir;
  dir.write("obs.lin",
            "1 5 1 5 4 0 4 + 1 5 0 5 4 1 4   1700.1234  0.002\n"
            "1 5 1 5 4 0 4  intensity 0.25 5%\n"
            "2 3 0 3 2 1 2  intensity 0.5 0.01\n"
            "1 5 1 5 4 0 4 + 2 5 0 5 4 1 4 + 3 1 0 1 0 0 0  intensity 2e-3\n"
            "1 5 1 5 4 0 4 + 1 5 0 5 4 1 4   1700.5\n");
  fit::RecordReading how;
  how.default_intensity_percent = 20;
  const auto obs = fit::read_observations((dir.path / "obs.lin").string(), 0.001, 3, how);
  ASSERT_EQ(obs.size(), 5u);
  EXPECT_TRUE(obs[0].is_line && !obs[0].is_intensity);
  ASSERT_EQ(obs[0].blend.size(), 1u);
  EXPECT_EQ(obs[0].upper, (fit::LevelLabel{1, 5, 1, 5}));
  EXPECT_EQ(obs[0].blend[0].upper, (fit::LevelLabel{1, 5, 0, 5}));
  EXPECT_EQ(obs[0].blend[0].lower, (fit::LevelLabel{0, 4, 1, 4}));
  EXPECT_EQ(obs[0].value, 1700.1234);
  EXPECT_EQ(obs[0].sigma, 0.002);
  EXPECT_TRUE(obs[1].is_intensity);
  EXPECT_DOUBLE_EQ(obs[1].sigma, 0.0125);  // 5 % of 0.25
  EXPECT_EQ(obs[2].sigma, 0.01);           // absolute
  EXPECT_EQ(obs[3].blend.size(), 2u);
  EXPECT_DOUBLE_EQ(obs[3].sigma, 4e-4);  // the default, 20 %
  EXPECT_EQ(obs[4].sigma, 0.001);
  // A blend and a single line of the same first transition are not duplicates; two equal
  // blends are.
  const auto w = fit::duplicate_warnings(obs);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("obs.lin:5: duplicate of"), std::string::npos) << w[0];
}

TEST(BlendAndIntensityFile, FaultsAreNamed) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"1 5 1 5 4 0 + 1 5 0 5 4 1 4 1700\n", "transition 1 of the blend has 6 columns"},
      {"1 5 1 5 4 0 4 + 1 5 0 5 4 1 4\n", "expected WAVENUMBER [UNCERTAINTY]"},
      // A last transition cut short: its count, not a count of columns after it.
      {"1 5 1 5 4 0 4 + 1700\n", "transition 2 of the blend has 1 columns"},
      {"1 5 1 5 4 0 4 +\n", "transition 2 of the blend has 0 columns"},
      {"1 5 1 5 4 0 4 + 1 5 0 5 4 1 4 1700 0.1 3\n", "found 3 columns"},
      {"1 5 1 5 4 0 4 + 0 5 0 5 4 1 4 1700\n", "must be an upper state"},
      {"1 5 1 5 4 0 4 + 1 5 2 5 4 1 4 1700\n", "upper level 5 2 5 does not exist"},
      {"1 5 1 5 4 0 4 intensity\n", "expected intensity VALUE [UNCERTAINTY]"},
      {"1 5 1 5 4 0 4 intensity 0\n", "the intensity 0 is not a positive number"},
      {"1 5 1 5 4 0 4 intensity 0.1 -5%\n", "or percentage (5%)"},
      {"1 5 1 5 4 0 4 intensity 0.1 x\n", "the uncertainty x is not"},
      {"1 5 1 5 4 0 4 + 1 5 0 5 4 1 4 1700 0\n", "the uncertainty 0 is not a positive number"},
  };
  for (const Case& c : cases) {
    const std::string got = read_error(c.text);
    EXPECT_NE(got.find(c.message), std::string::npos) << c.text << " -> " << got;
  }
}

// An intensity is that of the band programs' double engine, and a blend the mean of its
// lines weighted by their intensities, worked here from that line list.
TEST(BlendAndIntensity, CalculatedAsTheLineListAndTheWeightedMeanOfIt) {
  const qv::BandSystem st = nu2_system();
  const fit::Layout layout = fit::layout_of(st);
  const fit::Model model = fit::model_of(st, layout);
  const auto list = line_list(st, 6);
  // Two lines a blend could join: 5 1 5 <- 4 0 4 and 5 0 5 <- 4 1 4 (R branch), and two of
  // unequal strength: 3 2 2 <- 2 1 1 and 6 1 6 <- 5 0 5.
  const band::Line& a = list.at({5, 1, 5, 4, 0, 4});
  const band::Line& b = list.at({5, 0, 5, 4, 1, 4});
  const band::Line& c = list.at({3, 2, 2, 2, 1, 1});
  const band::Line& d = list.at({6, 1, 6, 5, 0, 5});
  std::vector<fit::Observation> obs = {transition(a, true), transition(c, true),
                                       transition(a, false)};
  fit::Observation blend = transition(a, false);
  blend.blend.push_back({{1, 5, 0, 5}, {0, 4, 1, 4}});
  obs.push_back(blend);
  fit::Observation uneven = transition(c, false);
  uneven.blend.push_back({{1, 6, 1, 6}, {0, 5, 0, 5}});
  obs.push_back(uneven);
  fit::Observation sum = transition(c, true);
  sum.blend.push_back({{1, 6, 1, 6}, {0, 5, 0, 5}});
  obs.push_back(sum);
  obs.push_back(transition(b, false));
  const std::vector<fit::Constant> free = fit::parse_free_choice("1:A,p0", layout);
  fit::Evaluator ev(model, layout, free, obs, 1, true);
  std::vector<double> p = {fit::constant_value(model, layout, free[0]),
                           fit::constant_value(model, layout, free[1])};
  ASSERT_TRUE(ev.evaluate(p.data(), true)) << ev.refusal();
  EXPECT_NEAR(ev.calc(0), a.intensity, 1e-12 * a.intensity);
  EXPECT_NEAR(ev.calc(1), c.intensity, 1e-12 * c.intensity);
  EXPECT_NEAR(ev.calc(2), a.nu, 1e-9);
  EXPECT_NEAR(ev.calc(3), (a.intensity * a.nu + b.intensity * b.nu) / (a.intensity + b.intensity),
              1e-9);
  const double w_c = c.intensity / (c.intensity + d.intensity);
  EXPECT_NEAR(ev.calc(4), w_c * c.nu + (1 - w_c) * d.nu, 1e-9);
  EXPECT_LT(w_c, 0.9);  // the weights matter: the mean is far from the plain one
  EXPECT_GT(std::fabs(ev.calc(4) - (c.nu + d.nu) / 2), 0.1);
  EXPECT_NEAR(ev.calc(5), c.intensity + d.intensity, 1e-12 * (c.intensity + d.intensity));
  ASSERT_EQ(ev.members(4).size(), 2u);
  EXPECT_NEAR(ev.members(4)[0].weight, w_c, 1e-12);
  EXPECT_NEAR(ev.members(4)[1].wavenumber, d.nu, 1e-9);
  EXPECT_TRUE(ev.members(2).empty());

  // Derivatives: in A, a blend moves as the weighted mean of its lines' derivatives (the
  // weights' own change neglected: 0.6 % of it here, against a central difference); in
  // the moment p0, against central differences,, an intensity moves exactly (S is quadratic in the
  // moments) and a blend's mean by the change of its weights.
  const double dA = ev.derivative(3, 0), dA_a = ev.derivative(2, 0), dA_b = ev.derivative(6, 0);
  const double dp_int = ev.derivative(0, 1), dp_blend = ev.derivative(4, 1);
  EXPECT_EQ(ev.derivative(0, 0), 0.0);  // intensities: level constants neglected
  const double h = 1e-4;
  std::vector<double> q = p;
  q[1] = p[1] * (1 + h);
  ASSERT_TRUE(ev.evaluate(q.data(), false));
  const double s_plus = ev.calc(0), m_plus = ev.calc(4);
  q[1] = p[1] * (1 - h);
  ASSERT_TRUE(ev.evaluate(q.data(), false));
  const double s_minus = ev.calc(0), m_minus = ev.calc(4);
  EXPECT_NEAR(dp_int, (s_plus - s_minus) / (2 * h * p[1]), 1e-9 * std::fabs(dp_int));
  EXPECT_NEAR(dp_blend, (m_plus - m_minus) / (2 * h * p[1]), 1e-5 * std::fabs(dp_blend) + 1e-9);
  q = p;
  q[0] = p[0] + 1e-6;
  ASSERT_TRUE(ev.evaluate(q.data(), false));
  const double nu_plus = ev.calc(3);
  q[0] = p[0] - 1e-6;
  ASSERT_TRUE(ev.evaluate(q.data(), false));
  const double nu_minus = ev.calc(3);
  const double w_a = a.intensity / (a.intensity + b.intensity);
  EXPECT_NEAR(dA, w_a * dA_a + (1 - w_a) * dA_b, 1e-12);
  EXPECT_NEAR(dA, (nu_plus - nu_minus) / 2e-6, 1e-2 * std::fabs(dA));
}

// A blend whose lines have different bands' moments: the moment of one band moves the
// weights, and the mean's derivative in it is sum (dS_m/dd)(nu_m - nu)/sum S_m, against a
// central difference.
TEST(BlendAndIntensity, AMomentMovesTheWeightsOfABlendOfTwoBands) {
  const qv::BandSystem st =
      qv::read_band_system((fs::path(QV_EXAMPLES_DIR) / "h2o-triad").string(),
                           qv::TableSize::from_file, {}, qv::MissingConfiguration::refuse);
  const fit::Layout layout = fit::layout_of(st);
  const fit::Model model = fit::model_of(st, layout);
  fit::Observation o;
  o.is_line = true;
  o.upper = {1, 3, 0, 3};  // (001), a b-state: Delta Ka even
  o.lower = {0, 2, 0, 2};
  o.value = 3800;
  o.sigma = 0.001;
  o.blend.push_back({{2, 3, 1, 3}, {0, 2, 0, 2}});  // (020), an a-state: Delta Ka odd
  const std::vector<fit::Constant> free = fit::parse_free_choice("1:p0", layout);
  fit::Evaluator ev(model, layout, free, {o}, 1, true);
  std::vector<double> p = {fit::constant_value(model, layout, free[0])};
  ASSERT_TRUE(ev.evaluate(p.data(), true)) << ev.refusal();
  const double d = ev.derivative(0, 0);
  ASSERT_EQ(ev.members(0).size(), 2u);
  EXPECT_GT(ev.members(0)[0].weight, 0.01);
  EXPECT_GT(ev.members(0)[1].weight, 1e-3);
  const double h = 1e-3 * p[0];
  std::vector<double> q = {p[0] + h};
  ASSERT_TRUE(ev.evaluate(q.data(), false));
  const double plus = ev.calc(0);
  q = {p[0] - h};
  ASSERT_TRUE(ev.evaluate(q.data(), false));
  const double minus = ev.calc(0);
  EXPECT_GT(std::fabs(d), 1.0);  // cm-1 per debye: the weights move the mean
  EXPECT_NEAR(d, (plus - minus) / (2 * h), 1e-5 * std::fabs(d));
}

// Known constants and moments come back from their positions and intensities: the line
// list of the example with p0 and p3 and A, B, C moved, fitted to its own lines.
TEST(BlendAndIntensity, SyntheticIntensitiesGiveBackTheMomentsAndConstants) {
  const qv::BandSystem st = nu2_system();
  const fit::Layout layout = fit::layout_of(st);
  const fit::Model truth = fit::model_of(st, layout);
  std::vector<fit::Observation> obs;
  for (const auto& [key, line] : line_list(st, 6)) {
    if (line.intensity < 1e-3) continue;
    obs.push_back(transition(line, false));
    obs.push_back(transition(line, true));
  }
  // One blend among them, of two lines of comparable strength.
  fit::Observation blend = obs[0];
  blend.blend.push_back({obs[2].upper, obs[2].lower});
  {
    fit::Evaluator ev(truth, layout, {}, {blend}, 1, true);
    ASSERT_TRUE(ev.evaluate(nullptr, false));
    blend.value = ev.calc(0);
  }
  obs.push_back(blend);
  ASSERT_GT(obs.size(), 100u);
  const std::vector<fit::Constant> free = fit::parse_free_choice("1:A,B,C,p0,p3", layout);
  fit::Model start = truth;
  for (const fit::Constant& c : free)
    fit::set_constant(start, layout, c, fit::constant_value(truth, layout, c) * 1.001);
  fit::FitOptions o;
  const fit::FitResult r = fit::run_fit(start, layout, free, obs, o);
  ASSERT_TRUE(r.converged) << r.reason;
  for (std::size_t k = 0; k < free.size(); ++k) {
    const double t = fit::constant_value(truth, layout, free[k]);
    EXPECT_NEAR(r.value[k], t, 1e-7 * std::fabs(t)) << fit::constant_label(free[k]);
  }
  EXPECT_LT(r.rms, 1e-6);
  EXPECT_LT(r.intensity_rms, 1e-6);
  EXPECT_GT(r.intensities, 50);
  // The report lists the blend's lines with their weights and the intensities apart.
  fit::ReportContext ctx;
  ctx.obs = obs;
  const std::string text = fit::text_report(r, ctx);
  EXPECT_NE(text.find("Blends: the calculated wavenumber is the intensity-weighted mean"),
            std::string::npos);
  EXPECT_NE(text.find("Observed - calculated intensities (cm-2 atm-1"), std::string::npos);
  EXPECT_NE(text.find("band 1 p3"), std::string::npos);
  EXPECT_NE(fit::json_report(r, ctx).find("\"transitions\": [{"), std::string::npos);
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (std::string t; in >> t;) v.push_back(std::strtod(t.c_str(), nullptr));
  return v;
}

// qvfit on HITRAN records made from the example's own line list (S in the records' E10.3,
// the abundance of the state file in it, intensity code 6: 2 to 5 %) takes their S as
// intensities with --intensities and gives back the band file's moments from a spoiled
// band file, written into its layout with every other byte kept.
TEST(QvfitIntensities, RecordsGiveBackTheMomentsIntoTheBandFileLayout) {
  scratch::Dir dir;
  dir.copy_example("h2o-nu2");
  std::string records;
  int count = 0;
  for (const auto& [key, l] : line_list(nu2_system(), 7)) {
    if (l.intensity < 1e-3) continue;
    hitran::Record r;
    r.wavenumber = l.nu;
    r.lower_energy = l.elow;
    r.intensity = hitran::intensity_per_molecule(l.intensity, 296) * hitran::kH2O16Abundance;
    r.upper_global = "          0 1 0";
    r.lower_global = "          0 0 0";
    r.upper_local = hitran::h2o_local_quanta({l.ju, l.kau, l.kcu});
    r.lower_local = hitran::h2o_local_quanta({l.jl, l.kal, l.kcl});
    r.ierr = {4, 6, 0, 0, 0, 0};
    records += hitran::record_text(r) + "\n";
    ++count;
  }
  dir.write("lines.par", records);
  const std::string shipped = dir.read("band.dat");
  const std::string spoiled = fit::replace_values(shipped, {{11, 0.13}, {14, -3e-4}});
  dir.write("band.dat", spoiled);
  auto r = scratch::run(QV_QVFIT_EXE,
                        {"--quiet", "--intensities", "--free", "1:p0,p3", "lines.par"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("band.dat"), spoiled);
  ASSERT_TRUE(dir.has("band.dat.fit"));
  EXPECT_TRUE(dir.has("band.dat.fit.cov"));
  EXPECT_FALSE(dir.has("upper.par.fit"));
  const std::string fitted = dir.read("band.dat.fit");
  const std::vector<double> v = numbers(fitted);
  EXPECT_EQ(fitted, fit::replace_values(spoiled, {{11, v[11]}, {14, v[14]}}));
  // The records' three digits of S: the moments to 1e-3 of the larger.
  EXPECT_NEAR(v[11], 0.1245, 1e-4);
  EXPECT_NEAR(v[14], -4.5e-4, 1e-4);
  const std::string report = dir.read("nu2.out");
  EXPECT_NE(report.find(std::to_string(count) + " lines, 0 lower-level term values, " +
                        std::to_string(count) + " intensities"),
            std::string::npos)
      << report.substr(0, 800);
  EXPECT_NE(report.find("intensities: rms of (obs - calc) / obs"), std::string::npos);

  // --records intensities: the records' S alone, without their wavenumbers (which, with
  // the levels fixed, would only add their own chi-square to s): the same moments. Their
  // lower levels may be the records' E".
  r = scratch::run(
      QV_QVFIT_EXE,
      {"--quiet", "--records", "intensities", "--free", "1:p0,p3", "--out-band", "band.alone",
       "--report", "alone.out", "--observed-ground", "records", "lines.par"},
      dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string alone = dir.read("alone.out");
  EXPECT_NE(alone.find(std::to_string(count) + " data (0 term values, 0 lines, " +
                       std::to_string(count) + " intensities)"),
            std::string::npos)
      << alone.substr(0, 800);
  // Each intensity has its lower level, observed here, and is counted once.
  EXPECT_NE(alone.find(std::to_string(count) + " of the " + std::to_string(count) +
                       " lines and intensities take the observed term value of their lower "
                       "level (the E\" of the records), 0 the computed one"),
            std::string::npos)
      << alone.substr(0, 800);
  const std::vector<double> w = numbers(dir.read("band.alone"));
  EXPECT_NEAR(w[11], v[11], 1e-6 * std::fabs(v[11]));
  EXPECT_NEAR(w[14], v[14], 1e-6 * std::fabs(v[14]));

  // The fitted band file and its covariance file go together in qvband: the moments,
  // read back in single precision, are the covariance file's.
  dir.write("band.dat", fitted);
  r = scratch::run(QV_QVBAND_EXE, {"--quiet", "--j", "0:3", "--covariance", "band.dat.fit.cov"},
                   dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;

  r = scratch::run(QV_QVFIT_EXE, {"--quiet", "--intensities", "--free", "1:p0", "observed.lin"},
                   dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qvfit: --intensities takes the intensities of HITRAN records, and no "
                       "observation file holds records"),
            std::string::npos)
      << r.err;

  // HITRAN's intensities are those of 296 K: a band file of another temperature is refused.
  dir.write("band.dat", fit::replace_values(spoiled, {{10, 300}}));
  r = scratch::run(QV_QVFIT_EXE, {"--quiet", "--intensities", "--free", "1:p0", "lines.par"},
                   dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qvfit: --intensities: the records' intensities are those of 296 K, and "
                       "the band file's temperature is 300 K"),
            std::string::npos)
      << r.err;
}

TEST(BandMoments, ChoicesNameTheMomentsOfEachBand) {
  fit::Layout l;
  l.nva = 2;
  l.nvb = 1;
  l.numb_diag = 16;
  l.numb_res = 9;
  const auto c = fit::parse_free_choice("2-3:p0,p7", l);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_TRUE(c[0].is_moment());
  EXPECT_EQ(fit::vector_position(l, c[1]), 32);      // 3:p0
  EXPECT_EQ(fit::vector_position(l, c[2]), 16 + 7);  // 2:p7
  EXPECT_EQ(fit::constant_label(c[3]), "band 3 p7");
  const auto fault = [&](const char* choice) {
    try {
      fit::parse_free_choice(choice, l);
    } catch (const qv::Fatal& e) {
      return std::string(e.what());
    }
    return std::string("ok");
  };
  EXPECT_NE(fault("1:p8").find("beyond the 8 moments of each band"), std::string::npos);
  EXPECT_NE(fault("0:p0").find("the ground state has no band moments"), std::string::npos);
  l.moments_per_band = 16;
  EXPECT_EQ(fault("1:p15"), "ok");
}

}  // namespace
