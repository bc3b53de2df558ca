// Derivative matrices dH/dp of the free constants of a fit in the symmetry blocks of one
// J, kept flat on the elements each constant enters, and the Hellmann-Feynman
// derivatives of the levels from them. Internal to the fit.
#pragma once

#include <cstddef>
#include <vector>

#include "levels/engine.h"

namespace fit {

// Whether every element of the set's blocks is linear in the value at `position` of its
// parameter vector: every constant of the Watson model, every constant but beta of the
// G-function model, the term values and the pair constants of the Pade-Borel model.
bool is_linear(const levels::StateSet& set, int position);

// dH/dp for the values at `positions` of a set's parameter vector, in one symmetry block
// of J. A constant of state v enters only the elements between functions of v, a pair
// constant of (v, vs) only those between v and vs; each constant keeps the values of
// those elements with |Delta K| <= 2 (the others are zero), in one flat array. dH/dp is
// the block matrix of a set in which the constant is 1 and every other constant 0 where
// the elements are linear in it (beta kept in the G-function model, on which the powers of
// G(K) depend), the central difference of the elements at p +- h elsewhere (h = 1e-4 |p|,
// or 1e-6 at p = 0, smaller where p +- h would leave the model's domain; differences of
// the matrix elements, not of the eigenvalues).
class BlockDerivatives {
 public:
  BlockDerivatives() = default;
  // For the sets of the shape of `set` (model, counts) and the constants at `positions`.
  BlockDerivatives(const levels::StateSet& set, int j, const levels::Block& block,
                   const std::vector<int>& positions);

  // Brings dH/dp up to date with the constants of `set` (of the shape given to the
  // constructor). A linear constant's matrix is built once and again only when beta of
  // its state changes (G-function model; the pair elements do not depend on beta); a
  // non-linear one's at every call.
  void update(const levels::StateSet& set);

  // psi^T (dH/dp_k) psi for each constant k (in the order of the positions) into out[k],
  // for an eigenvector psi of the block (components in the order of its basis).
  void derivatives(const std::vector<double>& psi, double* out) const;

 private:
  int j_ = 0;
  levels::Block block_;
  std::vector<int> positions_;
  std::vector<int> a_, b_;           // element positions, a <= b, grouped by pair of states
  std::vector<std::size_t> from_;    // per constant: its first element ...
  std::vector<std::size_t> to_;      // ... and one past its last
  std::vector<std::size_t> offset_;  // per constant: where its values begin
  std::vector<double> values_;       // dH/dp of each constant on its elements
  std::vector<bool> linear_, built_;
  std::vector<double> built_beta_;  // beta of the constant's state when built
  levels::StateSet unit_, shifted_;
  std::vector<std::size_t> batch_;
  std::vector<int> indices_;
  std::vector<double> scratch_;
};

}  // namespace fit
