// Report writers.
#include "fit/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

#include "plot/frame.h"
#include "plot/svg.h"
#include "text/format.h"

namespace fit {

double condition_number(const FitResult& r) {
  if (r.singular.empty() || !(r.singular.back() > 0)) return HUGE_VAL;
  return r.singular.front() / r.singular.back();
}

namespace {

using qv::format;

// Adds the quotes and escapes what JSON forbids inside them; a newline becomes a backslash and
// u000a. The cast to unsigned char matters where char is signed: bytes of UTF-8 text would be
// negative there, fall below 0x20 and be escaped one by one instead of passing unchanged.
std::string json_string(const std::string& s) {
  std::string o = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') {
      o += '\\';
      o += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      o += format("\\u%04x", ch);
    } else {
      o += ch;
    }
  }
  return o + "\"";
}

// 17 significant digits are enough to read back the same double. JSON has no notation for infinity
// or NaN, so these become null, as for the condition number of a singular fit.
std::string json_number(double v) { return std::isfinite(v) ? format("%.17g", v) : "null"; }

// A flagged datum is called rejected after a second pass, which left it out, and beyond when the
// fit still contains it. The list in ctx is empty when no limit was set, hence the test before it
// is indexed.
std::string flags_of(const FitResult& r, const ReportContext& ctx, std::size_t i) {
  std::string f;
  if (!ctx.rejected.empty() && ctx.rejected[i]) f += ctx.second_pass ? "rejected " : "beyond ";
  // A datum left out because of its flag already has its word; unused is for those left out for
  // another reason.
  if (!r.used[i] && !(!ctx.rejected.empty() && ctx.rejected[i])) f += "unused ";
  if (r.upper[i].followed || r.lower[i].followed) f += "followed ";
  // Each word brings its own trailing blank, and the last one is taken off here.
  if (!f.empty()) f.pop_back();
  return f;
}

// For a line the two notes are told apart by a prefix and joined by a semicolon, as in upper: x;
// lower: y. A term value has no lower level, so its note stands without a prefix.
std::string notes_of(const FitResult& r, std::size_t i, bool line) {
  std::string n;
  if (!r.upper[i].note.empty()) n += (line ? "upper: " : "") + r.upper[i].note;
  if (line && !r.lower[i].note.empty())
    n += (n.empty() ? "" : "; ") + std::string("lower: ") + r.lower[i].note;
  return n;
}

std::string label_text(const Observation& o) {
  std::string s = format("%3d %3d %3d %3d", o.upper.state, o.upper.j, o.upper.ka, o.upper.kc);
  // The lower state is not printed. The blanks of the other branch are as wide as these three
  // numbers, 2 + 3 + 1 + 3 + 1 + 3 = 13 characters, so that the columns after the label stay
  // aligned.
  if (o.is_line)
    s += format("  %3d %3d %3d", o.lower.j, o.lower.ka, o.lower.kc);
  else
    s += "             ";
  return s;
}

// Groups the residuals by the integer that key returns and gives the groups in ascending order of
// it, since the map is sorted. Data left out of the fit are skipped, and so are intensities, whose
// residuals have another unit. A key without used data has no entry at all.
template <class Key>
std::vector<GroupStats> stats_by(const FitResult& r, const std::vector<Observation>& obs, Key key) {
  std::map<int, GroupStats> m;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    if (!r.used[i] || obs[i].is_intensity) continue;
    GroupStats& g = m[key(obs[i])];
    g.key = key(obs[i]);
    const double d = obs[i].value - r.calc[i];
    // Until the second loop rms and wrms hold sums of squares, not means.
    g.rms += d * d;
    g.wrms += (d / obs[i].sigma) * (d / obs[i].sigma);
    ++g.n;
  }
  std::vector<GroupStats> out;
  for (auto& kv : m) {
    GroupStats g = kv.second;
    // The count is at least 1, because a group comes into being together with its first residual.
    // Residuals of 0.003 and 0.004 give the root of 0.000025 / 2, about 0.0035.
    g.rms = std::sqrt(g.rms / g.n);
    g.wrms = std::sqrt(g.wrms / g.n);
    out.push_back(g);
  }
  return out;
}

