// The covariance file (see covariance.h).
#include "fit/covariance.h"

#include <cerrno>
#include <cmath>
#include <sstream>

#include "driver/readers.h"
#include "error/fatal.h"
#include "text/format.h"

namespace fit {

std::string choice_name(const Constant& c) {
  // The result must be readable by parse_free_choice, which parse_covariance calls on it; hence
  // the slash form for pairs and the plain state number, 0 included, for everything else.
  if (c.is_pair())
    return std::to_string(c.state) + "/" + std::to_string(c.lower) + ":" + constant_name(c);
  return std::to_string(c.state) + ":" + constant_name(c);
}

Covariance covariance_of(const FitResult& r) {
  Covariance c;
  // The constants, values and errors run in parallel, and the same order numbers the rows and
  // columns of the matrix.
  c.constants = r.free;
  c.values = r.value;
  c.errors = r.error;
  c.matrix = r.covariance;
  c.data = r.data;
  c.sdev = r.sdev;
  return c;
}

std::string covariance_text(const Covariance& c) {
  std::string o =
      "# Covariance of the constants fitted by qvfit (docs/qvfit.md, \"The covariance file\")\n";
  // The count goes ahead of the constants because the reader accepts no constant line until it has
  // one. Seventeen significant digits bring each double back unchanged, on which the reader's
  // exact symmetry test relies.
  o += qv::format("data %d  sdev %.17g\nconstants %zu\n", c.data, c.sdev, c.constants.size());
  for (std::size_t k = 0; k < c.constants.size(); ++k)
    o += qv::format("%s %.17g %.17g\n", choice_name(c.constants[k]).c_str(), c.values[k],
                    c.errors[k]);
  o += "covariance\n";
  const std::size_t n = c.constants.size();
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b)
      o += qv::format(b ? " %.17g" : "%.17g", c.matrix[a * n + b]);
    o += "\n";
  }
  return o;
}

Covariance read_covariance(const std::string& path, const Layout& layout) {
  std::string text;
  if (!qv::read_whole_file(path.c_str(), text))
    throw qv::Fatal(qv::with_reason(path + ": cannot read the covariance file", errno));
  return parse_covariance(text, path, layout);
}

Covariance parse_covariance(const std::string& text, const std::string& path,
                            const Layout& layout) {
  Covariance c;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  std::size_t count = 0;
  bool have_count = false, in_matrix = false;
  // The lambda holds `number` by reference, so each message carries the line being read at that
  // moment.
  const auto where = [&]() { return path + ":" + std::to_string(number) + ": "; };
  const auto number_of = [&](const std::string& w, double& out) {
    char* stop = nullptr;
    out = std::strtod(w.c_str(), &stop);
    // Trailing characters, as in "1.5x", are refused, and so are "nan", "inf" and values that
    // overflow to infinity.
    if (w.empty() || *stop != '\0' || !std::isfinite(out))
      throw qv::Fatal(where() + "'" + w + "' is not a number");
  };
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so that messages give the line's true
    // place in the file.
    ++number;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.empty()) continue;
    // Tested before the keywords and constant lines: with three constants a matrix row also has
    // three words and would otherwise be taken for NAME VALUE ERROR. Once set, in_matrix stays set
    // to the end of the text.
    if (in_matrix) {
      if (w.size() != count)
        throw qv::Fatal(
            where() + qv::format("a row of the matrix holds %zu values, not %zu", w.size(), count));
      // Each row was just found to be full, so the size is a multiple of count and this test stops
      // row count + 1.
      if (c.matrix.size() >= count * count) throw qv::Fatal(where() + "more rows than constants");
      for (const std::string& t : w) {
        double v = 0;
        number_of(t, v);
        c.matrix.push_back(v);
      }
    } else if (w[0] == "data" && w.size() == 4 && w[2] == "sdev") {
      double d = 0;
      number_of(w[1], d);
      c.data = static_cast<int>(d);
      number_of(w[3], c.sdev);
    } else if (w[0] == "constants" && w.size() == 2) {
      double d = 0;
      number_of(w[1], d);
      // The range and whole-number tests come before the cast, so the conversion to size_t is
      // exact.
      if (d < 1 || d != std::floor(d) || d > 100000)
        throw qv::Fatal(where() + "the count of constants must be a whole number from 1");
      count = static_cast<std::size_t>(d);
      have_count = true;
    } else if (w[0] == "covariance" && w.size() == 1) {
      // The matrix may start only when as many constants are listed as were announced; its row
      // length and the final index arithmetic both use count.
      if (!have_count || c.constants.size() != count)
        throw qv::Fatal(where() + qv::format("%zu constants listed before the matrix, %zu counted",
                                             c.constants.size(), count));
      in_matrix = true;
    } else if (w.size() == 3 && have_count) {
      std::vector<Constant> one;
      try {
        one = parse_free_choice(w[0], layout);
      } catch (const qv::Fatal& e) {
        // The message of parse_free_choice names the fault but no place, so it is thrown again
        // with the file and line in front.
        throw qv::Fatal(where() + "'" + w[0] + "': " + e.what());
      }
      // The free-choice syntax also allows "1-3:A" and "1:A,B", but a line here has one value and
      // one error and so must name a single constant.
      if (one.size() != 1) throw qv::Fatal(where() + "'" + w[0] + "' names more than one constant");
      for (const Constant& k : c.constants)
        if (k == one[0]) throw qv::Fatal(where() + "'" + w[0] + "' is named twice");
      double value = 0, error = 0;
      number_of(w[1], value);
      number_of(w[2], error);
      c.constants.push_back(one[0]);
      c.values.push_back(value);
      c.errors.push_back(error);
    } else {
      throw qv::Fatal(where() +
                      "expected 'data N sdev S', 'constants N', a constant 'NAME VALUE "
                      "ERROR', 'covariance' or a row of the matrix");
    }
  }
  // Catches a text that ends before the "covariance" line as well as a matrix cut short; the loops
  // below need all count * count values.
  if (!in_matrix || c.matrix.size() != count * count)
    throw qv::Fatal(path + qv::format(": the matrix has %zu of its %zu values", c.matrix.size(),
                                      count * count));
  for (std::size_t a = 0; a < count; ++a) {
    // A variance of exactly 0 passes.
    if (c.matrix[a * count + a] < 0)
      throw qv::Fatal(path + qv::format(": the variance of %s is negative",
                                        choice_name(c.constants[a]).c_str()));
    // With b < a each off-diagonal pair is compared once: for three constants (1,0), (2,0) and
    // (2,1). The comparison has no tolerance, so a matrix edited by hand must have both halves
    // changed alike.
    for (std::size_t b = 0; b < a; ++b)
      if (c.matrix[a * count + b] != c.matrix[b * count + a])
        throw qv::Fatal(path + ": the matrix is not symmetric (" + choice_name(c.constants[a]) +
                        ", " + choice_name(c.constants[b]) + ")");
  }
  return c;
}

}  // namespace fit
