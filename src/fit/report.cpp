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

namespace {

using qv::format;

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

std::string json_number(double v) { return std::isfinite(v) ? format("%.17g", v) : "null"; }

std::string flags_of(const FitResult& r, const ReportContext& ctx, std::size_t i) {
  std::string f;
  if (!ctx.rejected.empty() && ctx.rejected[i]) f += ctx.second_pass ? "rejected " : "beyond ";
  if (!r.used[i] && !(!ctx.rejected.empty() && ctx.rejected[i])) f += "unused ";
  if (r.upper[i].followed || r.lower[i].followed) f += "followed ";
  if (!f.empty()) f.pop_back();
  return f;
}

std::string notes_of(const FitResult& r, std::size_t i, bool line) {
  std::string n;
  if (!r.upper[i].note.empty()) n += (line ? "upper: " : "") + r.upper[i].note;
  if (line && !r.lower[i].note.empty())
    n += (n.empty() ? "" : "; ") + std::string("lower: ") + r.lower[i].note;
  return n;
}

std::string label_text(const Observation& o) {
  std::string s = format("%3d %3d %3d %3d", o.upper.state, o.upper.j, o.upper.ka, o.upper.kc);
  if (o.is_line)
    s += format("  %3d %3d %3d", o.lower.j, o.lower.ka, o.lower.kc);
  else
    s += "             ";
  return s;
}

template <class Key>
std::vector<GroupStats> stats_by(const FitResult& r, const std::vector<Observation>& obs, Key key) {
  std::map<int, GroupStats> m;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    if (!r.used[i]) continue;
    GroupStats& g = m[key(obs[i])];
    g.key = key(obs[i]);
    const double d = obs[i].value - r.calc[i];
    g.rms += d * d;
    g.wrms += (d / obs[i].sigma) * (d / obs[i].sigma);
    ++g.n;
  }
  std::vector<GroupStats> out;
  for (auto& kv : m) {
    GroupStats g = kv.second;
    g.rms = std::sqrt(g.rms / g.n);
    g.wrms = std::sqrt(g.wrms / g.n);
    out.push_back(g);
  }
  return out;
}

}  // namespace

std::vector<GroupStats> stats_by_state(const FitResult& r, const std::vector<Observation>& obs) {
  return stats_by(r, obs, [](const Observation& o) { return o.upper.state; });
}
std::vector<GroupStats> stats_by_j(const FitResult& r, const std::vector<Observation>& obs) {
  return stats_by(r, obs, [](const Observation& o) { return o.upper.j; });
}

std::vector<std::size_t> table_order(const std::vector<Observation>& obs) {
  std::vector<std::size_t> idx(obs.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    const Observation &x = obs[a], &y = obs[b];
    if (!(x.upper == y.upper)) return x.upper < y.upper;
    if (x.is_line != y.is_line) return !x.is_line;
    return x.lower < y.lower;
  });
  return idx;
}