// The report's tables of intensities and of the transitions of blends.
std::string blend_and_intensity_tables(const FitResult& r, const ReportContext& ctx) {
  const auto& obs = ctx.obs;
  std::string o;
  // Prints the transitions behind observation i. Member 0 is the observation's own pair of labels
  // and member k is blend[k - 1], so the entries of r.members[i] must follow that same order.
  const auto member_rows = [&](std::size_t i) {
    std::string rows;
    const Observation& b = obs[i];
    for (std::size_t k = 0; k < r.members[i].size(); ++k) {
      const LevelLabel& u = k == 0 ? b.upper : b.blend[k - 1].upper;
      const LevelLabel& l = k == 0 ? b.lower : b.blend[k - 1].lower;
      const MemberValue& m = r.members[i][k];
      rows += format("      %3d %3d %3d %3d  %3d %3d %3d %16.6f %14.6g %9.4f\n", u.state, u.j, u.ka,
                     u.kc, l.j, l.ka, l.kc, m.wavenumber, m.intensity, m.weight);
    }
    return rows;
  };
  // A first pass finds out which tables are needed, so that no heading appears over an empty one.
  // A blend observed as an intensity belongs to the second table and does not call for the first.
  bool any_blend = false, any_intensity = false;
  for (const Observation& b : obs) {
    any_blend = any_blend || (!b.blend.empty() && !b.is_intensity);
    any_intensity = any_intensity || b.is_intensity;
  }
  if (any_blend) {
    o += "\nBlends: the calculated wavenumber is the intensity-weighted mean of the transitions'\n";
    o += format("  %-40s %16s %14s %9s\n", "transitions (st J Ka Kc  J\" Ka\" Kc\")", "wavenumber",
                "intensity", "weight");
    for (std::size_t i : table_order(obs)) {
      if (obs[i].blend.empty() || obs[i].is_intensity) continue;
      o += format("  %s:%d  observed %.6f  calculated %.6f  obs-calc %.6f\n", obs[i].file.c_str(),
                  obs[i].line, obs[i].value, r.calc[i], obs[i].value - r.calc[i]);
      o += member_rows(i);
    }
  }
  if (any_intensity) {
    o += "\nObserved - calculated intensities (cm-2 atm-1 at the band file's temperature)\n";
    o += format("  %3s %3s %3s %3s  %3s %3s %3s %14s %14s %10s %9s  %s\n", "st", "J", "Ka", "Kc",
                "J\"", "Ka\"", "Kc\"", "observed", "calculated", "(o-c)/o", "res/sigma",
                "flags, notes");
    for (std::size_t i : table_order(obs)) {
      if (!obs[i].is_intensity) continue;
      // The fourth numeric column divides this by the observed value and the fifth by sigma:
      // observed 2.0, calculated 1.9 and sigma 0.05 give 0.05 and 2.
      const double d = obs[i].value - r.calc[i];
      std::string tail = flags_of(r, ctx, i);
      // The list blend leaves out the observation's own transition, hence the 1 added: two further
      // transitions make a blend of 3.
      if (!obs[i].blend.empty())
        tail += format("%sblend of %zu", tail.empty() ? "" : " ", obs[i].blend.size() + 1);
      // The row ends in a text that may be empty, so the blanks before it are stripped before the
      // newline is added.
      o += format("  %s %14.6g %14.6g %10.4f %9.3f  %s", label_text(obs[i]).c_str(), obs[i].value,
                  r.calc[i], d / obs[i].value, d / obs[i].sigma, tail.c_str());
      while (!o.empty() && o.back() == ' ') o.pop_back();
      o += "\n";
      if (!obs[i].blend.empty()) o += member_rows(i);
    }
  }
  return o;
}

}  // namespace

// The state of the upper level is the key for lines as well, so a line counts for its upper state
// and not for the ground state. Key 0 gathers observed levels of the ground state itself.
std::vector<GroupStats> stats_by_state(const FitResult& r, const std::vector<Observation>& obs) {
  return stats_by(r, obs, [](const Observation& o) { return o.upper.state; });
}
std::vector<GroupStats> stats_by_j(const FitResult& r, const std::vector<Observation>& obs) {
  return stats_by(r, obs, [](const Observation& o) { return o.upper.j; });
}

// Returns indices instead of sorted data, because the results in r are stored in the order of obs
// and have to be looked up with the same index. The sort is stable, so repeated measurements of
// one transition keep their input order.
std::vector<std::size_t> table_order(const std::vector<Observation>& obs) {
  std::vector<std::size_t> idx(obs.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    const Observation &x = obs[a], &y = obs[b];
    if (!(x.upper == y.upper)) return x.upper < y.upper;
    // For one upper level the term values come before the lines, and within each kind the
    // positions before the intensities; the lower level decides last.
    if (x.is_line != y.is_line) return !x.is_line;
    if (x.is_intensity != y.is_intensity) return !x.is_intensity;
    return x.lower < y.lower;
  });
  return idx;
}

