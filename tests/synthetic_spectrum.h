// Synthetic measured spectra with known lines, for the tests of peaks/: the suite's own
// profiles (spectrum/profile.h), a linear baseline and white Gaussian noise of a fixed seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "peaks/measured.h"
#include "spectrum/profile.h"

namespace synthetic {

struct TrueLine {
  double centre = 0;  // cm-1
  double area = 0;    // quantity's unit times cm-1 (optical depth for a transmittance)
  double sigma = 0;   // Gaussian standard deviation, cm-1
  double gamma = 0;   // Lorentz half-width, cm-1
};

struct Recipe {
  peaks::Quantity quantity = peaks::Quantity::absorbance;
  spectrum::Shape shape = spectrum::Shape::gauss;
  double from = 0, step = 0;
  std::size_t points = 0;
  double b0 = 0, b1 = 0;  // baseline b0 + b1 (nu - from) / (points * step)
  double noise = 0;       // standard deviation of the white noise
  std::uint64_t seed = 1;
  std::vector<TrueLine> lines;
};

inline peaks::Measured make(const Recipe& r) {
  std::mt19937_64 random(r.seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  peaks::Measured m;
  for (std::size_t i = 0; i < r.points; ++i) {
    const double nu = r.from + static_cast<double>(i) * r.step;
    double tau = 0;
    for (const TrueLine& l : r.lines)
      tau += l.area * spectrum::profile(r.shape, nu - l.centre, spectrum::Width{l.sigma, l.gamma});
    const double base = r.b0 + r.b1 * (nu - r.from) / (static_cast<double>(r.points) * r.step);
    const double clean =
        r.quantity == peaks::Quantity::transmittance ? base * std::exp(-tau) : base + tau;
    m.nu.push_back(nu);
    m.value.push_back(clean + r.noise * normal(random));
  }
  return m;
}

}  // namespace synthetic
