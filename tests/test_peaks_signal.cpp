// The pieces under the peak finder: the noise estimate against white noise of known sigma,
// the segments of a grid with gaps, the smoothing and the baseline against their defining
// properties, the profiles' derivatives against differences of the suite's profiles, and
// detection's local prominence and minimum separation.
#include <gtest/gtest.h>

#include <cerf.h>

#include <cmath>
#include <random>
#include <vector>

#include "peaks/detect.h"
#include "peaks/line_shape.h"
#include "peaks/noise.h"
#include "spectrum/profile.h"

namespace {

using spectrum::Shape;

std::vector<peaks::Segment> whole(std::size_t n) { return {peaks::Segment{0, n - 1}}; }

TEST(PeaksNoise, RecoversTheSigmaOfWhiteNoiseUnderLinesAndACurvedBaseline) {
  std::mt19937_64 random(5);
  std::normal_distribution<double> normal(0, 1);
  const double sigma = 0.01;
  const std::size_t n = 20000;
  std::vector<double> pure(n), busy(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / n;
    double lines = 0;
    for (int k = 1; k < 20; ++k)  // lines of 8 points FWHM, 500 sigma high
      lines += 5 * std::exp(-0.5 * std::pow((static_cast<double>(i) - 1000.0 * k) / 3.4, 2));
    pure[i] = sigma * normal(random);
    busy[i] = pure[i] + 1 + 0.3 * x * x + lines;
  }
  // The MAD of n/2 independent values has a relative standard deviation near 1.1 / sqrt(n),
  // 1.1 % here; the lines change the second differences on 2 % of the points, which
  // raises the estimate by about 1.17 times that.
  EXPECT_NEAR(peaks::noise_sigma(pure, whole(n)) / sigma, 1, 0.035);
  EXPECT_NEAR(peaks::noise_sigma(busy, whole(n)) / sigma, 1.023, 0.035);
}

TEST(PeaksNoise, SegmentsEndAtGapsAndSecondDifferencesNeverCrossThem) {
  std::vector<double> nu, y;
  for (int i = 0; i < 100; ++i) {
    nu.push_back(1000 + 0.01 * i + (i >= 60 ? 5 : 0) + (i >= 90 ? 0.015 : 0));
    y.push_back(i >= 60 ? 7 : 0);  // a step at the gap, noise-free elsewhere
  }
  const std::vector<peaks::Segment> s = peaks::segments_of(nu);
  ASSERT_EQ(s.size(), 2u);  // the step of 2.5 median steps at 90 is no gap
  EXPECT_EQ(s[0].first, 0u);
  EXPECT_EQ(s[0].last, 59u);
  EXPECT_EQ(s[1].first, 60u);
  EXPECT_EQ(s[1].last, 99u);
  EXPECT_EQ(peaks::noise_sigma(y, s), 0);
}

TEST(PeaksSmoothing, KeepsAParabolaAndScalesNoiseByItsGain) {
  std::vector<double> parabola;
  for (int i = 0; i < 40; ++i) parabola.push_back(3 - 0.2 * i + 0.01 * i * i);
  for (int m : {2, 5}) {
    const std::vector<double> s = peaks::smoothed(parabola, whole(parabola.size()), m);
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], parabola[i], 1e-12) << i;
  }
  std::mt19937_64 random(9);
  std::normal_distribution<double> normal(0, 1);
  std::vector<double> noise(50000);
  for (double& v : noise) v = normal(random);
  const int m = 3;
  const std::vector<double> s = peaks::smoothed(noise, whole(noise.size()), m);
  double sum2 = 0;
  for (std::size_t i = m; i + m < s.size(); ++i) sum2 += s[i] * s[i];
  const double rms = std::sqrt(sum2 / static_cast<double>(s.size() - 2 * m));
  // Savitzky and Golay's 7-point quadratic: weights (-2, 3, 6, 7, 6, 3, -2) / 21.
  EXPECT_NEAR(peaks::smoothing_noise_gain(m), std::sqrt(4 + 9 + 36 + 49 + 36 + 9 + 4) / 21, 1e-15);
  EXPECT_NEAR(rms, peaks::smoothing_noise_gain(m), 0.01);
}

TEST(PeaksBaseline, IsAStraightLineThroughTheFreePoints) {
  std::vector<double> nu, y;
  std::vector<bool> free;
  auto base = [](double x) { return 0.5 + 0.3 * (x - 2000); };
  for (int i = 0; i < 300; ++i) {
    nu.push_back(2000 + 0.001 * i + (i >= 200 ? 1 : 0));  // a gap before point 200
    const bool line = std::abs(i - 150) < 15;
    y.push_back(base(nu.back()) + (line ? 4 : 0) + (i >= 200 ? 1 : 0));
    free.push_back(!line);
  }
  const std::vector<peaks::Segment> s = peaks::segments_of(nu);
  for (double half : {0.004, 0.02, 5.0}) {
    const std::vector<double> b = peaks::running_line(nu, y, s, free, half);
    for (int i = 0; i < 300; ++i) EXPECT_NEAR(b[i], base(nu[i]) + (i >= 200 ? 1 : 0), 1e-10) << i;
  }
}

