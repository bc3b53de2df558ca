// The least-squares problem: residuals of the observations, their Hellmann-Feynman
// derivatives, the eigenvector tracking of the matched levels, and its solution by
// the Levenberg-Marquardt method of Ceres Solver.
//
// Method. Minimise chi^2 = sum_i ((obs_i - calc_i(p)) / sigma_i)^2 over the free
// constants p: Levenberg-Marquardt in the trust-region form of Moré ("The
// Levenberg-Marquardt algorithm: implementation and theory", Lecture Notes in
// Mathematics 630, 1978), as Ceres Solver implements it (TrustRegionMinimizer with
// LEVENBERG_MARQUARDT strategy, dense QR for the step, Jacobian columns scaled to
// unit norm). Standard errors from the covariance (J^T W J)^-1 s^2 with
// s^2 = chi^2 / (N - M), computed by the singular value decomposition of the
// column-scaled weighted Jacobian.
#include "fit/fit.h"

#include <ceres/ceres.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "cli/parallel.h"
#include "error/fatal.h"

namespace fit {

namespace {

constexpr int kBeta = 38;

// Nonzero elements of a symmetric block matrix, upper triangle (i <= j).
struct Sparse {
  std::vector<int> i, j;
  std::vector<double> v;
};

// psi^T D psi for the sparse symmetric D.
double quadratic_form(const Sparse& d, const std::vector<double>& psi) {
  double s = 0;
  for (std::size_t n = 0; n < d.v.size(); ++n) {
    const int a = d.i[n], b = d.j[n];
    s += (a == b ? 1.0 : 2.0) * d.v[n] * psi[static_cast<std::size_t>(a)] *
         psi[static_cast<std::size_t>(b)];
  }
  return s;
}

Sparse to_sparse(const std::vector<double>& h, int n) {
  Sparse s;
  for (int p = 0; p < n; ++p)
    for (int l = 0; l <= p; ++l) {
      const double v = h[static_cast<std::size_t>(p) * static_cast<std::size_t>(n) +
                         static_cast<std::size_t>(l)];
      if (v != 0) {
        s.i.push_back(l);
        s.j.push_back(p);
        s.v.push_back(v);
      }
    }
  return s;
}

// Whether every element of the set is linear in the value at `position`.
bool is_linear(const levels::StateSet& set, int position) {
  const int nv = set.nv();
  if (position >= set.numb_diag * nv) return true;  // pair constants, every model
  const int index = position / nv;
  if (set.model == 2) return index == 0;  // the term value is added outside the sum
  if (set.model == 3) return index != kBeta;
  return true;
}

// dH/dp of one block for the value at `position`.
Sparse block_derivative(const levels::StateSet& set, int j, const levels::Block& block,
                        int position) {
  const int n = static_cast<int>(block.basis.size());
  std::vector<double> h, h2;
  if (is_linear(set, position)) {
    // Elements linear in p: the block matrix of a set in which p is 1 and every other
    // constant 0 is dH/dp exactly. The G-function model keeps its beta, on which the
    // powers of G(K) depend.
    levels::StateSet unit = set;
    std::fill(unit.x.begin(), unit.x.end(), 0.0);
    if (set.model == 3 && set.numb_diag > kBeta)
      for (int v = 0; v < set.nv(); ++v) {
        const std::size_t at = static_cast<std::size_t>(kBeta * set.nv() + v);
        unit.x[at] = set.x[at];
      }
    unit.x[static_cast<std::size_t>(position)] = 1.0;
    levels::block_matrix(unit, j, block, h);
    return to_sparse(h, n);
  }
  // Central differences of the matrix elements (not of the eigenvalues).
  const double p = set.x[static_cast<std::size_t>(position)];
  const double step = p != 0 ? 1e-4 * std::fabs(p) : 1e-6;
  levels::StateSet plus = set, minus = set;
  plus.x[static_cast<std::size_t>(position)] = p + step;
  minus.x[static_cast<std::size_t>(position)] = p - step;
  const double width =
      plus.x[static_cast<std::size_t>(position)] - minus.x[static_cast<std::size_t>(position)];
  levels::block_matrix(plus, j, block, h);
  levels::block_matrix(minus, j, block, h2);
  for (std::size_t k = 0; k < h.size(); ++k) h[k] = (h[k] - h2[k]) / width;
  return to_sparse(h, n);
}

// Row of the level of state v (from 1) and tau in the level table of J.
int level_row(int j, int v, int tau) { return (2 * j + 1) * (v - 1) + j + tau; }

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

}  // namespace

std::vector<double> level_derivatives(const levels::StateSet& set, const levels::Levels& lv,
                                      int position) {
  std::vector<double> out(lv.energy.size(), 0.0);
  Sparse d[4];
  bool have[4] = {false, false, false, false};
  for (std::size_t r = 0; r < lv.energy.size(); ++r) {
    const int b = lv.block[r] - 1;
    if (!have[b]) {
      d[b] = block_derivative(set, lv.j, lv.blocks[b], position);
      have[b] = true;
    }
    out[r] = quadratic_form(d[b], lv.vectors[r]);
  }
  return out;
}

// ---------------------------------------------------------------------------------
// Evaluator

Model make_model(const Layout& layout, const std::vector<double>& upper,
                 const std::vector<double>& ground) {
  Model m;
  m.upper.model = layout.model;
  m.upper.nva = layout.nva;
  m.upper.nvb = layout.nvb;
  m.upper.numb_diag = layout.numb_diag;
  m.upper.numb_res = layout.numb_res;
  m.upper.x = upper;
  const std::size_t nxu = static_cast<std::size_t>(
      layout.numb_diag * layout.nv() + layout.numb_res * layout.nv() * (layout.nv() - 1) / 2);
  m.upper.x.resize(nxu, 0.0);
  m.ground.model = 1;
  m.ground.nva = 1;
  m.ground.nvb = 0;
  m.ground.numb_diag = layout.numb_diag;
  m.ground.numb_res = layout.numb_res;
  m.ground.x = ground;
  m.ground.x.resize(static_cast<std::size_t>(layout.numb_diag), 0.0);
  return m;
}

double constant_value(const Model& m, const Layout& layout, const Constant& c) {
  const auto& x = c.is_ground() ? m.ground.x : m.upper.x;
  return x[static_cast<std::size_t>(vector_position(layout, c))];
}

void set_constant(Model& m, const Layout& layout, const Constant& c, double value) {
  auto& x = c.is_ground() ? m.ground.x : m.upper.x;
  x[static_cast<std::size_t>(vector_position(layout, c))] = value;
}

namespace {

// One level that some observation refers to.
struct Term {
  bool ground;
  LevelLabel label;
  int label_row;
  std::vector<double> reference;  // eigenvector at the last accepted point
  MatchedLevel match;
  std::vector<double> deriv;  // d E / d p_k
};

// The levels of one J of one calculation and the terms that lie in it.
struct Group {
  bool ground;
  int j;
  std::vector<int> terms;
  levels::Levels lv;
  // dH/dp of the free constants of this calculation, per block, for the linear ones
  // kept across evaluations while the betas of the G-function model stay the same.
  std::map<std::pair<int, int>, Sparse> cached;  // (block, free index)
  std::vector<double> cached_betas;
};

}  // namespace

struct Evaluator::Impl {
  Model model;
  Layout layout;
  std::vector<Constant> free;
  std::vector<int> position;  // in its vector
  std::vector<Observation> obs;
  int jobs;
  // The threads of the fit, started once for all its evaluations.
  std::unique_ptr<cli::WorkerPool> pool;
  bool follow;
  std::vector<Term> terms;
  std::vector<int> upper_term, lower_term;  // per observation (-1: none)
  std::vector<Group> groups;
  std::vector<double> p;  // free values of the last evaluation
  bool valid = false, have_derivs = false;
  std::vector<double> calc, deriv;
  std::string refusal;

