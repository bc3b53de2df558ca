// The least-squares problem: residuals of the observations, their Hellmann-Feynman
// derivatives, the eigenvector tracking of the matched levels, and its solution by the
// trust-region method of Ceres Solver.
//
// Method. Minimise chi^2 = sum_i ((obs_i - calc_i(p)) / sigma_i)^2 over the free
// constants p by a trust-region method (J. Nocedal and S. J. Wright, Numerical
// Optimization, 2nd ed., Springer 2006, ch. 4) as Ceres Solver implements it
// (TrustRegionMinimizer, subspace dogleg steps, dense QR for the Gauss-Newton step), the
// constants scaled to their effect on the data and the Jacobian's columns to unit norm.
// Standard errors from the covariance (J^T W J)^-1 s^2 with s^2 = chi^2 / (N - M),
// computed by the singular value decomposition of the column-scaled weighted Jacobian.
#include "fit/fit.h"

#include <ceres/ceres.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "driver/linelist.h"
#include "error/fatal.h"
#include "fit/derivatives.h"
#include "levels/divergence.h"
#include "moments/dipm.h"
#include "text/format.h"

namespace fit {

namespace {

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
  BlockDerivatives d[4];
  bool have[4] = {false, false, false, false};
  for (std::size_t r = 0; r < lv.energy.size(); ++r) {
    const int b = lv.block[r] - 1;
    if (!have[b]) {
      d[b] = BlockDerivatives(set, lv.j, lv.blocks[b], {position});
      d[b].update(set);
      have[b] = true;
    }
    d[b].derivatives(lv.vectors[r], &out[r]);
  }
  return out;
}

// ---------------------------------------------------------------------------------
// Evaluator

namespace {

// One level that some observation refers to.
struct Term {
  bool ground;
  LevelLabel label;
  int label_row;
  std::vector<double> reference;  // eigenvector at the last accepted point
  MatchedLevel match;
  std::vector<double> deriv;  // d E / d p_k
  int group = -1;             // the group whose levels hold it
};

// One transition of an observation: its upper and lower terms, and whether the lower
// level's computed energy enters (else its observed term value lower_value does; the
// lower term is then there for its eigenvector alone, or -1).
struct Member {
  int upper = -1, lower = -1;
  bool lower_computed = true;
  double lower_value = 0;
};

// The levels of one J of one calculation and the terms that lie in it.
struct Group {
  bool ground;
  int j;
  std::vector<int> terms;
  levels::Levels lv;
  // The free constants of this calculation (indices into the free list) and their
  // positions in its parameter vector.
  std::vector<int> free_here, positions;
  // dH/dp of those constants in each block, built at the first evaluation with
  // derivatives and kept (see BlockDerivatives::update), and the derivatives of one
  // level.
  bool tables_made = false;
  BlockDerivatives tables[4];
  std::vector<double> buffer;
  std::string diverged;  // a level of this J that diverges at the last point; empty if none
};

}  // namespace

struct Evaluator::Impl {
  Model model;
  Layout layout;
  std::vector<Constant> free;
  std::vector<int> position;  // in its vector
  std::vector<Observation> obs;
  int jobs;
  // The threads of the fit, started once for all its evaluations after the first
  // batches have measured the work (see evaluate). By kind of batch (0: levels alone, 1:
  // with derivatives): the batches run on this thread alone so far, the least time of
  // those measured, and the workers it is given (0: not yet decided).
  std::unique_ptr<cli::WorkerPool> pool;
  int serial_batches[2] = {0, 0};
  double serial_seconds[2] = {0, 0};
  int batch_workers[2] = {0, 0};
  double least_thread_work = 0;
  // Divergent levels refuse a point (see evaluate); the bounds of the last point's states.
  bool check_divergence = true;
  std::vector<levels::DivergenceBound> upper_bounds, ground_bounds;
  bool follow;
  std::vector<Term> terms;
  std::vector<int> upper_term, lower_term;  // per observation (-1: none)
  // Per observation: its transitions, and for an intensity or a blend their values at
  // the last point (else empty).
  std::vector<std::vector<Member>> members;
  std::vector<std::vector<MemberValue>> member_values;
  std::vector<int> moment_free;  // the free constants that are band moments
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
  // The squared transition moment of a transition with the moment table d.
  double squared_moment(const Member& mb, const double* d) const;
  // The energy of a term's matched level and the level's tau.
  double energy_of(const Member& mb, bool upper) const {
    if (!upper && !mb.lower_computed) return mb.lower_value;
    return terms[static_cast<std::size_t>(upper ? mb.upper : mb.lower)].match.energy;
  }
  // The calculated value of observation i (an intensity or a blend) and, with
  // derivatives, its row of the Jacobian.
  void intensity_or_blend(std::size_t i, bool derivatives);
};

double Evaluator::Impl::squared_moment(const Member& mb, const double* d) const {
  const Term& u = terms[static_cast<std::size_t>(mb.upper)];
  const Term& l = terms[static_cast<std::size_t>(mb.lower)];
  const levels::Levels& lu = groups[static_cast<std::size_t>(u.group)].lv;
  const levels::Levels& ll = groups[static_cast<std::size_t>(l.group)].lv;
  const int ju = u.label.j, jl = l.label.j;
  const int tau_u = u.match.row % (2 * ju + 1) - ju;
  const int v = u.match.row / (2 * ju + 1) + 1;
  const int tau_l = l.match.row - jl;
  return moments::squared_moment<double>(jl, tau_l, ju, tau_u, v, model.upper.nva, model.upper.nvb,
                                         ll.vectors[static_cast<std::size_t>(l.match.row)].data(),
                                         lu.vectors[static_cast<std::size_t>(u.match.row)].data(),
                                         d, model.band.sym_type);
}

// Intensities of the transitions: qvband's double engine (qv::line_intensity_double) at the
// band file's temperature, S = f(nu, E") M^2 with M^2 the squared transition moment. M is
// linear in the band moments, M^2 quadratic, so that the central difference of M^2 in a
// moment is its derivative exactly (but for rounding), whatever the step. The intensities'
// derivatives with respect to the level constants (through nu, E" and the eigenvectors) are
// neglected: the positions fix the level constants, and the intensities the moments.
//
// A blend of lines is calculated as the intensity-weighted mean of its wavenumbers,
// nu = sum S_m nu_m / sum S_m (the convention of SPFIT's blended lines), with the
// derivatives sum S_m (d nu_m / dp) / sum S_m for the level constants (the weights' own
// derivatives neglected, as there) and sum (dS_m / dd)(nu_m - nu) / sum S_m for a band
// moment d, which moves the weights alone. A blend whose transitions all have intensity 0
// (forbidden, or moments 0) is their plain mean. An intensity of a blend is the sum of its
// transitions' intensities.
void Evaluator::Impl::intensity_or_blend(std::size_t i, bool derivatives) {
  const Observation& o = obs[i];
  const std::vector<Member>& ms = members[i];
  std::vector<MemberValue>& values = member_values[i];
  values.assign(ms.size(), MemberValue());
  const Model::Band& band = model.band;
  std::vector<double> factor(ms.size());  // S = factor M^2
  double total = 0;
  for (std::size_t k = 0; k < ms.size(); ++k) {
    const Member& mb = ms[k];
    const double el = energy_of(mb, false);
    const double nu = energy_of(mb, true) - el;
    const Term& l = terms[static_cast<std::size_t>(mb.lower)];
    const int tau_l = l.match.row - l.label.j;
    const double weight = std::abs(tau_l) % 2 == 0 ? band.gt : band.gt1;
    factor[k] =
        nu > 0
            ? qv::line_intensity_double(band.temperature, band.partition, weight, el, nu, 1.0).slu
            : 0.0;
    values[k].wavenumber = nu;
    values[k].intensity = factor[k] * squared_moment(mb, band.moments.data());
    total += values[k].intensity;
  }
  double mean = 0;
  for (std::size_t k = 0; k < ms.size(); ++k) {
    values[k].weight =
        total > 0 ? values[k].intensity / total : 1.0 / static_cast<double>(ms.size());
    mean += values[k].weight * values[k].wavenumber;
  }
  calc[i] = o.is_intensity ? total : mean;
  if (!derivatives) return;
  const std::size_t nf = free.size();
  double* row = &deriv[i * nf];
  for (std::size_t f = 0; f < nf; ++f) row[f] = 0;
  if (!o.is_intensity)
    for (std::size_t k = 0; k < ms.size(); ++k)
      for (std::size_t f = 0; f < nf; ++f) {
        double d = terms[static_cast<std::size_t>(ms[k].upper)].deriv[f];
        if (ms[k].lower_computed) d -= terms[static_cast<std::size_t>(ms[k].lower)].deriv[f];
        row[f] += values[k].weight * d;
      }
  if (moment_free.empty()) return;
  std::vector<double> d = band.moments;
  double largest = 0;
  for (double x : d) largest = std::max(largest, std::fabs(x));
  for (int f : moment_free) {
    const std::size_t slot = static_cast<std::size_t>(position[static_cast<std::size_t>(f)]);
    const double h = std::max({std::fabs(band.moments[slot]), 1e-3 * largest, 1e-6});
    double ds_total = 0, ds_nu = 0;
    for (std::size_t k = 0; k < ms.size(); ++k) {
      if (factor[k] == 0) continue;
      d[slot] = band.moments[slot] + h;
      const double up = squared_moment(ms[k], d.data());
      d[slot] = band.moments[slot] - h;
      const double down = squared_moment(ms[k], d.data());
      d[slot] = band.moments[slot];
      const double ds = factor[k] * (up - down) / (2 * h);
      ds_total += ds;
      ds_nu += ds * (values[k].wavenumber - mean);
    }
    row[f] = o.is_intensity ? ds_total : (total > 0 ? ds_nu / total : 0.0);
  }
}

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
  // row is kept also when its level is a mixing partner of the previous iteration's one
  // (|overlap| >= 0.3: the two levels exchanged character at an avoided crossing) and
  // holds at least as much of the label's basis function (state, K = Ka) as the
  // continuing one: the label did not jump. A level that only passed by (an unobserved
  // level of another state, or a diverging one, crossing the observed one with almost no
  // coupling: |overlap| near 0) never takes the label: the observed level is followed
  // whichever side of it the other level lies, so that the residuals stay continuous in
  // the constants.
  if (follow && !t.reference.empty()) {
    constexpr double kHalf = 0.70710678118654752;
    constexpr double kPartner = 0.3;
    const double own_overlap =
        std::fabs(dot(t.reference, lv.vectors[static_cast<std::size_t>(row)]));
    if (own_overlap < kHalf) {
      for (std::size_t r = 0; r < lv.energy.size(); ++r)
        if (lv.block[r] == b && std::fabs(dot(t.reference, lv.vectors[r])) > kHalf) {
          if (own_overlap >= kPartner &&
              label_weight(t.label_row) >= label_weight(static_cast<int>(r)))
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
    g.diverged.clear();
    if (check_divergence) {
      const auto& bounds = g.ground ? ground_bounds : upper_bounds;
      const std::size_t per_state = static_cast<std::size_t>(2 * g.j + 1);
      for (std::size_t r = 0; r < g.lv.energy.size() && g.diverged.empty(); ++r) {
        const levels::DivergenceBound& b = bounds[r / per_state];
        if (levels::level_diverges(g.lv.energy[r], g.j, b))
          g.diverged = qv::format(
              "%s, J = %d: a level at %.6g cm-1, below %.6g cm-1",
              g.ground ? "ground state" : ("state " + std::to_string(r / per_state + 1)).c_str(),
              g.j, g.lv.energy[r], b.floor(g.j));
      }
    }
    for (int k : g.terms) match_term(g, terms[static_cast<std::size_t>(k)]);
  }
  if (!derivatives) return;
  if (!g.tables_made) {
    for (int b = 0; b < 4; ++b)
      g.tables[b] = BlockDerivatives(set, g.j, g.lv.blocks[b], g.positions);
    g.buffer.assign(g.positions.size(), 0.0);
    g.tables_made = true;
  }
  bool needed[4] = {false, false, false, false};
  for (int k : g.terms)
    needed[g.lv.block[static_cast<std::size_t>(terms[static_cast<std::size_t>(k)].match.row)] - 1] =
        true;
  for (int b = 0; b < 4; ++b)
    if (needed[b]) g.tables[b].update(set);
  for (int k : g.terms) {
    Term& t = terms[static_cast<std::size_t>(k)];
    t.deriv.assign(free.size(), 0.0);
    const std::size_t row = static_cast<std::size_t>(t.match.row);
    g.tables[g.lv.block[row] - 1].derivatives(g.lv.vectors[row], g.buffer.data());
    for (std::size_t f = 0; f < g.free_here.size(); ++f)
      t.deriv[static_cast<std::size_t>(g.free_here[f])] = g.buffer[f];
  }
}

Evaluator::Evaluator(const Model& start, const Layout& layout, std::vector<Constant> free,
                     std::vector<Observation> obs, int jobs, bool follow, double least_thread_work)
    : impl_(new Impl) {
  Impl& m = *impl_;
  m.model = start;
  m.layout = layout;
  m.free = std::move(free);
  m.obs = std::move(obs);
  m.jobs = std::max(1, jobs);
  m.least_thread_work = least_thread_work;
  m.follow = follow;
  for (const Constant& c : m.free) m.position.push_back(vector_position(layout, c));
  for (std::size_t f = 0; f < m.free.size(); ++f)
    if (m.free[f].is_moment()) m.moment_free.push_back(static_cast<int>(f));
  std::map<std::pair<bool, LevelLabel>, int> index;
  for (const Observation& o : m.obs) {
    m.upper_term.push_back(m.term_of(o.upper.state == 0, o.upper, index));
    // A line whose lower level is observed needs the upper level alone, but for the
    // eigenvector of an intensity or a blend.
    const bool vectors = o.is_intensity || !o.blend.empty();
    const auto member = [&](const LevelLabel& upper, const LevelLabel& lower, bool observed,
                            double value) {
      Member mb;
      mb.upper = m.term_of(false, upper, index);
      mb.lower_computed = !observed;
      mb.lower_value = value;
      if (!observed || vectors) mb.lower = m.term_of(true, lower, index);
      return mb;
    };
    std::vector<Member> ms;
    if (vectors) {
      ms.push_back(member(o.upper, o.lower, o.lower_observed, o.lower_value));
      for (const Transition& t : o.blend)
        ms.push_back(member(t.upper, t.lower, t.lower_observed, t.lower_value));
    }
    m.members.push_back(ms);
    m.lower_term.push_back(o.is_line && !o.lower_observed ? m.term_of(true, o.lower, index) : -1);
  }
  m.member_values.resize(m.obs.size());
  std::map<std::pair<bool, int>, int> group_of;
  for (std::size_t k = 0; k < m.terms.size(); ++k) {
    const auto key = std::make_pair(m.terms[k].ground, m.terms[k].label.j);
    auto it = group_of.find(key);
    if (it == group_of.end()) {
      Group g;
      g.ground = key.first;
      g.j = key.second;
      for (std::size_t f = 0; f < m.free.size(); ++f)
        if (m.free[f].in_levels(g.ground)) {
          g.free_here.push_back(static_cast<int>(f));
          g.positions.push_back(m.position[f]);
        }
      m.groups.push_back(std::move(g));
      it = group_of.emplace(key, static_cast<int>(m.groups.size()) - 1).first;
    }
    m.groups[static_cast<std::size_t>(it->second)].terms.push_back(static_cast<int>(k));
  }
  // Largest J first, so that the threads finish together.
  std::sort(m.groups.begin(), m.groups.end(),
            [](const Group& a, const Group& b) { return a.j > b.j; });
  for (std::size_t k = 0; k < m.groups.size(); ++k)
    for (int t : m.groups[k].terms)
      m.terms[static_cast<std::size_t>(t)].group = static_cast<int>(k);
  m.calc.assign(m.obs.size(), 0.0);
  m.deriv.assign(m.obs.size() * m.free.size(), 0.0);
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
    if (m.check_divergence) {
      try {
        m.upper_bounds = levels::divergence_bounds(m.model.upper);
        m.ground_bounds = levels::divergence_bounds(m.model.ground);
      } catch (const std::exception& e) {
        m.refusal = e.what();
        return false;
      }
    }
  }
  try {
    // At the same p the levels are already there: only the derivatives are new.
    const auto task = [&](int k, int) {
      m.solve_group(m.groups[static_cast<std::size_t>(k)], !same, derivatives);
    };
    const int groups = static_cast<int>(m.groups.size());
    const int most = std::max(1, std::min(m.jobs, groups));
    if (m.least_thread_work <= 0) m.batch_workers[0] = m.batch_workers[1] = most;
    const int kind = derivatives ? 1 : 0;
    const int workers = m.batch_workers[kind];
    if (workers > 1) {
      if (!m.pool || m.pool->workers() < workers)
        m.pool = std::make_unique<cli::WorkerPool>(workers);
      m.pool->run(groups, task);
    } else {
      // The first batches of each kind on this thread alone: their time says how many
      // threads the work of one batch (a new point's levels, or the derivatives at it) can
      // keep busy. The first of a kind is not typical (the derivative matrices are built
      // for the first time); the least time of the next two is the work (a batch held up by
      // other work on the machine takes longer). The results do not depend on the number of
      // threads (each J is computed alone).
      const auto start = std::chrono::steady_clock::now();
      for (int k = 0; k < groups; ++k) task(k, 0);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      int& measured = m.serial_batches[kind];
      if (workers == 0 && measured++ > 0) {
        double& least = m.serial_seconds[kind];
        least = measured == 2 ? seconds : std::min(least, seconds);
        if (measured == 3) {
          // w threads take the batch in about work / w: each one added saves
          // work / (w (w - 1)), and is added while that is at least least_thread_work.
          int w = 1;
          while (w < most && least / (w * (w + 1.0)) >= m.least_thread_work) ++w;
          m.batch_workers[kind] = w;
        }
      }
    }
  } catch (const std::exception& e) {
    m.refusal = e.what();
    return false;
  }
  // A point at which a level of the data's J values diverges (falls below what a rotating
  // molecule can have, levels/divergence.h) is refused: there the labels of the levels no
  // longer mean what they meant, and constants found there predict nothing. A trial step
  // into it is rejected as one that raised chi-square would be.
  for (const Group& g : m.groups)
    if (!g.diverged.empty()) {
      m.refusal = "the levels diverge (" + g.diverged + ")";
      return false;
    }
  for (std::size_t i = 0; i < m.obs.size(); ++i) {
    if (!m.members[i].empty()) {
      m.intensity_or_blend(i, derivatives);
      if (!std::isfinite(m.calc[i])) {
        m.refusal = "a calculated intensity or blend is not a finite number";
        return false;
      }
      continue;
    }
    const Term& u = m.terms[static_cast<std::size_t>(m.upper_term[i])];
    double c = u.match.energy;
    if (m.lower_term[i] >= 0)
      c -= m.terms[static_cast<std::size_t>(m.lower_term[i])].match.energy;
    else if (m.obs[i].lower_observed)
      c -= m.obs[i].lower_value;
    m.calc[i] = c;
    if (!std::isfinite(c)) {
      m.refusal = "a calculated level is not a finite number";
      return false;
    }
  }
  if (derivatives) {
    for (std::size_t i = 0; i < m.obs.size(); ++i)
      for (std::size_t f = 0; f < nf && m.members[i].empty(); ++f) {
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
const std::vector<MemberValue>& Evaluator::members(std::size_t i) const {
  return impl_->member_values[i];
}
const std::string& Evaluator::refusal() const { return impl_->refusal; }
void Evaluator::refuse_divergent(bool refuse) {
  impl_->check_divergence = refuse;
  impl_->valid = false;
}
const std::vector<Observation>& Evaluator::observations() const { return impl_->obs; }
const Model& Evaluator::model() const { return impl_->model; }

// ---------------------------------------------------------------------------------
// The fit

namespace {

// Residual of one observation, (obs - calc) / sigma, and its derivatives; every
// observation reads the shared evaluator, which computes all levels once per point.
// The free constants p_k as Ceres sees them: u_k = p_k / scale_k.
struct Scaled {
  std::vector<double> scale;
  std::vector<double> p;  // the constants of the last u
  const double* constants(const double* u) {
    for (std::size_t k = 0; k < scale.size(); ++k) p[k] = scale[k] * u[k];
    return p.data();
  }
};

class ObservationCost : public ceres::CostFunction {
 public:
  ObservationCost(Evaluator& ev, Scaled& scaled, std::size_t i) : ev_(ev), scaled_(scaled), i_(i) {
    set_num_residuals(1);
    mutable_parameter_block_sizes()->push_back(static_cast<int>(ev.free_count()));
  }
  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    const bool want = jacobians != nullptr && jacobians[0] != nullptr;
    if (!ev_.evaluate(scaled_.constants(parameters[0]), want)) return false;
    const Observation& o = ev_.observations()[i_];
    residuals[0] = (o.value - ev_.calc(i_)) / o.sigma;
    if (want)
      for (std::size_t k = 0; k < ev_.free_count(); ++k)
        jacobians[0][k] = -ev_.derivative(i_, k) * scaled_.scale[k] / o.sigma;
    return true;
  }

 private:
  Evaluator& ev_;
  Scaled& scaled_;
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
        if (use_[i] && !ev_.observations()[i].is_intensity) {
          const double r = ev_.observations()[i].value - ev_.calc(i);
          sum += r * r;
          ++n;
        }
      rms_ = n ? std::sqrt(sum / n) : 0.0;
    }
    if (fn_) fn_(s.iteration, 2 * s.cost, rms_, s.trust_region_radius);
    return ceres::SOLVER_CONTINUE;
  }

 private:
  const Evaluator& ev_;
  const std::vector<bool>& use_;
  const std::function<void(int, double, double, double)>& fn_;
  double rms_ = 0;
};

}  // namespace

void check_levels_computable(const Model& start, const std::vector<Observation>& obs) {
  for (const Observation& b : obs) {
    const auto check = [&](const levels::StateSet& set, int j, const char* which) {
      const std::string why = levels::levels_refusal(set, j);
      if (!why.empty())
        throw qv::Fatal(b.file + ":" + std::to_string(b.line) + ": the " + which +
                        " levels of J = " + std::to_string(j) + " cannot be computed: " + why);
    };
    if (b.upper.state == 0)
      check(start.ground, b.upper.j, "ground-state");
    else
      check(start.upper, b.upper.j, "upper-state");
    if (b.is_line) check(start.ground, b.lower.j, "ground-state");
    for (const Transition& t : b.blend) {
      check(start.upper, t.upper.j, "upper-state");
      check(start.ground, t.lower.j, "ground-state");
    }
  }
}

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

