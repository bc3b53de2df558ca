// CSV, HITRAN and SVG files of a whole-band run.
#include "band/export.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/parallel.h"
#include "driver/statesets.h"
#include "error/fatal.h"
#include "hitran/partition.h"
#include "levels/engine.h"
#include "plot/svg.h"
#include "text/format.h"

namespace band {

namespace {

using qv::format;

// The numbers of the CSV records, appended without a format string. std::to_chars with a
// precision converts as printf's %.Nf and %.Ne do in the C locale (C++17 [charconv]), so
// the bytes are printf's.
void put_int(std::string& out, int v) {
  char b[16];
  const std::to_chars_result r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}
void put_real(std::string& out, double v, std::chars_format how, int precision) {
  char b[512];  // %.6f of the largest double: 309 digits, the point and six decimals
  const std::to_chars_result r = std::to_chars(b, b + sizeof b, v, how, precision);
  if (r.ec == std::errc()) {
    out.append(b, r.ptr);
    return;
  }
  out += format(how == std::chars_format::fixed ? "%.*f" : "%.*e", precision, v);
}

// The text of `head` followed by the records of items [0, n): `records(begin, end, out)`
// appends those of [begin, end) to out, about record_bytes each. Long lists are cut into
// up to `jobs` contiguous parts, formatted on threads of their own and joined in order:
// the same text as one part. (Formatting takes about half a microsecond a line; below
// kMinPart records a part, a thread of its own, with its fresh memory, costs about what
// it saves: 1 700 CSV lines took 0.8 ms on one thread and 0.9 to 1.3 ms in four parts.)
template <typename Records>
std::string in_parts(std::string head, std::size_t n, int jobs, std::size_t record_bytes,
                     const Records& records) {
  constexpr std::size_t kMinPart = 2048;
  const std::size_t parts = std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(std::max(1, jobs)), n / kMinPart));
  std::vector<std::string> text(parts);
  cli::parallel_for(static_cast<int>(parts), jobs, [&](int task, int) {
    const std::size_t k = static_cast<std::size_t>(task);
    const std::size_t begin = n * k / parts, end = n * (k + 1) / parts;
    text[k].reserve((end - begin) * record_bytes);
    records(begin, end, text[k]);
  });
  std::size_t size = head.size();
  for (const auto& t : text) size += t.size();
  head.reserve(size);
  for (const auto& t : text) head += t;
  return head;
}

// A CSV field of a name: in double quotes, with its quotes doubled, when it holds a comma
// or a quote (RFC 4180); as it is otherwise.
void put_name(std::string& out, const std::string& name) {
  if (name.find_first_of(",\"") == std::string::npos) {
    out += name;
    return;
  }
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// ---- SVG ----------------------------------------------------------------------------

constexpr double kWidth = 960, kHeight = 540;
constexpr double kLeft = 92, kRight = 936, kTop = 58, kBottom = 474;  // plot area
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// An exponent in superscript digits ("10" followed by it reads 10^n).
std::string superscript(int n) {
  static const char* const digits[10] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
  std::string s = n < 0 ? "⁻" : "";
  for (char c : std::to_string(std::abs(n))) s += digits[c - '0'];
  return s;
}

// The characters of a UTF-8 text (its bytes that do not continue a character).
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// A line that can be drawn: finite wavenumber and intensity.
bool drawable(const Line& l) { return std::isfinite(l.nu) && std::isfinite(l.intensity); }

// Multiples of step in [lo, hi].
std::vector<double> ticks_in(double lo, double hi, double step) {
  std::vector<double> t;
  for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + 1e-9 * step; k += 1)
    t.push_back(k * step == 0 ? 0.0 : k * step);
  return t;
}

// Decimals that show a multiple of step exactly (steps of 1, 2 or 5 times 10^n).
int decimals_of(double step) {
  return std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
}

struct Axis {
  double lo, hi;                          // data range of the axis
  std::vector<double> ticks;              // in data units (log10 of intensity on a log axis)
  std::vector<std::string> labels;
  std::string unit_prefix;                // "10⁻⁴ " when the labels are scaled
};

