// The least-squares fit of one blend group: its lines' profiles and a linear baseline on
// the raw points of its window. Internal to peaks/.
#pragma once

#include <cstddef>
#include <vector>

#include "peaks/measured.h"
#include "peaks/model.h"
#include "spectrum/profile.h"
#include "spectrum/voigt_copies.h"

namespace peaks {

// The model's value at nu, with `background` the fixed part of tau there, w(z) from `w`.
double model_value(const GroupModel& m, double nu, double background, spectrum::FaddeevaFunction w);

constexpr double kWingReach = 50;  // half-widths beyond which a line's wing is left out

// The distance from its centre beyond which a line adds less than `level` (the line's
// unit; a transmittance's optical depth): where its core, taken as a Gaussian of the
// profile's half-width, or its Lorentz wing, area |gamma| / (pi d^2), falls below it;
// at most kWingReach half-widths.
double line_reach(const GroupModel& g, const LineParameters& l, double level);

// What a fit found.
struct GroupSolution {
  GroupModel model;                // the fitted values
  std::vector<double> covariance;  // p x p, row-major, of the parameters in the order
                                   // b0, b1, [sigma], then per line centre, area, [gamma];
                                   // scaled by rss / (n - p); empty when singular or n <= p
  std::size_t parameters = 0;      // p
  double rss = 0;                  // sum of squared residuals, the quantity's unit squared
  std::size_t points = 0;          // n
  int iterations = 0;
  bool converged = false;     // Ceres reported convergence
  std::vector<bool> at_edge;  // per line: its centre left the window
};

// Index of the first parameter of line k, of sigma (or -1), given the shape.
std::size_t line_parameter(spectrum::Shape shape, std::size_t k);
int sigma_parameter(spectrum::Shape shape);

// Fits `start` to the points nu[i], y[i], i < n (ascending, within start's window), with
// `background` (n values, or null for none) held fixed, by Levenberg-Marquardt (Ceres
// Solver, dense QR, analytic Jacobian; K. Levenberg, Q. Appl. Math. 2 (1944) 164, D. W.
// Marquardt, J. SIAM 11 (1963) 431), without bounds: the widths kept in their domain by
// refusing steps out of it, a Voigt gamma that comes out below 0 held at 0 in a second fit
// of the others (group_fit.cpp), a centre that leaves the window reported in at_edge. The
// covariance is (J^T J)^-1 at the solution times the residual variance rss / (n - p) (the variance
// of the noise as the fit measures it), so that the standard deviations of the parameters are those
// the scatter of the points implies. At most max_iterations steps (then converged is false).
GroupSolution fit_group(const GroupModel& start, const double* nu, const double* y, std::size_t n,
                        const double* background, spectrum::FaddeevaFunction w,
                        int max_iterations = 100);

}  // namespace peaks
