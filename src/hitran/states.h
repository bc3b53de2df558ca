// The state file: what the band files do not say about the vibrational states of a band
// system, for outputs that others read (HITRAN records, legends, reports) and for HITRAN
// records read as observations. docs/states.md describes it for users.
//
// Plain text, one entry per line; '#' starts a comment (outside quotes), blank lines are
// passed over, words are separated by blanks and a text in double quotes is one word.
//
//   # H2(16)O: the triad
//   molecule      1          # HITRAN molecule number (1..99; default 1, H2O)
//   isotopologue  1          # HITRAN isotopologue number (1..36; default 1, H2(16)O)
//   abundance     0.997317   # abundance of the isotopologue (0 < a <= 1; default 0.997317)
//   state 0  0 0 0  (000)    # state number, v1 v2 v3, optional name
//   state 1  0 0 1  (001)
//   lineshape all gamma_air 0.0900 gamma_self 0.430 n_air 0.70 delta_air -0.0080
//   lineshape 1   delta_air -0.0110
//
// and for a molecule of another class of quanta, CO2 say (the 15 columns "       2 0 0 01"):
//
//   state 2  "2 0 0 01"  "2nu1 (I)"
//
// - `state N QUANTA [NAME]`: state N is 0 (the ground state) or an upper state 1..nv of
//   the band file. QUANTA is either three integers v1 v2 v3 (0..99, written in the H2O
//   class of global quanta: 9 blanks, then 3I2) or a quoted text of 1 to 15 printable
//   characters (any class; right-justified in the 15 columns of the record, as the
//   database's classes are). NAME, a word or a quoted text, names the state in outputs.
//   Each state, each quanta and each name once.
// - `lineshape BAND KEY VALUE ...`: defaults of the line shape for the lines of upper state
//   BAND (1..nv) or of every band (`all`): gamma_air and gamma_self (cm-1/atm, half
//   widths at 296 K, >= 0), n_air (temperature exponent of gamma_air), delta_air (cm-1/atm,
//   air pressure shift at 296 K). A band's own value wins over the `all` one; a value given
//   by neither is unknown (nullopt), never 0. Each key once per band.
// - `molecule`, `isotopologue`, `abundance`: at most once each.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/band_system.h"
#include "hitran/intensity.h"

namespace hitran {

// The configuration's name entry of the state file: line 7, which qvcalc never reads.
constexpr int kStateFileEntry = 6;

struct State {
  int number = 0;      // 0 the ground state, 1..nv the upper states
  std::string quanta;  // the 15 columns of the global quanta field
  std::string name;    // empty when none is given
  int line = 0;        // line of the state file, for messages
};

struct LineShape {
  std::optional<double> gamma_air, gamma_self;  // cm-1/atm at 296 K
  std::optional<double> n_air;                  // exponent of (296 K / T)
  std::optional<double> delta_air;              // cm-1/atm at 296 K
  int line = 0;                                 // first line of the file that gave a value
};

struct StateFile {
  std::string file;  // its name in messages
  int molecule = 1, isotopologue = 1;
  double abundance = kH2O16Abundance;
  std::vector<State> states;       // ascending state numbers
  LineShape all_bands;             // `lineshape all`
  std::map<int, LineShape> bands;  // `lineshape N`, by upper state
};

// The state file of `text`; `file` names it in messages. Throws qv::Fatal
// "FILE:LINE: ..." for a line that does not parse: an unknown keyword, a missing or
// extra word, a number out of its range or not a plain decimal, a quanta text longer
// than 15 characters, an unterminated quote, a state, quanta text or name given twice,
// a keyword or line-shape value given twice.
StateFile parse_state_file(const std::string& text, const std::string& file);

// The state file at `path` (relative paths to the working directory). When the file does
// not exist: nullopt if `missing_is_none` (a configuration that names one on line 7 without
// shipping it, as every configuration before state files named "weights.dat" there),
// otherwise qv::Fatal "cannot read the state file 'PATH': REASON". Any other failure to
// read it (a directory, no permission) and a text that does not parse throw qv::Fatal.
std::optional<StateFile> read_state_file(const std::string& path, bool missing_is_none);

// True when some line of `text` starts with a keyword of the state file (state,
// lineshape, molecule, isotopologue, abundance), blanks and comments aside: the text is
// meant as a state file. A file without any (the "weights.dat" of older configurations,
// a list of numbers) is not one.
bool is_state_file_text(const std::string& text);

// The state file that configuration line 7 (kStateFileEntry) of the band system `st` names,
// its name taken in the band system's directory (qv::path_in):
//  - line 7 names nothing, or a file that does not exist: no state file;
//  - the file exists but is not meant as a state file (is_state_file_text): no state file,
//    and `not_a_state_file` set, so that a program says once that it is not read;
//  - otherwise the file, parsed and checked against the band file (check_states).
// Throws qv::Fatal for a file that cannot be read (a directory, no permission) and for one
// meant as a state file that does not parse or names states beyond the band file.
struct ConfiguredStateFile {
  std::string path;                 // the file named on line 7; empty when it names none
  std::optional<StateFile> states;  // the file's entries; nullopt when there is no file
  // Why there is no state file, in words for a note ("the state file 'weights.dat' of
  // configuration line 7 does not exist"); empty when there is one.
  std::string absent;
  bool not_a_state_file = false;  // the file exists but holds no entry of a state file
};
ConfiguredStateFile configured_state_file(const qv::BandSystem& st);

// Checks the state file against a band file of nv upper states: throws qv::Fatal
// "FILE:LINE: state N: the band file has only NV upper states" (or "lineshape N: ...")
// for a number beyond nv.
void check_states(const StateFile& states, int nv);

// The states 0..nv that the file does not give (ascending), for the one message that
// their quanta are left blank.
std::vector<int> states_without_quanta(const StateFile& states, int nv);

// State `number` of the file, or nullptr when it does not give it.
const State* find_state(const StateFile& states, int number);

// The state whose quanta are `global_quanta` (a record's 15-column field), compared
// without the blanks at their ends; nullopt when no state of the file has them.
std::optional<int> state_of_quanta(const StateFile& states, const std::string& global_quanta);

// The 15 columns of the global quanta of state `number`: the file's, or 15 blanks when
// there is no file or it does not give the state.
std::string state_quanta(const std::optional<StateFile>& states, int number);

// The name of state `number` in outputs: the file's name, or the number as text when
// there is no file or it gives no name.
std::string state_name(const std::optional<StateFile>& states, int number);

// The line-shape defaults of the lines of upper state `band`: each value the band's own,
// else that of `all`, else nullopt.
LineShape band_line_shape(const StateFile& states, int band);

}  // namespace hitran