Axis wavenumber_axis(const std::vector<Line>& lines) {
  Axis a;
  double lo = 0, hi = 0;
  bool any = false;
  for (const Line& l : lines) {
    if (!drawable(l)) continue;
    lo = any ? std::min(lo, l.nu) : l.nu;
    hi = any ? std::max(hi, l.nu) : l.nu;
    any = true;
  }
  // A span too wide for a double (lines at +-1e308) is drawn as no lines would be.
  if (!any || !std::isfinite(hi - lo)) {
    a.lo = 0;
    a.hi = 1;
  } else {
    const double pad = std::max(0.02 * (hi - lo), 1.0);
    a.lo = lo - pad;
    a.hi = hi + pad;
  }
  const double step = plot::nice_step(a.hi - a.lo, 8);
  a.ticks = ticks_in(a.lo, a.hi, step);
  for (double t : a.ticks) a.labels.push_back(format("%.*f", decimals_of(step), t));
  return a;
}

Axis linear_intensity_axis(const std::vector<Line>& lines) {
  Axis a;
  double lo = 0, hi = 0;
  for (const Line& l : lines) {
    if (!drawable(l)) continue;
    lo = std::min(lo, static_cast<double>(l.intensity));
    hi = std::max(hi, static_cast<double>(l.intensity));
  }
  if (!(hi > lo)) hi = 1;
  const double step = plot::nice_step(hi - lo, 6);
  a.lo = lo < 0 ? lo - 0.05 * (hi - lo) : 0;
  a.hi = hi + 0.05 * (hi - lo);
  a.ticks = ticks_in(a.lo, a.hi, step);
  // Labels of very small or large intensities in units of a power of ten.
  int e = 0;
  const double top = a.ticks.empty() ? 1 : std::max(std::fabs(a.ticks.front()), std::fabs(a.ticks.back()));
  if (step < 0.01 || top >= 1e5) e = static_cast<int>(std::floor(std::log10(top)));
  const double scale = std::pow(10.0, e);
  if (e != 0) a.unit_prefix = "10" + superscript(e) + " ";
  for (double t : a.ticks) a.labels.push_back(format("%.*f", decimals_of(step / scale), t / scale));
  return a;
}

Axis log_intensity_axis(const std::vector<Line>& lines) {
  Axis a;
  double lo = 0, hi = 0;
  bool any = false;
  for (const Line& l : lines) {
    if (!(l.intensity > 0) || !drawable(l)) continue;
    const double x = std::log10(static_cast<double>(l.intensity));
    lo = any ? std::min(lo, x) : x;
    hi = any ? std::max(hi, x) : x;
    any = true;
  }
  a.lo = any ? std::floor(lo) : 0;
  a.hi = any ? std::ceil(hi) : 1;
  if (a.hi <= a.lo) a.hi = a.lo + 1;
  const int every = std::max(1, static_cast<int>(std::ceil((a.hi - a.lo) / 8)));
  for (int d = static_cast<int>(a.lo); d <= static_cast<int>(a.hi); d += every) {
    a.ticks.push_back(d);
    a.labels.push_back("10" + superscript(d));
  }
  return a;
}

}  // namespace

std::string csv_text(const std::vector<Line>& lines, const std::vector<std::string>& names,
                     int jobs) {
  const auto name_of = [&](int v) -> std::string {
    return v >= 0 && static_cast<std::size_t>(v) < names.size() ? names[v] : std::to_string(v);
  };
  const std::string lower = name_of(0);
  return in_parts(
      "state,J_up,Ka_up,Kc_up,J_low,Ka_low,Kc_low,wavenumber_cm-1,intensity_cm-2atm-1,"
      "E_low_cm-1,E_up_cm-1,moment2_D2,name_up,name_low\n",
      lines.size(), jobs, 110, [&](std::size_t begin, std::size_t end, std::string& out) {
        // "%d,%d,%d,%d,%d,%d,%d,%.6f,%.6e,%.6f,%.6f,%.6e,%s,%s\n"
        for (std::size_t i = begin; i < end; ++i) {
          const Line& l = lines[i];
          for (int v : {l.state, l.ju, l.kau, l.kcu, l.jl, l.kal, l.kcl}) {
            put_int(out, v);
            out += ',';
          }
          put_real(out, l.nu, std::chars_format::fixed, 6);
          out += ',';
          put_real(out, static_cast<double>(l.intensity), std::chars_format::scientific, 6);
          out += ',';
          put_real(out, l.elow, std::chars_format::fixed, 6);
          out += ',';
          put_real(out, l.eup, std::chars_format::fixed, 6);
          out += ',';
          put_real(out, static_cast<double>(l.moment2), std::chars_format::scientific, 6);
          out += ',';
          put_name(out, name_of(l.state));
          out += ',';
          put_name(out, lower);
          out += '\n';
        }
      });
}

