// One group's fit: the model and its Jacobian in one pass over the points (one w(z) per
// point and line), Levenberg-Marquardt by Ceres, the covariance from the Jacobian at the
// solution.
#include "peaks/group_fit.h"

#include <ceres/ceres.h>
#include <cerf.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "peaks/line_shape.h"

namespace peaks {

namespace {

using spectrum::Shape;

constexpr double kPi = 3.14159265358979323846;

bool has_sigma(Shape s) { return s != Shape::lorentz; }
bool has_gamma(Shape s) { return s != Shape::gauss; }
std::size_t per_line(Shape s) { return has_gamma(s) ? 3 : 2; }
std::size_t parameter_count(Shape s, std::size_t lines) {
  return 2 + (has_sigma(s) ? 1 : 0) + per_line(s) * lines;
}

double midpoint(const GroupModel& m) { return 0.5 * (m.nu_lo + m.nu_hi); }

// The parameter vector of a model: b0, b1, [sigma], then per line the centre's offset
// from the window's middle, the area, [gamma].
std::vector<double> pack(const GroupModel& m) {
  std::vector<double> p = {m.b0, m.b1};
  if (has_sigma(m.shape)) p.push_back(m.sigma);
  for (const LineParameters& l : m.lines) {
    p.push_back(l.centre - midpoint(m));
    p.push_back(l.area);
    if (has_gamma(m.shape)) p.push_back(l.gamma);
  }
  return p;
}

void unpack(const double* p, GroupModel& m) {
  m.b0 = p[0];
  m.b1 = p[1];
  if (has_sigma(m.shape)) m.sigma = p[2];
  for (std::size_t k = 0; k < m.lines.size(); ++k) {
    const std::size_t j = line_parameter(m.shape, k);
    m.lines[k].centre = midpoint(m) + p[j];
    m.lines[k].area = p[j + 1];
    if (has_gamma(m.shape)) m.lines[k].gamma = p[j + 2];
  }
}

// The widths a profile is defined for: sigma > 0; gamma > 0 for Lorentz, and for Voigt
// gamma >= -sigma / 2. A Voigt gamma below 0 continues the profile analytically (w(z)
// below the real axis: unit area, narrower than the Gaussian, negative far wings): the
// fit of a line of no measurable Lorentz width goes there freely, where Gauss-Newton
// steps converge, rather than crawl along a bound at 0 (Gauss-Newton sees no curvature in
// a width squared to keep it positive, and steps projected on a bound disagree with the
// model of the trust region); fit_group then holds such a gamma at 0 and fits the rest
// again.
bool widths_valid(const GroupModel& m) {
  if (has_sigma(m.shape) && !(m.sigma > 0)) return false;
  for (const LineParameters& l : m.lines) {
    if (m.shape == Shape::lorentz && !(l.gamma > 0)) return false;
    if (m.shape == Shape::voigt && !(l.gamma >= -0.5 * m.sigma)) return false;
  }
  return true;
}

// Residuals model - y of every point, and their derivatives (row-major, n x p). False,
// which Ceres takes for a step to refuse, where the widths leave their domain.
class GroupCost : public ceres::CostFunction {
 public:
  GroupCost(const GroupModel& shape_of, const double* nu, const double* y, std::size_t n,
            const double* background, spectrum::FaddeevaFunction w)
      : m_(shape_of),
        nu_(nu),
        y_(y),
        n_(n),
        background_(background),
        w_(w),
        p_(parameter_count(shape_of.shape, shape_of.lines.size())) {
    set_num_residuals(static_cast<int>(n));
    mutable_parameter_block_sizes()->push_back(static_cast<int>(p_));
  }

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    return evaluate(parameters[0], residuals, jacobians != nullptr ? jacobians[0] : nullptr);
  }

