// Text formatting shared by every library: printf's conversions into a std::string.
#pragma once

#include <string>
#include <vector>

namespace qv {

// The text printf(fmt, ...) would print, in the locale of the process (the programs keep
// the "C" locale, so numbers come out with a '.' and without grouping). Any length: the
// text is never cut. Requires a valid printf format for the arguments (checked by the
// compiler); returns an empty string when the C library reports an encoding error.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A list of integers (state numbers, say) as the messages print it: the values separated
// by commas, each run of three or more consecutive ones as FIRST-LAST ("1-3,5,7,8" for
// 1 2 3 5 7 8). Values out of order are listed as they come; empty for an empty list.
std::string ranges_text(const std::vector<int>& values);

// A value with its standard error in parentheses, in units of the value's last digits, as
// the spectroscopic literature writes it: "27.880983(27)" for 27.8809834 +- 0.0000271. The
// error is rounded to two significant digits and the value to the same decimal place;
// values below 1e-4 or from 1e6 in magnitude (or errors that large) are written with a
// power of ten after the parentheses, "9.73(69)e-05", "1.2345(12)e+06". An error that
// is 0, negative or not finite gives the value alone ("%.10g"); a value that is not finite
// is written as printf writes it.
std::string value_with_error(double value, double error);

}  // namespace qv