  int term_of(bool ground, const LevelLabel& label,
              std::map<std::pair<bool, LevelLabel>, int>& index) {
    const auto key = std::make_pair(ground, label);
    const auto it = index.find(key);
    if (it != index.end()) return it->second;
    Term t;
    t.ground = ground;
    t.label = label;
    t.label_row = level_row(label.j, ground ? 1 : label.state, label.ka - label.kc);
    terms.push_back(t);
    const int k = static_cast<int>(terms.size()) - 1;
    index[key] = k;
    return k;
  }

  // The levels of the group (when `solve` is set) and the derivatives of its terms
  // (when `derivatives` is set).
  void solve_group(Group& g, bool solve, bool derivatives);
  MatchedLevel none;
  void match_term(Group& g, Term& t);
};

void Evaluator::Impl::match_term(Group& g, Term& t) {
  const levels::Levels& lv = g.lv;
  const int b = lv.block[static_cast<std::size_t>(t.label_row)];
  int row = t.label_row;
  const int want_state = t.ground ? 1 : t.label.state;
  const auto& basis = lv.blocks[b - 1].basis;
  // Whether the largest component of a row's eigenvector is the label's state and K.
  const auto character = [&](int r, std::size_t& big) {
    const std::vector<double>& psi = lv.vectors[static_cast<std::size_t>(r)];
    big = 0;
    for (std::size_t k = 1; k < psi.size(); ++k)
      if (std::fabs(psi[k]) > std::fabs(psi[big])) big = k;
    return !basis.empty() && basis[big].state == want_state && basis[big].k == t.label.ka;
  };
  // The weight in a row's eigenvector of the basis function of the label's state and K.
  std::size_t own = basis.size();
  for (std::size_t k = 0; k < basis.size(); ++k)
    if (basis[k].state == want_state && basis[k].k == t.label.ka) own = k;
  const auto label_weight = [&](int r) {
    if (own == basis.size()) return 0.0;
    const double c = lv.vectors[static_cast<std::size_t>(r)][own];
    return c * c;
  };
  std::size_t big = 0;
  bool kept = false;
  // The label's row keeps the match while it still holds most of the previous
  // iteration's level (|overlap| >= 1/sqrt(2)); otherwise the level that does, if one
  // does. Rows of one orthonormal set can hold more than half of at most one of the
  // previous iteration's (orthonormal) vectors, so no two observed levels take the same
  // row, and a level mixed about equally between two rows keeps its label. The label's
  // row is kept also when its level holds at least as much of the label's basis
  // function (state, K = Ka) as the continuing one: the level changed character at an
  // avoided crossing, the label did not jump.
  if (follow && !t.reference.empty()) {
    constexpr double kHalf = 0.70710678118654752;
    if (std::fabs(dot(t.reference, lv.vectors[static_cast<std::size_t>(row)])) < kHalf) {
      for (std::size_t r = 0; r < lv.energy.size(); ++r)
        if (lv.block[r] == b && std::fabs(dot(t.reference, lv.vectors[r])) > kHalf) {
          if (label_weight(t.label_row) >= label_weight(static_cast<int>(r)))
            kept = true;
          else
            row = static_cast<int>(r);
          break;
        }
    }
  }
  MatchedLevel& m = t.match;
  m.label_row = t.label_row;
  m.row = row;
  m.energy = lv.energy[static_cast<std::size_t>(row)];
  m.followed = row != t.label_row;
  m.note.clear();
  // The largest component of the eigenvector: its state and K against the label.
  if (!character(row, big) && !basis.empty()) {
    const std::vector<double>& psi = lv.vectors[static_cast<std::size_t>(row)];
    m.note = "largest component " + std::string(t.ground ? "" : "state ") +
             (t.ground ? "" : std::to_string(basis[big].state) + " ") +
             "K=" + std::to_string(basis[big].k) + " (" +
             std::to_string(static_cast<int>(std::lround(100 * psi[big] * psi[big]))) + "%)";
  }
  if (kept)
    m.note =
        "the previous iteration's level moved to another row at an avoided crossing; "
        "the label's row, with more of the label's state and K, kept";
  if (m.followed) {
    const int tau = (row % (2 * g.j + 1)) - g.j;
    const int v = row / (2 * g.j + 1) + 1;
    int ka = 0, kc = 0;
    // Ka and Kc of (J, tau): the level table's order, tau = Ka - Kc.
    for (int a = 0; a <= g.j; ++a)
      for (int c = 0; c <= g.j; ++c)
        if (a - c == tau && label_exists(g.j, a, c)) ka = a, kc = c;
    const std::string where = (t.ground ? std::string("") : "state " + std::to_string(v) + " ") +
                              std::to_string(g.j) + " " + std::to_string(ka) + " " +
                              std::to_string(kc);
    m.note = "followed the eigenvector to the level labelled " + where +
             (m.note.empty() ? "" : "; " + m.note);
  }
}

void Evaluator::Impl::solve_group(Group& g, bool solve, bool derivatives) {
  const levels::StateSet& set = g.ground ? model.ground : model.upper;
  if (solve) {
    g.lv = levels::compute_levels(set, g.j, true);
    for (int k : g.terms) match_term(g, terms[static_cast<std::size_t>(k)]);
  }
  if (!derivatives) return;
  std::vector<double> betas;
  if (set.model == 3 && set.numb_diag > kBeta)
    betas.assign(set.x.begin() + kBeta * set.nv(), set.x.begin() + (kBeta + 1) * set.nv());
  if (betas != g.cached_betas) {
    g.cached.clear();
    g.cached_betas = betas;
  }
  for (int k : g.terms) terms[static_cast<std::size_t>(k)].deriv.assign(free.size(), 0.0);
  for (std::size_t f = 0; f < free.size(); ++f) {
    if (free[f].is_ground() != g.ground) continue;
    const bool linear = is_linear(set, position[f]);
    Sparse fresh[4];
    bool have[4] = {false, false, false, false};
    for (int k : g.terms) {
      Term& t = terms[static_cast<std::size_t>(k)];
      const int b = g.lv.block[static_cast<std::size_t>(t.match.row)];
      const Sparse* d;
      if (linear) {
        auto it = g.cached.find({b, static_cast<int>(f)});
        if (it == g.cached.end())
          it = g.cached
                   .emplace(std::make_pair(b, static_cast<int>(f)),
                            block_derivative(set, g.j, g.lv.blocks[b - 1], position[f]))
                   .first;
        d = &it->second;
      } else {
        if (!have[b - 1]) {
          fresh[b - 1] = block_derivative(set, g.j, g.lv.blocks[b - 1], position[f]);
          have[b - 1] = true;
        }
        d = &fresh[b - 1];
      }
      t.deriv[f] = quadratic_form(*d, g.lv.vectors[static_cast<std::size_t>(t.match.row)]);
    }
  }
}

Evaluator::Evaluator(const Model& start, const Layout& layout, std::vector<Constant> free,
                     std::vector<Observation> obs, int jobs, bool follow)
    : impl_(new Impl) {
  Impl& m = *impl_;
  m.model = start;
  m.layout = layout;
  m.free = std::move(free);
  m.obs = std::move(obs);
  m.jobs = std::max(1, jobs);
  m.follow = follow;
  for (const Constant& c : m.free) m.position.push_back(vector_position(layout, c));
  std::map<std::pair<bool, LevelLabel>, int> index;
  for (const Observation& o : m.obs) {
    m.upper_term.push_back(m.term_of(o.upper.state == 0, o.upper, index));
    m.lower_term.push_back(o.is_line ? m.term_of(true, o.lower, index) : -1);
  }
  std::map<std::pair<bool, int>, int> group_of;
  for (std::size_t k = 0; k < m.terms.size(); ++k) {
    const auto key = std::make_pair(m.terms[k].ground, m.terms[k].label.j);
    auto it = group_of.find(key);
    if (it == group_of.end()) {
      Group g;
      g.ground = key.first;
      g.j = key.second;
      m.groups.push_back(std::move(g));
      it = group_of.emplace(key, static_cast<int>(m.groups.size()) - 1).first;
    }
    m.groups[static_cast<std::size_t>(it->second)].terms.push_back(static_cast<int>(k));
  }
  // Largest J first, so that the threads finish together.
  std::sort(m.groups.begin(), m.groups.end(),
            [](const Group& a, const Group& b) { return a.j > b.j; });
  m.calc.assign(m.obs.size(), 0.0);
  m.deriv.assign(m.obs.size() * m.free.size(), 0.0);
  m.pool = std::make_unique<cli::WorkerPool>(
      std::max(1, std::min<int>(m.jobs, static_cast<int>(m.groups.size()))));
}

Evaluator::~Evaluator() { delete impl_; }

bool Evaluator::evaluate(const double* p, bool derivatives) {
  Impl& m = *impl_;
  const std::size_t nf = m.free.size();
  const bool same = m.valid && std::equal(p, p + nf, m.p.begin());
  if (same && (m.have_derivs || !derivatives)) return true;
  if (!same) {
    m.p.assign(p, p + nf);
    m.valid = false;
    m.have_derivs = false;
    for (std::size_t f = 0; f < nf; ++f) set_constant(m.model, m.layout, m.free[f], p[f]);
    for (const Group& g : m.groups) {
      const std::string why =
          levels::levels_refusal(g.ground ? m.model.ground : m.model.upper, g.j);
      if (!why.empty()) {
        m.refusal = (g.ground ? "ground state, J = " : "upper states, J = ") + std::to_string(g.j) +
                    ": " + why;
        return false;
      }
    }
  }
  try {
    // At the same p the levels are already there: only the derivatives are new.
    m.pool->run(static_cast<int>(m.groups.size()), [&](int k, int) {
      m.solve_group(m.groups[static_cast<std::size_t>(k)], !same, derivatives);
    });
  } catch (const std::exception& e) {
    m.refusal = e.what();
    return false;
  }
  for (std::size_t i = 0; i < m.obs.size(); ++i) {
    const Term& u = m.terms[static_cast<std::size_t>(m.upper_term[i])];
    double c = u.match.energy;
    if (m.lower_term[i] >= 0) c -= m.terms[static_cast<std::size_t>(m.lower_term[i])].match.energy;
    m.calc[i] = c;
    if (!std::isfinite(c)) {
      m.refusal = "a calculated level is not a finite number";
      return false;
    }
  }
  if (derivatives) {
    for (std::size_t i = 0; i < m.obs.size(); ++i)
      for (std::size_t f = 0; f < nf; ++f) {
        double d = m.terms[static_cast<std::size_t>(m.upper_term[i])].deriv[f];
        if (m.lower_term[i] >= 0) d -= m.terms[static_cast<std::size_t>(m.lower_term[i])].deriv[f];
        m.deriv[i * nf + f] = d;
      }
    // This point is accepted: its eigenvectors are what the next evaluations follow.
    for (const Group& g : m.groups)
      for (int k : g.terms) {
        Term& t = m.terms[static_cast<std::size_t>(k)];
        t.reference = g.lv.vectors[static_cast<std::size_t>(t.match.row)];
      }
  }
  m.valid = true;
  m.have_derivs = derivatives;
  return true;
}

std::size_t Evaluator::size() const { return impl_->obs.size(); }
std::size_t Evaluator::free_count() const { return impl_->free.size(); }
double Evaluator::calc(std::size_t i) const { return impl_->calc[i]; }
double Evaluator::derivative(std::size_t i, std::size_t k) const {
  return impl_->deriv[i * impl_->free.size() + k];
}
const MatchedLevel& Evaluator::upper_match(std::size_t i) const {
  return impl_->terms[static_cast<std::size_t>(impl_->upper_term[i])].match;
}
const MatchedLevel& Evaluator::lower_match(std::size_t i) const {
  return impl_->lower_term[i] < 0
             ? impl_->none
             : impl_->terms[static_cast<std::size_t>(impl_->lower_term[i])].match;
}
const std::string& Evaluator::refusal() const { return impl_->refusal; }
const std::vector<Observation>& Evaluator::observations() const { return impl_->obs; }
const Model& Evaluator::model() const { return impl_->model; }

// ---------------------------------------------------------------------------------
// The fit

namespace {

// Residual of one observation, (obs - calc) / sigma, and its derivatives; every
// observation reads the shared evaluator, which computes all levels once per point.
class ObservationCost : public ceres::CostFunction {
 public:
  ObservationCost(Evaluator& ev, std::size_t i) : ev_(ev), i_(i) {
    set_num_residuals(1);
    mutable_parameter_block_sizes()->push_back(static_cast<int>(ev.free_count()));
  }
  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    const bool want = jacobians != nullptr && jacobians[0] != nullptr;
    if (!ev_.evaluate(parameters[0], want)) return false;
    const Observation& o = ev_.observations()[i_];
    residuals[0] = (o.value - ev_.calc(i_)) / o.sigma;
    if (want)
      for (std::size_t k = 0; k < ev_.free_count(); ++k)
        jacobians[0][k] = -ev_.derivative(i_, k) / o.sigma;
    return true;
  }