  bool evaluate(const double* p, double* residuals, double* jac) const {
    GroupModel m = m_;
    unpack(p, m);
    if (!widths_valid(m)) return false;
    // Ceres evaluates the residuals of a step, then, when it takes the step, the Jacobian
    // at the same parameters: the w(z) of the first serve the second.
    const bool reuse = jac != nullptr && w_cache_of_ == std::vector<double>(p, p + p_);
    if (m.shape == Shape::voigt) w_cache_.resize(2 * n_ * m.lines.size());
    const Shape shape = m.shape;
    const std::size_t lines = m.lines.size();
    const bool transmittance = m.quantity == Quantity::transmittance;
    for (std::size_t i = 0; i < n_; ++i) {
      const double t = m.t_of(nu_[i]);
      const double b = m.b0 + m.b1 * t;
      double tau = background_ != nullptr ? background_[i] : 0;
      double* row = jac != nullptr ? jac + i * p_ : nullptr;
      if (row != nullptr) std::fill(row, row + p_, 0.0);
      for (std::size_t k = 0; k < lines; ++k) {
        const LineParameters& l = m.lines[k];
        const double u = nu_[i] - l.centre;
        ShapeTerms s;
        if (shape == Shape::voigt) {
          double* wz = &w_cache_[2 * (i * lines + k)];
          if (!reuse) voigt_faddeeva(u, m.sigma, l.gamma, w_, wz[0], wz[1]);
          if (row == nullptr) {
            tau += l.area * voigt_value(m.sigma, wz[0]);
            continue;
          }
          s = voigt_terms(u, m.sigma, l.gamma, wz[0], wz[1]);
        } else {
          if (row == nullptr) {
            tau += l.area * shape_value(shape, u, m.sigma, l.gamma, w_);
            continue;
          }
          s = shape_terms(shape, u, m.sigma, l.gamma, w_);
        }
        const std::size_t j = line_parameter(shape, k);
        tau += l.area * s.value;
        row[j] = -l.area * s.d_u;  // d tau / d centre
        row[j + 1] = s.value;
        if (has_gamma(shape)) row[j + 2] = l.area * s.d_gamma;
        if (has_sigma(shape)) row[2] += l.area * s.d_sigma;
      }
      double model;
      if (transmittance) {
        const double e = std::exp(-tau);
        model = b * e;
        if (row != nullptr) {
          for (std::size_t j = 2; j < p_; ++j) row[j] *= -model;
          row[0] = e;
          row[1] = t * e;
        }
      } else {
        model = b + tau;
        if (row != nullptr) {
          row[0] = 1;
          row[1] = t;
        }
      }
      residuals[i] = model - y_[i];
    }
    if (m.shape == Shape::voigt) w_cache_of_.assign(p, p + p_);
    return true;
  }

 private:
  GroupModel m_;  // the shape, window and number of lines; the values come as parameters
  const double* nu_;
  const double* y_;
  std::size_t n_;
  const double* background_;
  spectrum::FaddeevaFunction w_;
  std::size_t p_;
  mutable std::vector<double> w_cache_;     // w(z) of each point and line (Voigt), re and im
  mutable std::vector<double> w_cache_of_;  // the parameters they belong to
};

}  // namespace

std::size_t line_parameter(Shape shape, std::size_t k) {
  return 2 + (has_sigma(shape) ? 1 : 0) + per_line(shape) * k;
}

int sigma_parameter(Shape shape) { return has_sigma(shape) ? 2 : -1; }

double model_value(const GroupModel& m, double nu, double background,
                   spectrum::FaddeevaFunction w) {
  double tau = background;
  for (const LineParameters& l : m.lines)
    tau += l.area * shape_value(m.shape, nu - l.centre, m.sigma, l.gamma, w);
  const double b = m.b0 + m.b1 * m.t_of(nu);
  return m.quantity == Quantity::transmittance ? b * std::exp(-tau) : b + tau;
}

double line_reach(const GroupModel& g, const LineParameters& l, double level) {
  const double hw = spectrum::hwhm(g.shape, spectrum::Width{g.sigma, std::fabs(l.gamma)});
  const double peak = std::fabs(l.area) *
                      spectrum::profile(g.shape, 0, spectrum::Width{g.sigma, std::fabs(l.gamma)});
  if (!(peak > level)) return 0;
  const double core = hw * std::sqrt(std::log2(peak / level));
  const double wing = std::sqrt(std::fabs(l.area * l.gamma) / (kPi * level));
  return std::min(std::max(core, wing), kWingReach * hw);
}

double model_value(const GroupModel& m, double nu) { return model_value(m, nu, 0, &::w_of_z); }

