// Parameter files rewritten token by token.
#include "fit/parwrite.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace fit {

namespace {
// Edits a parameter text in one pass that copies blanks as they come and counts tokens from 0. A
// token whose position has a change is swapped for the new number's shortest text. Changes still
// pending at the end of the text are appended as extra lines.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

std::string shortest_decimal(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string replace_values(const std::string& text,
                           const std::vector<std::pair<int, double>>& changes) {
  std::map<int, double> todo(changes.begin(), changes.end());
  std::string out;
  out.reserve(text.size() + 32 * changes.size());
  std::size_t pos = 0;
  int token = 0;
  while (pos < text.size()) {
    if (is_blank(text[pos])) {
      out += text[pos++];
      continue;
    }
    const std::size_t b = pos;
    while (pos < text.size() && !is_blank(text[pos])) ++pos;
    const auto it = todo.find(token);
    if (it != todo.end()) {
      out += shortest_decimal(it->second);
      todo.erase(it);
    } else {
      out.append(text, b, pos - b);
    }
    ++token;
  }
  if (!todo.empty()) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    const int last = todo.rbegin()->first;
    for (; token <= last; ++token) {
      const auto it = todo.find(token);
      out += it != todo.end() ? shortest_decimal(it->second) : "0";
      out += '\n';
    }
  }
  return out;
}

}  // namespace fit
