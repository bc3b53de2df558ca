// printf into a std::string.
#include "text/format.h"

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

}  // namespace qv
