// Whole-band line lists: every upper J of a range and every chosen upper state in one
// run. The upper J values are computed in parallel; each ground-state J is computed once
// and shared by every upper J that needs it. The lines are those that qvcalc lists in
// "dif.tmp" for the same state and J, with the same numbers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/parallel.h"
#include "driver/band_system.h"
#include "driver/readers.h"
#include "levels/divergence.h"

namespace band {

// One line: upper level (state, J', Ka', Kc') to lower ground-state level (J'', Ka'', Kc'').
struct Line {
  int state;         // upper vibrational state, from 1
  int ju, kau, kcu;  // upper level
  int jl, kal, kcl;  // lower level
  double nu;         // wavenumber, cm-1
  double intensity;  // cm-2 atm-1 at the temperature of the band file (single
                     // precision: the float of qvcalc, held exactly), or at the
                     // request's own temperature (IntensityAt)
  double elow, eup;  // lower- and upper-level energies, cm-1
  double moment2;    // squared transition moment (debye^2 for moments in debye)
  float weight;      // statistical weight of the line (gt or gt1)
};

// One upper level.
struct Level {
  int state, j, ka, kc;
  double energy;  // cm-1
};

// Line intensities at a temperature of the caller's choice, with the partition function
// of the band system's own levels, in place of the band file's temperature and partition
// sum: per atm of the pure gas (cm-2 atm-1, the suite's unit; no abundance),
//   S = hitran::intensity_per_atm(hitran::intensity_of_moment(nu, E'' - e0, w M2, Q, T, 1), T),
// w the band file's weight of the lower level (gt or gt1) and M2 the squared moment, in
// double precision with hitran::kC2 (either engine's moments).
struct IntensityAt {
  double temperature = 0;  // K, > 0
  double partition = 0;    // Q(temperature) of the levels (hitran::partition_function)
  double e0 = 0;           // the lowest ground-state level, cm-1, from which E'' is counted
};

struct Request {
  std::vector<int> states;  // upper states whose lines are listed, ascending, 1..nv
  int jfirst = 0, jlast = 0;
  float threshold = 0;  // smallest intensity kept
  int jobs = 1;         // threads
  // The workers to compute on, when the caller has them already (started while it read
  // its inputs, say); their number then takes the place of `jobs`. Null: a pool of `jobs`
  // workers is made for the band.
  cli::WorkerPool* pool = nullptr;
  // The level engine: false, the single-precision engine of qvcalc (kwan, float
  // eigenvectors, moments and intensities; the level tables of 500 levels); true, the
  // double-precision engine (compute_levels; moments and intensities in double; no
  // limit of J or states but memory and levels::kMaxJ).
  bool double_precision = false;
  // Intensities at another temperature (IntensityAt); temperature 0: at the band file's,
  // with its partition sum, as qvcalc computes them.
  IntensityAt intensity_at;
  // Called after each upper J is done, with the count of J values done and of all;
  // calls are serialised, from any thread.
  std::function<void(int done, int total)> progress;
  // When set, the lines are handed over while the band is computed instead of being kept
  // in Result::lines (whose memory grows with the band): one run per upper J and chosen
  // state, numbered (J - jfirst) * states.size() + k (k the state's place in `states`), its
  // lines in the band's order (by wavenumber as nu_before orders them, equal ones in the
  // order tau', J'', tau''), the divergent lines left out (and counted in the Result).
  // Called on the workers, several runs at once, each run once (also a run of no lines).
  // The band's whole list is the runs merged by wavenumber, lines of equal wavenumber in
  // the order of the runs: the list Result::lines would hold.
  std::function<void(int run, const std::vector<Line>& lines)> take_run;
};

struct Result {
  // Sorted by wavenumber; lines of equal wavenumber in the order J', state, tau',
  // J'', tau'', so that the list does not depend on the number of threads.
  std::vector<Line> lines;
  // Every upper level computed: state, then J, then tau ascending.
  std::vector<Level> levels;
  // Every ground-state level computed (state 0): J, then tau ascending.
  std::vector<Level> ground;
  // The references of the divergence test (levels/divergence.h), by the request's engine:
  // one per upper state (state v at v - 1), and the ground state's.
  std::vector<levels::DivergenceBound> upper_bounds;
  levels::DivergenceBound ground_bound;
  // Only with Request::take_run: the divergent lines left out of the runs, and the first of
  // those of lowest J' in the band's order (the one find_divergences names).
  int divergent_lines = 0;
  std::optional<Line> first_divergent_line;
};

// The order of a band's lines: by wavenumber, a wavenumber that is not a number after all
// others (a strict weak order).
bool nu_before(const Line& a, const Line& b);

// The band system of the process's working directory, read as qvcalc reads it (a missing
// configuration file starts "korvi", and "<par.dat> loaded" is printed once the files are
// read), values that qvcalc would only warn about taken as `reading` says; throws
// qv::Fatal on bad input. size: qv::TableSize::fixed refuses band files beyond the
// single-precision engine's tables with qvcalc's messages; qv::TableSize::from_file (for
// the double-precision engine) takes any number of upper states and constants that memory
// holds.
// ground_model: 0 the ground state as qvcalc computes it; 1 to 3 its model in the double
// engine, with every value of the ground-state file up to 39 (qv::read_ground_values).
qv::BandSystem read_inputs(qv::TableSize size, const qv::Reading& reading, int ground_model = 0);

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

// The divergence references of the upper states (one per state) and of the ground state, by
// the request's engine.
std::vector<levels::DivergenceBound> upper_divergence_bounds(const qv::BandSystem& st,
                                                             const Request& request);
levels::DivergenceBound ground_divergence_bound(const qv::BandSystem& st, const Request& request);

// Divergent levels and lines of a result (levels/divergence.h): a level that is not finite
// or lies below the rotational floor of its state (its level of J = 0, plus half its
// smallest rotational constant times J(J + 1), less 100 cm-1), and a line that joins such a
// level or whose wavenumber, intensity or moment is not finite. The references are those
// the result holds.
struct Divergences {
  int levels = 0;     // divergent upper and ground-state levels
  int lines = 0;      // divergent lines
  std::string first;  // the divergence of lowest J, in words; empty when there is none
};
Divergences find_divergences(const Result& result);
// Whether a line is divergent by those references (upper: one per state, state v at v - 1).
bool line_diverges(const Line& line, const std::vector<levels::DivergenceBound>& upper,
                   const levels::DivergenceBound& ground);
// Removes the divergent levels and lines from result (the order of the others is kept).
void leave_out_divergences(Result& result);
// The divergences of a result of compute_band: none, returns "". Otherwise, when
// `allowed`, removes them and returns their count in words ("1 divergent level and 2
// divergent lines"); when not, throws qv::Fatal "the levels diverge: FIRST; COUNT in all; "
// followed by `advice` (how the caller's user narrows the range or allows them).
std::string leave_out_or_refuse_divergences(Result& result, bool allowed,
                                            const std::string& advice);

// Model name of the configuration ("Watson", "Pade-Borel", "G-functions").
std::string model_name(int model);

}  // namespace band
