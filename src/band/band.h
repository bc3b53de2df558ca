// Whole-band line lists: every upper J of a range and every chosen upper state in one
// run. The upper J values are computed in parallel; each ground-state J is computed once
// and shared by every upper J that needs it. The lines are those that qvcalc lists in
// "dif.tmp" for the same state and J, with the same numbers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "driver/band_system.h"
#include "driver/qvcalc53.h"

namespace band {

// One line: upper level (state, J', Ka', Kc') to lower ground-state level (J'', Ka'', Kc'').
struct Line {
  int state;            // upper vibrational state, from 1
  int ju, kau, kcu;     // upper level
  int jl, kal, kcl;     // lower level
  double nu;            // wavenumber, cm-1
  double intensity;     // cm-2 atm-1 at the temperature of the band file (single
                        // precision: the float of qvcalc, held exactly)
  double elow, eup;     // lower- and upper-level energies, cm-1
  double moment2;       // squared transition moment (debye^2 for moments in debye)
  float weight;         // statistical weight of the line (gt or gt1)
};

// One upper level.
struct Level {
  int state, j, ka, kc;
  double energy;        // cm-1
};

struct Request {
  std::vector<int> states;  // upper states whose lines are listed, ascending, 1..nv
  int jfirst = 0, jlast = 0;
  float threshold = 0;      // smallest intensity kept
  int jobs = 1;             // threads
  // The level engine: false, the single-precision engine of qvcalc (kwan, float
  // eigenvectors, moments and intensities; the level tables of 500 levels); true, the
  // double-precision engine (compute_levels; moments and intensities in double; no
  // limit of J or states but memory and levels::kMaxJ).
  bool double_precision = false;
  // Called after each upper J is done, with the count of J values done and of all;
  // calls are serialised, from any thread.
  std::function<void(int done, int total)> progress;
};

struct Result {
  // Sorted by wavenumber; lines of equal wavenumber in the order J', state, tau',
  // J'', tau'', so that the list does not depend on the number of threads.
  std::vector<Line> lines;
  // Every upper level computed: state, then J, then tau ascending.
  std::vector<Level> levels;
  // Every ground-state level computed (state 0): J, then tau ascending.
  std::vector<Level> ground;
  // The lowest level of J = 0 of the upper states and of the ground state, cm-1, by the
  // request's engine (lowest_upper_j0 and lowest_ground_j0, computed with the band): the
  // references of the divergence test.
  double upper_j0 = 0, ground_j0 = 0;
};

// The band system of the process's working directory, read as qvcalc reads it (a missing
// configuration file starts "korvi", and "<par.dat> loaded" is printed once the files are
// read), values that qvcalc would only warn about taken as `reading` says; throws
// qv::Fatal on bad input. size: qv::TableSize::fixed refuses band files beyond the
// single-precision engine's tables with qvcalc's messages; qv::TableSize::from_file (for
// the double-precision engine) takes any number of upper states and constants that memory
// holds.
qv::BandSystem read_inputs(qv::TableSize size, const qv::Reading& reading);

// The reading of qvband, qvspec and qvfit: strict, unless --lenient asks for qvcalc's.
qv::Reading program_reading(bool lenient);

// Lines and levels of the request from the run state read by read_inputs, which is only
// read. The request must have been checked (states in range, levels of jlast computable
// by the request's engine: check_band_levels). Never touches the upper-state cache.
Result compute_band(const qv::BandSystem& st, const Request& request);

// Checks, before any file is written, that the request's engine computes the upper
// levels of J = jlast and the ground-state levels of J = jlast + 1 from the run state;
// throws qv::Fatal "upper states, J = N: <reason>" or "ground state, J = N: <reason>"
// (and, for the single-precision engine, the band-file messages of qvcalc for counts
// beyond its tables, then its level-table message).
void check_band_levels(const qv::BandSystem& st, const Request& request);

// Lowest level of J = 0 of the upper states and of the ground state, cm-1, by the
// request's engine (the reference of the divergence test).
double lowest_upper_j0(const qv::BandSystem& st, const Request& request);
double lowest_ground_j0(const qv::BandSystem& st, const Request& request);

// Divergent levels and lines of a result (see driver/divergence.h): a level that is not
// finite or lies more than qv::kDivergenceBound below the lowest level of J = 0 of its
// Hamiltonian (upper_j0 for the upper states, ground_j0 for the ground state, cm-1), and a
// line that joins such a level or whose wavenumber, intensity or moment is not finite.
struct Divergences {
  int levels = 0;     // divergent upper and ground-state levels
  int lines = 0;      // divergent lines
  std::string first;  // the divergence of lowest J, in words; empty when there is none
};
Divergences find_divergences(const Result& result, double upper_j0, double ground_j0);
// Removes the divergent levels and lines from result (the order of the others is kept).
void leave_out_divergences(Result& result, double upper_j0, double ground_j0);
// The divergences of a result of compute_band (against its lowest J = 0 levels): none,
// returns "". Otherwise, when `allowed`, removes them and returns their count in words
// ("1 divergent level and 2 divergent lines"); when not, throws qv::Fatal "the levels
// diverge: FIRST; COUNT in all; " followed by `advice` (how the caller's user narrows
// the range or allows them).
std::string leave_out_or_refuse_divergences(Result& result, bool allowed,
                                            const std::string& advice);

// Model name of the configuration ("Watson", "Pade-Borel", "G-functions").
std::string model_name(int model);

}  // namespace band