// Builds the whole report in memory and writes no file. The vectors in r are indexed like ctx.obs,
// or like r.free for the constants, so both arguments must belong to the same fit. Sections that
// hold for every fit print none when they are empty; the optional ones leave out their heading.
std::string text_report(const FitResult& r, const ReportContext& ctx) {
  const auto& obs = ctx.obs;
  std::string o;
  int levels = 0, lines = 0, blends = 0;
  // Counts the positions that the fit used, so data left out by a second pass are missing from
  // these numbers. A blend counts as one line here and once more in blends.
  for (std::size_t i = 0; i < obs.size(); ++i)
    if (r.used[i] && !obs[i].is_intensity) {
      (obs[i].is_line ? lines : levels)++;
      if (!obs[i].blend.empty()) ++blends;
    }
  const std::size_t nf = r.free.size();
  std::string more;
  if (blends > 0) more += format(" of which %d blends", blends);
  if (r.intensities > 0) more += format(", %d intensities", r.intensities);
  o += format(
      "qvfit: %zu free constants, %d data (%d term values, %d lines%s), upper states %s, ground "
      "state %s\n",
      nf, r.data, levels, lines, more.c_str(), ctx.model_name.c_str(),
      ctx.ground_model_name.c_str());
  o += format("%s after %d iterations: %s\n", r.converged ? "Converged" : "NOT CONVERGED",
              r.iterations, r.reason.c_str());
  if (!r.converged)
    o += "WARNING: the constants written are the best found so far, not a converged fit\n";
  // N - M is the number of data less the number of free constants: 120 data and 8 constants give
  // 112.
  o += format("rms %.6g cm-1   weighted standard deviation %.6g   chi-square %.6g   N - M = %d\n",
              r.rms, r.sdev, r.chi2, r.data - static_cast<int>(nf));
  if (r.intensities > 0)
    o += format(
        "intensities: rms of (obs - calc) / obs %.6g over %d (the rms above is that of "
        "the positions)\n",
        r.intensity_rms, r.intensities);
  if (!ctx.loss.empty())
    o += format(
        "robust loss %s: weights at the solution sum to %.6g of the %d data; s and the errors "
        "from them\n",
        ctx.loss.c_str(), r.effective_data, r.data);
  for (const std::string& w : ctx.records) o += w + "\n";
  for (const std::string& w : ctx.warnings) o += "warning: " + w + "\n";
  if (!ctx.stages.empty()) {
    o += "\nStages (each from the constants of the one before)\n";
    o += format("  %5s %5s %6s %10s %12s %10s  %s\n", "stage", "free", "N", "iterations", "rms",
                "s", "what");
    for (std::size_t k = 0; k < ctx.stages.size(); ++k) {
      const StageResult& g = ctx.stages[k];
      o += format("  %5zu %5zu %6d %10d %12.6g %10.6g  %s%s\n", k + 1, g.stage.free.size(), g.data,
                  g.iterations, g.rms, g.sdev, g.stage.what.c_str(),
                  g.converged ? "" : "  NOT CONVERGED");
    }
  }

  // One free band moment is enough to change the heading, since the table then mixes two units.
  bool moments = false;
  for (const Constant& c : r.free) moments = moments || c.is_moment();
  o += moments ? "\nFree constants (cm-1; band moments p in the unit of the band file, debye)\n"
               : "\nFree constants (cm-1)\n";
  o += format("  %-20s %22s %22s %12s %10s  %s\n", "constant", "start", "final", "std. error",
              "change/err", "final(error)");
  for (std::size_t k = 0; k < nf; ++k) {
    // How far the constant moved in units of its standard error: from 1.000 to 1.006 with an error
    // of 0.002 is 3. An error of zero would divide by zero and is shown as 0.
    const double change = r.error[k] > 0 ? (r.value[k] - r.start[k]) / r.error[k] : 0;
    o += format("  %-20s %22.14g %22.14g %12.4g %10.3g  %s\n", constant_label(r.free[k]).c_str(),
                r.start[k], r.value[k], r.error[k], change,
                qv::value_with_error(r.value[k], r.error[k]).c_str());
  }

  o += "\nCorrelations with |r| > 0.9\n";
  bool any = false;
  for (std::size_t a = 0; a < nf; ++a)
    for (std::size_t b = a + 1; b < nf; ++b) {
      // The matrix is stored row by row: with nf = 3 the pair a = 1, b = 2 is element 5. Starting
      // b at a + 1 lists a pair once and leaves out the diagonal, whose ones would all pass the
      // limit.
      const double c = r.correlation[a * nf + b];
      if (std::fabs(c) > 0.9) {
        o += format("  %-20s %-20s %9.5f\n", constant_label(r.free[a]).c_str(),
                    constant_label(r.free[b]).c_str(), c);
        any = true;
      }
    }
  if (!any) o += "  none\n";

  o += "\nIll-determined constants\n";
  // The texts come ready-made from the fit.
  for (const IllDetermined& d : r.ill) o += "  " + d.what + "\n";
  if (r.ill.empty()) o += "  none\n";

  o += "\nConditioning (singular values of the weighted Jacobian, its columns scaled to unit "
       "norm)\n";
  if (!r.singular.empty()) {
    o += format("  condition number %.3g (largest %.4g, smallest %.4g)\n", condition_number(r),
                r.singular.front(), r.singular.back());
    o += "  smallest, relative to the largest:";
    // Counts back from the end of the list, so the smallest value comes first, and stops at three
    // or at the length of a shorter list. More than one small ratio points to more than one poorly
    // determined combination of constants.
    for (std::size_t k = 0; k < std::min<std::size_t>(3, r.singular.size()); ++k)
      o += format(" %.3g", r.singular[r.singular.size() - 1 - k] / r.singular.front());
    o += "\n";
  }
  if (ctx.starts_run) {
    const StartsCheck& c = ctx.starts;
    o += format("\nStarts: %d fits from the constants scattered by their standard errors\n",
                c.starts);
    // The last number is what remains: 9 converged with 7 at this minimum and 1 lower leave 1
    // elsewhere.
    o += format("  %d converged: %d to this minimum, %d to a lower one, %d elsewhere", c.converged,
                c.same, c.lower, c.converged - c.same - c.lower);
    // Without a converged start there is no lowest or highest chi-square to show.
    if (c.converged > 0) o += format(" (chi-square %.8g to %.8g)", c.lowest_chi2, c.highest_chi2);
    o += "\n";
    // The order of the tests counts: an improved fit is reported first, whatever the other counts
    // are. The comparison is with the number of starts, not of converged ones, so a single start
    // that failed to converge gives the last sentence.
    o += c.improved ? "  the fit above is that of the lowest start: the first fit had stopped in "
                      "a local minimum\n"
         : c.same == c.starts ? "  every start came back: the minimum is the one around it\n"
                              : "  the starts disagree: the minimum may not be the only one\n";
  }

  o += "\nLevels matched by their eigenvector instead of their label\n";
  any = false;
  // One followed level is enough to list a line, and its note then covers both ends.
  for (std::size_t i : table_order(obs))
    if (r.upper[i].followed || r.lower[i].followed) {
      o += "  " + label_text(obs[i]) + "  " + notes_of(r, i, obs[i].is_line) + "\n";
      any = true;
    }
  if (!any) o += "  none\n";

  o += "\nLevels whose label and eigenvector disagree (largest component of another state or K)\n";
  any = false;
  // The complement of the section above: a note with neither level followed. The two lists
  // therefore share no datum, and the lower note is looked at for lines alone.
  for (std::size_t i : table_order(obs))
    if (!(r.upper[i].followed || r.lower[i].followed) &&
        (!r.upper[i].note.empty() || (obs[i].is_line && !r.lower[i].note.empty()))) {
      o += "  " + label_text(obs[i]) + "  " + notes_of(r, i, obs[i].is_line) + "\n";
      any = true;
    }
  if (!any) o += "  none\n";

  o += "\nStatistics per state (rms in cm-1; wrms: rms of residual/sigma)\n";
  o += format("  %5s %6s %12s %10s\n", "state", "N", "rms", "wrms");
  for (const GroupStats& g : stats_by_state(r, obs))
    o += format("  %5d %6d %12.6g %10.4g\n", g.key, g.n, g.rms, g.wrms);
  o += "\nStatistics per J (upper J of a line)\n";
  o += format("  %5s %6s %12s %10s\n", "J", "N", "rms", "wrms");
  for (const GroupStats& g : stats_by_j(r, obs))
    o += format("  %5d %6d %12.6g %10.4g\n", g.key, g.n, g.rms, g.wrms);

  // A positive limit promises that ctx.rejected has an entry for each observation; it is indexed
  // here without the test for emptiness that flags_of makes. Whoever sets reject must fill the
  // list as well.
  if (ctx.reject > 0) {
    o += format("\nResiduals beyond %g standard deviations (|obs - calc| > %g s sigma)%s\n",
                ctx.reject, ctx.reject, ctx.second_pass ? ", left out of this fit" : "");
    any = false;
    for (std::size_t i : table_order(obs))
      if (ctx.rejected[i]) {
        o += format("  %s  %s:%d  %.6f\n", label_text(obs[i]).c_str(), obs[i].file.c_str(),
                    obs[i].line, obs[i].value - r.calc[i]);
        any = true;
      }
    if (!any) o += "  none\n";
  }

  o += "\nObserved - calculated (cm-1)\n";
  o += format("  %3s %3s %3s %3s  %3s %3s %3s %16s %16s %12s %9s  %s\n", "st", "J", "Ka", "Kc",
              "J\"", "Ka\"", "Kc\"", "observed", "calculated", "obs-calc", "res/sigma",
              "flags, notes");
  for (std::size_t i : table_order(obs)) {
    // Intensities have their own table at the end, with other units and a relative residual. Data
    // left out of the fit do appear here, marked in the last column.
    if (obs[i].is_intensity) continue;
    // The sign is observed minus calculated throughout the reports, so a positive value means that
    // the model lies too low.
    const double d = obs[i].value - r.calc[i];
    std::string tail = flags_of(r, ctx, i);
    if (!obs[i].blend.empty())
      tail += format("%sblend of %zu", tail.empty() ? "" : " ", obs[i].blend.size() + 1);
    const std::string notes = notes_of(r, i, obs[i].is_line);
    if (!notes.empty()) tail += (tail.empty() ? "" : "  ") + notes;
    o += format("  %s %16.6f %16.6f %12.6f %9.3f  %s", label_text(obs[i]).c_str(), obs[i].value,
                r.calc[i], d, d / obs[i].sigma, tail.c_str());
    while (!o.empty() && o.back() == ' ') o.pop_back();
    o += "\n";
  }
  o += blend_and_intensity_tables(r, ctx);
  return o;
}

