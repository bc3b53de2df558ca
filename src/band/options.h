// Command-line vocabulary of the programs that compute bands (qvband, qvspec, qvfit, the
// workbench): the upper-state list, the J range, the intensity threshold and the level
// engine. Every error is thrown as qv::Fatal with the text the programs print after their
// own prefix ("qvband: " ...); the option parser and the number readers are cli's.
#pragma once

#include <string>
#include <vector>

#include "band/band.h"
#include "cli/options.h"
#include "driver/band_system.h"
#include "driver/readers.h"
#include "error/fatal.h"

namespace band {

// The value of --states: "1,3,5-7", state numbers from 1 and ranges of them; returns
// them ascending, each once. Throws Fatal "--states 'TEXT': ..." for anything else, a
// state below 1, a range running backwards or one of more than 1001 states.
std::vector<int> parse_states(const std::string& text);

// The value of --j: "FIRST:LAST", two integers from 0 to 1000000, FIRST <= LAST. Throws
// Fatal "--j 'TEXT': ..." otherwise.
void parse_j_range(const std::string& text, int& first, int& last);

// The value of --min-intensity (cm-2 atm-1), taken in single precision as the
// configured threshold. Throws Fatal "--min-intensity 'TEXT': expected a number" for a
// text parse_real refuses or one beyond the range of a float.
float parse_min_intensity(const std::string& text);

// The value of --precision: true for "double", false for "single"; throws Fatal
// "--precision 'TEXT': expected single or double" otherwise.
bool parse_precision(const std::string& text);

// The value of a temperature option `option` ("--temperature"): a number of kelvin above 0;
// throws Fatal "OPTION 'TEXT': expected a temperature in K above 0" otherwise.
double parse_temperature(const std::string& option, const std::string& text);

// The value of --partition: temperatures in K separated by commas ("200,296,1000"), each
// above 0, at most 1000 of them, in the order given. Throws Fatal "--partition 'TEXT': ..."
// otherwise.
std::vector<double> parse_temperatures(const std::string& text);

// The upper states and J range of a band run from the command line. `states`: the
// chosen upper states (empty: every state of the band file); `j_given`: whether --j
// gave [jfirst, jlast], otherwise configuration line 14 (st.rest) gives it, or 0..10
// when it holds none or a backward range. Fills rq.states, rq.jfirst and rq.jlast;
// throws Fatal when the band file declares no upper state, a state is not in it
// (qv::check_upper_state's message) or the configured range starts below 0.
void choose_states_and_j(const qv::BandSystem& st, const std::vector<int>& states, bool j_given,
                         int jfirst, int jlast, Request& rq);

// The choice of lines that every program computing a band takes from its command line
// (--states, --j, --min-intensity, --precision, --allow-divergent, --lenient).
struct BandChoice {
  std::vector<int> states;  // empty: every upper state
  bool j_given = false;
  int jfirst = 0, jlast = 0;
  bool threshold_given = false;
  float threshold = 0;  // cm-2 atm-1, single precision as the configured threshold
  bool double_precision = false, precision_given = false;
  bool allow_divergent = false, lenient = false;
  // --ground-model: 0 the ground state as qvcalc computes it, else its model (1 Watson,
  // 2 Pade-Borel, 3 G-functions) with the ground-state file's values up to 39, for the
  // double engine (band::read_inputs).
  int ground_model = 0;
};

// The value of --ground-model: 1 for "Watson", 2 "Pade-Borel", 3 "G-functions"; throws
// Fatal "--ground-model 'TEXT': expected Watson, Pade-Borel or G-functions" otherwise.
int parse_ground_model(const std::string& text);

// The options of a BandChoice, for a cli::Syntax: the flags, and the options with a value.
std::vector<std::string> band_flags();
std::vector<std::string> band_options();
// Adds them to a program's syntax.
void add_band_options(cli::Syntax& syntax);

// Takes option `opt` with `value` into `choice` when it is one of the BandChoice's options
// (throwing the parsers' qv::Fatal for a bad value), and returns true; false otherwise.
bool read_band_option(BandChoice& choice, const std::string& opt, const std::string& value);

// The request of a choice for a band system: states and J range (choose_states_and_j), the
// engine, the threshold (the configured one unless given), `jobs` threads; checks that the
// engine computes the levels of the range (check_band_levels) and gives the double engine's
// LAPACK one thread. Throws qv::Fatal as those do, and "--ground-model needs --precision
// double ..." for a ground model with the single-precision engine.
Request band_request(const qv::BandSystem& st, const BandChoice& choice, int jobs);

// Makes the request's intensities those at `temperature` K (> 0) with Q(T) of the band
// system's own levels (Request::intensity_at: hitran::partition_function, E'' from the
// level of J = 0 of the ground state), the double engine's LAPACK given one thread. Throws
// qv::Fatal "--temperature T: REASON" when the partition function is refused there (a
// series that diverges before the sum converges).
void set_intensity_temperature(const qv::BandSystem& st, double temperature, Request& rq);

}  // namespace band