GroupSolution fit_group(const GroupModel& start, const double* nu, const double* y, std::size_t n,
                        const double* background, spectrum::FaddeevaFunction w,
                        int max_iterations) {
  GroupSolution out;
  out.model = start;
  const Shape shape = start.shape;
  const std::size_t p = parameter_count(shape, start.lines.size());
  out.parameters = p;
  out.points = n;

  // A start inside the widths' domain (Ceres stops at once, and logs, on a start it
  // cannot evaluate): a Voigt gamma no lower than -0.45 sigma.
  GroupModel begin = start;
  if (begin.shape == Shape::voigt)
    for (LineParameters& l : begin.lines) l.gamma = std::max(l.gamma, -0.45 * begin.sigma);
  out.at_edge.assign(start.lines.size(), false);
  if (!widths_valid(begin)) return out;  // not converged
  std::vector<double> x = pack(begin);
  GroupCost* cost = new GroupCost(out.model, nu, y, n, background, w);
  ceres::Problem problem;  // takes the cost function
  problem.AddResidualBlock(cost, nullptr, x.data());
  ceres::Solver::Options so;
  so.minimizer_type = ceres::TRUST_REGION;
  so.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  so.linear_solver_type = ceres::DENSE_QR;
  so.max_num_iterations = max_iterations;
  so.function_tolerance = 1e-10;
  so.gradient_tolerance = 0;
  so.parameter_tolerance = 1e-10;
  so.num_threads = 1;
  so.logging_type = ceres::SILENT;
  so.minimizer_progress_to_stdout = false;
  ceres::Solver::Summary summary;
  ceres::Solve(so, &problem, &summary);
  out.converged = summary.termination_type == ceres::CONVERGENCE;
  out.iterations = static_cast<int>(summary.iterations.size()) - 1;
  unpack(x.data(), out.model);
  // A Voigt gamma that came out below 0 is held at 0 and the rest fitted again: a line of no
  // measurable Lorentz width has it 0, not a profile narrower than its Gaussian part.
  std::vector<int> held;
  if (shape == Shape::voigt)
    for (std::size_t k = 0; k < start.lines.size(); ++k)
      if (out.model.lines[k].gamma < 0) {
        const std::size_t j = line_parameter(shape, k) + 2;
        x[j] = 0;
        held.push_back(static_cast<int>(j));
      }
  if (!held.empty() && out.converged) {
    problem.SetManifold(x.data(), new ceres::SubsetManifold(static_cast<int>(p), held));
    ceres::Solve(so, &problem, &summary);
    out.converged = summary.termination_type == ceres::CONVERGENCE;
    out.iterations += static_cast<int>(summary.iterations.size()) - 1;
    unpack(x.data(), out.model);
  }

  // Residuals and Jacobian at the solution.
  std::vector<double> r(n), jac(n * p);
  cost->evaluate(x.data(), r.data(), jac.data());
  for (double v : r) out.rss += v * v;
  for (std::size_t k = 0; k < start.lines.size(); ++k) {
    const double c = out.model.lines[k].centre;
    out.at_edge[k] = !(c > start.nu_lo && c < start.nu_hi);
  }
  if (n <= p) return out;
  using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const Eigen::Map<const Matrix> J(jac.data(), static_cast<Eigen::Index>(n),
                                   static_cast<Eigen::Index>(p));
  Eigen::MatrixXd normal = J.transpose() * J;
  // Columns scaled to unit norm before the factorisation, so that its test of definiteness
  // does not depend on the units of the parameters.
  Eigen::VectorXd scale(static_cast<Eigen::Index>(p));
  for (Eigen::Index j = 0; j < scale.size(); ++j) {
    if (!(normal(j, j) > 0)) return out;
    scale(j) = 1 / std::sqrt(normal(j, j));
  }
  const Eigen::MatrixXd scaled = scale.asDiagonal() * normal * scale.asDiagonal();
  const Eigen::LLT<Eigen::MatrixXd> llt(scaled);
  if (llt.info() != Eigen::Success) return out;
  const Eigen::MatrixXd inverse =
      llt.solve(Eigen::MatrixXd::Identity(scaled.rows(), scaled.cols()));
  const Eigen::VectorXd d = inverse.diagonal();
  if (!(d.minCoeff() > 0) || !(d.maxCoeff() < 1e14)) return out;  // numerically singular
  const double variance = out.rss / static_cast<double>(n - p);
  const Eigen::MatrixXd cov = variance * (scale.asDiagonal() * inverse * scale.asDiagonal());
  out.covariance.resize(p * p);
  for (std::size_t a = 0; a < p; ++a)
    for (std::size_t b = 0; b < p; ++b)
      out.covariance[a * p + b] = cov(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
  return out;
}

}  // namespace peaks