std::string text_report(const FitResult& r, const ReportContext& ctx) {
  const auto& obs = ctx.obs;
  std::string o;
  int levels = 0, lines = 0;
  for (std::size_t i = 0; i < obs.size(); ++i)
    if (r.used[i]) (obs[i].is_line ? lines : levels)++;
  const std::size_t nf = r.free.size();
  o += format(
      "qvfit: %zu free constants, %d data (%d term values, %d lines), upper states %s, ground "
      "state Watson\n",
      nf, r.data, levels, lines, ctx.model_name.c_str());
  o += format("%s after %d iterations: %s\n", r.converged ? "Converged" : "NOT CONVERGED",
              r.iterations, r.reason.c_str());
  if (!r.converged)
    o += "WARNING: the constants written are the best found so far, not a converged fit\n";
  o += format("rms %.6g cm-1   weighted standard deviation %.6g   chi-square %.6g   N - M = %d\n",
              r.rms, r.sdev, r.chi2, r.data - static_cast<int>(nf));
  for (const std::string& w : ctx.warnings) o += "warning: " + w + "\n";

  o += "\nFree constants (cm-1)\n";
  o += format("  %-20s %22s %22s %12s %10s\n", "constant", "start", "final", "std. error",
              "change/err");
  for (std::size_t k = 0; k < nf; ++k) {
    const double change = r.error[k] > 0 ? (r.value[k] - r.start[k]) / r.error[k] : 0;
    o += format("  %-20s %22.14g %22.14g %12.4g %10.3g\n", constant_label(r.free[k]).c_str(),
                r.start[k], r.value[k], r.error[k], change);
  }

  o += "\nCorrelations with |r| > 0.9\n";
  bool any = false;
  for (std::size_t a = 0; a < nf; ++a)
    for (std::size_t b = a + 1; b < nf; ++b) {
      const double c = r.correlation[a * nf + b];
      if (std::fabs(c) > 0.9) {
        o += format("  %-20s %-20s %9.5f\n", constant_label(r.free[a]).c_str(),
                    constant_label(r.free[b]).c_str(), c);
        any = true;
      }
    }
  if (!any) o += "  none\n";

  o += "\nIll-determined constants\n";
  for (const IllDetermined& d : r.ill) o += "  " + d.what + "\n";
  if (r.ill.empty()) o += "  none\n";

  o += "\nLevels matched by their eigenvector instead of their label\n";
  any = false;
  for (std::size_t i : table_order(obs))
    if (r.upper[i].followed || r.lower[i].followed) {
      o += "  " + label_text(obs[i]) + "  " + notes_of(r, i, obs[i].is_line) + "\n";
      any = true;
    }
  if (!any) o += "  none\n";

  o += "\nLevels whose label and eigenvector disagree (largest component of another state or K)\n";
  any = false;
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
    const double d = obs[i].value - r.calc[i];
    std::string tail = flags_of(r, ctx, i);
    const std::string notes = notes_of(r, i, obs[i].is_line);
    if (!notes.empty()) tail += (tail.empty() ? "" : "  ") + notes;
    o += format("  %s %16.6f %16.6f %12.6f %9.3f  %s", label_text(obs[i]).c_str(), obs[i].value,
                r.calc[i], d, d / obs[i].sigma, tail.c_str());
    while (!o.empty() && o.back() == ' ') o.pop_back();
    o += "\n";
  }
  return o;
}

std::string json_report(const FitResult& r, const ReportContext& ctx) {
  const auto& obs = ctx.obs;
  const std::size_t nf = r.free.size();
  std::string o = "{\n";
  o += "  \"model\": " + json_string(ctx.model_name) + ",\n";
  o += std::string("  \"converged\": ") + (r.converged ? "true" : "false") + ",\n";
  o += "  \"reason\": " + json_string(r.reason) + ",\n";
  o += format("  \"iterations\": %d,\n  \"data\": %d,\n  \"free\": %zu,\n", r.iterations, r.data,
              nf);
  o += "  \"rms\": " + json_number(r.rms) + ",\n  \"sdev\": " + json_number(r.sdev) +
       ",\n  \"chi2\": " + json_number(r.chi2) + ",\n";
  o += "  \"warnings\": [";
  for (std::size_t k = 0; k < ctx.warnings.size(); ++k)
    o += (k ? ", " : "") + json_string(ctx.warnings[k]);
  o += "],\n  \"constants\": [\n";
  for (std::size_t k = 0; k < nf; ++k) {
    const Constant& c = r.free[k];
    o += "    {\"name\": " + json_string(constant_name(c)) + format(", \"state\": %d", c.state);
    if (c.is_pair()) o += format(", \"lower\": %d", c.lower);
    o += ", \"start\": " + json_number(r.start[k]) + ", \"value\": " + json_number(r.value[k]) +
         ", \"error\": " + json_number(r.error[k]) + ", \"change_in_errors\": " +
         json_number(r.error[k] > 0 ? (r.value[k] - r.start[k]) / r.error[k] : 0) + "}" +
         (k + 1 < nf ? "," : "") + "\n";
  }
  o += "  ],\n  \"correlations\": [";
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
  for (std::size_t n = 0; n < order.size(); ++n) {
    const std::size_t i = order[n];
    const Observation& b = obs[i];
    o += format("    {\"state\": %d, \"j\": %d, \"ka\": %d, \"kc\": %d", b.upper.state, b.upper.j,
                b.upper.ka, b.upper.kc);
    if (b.is_line)
      o += format(", \"j_lower\": %d, \"ka_lower\": %d, \"kc_lower\": %d", b.lower.j, b.lower.ka,
                  b.lower.kc);
    o += ", \"observed\": " + json_number(b.value) + ", \"calculated\": " + json_number(r.calc[i]) +
         ", \"sigma\": " + json_number(b.sigma) +
         ", \"flags\": " + json_string(flags_of(r, ctx, i)) +
         ", \"notes\": " + json_string(notes_of(r, i, b.is_line)) +
         ", \"file\": " + json_string(b.file) + format(", \"line\": %d}", b.line) +
         (n + 1 < order.size() ? "," : "") + "\n";
  }
  o += "  ]\n}\n";
  return o;
}

