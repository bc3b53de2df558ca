// printf into a std::string.
#include "text/format.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace qv {

// One pass into a buffer on the stack; a second, into the string itself, only for a
// text longer than it.
std::string format(const char* fmt, ...) {
  char buf[256];
  va_list args, again;
  va_start(args, fmt);
  va_copy(again, args);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
    out.assign(buf, static_cast<std::size_t>(n));
  } else if (n > 0) {
    out.assign(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(&out[0], out.size() + 1, fmt, again);
  }
  va_end(again);
  return out;
}

std::string ranges_text(const std::vector<int>& values) {
  std::string s;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::size_t k = i;
    while (k + 1 < values.size() && values[k + 1] == values[k] + 1) ++k;
    if (!s.empty()) s += ",";
    s += std::to_string(values[i]);
    if (k > i) s += (k == i + 1 ? "," : "-") + std::to_string(values[k]);
    i = k;
  }
  return s;
}

std::string value_with_error(double value, double error) {
  if (!std::isfinite(value) || !std::isfinite(error) || !(error > 0)) return format("%.10g", value);
  // A power of ten taken out when the magnitude asks for it.
  const double big = std::fmax(std::fabs(value), error);
  int power = 0;
  if (big < 1e-4 || big >= 1e6) {
    power = static_cast<int>(std::floor(std::log10(big)));
    value /= std::pow(10.0, power);
    error /= std::pow(10.0, power);
  }
  // The place of the error's second significant digit, and the error in its units.
  int place = static_cast<int>(std::floor(std::log10(error))) - 1;
  long digits = std::lround(error / std::pow(10.0, place));
  if (digits >= 100) {  // 99.5 and up round to 100: one place further left
    ++place;
    digits = std::lround(error / std::pow(10.0, place));
  }
  std::string text;
  if (place < 0) {
    text = format("%.*f(%ld)", -place, value, digits);
  } else {
    const double unit = std::pow(10.0, place);
    text =
        format("%.0f(%.0f)", std::round(value / unit) * unit, static_cast<double>(digits) * unit);
  }
  if (power != 0) text += format("e%+03d", power);
  return text;
}

}  // namespace qv
