// Observed term values and line positions: the input of a fit.
#pragma once

#include <string>
#include <vector>

namespace fit {

// One rotation-vibration level (state, J, Ka, Kc); state 0 is the ground state.
struct LevelLabel {
  int state = 0, j = 0, ka = 0, kc = 0;
  bool operator==(const LevelLabel& o) const {
    return state == o.state && j == o.j && ka == o.ka && kc == o.kc;
  }
  bool operator<(const LevelLabel& o) const;
};

// A term value (is_line false: upper = the level, cm-1) or a line (upper state level
// minus the ground-state level `lower`, cm-1).
struct Observation {
  bool is_line = false;
  LevelLabel upper;  // the level of a term value, the upper level of a line
  LevelLabel lower;  // lines only: a ground-state level (state 0)
  double value = 0;  // cm-1
  double sigma = 0;  // uncertainty, cm-1, > 0
  std::string file;
  int line = 0;  // line of the file, from 1
};

// True when (J, Ka, Kc) names a level: J >= 0, 0 <= Ka <= J, 0 <= Kc <= J and
// Ka + Kc = J or J + 1.
bool label_exists(int j, int ka, int kc);

// Reads one observation file. Each line holds one observation; '#' starts a comment,
// blank lines are ignored. Told apart by the number of columns:
//   5 or 6 columns: a term value   STATE J KA KC ENERGY [UNCERTAINTY]
//   8 or 9 columns: a line         STATE J' KA' KC' J" KA" KC" WAVENUMBER [UNCERTAINTY]
// Integers for states and quantum numbers, decimal numbers for the rest (cm-1); a
// missing uncertainty is default_sigma. States must lie in 0..nv (a line's upper state
// in 1..nv). Throws qv::Fatal with "FILE:LINE: reason" on the first bad
// line (any other column count, a field that is not a number, a label that does not
// exist, a state beyond the band file, an uncertainty <= 0, a value that is not
// finite), and "FILE: ..." when the file cannot be read.
std::vector<Observation> read_observations(const std::string& path, double default_sigma, int nv);

// "FILE:LINE: duplicate of FILE:LINE (both kept)" for each observation of the same kind
// and labels as an earlier one, in the order of the observations, naming the first of its
// kind: the first `most` of them, then "N more duplicates like these (all kept)" when there
// are more. N log N in the number of observations.
std::vector<std::string> duplicate_warnings(const std::vector<Observation>& obs,
                                            std::size_t most = 10);

}  // namespace fit
