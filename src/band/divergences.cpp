// Divergent levels and lines of a whole-band result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "band/band.h"
#include "driver/divergence.h"
#include "error/fatal.h"

namespace band {

namespace {

bool line_diverges(const Line& l, double upper_j0, double ground_j0) {
  return qv::level_diverges(l.eup, upper_j0) || qv::level_diverges(l.elow, ground_j0) ||
         !std::isfinite(l.nu) || !std::isfinite(l.intensity) || !std::isfinite(l.moment2);
}

std::string number(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", x);
  return buf;
}

std::string level_words(const Level& l, double j0) {
  char label[40];
  std::snprintf(label, sizeof label, "%d %d %d", l.j, l.ka, l.kc);
  std::string s =
      (l.state == 0 ? std::string("ground state") : "upper state " + std::to_string(l.state)) +
      ", J = " + std::to_string(l.j) + ", level " + label + ": ";
  if (!std::isfinite(l.energy)) return s + "energy " + number(l.energy) + " is not a finite number";
  return s + "energy " + number(l.energy) + " cm-1 lies more than " +
         std::to_string(static_cast<int>(qv::kDivergenceBound)) +
         " cm-1 below the lowest level of J = 0 (" + number(j0) + " cm-1)";
}

std::string line_words(const Line& l) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "upper state %d, J = %d, line %d %d %d - %d %d %d: wavenumber %g, intensity %g, "
                "squared moment %g, not all finite",
                l.state, l.ju, l.ju, l.kau, l.kcu, l.jl, l.kal, l.kcl, l.nu,
                static_cast<double>(l.intensity), static_cast<double>(l.moment2));
  return buf;
}

}  // namespace

Divergences find_divergences(const Result& res, double upper_j0, double ground_j0) {
  Divergences d;
  int first_j = 0;
  auto note = [&](int j, const std::string& words) {
    if (d.first.empty() || j < first_j) {
      d.first = words;
      first_j = j;
    }
  };
  for (const Level& l : res.levels)
    if (qv::level_diverges(l.energy, upper_j0)) {
      ++d.levels;
      note(l.j, level_words(l, upper_j0));
    }
  for (const Level& l : res.ground)
    if (qv::level_diverges(l.energy, ground_j0)) {
      ++d.levels;
      // The ground state of J'' = J' + 1 is first met by the upper J' = J'' - 1.
      note(l.j - 1, level_words(l, ground_j0));
    }
  for (const Line& l : res.lines)
    if (line_diverges(l, upper_j0, ground_j0)) {
      ++d.lines;
      if (d.levels == 0) note(l.ju, line_words(l));
    }
  return d;
}

void leave_out_divergences(Result& res, double upper_j0, double ground_j0) {
  res.lines.erase(
      std::remove_if(res.lines.begin(), res.lines.end(),
                     [&](const Line& l) { return line_diverges(l, upper_j0, ground_j0); }),
      res.lines.end());
  res.levels.erase(
      std::remove_if(res.levels.begin(), res.levels.end(),
                     [&](const Level& l) { return qv::level_diverges(l.energy, upper_j0); }),
      res.levels.end());
  res.ground.erase(
      std::remove_if(res.ground.begin(), res.ground.end(),
                     [&](const Level& l) { return qv::level_diverges(l.energy, ground_j0); }),
      res.ground.end());
}

std::string leave_out_or_refuse_divergences(Result& res, bool allowed, const std::string& advice) {
  const double upper_j0 = res.upper_j0, ground_j0 = res.ground_j0;
  const Divergences div = find_divergences(res, upper_j0, ground_j0);
  if (div.levels == 0 && div.lines == 0) return "";
  const std::string counts = std::to_string(div.levels) + " divergent level" +
                             (div.levels == 1 ? "" : "s") + " and " + std::to_string(div.lines) +
                             " divergent line" + (div.lines == 1 ? "" : "s");
  if (!allowed)
    throw qv::Fatal("the levels diverge: " + div.first + "; " + counts + " in all; " + advice);
  leave_out_divergences(res, upper_j0, ground_j0);
  return counts;
}

}  // namespace band