// Composes the JSON by hand, so the order of the appends carries the syntax: several pieces begin
// by closing the array that the piece before has left open. Numbers that may be infinite or NaN go
// through json_number and texts through json_string. Residuals keep the order of table_order,
// while constants and matrices follow r.free.
std::string json_report(const FitResult& r, const ReportContext& ctx) {
  const auto& obs = ctx.obs;
  const std::size_t nf = r.free.size();
  std::string o = "{\n";
  o += "  \"model\": " + json_string(ctx.model_name) + ",\n";
  o += std::string("  \"converged\": ") + (r.converged ? "true" : "false") + ",\n";
  o += "  \"reason\": " + json_string(r.reason) + ",\n";
  o += format("  \"iterations\": %d,\n  \"data\": %d,\n  \"free\": %zu,\n", r.iterations, r.data,
              nf);
  if (r.intensities > 0)
    o += format("  \"intensities\": %d,\n  \"intensity_rms\": ", r.intensities) +
         json_number(r.intensity_rms) + ",\n";
  o += "  \"rms\": " + json_number(r.rms) + ",\n  \"sdev\": " + json_number(r.sdev) +
       ",\n  \"chi2\": " + json_number(r.chi2) + ",\n";
  o += "  \"warnings\": [";
  for (std::size_t k = 0; k < ctx.warnings.size(); ++k)
    o += (k ? ", " : "") + json_string(ctx.warnings[k]);
  o += "],\n";
  // The keys records, stages, intensities and starts are left out when there is nothing to tell,
  // so a reader must expect them to be absent. The key warnings is there even when its list is
  // empty.
  if (!ctx.records.empty()) {
    o += "  \"records\": [";
    for (std::size_t k = 0; k < ctx.records.size(); ++k)
      o += (k ? ", " : "") + json_string(ctx.records[k]);
    o += "],\n";
  }
  if (!ctx.stages.empty()) {
    o += "  \"stages\": [";
    for (std::size_t k = 0; k < ctx.stages.size(); ++k) {
      const StageResult& g = ctx.stages[k];
      o += std::string(k ? ",\n    " : "\n    ") + "{\"what\": " + json_string(g.stage.what) +
           format(", \"free\": %zu, \"data\": %d, \"iterations\": %d, \"converged\": %s",
                  g.stage.free.size(), g.data, g.iterations, g.converged ? "true" : "false") +
           ", \"rms\": " + json_number(g.rms) + ", \"sdev\": " + json_number(g.sdev) +
           ", \"reason\": " + json_string(g.reason) + "}";
    }
    o += "\n  ],\n";
  }
  o += "  \"constants\": [\n";
  for (std::size_t k = 0; k < nf; ++k) {
    const Constant& c = r.free[k];
    o += "    {\"name\": " + json_string(constant_name(c)) + format(", \"state\": %d", c.state);
    // The second state is written for constants that belong to a pair of states; for the others
    // the key is missing.
    if (c.is_pair()) o += format(", \"lower\": %d", c.lower);
    o += ", \"start\": " + json_number(r.start[k]) + ", \"value\": " + json_number(r.value[k]) +
         ", \"error\": " + json_number(r.error[k]) + ", \"change_in_errors\": " +
         json_number(r.error[k] > 0 ? (r.value[k] - r.start[k]) / r.error[k] : 0) +
         ", \"value_error\": " + json_string(qv::value_with_error(r.value[k], r.error[k])) + "}" +
         (k + 1 < nf ? "," : "") + "\n";
  }
  // The whole matrices, in the order of the constants.
  const auto matrix = [&](const char* name, const std::vector<double>& m) {
    // Closes the array before it and leaves its own open: the first call ends the constants, the
    // second ends the covariance, and the line after both ends the correlation. A matrix added
    // between them fits in; one placed elsewhere would unbalance the brackets.
    o += std::string("  ],\n  \"") + name + "\": [";
    for (std::size_t a = 0; a < nf; ++a) {
      o += a ? ",\n    [" : "\n    [";
      // Element (a, b) is at a * nf + b, so a row of the output is a row of the matrix; with nf =
      // 2 the four stored numbers become two lists of two.
      for (std::size_t b = 0; b < nf; ++b) o += (b ? ", " : "") + json_number(m[a * nf + b]);
      o += "]";
    }
    o += nf ? "\n" : "";
  };
  matrix("covariance", r.covariance);
  matrix("correlation", r.correlation);
  o += "  ],\n  \"condition_number\": " + json_number(condition_number(r)) +
       ",\n  \"singular_values\": [";
  for (std::size_t k = 0; k < r.singular.size(); ++k)
    o += (k ? ", " : "") + json_number(r.singular[k]);
  // Both branches close the singular values. The first goes on with an object for the starts,
  // whose brace is added after the formatted text.
  if (ctx.starts_run)
    o += format(
             "],\n  \"starts\": {\"starts\": %d, \"converged\": %d, \"same\": %d, \"lower\": %d, "
             "\"improved\": %s",
             ctx.starts.starts, ctx.starts.converged, ctx.starts.same, ctx.starts.lower,
             ctx.starts.improved ? "true" : "false") +
         "}";
  else
    o += "]";
  o += ",\n  \"correlations\": [";
  // Pairs below the limit are skipped, so k cannot tell whether a comma is due; this flag does. It
  // also chooses between an empty array on one line and the closing of a filled one.
  bool first = true;
  for (std::size_t a = 0; a < nf; ++a)
    for (std::size_t b = a + 1; b < nf; ++b)
      if (std::fabs(r.correlation[a * nf + b]) > 0.9) {
        o += std::string(first ? "\n" : ",\n") +
             "    {\"a\": " + json_string(constant_label(r.free[a])) +
             ", \"b\": " + json_string(constant_label(r.free[b])) +
             ", \"r\": " + json_number(r.correlation[a * nf + b]) + "}";
        first = false;
      }
  o += first ? "],\n" : "\n  ],\n";
  o += "  \"ill_determined\": [";
  for (std::size_t k = 0; k < r.ill.size(); ++k) o += (k ? ", " : "") + json_string(r.ill[k].what);
  o += "],\n  \"by_state\": [";
  const auto bs = stats_by_state(r, obs);
  for (std::size_t k = 0; k < bs.size(); ++k)
    o += (k ? ", " : "") + format("{\"state\": %d, \"n\": %d, \"rms\": ", bs[k].key, bs[k].n) +
         json_number(bs[k].rms) + ", \"wrms\": " + json_number(bs[k].wrms) + "}";
  o += "],\n  \"by_j\": [";
  const auto bj = stats_by_j(r, obs);
  for (std::size_t k = 0; k < bj.size(); ++k)
    o += (k ? ", " : "") + format("{\"j\": %d, \"n\": %d, \"rms\": ", bj[k].key, bj[k].n) +
         json_number(bj[k].rms) + ", \"wrms\": " + json_number(bj[k].wrms) + "}";
  o += "],\n  \"residuals\": [\n";
  const auto order = table_order(obs);
  // The loop runs over positions in the sorted order, because the comma depends on the position n
  // while the data are found through the index i.
  for (std::size_t n = 0; n < order.size(); ++n) {
    const std::size_t i = order[n];
    const Observation& b = obs[i];
    o += format("    {\"state\": %d, \"j\": %d, \"ka\": %d, \"kc\": %d", b.upper.state, b.upper.j,
                b.upper.ka, b.upper.kc);
    if (b.is_line)
      o += format(", \"j_lower\": %d, \"ka_lower\": %d, \"kc_lower\": %d", b.lower.j, b.lower.ka,
                  b.lower.kc);
    if (b.is_intensity) o += ", \"intensity\": true";
    // Here k = 0 is again the observation's own transition and k > 0 is blend[k - 1]. The key is
    // left out when the fit recorded no member values.
    if (!r.members[i].empty()) {
      o += ", \"transitions\": [";
      for (std::size_t k = 0; k < r.members[i].size(); ++k) {
        const LevelLabel& u = k == 0 ? b.upper : b.blend[k - 1].upper;
        const LevelLabel& l = k == 0 ? b.lower : b.blend[k - 1].lower;
        const MemberValue& m = r.members[i][k];
        o += std::string(k ? ", " : "") +
             format(
                 "{\"state\": %d, \"j\": %d, \"ka\": %d, \"kc\": %d, \"j_lower\": %d, "
                 "\"ka_lower\": %d, \"kc_lower\": %d, \"wavenumber\": ",
                 u.state, u.j, u.ka, u.kc, l.j, l.ka, l.kc) +
             json_number(m.wavenumber) + ", \"intensity\": " + json_number(m.intensity) +
             ", \"weight\": " + json_number(m.weight) + "}";
      }
      o += "]";
    }
    // The weight is the one the fit gave to this datum, which the text report does not show for
    // single observations. Flags and notes are the same texts as there, and empty strings when
    // there is nothing to say.
    o += ", \"observed\": " + json_number(b.value) + ", \"calculated\": " + json_number(r.calc[i]) +
         ", \"sigma\": " + json_number(b.sigma) + ", \"weight\": " + json_number(r.weight[i]) +
         ", \"flags\": " + json_string(flags_of(r, ctx, i)) +
         ", \"notes\": " + json_string(notes_of(r, i, b.is_line)) +
         ", \"file\": " + json_string(b.file) + format(", \"line\": %d}", b.line) +
         (n + 1 < order.size() ? "," : "") + "\n";
  }
  o += "  ]\n}\n";
  return o;
}

