// Staged fits (see stages.h).
#include "fit/stages.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "error/fatal.h"
#include "text/format.h"

namespace fit {

namespace {

constexpr int kBeta = 38;

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The used data of J at most j_max (-1: every J).
int data_within(const std::vector<Observation>& obs, const std::vector<bool>& use, int j_max) {
  int n = 0;
  for (std::size_t i = 0; i < obs.size(); ++i)
    if ((use.empty() || use[i]) && (j_max < 0 || obs[i].upper.j <= j_max)) ++n;
  return n;
}

}  // namespace

int constant_order(const Constant& c, const Layout& layout) {
  // A band moment enters no level: it is released with the term values.
  if (c.is_moment()) return 0;
  if (c.is_pair()) {
    const bool b_upper = c.state <= layout.nvb, b_lower = c.lower <= layout.nvb;
    static const int fermi[9] = {0, 2, 2, 2, 4, 4, 4, 4, 4};
    static const int coriolis[9] = {5, 3, 4, 3, 1, 2, 4, 6, 6};
    const int i = std::clamp(c.index, 0, 8);
    return b_upper == b_lower ? fermi[i] : coriolis[i];
  }
  const int i = c.index;
  if (i == kBeta) return 4;
  if (i == 0) return 0;
  if (i <= 3) return 2;
  if (i <= 8) return 4;
  if (i <= 15) return 6;
  if (i <= 24) return 8;
  if (i <= 35) return 10;
  return i == 36 ? 12 : 14;
}

std::vector<Stage> automatic_stages(const std::vector<Constant>& free, const Layout& layout,
                                    const std::vector<Observation>& obs,
                                    const std::vector<bool>& use) {
  std::vector<Stage> stages;
  for (int bound : {2, 4, 6, 8, 10, 14}) {
    Stage s;
    for (const Constant& c : free)
      if (constant_order(c, layout) <= bound) s.free.push_back(c);
    if (s.free.empty() || (!stages.empty() && s.free.size() == stages.back().free.size())) continue;
    s.what = qv::format("order <= %d", bound);
    stages.push_back(s);
  }
  int j_top = 0;
  for (std::size_t i = 0; i < obs.size(); ++i)
    if (use.empty() || use[i]) j_top = std::max(j_top, obs[i].upper.j);
  // J-continuation: the J range in equal steps, each stage's wide enough for its
  // constants and never narrower than the one before.
  const int n = static_cast<int>(stages.size());
  int j_before = 0;
  std::vector<Constant> waiting;  // constants of states without data enough so far
  for (int k = 0; k < n; ++k) {
    Stage& s = stages[static_cast<std::size_t>(k)];
    int j = k + 1 == n ? j_top : std::max(j_before, (j_top * (k + 1) + n - 1) / n);
    while (j < j_top && data_within(obs, use, j) < static_cast<int>(s.free.size())) ++j;
    j_before = j;
    s.j_max = j >= j_top ? -1 : j;
    s.what += s.j_max < 0 ? ", every J" : qv::format(", J <= %d", s.j_max);
    // A state's constants wait for a later stage while the stage's data of that state
    // are fewer than twice them (a band whose low-J lines lie outside the data, say):
    // loose, they would wander off along directions the data do not see.
    if (s.j_max < 0) continue;
    const auto data_of = [&](int state) {
      int count = 0;
      for (std::size_t i = 0; i < obs.size(); ++i)
        if ((use.empty() || use[i]) && obs[i].upper.j <= s.j_max &&
            (obs[i].upper.state == state || (state == 0 && obs[i].is_line)))
          ++count;
      return count;
    };
    std::map<int, int> constants_of;
    for (const Constant& c : s.free) ++constants_of[c.state];
    std::vector<Constant> kept;
    for (const Constant& c : s.free) {
      const bool ready = data_of(c.state) >= 2 * constants_of[c.state] &&
                         (!c.is_pair() || data_of(c.lower) >= 2 * constants_of[c.lower]);
      (ready ? kept : waiting).push_back(c);
    }
    s.free = kept;
  }
  // A stage left with nothing new (or nothing) is dropped; the last holds every constant.
  std::vector<Stage> out;
  for (Stage& s : stages)
    if (!s.free.empty() && (out.empty() || s.free.size() > out.back().free.size()))
      out.push_back(s);
  if (!out.empty()) out.back().free = free;
  return out;
}

Stage parse_stage(const std::string& text, const Layout& layout,
                  const std::vector<Constant>& earlier) {
  Stage s;
  s.free = earlier;
  s.what = trim(text);
  std::size_t from = 0;
  bool any = false;
  while (from <= text.size()) {
    std::size_t end = text.find(';', from);
    if (end == std::string::npos) end = text.size();
    const std::string part = trim(text.substr(from, end - from));
    from = end + 1;
    if (part.empty()) continue;
    if (part[0] == 'J') {
      std::string rest = trim(part.substr(1));
      if (rest.compare(0, 2, "<=") != 0)
        throw qv::Fatal("'" + part + "': a J limit is written J<=N");
      rest = trim(rest.substr(2));
      char* stop = nullptr;
      const long j = std::strtol(rest.c_str(), &stop, 10);
      if (rest.empty() || *stop != '\0' || j < 0 || j > 100000)
        throw qv::Fatal("'" + part + "': a J limit is written J<=N with N a whole number >= 0");
      if (s.j_max >= 0) throw qv::Fatal("two J limits in one stage");
      s.j_max = static_cast<int>(j);
      continue;
    }
    const std::size_t before = s.free.size();
    add_constants(s.free, parse_free_choice(part, layout));
    any = any || s.free.size() > before;
  }
  if (!any) throw qv::Fatal("the stage frees no constant that an earlier stage did not");
  return s;
}

StagedFit run_stages(const Model& start, const Layout& layout, const std::vector<Stage>& stages,
                     const std::vector<Observation>& obs, const FitOptions& options,
                     const std::function<void(int, const Stage&)>& started) {
  StagedFit out;
  Model model = start;
  for (std::size_t k = 0; k < stages.size(); ++k) {
    const Stage& s = stages[k];
    FitOptions o = options;
    o.use.assign(obs.size(), true);
    for (std::size_t i = 0; i < obs.size(); ++i)
      o.use[i] =
          (options.use.empty() || options.use[i]) && (s.j_max < 0 || obs[i].upper.j <= s.j_max);
    const int data = data_within(obs, o.use, -1);
    if (data < static_cast<int>(s.free.size()))
      throw qv::Fatal(qv::format("stage %zu (%s): %d data for %zu free constants", k + 1,
                                 s.what.c_str(), data, s.free.size()));
    if (started) started(static_cast<int>(k), s);
    FitResult r = run_fit(model, layout, s.free, obs, o);
    StageResult sr;
    sr.stage = s;
    sr.data = r.data;
    sr.iterations = r.iterations;
    sr.converged = r.converged;
    sr.rms = r.rms;
    sr.sdev = r.sdev;
    sr.reason = r.reason;
    out.stages.push_back(sr);
    model = r.fitted;
    out.last = std::move(r);
    if (!sr.converged) {
      out.failed = static_cast<int>(k);
      break;
    }
  }
  // The start of the whole fit, not of its last stage, in the result.
  for (std::size_t k = 0; k < out.last.free.size(); ++k)
    out.last.start[k] = constant_value(start, layout, out.last.free[k]);
  return out;
}

}  // namespace fit
