// Observation files: plain text, one observation a line.
#include "fit/observations.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "error/fatal.h"

namespace fit {

bool LevelLabel::operator<(const LevelLabel& o) const {
  return std::tie(state, j, ka, kc) < std::tie(o.state, o.j, o.ka, o.kc);
}

bool label_exists(int j, int ka, int kc) {
  return j >= 0 && ka >= 0 && kc >= 0 && ka <= j && kc <= j && (ka + kc == j || ka + kc == j + 1);
}

namespace {

bool parse_int(const std::string& text, int& out) {
  char* end;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || v < -1000000 || v > 1000000)
    return false;
  out = static_cast<int>(v);
  return true;
}

bool parse_real(const std::string& text, double& out) {
  char* end;
  out = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

}  // namespace

std::vector<Observation> read_observations(const std::string& path, double default_sigma, int nv) {
  std::ifstream in(path);
  if (!in) throw qv::Fatal(path + ": cannot open the observation file");
  std::vector<Observation> out;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    std::vector<std::string> f;
    for (std::string w; words >> w;) f.push_back(w);
    if (f.empty()) continue;
    const std::size_t n = f.size();
    if (n != 5 && n != 6 && n != 8 && n != 9)
      throw qv::Fatal(
          where + std::to_string(n) +
          " columns; expected 5 or 6 for a term value (STATE J KA KC ENERGY [UNCERTAINTY]) "
          "or 8 or 9 for a line (STATE J' KA' KC' J\" KA\" KC\" WAVENUMBER [UNCERTAINTY])");
    Observation o;
    o.is_line = n >= 8;
    o.file = path;
    o.line = number;
    const std::size_t ints = o.is_line ? 7 : 4;
    int q[7] = {};
    for (std::size_t i = 0; i < ints; ++i)
      if (!parse_int(f[i], q[i]))
        throw qv::Fatal(where + "column " + std::to_string(i + 1) + " '" + f[i] +
                        "' is not an integer");
    if (!parse_real(f[ints], o.value))
      throw qv::Fatal(where + "column " + std::to_string(ints + 1) + " '" + f[ints] +
                      "' is not a number");
    if (!std::isfinite(o.value))
      throw qv::Fatal(where + "the observed value is not a finite number");
    o.sigma = default_sigma;
    if (n == ints + 2) {
      if (!parse_real(f[ints + 1], o.sigma))
        throw qv::Fatal(where + "column " + std::to_string(ints + 2) + " '" + f[ints + 1] +
                        "' is not a number");
      if (!(o.sigma > 0) || !std::isfinite(o.sigma))
        throw qv::Fatal(where + "the uncertainty " + f[ints + 1] + " is not a positive number");
    }
    o.upper = {q[0], q[1], q[2], q[3]};
    if (o.upper.state < 0 || o.upper.state > nv)
      throw qv::Fatal(where + "state " + std::to_string(o.upper.state) +
                      " is beyond the band file (states 0 to " + std::to_string(nv) +
                      ", 0 the ground state)");
    if (o.is_line && o.upper.state == 0)
      throw qv::Fatal(where + "the upper state of a line must be an upper state (1 to " +
                      std::to_string(nv) + ")");
    const auto check = [&](int j, int ka, int kc, const char* which) {
      if (!label_exists(j, ka, kc))
        throw qv::Fatal(where + which + "level " + std::to_string(j) + " " + std::to_string(ka) +
                        " " + std::to_string(kc) +
                        " does not exist (0 <= Ka <= J, 0 <= Kc <= J, "
                        "Ka + Kc = J or J + 1)");
    };
    check(q[1], q[2], q[3], o.is_line ? "upper " : "");
    if (o.is_line) {
      o.lower = {0, q[4], q[5], q[6]};
      check(q[4], q[5], q[6], "lower ");
    }
    out.push_back(o);
  }
  if (in.bad()) throw qv::Fatal(path + ": cannot read the observation file");
  return out;
}

std::vector<std::string> duplicate_warnings(const std::vector<Observation>& obs, std::size_t most) {
  // The observations sorted by kind and labels (then by their place), so that each
  // duplicate finds the first of its kind in one pass: N log N, not N^2.
  const auto key = [&](std::size_t i) {
    const Observation& o = obs[i];
    const LevelLabel none{};
    return std::make_tuple(o.is_line, o.upper, o.is_line ? o.lower : none, i);
  };
  std::vector<std::size_t> order(obs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::vector<std::pair<std::size_t, std::size_t>> found;  // (duplicate, first of its kind)
  for (std::size_t k = 1, first = 0; k < order.size(); ++k) {
    const auto a = key(order[first]), b = key(order[k]);
    if (std::get<0>(a) == std::get<0>(b) && std::get<1>(a) == std::get<1>(b) &&
        std::get<2>(a) == std::get<2>(b))
      found.emplace_back(order[k], order[first]);
    else
      first = k;
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (std::size_t n = 0; n < found.size() && n < most; ++n) {
    const Observation& d = obs[found[n].first];
    const Observation& f = obs[found[n].second];
    out.push_back(d.file + ":" + std::to_string(d.line) + ": duplicate of " + f.file + ":" +
                  std::to_string(f.line) + " (both kept)");
  }
  if (found.size() > most)
    out.push_back(std::to_string(found.size() - most) + " more duplicates like these (all kept)");
  return out;
}

}  // namespace fit