std::vector<std::string> state_names(const std::optional<hitran::StateFile>& states, int nv) {
  std::vector<std::string> names;
  for (int v = 0; v <= nv; ++v) names.push_back(hitran::state_name(states, v));
  return names;
}

std::string levels_text(const std::vector<Level>& levels, int jobs) {
  return in_parts("state,J,Ka,Kc,E_cm-1\n", levels.size(), jobs, 32,
                  [&](std::size_t begin, std::size_t end, std::string& out) {
                    // "%d,%d,%d,%d,%.6f\n"
                    for (std::size_t i = begin; i < end; ++i) {
                      const Level& l = levels[i];
                      for (int v : {l.state, l.j, l.ka, l.kc}) {
                        put_int(out, v);
                        out += ',';
                      }
                      put_real(out, l.energy, std::chars_format::fixed, 6);
                      out += '\n';
                    }
                  });
}

hitran::Record hitran_record(const Line& l, const HitranFields& f, double nu_sigma) {
  const double g = static_cast<double>(l.weight);
  const double strength = g * l.moment2;  // debye^2, nuclear-spin states included
  const double g_upper = g * (2 * l.ju + 1);
  const std::size_t band = static_cast<std::size_t>(l.state);
  if (l.state < 0 || band >= f.shapes.size() || !f.shapes[band])
    throw std::logic_error("hitran_record: no line shape of the line's band " +
                           std::to_string(l.state));
  const HitranFields::Shape& shape = *f.shapes[band];
  const auto quanta = [&](int v) {
    return v >= 0 && static_cast<std::size_t>(v) < f.quanta.size()
               ? f.quanta[v]
               : std::string(hitran::kQuantaLength, ' ');
  };
  hitran::Record r;
  r.molecule = f.molecule;
  r.isotopologue = f.isotopologue;
  r.wavenumber = l.nu;
  r.lower_energy = l.elow - f.e0;
  r.intensity = hitran::intensity_of_moment(l.nu, r.lower_energy, strength, f.q296,
                                            hitran::kReferenceTemperature, f.abundance);
  r.einstein_a = hitran::einstein_a(l.nu, strength, g_upper);
  r.gamma_air = shape.gamma_air;
  r.gamma_self = shape.gamma_self;
  r.n_air = shape.n_air;
  r.delta_air = shape.delta_air;
  r.upper_global = quanta(l.state);
  r.lower_global = quanta(0);
  r.upper_local = hitran::h2o_local_quanta({l.ju, l.kau, l.kcu});
  r.lower_local = hitran::h2o_local_quanta({l.jl, l.kal, l.kcl});
  r.ierr = {hitran::uncertainty_code(nu_sigma), 0, 0, 0, 0, 0};
  r.g_upper = g_upper;
  r.g_lower = g * (2 * l.jl + 1);
  return r;
}

std::string hitran_text(const std::vector<Line>& lines, const HitranFields& fields,
                        const std::vector<double>& nu_sigma, int jobs) {
  return in_parts("", lines.size(), jobs, 161,
                  [&](std::size_t begin, std::size_t end, std::string& out) {
                    for (std::size_t i = begin; i < end; ++i) {
                      const double sigma = i < nu_sigma.size() ? nu_sigma[i] : 0;
                      out += hitran::record_text(hitran_record(lines[i], fields, sigma));
                      out += '\n';
                    }
                  });
}

