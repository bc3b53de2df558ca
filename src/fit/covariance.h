// The covariance file that qvfit writes beside the fitted parameter files, for the
// uncertainties of predictions. docs/qvfit.md describes it for users:
//
//   # Covariance of the constants fitted by qvfit (docs/qvfit.md, "The covariance file")
//   data 35  sdev 8.41465
//   constants 15
//   0:A 27.879495684486 0.0023229
//   ...
//   covariance
//   5.3958e-06 ...      (one row of the matrix a line, the constants' order)
//
// '#' starts a comment; each constant is named as a free-constant choice names it
// ("1:A", "0:hJ", "2/1:b4") and followed by its fitted value and standard error; the
// matrix is in the units of the constants (cm-1 and products), s^2 included, its values
// written to round-trip exactly.
#pragma once

#include <string>
#include <vector>

#include "fit/constants.h"
#include "fit/fit.h"

namespace fit {

struct Covariance {
  std::vector<Constant> constants;
  std::vector<double> values, errors;
  std::vector<double> matrix;  // n x n, row-major
  int data = 0;
  double sdev = 0;
};

// The name of a constant as a free-constant choice writes it: "1:A", "0:hJ", "2/1:b4".
std::string choice_name(const Constant& c);

// The covariance of a fit, and its text.
Covariance covariance_of(const FitResult& r);
std::string covariance_text(const Covariance& c);

// The covariance file at `path`, its constants checked against the layout (as
// parse_free_choice checks them). Throws qv::Fatal "FILE:LINE: ..." for a line that does
// not parse, a constant named twice, a matrix that is not n rows of n numbers, not
// symmetric or with a negative diagonal, and "FILE: ..." when it cannot be read.
Covariance read_covariance(const std::string& path, const Layout& layout);
// The same from the text of such a file, `path` naming it in the messages.
Covariance parse_covariance(const std::string& text, const std::string& path, const Layout& layout);

}  // namespace fit