namespace {

// Colours that neighbours can tell apart, also in the common colour-vision deficiencies
// (M. Okabe and K. Ito, "Color Universal Design", 2002), and marker shapes: Ka takes the
// colour of Ka mod 8 and the shape of Ka / 8, so that 32 values of Ka differ.
const char* const kColours[8] = {"#0072B2", "#E69F00", "#009E73", "#CC79A7",
                                 "#56B4E9", "#D55E00", "#F0E442", "#000000"};

// A marker at (x, y): shape 0 circle, 1 square, 2 triangle, 3 diamond; filled with the
// colour (a term value) or hollow (a line).
std::string marker(int shape, double x, double y, const std::string& colour, bool filled) {
  // The element is returned without its closing bracket, so that the caller can put a title inside
  // it; the caller must then add the end tag that suits the shape. A hollow marker is filled with
  // white, not left transparent, and so hides the lines behind it.
  const std::string paint =
      filled ? format("fill=\"%s\" stroke=\"%s\"", colour.c_str(), colour.c_str())
             : format("fill=\"white\" stroke=\"%s\" stroke-width=\"1.3\"", colour.c_str());
  // Shapes repeat after four, so shape 4 is a circle again.
  switch (shape % 4) {
    case 0:
      return format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.2\" %s", x, y, paint.c_str());
    case 1:
      // A rectangle is placed by its corner, hence the shift by half of its side of 6 to centre it
      // on the point.
      return format("<rect x=\"%.1f\" y=\"%.1f\" width=\"6\" height=\"6\" %s", x - 3, y - 3,
                    paint.c_str());
    case 2:
      return format("<path d=\"M%.1f %.1fL%.1f %.1fL%.1f %.1fZ\" %s", x, y - 3.8, x + 3.6, y + 2.6,
                    x - 3.6, y + 2.6, paint.c_str());
    default:
      return format("<path d=\"M%.1f %.1fL%.1f %.1fL%.1f %.1fL%.1f %.1fZ\" %s", x, y - 4, x + 4, y,
                    x, y + 4, x - 4, y, paint.c_str());
  }
}

