// Matrix elements of the rotation-vibration Hamiltonian of one J in the Wang basis:
// Watson's A-reduced Hamiltonian in the I^r representation for each vibrational state,
// Fermi-type (Delta K = 0, +-2) and Coriolis-type (Delta K = +-1) couplings between
// states, in the models "Watson", "Pade-Borel" and "G-functions". The one source of
// these formulas for both level engines: the single-precision engine rounds each element
// to float (matelk), the double-precision engine keeps it.
#pragma once

namespace levels {

// Everything an element of J depends on, passed explicitly.
struct ElementInputs {
  int model = 1;              // 1 Watson, 2 Pade-Borel, 3 G-functions
  int j = 0;                  // rotational quantum number
  double f = 0.0;             // J(J+1)
  const double* F = nullptr;  // F[i] = (J(J+1))^i, i = 0..5 at least
  int nva = 0, nvb = 0;       // a-states and b-states; states 1..nvb are the b-states
  int numb_diag = 0;          // constants per state (indices from 39 on are not read)
  int numb_res = 0;           // constants per pair of states (offsets from 9 on unread)
  const double* x = nullptr;  // parameter vector in the layout of the upper-state file
};

// Element <v,k| H |vs,ks> in double precision, in the units of the constants (cm-1):
// k, ks >= 0 are the K of the Wang functions of states v and vs (from 1, vs <= v), zi the
// Wang sign of the row state's function. Zero where no term of the Hamiltonian couples
// the pair (|k - ks| > 2, or a pair of states whose coupling type has no such Delta K).
// Requires numb_diag in 0..50 and, in the G-functions model, 1 + beta K^2 >= 0.
double hamiltonian_element(const ElementInputs& in, int v, int k, int vs, int ks, int zi);

// Derivatives of the same-state element <v,k| H |v,ks> (ks = k or k +- 2) by constants of
// state v in which it is linear (every constant of the Watson model, every one but beta of
// the G-function model, the term value of the Pade-Borel model): out[n] is the element of
// a state whose constants are all 0 but constant indices[n] (0..37), which is 1, and beta,
// which keeps its value - bit for bit what hamiltonian_element gives for such a state. 0
// for an index outside 0..37. The work that does not depend on the constants (G(K), the
// roots) is done once for all of them.
void same_state_derivatives(const ElementInputs& in, int v, int k, int ks, int zi,
                            const int* indices, int count, double* out);

// K offset and Wang sign of the a-states (ma, ga) and of the b-states (mb, gb) in
// symmetry block 1..4 of J: the functions of a state with offset m are K = 2i - m,
// i = 1..(J + m)/2.
void block_offsets(int j, int block, int& ma, int& ga, int& mb, int& gb);

// Pade-Borel sum ff of the series c0 + c1 + c2 with Borel exponent beta, the
// auxiliary function fz = F_beta(z) and its derivative gz. Writes nothing when
// c2 < 1e-20.
void fzgz1(double c0, double c1, double c2, int beta, double& ff, double& fz, double& gz);

// Number of functions (J + m)/2 of a state with K offset m in a block of J.
inline int block_functions(int j, int m) {
  return static_cast<int>((static_cast<long long>(j) + m) / 2);
}

}  // namespace levels
