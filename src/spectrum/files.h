// Input files of a spectrum: a line list as qvband writes it, and a measured spectrum.
// Both readers take the whole text of the file and throw qv::Fatal with a message that
// starts with the file's name on bad input.
#pragma once

#include <string>
#include <vector>

namespace spectrum {

// A line of a line-list file.
struct ListedLine {
  double nu = 0;         // wavenumber, cm-1
  double intensity = 0;  // cm-2 atm-1
  double gamma = -1;     // Lorentz half-width coefficient, cm-1/atm; -1 when the file has none
};

// A qvband CSV: a header row naming the columns, then one row per line. The columns
// "wavenumber_cm-1" and "intensity_cm-2atm-1" are required, "gamma_cm-1atm-1" (a
// pressure-broadening coefficient of each line) is optional, every other column is
// ignored. Faults: a missing column, a row with fewer fields than the header, a value
// that is not a finite number, a negative gamma.
std::vector<ListedLine> read_line_list(const std::string& text, const std::string& name);

// A measured spectrum: two numeric columns, wavenumber (cm-1) and value, separated by
// blanks or a comma; blank lines and lines starting with '#' are skipped, and so is a
// first row of two words that are not numbers (column names, as qvspec's CSV has). Faults: a row
// that is not two finite numbers, wavenumbers not strictly ascending, fewer than two rows.
struct Observed {
  std::vector<double> nu, value;
};
Observed read_observed(const std::string& text, const std::string& name);

// The computed spectrum y on the grid from + i * step, linearly interpolated at nu; false
// when nu lies outside the grid.
bool interpolate(const std::vector<double>& y, double from, double step, double nu, double& out);

}  // namespace spectrum
