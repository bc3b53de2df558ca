// A measured spectrum as the peak finder reads it: wavenumbers and values of one
// quantity, checked once on the way in.
#pragma once

#include <string>
#include <vector>

namespace peaks {

// What the values of a spectrum are. The lines of an absorbance or an absorption
// coefficient add up; those of a transmittance multiply (Beer-Lambert).
enum class Quantity {
  transmittance,  // I / I0 = exp(-k L), a fraction; lines are dips below the 100 % line
  absorbance,     // the optical depth k L (natural logarithm), or any value that lines add to
  absorption      // the absorption coefficient k, cm-1
};

// "transmittance", "absorbance" or "absorption"; false (out untouched) for another name.
bool parse_quantity(const std::string& name, Quantity* out);
const char* quantity_name(Quantity q);

// The points of a spectrum, ascending in wavenumber.
struct Measured {
  std::vector<double> nu;     // cm-1, strictly ascending, finite
  std::vector<double> value;  // finite; a transmittance as a fraction (percent divided by 100)
  bool descending = false;    // the source listed the wavenumbers descending
};

// How to take the values, and the words that name the percent setting in messages.
struct ReadOptions {
  Quantity quantity = Quantity::transmittance;
  bool percent = false;                    // a transmittance given in percent
  const char* percent_word = "--percent";  // "give --percent to read them as percent"
};

constexpr std::size_t kMinPoints = 10;  // fewest points of a spectrum
// A transmittance whose largest value exceeds this is taken for one in percent.
constexpr double kPercentLimit = 1.5;

// The text of a spectrum file: two numbers on each line, wavenumber (cm-1) and value,
// separated by blanks, tabs, a comma or a semicolon; blank lines and lines starting with
// '#' are skipped, and so is a first line of two words that are not numbers (column
// names). The wavenumbers may ascend or descend (they are returned ascending, with
// `descending` set). Throws qv::Fatal "NAME:LINE: ..." (LINE counted from 1) for a line
// that is not two numbers, a wavenumber or value that is NaN or infinite, a wavenumber
// that breaks the strict order of the first two; "NAME: ..." for fewer than kMinPoints
// points, a transmittance above kPercentLimit without options.percent (percent, refused
// unless asked), percent asked for values that never exceed kPercentLimit, percent with
// another quantity than transmittance. Gaps in the grid are no fault (peaks/peaks.h
// measures each gap-free segment on its own).
Measured read_measured(const std::string& text, const std::string& name,
                       const ReadOptions& options);

// The same checks for points given as arrays (the Python module), the faults named
// "NAME: point I: ..." (I counted from 0); also refuses arrays of different lengths.
Measured measured_from(const std::vector<double>& nu, const std::vector<double>& value,
                       const std::string& name, const ReadOptions& options);

}  // namespace peaks
