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

}  // namespace qv
