// The files of a whole-band run: line list as CSV and as HITRAN records, upper levels as
// CSV, and a stick spectrum as SVG. Each function returns the whole text of its file.
#pragma once

#include <string>
#include <vector>

#include "band/band.h"

namespace band {

// Header row, then one row per line: state, J' Ka' Kc', J'' Ka'' Kc'', wavenumber,
// intensity, lower- and upper-level energy, squared transition moment; energies and
// wavenumbers with six decimals, intensity and moment with seven significant digits,
// as "dif.tmp" prints them. jobs: threads that may share the formatting of a long list
// (the text is the same with any number).
std::string csv_text(const std::vector<Line>& lines, int jobs = 1);

// Header row, then state, J, Ka, Kc, energy of each level.
std::string levels_text(const std::vector<Level>& levels, int jobs = 1);

// Number density of an ideal gas at 1 atm and temperature T (K), cm-3.
double number_density(double temperature);

// One 160-character HITRAN record (HITRAN2004 layout) of a line, without the line end:
// intensity converted to cm-1/(molecule cm-2) by the number density at `temperature`,
// the lower-state energy, J Ka Kc in the local quanta, the upper state's number in the
// upper global quanta, g = weight (2J + 1) for both levels; the fields the program does
// not know (Einstein A, widths, shift, error and reference codes) hold zeros, the lower
// global quanta and the line-mixing flag blanks.
std::string hitran_record(const Line& line, int molecule, int isotopologue, double temperature);
std::string hitran_text(const std::vector<Line>& lines, int molecule, int isotopologue,
                        double temperature, int jobs = 1);

// A stick spectrum: wavenumber against intensity (log10 axis when `log`), one colour
// per upper state with a legend entry for each of `states`, axes with units and ticks,
// and a title. On a log axis lines of intensity 0 or less have no mark.
struct Plot {
  std::string title;
  std::vector<int> states;  // legend entries, in this order
  int nvb = 0;              // states 1..nvb are b-states
  bool log = false;
};
std::string svg_text(const std::vector<Line>& lines, const Plot& plot);

}  // namespace band
