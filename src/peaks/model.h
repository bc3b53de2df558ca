// The fitted model of a blend group: its lines' profiles on a linear baseline.
#pragma once

#include <vector>

#include "peaks/measured.h"
#include "spectrum/profile.h"

namespace peaks {

// One line of a group.
struct LineParameters {
  double centre = 0;  // cm-1
  double area = 0;    // the quantity's unit times cm-1 (a transmittance: optical depth times cm-1)
  double gamma = 0;   // Lorentz half-width at half maximum, cm-1 (Lorentz, Voigt; else 0)
};

// The model of a group on its window [nu_lo, nu_hi]:
//   tau(nu) = sum over lines k of area_k P(nu - centre_k; sigma, gamma_k),
//   B(nu) = b0 + b1 t,  t = (nu - (nu_lo + nu_hi) / 2) / ((nu_hi - nu_lo) / 2),
//   value = B + tau (absorbance, absorption) or B exp(-tau) (transmittance, Beer-Lambert),
// with P the unit-area profile of spectrum/profile.h, one Gaussian standard deviation sigma
// for all the group's lines (the Doppler width of one molecule, or the apparatus width,
// differs between them by far less than it can be measured) and each line's own Lorentz
// width.
struct GroupModel {
  Quantity quantity = Quantity::absorbance;
  spectrum::Shape shape = spectrum::Shape::voigt;
  double nu_lo = 0, nu_hi = 0;  // cm-1, nu_lo < nu_hi
  double b0 = 0, b1 = 0;        // the quantity's unit
  double sigma = 0;             // cm-1 (Gauss, Voigt; else 0)
  std::vector<LineParameters> lines;

  double t_of(double nu) const { return (nu - 0.5 * (nu_lo + nu_hi)) / (0.5 * (nu_hi - nu_lo)); }
};

// The model's value at nu (any wavenumber; the baseline is extended as a straight line).
double model_value(const GroupModel& m, double nu);

}  // namespace peaks
