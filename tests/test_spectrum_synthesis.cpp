// Synthesis of a spectrum on a grid: the coarse-grid scheme against the direct sum, the
// band integral, Beer-Lambert and the curve of growth of one line, two grids, threads,
// the apparatus functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "spectrum/apparatus.h"
#include "spectrum/profile.h"
#include "spectrum/synth.h"

namespace {

using spectrum::Grid;
using spectrum::Shape;
using spectrum::SpecLine;
using spectrum::Width;
constexpr double kPi = 3.14159265358979323846;

// A small band: lines of uneven spacing and strength, some within a wing of each other.
std::vector<SpecLine> band(Shape shape, double gamma, double doppler, double wing) {
  std::vector<SpecLine> lines;
  for (int i = 0; i < 24; ++i) {
    SpecLine l;
    l.nu = 1500 + 0.61 * i + 0.013 * i * i;
    l.strength = 0.3 + (i * 7 % 5);
    l.width.sigma = shape == Shape::lorentz ? 0 : spectrum::sigma_of_hwhm(doppler * (1 + 0.01 * i));
    l.width.gamma = shape == Shape::gauss ? 0 : gamma * (1 + 0.05 * (i % 3));
    l.wing = wing;
    lines.push_back(l);
  }
  return lines;
}

spectrum::Synthesis how(Shape shape, int jobs = 1) {
  spectrum::Synthesis s;
  s.shape = shape;
  s.jobs = jobs;
  return s;
}

struct SchemeCase {
  Shape shape;
  double gamma, doppler, wing, step;
};

class Scheme : public ::testing::TestWithParam<SchemeCase> {};

std::string scheme_case_name(const ::testing::TestParamInfo<SchemeCase>& info) {
  static const char* const names[] = {"pressure_broadened_voigt", "doppler_dominated_voigt",
                                      "short_wings_coarse_grid", "lorentz", "gauss"};
  return names[info.index];
}

// Every point within 3e-5 of the direct sum of the line profiles (relative to the
// value there), wherever the spectrum is not negligible.
TEST_P(Scheme, AgreesWithTheDirectSum) {
  const SchemeCase& c = GetParam();
  const auto lines = band(c.shape, c.gamma, c.doppler, c.wing);
  const Grid g{1490, c.step, static_cast<long>(std::floor(40 / c.step)) + 1};
  const auto fast = spectrum::absorption_coefficient(lines, g, how(c.shape, 3));
  const auto slow = spectrum::absorption_coefficient_direct(lines, g, c.shape);
  double peak = 0;
  for (double v : slow) peak = std::max(peak, v);
  for (long i = 0; i < g.points; ++i) {
    if (slow[i] < 1e-9 * peak) {
      EXPECT_LT(std::fabs(fast[i]), 1e-9 * peak) << g.at(i);
      continue;
    }
    ASSERT_NEAR(fast[i] / slow[i], 1.0, 3e-5) << "at " << g.at(i);
  }
}

// The trapezoidal sum of k over a grid that holds every wing whole equals the sum of
// the strengths less the areas beyond the cuts, within 2e-5 and the error of the sum
// at each cut, where k steps down by strength * profile(wing) between two points.
TEST_P(Scheme, BandIntegralIsTheSumOfStrengths) {
  const SchemeCase& c = GetParam();
  const auto lines = band(c.shape, c.gamma, c.doppler, c.wing);
  const Grid g{1500 - c.wing - 1, c.step,
               static_cast<long>(std::floor((30 + 2 * c.wing) / c.step))};
  const auto k = spectrum::absorption_coefficient(lines, g, how(c.shape, 2));
  double integral = 0;
  for (double v : k) integral += v * g.step;
  double expected = 0, total = 0, steps = 0;
  for (const SpecLine& l : lines) {
    expected += l.strength * (1 - spectrum::area_beyond(c.shape, l.width, l.wing));
    total += l.strength;
    steps += 2 * l.strength * spectrum::profile(c.shape, l.wing, l.width) * g.step;
  }
  EXPECT_NEAR(integral / expected, 1.0, 2e-5 + steps / expected);
  // The cut is visible at all: a wing of 2 cm-1 loses more than the tolerance.
  if (c.shape != Shape::gauss) {
    EXPECT_GT(1 - expected / total, 1e-4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Scheme,
    ::testing::Values(SchemeCase{Shape::voigt, 0.08, 0.003, 2.0, 0.002},    // pressure broadened
                      SchemeCase{Shape::voigt, 0.002, 0.004, 2.0, 0.0005},  // Doppler dominated
                      SchemeCase{Shape::voigt, 0.05, 0.003, 0.3,
                                 0.004},  // short wings, coarse grid
                      SchemeCase{Shape::lorentz, 0.1, 0, 2.5, 0.01},
                      SchemeCase{Shape::gauss, 0, 0.02, 2.0, 0.001}),
    scheme_case_name);

// Wings far longer than the grid (a cut of 1e100 cm-1 stands at node numbers no long can
// hold) give the sum of the whole profiles, as the direct sum does: no value goes wrong
// in the conversion of a node position.
TEST(Scheme, WingsFarBeyondTheGridAgreeWithTheDirectSum) {
  for (const double wing : {1e6, 1e100}) {
    const auto lines = band(Shape::voigt, 0.08, 0.003, wing);
    const Grid g{1490, 0.002, 20001};
    const auto fast = spectrum::absorption_coefficient(lines, g, how(Shape::voigt, 2));
    const auto slow = spectrum::absorption_coefficient_direct(lines, g, Shape::voigt);
    for (long i = 0; i < g.points; ++i)
      ASSERT_NEAR(fast[i] / slow[i], 1.0, 3e-5) << "wing " << wing << " at " << g.at(i);
  }
}

// Ladenburg-Reiche: the equivalent width of a Lorentz line of strength S, path amount u
// and half-width gamma is W = 2 pi gamma L(x), x = S u / (2 pi gamma),
// L(x) = x e^-x (I0(x) + I1(x)); W -> S u (thin) and 2 sqrt(S u gamma) (thick).
// At the centre T = exp(-S u / (pi gamma)).
TEST(BeerLambert, OneLineAtItsCentreAndItsEquivalentWidth) {
  const double gamma = 0.1, wing = 200;
  for (double x : {1e-3, 0.3, 3.0, 30.0}) {
    const double su = 2 * kPi * gamma * x;
    SpecLine l;
    l.nu = 1000;
    l.strength = su;
    l.width.gamma = gamma;
    l.wing = wing;
    const Grid g{1000 - 210, 0.02, 21001};
    const auto k = spectrum::absorption_coefficient({l}, g, how(Shape::lorentz));
    const double centre = k[10500];
    EXPECT_NEAR(std::exp(-centre) / std::exp(-su / (kPi * gamma)), 1.0, 1e-12) << x;
    double w = 0;
    for (double v : k) w += (1 - std::exp(-v)) * g.step;
    // Beyond the cut the line is optically thin: it would add S u (area beyond).
    const double lr = 2 * kPi * gamma * x * std::exp(-x) *
                      (std::cyl_bessel_i(0.0, x) + std::cyl_bessel_i(1.0, x));
    const double expected = lr - su * spectrum::area_beyond(Shape::lorentz, l.width, wing);
    EXPECT_NEAR(w / expected, 1.0, 2e-5) << "x = " << x;
    if (x < 0.01) {
      EXPECT_NEAR(w / su, 1.0, 1e-3);
    }
    if (x > 10) {
      EXPECT_NEAR(w / (2 * std::sqrt(su * gamma)), 1.0, 0.02);
    }
  }
}

// A line computed on two grids of different origins and steps agrees at the points the
// grids share.
TEST(Grids, OneLineOnTwoGridsAgreesWhereTheyOverlap) {
  SpecLine l;
  l.nu = 2000.0037;
  l.strength = 1.7;
  l.width = Width{spectrum::sigma_of_hwhm(0.004), 0.03};
  l.wing = 15;
  const Grid a{1985.0, 0.002, 15001}, b{1990.001, 0.001, 20001};
  const auto ka = spectrum::absorption_coefficient({l}, a, how(Shape::voigt));
  const auto kb = spectrum::absorption_coefficient({l}, b, how(Shape::voigt));
  int shared = 0;
  for (long j = 1; j < b.points; j += 2) {  // b's odd points are a's points
    const long i = (j - 1) / 2 + 2501;
    ASSERT_NEAR(a.at(i), b.at(j), 1e-9);
    EXPECT_NEAR(ka[i] / kb[j], 1.0, 3e-5) << b.at(j);
    ++shared;
  }
  EXPECT_EQ(shared, 10000);
}

TEST(Threads, GiveTheResultOfOneThreadBitForBit) {
  auto lines = band(Shape::voigt, 0.07, 0.003, 25);
  const auto more = band(Shape::voigt, 0.02, 0.003, 3);
  for (SpecLine l : more) {
    l.nu += 0.005;
    lines.push_back(l);
  }
  std::sort(lines.begin(), lines.end(),
            [](const SpecLine& x, const SpecLine& y) { return x.nu < y.nu; });
  const Grid g{1470, 0.001, 90001};
  const auto one = spectrum::absorption_coefficient(lines, g, how(Shape::voigt, 1));
  // Each thread its own libcerf, as qvspec runs it; 20 threads are more than the copies
  // that a process can load.
  const spectrum::VoigtCopies copies(20);
  for (int jobs : {2, 3, 8, 20}) {
    auto threads = how(Shape::voigt, jobs);
    threads.voigt_copies = &copies;
    const auto many = spectrum::absorption_coefficient(lines, g, threads);
    ASSERT_EQ(many.size(), one.size());
    EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(double)), 0)
        << jobs << " threads";
    const auto conv = spectrum::convolve(
        one, spectrum::apparatus_kernel(spectrum::Apparatus::sinc, 100, 0.001), jobs);
    const auto conv1 = spectrum::convolve(
        one, spectrum::apparatus_kernel(spectrum::Apparatus::sinc, 100, 0.001), 1);
    EXPECT_EQ(std::memcmp(conv.data(), conv1.data(), conv.size() * sizeof(double)), 0)
        << jobs << " threads";
  }
}

TEST(Apparatus, KeepsAreasAndHasItsWidth) {
  const double step = 0.001;
  // A Gaussian slit of FWHM W turns a single spike into a Gaussian of FWHM W.
  std::vector<double> spike(20001, 0.0);
  spike[10000] = 1 / step;
  const auto g = spectrum::convolve(
      spike, spectrum::apparatus_kernel(spectrum::Apparatus::gauss, 0.05, step), 1);
  double area = 0;
  for (double v : g) area += v * step;
  EXPECT_NEAR(area, 1.0, 1e-12);
  EXPECT_NEAR(g[10025] / g[10000], 0.5, 2e-3);  // half maximum at W/2
  // The FTS sinc of maximum path difference L: zeros at k / (2L) from the centre.
  const double L = 5;
  const auto s =
      spectrum::convolve(spike, spectrum::apparatus_kernel(spectrum::Apparatus::sinc, L, step), 1);
  area = 0;
  for (double v : s) area += v * step;
  EXPECT_NEAR(area, 1.0, 1e-12);
  EXPECT_NEAR(s[10000], 2 * L, 0.02 * 2 * L);    // the peak 2L, within the cut's share
  EXPECT_NEAR(s[10100] / s[10000], 0.0, 1e-12);  // 0.1 cm-1 = 1/(2L)
  EXPECT_LT(s[10143] / s[10000], -0.2);          // the first side lobe, -0.217 at 1.43/(2L)
  // A constant stays constant.
  const auto c =
      spectrum::convolve(std::vector<double>(5000, 0.75),
                         spectrum::apparatus_kernel(spectrum::Apparatus::sinc, L, step), 2);
  for (double v : c) ASSERT_NEAR(v, 0.75, 1e-13);
}

}  // namespace