HitranFields hitran_fields(const qv::BandSystem& st, const std::optional<hitran::StateFile>& states,
                           const HitranChoices& choices, const std::vector<int>& bands) {
  HitranFields f;
  f.molecule = choices.molecule ? *choices.molecule : states ? states->molecule : 1;
  f.isotopologue = choices.isotopologue ? *choices.isotopologue : states ? states->isotopologue : 1;
  f.abundance = choices.abundance ? *choices.abundance
                : states          ? states->abundance
                                  : hitran::kH2O16Abundance;
  for (int v = 0; v <= st.nv; ++v) f.quanta.push_back(hitran::state_quanta(states, v));

  // Each band's values: the choices', else the state file's; the missing ones named.
  static const char* const kKeys[4] = {"gamma_air", "gamma_self", "n_air", "delta_air"};
  f.shapes.resize(static_cast<std::size_t>(st.nv) + 1);
  std::string missing;
  bool missing_key[4] = {false, false, false, false};
  for (int v : bands) {
    const hitran::LineShape file =
        states ? hitran::band_line_shape(*states, v) : hitran::LineShape{};
    const std::optional<double> given[4] = {
        choices.line_shape.gamma_air ? choices.line_shape.gamma_air : file.gamma_air,
        choices.line_shape.gamma_self ? choices.line_shape.gamma_self : file.gamma_self,
        choices.line_shape.n_air ? choices.line_shape.n_air : file.n_air,
        choices.line_shape.delta_air ? choices.line_shape.delta_air : file.delta_air};
    std::string keys;
    for (int k = 0; k < 4; ++k)
      if (!given[k]) {
        keys += (keys.empty() ? "" : ", ") + std::string(kKeys[k]);
        missing_key[k] = true;
      }
    if (!keys.empty()) {
      missing += (missing.empty() ? "" : "; ") + keys + " of band " + std::to_string(v);
      const std::string name = hitran::state_name(states, v);
      if (name != std::to_string(v)) missing += " " + name;
      continue;
    }
    f.shapes[v] = HitranFields::Shape{*given[0], *given[1], *given[2], *given[3]};
  }
  if (!missing.empty()) {
    std::string words;
    for (int k = 0; k < 4; ++k)
      if (missing_key[k])
        words += (words.empty() ? "" : ", ") + std::string(choices.shape_words[k]);
    throw qv::Fatal(
        "the HITRAN records need the line shape of every band, and these values are not "
        "known: " +
        missing + "; give " + words + " (the same for every band), or 'lineshape' entries in " +
        (states ? "the state file '" + states->file + "'" : std::string("a state file")) +
        " (docs/states.md); a value 0 is written only when it is given");
  }

  std::vector<hitran::PartitionSum> q;
  try {
    q = hitran::partition_function(st, {hitran::kReferenceTemperature});
  } catch (const qv::Fatal& e) {
    throw qv::Fatal(std::string("the intensities of the HITRAN records at 296 K need Q(296 K) "
                                "from the levels: ") +
                    e.what());
  }
  f.q296 = q[0].total;
  f.e0 = levels::compute_levels(qv::ground_state_set(st), 0, false).energy[0];
  return f;
}

