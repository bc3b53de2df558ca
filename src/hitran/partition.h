// The total internal partition function of the band system from its own levels:
//
//   Q(T) = Q_rot(T) Q_vib(T),
//   Q_rot(T) = sum over the ground-state levels (J, Ka, Kc) of
//              g_ns(Ka, Kc) (2J + 1) exp(-c2 (E - E0)/T),
//   Q_vib(T) = 1 + sum over the upper states v of exp(-c2 (G_v - E0)/T),
//
// E the levels of the ground state that the double-precision engine computes (the
// Watson model with the ground-state constants, as the line list's lower levels), E0 the
// lowest level of J = 0 of the ground state (the level 0_00 from which the database
// counts E''), G_v the level of J = 0 of upper state v (its vibrational term value, with
// the resonances of the upper states included), c2 = hitran::kC2. This is the product
// approximation of rotation and vibration, the rotational energy of every state taken as
// that of the ground state; the reference values of the database, TIPS-2017 (R. R.
// Gamache et al., JQSRT 203 (2017) 70-87), sum every level of the molecule instead. Only
// the states of the band file enter Q_vib: a band system that leaves out a low state (the
// (010) of water beside the triad) gives a Q that is low by that state's term,
// exp(-c2 1594.75/296) = 4.3e-4 relative at 296 K.
//
// The rotational sum runs over J = 0, 1, ... until a whole shell of J, with every level
// at the largest spin weight, adds less than `tolerance` (1e-12) of the sum so far. The
// Watson series is asymptotic: past some J its levels fall without bound
// (levels/divergence.h). When such a level appears before the sum has converged at some
// temperature, the sum is refused.
//
// The levels come from levels::compute_levels: a program calls levels::use_one_blas_thread
// first, so that the last digits do not depend on the machine. The functions read only
// their arguments; calls on different threads may overlap.
#pragma once

#include <vector>

#include "driver/band_system.h"
#include "levels/engine.h"

namespace hitran {

// Nuclear-spin statistical weights of the rotational levels by their symmetry in the
// rotational subgroup of an asymmetric top: the parities of Ka and Kc (e even, o odd).
// Water, H2S and other C2v molecules whose C2 axis is the b axis: 1 for Ka + Kc even
// (ee, oo), 3 for Ka + Kc odd (eo, oe) in the ground vibrational state.
struct SpinWeights {
  double ee = 1, eo = 3, oe = 3, oo = 1;  // Ka parity, then Kc parity
};

// The weight of the level with these Ka and Kc (Ka, Kc >= 0).
double spin_weight(const SpinWeights& w, int ka, int kc);

// The weights of the band file: gt for an even |tau| = |Ka - Kc| (ee, oo), gt1 for an odd
// one (eo, oe), as the line list weights its lower levels; for water gt = 1, gt1 = 3.
SpinWeights band_file_spin_weights(const qv::BandSystem& st);

// Q at one temperature, and its parts.
struct PartitionSum {
  double temperature = 0;  // K
  double rotational = 0;   // Q_rot
  double vibrational = 1;  // Q_vib
  double total = 0;        // Q = Q_rot Q_vib
  int last_j = 0;          // the last J of the rotational sum
};

// The vibrational term values G_v (cm-1) of the states of `upper`, in state order: the
// level of J = 0 of each state (row v - 1 of the levels of J = 0). Empty for a set of
// no states. Throws qv::Fatal "upper states, J = 0: REASON" when the level engine refuses
// the set (levels::levels_refusal).
std::vector<double> vibrational_term_values(const levels::StateSet& upper);

// Q(T) at each of `temperatures` of the single-state set `ground` with `weights`, times
// the vibrational factor of `term_values` (the G_v above, cm-1; the energies in the
// units and with the zero of the ground-state constants). The sums come in the order of
// the temperatures. Throws qv::Fatal, with one message, when:
//  - a temperature is not a finite number above 0 K;
//  - a weight is negative or not finite, or none is positive;
//  - the level engine refuses the ground state at a J the sum needs
//    ("ground state, J = N: REASON", from levels::levels_refusal);
//  - a ground-state level diverges (levels::level_diverges) before the sum has
//    converged at that temperature;
//  - the sum is 0 in double precision (a temperature too low for the weights).
// `ground` must hold one state (nva + nvb = 1): another set is a caller's fault, thrown
// as std::invalid_argument. The std::bad_alloc and std::runtime_error (a LAPACK failure)
// of levels::compute_levels pass through.
std::vector<PartitionSum> partition_function(const levels::StateSet& ground,
                                             const SpinWeights& weights,
                                             const std::vector<double>& term_values,
                                             const std::vector<double>& temperatures,
                                             double tolerance = 1e-12);

// The same for the band system read into `st` (configuration, ground-state, band and
// upper-state files): its ground state (qv::ground_state_set), its upper states
// (qv::upper_state_set; none when the band file declares none) and the band file's
// weights (band_file_spin_weights). Throws as above.
std::vector<PartitionSum> partition_function(const qv::BandSystem& st,
                                             const std::vector<double>& temperatures);

}  // namespace hitran
