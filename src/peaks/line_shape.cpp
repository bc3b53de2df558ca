/*
 * Evaluates the Gauss, Lorentz and Voigt profiles with their partial derivatives. Gauss and
 * Lorentz are finished inside shape_terms, while Voigt falls out of its switch into
 * voigt_faddeeva, which calls w once, and then voigt_terms, which works from the two real numbers
 * that call gave. shape_value takes the same first step but ends in voigt_value, skipping the
 * derivatives.
 */
#include "peaks/line_shape.h"

#include <cmath>

namespace peaks {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrtPi = 1.77245385090551602730;
constexpr double kSqrt2 = 1.41421356237309504880;

// w(z) of z = x + i y.
void faddeeva(spectrum::FaddeevaFunction w, double x, double y, double& re, double& im) {
  double _Complex z;
  __real__ z = x;
  __imag__ z = y;
  const double _Complex value = w(z);
  re = __real__ value;
  im = __imag__ value;
}

}  // namespace

ShapeTerms shape_terms(spectrum::Shape shape, double u, double sigma, double gamma,
                       spectrum::FaddeevaFunction w) {
  ShapeTerms t;
  switch (shape) {
    case spectrum::Shape::gauss: {
      const double r = u / sigma;
      t.value = std::exp(-0.5 * r * r) / (sigma * kSqrt2 * kSqrtPi);
      t.d_u = -r / sigma * t.value;
      // Changes sign at |u| = sigma: a wider profile is lower near the centre and higher in the
      // wings. The Lorentz d_gamma does the same at |u| = gamma.
      t.d_sigma = (r * r - 1) / sigma * t.value;
      return t;
    }
    case spectrum::Shape::lorentz: {
      const double q = u * u + gamma * gamma;
      t.value = gamma / (kPi * q);
      t.d_u = -2 * u * gamma / (kPi * q * q);
      t.d_gamma = (u * u - gamma * gamma) / (kPi * q * q);
      return t;
    }
    case spectrum::Shape::voigt:
      break;
  }
  double wr, wi;
  voigt_faddeeva(u, sigma, gamma, w, wr, wi);
  return voigt_terms(u, sigma, gamma, wr, wi);
}

void voigt_faddeeva(double u, double sigma, double gamma, spectrum::FaddeevaFunction w, double& wr,
                    double& wi) {
  faddeeva(w, u / (sigma * kSqrt2), gamma / (sigma * kSqrt2), wr, wi);
}

ShapeTerms voigt_terms(double u, double sigma, double gamma, double wr, double wi) {
  ShapeTerms t;
  const double x = u / (sigma * kSqrt2), y = gamma / (sigma * kSqrt2);
  // w' = -2 z w + 2i / sqrt(pi)
  const double dr = -2 * (x * wr - y * wi);
  const double di = -2 * (x * wi + y * wr) + 2 / kSqrtPi;
  const double norm = 1 / (sigma * kSqrt2 * kSqrtPi);
  t.value = wr * norm;
  t.d_u = dr / (2 * kSqrtPi * sigma * sigma);
  // The minus sign comes from gamma entering z as i y: Re(i w') = -Im w'.
  t.d_gamma = -di / (2 * kSqrtPi * sigma * sigma);
  // The first term is from the norm, the second from dz/dsigma = -z / sigma. At u = gamma = 0, dr
  // = 0 and y = 0 leave -value / sigma, the Gauss result at r = 0.
  t.d_sigma = -t.value / sigma - (x * dr - y * di) * norm / sigma;
  return t;
}

double shape_value(spectrum::Shape shape, double u, double sigma, double gamma,
                   spectrum::FaddeevaFunction w) {
  if (shape != spectrum::Shape::voigt) return shape_terms(shape, u, sigma, gamma, w).value;
  double wr, wi;
  voigt_faddeeva(u, sigma, gamma, w, wr, wi);
  return voigt_value(sigma, wr);
}

double voigt_value(double sigma, double wr) {
  // Multiplies by the reciprocal because dividing wr directly could round differently.
  return wr * (1 / (sigma * kSqrt2 * kSqrtPi));  // as voigt_terms, to the last bit
}

}  // namespace peaks
