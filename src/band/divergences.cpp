// Divergent levels and lines of a whole-band result, by the test of levels/divergence.h.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "band/band.h"
#include "error/fatal.h"
#include "levels/divergence.h"

namespace band {

namespace {

// The reference of a level of state `state` (0: the ground state).
const levels::DivergenceBound& bound_of(const Result& res, int state) {
  // Upper state v is stored at index v - 1, because the ground state has its own field: state 3
  // reads upper_bounds[2]. The index is not checked, so a level's state must be 0 or one of the
  // upper states that have a bound.
  return state == 0 ? res.ground_bound : res.upper_bounds[static_cast<std::size_t>(state - 1)];
}

bool level_diverges(const Result& res, const Level& l) {
  return levels::level_diverges(l.energy, l.j, bound_of(res, l.state));
}

bool line_diverges(const Result& res, const Line& l) {
  return line_diverges(l, res.upper_bounds, res.ground_bound);
}

std::string level_words(const Result& res, const Level& l) {
  char label[40];
  std::snprintf(label, sizeof label, "%d %d %d", l.j, l.ka, l.kc);
  return (l.state == 0 ? std::string("ground state") : "upper state " + std::to_string(l.state)) +
         ", J = " + std::to_string(l.j) + ", level " + label + ": " +
         levels::divergence_words(l.energy, l.j, bound_of(res, l.state));
}

std::string line_words(const Line& l) {
  char buf[200];
  // J' is printed twice, once as J and once as the first quantum number of the upper level.
  // snprintf cuts the text at 199 characters and still ends it with a null.
  std::snprintf(buf, sizeof buf,
                "upper state %d, J = %d, line %d %d %d - %d %d %d: wavenumber %g, intensity %g, "
                "squared moment %g, not all finite",
                l.state, l.ju, l.ju, l.kau, l.kcu, l.jl, l.kal, l.kcl, l.nu,
                static_cast<double>(l.intensity), static_cast<double>(l.moment2));
  return buf;
}

}  // namespace

bool line_diverges(const Line& l, const std::vector<levels::DivergenceBound>& upper,
                   const levels::DivergenceBound& ground) {
  // A line falls with either of its levels, even when its own numbers are finite. The ground state
  // has no entry in `upper`, so l.state must be at least 1.
  return levels::level_diverges(l.eup, l.ju, upper[static_cast<std::size_t>(l.state - 1)]) ||
         levels::level_diverges(l.elow, l.jl, ground) || !std::isfinite(l.nu) ||
         !std::isfinite(l.intensity) || !std::isfinite(l.moment2);
}

Divergences find_divergences(const Result& res) {
  Divergences d;
  int first_j = 0;
  // Keeps the words of the lowest J seen. The comparison is strict, so on a tie the earlier call
  // wins: an upper level of J = 5 stays ahead of a ground level of J = 6, which is noted as 5,
  // while a ground level of J = 5 is noted as 4 and replaces it.
  auto note = [&](int j, const std::string& words) {
    if (d.first.empty() || j < first_j) {
      d.first = words;
      first_j = j;
    }
  };
  for (const Level& l : res.levels)
    if (level_diverges(res, l)) {
      ++d.levels;
      note(l.j, level_words(res, l));
    }
  for (const Level& l : res.ground)
    if (level_diverges(res, l)) {
      ++d.levels;
      // The ground state of J'' = J' + 1 is first met by the upper J' = J'' - 1.
      note(l.j - 1, level_words(res, l));
    }
  for (const Line& l : res.lines)
    if (line_diverges(res, l)) {
      ++d.lines;
      // Both level loops have run by now, so d.levels is final. A line supplies the words only
      // when no level diverges; otherwise the level, being the cause, is the one named.
      if (d.levels == 0) note(l.ju, line_words(l));
    }
  // The lines left out of the runs handed over while the band was computed.
  d.lines += res.divergent_lines;
  // The stored line competes with those of res.lines through the same J' comparison, so the lower
  // J' is reported.
  if (d.levels == 0 && res.first_divergent_line)
    note(res.first_divergent_line->ju, line_words(*res.first_divergent_line));
  return d;
}

void leave_out_divergences(Result& res) {
  // The test reads the bounds and the line's own energies, not res.levels or res.ground, so the
  // three lists can be thinned in any order. remove_if keeps the order of what stays.
  res.lines.erase(std::remove_if(res.lines.begin(), res.lines.end(),
                                 [&](const Line& l) { return line_diverges(res, l); }),
                  res.lines.end());
  const auto diverges = [&](const Level& l) { return level_diverges(res, l); };
  res.levels.erase(std::remove_if(res.levels.begin(), res.levels.end(), diverges),
                   res.levels.end());
  res.ground.erase(std::remove_if(res.ground.begin(), res.ground.end(), diverges),
                   res.ground.end());
}

std::string leave_out_or_refuse_divergences(Result& res, bool allowed, const std::string& advice) {
  // Counted before anything is erased, since the counts come from the entries that
  // leave_out_divergences removes.
  const Divergences div = find_divergences(res);
  if (div.levels == 0 && div.lines == 0) return "";
  const std::string counts = std::to_string(div.levels) + " divergent level" +
                             (div.levels == 1 ? "" : "s") + " and " + std::to_string(div.lines) +
                             " divergent line" + (div.lines == 1 ? "" : "s");
  // The refusal comes before the erasing, so `res` is unchanged when this throws.
  if (!allowed)
    throw qv::Fatal("the levels diverge: " + div.first + "; " + counts + " in all; " + advice);
  leave_out_divergences(res);
  return counts;
}

}  // namespace band