// The half-height of the y axis: what shows the data, not their one outlier. The
// residuals of a panel's used data in units of their robust spread (1.4826 times the
// median absolute residual: the standard deviation of normal data, J. W. Tukey's and F.
// R. Hampel's estimator), the axis reaching 5 of those or the 98th percentile of |residual|,
// whichever is larger; residuals beyond it are drawn at its edge as arrows, counted.
double shown_range(std::vector<double> absolute) {
  // A panel whose data are all left out still needs an axis, and gets one of half-height 1.
  if (absolute.empty()) return 1;
  std::sort(absolute.begin(), absolute.end());
  const std::size_t n = absolute.size();
  // For an even count the mean of the two middle values: 1, 2, 4, 9 give 3.
  const double median = n % 2 ? absolute[n / 2] : (absolute[n / 2 - 1] + absolute[n / 2]) / 2;
  // The index is rounded to the nearest: 101 values give 98, the third from the top. With 20
  // values it is 19, the largest, so in small panels no residual lies beyond the axis.
  const double p98 = absolute[std::min(n - 1, static_cast<std::size_t>(0.98 * (n - 1) + 0.5))];
  // A median of 0.001 asks for 5 * 1.4826 * 0.001 = 0.0074; with a 98th percentile of 0.005 the
  // first one wins.
  double range = std::max(5 * 1.4826 * median, p98);
  // Both measures are zero when nearly all residuals vanish; the largest residual takes over then,
  // or 1 if that is zero too, since an axis needs a height.
  if (!(range > 0) || !std::isfinite(range)) range = absolute.back() > 0 ? absolute.back() : 1;
  // The margin of 8 percent keeps the outermost marker off the frame.
  return 1.08 * range;
}

}  // namespace