std::string svg_text(const std::vector<Line>& lines, const Plot& plot) {
  const Axis x = wavenumber_axis(lines);
  const Axis y = plot.log ? log_intensity_axis(lines) : linear_intensity_axis(lines);
  auto px = [&](double v) { return kLeft + (v - x.lo) / (x.hi - x.lo) * (kRight - kLeft); };
  auto py = [&](double v) { return kBottom - (v - y.lo) / (y.hi - y.lo) * (kBottom - kTop); };

  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
              "viewBox=\"0 0 %.0f %.0f\" font-family=\"Helvetica, Arial, sans-serif\" "
              "font-size=\"13\">\n",
              kWidth, kHeight, kWidth, kHeight);
  s += "<title>" + plot::xml_quoted(plot.title) + "</title>\n";
  s += format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, kHeight);
  s += format(
      "<text class=\"title\" x=\"%.1f\" y=\"32\" text-anchor=\"middle\" "
      "font-size=\"16\">%s</text>\n",
      (kLeft + kRight) / 2, plot::xml_quoted(plot.title).c_str());

  // Grid, frame and ticks.
  std::vector<double> xs, ys;
  for (double t : x.ticks) xs.push_back(px(t));
  for (double t : y.ticks) ys.push_back(py(t));
  const std::string grid = plot::grid_path(kLeft, kRight, ys);
  const std::string tick = plot::tick_path(kLeft, kBottom, ys, xs);
  s += "<path class=\"grid\" fill=\"none\" stroke=\"#e4e4e4\" d=\"" + grid + "\"/>\n";
  s += format("<rect class=\"frame\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
              "fill=\"none\" stroke=\"black\"/>\n",
              kLeft, kTop, kRight - kLeft, kBottom - kTop);
  s += "<path class=\"ticks\" fill=\"none\" stroke=\"black\" d=\"" + tick + "\"/>\n";
  s += "<g class=\"tick-labels\" font-size=\"12\">\n";
  for (std::size_t i = 0; i < xs.size(); ++i)
    s += plot::x_tick_label(xs[i], kBottom + 20, x.labels[i]);
  for (std::size_t i = 0; i < ys.size(); ++i)
    s += plot::y_tick_label(kLeft - 9, ys[i] + 4, y.labels[i]);
  s += "</g>\n";
  s += format("<text class=\"axis-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">"
              "Wavenumber / cm⁻¹</text>\n",
              (kLeft + kRight) / 2, kBottom + 48);
  const double ymid = (kTop + kBottom) / 2;
  s += format("<text class=\"axis-label\" x=\"22\" y=\"%.1f\" text-anchor=\"middle\" "
              "transform=\"rotate(-90 22 %.1f)\">Intensity / %scm⁻² atm⁻¹%s</text>\n",
              ymid, ymid, y.unit_prefix.c_str(), plot.log ? " (log scale)" : "");

  // One stick per line, one group (and colour) per upper state.
  const double base = plot.log ? kBottom : py(0);
  int skipped = 0, not_finite = 0;
  for (const Line& l : lines) not_finite += !drawable(l);
  for (std::size_t k = 0; k < plot.states.size(); ++k) {
    const int v = plot.states[k];
    s += format("<g class=\"sticks\" data-state=\"%d\" stroke=\"%s\" stroke-width=\"1\">\n", v,
                kColours[k % 10]);
    for (const Line& l : lines) {
      if (l.state != v || !drawable(l)) continue;
      double top;
      if (plot.log) {
        if (!(l.intensity > 0)) {
          ++skipped;
          continue;
        }
        top = py(std::log10(static_cast<double>(l.intensity)));
      } else {
        top = py(static_cast<double>(l.intensity));
      }
      const double xl = px(l.nu);
      s += format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", xl, base, xl, top);
    }
    s += "</g>\n";
  }
  if (not_finite > 0)
    s += format("<!-- %d lines whose wavenumber or intensity is not finite have no mark -->\n", not_finite);
  if (skipped > 0)
    s += format("<!-- %d lines of intensity 0 or less have no mark on the log axis -->\n", skipped);

  // Legend, in the upper right corner of the plot, wide enough for its longest entry
  // (about 7 px a character of the 13 px font).
  std::vector<std::string> entries;
  std::size_t longest = 0;
  for (int v : plot.states) {
    const bool named = v >= 0 && static_cast<std::size_t>(v) < plot.names.size() &&
                       plot.names[v] != std::to_string(v);
    entries.push_back((named ? plot.names[v] + ", " : std::string()) +
                      format("state %d (%s-state)", v, v <= plot.nvb ? "b" : "a"));
    longest = std::max(longest, characters(entries.back()));
  }
  const double lw = std::max(150.0, 46 + 7.0 * static_cast<double>(longest));
  const double lh = 10 + 20.0 * plot.states.size();
  const double lx = kRight - lw - 10, ly = kTop + 10;
  s += "<g class=\"legend\">\n";
  s += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"white\" "
              "fill-opacity=\"0.85\" stroke=\"#999999\"/>\n",
              lx, ly, lw, lh);
  for (std::size_t k = 0; k < plot.states.size(); ++k) {
    const int v = plot.states[k];
    const double ey = ly + 20 + 20.0 * k;
    s += format(
        "<g class=\"legend-entry\" data-state=\"%d\"><rect x=\"%.1f\" y=\"%.1f\" "
        "width=\"18\" height=\"4\" fill=\"%s\"/><text x=\"%.1f\" y=\"%.1f\">%s</text></g>\n",
        v, lx + 10, ey - 6, kColours[k % 10], lx + 36, ey, plot::xml_quoted(entries[k]).c_str());
  }
  s += "</g>\n</svg>\n";
  return s;
}

}  // namespace band
