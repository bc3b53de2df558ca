// Observed term values and line positions: the input of a fit.
#pragma once

#include <string>
#include <vector>

namespace hitran {
struct StateFile;
}

namespace fit {

// One rotation-vibration level (state, J, Ka, Kc); state 0 is the ground state.
struct LevelLabel {
  int state = 0, j = 0, ka = 0, kc = 0;
  bool operator==(const LevelLabel& o) const {
    return state == o.state && j == o.j && ka == o.ka && kc == o.kc;
  }
  bool operator<(const LevelLabel& o) const;
};

// One more transition of a blend (Observation::blend): the upper level of a state 1..nv,
// the ground-state level `lower`, and its observed term value when lower_observed (as
// Observation::lower_observed).
struct Transition {
  LevelLabel upper, lower;
  bool lower_observed = false;
  double lower_value = 0;  // cm-1
};

// A term value (is_line false: upper = the level, cm-1), a line (upper state level
// minus the ground-state level `lower`, cm-1), or a line intensity (is_line and
// is_intensity: the intensity of the transition upper <- lower in the suite's unit,
// cm-2 atm-1 at the band file's temperature with its partition sum, as qvcalc and qvband
// list it). A blend holds further transitions in `blend`: a line is then calculated as the
// intensity-weighted mean of the wavenumbers of all its transitions (the convention of
// SPFIT's blended lines), an intensity as the sum of their intensities.
struct Observation {
  bool is_line = false;
  LevelLabel upper;  // the level of a term value, the upper level of a line
  LevelLabel lower;  // lines only: a ground-state level (state 0)
  double value = 0;  // cm-1
  double sigma = 0;  // uncertainty, cm-1, > 0
  std::string file;
  int line = 0;  // line of the file, from 1
  // Lines only: the lower level's observed term value (cm-1) standing in for the computed
  // one, when lower_observed: the line is then the upper level less it, and the fit
  // computes the upper level alone.
  bool lower_observed = false;
  double lower_value = 0;
  bool is_intensity = false;
  std::vector<Transition> blend = {};  // lines and intensities: the transitions after the first
};

// True when (J, Ka, Kc) names a level: J >= 0, 0 <= Ka <= J, 0 <= Kc <= J and
// Ka + Kc = J or J + 1.
bool label_exists(int j, int ka, int kc);

// How the records of a HITRAN file are read as observations.
enum class RecordUse {
  lines,         // each record of a band of the system: a line
  lower_levels,  // E" of the records: term values of their lower levels
  both,
  intensities,  // each record of a band of the system: its intensity S alone, not its
                // wavenumber (a fit of band moments to S with the levels fixed)
};
struct RecordReading {
  // Maps the records' global quanta to the states (configuration line 7); required for a
  // file of records.
  const hitran::StateFile* states = nullptr;
  RecordUse use = RecordUse::lines;
  // Lines whose wavenumber has no usable uncertainty (ierr code 0 or 1, or blank): given
  // the default uncertainty when true, skipped (and counted) when false.
  bool keep_without_uncertainty = false;
  // Lines take the E" of the records (the median of the records of their lower level) as
  // the observed term value of their lower level (Observation::lower_observed).
  bool observed_lower = false;
  // Each line of the records also gives its intensity S (columns 16-25, at 296 K, per
  // molecule, the abundance included) as an intensity observation in the suite's unit,
  // S / abundance per atm at 296 K (hitran::intensity_per_atm), the abundance that of the
  // state file; its uncertainty from the second ierr digit (hitran::intensity_uncertainty_of_code),
  // or default_intensity_percent where the code gives none.
  bool intensities = false;
  // Relative uncertainty, percent, of an intensity observation that gives none (plain
  // files) or whose record's code gives none.
  double default_intensity_percent = 10;
};

// What the reading of one file of records did with its records.
struct RecordCounts {
  std::string file;
  int records = 0;
  int lines = 0;                 // line observations made
  int lower_levels = 0;          // term values made from E" (one per level)
  int other_molecule = 0;        // molecule or isotopologue not that of the state file
  int other_band = 0;            // a global quanta field that names no state of the system
  int between_upper_states = 0;  // both states in the system, the lower not the ground
                                 // state: not a line the fit computes
  int without_uncertainty = 0;   // lines skipped: ierr code 0 or 1 (or blank)
  int default_uncertainty = 0;   // lines given the default uncertainty for that reason
  int intensities = 0;           // intensity observations made (RecordReading::intensities)
  int disagreeing_levels = 0;    // lower levels whose records' E" differ by more than 0.001
};
// "FILE: N HITRAN records: L lines, T lower-level term values; skipped: ..." (one line).
std::string record_summary(const RecordCounts& c);

// Reads one observation file: plain text (below) or, when its first line that is not empty
// is 160 characters long (hitran::is_hitran_text), HITRAN records. Each line holds one observation;
// '#' starts a comment, blank lines are ignored. Told apart by the number of columns:
//   5 or 6 columns: a term value   STATE J KA KC ENERGY [UNCERTAINTY]
//   8 or 9 columns: a line         STATE J' KA' KC' J" KA" KC" WAVENUMBER [UNCERTAINTY]
// and an intensity or a blend by its form:
//   intensity                 STATE J' KA' KC' J" KA" KC" intensity VALUE [UNCERTAINTY]
//   blend                     TRANSITION + TRANSITION [+ ...] WAVENUMBER [UNCERTAINTY]
//   blend of an intensity     TRANSITION + TRANSITION [+ ...] intensity VALUE [UNCERTAINTY]
// (TRANSITION: STATE J' KA' KC' J" KA" KC"). An intensity VALUE is in cm-2 atm-1 at the
// band file's temperature, its UNCERTAINTY absolute (cm-2 atm-1) or relative ("5%", of the
// value), records.default_intensity_percent when missing; its value must be > 0.
// Integers for states and quantum numbers, decimal numbers for the rest (cm-1); a
// missing uncertainty is default_sigma. States must lie in 0..nv (a line's upper state
// in 1..nv). Throws qv::Fatal with "FILE:LINE: reason" on the first bad
// line (any other column count, a field that is not a number, a label that does not
// exist, a state beyond the band file, an uncertainty <= 0, a value that is not
// finite), and "FILE: ..." when the file cannot be read.
//
// HITRAN records (the 160-character record, hitran/record.h), of the state file's
// molecule and isotopologue, their states found by their global quanta through the state
// file `records.states`. As a line (RecordUse::lines, both), a record whose two states
// the file gives and whose lower state is the ground state is the line of its upper state:
// STATE = the upper state, the local quanta J Ka Kc of both levels, the wavenumber nu
// (columns 4-15) and the uncertainty of its first ierr code (hitran::uncertainty_of_code:
// 10^(1/2 - k) cm-1 for code k, the geometric middle of the code's interval
// 10^-k <= sigma < 10^(1-k)); a code 0 or 1 (no usable uncertainty) or a blank code
// takes default_sigma or skips the record, as records.keep_without_uncertainty says. As
// lower levels (RecordUse::lower_levels, both), the E" (columns 46-55) of the records
// whose lower state the file gives (whatever their upper state) make one term value of
// each lower level, their
// median (they agree to 1e-4 cm-1 but for a few records of the database), with
// default_sigma; it stands at the file's line of the level's first record.
// With records.observed_lower, each line's lower level takes that median E" as its
// observed term value (Observation::lower_observed). With RecordUse::intensities a
// record of a line gives its intensity alone (as with records.intensities), not its
// wavenumber. Every other record is counted in
// `counts` (when given) and skipped. Throws qv::Fatal
// "FILE:LINE: ..." for a record that does not parse or whose local quanta are not J Ka Kc
// of an existing level, "FILE: ..." for a file of records without a state file.
std::vector<Observation> read_observations(const std::string& path, double default_sigma, int nv,
                                           const RecordReading& records = {},
                                           RecordCounts* counts = nullptr);

// The lines of `obs` whose lower level (state 0, J, Ka, Kc) is the level of a term value
// in `levels` take that value as their observed lower level (Observation::lower_observed);
// returns how many did. The term values of one level must agree (the first is taken).
int set_observed_lower_levels(std::vector<Observation>& obs,
                              const std::vector<Observation>& levels);

// True when the file at `path` is a regular file that reads as observations of either form
// (an output that would replace it is refused); false when it cannot be read or is no
// regular file (a FIFO or device is never read).
bool reads_as_observations(const std::string& path, int nv);

// "FILE:LINE: duplicate of FILE:LINE (both kept)" for each observation of the same kind
// and labels as an earlier one, in the order of the observations, naming the first of its
// kind: the first `most` of them, then "N more duplicates like these (all kept)" when there
// are more. N log N in the number of observations.
std::vector<std::string> duplicate_warnings(const std::vector<Observation>& obs,
                                            std::size_t most = 10);

}  // namespace fit
