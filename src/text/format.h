// Text formatting shared by every library: printf's conversions into a std::string.
#pragma once

#include <string>

namespace qv {

// The text printf(fmt, ...) would print, in the locale of the process (the programs keep
// the "C" locale, so numbers come out with a '.' and without grouping). Any length: the
// text is never cut. Requires a valid printf format for the arguments (checked by the
// compiler); returns an empty string when the C library reports an encoding error.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qv