// Draws a panel for each upper state that has positions observed, in ascending order, one below
// the other. A first loop sorts the data into panels and finds the largest J and Ka, because the
// common J axis and the size of the legend must be known before the figure is opened. Each panel
// then computes its own vertical range from the data it keeps.
std::string svg_plot(const FitResult& r, const ReportContext& ctx) {
  const auto& obs = ctx.obs;
  std::map<int, std::vector<std::size_t>> panels;
  // Starting jmax at 1 leaves the J axis a usable length even when nothing but J = 0 is observed.
  // The two counters take in used data alone, while the maxima take in the rest as well, since
  // those points are drawn too.
  int jmax = 1, kmax = 0, lines = 0, levels = 0;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    if (obs[i].is_intensity) continue;  // residuals in cm-1 only
    panels[obs[i].upper.state].push_back(i);
    jmax = std::max(jmax, obs[i].upper.j);
    kmax = std::max(kmax, obs[i].upper.ka);
    if (r.used[i]) (obs[i].is_line ? lines : levels)++;
  }
  // Wider than the flag alone: data the fit did not use count as rejected in the drawing, whatever
  // the reason. Flagged data count even when no second pass was made.
  const auto rejected = [&](std::size_t i) {
    return !r.used[i] || (!ctx.rejected.empty() && ctx.rejected[i]);
  };
  // Legend of Ka, of the kinds of data and of the band, beside the first panel.
  std::vector<plot::LegendEntry> entries;
  // The legend lists Ka from 0 to the largest observed, also values in between that do not occur.
  // The symbol in the text tells apart values that share a colour, such as Ka = 1 and Ka = 9.
  for (int ka = 0; ka <= kmax; ++ka)
    entries.push_back({kColours[ka % 8],
                       format("Ka = %d%s", ka,
                              ka < 8    ? ""
                              : ka < 16 ? " ■"
                              : ka < 24 ? " ▲"
                                        : " ◆"),
                       true, ""});
  // The kinds of data that the fit did not use get no entry in the legend.
  if (levels) entries.push_back({"#333333", "filled: term value", true, ""});
  if (lines) entries.push_back({"#333333", "hollow: line", true, ""});
  entries.push_back({"#B00020", "× rejected, ▲ beyond the axis", false, ""});
  entries.push_back({"#ccccff", "band: ± rms σ", false, ""});
  const double lw = plot::legend_width(entries, false, 0);
  // Panels one below the other, the legend in the margin to their right.
  const double ph = 280, left = 92, right = 800, top = 88, gap = 86;
  // The legend begins 14 to the right of the panels and keeps 12 free behind it; the figure grows
  // beyond 1000 when a long entry needs it.
  const double w = std::max(1000.0, right + 14 + lw + 12);
  // Two panels need 88 + 2 * (280 + 86) - 14 = 806. The space after the last panel is kept for its
  // axis labels, and a legend longer than the panels decides instead.
  const double height = std::max(top + static_cast<double>(panels.size()) * (ph + gap) - 14,
                                 top + plot::legend_height(entries, false, 0) + 12);
  std::string what;
  if (levels) what += format("%d term value%s", levels, levels == 1 ? "" : "s");
  if (lines) what += format("%s%d line%s", levels ? " and " : "", lines, lines == 1 ? "" : "s");
  std::string o = plot::figure_start(
      w, height,
      format("obs − calc of %s, %s model: N = %d, rms %.3g cm⁻¹, s = %.3g", what.c_str(),
             // The ground state's own model when it alone is observed.
             panels.size() == 1 && panels.begin()->first == 0 ? ctx.ground_model_name.c_str()
                                                              : ctx.model_name.c_str(),
             r.data, r.rms, r.sdev),
      (left + right) / 2);
  double y0 = top;
  for (const auto& kv : panels) {
    // Rejected points do not take part in the range, so a gross error cannot squeeze the good data
    // flat; such points may then lie beyond the axis.
    std::vector<double> absolute;
    double s2 = 0;
    int used = 0;
    for (std::size_t i : kv.second) {
      if (rejected(i)) continue;
      absolute.push_back(std::fabs(obs[i].value - r.calc[i]));
      s2 += obs[i].sigma * obs[i].sigma;
      ++used;
    }
    // The root mean square of the uncertainties: 0.001 and 0.003 give 0.0022. It is 0 when no used
    // data remain, and then no band is drawn.
    const double band = used ? std::sqrt(s2 / used) : 0;
    // The factor 1.3 keeps the edges of the band inside the panel when the residuals are much
    // smaller than the uncertainties.
    const double ymax = std::max(shown_range(absolute), 1.3 * band);
    // The J axis runs 0.6 past both ends, more than the 0.38 by which points are moved sideways
    // below, so the outermost points stay inside the frame.
    const plot::Panel p{{left, y0, right, y0 + ph},
                        plot::linear_axis(-0.6, jmax + 0.6, 10, "J", "", {1, false}),
                        plot::linear_axis(-ymax, ymax, 6, "obs − calc", "cm⁻¹", {0, true})};
    // A name equal to the number of the state would only repeat the title, and a state beyond the
    // list of names is titled by its number.
    const std::size_t v = static_cast<std::size_t>(kv.first);
    const std::string name = v < ctx.state_names.size() && ctx.state_names[v] != std::to_string(v)
                                 ? " " + ctx.state_names[v]
                                 : "";
    o += format(
        "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">%s</text>\n", left, y0 - 10,
        plot::xml_text((kv.first == 0 ? "ground state" : format("state %d", kv.first)) + name)
            .c_str());
    // The band comes before the frame and the points because SVG paints in document order; drawn
    // later it would cover them. The height is the lower edge minus the upper one, since y grows
    // downwards.
    if (band > 0 && band < ymax)
      o += format(
          "<rect class=\"band\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
          "fill=\"#eeeeff\"/>\n",
          left, p.py(band), p.area.width(), p.py(-band) - p.py(band));
    o += plot::frame_svg(p);
    o += format("<path class=\"zero\" fill=\"none\" stroke=\"#888888\" d=\"M%.1f %.2fH%.1f\"/>\n",
                left, p.py(0), right);
    int above = 0, below = 0;
    for (std::size_t i : kv.second) {
      const Observation& b = obs[i];
      const double d = b.value - r.calc[i];
      // The levels of one J spread over the width of a J by Ka (and Kc), in order.
      const double spread =
          (b.upper.ka + 0.5 * (b.upper.ka + b.upper.kc - b.upper.j)) / (b.upper.j + 1.0);
      // For J = 2 the level 2 0 2 has spread 0 and stands at 1.62, 2 1 1 has 1/3, 2 1 2 has 1.5/3
      // and stands at 2.00, and 2 2 1 has 2.5/3 and stands at 2.25. The clamp holds labels that
      // break the usual relation of Ka, Kc and J within the width of their own J.
      const double x = p.px(b.upper.j - 0.38 + 0.76 * std::clamp(spread, 0.0, 1.0));
      const bool out = std::fabs(d) > ymax;
      // A residual just inside the range would have its marker cut by the frame, so the drawn
      // position stops at 98.5 percent of it. The tooltip keeps the true value.
      const double y = p.py(std::clamp(d, -0.985 * ymax, 0.985 * ymax));
      const std::string tip = plot::xml_text(
          format("%s%d %d %d%s: obs − calc %.6f cm⁻¹ (%.3g σ)%s", b.is_line ? "line " : "level ",
                 b.upper.j, b.upper.ka, b.upper.kc,
                 b.is_line ? format(" ← %d %d %d", b.lower.j, b.lower.ka, b.lower.kc).c_str() : "",
                 d, d / b.sigma, rejected(i) ? ", rejected" : ""));
      if (out) {
        // Beyond the axis: an arrow at its edge, pointing the way of the residual.
        (d > 0 ? above : below)++;
        // The tip lies 1 inside the frame and the base 7 further in, below the tip at the top edge
        // and above it at the bottom. The arrow replaces the marker, so the cross for rejected
        // data is not drawn here; the tooltip still names them.
        const double tip_y = d > 0 ? p.area.top + 1 : p.area.bottom - 1;
        const double base = d > 0 ? tip_y + 7 : tip_y - 7;
        o += format(
            "<path class=\"beyond\" d=\"M%.1f %.1fL%.1f %.1fL%.1f %.1fZ\" "
            "fill=\"#B00020\"><title>%s</title></path>\n",
            x, tip_y, x + 3.5, base, x - 3.5, base, tip.c_str());
        continue;
      }
      const int ka = b.upper.ka;
      // Rejected points lose the colour of their Ka and turn grey, but keep the shape, which still
      // narrows Ka down.
      const std::string colour = rejected(i) ? "#999999" : kColours[ka % 8];
      // The end tag must match the element that marker opened for the same shape: circle for 0,
      // rect for 1, path for the triangle and the diamond. A shape added there needs its tag here,
      // or the SVG is no longer well-formed.
      o += marker(ka / 8, x, y, colour, !b.is_line) + "><title>" + tip + "</title>" +
           (ka / 8 % 4 == 0   ? "</circle>"
            : ka / 8 % 4 == 1 ? "</rect>"
                              : "</path>") +
           "\n";
      // The cross is painted after the marker and so lies on top of it; its arms of 4.5 reach past
      // the marker's edge.
      if (rejected(i))
        o += format(
            "<path class=\"rejected\" d=\"M%.1f %.1fL%.1f %.1fM%.1f %.1fL%.1f %.1f\" "
            "stroke=\"#B00020\" stroke-width=\"1.4\"/>\n",
            x - 4.5, y - 4.5, x + 4.5, y + 4.5, x - 4.5, y + 4.5, x + 4.5, y - 4.5);
    }
    // Right-aligned on the same height as the panel's title, which starts at the left. The count
    // tells the reader that the arrows at the edge stand for residuals the axis does not show.
    if (above + below > 0)
      o += format(
          "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#B00020\">%s</text>\n", right,
          y0 - 10,
          plot::xml_text(format("beyond the axis: %d above, %d below", above, below)).c_str());
    // Moves to the top of the next panel by the same step that the height of the figure was
    // computed with.
    y0 += ph + gap;
  }
  // The legend's box uses the width and height measured earlier with the same arguments, so it
  // fits into the margin that was reserved for it.
  o += plot::legend_svg(
      {right + 14, top, right + 14 + lw, top + plot::legend_height(entries, false, 0)}, entries,
      false);
  o += plot::figure_end();
  return o;
}

}  // namespace fit
