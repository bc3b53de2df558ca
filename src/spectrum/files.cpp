// Line-list and measured-spectrum readers.
#include "spectrum/files.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "driver/readers.h"

namespace spectrum {

namespace {

using qv::Fatal;

// Parses line lists and measured spectra from text, and reads a computed spectrum between its grid
// points. Both readers go row by row, turn fields into values through number(), and throw at the
// first fault, so a returned list has no silently dropped bad rows. Rows are counted from 1, blank
// ones included, so that messages point to the right place in the file. Quotes have no special
// meaning in the splitting: each comma ends a field.
std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(line);
  while (std::getline(in, item, ',')) out.push_back(item);
  // getline yields nothing after a final comma, so the empty last field is added here: "1,2," has
  // three fields.
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

std::string trimmed(const std::string& s) {
  // The carriage return counts as a blank, so files with CRLF line ends read the same.
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A whole field as a finite number.
bool number(const std::string& field, double& out) {
  const std::string t = trimmed(field);
  // strtod would stop at once on an empty text with end at the terminator, and the field would
  // pass as 0.
  if (t.empty()) return false;
  char* end;
  errno = 0;
  out = std::strtod(t.c_str(), &end);
  // The conversion must use up the whole field, so "1.5x" fails; "nan", "inf" and overflowing
  // values fail the finite test.
  return *end == '\0' && std::isfinite(out);
}

}  // namespace

std::vector<ListedLine> read_line_list(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) throw Fatal("line list '" + name + "': the file is empty");
  const std::vector<std::string> head = split_csv(line);
  // -1 stands for a column not found. If a name is repeated, its last column wins.
  int inu = -1, is = -1, ig = -1;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const std::string h = trimmed(head[i]);
    if (h == "wavenumber_cm-1") inu = static_cast<int>(i);
    if (h == "intensity_cm-2atm-1") is = static_cast<int>(i);
    if (h == "gamma_cm-1atm-1") ig = static_cast<int>(i);
  }
  if (inu < 0 || is < 0)
    throw Fatal("line list '" + name +
                "': the header row has no column 'wavenumber_cm-1' or 'intensity_cm-2atm-1'");
  std::vector<ListedLine> lines;
  int row = 1;
  while (std::getline(in, line)) {
    ++row;
    if (trimmed(line).empty()) continue;
    const std::vector<std::string> f = split_csv(line);
    // Extra fields are accepted, but a short row is refused before the column indices are used on
    // it.
    if (f.size() < head.size())
      throw Fatal("line list '" + name + "', row " + std::to_string(row) + ": " +
                  std::to_string(f.size()) + " fields, the header names " +
                  std::to_string(head.size()));
    ListedLine l;
    if (!number(f[inu], l.nu) || !number(f[is], l.intensity) ||
        (ig >= 0 && !number(f[ig], l.gamma)))
      throw Fatal("line list '" + name + "', row " + std::to_string(row) +
                  ": a value is not a finite number");
    // Tested only when the column exists, because without it gamma keeps its default of -1.
    if (ig >= 0 && l.gamma < 0)
      throw Fatal("line list '" + name + "', row " + std::to_string(row) + ": negative gamma");
    lines.push_back(l);
  }
  return lines;
}

Observed read_observed(const std::string& text, const std::string& name) {
  Observed o;
  std::istringstream in(text);
  std::string line;
  int row = 0;
  bool header_seen = false;
  while (std::getline(in, line)) {
    ++row;
    const std::string t = trimmed(line);
    if (t.empty() || t[0] == '#') continue;
    std::string s = t;
    for (char& c : s)
      if (c == ',' || c == '\t' || c == ';') c = ' ';
    std::istringstream fields(s);
    std::string a, b, extra;
    double x, y;
    // Exactly two words make a pair; a third one spoils the row.
    const bool pair = static_cast<bool>(fields >> a >> b) && !(fields >> extra);
    // A first row of two words that are not numbers names the columns.
    if (pair && o.nu.empty() && !header_seen && !number(a, x) && !number(b, y)) {
      // Only one such row is let through, and only before the first data point; a second one is a
      // fault.
      header_seen = true;
      continue;
    }
    if (!pair || !number(a, x) || !number(b, y))
      throw Fatal("observed spectrum '" + name + "', line " + std::to_string(row) +
                  ": expected two numbers, wavenumber and value");
    if (!o.nu.empty() && !(x > o.nu.back()))
      throw Fatal("observed spectrum '" + name + "', line " + std::to_string(row) +
                  ": the wavenumbers are not strictly ascending");
    o.nu.push_back(x);
    o.value.push_back(y);
  }
  if (o.nu.size() < 2) throw Fatal("observed spectrum '" + name + "': fewer than two points");
  return o;
}

bool interpolate(const std::vector<double>& y, double from, double step, double nu, double& out) {
  if (y.empty()) return false;
  const double u = (nu - from) / step;
  const double last = static_cast<double>(y.size() - 1);
  // Written as a negation so that a NaN position is refused too.
  if (!(u >= 0 && u <= last)) return false;
  std::size_t i = static_cast<std::size_t>(std::floor(u));
  // The last point has no right-hand neighbour to interpolate with, so its value is returned
  // directly.
  if (i >= y.size() - 1) {
    out = y.back();
    return true;
  }
  // With from 2000, step 0.5 and nu 2000.75, u is 1.5, so i is 1, t is 0.5 and the result lies
  // halfway between y[1] and y[2].
  const double t = u - static_cast<double>(i);
  out = y[i] + t * (y[i + 1] - y[i]);
  return true;
}

}  // namespace spectrum