 private:
  Evaluator& ev_;
  std::size_t i_;
};

class Progress : public ceres::IterationCallback {
 public:
  Progress(const Evaluator& ev, const std::vector<bool>& use,
           const std::function<void(int, double, double, double)>& fn)
      : ev_(ev), use_(use), fn_(fn) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
    // After a successful step (and at the start) the evaluator's last point is the
    // accepted one; after a rejected step it is the rejected trial, and the rms of the
    // accepted point stands.
    if (s.iteration == 0 || s.step_is_successful) {
      double sum = 0;
      int n = 0;
      for (std::size_t i = 0; i < ev_.size(); ++i)
        if (use_[i]) {
          const double r = ev_.observations()[i].value - ev_.calc(i);
          sum += r * r;
          ++n;
        }
      rms_ = n ? std::sqrt(sum / n) : 0.0;
    }
    if (fn_)
      fn_(s.iteration, 2 * s.cost, rms_,
          s.trust_region_radius > 0 ? 1 / s.trust_region_radius : 0.0);
    return ceres::SOLVER_CONTINUE;
  }

 private:
  const Evaluator& ev_;
  const std::vector<bool>& use_;
  const std::function<void(int, double, double, double)>& fn_;
  double rms_ = 0;
};

}  // namespace

FitResult run_fit(const Model& start, const Layout& layout, const std::vector<Constant>& free,
                  const std::vector<Observation>& obs, const FitOptions& options) {
  FitResult res;
  res.free = free;
  const std::size_t nf = free.size();
  std::vector<bool> use = options.use.empty() ? std::vector<bool>(obs.size(), true) : options.use;
  res.used = use;
  for (const Constant& c : free) res.start.push_back(constant_value(start, layout, c));
  std::vector<double> p = res.start;

  // The same digits with any thread count of OpenBLAS. The blocks of one J (orders up to
  // a few hundred) are also solved fastest on one thread; the fit runs the J values on its
  // own threads. OpenBLAS's threads on top of them cost a factor 10 here (1000 triad
  // levels: 2.3 s against 0.2 s on one thread).
  levels::use_one_blas_thread();

  Evaluator ev(start, layout, free, obs, options.jobs, options.follow);
  if (!ev.evaluate(p.data(), true))
    throw qv::Fatal("the levels of the start constants cannot be computed: " + ev.refusal());

  std::unique_ptr<ceres::LossFunction> loss;
  if (options.loss == "huber") loss = std::make_unique<ceres::HuberLoss>(options.loss_scale);
  if (options.loss == "cauchy") loss = std::make_unique<ceres::CauchyLoss>(options.loss_scale);

  ceres::Problem::Options po;
  po.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  po.cost_function_ownership = ceres::TAKE_OWNERSHIP;
  ceres::Problem problem(po);
  for (std::size_t i = 0; i < obs.size(); ++i)
    if (use[i]) problem.AddResidualBlock(new ObservationCost(ev, i), loss.get(), p.data());

  // Levenberg-Marquardt settings: Ceres' defaults for the damping (initial trust-region
  // radius 1e4, i.e. damping 1e-4 on the scaled normal equations, Nielsen's update of
  // the radius), dense QR on the Jacobian scaled to unit columns; convergence when the
  // relative decrease of chi^2 in a step falls below 1e-12, the step below 1e-12 of
  // |p|, or the gradient below 1e-14. One Ceres thread: the evaluator has its own.
  ceres::Solver::Options so;
  so.minimizer_type = ceres::TRUST_REGION;
  so.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  so.linear_solver_type = ceres::DENSE_QR;
  so.jacobi_scaling = true;
  so.max_num_iterations = options.max_iterations;
  so.function_tolerance = 1e-15;
  so.parameter_tolerance = 1e-15;
  so.gradient_tolerance = 1e-14;
  so.num_threads = 1;
  so.logging_type = ceres::SILENT;
  so.minimizer_progress_to_stdout = false;
  Progress progress(ev, use, options.progress);
  so.callbacks.push_back(&progress);
  so.update_state_every_iteration = false;
  ceres::Solver::Summary summary;
  ceres::Solve(so, &problem, &summary);

  res.iterations = static_cast<int>(summary.iterations.size()) - 1;
  res.converged = summary.termination_type == ceres::CONVERGENCE;
  res.reason = summary.message;
  if (summary.termination_type == ceres::NO_CONVERGENCE)
    res.reason = "no convergence in " + std::to_string(options.max_iterations) + " iterations (" +
                 summary.message + ")";

  // The solution, its levels and derivatives (p holds the best point Ceres found).
  if (!ev.evaluate(p.data(), true)) {
    res.converged = false;
    res.reason = "the levels of the final constants cannot be computed: " + ev.refusal();
    p = res.start;
    ev.evaluate(p.data(), true);
  }
  res.value = p;
  res.fitted = ev.model();
  res.data = 0;
  double sum = 0;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    res.calc.push_back(ev.calc(i));
    res.upper.push_back(ev.upper_match(i));
    res.lower.push_back(ev.lower_match(i));
    if (!use[i]) continue;
    const double r = obs[i].value - ev.calc(i);
    sum += r * r;
    res.chi2 += (r / obs[i].sigma) * (r / obs[i].sigma);
    ++res.data;
  }
  res.rms = res.data ? std::sqrt(sum / res.data) : 0;
  const int dof = res.data - static_cast<int>(nf);
  res.sdev = dof > 0 ? std::sqrt(res.chi2 / dof) : 0;
  if (!std::isfinite(res.chi2)) {
    res.converged = false;
    res.reason = "the fit diverged (chi-square is not finite)";
  }

  // Covariance by the SVD of the weighted Jacobian J (rows (d calc / d p) / sigma),
  // its columns scaled to unit norm: J D^-1 = U S V^T, C = s^2 D^-1 V S^-2 V^T D^-1.
  Eigen::MatrixXd jac(res.data, static_cast<Eigen::Index>(nf));
  for (std::size_t i = 0, row = 0; i < obs.size(); ++i) {
    if (!use[i]) continue;
    for (std::size_t k = 0; k < nf; ++k)
      jac(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(k)) =
          ev.derivative(i, k) / obs[i].sigma;
    ++row;
  }
  Eigen::VectorXd scale(static_cast<Eigen::Index>(nf));
  for (Eigen::Index k = 0; k < scale.size(); ++k) {
    scale(k) = jac.col(k).norm();
    if (scale(k) > 0) jac.col(k) /= scale(k);
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(jac, Eigen::ComputeThinV);
  const Eigen::VectorXd sv = svd.singularValues();
  const Eigen::MatrixXd v = svd.matrixV();
  res.singular.assign(sv.data(), sv.data() + sv.size());
  const double smax = sv.size() ? sv(0) : 0;
  // Directions whose singular value is below 1e-8 of the largest: the data fix them
  // no better than 1e-8 of the best-fixed one, the rounding level of the scaled
  // Jacobian computed in double precision.
  constexpr double kSingular = 1e-8;
  Eigen::MatrixXd cov =
      Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(nf), static_cast<Eigen::Index>(nf));
  for (Eigen::Index s = 0; s < sv.size(); ++s) {
    if (sv(s) > kSingular * smax) {
      cov += v.col(s) * v.col(s).transpose() / (sv(s) * sv(s));
      continue;
    }
    IllDetermined d;
    char head[64];
    std::snprintf(head, sizeof head, "singular value %.2e of %.2e:", sv(s), smax);
    d.what = head;
    double big = 0;
    for (Eigen::Index k = 0; k < v.rows(); ++k)
      if (std::fabs(v(k, s)) > 0.3) {
        char part[96];
        std::snprintf(part, sizeof part, " %s (%.2f)",
                      constant_label(free[static_cast<std::size_t>(k)]).c_str(), v(k, s));
        d.what += part;
      }
    for (Eigen::Index k = 0; k < v.rows(); ++k)
      if (std::fabs(v(k, s)) > big) {
        big = std::fabs(v(k, s));
        d.worst = static_cast<int>(k);
      }
    res.ill.push_back(d);
  }
  const double s2 = res.sdev * res.sdev;
  res.error.assign(nf, 0.0);
  res.correlation.assign(nf * nf, 0.0);
  for (std::size_t a = 0; a < nf; ++a) {
    const auto ia = static_cast<Eigen::Index>(a);
    res.error[a] = scale(ia) > 0 ? std::sqrt(cov(ia, ia) * s2) / scale(ia) : 0;
    for (std::size_t b = 0; b < nf; ++b) {
      const auto ib = static_cast<Eigen::Index>(b);
      const double den = std::sqrt(cov(ia, ia) * cov(ib, ib));
      res.correlation[a * nf + b] = den > 0 ? cov(ia, ib) / den : (a == b ? 1 : 0);
    }
  }
  // Pairs of constants that the data cannot tell apart.
  for (std::size_t a = 0; a < nf; ++a)
    for (std::size_t b = a + 1; b < nf; ++b)
      if (std::fabs(res.correlation[a * nf + b]) > 0.999) {
        IllDetermined d;
        char text[160];
        std::snprintf(text, sizeof text, "correlation %.5f: %s, %s", res.correlation[a * nf + b],
                      constant_label(free[a]).c_str(), constant_label(free[b]).c_str());
        d.what = text;
        // The one of the two with the larger standard error relative to its value.
        const double ra = res.error[a] / std::max(std::fabs(res.value[a]), 1e-300);
        const double rb = res.error[b] / std::max(std::fabs(res.value[b]), 1e-300);
        d.worst = static_cast<int>(ra >= rb ? a : b);
        res.ill.push_back(d);
      }
  return res;
}

}  // namespace fit
