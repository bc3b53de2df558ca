// Divergence of the effective Hamiltonian's power series. The Watson expansion in
// powers of J(J + 1) and K² is asymptotic: past some J the highest retained terms win
// and the levels fall without bound (to -1e6 cm-1 for the water examples near J = 55),
// the Boltzmann factors of such levels overflow and the intensities become infinite.
// These functions tell such levels apart; they read nothing but their arguments.
#pragma once

#include <string>

#include "levels/kwan.h"

namespace qv {

// How far below the lowest level of J = 0 of the same Hamiltonian a level may lie
// before it counts as divergent, cm-1. Rotational energy is never negative and a
// resonance shifts a level by at most some tens of cm-1, so a level 100 cm-1 below the
// lowest level of J = 0 comes from a series that no longer converges.
constexpr double kDivergenceBound = 100.0;

// True when a level of energy `energy` (cm-1) is not a finite number, or lies more than
// kDivergenceBound below `lowest_j0`, the lowest level of J = 0 of the same set of
// states (cm-1).
bool level_diverges(double energy, double lowest_j0);

// The lowest level of J = 0 of the upper states (model, nva a-states, nvb b-states,
// parameter vector xu, as kwan takes them) and of the ground state (Watson model, one
// state, parameter vector x0), cm-1; numb_diag and numb_res are the band file's counts
// of constants per state and per pair of states. They compute J = 0 with the level
// solver; the inputs must be ones the solver accepts (kwan_refusal empty), else kwan's
// qv::Fatal propagates.
double lowest_upper_j0(int model, int nva, int nvb, const double* xu, int numb_diag, int numb_res);
double lowest_ground_j0(const double* x0, int numb_diag, int numb_res);
// The same in the caller's level table, as kwan takes it (e: levels::kRows energies; vec:
// the eigenvectors, of which rows from dirty_rows on are +0), whose first rows they
// overwrite.
double lowest_upper_j0(int model, int nva, int nvb, const double* xu, int numb_diag, int numb_res,
                       double* e, float (*vec)[levels::kComp], int dirty_rows);
double lowest_ground_j0(const double* x0, int numb_diag, int numb_res, double* e,
                        float (*vec)[levels::kComp], int dirty_rows);

// One line of warning for a qvcalc run of upper J = j, empty when there is nothing to
// say: the first of the nv (2j + 1) upper levels e_upper (rows as in the level table)
// and of the ground levels e_ground[i] of J = j - 1 + i (level tau in row J + tau; J < 0
// skipped) that diverges, and the number `infinite` of intensities written that are not
// finite. upper_j0 and ground_j0 are the lowest levels of J = 0, cm-1.
std::string divergence_warning(int j, int nv, const double* e_upper, double upper_j0,
                               const double (*e_ground)[500], double ground_j0, int infinite);

}  // namespace qv
