// Parameter files rewritten token by token.
#include "fit/parwrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

namespace fit {

namespace {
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

void write_file_atomically(const std::string& path, const std::string& text) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string tmpl = (slash == std::string::npos ? std::string("./") : dir) + ".qvfit-XXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) throw std::runtime_error("cannot write '" + path + "': " + std::strerror(errno));
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  const int err = errno;
  // The permissions of an ordinary new file (the temporary one is 0600).
  const mode_t mask = umask(0);
  umask(mask);
  ok = ok && fchmod(fd, 0666 & ~mask) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok || std::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int e = ok ? errno : err;
    std::remove(tmpl.c_str());
    throw std::runtime_error("cannot write '" + path + "': " + std::strerror(e));
  }
}

}  // namespace fit
