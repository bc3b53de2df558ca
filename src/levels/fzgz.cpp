// Pade-Borel summation of a three-term series c0 + c1 + c2.
//
// The Borel transform B(t) = c0' + c1' t + c2' t^2 (cn' = cn / (beta + n)!) is replaced
// by its one-pole Pade approximant c0' + c1' t / (1 - t/z), z = c1'/c2', and integrated
// back with the weight t^beta e^-t:
//   ff = c0 + c1' F_beta(z),  F_beta(z) = z^(beta+2) (u - sum_{n=1}^{beta+1} (n-1)!/z^n),
// u = e^-z Ei(z) (principal value), or -e^-z E1(-z) for z < 0. For |z| > 50 the
// four-term expansion of F_beta in powers of 1/z is used instead.

#include <cmath>

#include "levels/elements.h"

namespace levels {

void fzgz1(double c0, double c1, double c2, int beta, double& ff, double& fz, double& gz) {
  if (c2 < 1e-20) return;
  const double c0_in = c0;

  double fakt = 1.0;
  for (int n = 1; n <= beta; ++n) fakt = fakt * n;
  const double fakt1 = (beta + 1) * fakt;
  const double fakt2 = (beta + 2) * fakt1;
  const double fakt3 = (beta + 3) * fakt2;
  const double fakt4 = (beta + 4) * fakt3;

  c0 = c0 / fakt;
  c1 = c1 / fakt1;
  c2 = c2 / fakt2;

  const double z = c1 / c2;
  const double z2 = z * z;
  const double z3 = z2 * z;
  const double z4 = z3 * z;

  if (std::fabs(z) > 50.0) {
    fz = fakt1 + fakt2 / z + fakt3 / z2 + fakt4 / z3;
    gz = -fakt2 / z2 - 2.0 * fakt3 / z3 - 3.0 * fakt4 / z4;
  } else if (z == 0.0) {
    // No first-order term: the pole sits at the origin, F_beta(0) = 0 and its slope
    // there is -beta!; the sum is the zeroth-order term alone.
    ff = c0_in;
    fz = 0.0;
    gz = -fakt;
    return;
  } else {
    double u = 0.0;
    double t;
    if (z < 0.0) {
      const double x = -z;
      if (x < 1.0) {
        // E1(x) + ln x, Abramowitz and Stegun 5.1.53.
        const double a5 =
            -0.57721566 +
            x * (0.99999193 +
                 x * (-0.24991055 + x * (0.05519968 + x * (-0.00976004 + x * 0.00107857))));
        u = -std::exp(x) * (a5 - std::log(x));
      } else {
        // x e^x E1(x) = a4 / b4, Abramowitz and Stegun 5.1.56.
        const double a4 =
            (((x + 8.5733287401) * x + 18.0590169730) * x + 8.6347608925) * x + 0.2677737343;
        const double b4 =
            (((x + 9.5733223454) * x + 25.6329561486) * x + 21.0996530827) * x + 3.9584969228;
        u = -a4 / b4 / x;
      }
    } else {
      const double x = z;
      if (x < 15.0) {
        // Ei(x) = gamma + ln x + sum x^n / (n n!), a fixed 60 terms.
        u = std::log(x) + 0.577215665;
        t = 1.0;
        for (int n = 1; n <= 60; ++n) {
          t = t * x / n;
          u = u + t / n;
        }
        u = std::exp(-x) * u;
      } else {
        // Asymptotic series e^-x Ei(x) ~ (1/x) sum n!/x^n, seven terms.
        u = 1.0;
        t = 1.0;
        for (int n = 1; n <= 6; ++n) {
          t = n * t / x;
          u = u + t;
        }
        u = u / x;
      }
    }

    double s = 0.0;
    double sb = 0.0;
    t = 1.0;
    for (int n = 1; n <= beta; ++n) {
      t = n * t / z;
      s = s + t / n;
      sb = sb + (beta + 2 - n) * t / n;
    }
    t = 1.0;
    for (int n = 0; n < beta + 2; ++n) t = t * z;
    fz = (u - s) * t - fakt * z;
    gz = ((beta + 2 - z) * u + 1 - sb) * (t / z) - fakt;
  }

  ff = c1 * fz + fakt * c0;
}

}  // namespace levels
