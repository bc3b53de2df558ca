// Uncertainties of predicted levels and lines from the covariance of fitted constants:
// sigma^2 = g^T C g, with g the gradient of the level (or of the line, the upper level's
// less the lower level's) by the fitted constants, from the Hellmann-Feynman theorem
// (dE/dp = psi^T (dH/dp) psi), and C their covariance (the covariance file of qvfit). The
// first-order propagation of the fit's errors: right while the levels are close to linear
// in the constants over their errors.
#pragma once

#include <map>
#include <vector>

#include "band/band.h"
#include "fit/constants.h"
#include "fit/covariance.h"
#include "fit/fit.h"
#include "levels/engine.h"

namespace fit {

// The gradients of the rows of lv (the levels of one J computed from `set` with their
// eigenvectors: the upper states when `ground` is false, else the ground state) by the
// covariance's constants, in their order: dE/dp_k, 0 for the constants of the other
// calculation. One vector of c.constants.size() values per row.
std::vector<std::vector<double>> level_gradients(const levels::StateSet& set, bool ground,
                                                 const levels::Levels& lv, const Layout& layout,
                                                 const Covariance& c);

// sqrt(g^T C g) for a gradient g by the covariance's constants, cm-1.
double predicted_sigma(const std::vector<double>& g, const Covariance& c);

// The gradients of every level of some J values, computed once (on threads) and then read
// from any thread: the uncertainties of the lines and levels of a band run as they come.
class PredictionGradients {
 public:
  // The levels of upper J values `upper_j` and ground-state J values `ground_j`, from the
  // constants of `model` by the double-precision engine on up to `jobs` threads. Requires
  // those levels to be computable from the model.
  PredictionGradients(const Model& model, const Layout& layout, const Covariance& c,
                      const std::vector<int>& upper_j, const std::vector<int>& ground_j, int jobs);
  // sigma of an upper level (state from 1), of a ground-state level, and of a line (its
  // upper level less its lower level), cm-1; 0 for a level of a J not computed.
  double upper_sigma(int state, int j, int ka, int kc) const;
  double ground_sigma(int j, int ka, int kc) const;
  double line_sigma(const band::Line& line) const;

 private:
  const std::vector<double>* gradient(bool ground, int state, int j, int ka, int kc) const;
  Covariance covariance_;
  std::map<int, std::vector<std::vector<double>>> upper_, ground_;
};

// The constants of the covariance file whose values are not those of `model` (relative
// difference above 1e-12; 1e-7 for a band moment, which the band file holds in single
// precision): the file is of another fit than the parameter files, and the
// uncertainties it gives are those of its fit. Their choice names ("1:A"); empty when all
// agree.
std::vector<std::string> covariance_mismatches(const Model& model, const Layout& layout,
                                               const Covariance& c);

}  // namespace fit