  Evaluator ev(start, layout, free, obs, options.jobs, options.follow, options.least_thread_work);
  ev.refuse_divergent(options.refuse_divergent);
  if (!ev.evaluate(p.data(), true))
    throw qv::Fatal("the levels of the start constants cannot be computed: " + ev.refusal());

  std::unique_ptr<ceres::LossFunction> loss;
  if (options.loss == "huber") loss = std::make_unique<ceres::HuberLoss>(options.loss_scale);
  if (options.loss == "cauchy") loss = std::make_unique<ceres::CauchyLoss>(options.loss_scale);

  ceres::Problem::Options po;
  po.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  po.cost_function_ownership = ceres::TAKE_OWNERSHIP;
  ceres::Problem problem(po);
  Scaled scaled;
  scaled.scale.assign(nf, 1.0);
  scaled.p.assign(nf, 0.0);
  // Each constant in units of its effect on the data at the start: a unit step moves the
  // most sensitive calculated value by 1 cm-1 (its derivative's largest magnitude), so
  // that the trust region and the step tolerance speak of the levels, not of the sizes
  // of the constants (a step of 1e-14 in pJ, of about that size itself, moves levels of
  // J = 20 by a tenth of a cm-1). Ceres' column scaling works on top of it.
  for (std::size_t k = 0; k < nf; ++k) {
    double big = 0;
    for (std::size_t i = 0; i < obs.size(); ++i)
      if (use[i]) big = std::max(big, std::fabs(ev.derivative(i, k)));
    if (big > 0 && std::isfinite(big)) scaled.scale[k] = 1.0 / big;
  }
  std::vector<double> u(nf);
  for (std::size_t k = 0; k < nf; ++k) u[k] = p[k] / scaled.scale[k];
  for (std::size_t i = 0; i < obs.size(); ++i)
    if (use[i]) problem.AddResidualBlock(new ObservationCost(ev, scaled, i), loss.get(), u.data());

