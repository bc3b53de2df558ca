// Number forms of the hitran readers.
#include "hitran/numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "driver/readers.h"

namespace hitran {

bool plain_number(const std::string& text, double& out) {
  if (text.empty()) return false;
  // strtod sets errno on a range error but leaves it alone on success, so a stale ERANGE from an
  // earlier call would make the test below refuse a good number.
  errno = 0;
  const double v = std::strtod(text.c_str(), nullptr);
  if (!qv::misread_token(text, v).empty() || !std::isfinite(v) || errno == ERANGE) return false;
  out = v;
  return true;
}

bool plain_integer(const std::string& text, int lo, int hi, int& out) {
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Empty text and a lone sign stop here. At most nine digits keeps the value below 1e9, so strtol
  // cannot overflow even where long has 32 bits.
  if (i == text.size() || text.size() - i > 9) return false;
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

}  // namespace hitran
