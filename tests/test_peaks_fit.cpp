// The peak finder on synthetic spectra with known lines (tests/synthetic_spectrum.h: the
// suite's profiles, white noise of fixed seeds): single lines of each profile and quantity
// recovered within their sigma, the sigma of a centre against its Cramer-Rao bound, blends,
// a shoulder, a weak line beside a strong one whose wing reaches it, a saturated line, gaps,
// and the same bits for any number of workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli/parallel.h"
#include "cramer_rao.h"
#include "peaks/peaks.h"
#include "synthetic_spectrum.h"

namespace {

using peaks::Quantity;
using spectrum::Shape;

constexpr double kNu = 2000;                                                  // cm-1
const double kDoppler = spectrum::doppler_hwhm(kNu, 296, peaks::kWaterMass);  // HWHM, cm-1
const double kSigma = spectrum::sigma_of_hwhm(kDoppler);

// A spectrum around kNu sampled at 6 points per Doppler FWHM, with the given lines (heights
// in units of the noise: area = snr * noise / peak of the profile; for a transmittance,
// snr is the peak optical depth over the noise).
synthetic::Recipe recipe(Shape shape, Quantity q, double noise, std::size_t points = 600) {
  synthetic::Recipe r;
  r.quantity = q;
  r.shape = shape;
  r.step = 2 * kDoppler / 6;
  r.points = points;
  r.from = kNu - 0.5 * static_cast<double>(points) * r.step;
  r.b0 = q == Quantity::transmittance ? 0.97 : 0.02;
  r.b1 = q == Quantity::transmittance ? -0.01 : 0.004;
  r.noise = noise;
  return r;
}

void add_line(synthetic::Recipe& r, double centre, double height, double gamma = 0) {
  const double sigma = r.shape == Shape::lorentz ? 0 : kSigma;
  const double peak = spectrum::profile(r.shape, 0, spectrum::Width{sigma, gamma});
  r.lines.push_back({centre, height / peak, sigma, gamma});
}

peaks::Settings settings_for(const synthetic::Recipe& r) {
  peaks::Settings s;
  s.quantity = r.quantity;
  s.profile = r.shape;
  return s;
}

// |measured - truth| within k of its sigma.
void expect_within(double measured, double sigma, double truth, const std::string& what,
                   double k = 4) {
  EXPECT_TRUE(sigma > 0) << what;
  EXPECT_LE(std::fabs(measured - truth), k * sigma)
      << what << ": " << measured << " +- " << sigma << ", truth " << truth;
}

void expect_line(const peaks::Line& l, const synthetic::TrueLine& t, Shape shape,
                 const std::string& what) {
  expect_within(l.centre, l.sigma_centre, t.centre, what + " centre");
  expect_within(l.area, l.sigma_area, t.area, what + " area");
  if (shape != Shape::lorentz)
    expect_within(l.gauss_hwhm, l.sigma_gauss_hwhm, t.sigma * std::sqrt(2 * std::log(2.0)),
                  what + " Gaussian half-width");
  if (shape != Shape::gauss)
    expect_within(l.lorentz_hwhm, l.sigma_lorentz_hwhm, t.gamma, what + " Lorentz half-width");
  const double peak = t.area * spectrum::profile(shape, 0, spectrum::Width{t.sigma, t.gamma});
  expect_within(l.height, l.sigma_height, peak, what + " height");
}

struct SingleCase {
  const char* name;
  Shape shape;
  Quantity quantity;
  double gamma;  // cm-1
  double snr;    // peak over the noise (a transmittance: peak optical depth over the noise)
  double noise;
};

class PeaksSingleLine : public ::testing::TestWithParam<SingleCase> {};

TEST_P(PeaksSingleLine, IsRecoveredWithinItsSigma) {
  const SingleCase& c = GetParam();
  synthetic::Recipe r = recipe(c.shape, c.quantity, c.noise);
  r.seed = 11;
  add_line(r, kNu + 0.3 * r.step, c.snr * c.noise, c.gamma);
  const peaks::Measured m = synthetic::make(r);
  const peaks::PeakList p = peaks::find_peaks(m, settings_for(r));
  ASSERT_EQ(p.lines.size(), 1u);
  expect_line(p.lines[0], r.lines[0], c.shape, c.name);
  EXPECT_EQ(p.lines[0].flags, 0u) << peaks::flags_text(p.lines[0].flags);
  EXPECT_NEAR(p.noise / c.noise, 1, 0.15);
  // The fitted curve leaves the noise alone.
  const std::vector<double> fit = peaks::fitted_curve(p, m);
  double sum2 = 0;
  for (std::size_t i = 0; i < fit.size(); ++i)
    sum2 += (m.value[i] - fit[i]) * (m.value[i] - fit[i]);
  EXPECT_NEAR(std::sqrt(sum2 / static_cast<double>(fit.size())) / c.noise, 1, 0.15);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, PeaksSingleLine,
    ::testing::Values(SingleCase{"gauss", Shape::gauss, Quantity::absorbance, 0, 50, 1e-3},
                      SingleCase{"lorentz", Shape::lorentz, Quantity::absorption, 0.004, 200, 1e-3},
                      SingleCase{"voigt", Shape::voigt, Quantity::absorbance, 0.002, 100, 1e-3},
                      SingleCase{"voigt_transmittance", Shape::voigt, Quantity::transmittance,
                                 0.001, 300, 2e-3},
                      SingleCase{"gauss_transmittance_deep", Shape::gauss, Quantity::transmittance,
                                 0, 1500, 1e-3}),
    [](const ::testing::TestParamInfo<SingleCase>& i) { return std::string(i.param.name); });

// The sigma a fit reports for a centre is the Cramer-Rao bound of the same data (the
// residual variance standing in for the noise's): over 30 trials within 5 %.
TEST(PeaksSigma, OfACentreIsItsCramerRaoBound) {
  double ratio = 0;
  const int trials = 30;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (int t = 0; t < trials; ++t) {
    synthetic::Recipe r = recipe(Shape::gauss, Quantity::absorbance, 1e-3, 300);
    r.seed = 100 + static_cast<std::uint64_t>(t);
    add_line(r, kNu + u(random) * r.step, 0.2);
    const peaks::Measured m = synthetic::make(r);
    const peaks::PeakList p = peaks::find_peaks(m, settings_for(r));
    ASSERT_EQ(p.lines.size(), 1u);
    const peaks::Group& g = p.groups[0];
    const std::vector<double> window(m.nu.begin() + static_cast<std::ptrdiff_t>(g.first),
                                     m.nu.begin() + static_cast<std::ptrdiff_t>(g.last) + 1);
    synthetic::Recipe local = r;  // the baseline as the fit's window sees it
    const double slope = r.b1 / (static_cast<double>(r.points) * r.step);
    local.b0 = r.b0 + slope * (0.5 * (window.front() + window.back()) - r.from);
    local.b1 = slope * 0.5 * (window.back() - window.front());
    ratio += p.lines[0].sigma_centre / synthetic::centre_bounds(local, window)[0] / trials;
  }
  EXPECT_NEAR(ratio, 1, 0.05);
}

TEST(PeaksBlend, ResolvedLinesAreFittedTogether) {
  synthetic::Recipe r = recipe(Shape::voigt, Quantity::absorbance, 1e-3);
  r.seed = 21;
  add_line(r, kNu, 0.3, 0.001);
  add_line(r, kNu + 3 * kDoppler, 0.18, 0.001);  // 1.5 Doppler FWHM: a dip between them
  const peaks::PeakList p = peaks::find_peaks(synthetic::make(r), settings_for(r));
  EXPECT_EQ(p.detected, 2u);
  ASSERT_EQ(p.lines.size(), 2u);
  ASSERT_EQ(p.groups.size(), 1u);
  for (int k = 0; k < 2; ++k) {
    expect_line(p.lines[k], r.lines[k], r.shape, "line " + std::to_string(k));
    EXPECT_EQ(p.lines[k].flags, peaks::kBlend) << peaks::flags_text(p.lines[k].flags);
  }
}

TEST(PeaksBlend, AShoulderIsFoundFromTheResidual) {
  synthetic::Recipe r = recipe(Shape::gauss, Quantity::absorbance, 1e-3);
  r.seed = 22;
  add_line(r, kNu, 0.5);
  add_line(r, kNu + 0.7 * 2 * kDoppler, 0.25);  // 0.7 FWHM, half as strong: no maximum
  const peaks::PeakList p = peaks::find_peaks(synthetic::make(r), settings_for(r));
  EXPECT_EQ(p.detected, 1u);
  ASSERT_EQ(p.lines.size(), 2u);
  for (int k = 0; k < 2; ++k)
    expect_line(p.lines[k], r.lines[k], r.shape, "line " + std::to_string(k));
  EXPECT_EQ(p.lines[0].flags, peaks::kBlend);
  EXPECT_EQ(p.lines[1].flags, peaks::kBlend | peaks::kShoulder);
}

// A weak line 12 half-widths from one 250 times stronger, whose Lorentz wing there is half
// as high as the weak line: found, and measured once that wing is held fixed.
TEST(PeaksWeakLine, BesideAStrongOneIsFoundAndMeasured) {
  synthetic::Recipe r = recipe(Shape::voigt, Quantity::absorbance, 1e-3, 900);
  r.seed = 23;
  const double gamma = 0.004;
  add_line(r, kNu - 0.05, 5, gamma);
  const double hw = spectrum::hwhm(Shape::voigt, spectrum::Width{kSigma, gamma});
  add_line(r, kNu - 0.05 + 12 * hw, 0.02, gamma);
  const peaks::Measured m = synthetic::make(r);
  const peaks::PeakList p = peaks::find_peaks(m, settings_for(r));
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_EQ(p.groups.size(), 2u);
  for (int k = 0; k < 2; ++k)
    expect_line(p.lines[k], r.lines[k], r.shape, "line " + std::to_string(k));
  // Only the weak line within a range; the fits still use the points beyond it.
  peaks::Settings s = settings_for(r);
  s.range_given = true;
  s.from = r.lines[1].centre - hw;
  s.to = r.lines[1].centre + hw;
  const peaks::PeakList q = peaks::find_peaks(m, s);
  ASSERT_EQ(q.lines.size(), 1u);
  EXPECT_NEAR(q.lines[0].centre, r.lines[1].centre, 4 * q.lines[0].sigma_centre);
}

TEST(PeaksSaturation, ADeepTransmittanceLineIsFlagged) {
  synthetic::Recipe r = recipe(Shape::voigt, Quantity::transmittance, 1e-3);
  r.seed = 24;
  add_line(r, kNu - 0.02, 6, 0.001);    // transmittance exp(-6) = 0.25 % at its centre
  add_line(r, kNu + 0.03, 0.3, 0.001);  // 74 %
  const peaks::PeakList p = peaks::find_peaks(synthetic::make(r), settings_for(r));
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_EQ(p.lines[0].flags, peaks::kSaturated) << peaks::flags_text(p.lines[0].flags);
  EXPECT_EQ(p.lines[1].flags, 0u) << peaks::flags_text(p.lines[1].flags);
  for (int k = 0; k < 2; ++k)
    expect_line(p.lines[k], r.lines[k], r.shape, "line " + std::to_string(k));
}

// Points removed between two lines: each side is its own segment; a line whose window the
// gap cuts is measured on its side and flagged.
TEST(PeaksGaps, SplitTheSpectrumIntoSegments) {
  synthetic::Recipe r = recipe(Shape::gauss, Quantity::absorbance, 1e-3);
  r.seed = 25;
  add_line(r, kNu - 0.05, 0.2);
  add_line(r, kNu + 0.02, 0.2);
  peaks::Measured full = synthetic::make(r), m;
  for (std::size_t i = 0; i < full.nu.size(); ++i)
    if (full.nu[i] < kNu + 0.02 + 3 * kDoppler || full.nu[i] > kNu + 0.06) {
      m.nu.push_back(full.nu[i]);
      m.value.push_back(full.value[i]);
    }
  const peaks::PeakList p = peaks::find_peaks(m, settings_for(r));
  ASSERT_EQ(p.segments.size(), 2u);
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_EQ(p.lines[0].flags, 0u);
  EXPECT_EQ(p.lines[1].flags, peaks::kEdge);
  for (int k = 0; k < 2; ++k)
    expect_line(p.lines[k], r.lines[k], r.shape, "line " + std::to_string(k));
  EXPECT_LE(p.groups[1].last, p.segments[0].last);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PeaksThreads, GiveTheSameBitsForAnyWorkersAndOrder) {
  synthetic::Recipe r = recipe(Shape::voigt, Quantity::absorbance, 1e-3, 6000);
  r.seed = 26;
  std::mt19937_64 random(26);
  std::uniform_real_distribution<double> u(0, 1);
  for (int k = 0; k < 60; ++k)
    add_line(r, r.from + 0.1 + 1.8 * u(random), 0.01 + 0.3 * u(random), 0.002 * u(random));
  const peaks::Measured m = synthetic::make(r);
  const peaks::Settings s = settings_for(r);
  const peaks::PeakList one = peaks::find_peaks(m, s);
  ASSERT_GT(one.lines.size(), 40u);
  peaks::Execution four;  // the programs' worker pool
  four.workers = 4;
  four.loop = [](std::size_t count, const peaks::GroupBody& body) {
    cli::parallel_for(static_cast<int>(count), 4,
                      [&](int task, int worker) { body(task, worker); });
  };
  peaks::Execution backwards;  // the last group first, on three alternating workers
  backwards.workers = 3;
  backwards.loop = [](std::size_t count, const peaks::GroupBody& body) {
    for (std::size_t i = count; i-- > 0;) body(i, static_cast<int>(i % 3));
  };
  for (const peaks::Execution& how : {four, backwards}) {
    const peaks::PeakList other = peaks::find_peaks(m, s, how);
    ASSERT_EQ(other.lines.size(), one.lines.size());
    for (std::size_t k = 0; k < one.lines.size(); ++k) {
      const peaks::Line &a = one.lines[k], &b = other.lines[k];
      EXPECT_TRUE(same_bits(a.centre, b.centre) && same_bits(a.sigma_centre, b.sigma_centre) &&
                  same_bits(a.area, b.area) && same_bits(a.sigma_area, b.sigma_area) &&
                  same_bits(a.gauss_hwhm, b.gauss_hwhm) &&
                  same_bits(a.lorentz_hwhm, b.lorentz_hwhm) && a.flags == b.flags)
          << k;
    }
  }
}

}  // namespace
