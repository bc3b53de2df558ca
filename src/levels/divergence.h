// Divergence of the effective Hamiltonian's power series. The Watson expansion in powers
// of J(J + 1) and K^2 is asymptotic: past some J the highest retained terms win and the
// levels fall without bound (to -1e6 cm-1 for the water examples near J = 55); long before
// they fall below the levels of J = 0 they fall below any energy a rotating molecule can
// have. The test here catches both: a level counts as divergent when it is not a finite
// number, or when it lies below
//     E0(v) + (Cmin(v) / 2) J(J + 1) - 100 cm-1,
// E0(v) the level of J = 0 of its vibrational state v and Cmin(v) the smallest of that
// state's rotational constants A, B, C. A rigid asymmetric rotor's levels of J lie at or
// above Cmin J(J + 1) (its lowest level tends to Cmin J(J + 1) from above as the rotor
// becomes an oblate top; Gordy & Cook, Microwave Molecular Spectra, 1984, ch. 7); centrifugal
// distortion lowers real levels by far less than half of that (the lowest (000) levels of
// H2(16)O in HITRAN stand 1.28 Cmin J(J + 1) above the ground state at J = 1, 1.04 at
// J = 20, falling slowly), and the 100 cm-1 margin covers the shifts of resonances at low
// J, where the rigid part is small. A state whose rotational constants are not all positive keeps
// only the margin below its level of J = 0. These functions read nothing but their arguments.
#pragma once

#include <string>
#include <vector>

#include "levels/engine.h"
#include "levels/kwan.h"

namespace levels {

// The margin below a state's rotational floor, cm-1.
constexpr double kDivergenceMargin = 100.0;

// What the test needs of one vibrational state.
struct DivergenceBound {
  double j0 = 0;         // the state's level of J = 0, cm-1
  double half_cmin = 0;  // half its smallest rotational constant, cm-1 (0 when not all > 0)
  // The least energy a level of J of this state may have, cm-1.
  double floor(int j) const {
    return j0 + half_cmin * static_cast<double>(j) * static_cast<double>(j + 1) - kDivergenceMargin;
  }
};

// True when a level of energy `energy` (cm-1) and rotational quantum number j of the state
// with bound `b` is not finite or lies below b.floor(j).
bool level_diverges(double energy, int j, const DivergenceBound& b);

// The bounds of the nva + nvb states of a parameter vector x (in the layout of the
// upper-state file: constant i of state v at i nv + v - 1; A, B, C are constants 1, 2, 3),
// with their levels of J = 0 computed by kwan in the caller's level table (e: kRows
// energies; vec: the eigenvectors, of which rows from dirty_rows on are +0), whose first rows
// it overwrites. The inputs must be ones kwan accepts (kwan_refusal empty), else kwan's
// qv::Fatal propagates. The ground state is nva = 1, nvb = 0, model 1.
std::vector<DivergenceBound> divergence_bounds(int model, int nva, int nvb, const double* x,
                                               int numb_diag, int numb_res, double* e,
                                               float (*vec)[kComp], int dirty_rows);
// The same in tables of its own.
std::vector<DivergenceBound> divergence_bounds(int model, int nva, int nvb, const double* x,
                                               int numb_diag, int numb_res);
// The same by the double-precision engine (levels of J = 0 from compute_levels).
std::vector<DivergenceBound> divergence_bounds(const StateSet& set);
// The bounds of nv states whose levels of J = 0 are j0[0 .. nv - 1], with the constants of x.
std::vector<DivergenceBound> divergence_bounds_of(const double* j0, const double* x, int nv,
                                                  int numb_diag);

// The divergence of one level in words, for the messages of the programs:
//   "energy E cm-1 is not a finite number" or
//   "energy E cm-1 lies below F cm-1, the least a level of J = j of its state can have
//    (its level of J = 0, E0 cm-1, + Cmin/2 J(J + 1) - 100 cm-1, Cmin = C cm-1)"
std::string divergence_words(double energy, int j, const DivergenceBound& b);

}  // namespace levels