  // The trust-region method of Ceres Solver with the subspace dogleg step (Byrd, Schnabel
  // and Shultz, "Approximate solution of the trust region problem by minimization over
  // two-dimensional subspaces", Math. Programming 40 (1988) 247): the Gauss-Newton step
  // and the gradient span the plane in which the model is minimised within the trust
  // region; dense QR for the Gauss-Newton step on the Jacobian scaled to unit columns;
  // only steps that lower chi^2 are taken. Chosen by measurement on fits of real water
  // levels and lines (docs/qvfit.md, "Method"): Levenberg-Marquardt reached the same
  // minima in 1.5 to 4 times the iterations where it converged at all, and stalled in the
  // G-function fit of (010) with beta free; the traditional dogleg stopped short of the
  // minimum of one fit; non-monotonic steps cost iterations in every case. Convergence
  // when the relative decrease of chi^2 in a step falls below 1e-12, the step below 1e-12
  // of the scaled constants (a step that moves no level by more than about 1e-8 cm-1),
  // or the gradient below 1e-14. One Ceres thread: the evaluator has its own.
  ceres::Solver::Options so;
  so.minimizer_type = ceres::TRUST_REGION;
  so.trust_region_strategy_type = ceres::DOGLEG;
  so.dogleg_type = ceres::SUBSPACE_DOGLEG;
  so.linear_solver_type = ceres::DENSE_QR;
  so.jacobi_scaling = true;
  so.max_num_iterations = options.max_iterations;
  so.function_tolerance = 1e-12;
  so.parameter_tolerance = 1e-12;
  so.gradient_tolerance = 1e-14;
  so.num_threads = 1;
  so.logging_type = ceres::SILENT;
  so.minimizer_progress_to_stdout = false;
  Progress progress(ev, use, options.progress);
  so.callbacks.push_back(&progress);
  so.update_state_every_iteration = false;
  ceres::Solver::Summary summary;
  ceres::Solve(so, &problem, &summary);
  for (std::size_t k = 0; k < nf; ++k) p[k] = scaled.scale[k] * u[k];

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
  double sum = 0, relative = 0;
  int positions = 0;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    res.calc.push_back(ev.calc(i));
    res.upper.push_back(ev.upper_match(i));
    res.lower.push_back(ev.lower_match(i));
    res.members.push_back(ev.members(i));
    if (!use[i]) continue;
    const double r = obs[i].value - ev.calc(i);
    if (obs[i].is_intensity) {
      relative += (r / obs[i].value) * (r / obs[i].value);
      ++res.intensities;
    } else {
      sum += r * r;
      ++positions;
    }
    res.chi2 += (r / obs[i].sigma) * (r / obs[i].sigma);
    ++res.data;
  }
  res.rms = positions ? std::sqrt(sum / positions) : 0;
  res.intensity_rms = res.intensities ? std::sqrt(relative / res.intensities) : 0;
  // The weight each datum has at the solution: 1 in least squares; with a robust loss
  // rho of the squared weighted residual, rho(r^2), the weight of iteratively reweighted
  // least squares, w = rho'(r^2) (Huber: 1 within the scale, scale/|r| beyond it; Cauchy:
  // 1 / (1 + r^2 / scale^2)), with psi = w r and psi' = d psi / d r. The statistics are
  // those of the M-estimator (P. J. Huber, Robust Statistics, Wiley 1981, sec. 7.6, its
  // covariance with the weights of the solution; P. W. Holland and R. E. Welsch, Commun.
  // Statist. A 6 (1977) 813, for the weighted form):
  //   s^2 = [sum psi^2 / (sum w - M)] / kappa,    C = eta s^2 (J^T W J)^-1,
  // kappa = E[psi^2] / E[w] and eta = E[psi^2] E[w] / E[psi']^2, the expectations
  // over a standard normal residual: s is consistent (the s of least squares) for normal
  // errors, and C the M-estimator's asymptotic covariance sigma^2 E[psi^2] / E[psi']^2
  // (J^T J)^-1 there. The points the loss set aside (w near 0, psi^2 bounded) add almost
  // nothing to either: s describes the data the loss kept, not the outliers' scatter.
  // Without a loss, w = 1, psi = r, kappa = eta = 1: s^2 = chi^2 / (N - M).
  res.weight.assign(obs.size(), 0.0);
  double psi2 = 0, effective = 0, weighted = 0;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    if (!use[i]) continue;
    const double r = (obs[i].value - ev.calc(i)) / obs[i].sigma;
    double w = 1;
    if (loss) {
      double rho[3];
      loss->Evaluate(r * r, rho);
      w = rho[1];
    }
    res.weight[i] = w;
    psi2 += (w * r) * (w * r);
    weighted += w * r * r;
    effective += w;
  }
  res.effective_data = effective;
  res.weighted_chi2 = weighted;
  double kappa = 1, eta = 1;
  if (loss) {
    // E[f(r)] over r ~ N(0, 1) by Simpson's rule on [-12, 12].
    constexpr int kSteps = 24000;
    constexpr double kHalfWidth = 12;
    double e_w = 0, e_psi2 = 0, e_dpsi = 0;
    for (int k = 0; k <= kSteps; ++k) {
      const double r = -kHalfWidth + 2 * kHalfWidth * k / kSteps;
      const double simpson = (k == 0 || k == kSteps) ? 1 : (k % 2 ? 4 : 2);
      const double phi = std::exp(-0.5 * r * r) * 0.3989422804014327;
      double rho[3];
      loss->Evaluate(r * r, rho);
      const double f = simpson * phi * (2 * kHalfWidth / kSteps) / 3;
      e_w += f * rho[1];
      e_psi2 += f * rho[1] * rho[1] * r * r;
      e_dpsi += f * (rho[1] + 2 * r * r * rho[2]);
    }
    kappa = e_psi2 / e_w;
    eta = e_psi2 * e_w / (e_dpsi * e_dpsi);
  }
  const double dof = effective - static_cast<double>(nf);
  res.sdev = dof > 0 ? std::sqrt((loss ? psi2 : res.chi2) / dof / kappa) : 0;
  if (!std::isfinite(res.chi2)) {
    res.converged = false;
    res.reason = "the fit diverged (chi-square is not finite)";
  }

  // Covariance by the SVD of the weighted Jacobian J (rows sqrt(w) (d calc / d p) /
  // sigma), its columns scaled to unit norm: J D^-1 = U S V^T, C = s^2 D^-1 V S^-2 V^T D^-1.
  Eigen::MatrixXd jac(res.data, static_cast<Eigen::Index>(nf));
  for (std::size_t i = 0, row = 0; i < obs.size(); ++i) {
    if (!use[i]) continue;
    const double rw = std::sqrt(res.weight[i]);
    for (std::size_t k = 0; k < nf; ++k)
      jac(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(k)) =
          rw * ev.derivative(i, k) / obs[i].sigma;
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
  const double s2 = eta * res.sdev * res.sdev;
  res.error.assign(nf, 0.0);
  res.correlation.assign(nf * nf, 0.0);
  res.covariance.assign(nf * nf, 0.0);
  for (std::size_t a = 0; a < nf; ++a) {
    const auto ia = static_cast<Eigen::Index>(a);
    res.error[a] = scale(ia) > 0 ? std::sqrt(cov(ia, ia) * s2) / scale(ia) : 0;
    for (std::size_t b = 0; b < nf; ++b) {
      const auto ib = static_cast<Eigen::Index>(b);
      const double den = std::sqrt(cov(ia, ia) * cov(ib, ib));
      res.correlation[a * nf + b] = den > 0 ? cov(ia, ib) / den : (a == b ? 1 : 0);
      if (scale(ia) > 0 && scale(ib) > 0)
        res.covariance[a * nf + b] = cov(ia, ib) * s2 / (scale(ia) * scale(ib));
    }
  }
  res.calc_sigma.assign(obs.size(), 0.0);
  for (std::size_t i = 0; i < obs.size(); ++i) {
    double s = 0;
    for (std::size_t a = 0; a < nf; ++a)
      for (std::size_t b = 0; b < nf; ++b)
        s += ev.derivative(i, a) * res.covariance[a * nf + b] * ev.derivative(i, b);
    res.calc_sigma[i] = std::sqrt(std::max(0.0, s));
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
