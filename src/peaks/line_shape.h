// The suite's line profiles (spectrum/profile.h) with their derivatives, for the fits.
// Internal to peaks/.
#pragma once

#include "spectrum/profile.h"
#include "spectrum/voigt_copies.h"

namespace peaks {

// A profile of unit area at distance u (cm-1) from its centre, cm, and its partial
// derivatives with respect to u, to the Gaussian standard deviation sigma and to the
// Lorentz half-width gamma (cm-1 each; 0 for a width the shape does not use).
struct ShapeTerms {
  double value = 0, d_u = 0, d_sigma = 0, d_gamma = 0;
};

// Gauss and Lorentz in closed form. Voigt from Faddeeva's function w (libcerf's w_of_z
// or a copy's, spectrum/voigt_copies.h):
//   V = Re w(z) / (sigma sqrt(2 pi)),  z = (u + i gamma) / (sigma sqrt 2),
// and, from w'(z) = -2 z w(z) + 2i / sqrt(pi) (Abramowitz and Stegun, Handbook of
// Mathematical Functions, 1964, 7.1.20),
//   dV/du = Re w' / (2 sqrt(pi) sigma^2),  dV/dgamma = -Im w' / (2 sqrt(pi) sigma^2),
//   dV/dsigma = -V / sigma - Re(z w') / (sqrt(2 pi) sigma^2).
// Requires sigma > 0 for Gauss and Voigt, gamma > 0 for Lorentz, gamma >= 0 for Voigt.
ShapeTerms shape_terms(spectrum::Shape shape, double u, double sigma, double gamma,
                       spectrum::FaddeevaFunction w);

// The value alone, at the cost of the same w(z) for Voigt.
double shape_value(spectrum::Shape shape, double u, double sigma, double gamma,
                   spectrum::FaddeevaFunction w);

// The Voigt profile in two steps, so that a fit can evaluate w(z) once per point and
// parameter vector: w at z = (u + i gamma) / (sigma sqrt 2), then the terms of
// shape_terms, or the value alone, from it (bit-identical to shape_terms and shape_value).
void voigt_faddeeva(double u, double sigma, double gamma, spectrum::FaddeevaFunction w, double& wr,
                    double& wi);
ShapeTerms voigt_terms(double u, double sigma, double gamma, double wr, double wi);
double voigt_value(double sigma, double wr);

}  // namespace peaks
