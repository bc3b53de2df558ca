// The Cramer-Rao bound of the centres of lines measured by a profile fit: the inverse of
// the Fisher information of the model y_i = value(nu_i; theta) + e_i with white Gaussian
// noise of standard deviation s, F = J^T J / s^2, J the model's derivatives at the true
// parameters (S. M. Kay, Fundamentals of Statistical Signal Processing: Estimation Theory,
// Prentice Hall 1993, ch. 3, eq. 3.33). The parameters are those the peak finder fits,
// the nuisance parameters included: a linear baseline over the window, one Gaussian
// standard deviation for all lines (Gauss, Voigt), and each line's centre, area and
// Lorentz half-width (Lorentz, Voigt). J by central differences of the suite's profiles,
// independent of the fit's analytic derivatives.
#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "synthetic_spectrum.h"

namespace synthetic {

// The bound of the standard deviation of each line's centre (cm-1) from the points nu of
// the fit window, for the lines of r (sharing r.lines[0].sigma) on a baseline b0 + b1 t,
// t running from -1 to 1 across the window, with noise r.noise.
inline std::vector<double> centre_bounds(const Recipe& r, const std::vector<double>& nu) {
  using spectrum::Shape;
  const bool has_sigma = r.shape != Shape::lorentz, has_gamma = r.shape != Shape::gauss;
  const double lo = nu.front(), hi = nu.back();
  // theta: b0, b1, [sigma], per line centre, area, [gamma].
  std::vector<double> theta = {r.b0, r.b1};
  if (has_sigma) theta.push_back(r.lines[0].sigma);
  for (const TrueLine& l : r.lines) {
    theta.push_back(l.centre);
    theta.push_back(l.area);
    if (has_gamma) theta.push_back(l.gamma);
  }
  const std::size_t per = has_gamma ? 3 : 2, first = has_sigma ? 3 : 2;
  auto model = [&](const std::vector<double>& p, double x) {
    double tau = 0;
    for (std::size_t k = 0; k < r.lines.size(); ++k) {
      const std::size_t j = first + per * k;
      const spectrum::Width w{has_sigma ? p[2] : 0, has_gamma ? p[j + 2] : 0};
      tau += p[j + 1] * spectrum::profile(r.shape, x - p[j], w);
    }
    const double b = p[0] + p[1] * (x - 0.5 * (lo + hi)) / (0.5 * (hi - lo));
    return r.quantity == peaks::Quantity::transmittance ? b * std::exp(-tau) : b + tau;
  };
  const double width = r.lines[0].sigma + r.lines[0].gamma;
  Eigen::MatrixXd J(static_cast<Eigen::Index>(nu.size()), static_cast<Eigen::Index>(theta.size()));
  for (std::size_t a = 0; a < theta.size(); ++a) {
    const bool is_width = (has_sigma && a == 2) || (a >= first && (a - first) % per != 1);
    const double h = 1e-5 * (is_width ? width : std::max(std::fabs(theta[a]), 1e-3));
    std::vector<double> up = theta, down = theta;
    up[a] += h;
    down[a] -= h;
    for (std::size_t i = 0; i < nu.size(); ++i)
      J(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(a)) =
          (model(up, nu[i]) - model(down, nu[i])) / (2 * h);
  }
  const Eigen::MatrixXd fisher = J.transpose() * J / (r.noise * r.noise);
  // Inverted with unit diagonal, so that the units of the parameters do not matter.
  const Eigen::VectorXd d = fisher.diagonal().cwiseSqrt().cwiseInverse();
  const Eigen::MatrixXd bound =
      d.asDiagonal() * (d.asDiagonal() * fisher * d.asDiagonal()).inverse() * d.asDiagonal();
  std::vector<double> out;
  for (std::size_t k = 0; k < r.lines.size(); ++k) {
    const Eigen::Index j = static_cast<Eigen::Index>(first + per * k);
    out.push_back(std::sqrt(bound(j, j)));
  }
  return out;
}

}  // namespace synthetic
