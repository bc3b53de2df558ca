// The files of a whole-band run: line list as CSV and as HITRAN records, upper levels as
// CSV, and a stick spectrum as SVG. Each function returns the whole text of its file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "band/band.h"
#include "hitran/intensity.h"
#include "hitran/record.h"
#include "hitran/states.h"

namespace band {

// Header row, then one row per line: state, J' Ka' Kc', J'' Ka'' Kc'', wavenumber,
// intensity, lower- and upper-level energy, squared transition moment; energies and
// wavenumbers with six decimals, intensity and moment with seven significant digits,
// as "dif.tmp" prints them; then the names of the upper and the lower state (columns
// name_up and name_low: names[state] and names[0], the state's number for a state beyond
// `names`), in double quotes when a name holds a comma or a quote (a quote doubled).
// jobs: threads that may share the formatting of a long list (the text is the same with
// any number).
std::string csv_text(const std::vector<Line>& lines, const std::vector<std::string>& names,
                     int jobs = 1);
// The same in pieces: the header row, and the row of one line appended to `out`.
std::string csv_header();
void csv_record(std::string& out, const Line& line, const std::vector<std::string>& names);

// The names of states 0..nv in outputs (hitran::state_name): the state file's, else the
// state's number.
std::vector<std::string> state_names(const std::optional<hitran::StateFile>& states, int nv);

// Header row, then state, J, Ka, Kc, energy of each level.
std::string levels_text(const std::vector<Level>& levels, int jobs = 1);

// What the HITRAN records of a band's lines hold beyond the lines themselves.
struct HitranFields {
  int molecule = 1, isotopologue = 1;          // HITRAN's numbers (hitran::Record)
  double abundance = hitran::kH2O16Abundance;  // of the isotopologue, in S
  double q296 = 0;  // Q(296 K), the partition function of the band system's levels
  double e0 = 0;    // the lowest ground-state level (0_00), cm-1, from which E'' is counted
  // Global quanta of state v at [v] (0 the ground state), 15 columns each; a state beyond
  // them has blank quanta.
  std::vector<std::string> quanta;
  // The line shape of the lines of upper state v at [v] (index 0 unused), every value
  // known; nullopt for a band whose lines are not written.
  struct Shape {
    double gamma_air = 0, gamma_self = 0;  // cm-1/atm at 296 K
    double n_air = 0;                      // temperature exponent of gamma_air
    double delta_air = 0;                  // cm-1/atm at 296 K
  };
  std::vector<std::optional<Shape>> shapes;
};

// The line's HITRAN record (hitran/record.h):
//  - S at 296 K in cm-1/(molecule cm-2), scaled by the abundance:
//    hitran::intensity_of_moment(nu, E'', g_ns M2, q296, 296 K, abundance), with E'' =
//    elow - e0 and g_ns M2 = weight moment2 the line strength (the nuclear-spin weight of
//    the band file, gt or gt1, times the squared moment), whatever the band file's
//    temperature;
//  - the Einstein A coefficient from the same line strength (hitran::einstein_a);
//  - the line shape of the line's upper state;
//  - the global quanta of the upper state and the ground state, J Ka Kc of both levels
//    in the local quanta (F and Sym blank);
//  - ierr: the code of `nu_sigma` (the predicted uncertainty of the wavenumber, cm-1;
//    0, unreported, when it is not a positive number) and 0 for the other five values;
//    iref blank; g' = weight (2J' + 1) and g'' = weight (2J'' + 1).
// The line's state must have a shape in `fields` (std::logic_error otherwise: a caller's
// fault). Throws qv::Fatal (hitran::record_text) for a value that does not fit its field.
hitran::Record hitran_record(const Line& line, const HitranFields& fields, double nu_sigma = 0);

// The records of the lines, one line of text each. nu_sigma: the predicted uncertainty of
// each line's wavenumber in the order of the lines, or empty when there is none.
std::string hitran_text(const std::vector<Line>& lines, const HitranFields& fields,
                        const std::vector<double>& nu_sigma = {}, int jobs = 1);
// The record of one line and its line end, appended to `out` (hitran_record's faults).
void hitran_line(std::string& out, const Line& line, const HitranFields& fields,
                 double nu_sigma = 0);

// The choices of a program's user for the HITRAN records: each value given overrides the
// state file's; the line shape is one for every band.
struct HitranChoices {
  std::optional<int> molecule, isotopologue;
  std::optional<double> abundance;
  hitran::LineShape line_shape;  // gamma_air, gamma_self, n_air, delta_air
  // The option names of the four line-shape values, for the message of a missing one.
  const char* shape_words[4] = {"--gamma-air", "--gamma-self", "--n-air", "--delta-air"};
};

// The HITRAN fields of the lines of upper states `bands` of band system `st`: molecule,
// isotopologue and abundance from the choices, else the state file, else 1, 1 and
// 0.997317; Q(296 K) from the levels (hitran::partition_function; levels::use_one_blas_thread
// is the caller's); e0 the level of J = 0 of the ground state; the quanta of the state file
// (blank without one); each band's line shape from the choices, else the state file's
// `lineshape` entries. Throws qv::Fatal when a line-shape value of a band is given by
// neither ("the HITRAN records need the line shape of every band: ..."; a value 0 is
// written only when it is given), and the partition function's refusal, after "the
// intensities of the HITRAN records at 296 K need Q(296 K) from the levels: ".
HitranFields hitran_fields(const qv::BandSystem& st, const std::optional<hitran::StateFile>& states,
                           const HitranChoices& choices, const std::vector<int>& bands);

// A stick spectrum: wavenumber against intensity (log10 axis when `log`), one colour
// per upper state with a legend entry for each of `states`, axes with units and ticks,
// and a title. On a log axis lines of intensity 0 or less have no mark.
struct Plot {
  std::string title;
  std::vector<int> states;  // legend entries, in this order
  int nvb = 0;              // states 1..nvb are b-states
  bool log = false;
  // The states' names (state_names: names[v] of state v); a state beyond them, or whose
  // name is its number, has the legend entry "state V (a-state)", a named one
  // "NAME, state V (a-state)".
  std::vector<std::string> names;
};
std::string svg_text(const std::vector<Line>& lines, const Plot& plot);
// The same of lines that each_line(state, f) hands to f, every line of upper state `state`
// (or more: those of other states are passed over), or of every state for state 0, in the
// band's order each time (the figure reads them several times: axes, legend, one group
// per state); the text goes to `put` in pieces of about 64 KiB, in order.
using EachLine = std::function<void(int state, const std::function<void(const Line&)>& f)>;
void svg_pieces(const EachLine& each_line, const Plot& plot,
                const std::function<void(const std::string&)>& put);

}  // namespace band
