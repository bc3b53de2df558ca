// Reading a measured spectrum: the file's lines into points, then one set of checks for
// points from a file and from arrays alike.
#include "peaks/measured.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "error/fatal.h"
#include "text/format.h"

namespace peaks {

namespace {

using qv::Fatal;

// Where point i came from, as the start of a message ("spectrum.txt:12").
using Where = std::function<std::string(std::size_t i)>;

// A whole word as a number (NaN and infinities included; they are refused later with
// their own message).
bool number(const std::string& word, double& out) {
  // On an empty word strtod consumes nothing and leaves end at the terminator, so the test below
  // would accept it as 0.
  if (word.empty()) return false;
  char* end = nullptr;
  out = std::strtod(word.c_str(), &end);
  // Trailing characters refuse the word: for "12.5x" end stops at the x.
  return *end == '\0';
}

std::string shown(double x) { return qv::format("%.10g", x); }

// The checks of every spectrum; nu and value of equal length. Reverses descending points.
Measured checked(std::vector<double> nu, std::vector<double> value, const Where& where,
                 const std::string& name, const ReadOptions& options) {
  // Finiteness is tested first because comparisons with NaN are false: a NaN would otherwise be
  // reported as a break in the order, and could upset the maximum taken below.
  for (std::size_t i = 0; i < nu.size(); ++i) {
    if (!std::isfinite(nu[i]))
      throw Fatal(where(i) + ": the wavenumber is " + (std::isnan(nu[i]) ? "NaN" : "infinite"));
    if (!std::isfinite(value[i]))
      throw Fatal(where(i) + ": the value is " + (std::isnan(value[i]) ? "NaN" : "infinite"));
  }
  // Must precede the reads of nu[0] and nu[1], which an empty or one-point spectrum lacks.
  if (nu.size() < kMinPoints)
    throw Fatal(name + ": " + std::to_string(nu.size()) + " points; at least " +
                std::to_string(kMinPoints) + " are needed");
  // Two equal first wavenumbers count as ascending here and are then refused at i = 1, as neither
  // strict comparison holds.
  const bool descending = nu[1] < nu[0];
  for (std::size_t i = 1; i < nu.size(); ++i) {
    const bool in_order = descending ? nu[i] < nu[i - 1] : nu[i] > nu[i - 1];
    if (!in_order)
      throw Fatal(where(i) + ": the wavenumber " + shown(nu[i]) + " after " + shown(nu[i - 1]) +
                  " breaks the order of the first two (the wavenumbers must be strictly " +
                  (descending ? "descending" : "ascending") + ")");
  }
  if (options.percent && options.quantity != Quantity::transmittance)
    throw Fatal(name + ": " + options.percent_word + " applies to a transmittance, not to " +
                (options.quantity == Quantity::absorbance ? "an absorbance" : "an absorption"));
  if (options.quantity == Quantity::transmittance) {
    // The largest value decides the scale, before any division. A top of 98.7 is refused without
    // the percent option, one of 1.02 passes as a fraction slightly above 1; with the option, a
    // top of 0.98 is refused rather than turned into 0.0098.
    const double top = *std::max_element(value.begin(), value.end());
    if (!options.percent && top > kPercentLimit)
      throw Fatal(name + ": the transmittance reaches " + shown(top) +
                  ", a transmittance in percent: give " + options.percent_word +
                  " to read it as percent");
    if (options.percent && top <= kPercentLimit)
      throw Fatal(name + ": " + options.percent_word + " given, but the transmittance never " +
                  "exceeds " + shown(top) + ": it is a fraction, not percent");
    if (options.percent)
      for (double& v : value) v /= 100;
  }
  // Reversing comes last, so that the indices given to where(i) above are still those of the
  // source. Both arrays turn together to keep each value with its wavenumber.
  if (descending) {
    std::reverse(nu.begin(), nu.end());
    std::reverse(value.begin(), value.end());
  }
  Measured m;
  m.nu = std::move(nu);
  m.value = std::move(value);
  m.descending = descending;
  return m;
}

}  // namespace

bool parse_quantity(const std::string& name, Quantity* out) {
  // Compares with the spellings of quantity_name, so the two functions agree; a new quantity has
  // to be added to this list as well.
  for (Quantity q : {Quantity::transmittance, Quantity::absorbance, Quantity::absorption})
    if (name == quantity_name(q)) {
      *out = q;
      return true;
    }
  return false;
}

const char* quantity_name(Quantity q) {
  switch (q) {
    case Quantity::transmittance:
      return "transmittance";
    case Quantity::absorbance:
      return "absorbance";
    case Quantity::absorption:
      return "absorption";
  }
  return "";
}

Measured read_measured(const std::string& text, const std::string& name,
                       const ReadOptions& options) {
  std::vector<double> nu, value;
  // Needed because skipped lines make a point's index lag behind its row; grows in step with nu
  // and value.
  std::vector<int> line_of;  // file line of each point
  std::istringstream in(text);
  std::string line;
  int row = 0;
  bool header_possible = true;
  while (std::getline(in, line)) {
    ++row;
    // Turning separators into blanks lets the stream extraction split the words, and dropping '\r'
    // accepts CRLF files. A decimal comma is not understood: "2349,1 0.98" becomes three words and
    // is refused.
    for (char& c : line)
      if (c == ',' || c == ';' || c == '\t' || c == '\r') c = ' ';
    std::istringstream fields(line);
    std::string a, b, extra;
    if (!(fields >> a)) continue;  // blank
    if (a[0] == '#') continue;
    // The third extraction has to fail: a line with one word or with more than two is no pair.
    const bool pair = static_cast<bool>(fields >> b) && !(fields >> extra);
    double x = 0, y = 0;
    const bool numbers = pair && number(a, x) && number(b, y);
    // Both words must fail as numbers, so "nu 0.98" is an error and not a header. Blank and '#'
    // lines leave header_possible set, so column names may follow them; the first names or data
    // line clears it.
    if (!numbers && pair && header_possible && !number(a, x) && !number(b, y)) {
      header_possible = false;  // column names
      continue;
    }
    header_possible = false;
    if (!numbers)
      throw Fatal(name + ":" + std::to_string(row) +
                  ": expected two numbers, wavenumber and value");
    nu.push_back(x);
    value.push_back(y);
    line_of.push_back(row);
  }
  // Captures line_of and name by reference, which is sound because checked uses it only during the
  // call below.
  const Where where = [&](std::size_t i) { return name + ":" + std::to_string(line_of[i]); };
  return checked(std::move(nu), std::move(value), where, name, options);
}

Measured measured_from(const std::vector<double>& nu, const std::vector<double>& value,
                       const std::string& name, const ReadOptions& options) {
  // Has to come before checked, which indexes value by the size of nu.
  if (nu.size() != value.size())
    throw Fatal(name + ": " + std::to_string(nu.size()) + " wavenumbers but " +
                std::to_string(value.size()) + " values");
  const Where where = [&](std::size_t i) { return name + ": point " + std::to_string(i); };
  // Passed by value, so the percent division and the reversal work on copies and leave the
  // caller's arrays as they were.
  return checked(nu, value, where, name, options);
}

}  // namespace peaks
