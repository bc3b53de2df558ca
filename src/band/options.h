// Command-line vocabulary shared by qvband, qvspec and qvfit: the number parsers, the
// upper-state list, the J range, the intensity threshold, the level engine and thread
// count, and the test of two paths naming one file. Every error is thrown as qv::Fatal
// with the text the programs print after their own prefix ("qvband: " ...).
#pragma once

#include <string>
#include <vector>

#include "band/band.h"
#include "driver/qvcalc53.h"
#include "driver/runstate.h"
#include "error/fatal.h"

namespace band {

// The option of a command line of qvband or qvspec at argv[i] (1 <= i < argc): one of
// `flags` ("-h" stands for "--help"), or one of `with_value`, whose value follows after
// '=' or as the next argument (i then moves on to it). Sets `name` to the option and
// `value` to its value (empty for a flag). Throws Fatal, PROGRAM being `program`:
//   "unknown option 'ARG' (see PROGRAM --help)" for "-x" or an option of neither list,
//   "unexpected argument 'ARG' (see PROGRAM --help)" for an argument without "--",
//   "option 'OPT' takes no value" for "--flag=...",
//   "option 'OPT' needs a value" when the command line ends after OPT.
void next_option(int argc, char** argv, int& i, const std::vector<std::string>& flags,
                 const std::vector<std::string>& with_value, const std::string& program,
                 std::string& name, std::string& value);

// A decimal integer (strtol, an optional sign) filling the whole of text, within
// [lo, hi]: true and `out` set; false (out untouched) for an empty text, one starting
// with white space, trailing characters, overflow or a value outside [lo, hi].
bool parse_int(const std::string& text, long lo, long hi, int& out);

// A finite decimal number (strtod) filling the whole of text: true and `out` set;
// false for an empty text, one starting with white space, trailing characters, or a
// value that is not finite (`out` may then hold the partial value).
bool parse_real(const std::string& text, double& out);

// The text after the white space strtol and strtod would skip (for options that have
// always accepted leading blanks).
std::string without_leading_space(const std::string& text);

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

// The value of --jobs: a number of threads from 1 to 1024; throws Fatal
// "--jobs 'TEXT': expected a number of threads from 1 to 1024" otherwise.
int parse_jobs(const std::string& text);

// `jobs` when positive, otherwise the number of cores (at least 1).
int jobs_or_cores(int jobs);

// True when both paths exist and are one file (the same device and inode: links and
// other spellings of one path included); false when either cannot be examined.
bool same_existing_file(const std::string& a, const std::string& b);

// The upper states and J range of a band run from the command line. `states`: the
// chosen upper states (empty: every state of the band file); `j_given`: whether --j
// gave [jfirst, jlast], otherwise configuration line 14 (of `rest`) gives it, or 0..10
// when it holds none or a backward range. Fills rq.states, rq.jfirst and rq.jlast;
// throws Fatal when the band file declares no upper state, a state is not in it
// (qv::check_upper_state's message) or the configured range starts below 0.
void choose_states_and_j(const qv::RunState& st, const qv::ConfigRest& rest,
                         const std::vector<int>& states, bool j_given, int jfirst, int jlast,
                         Request& rq);

}  // namespace band
