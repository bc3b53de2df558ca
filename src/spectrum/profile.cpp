// Line profiles: closed forms of the Gaussian and the Lorentzian, the Voigt profile from
// libcerf.
#include "spectrum/profile.h"

#include <cerf.h>

#include <algorithm>
#include <cmath>

namespace spectrum {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kBoltzmann = 1.380649e-23;        // J/K, exact (SI 2019)
constexpr double kAtomicMass = 1.66053906660e-27;  // kg, CODATA 2018
constexpr double kLight = 299792458.0;             // m/s, exact

}  // namespace

double doppler_hwhm(double nu, double temperature, double mass) {
  return nu / kLight * std::sqrt(2 * kLn2 * kBoltzmann * temperature / (mass * kAtomicMass));
}

double sigma_of_hwhm(double hwhm) { return hwhm / std::sqrt(2 * kLn2); }

double profile(Shape shape, double dx, const Width& w) { return profile(shape, dx, w, &voigt); }

double profile(Shape shape, double dx, const Width& w, VoigtFunction voigt_of) {
  switch (shape) {
    case Shape::gauss: {
      const double u = dx / w.sigma;
      return std::exp(-0.5 * u * u) / (w.sigma * std::sqrt(2 * kPi));
    }
    case Shape::lorentz:
      return w.gamma / (kPi * (dx * dx + w.gamma * w.gamma));
    case Shape::voigt:
      return voigt_of(dx, w.sigma, w.gamma);
  }
  return 0;
}

double hwhm(Shape shape, const Width& w) {
  const double d = w.sigma * std::sqrt(2 * kLn2);
  switch (shape) {
    case Shape::gauss:
      return d;
    case Shape::lorentz:
      return w.gamma;
    case Shape::voigt:
      return 0.5346 * w.gamma + std::sqrt(0.2166 * w.gamma * w.gamma + d * d);
  }
  return 0;
}

double area_beyond(Shape shape, const Width& w, double cut) {
  switch (shape) {
    case Shape::gauss:
      return std::erfc(cut / (w.sigma * std::sqrt(2.0)));
    case Shape::lorentz:
      return 1 - 2 / kPi * std::atan(cut / w.gamma);
    case Shape::voigt:
      break;
  }
  if (cut <= 0) return 1;
  const double hw = hwhm(shape, w);
  // Beyond ten half-widths the tail is smooth in 1/x: 2 * integral from a to infinity of
  // V(x) dx = 2 * integral over t in (0, 1] of V(a/t) a/t^2 dt, and V(x) x^2 -> gamma/pi
  // for large x. Nearer the centre, Simpson's rule on [cut, a] first.
  const double a = std::max(cut, 10 * hw);
  auto tail = [&](double t) {
    return t == 0 ? w.gamma / (kPi * a) : voigt(a / t, w.sigma, w.gamma) * a / (t * t);
  };
  double sum = tail(0) + tail(1);
  const int panels = 128;
  for (int i = 1; i < panels; ++i) sum += (i % 2 ? 4 : 2) * tail(static_cast<double>(i) / panels);
  double area = 2 * sum / (3.0 * panels);
  if (a > cut) {
    const int n = 2 * static_cast<int>(std::ceil(64 * (a - cut) / hw));
    const double h = (a - cut) / n;
    double s = voigt(cut, w.sigma, w.gamma) + voigt(a, w.sigma, w.gamma);
    for (int i = 1; i < n; ++i) s += (i % 2 ? 4 : 2) * voigt(cut + i * h, w.sigma, w.gamma);
    area += 2 * s * h / 3;
  }
  return area;
}

}  // namespace spectrum