struct ShapeCase {
  Shape shape;
  double sigma, gamma;
};

class PeaksShapeTerms : public ::testing::TestWithParam<ShapeCase> {};

// The analytic derivatives against central differences of spectrum::profile.
TEST_P(PeaksShapeTerms, MatchDifferencesOfTheSuitesProfiles) {
  const ShapeCase& c = GetParam();
  auto p = [&](double u, double sigma, double gamma) {
    return spectrum::profile(c.shape, u, spectrum::Width{sigma, gamma});
  };
  const double scale = c.sigma + c.gamma, h = 1e-6 * scale;
  for (double u : {0.0, 0.3, -1.1, 2.5, 9.0}) {
    const double x = u * scale;
    const peaks::ShapeTerms t = peaks::shape_terms(c.shape, x, c.sigma, c.gamma, &::w_of_z);
    const double peak = p(0, c.sigma, c.gamma);
    EXPECT_NEAR(t.value, p(x, c.sigma, c.gamma), 1e-13 * peak) << x;
    EXPECT_NEAR(t.d_u, (p(x + h, c.sigma, c.gamma) - p(x - h, c.sigma, c.gamma)) / (2 * h),
                1e-7 * peak / scale)
        << x;
    if (c.sigma > 0) {
      EXPECT_NEAR(t.d_sigma, (p(x, c.sigma + h, c.gamma) - p(x, c.sigma - h, c.gamma)) / (2 * h),
                  1e-7 * peak / scale)
          << x;
    }
    if (c.gamma > 0) {
      EXPECT_NEAR(t.d_gamma, (p(x, c.sigma, c.gamma + h) - p(x, c.sigma, c.gamma - h)) / (2 * h),
                  1e-7 * peak / scale)
          << x;
    }
    EXPECT_EQ(peaks::shape_value(c.shape, x, c.sigma, c.gamma, &::w_of_z), t.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, PeaksShapeTerms,
                         ::testing::Values(ShapeCase{Shape::gauss, 0.003, 0},
                                           ShapeCase{Shape::lorentz, 0, 0.002},
                                           ShapeCase{Shape::voigt, 0.003, 0.0005},
                                           ShapeCase{Shape::voigt, 0.001, 0.02}));

// The Voigt profile continued to a small negative gamma keeps its unit area: within
// +-L, 1 - 2 gamma / (pi L), its far wings falling as gamma / (pi u^2).
TEST(PeaksShapeTerms, VoigtBelowTheRealAxisKeepsUnitArea) {
  const double sigma = 1, gamma = -0.3, h = 0.01, reach = 40;
  double area = 0;
  for (int i = -4000; i <= 4000; ++i)
    area += (std::abs(i) == 4000 ? h / 2 : h) *
            peaks::shape_value(Shape::voigt, i * h, sigma, gamma, &::w_of_z);
  EXPECT_NEAR(area, 1 - 2 * gamma / (3.14159265358979324 * reach), 1e-5);
}

TEST(PeaksDetect, ProminenceIsLocalAndSeparationKeepsTheStronger) {
  // A weak peak on a smooth hill 60 points from a tall line; a pair 5 points apart.
  std::vector<double> nu, y;
  auto bump = [](double i, double at, double height, double width) {
    return height * std::exp(-0.5 * std::pow((i - at) / width, 2));
  };
  for (int i = 0; i < 400; ++i) {
    nu.push_back(2000 + 0.001 * i);
    y.push_back(bump(i, 100, 1000, 3) + bump(i, 150, 30, 40) + bump(i, 160, 2, 2.5) +
                bump(i, 300, 10, 1.5) + bump(i, 305, 8, 1.5));
  }
  peaks::Detection d;
  d.threshold = 1;
  d.window = 20;
  d.from = 2000;
  d.to = 2001;
  std::vector<peaks::Candidate> c = peaks::detect(nu, y, whole(y.size()), d);
  ASSERT_EQ(c.size(), 4u);  // the hill itself has no maximum of its own
  EXPECT_EQ(c[0].index, 100u);
  EXPECT_NEAR(c[0].prominence, 1000, 10);  // above the hill's rise on its right
  EXPECT_NEAR(c[0].hwhm, 0.001 * 3 * std::sqrt(2 * std::log(2.0)), 2e-5);
  EXPECT_NEAR(c[1].nu, 2000.160, 1e-3);  // the hill's slope moves its maximum by half a step
  // Its height of 2 over the hill's local slope, not the 11 above the valley before the
  // tall line that a prominence without a window would measure; and the hill, 30 high
  // but 40 points wide, is no peak within +-20 points.
  EXPECT_GT(c[1].prominence, 1.5);
  EXPECT_LT(c[1].prominence, 4);
  EXPECT_EQ(c[2].index, 300u);
  EXPECT_EQ(c[3].index, 305u);
  d.min_separation = 0.006;
  c = peaks::detect(nu, y, whole(y.size()), d);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2].index, 300u);
  d.from = 2000.2;
  c = peaks::detect(nu, y, whole(y.size()), d);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].index, 300u);
}

}  // namespace