std::string svg_plot(const FitResult& r, const ReportContext& ctx) {
  const auto& obs = ctx.obs;
  std::map<int, std::vector<std::size_t>> panels;
  int jmax = 1, kmax = 1;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    panels[obs[i].upper.state].push_back(i);
    jmax = std::max(jmax, obs[i].upper.j);
    kmax = std::max(kmax, obs[i].upper.ka);
  }
  // Panels one below the other, the legend of Ka in the margin to their right.
  const double w = 960, ph = 260, left = 92, right = 800, top = 70, gap = 80;
  const double height = top + static_cast<double>(panels.size()) * (ph + gap) - 10;
  std::string o = plot::figure_start(
      w, height,
      format("obs − calc of the %zu observations, %s model", obs.size(), ctx.model_name.c_str()),
      (left + right) / 2);
  const auto colour = [&](int ka) {
    // Hue from blue (Ka = 0) to red (the largest Ka).
    const double h = 240.0 * (1.0 - static_cast<double>(ka) / kmax);
    return format("hsl(%.0f,80%%,45%%)", h);
  };
  double y0 = top;
  for (const auto& kv : panels) {
    double ymax = 0, s2 = 0;
    for (std::size_t i : kv.second) {
      ymax = std::max(ymax, std::fabs(obs[i].value - r.calc[i]));
      s2 += obs[i].sigma * obs[i].sigma;
    }
    const double band = std::sqrt(s2 / kv.second.size());
    ymax = std::max(ymax, 1.5 * band);
    if (!(ymax > 0) || !std::isfinite(ymax)) ymax = 1;
    ymax *= 1.1;
    const plot::Panel p{{left, y0, right, y0 + ph},
                        plot::linear_axis(-0.5, jmax + 0.5, 10, "J", "", {1, false}),
                        plot::linear_axis(-ymax, ymax, 4, "obs − calc", "cm⁻¹", {0, true})};
    o += format("<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">%s</text>\n", left, y0 - 8,
                kv.first == 0 ? "ground state" : format("state %d", kv.first).c_str());
    o += format(
        "<rect class=\"band\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
        "fill=\"#eeeeff\"/>\n",
        left, p.py(band), p.area.width(), p.py(-band) - p.py(band));
    o += plot::frame_svg(p);
    o += format("<path class=\"zero\" fill=\"none\" stroke=\"#888888\" d=\"M%.1f %.2fH%.1f\"/>\n",
                left, p.py(0), right);
    for (std::size_t i : kv.second) {
      const double d = obs[i].value - r.calc[i];
      o += format(
          "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"%s><title>%s</title></circle>\n",
          p.px(obs[i].upper.j), p.py(d), colour(obs[i].upper.ka).c_str(),
          r.used[i] ? "" : " fill-opacity=\"0.3\"",
          plot::xml_text(
              format("%d %d %d: %.6f", obs[i].upper.j, obs[i].upper.ka, obs[i].upper.kc, d))
              .c_str());
    }
    y0 += ph + gap;
  }
  // Legend of Ka and of the band, beside the first panel.
  std::vector<plot::LegendEntry> entries;
  for (int ka = 0; ka <= kmax; ka += std::max(1, kmax / 10))
    entries.push_back({colour(ka), format("Ka = %d", ka), true, ""});
  entries.push_back({"#ccccff", "band: ± rms σ", false, ""});
  const double lw = plot::legend_width(entries, false, 0);
  o += plot::legend_svg(
      {right + 10, top, right + 10 + lw, top + plot::legend_height(entries, false, 0)}, entries,
      false);
  o += plot::figure_end();
  return o;
}

}  // namespace fit
