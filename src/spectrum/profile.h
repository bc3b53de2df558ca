// Line profiles of an absorption line: Doppler (Gaussian), pressure (Lorentzian) and
// their convolution, the Voigt profile. A profile is a function of the distance dx from
// the line centre in cm-1 with unit area, so that its values are in cm.
#pragma once

namespace spectrum {

enum class Shape { gauss, lorentz, voigt };

// The two broadenings of one line.
struct Width {
  double sigma = 0;  // standard deviation of the Gaussian (Doppler) part, cm-1
  double gamma = 0;  // half-width at half maximum of the Lorentzian (pressure) part, cm-1
};

// Doppler half-width at half maximum, cm-1, of a line at wavenumber nu (cm-1) of a
// molecule of mass `mass` (atomic mass units) at temperature `temperature` (K):
//   alpha_D = nu / c * sqrt(2 ln2 k T / m).
// Requires nu >= 0, temperature >= 0, mass > 0.
double doppler_hwhm(double nu, double temperature, double mass);

// Standard deviation of the Gaussian of half-width at half maximum `hwhm`:
// sigma = hwhm / sqrt(2 ln 2).
double sigma_of_hwhm(double hwhm);

// The profile at distance dx (cm-1) from the line centre, cm. Gauss uses only sigma,
// Lorentz only gamma, Voigt both (libcerf's voigt(), from the real part of the Faddeeva
// function w(z), S. G. Johnson's Faddeeva package, after Poppe & Wijers, ACM TOMS 16
// (1990) 38, and Zaghloul & Ali, ACM TOMS 38 (2011) 15). Requires the widths the shape
// uses to be positive (a Voigt profile may have one of them 0).
double profile(Shape shape, double dx, const Width& w);

// libcerf's voigt(x, sigma, gamma) (cm, for x, sigma and gamma in cm-1), or the same
// function from a private copy of the library (spectrum/voigt_copies.h).
using VoigtFunction = double (*)(double x, double sigma, double gamma);

// The same profile, the Voigt one from `voigt_of` (bit-identical to the above when
// voigt_of is libcerf's voigt or a copy of it).
double profile(Shape shape, double dx, const Width& w, VoigtFunction voigt_of);

// Half-width at half maximum, cm-1: sigma sqrt(2 ln 2) for Gauss, gamma for Lorentz,
// and for Voigt the estimate of Olivero & Longbothum, JQSRT 17 (1977) 233,
// 0.5346 g + sqrt(0.2166 g^2 + d^2) with d, g the Doppler and Lorentz half-widths
// (within 0.02 %). Used to size grids and wings, never for the profile's values.
double hwhm(Shape shape, const Width& w);

// The fraction of the profile's area beyond |dx| > cut (cut >= 0 in cm-1): erfc for
// Gauss, 1 - (2/pi) atan(cut/gamma) for Lorentz; for Voigt Simpson's rule, 128 panels
// on the tail beyond a = max(cut, 10 half-widths) after the substitution dx = a/t
// (t in (0, 1], the integrand tending to gamma/(pi a) as t -> 0), and 64 panels per
// half-width between cut and a.
double area_beyond(Shape shape, const Width& w, double cut);

}  // namespace spectrum
