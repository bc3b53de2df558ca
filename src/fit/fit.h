// Weighted least-squares fit of the constants of interacting vibrational states to
// observed term values and lines, by a trust-region method (Ceres Solver), with the
// derivatives of the levels by the Hellmann-Feynman theorem and the observed levels
// followed by their eigenvectors from one iteration to the next.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "driver/band_system.h"
#include "fit/constants.h"
#include "fit/observations.h"
#include "levels/engine.h"

namespace fit {

// The two level calculations of a fit: the upper states (the configured model, the
// upper-state vector) and the ground state (one a-state: Watson with the first numb_diag
// values of the ground-state vector, or the model and count of Layout::ground_model and
// ground_diag). Energies in cm-1.
struct Model {
  levels::StateSet upper;
  levels::StateSet ground;
  // What the line intensities read (intensity observations and the weights of blends):
  // the band file's moment table, 16 slots a band (debye), temperature (K), partition sum,
  // the weights of the lower levels of even and odd |tau''| and the molecule type
  // (1 for CS). The intensity of a line is that of qvband's double engine
  // (qv::line_intensity_double): cm-2 atm-1 at this temperature.
  struct Band {
    std::vector<double> moments;
    double temperature = 296, partition = 1, gt = 1, gt1 = 1;
    int sym_type = 0;
  } band;
};

// The model of the counts and vectors read from the parameter files. `ground` holds the
// ground-state file's values (33 of them, or fewer).
Model make_model(const Layout& layout, const std::vector<double>& upper,
                 const std::vector<double>& ground);

// The layout and the model of a band system's files (the ground state's first
// qv::kX0Read values, as the readers give them).
Layout layout_of(const qv::BandSystem& st);
Model model_of(const qv::BandSystem& st, const Layout& layout);

// Throws qv::Fatal "FILE:LINE: the upper-state levels of J = N cannot be computed: REASON"
// (or ground-state) for the first observation whose levels the engine refuses to compute
// from the model's constants (levels::levels_refusal).
void check_levels_computable(const Model& model, const std::vector<Observation>& obs);

// The value of a constant in the model.
double constant_value(const Model& m, const Layout& layout, const Constant& c);
void set_constant(Model& m, const Layout& layout, const Constant& c, double value);

// One transition of an intensity or a blend at the point of the last evaluation: its
// wavenumber (cm-1), intensity (cm-2 atm-1 at the band file's temperature) and, in a
// blend of lines, its weight (its share of the blend's intensity).
struct MemberValue {
  double wavenumber = 0, intensity = 0, weight = 0;
};

// One level of a calculation matched to an observed label.
struct MatchedLevel {
  double energy = 0;      // cm-1
  int row = -1;           // row of the level table that holds it
  int label_row = -1;     // row that the label names
  bool followed = false;  // row != label_row: the level that continues the previous
                          // iteration's eigenvector sits elsewhere
  std::string note;       // why the label and the eigenvector disagree; empty if they agree
};

// Observed minus calculated levels and lines, and their derivatives, at given values of
// the free constants. Holds the eigenvectors of the levels matched at the last accepted
// point (the last evaluation with derivatives), which the next evaluations follow.
// Levels of different J are computed on up to `jobs` threads, as many as shorten a batch
// by `least_thread_work` seconds each (see FitOptions).
class Evaluator {
 public:
  Evaluator(const Model& start, const Layout& layout, std::vector<Constant> free,
            std::vector<Observation> obs, int jobs, bool follow, double least_thread_work = 0);
  ~Evaluator();
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Calculated values (cm-1) of every observation at free values p (in the order of the
  // free constants) and, with derivatives, d calc / d p. False when the engine refuses
  // the constants (the reason in refusal()). Repeated calls at the same p reuse the
  // levels. An evaluation with derivatives makes its levels the reference for the
  // following ones.
  bool evaluate(const double* p, bool derivatives);

  std::size_t size() const;                               // observations
  std::size_t free_count() const;                         // free constants
  double calc(std::size_t i) const;                       // cm-1
  double derivative(std::size_t i, std::size_t k) const;  // d calc_i / d p_k
  // Levels matched to observation i: the level itself, or the upper and lower level of
  // a line.
  const MatchedLevel& upper_match(std::size_t i) const;
  const MatchedLevel& lower_match(std::size_t i) const;
  // The transitions of observation i when it is an intensity or a blend (the first, then
  // those of Observation::blend); empty for the others.
  const std::vector<MemberValue>& members(std::size_t i) const;
  const std::string& refusal() const;
  // Whether a point at which a level of the data's J values diverges (levels/divergence.h)
  // is refused (the default) or computed like any other.
  void refuse_divergent(bool refuse);
  const std::vector<Observation>& observations() const;
  // The model at the free values of the last evaluation.
  const Model& model() const;

  struct Impl;

 private:
  Impl* impl_;
};

// Hellmann-Feynman derivatives of every level of J: dE_r / dp = psi_r^T (dH/dp) psi_r
// for the constant c (cm-1 per unit of c). dH/dp is the block matrix of a set in which
// only c is 1 where the elements are linear in c (every constant of the Watson model,
// every constant but beta of the G-function model, the term value and the pair
// constants of the Pade-Borel model), and the central difference of the block matrices
// at c +- h elsewhere (h = 1e-4 |c|, or 1e-6 for c = 0). `levels` must have been
// computed from `set` with eigenvectors. Returns one derivative per row.
std::vector<double> level_derivatives(const levels::StateSet& set, const levels::Levels& lv,
                                      int position);

struct FitOptions {
  int jobs = 1;  // threads at most
  // Seconds by which each thread added to a batch of one evaluation (the levels of a new
  // point, or the derivatives at it) must shorten it at least, as the first batches of
  // each kind measure their work: w threads take a batch of work t in about t / w, so the
  // w-th saves t / (w (w - 1)); fewer threads run where the work is too small to share,
  // none beside the caller's where one would not pay (0: `jobs` threads always). Waking a
  // thread for a batch and putting it back to sleep costs about 0.1 ms of CPU on a shared
  // virtual machine: the (010) fit of bench/bench_fit.cpp (levels 0.17 ms a batch,
  // derivatives 0.4) took 1.35 times the CPU of one thread on three.
  double least_thread_work = 1e-4;
  int max_iterations = 200;
  std::string loss;       // "", "huber" or "cauchy"
  double loss_scale = 1;  // in units of the weighted residual (residual / sigma)
  bool follow = true;     // follow the eigenvectors (else: always the labelled row)
  // Refuse constants at which a level of the data's J values diverges (below what a
  // rotating molecule can have, levels/divergence.h): a step there is rejected.
  bool refuse_divergent = true;
  std::vector<bool> use;  // observations that enter the fit (empty: all)
  // Called after each iteration: number, chi-square (sum of (residual/sigma)^2),
  // unweighted rms (cm-1), trust-region radius (in the scaled constants).
  std::function<void(int, double, double, double)> progress;
};

struct IllDetermined {
  std::string what;  // "singular value 3.2e-11: state 1 A (0.71), state 1 B (-0.70)"
  int worst = -1;    // free constant with the largest share of the direction
};

struct FitResult {
  std::vector<Constant> free;
  std::vector<double> start, value, error;  // per free constant; error: standard error
  std::vector<double> correlation;          // free x free, row-major
  std::vector<double> covariance;           // free x free, row-major, units of the constants
  // Singular values of the column-scaled weighted Jacobian, largest first; their ratio is
  // the condition number of the fit.
  std::vector<double> singular;
  std::vector<IllDetermined> ill;           // near-singular directions, |r| > 0.999 pairs
  std::vector<double> calc;                 // per observation, cm-1
  // Per observation: the uncertainty of its calculated value from the covariance,
  // sqrt(g^T C g) with g its row of the Jacobian (the Hellmann-Feynman gradient of a level
  // or line), in the unit of the observation.
  std::vector<double> calc_sigma;
  std::vector<MatchedLevel> upper, lower;   // per observation
  std::vector<std::vector<MemberValue>> members;  // per observation (Evaluator::members)
  std::vector<bool> used;                   // per observation
  int iterations = 0;
  bool converged = false;
  std::string reason;  // convergence reason or why the fit stopped
  double chi2 = 0;     // sum over the used data of (residual / sigma)^2
  double rms = 0;      // unweighted rms of the residuals of the used positions, cm-1
  int intensities = 0;       // used intensity observations
  double intensity_rms = 0;  // rms of their relative residuals (obs - calc) / obs
  // Weighted standard deviation sqrt(chi2 / (N - M)); with a robust loss, that of the
  // M-estimator from the weights at the solution, consistent for normal errors (the
  // formula in run_fit).
  double sdev = 0;
  std::vector<double> weight;  // per observation: its weight at the solution (0 unused)
  double weighted_chi2 = 0;    // sum of weight (residual / sigma)^2
  double effective_data = 0;   // sum of the weights: N in least squares
  int data = 0;        // N, used observations
  Model fitted;
};

// Fits the free constants of `start` to the observations. Sets OpenBLAS, when it is the
// LAPACK in use, to one thread for the rest of the process (levels::use_one_blas_thread;
// the same digits with any OpenBLAS thread count, and the fit's own threads work on
// different J). Requires a non-empty free list
// and at least as many used data as free constants (the caller checks both). Throws
// std::invalid_argument when the start constants cannot be computed.
FitResult run_fit(const Model& start, const Layout& layout, const std::vector<Constant>& free,
                  const std::vector<Observation>& obs, const FitOptions& options);

}  // namespace fit
