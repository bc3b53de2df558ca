// Line profiles: unit area, closed-form half-widths, the Voigt function against values
// worked independently (closed form on the axis, a slow numerical integral elsewhere),
// its Gauss and Lorentz limits, the area beyond a cut.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "spectrum/profile.h"
#include "spectrum/voigt_copies.h"

namespace {

using spectrum::Shape;
using spectrum::Width;
constexpr double kPi = 3.14159265358979323846;

// Integral of the profile over the whole line, x = s tan(theta): the integrand
// profile(s tan theta) s / cos^2 theta is smooth on (-pi/2, pi/2) and tends to
// gamma/(pi s) at the ends. Simpson's rule.
double whole_area(Shape shape, const Width& w) {
  const double s = spectrum::hwhm(shape, w);
  const int n = 20000;
  const double h = kPi / n;
  auto f = [&](double th) {
    const double c = std::cos(th);
    if (std::fabs(c) < 1e-300) return w.gamma / (kPi * s);
    return spectrum::profile(shape, s * std::tan(th), w) * s / (c * c);
  };
  double sum = 0;
  for (int i = 0; i <= n; ++i) {
    const double th = -kPi / 2 + i * h;
    const double wgt = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    sum += wgt * (i == 0 || i == n ? w.gamma / (kPi * s) : f(th));
  }
  return sum * h / 3;
}

struct ProfileCase {
  Shape shape;
  Width width;
};

class Profiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(Profiles, HaveUnitArea) {
  const ProfileCase& c = GetParam();
  EXPECT_NEAR(whole_area(c.shape, c.width), 1.0, 1e-7);
}

TEST_P(Profiles, FallToHalfAtTheirHalfWidth) {
  const ProfileCase& c = GetParam();
  const double peak = spectrum::profile(c.shape, 0, c.width);
  if (c.shape == Shape::voigt) {
    // The true half-width by bisection, against the estimate of Olivero & Longbothum
    // (0.02 %).
    double lo = 0, hi = 10 * spectrum::hwhm(c.shape, c.width);
    for (int i = 0; i < 200; ++i) {
      const double mid = (lo + hi) / 2;
      (spectrum::profile(c.shape, mid, c.width) > peak / 2 ? lo : hi) = mid;
    }
    EXPECT_NEAR(spectrum::hwhm(c.shape, c.width) / lo, 1.0, 2.5e-4);
  } else {
    const double hw = spectrum::hwhm(c.shape, c.width);
    EXPECT_NEAR(spectrum::profile(c.shape, hw, c.width) / peak, 0.5, 1e-14);
    EXPECT_NEAR(spectrum::profile(c.shape, -hw, c.width) / peak, 0.5, 1e-14);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Profiles,
    ::testing::Values(ProfileCase{Shape::gauss, {spectrum::sigma_of_hwhm(0.003), 0}},
                      ProfileCase{Shape::lorentz, {0, 0.07}},
                      ProfileCase{Shape::voigt, {spectrum::sigma_of_hwhm(0.003), 0.07}},
                      ProfileCase{Shape::voigt, {spectrum::sigma_of_hwhm(0.05), 0.05}},
                      ProfileCase{Shape::voigt, {spectrum::sigma_of_hwhm(0.2), 0.004}}));

TEST(Doppler, HalfWidthOfTheTextbookFormula) {
  // alpha_D = 3.581e-7 nu sqrt(T / M), M in g/mol: half the full width 7.16e-7 nu
  // sqrt(T / M) of the textbooks (e.g. Bernath, Spectra of Atoms and Molecules); the
  // constant is given to four digits.
  for (double nu : {100.0, 1594.75, 3756.0})
    for (double t : {200.0, 296.0})
      EXPECT_NEAR(
          spectrum::doppler_hwhm(nu, t, 18.010565) / (3.581e-7 * nu * std::sqrt(t / 18.010565)),
          1.0, 2e-4);
}

// Re w(x + iy) = (y / pi) * integral of exp(-t^2) / ((x - t)^2 + y^2) dt, by Simpson's
// rule in long double on [-12, 12] with a step far below y.
long double re_w(long double x, long double y) {
  const int n = 480000;
  const long double a = -12, h = 24.0L / n;
  long double sum = 0;
  for (int i = 0; i <= n; ++i) {
    const long double t = a + i * h;
    const long double f = std::exp(-t * t) / ((x - t) * (x - t) + y * y);
    sum += (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2)) * f;
  }
  return y / 3.14159265358979323846264338L * sum * h / 3;
}

TEST(Voigt, MatchesTheFaddeevaFunctionWorkedIndependently) {
  const double sigma = 0.01;
  const double norm = sigma * std::sqrt(2 * kPi);
  // On the line centre, V(0) = erfcx(y) / (sigma sqrt(2 pi)), y = gamma / (sigma sqrt 2).
  for (double y : {0.05, 0.5, 1.0, 3.0, 8.0}) {
    const long double ly = y;
    const double erfcx = static_cast<double>(std::exp(ly * ly) * std::erfc(ly));
    const double gamma = y * sigma * std::sqrt(2.0);
    EXPECT_NEAR(spectrum::profile(Shape::voigt, 0, {sigma, gamma}) * norm / erfcx, 1.0, 1e-6)
        << "y = " << y;
  }
  // Off the centre, V(x) = Re w((x + i gamma) / (sigma sqrt 2)) / (sigma sqrt(2 pi)).
  const double points[][2] = {{0.5, 0.1}, {1.0, 1.0}, {2.5, 0.3},
                              {4.0, 2.0}, {6.0, 0.5}, {0.2, 5.0}};
  for (const auto& p : points) {
    const double x = p[0] * sigma * std::sqrt(2.0), gamma = p[1] * sigma * std::sqrt(2.0);
    const double ref = static_cast<double>(re_w(p[0], p[1]));
    EXPECT_NEAR(spectrum::profile(Shape::voigt, x, {sigma, gamma}) * norm / ref, 1.0, 1e-6)
        << "w(" << p[0] << " + " << p[1] << "i)";
  }
}

TEST(Voigt, TendsToGaussAndToLorentz) {
  const double sigma = 0.004, gamma = 0.08;
  for (double u : {0.0, 0.5, 1.0, 2.0, 3.0}) {
    const double xg = u * sigma, xl = u * 5 * gamma;
    const double g = spectrum::profile(Shape::gauss, xg, {sigma, 0});
    EXPECT_NEAR(spectrum::profile(Shape::voigt, xg, {sigma, sigma * 1e-9}) / g, 1.0, 1e-7) << u;
    const double l = spectrum::profile(Shape::lorentz, xl, {0, gamma});
    EXPECT_NEAR(spectrum::profile(Shape::voigt, xl, {gamma * 1e-6, gamma}) / l, 1.0, 1e-7) << u;
  }
}

TEST(AreaBeyondCut, AgreesWithClosedFormsAndLimits) {
  const double gamma = 0.07, sigma = spectrum::sigma_of_hwhm(0.003);
  for (double cut : {0.01, 0.2, 1.0, 25.0}) {
    EXPECT_NEAR(spectrum::area_beyond(Shape::lorentz, {0, gamma}, cut),
                1 - 2 / kPi * std::atan(cut / gamma), 1e-15);
    // A Voigt profile of tiny Doppler width is the Lorentzian.
    EXPECT_NEAR(spectrum::area_beyond(Shape::voigt, {gamma * 1e-6, gamma}, cut) /
                    spectrum::area_beyond(Shape::lorentz, {0, gamma}, cut),
                1.0, 1e-6)
        << cut;
  }
  // Far beyond the Doppler core the Voigt tail is that of its Lorentzian, whose
  // convolution with a narrow Gaussian moves the tail area by O((sigma / cut)^2).
  const double v = spectrum::area_beyond(Shape::voigt, {sigma, gamma}, 25.0);
  EXPECT_NEAR(v / spectrum::area_beyond(Shape::lorentz, {0, gamma}, 25.0), 1.0, 1e-6);
  // Near the centre of a Doppler-dominated line: 1 minus the numerical area inside.
  const Width w{0.01, 0.002};
  const double cut = 0.02;
  double inside = 0;
  const int n = 20000;
  for (int i = 0; i <= n; ++i)
    inside += (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2)) *
              spectrum::profile(Shape::voigt, -cut + 2 * cut * i / n, w);
  inside *= 2 * cut / n / 3;
  EXPECT_NEAR(spectrum::area_beyond(Shape::voigt, w, cut), 1 - inside, 1e-8);
}

}  // namespace

// The threads' private copies of libcerf give the shared library's values bit for bit,
// on every branch of w(z) (near the centre, the far wings, Gauss- and Lorentz-like), and
// workers beyond the copies that could be loaded share them.
TEST(VoigtCopies, GiveTheSharedLibrarysValuesBitForBit) {
  const spectrum::VoigtCopies copies(20);
  const spectrum::Width widths[] = {{0.0015, 0.1}, {0.05, 1e-4}, {1e-3, 0}, {0, 0.07}};
  for (int worker = 0; worker < 24; ++worker) {
    for (const auto& w : widths) {
      for (double dx : {0.0, 1e-4, -0.003, 0.02, 0.3, -2.5, 24.9, 1e3}) {
        const double shared = spectrum::profile(spectrum::Shape::voigt, dx, w);
        const double own =
            spectrum::profile(spectrum::Shape::voigt, dx, w, copies.of_worker(worker));
        EXPECT_EQ(std::memcmp(&shared, &own, sizeof own), 0)
            << "worker " << worker << ", dx " << dx << ", sigma " << w.sigma;
      }
    }
  }
}
