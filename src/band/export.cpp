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
#include "plot/frame.h"
#include "text/format.h"

namespace band {

namespace {

using qv::format;

// The numbers of the CSV records, appended without a format string. std::to_chars with a
// precision converts as printf's %.Nf and %.Ne do in the C locale (C++17 [charconv]), so
// the bytes are printf's.
void put_int(std::string& out, int v) {
  // The longest int, -2147483648, takes 11 characters, so the conversion cannot fail and r.ec is
  // not looked at. to_chars writes no final null; r.ptr marks the end.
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
  // Reached when the number does not fit in b, which takes a precision far above the 6 used by the
  // callers here.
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
  // The division rounds down, so each part has at least kMinPart records once there are two or
  // more: 5000 records with 8 jobs give 5000 / 2048 = 2 parts. 1000 records give 0, raised to 1,
  // and jobs of 0 or less count as 1.
  const std::size_t parts = std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(std::max(1, jobs)), n / kMinPart));
  // Each task appends to its own string, so the threads share no output and need no lock, and the
  // joined order does not depend on which one ends first.
  std::vector<std::string> text(parts);
  cli::parallel_for(static_cast<int>(parts), jobs, [&](int task, int) {
    const std::size_t k = static_cast<std::size_t>(task);
    // The end of part k is the same expression as the beginning of part k + 1, so no record is
    // lost or repeated when n does not divide evenly: 10000 records in 3 parts are cut at 3333 and
    // 6666.
    const std::size_t begin = n * k / parts, end = n * (k + 1) / parts;
    // record_bytes is an estimate that saves reallocations; longer records still fit, as the
    // string grows.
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
  // A name a"b is written as "a""b".
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// ---- SVG ----------------------------------------------------------------------------

constexpr double kWidth = 960, kHeight = 540;
constexpr std::size_t kPiece = std::size_t(1) << 16;  // bytes of SVG text handed on at once
constexpr plot::Box kArea{92, 58, 936, 474};          // plot area
// Indexed by the position in plot.states modulo 10, not by the state number, so an eleventh state
// shares the colour of the first. The 10 is written out where the table is read and must follow
// its length.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// A line that can be drawn: finite wavenumber and intensity.
bool drawable(const Line& l) { return std::isfinite(l.nu) && std::isfinite(l.intensity); }

plot::Axis wavenumber_axis(const EachLine& each_line) {
  double lo = 0, hi = 0;
  bool any = false;
  // The first drawable line sets both ends. Starting from 0 instead would stretch the axis down to
  // zero wavenumber.
  each_line(0, [&](const Line& l) {
    if (!drawable(l)) return;
    lo = any ? std::min(lo, l.nu) : l.nu;
    hi = any ? std::max(hi, l.nu) : l.nu;
    any = true;
  });
  // A span too wide for a double (lines at +-1e308) is drawn as no lines would be.
  if (!any || !std::isfinite(hi - lo)) {
    lo = 0;
    hi = 1;
  } else {
    // The minimum of 1 keeps the axis from having no width when there is one line: a line at 1500
    // gives 1499 to 1501. Lines from 1000 to 2000 get 2 % on each side, 980 to 2020.
    const double pad = std::max(0.02 * (hi - lo), 1.0);
    lo -= pad;
    hi += pad;
  }
  return plot::linear_axis(lo, hi, 8, "Wavenumber", "cm⁻¹");
}

// lo and hi start at 0, so the zero from which the sticks are drawn is always on the axis.
plot::Axis linear_intensity_axis(const EachLine& each_line) {
  double lo = 0, hi = 0;
  each_line(0, [&](const Line& l) {
    if (!drawable(l)) return;
    lo = std::min(lo, static_cast<double>(l.intensity));
    hi = std::max(hi, static_cast<double>(l.intensity));
  });
  // With no lines, or with intensities that are all 0, the range is empty and 0 to 1 is taken.
  if (!(hi > lo)) hi = 1;
  // The lower end stays exactly at 0 unless an intensity is negative. Intensities up to 2 give 0
  // to 2.1; those from -1 to 3 give -1.2 to 3.2.
  return plot::linear_axis(lo < 0 ? lo - 0.05 * (hi - lo) : 0, hi + 0.05 * (hi - lo), 6,
                           "Intensity", "cm⁻² atm⁻¹", {0, true});
}

plot::Axis log_intensity_axis(const EachLine& each_line) {
  double lo = 0, hi = 0;
  bool any = false;
  each_line(0, [&](const Line& l) {
    // Zero and negative intensities have no logarithm and must not reach log10, where a single 0
    // would pull lo to minus infinity.
    if (!(l.intensity > 0) || !drawable(l)) return;
    const double x = std::log10(static_cast<double>(l.intensity));
    lo = any ? std::min(lo, x) : x;
    hi = any ? std::max(hi, x) : x;
    any = true;
  });
  // The ends are widened to whole decades: intensities from 3e-5 to 0.2 have logarithms -4.52 and
  // -0.70, so the axis runs from 10^-5 to 10^0. Without a positive intensity the exponents are 0
  // and 1.
  return plot::decade_axis(any ? static_cast<int>(std::floor(lo)) : 0,
                           any ? static_cast<int>(std::ceil(hi)) : 1, "Intensity", "cm⁻² atm⁻¹");
}

// The column order is repeated by hand in csv_record: seven integers, five reals, two names. A
// change to one needs the same change in the other.
const char* const kCsvHeader =
    "state,J_up,Ka_up,Kc_up,J_low,Ka_low,Kc_low,wavenumber_cm-1,intensity_cm-2atm-1,"
    "E_low_cm-1,E_up_cm-1,moment2_D2,name_up,name_low\n";

}  // namespace

std::string csv_header() { return kCsvHeader; }

void csv_record(std::string& out, const Line& l, const std::vector<std::string>& names) {
  // A state outside `names` gets its number, so an empty list of names still gives a full row.
  const auto name_of = [&](int v) -> std::string {
    return v >= 0 && static_cast<std::size_t>(v) < names.size() ? names[v] : std::to_string(v);
  };
  // "%d,%d,%d,%d,%d,%d,%d,%.6f,%.6e,%.6f,%.6f,%.6e,%s,%s\n"
  for (int v : {l.state, l.ju, l.kau, l.kcu, l.jl, l.kal, l.kcl}) {
    put_int(out, v);
    out += ',';
  }
  put_real(out, l.nu, std::chars_format::fixed, 6);
  out += ',';
  put_real(out, static_cast<double>(l.intensity), std::chars_format::scientific, 6);
  out += ',';
  // The lower energy comes before the upper one, unlike the quantum numbers, where the upper level
  // is first.
  put_real(out, l.elow, std::chars_format::fixed, 6);
  out += ',';
  put_real(out, l.eup, std::chars_format::fixed, 6);
  out += ',';
  put_real(out, static_cast<double>(l.moment2), std::chars_format::scientific, 6);
  out += ',';
  put_name(out, name_of(l.state));
  out += ',';
  // State 0 is the lower state of each line, so its name is looked up without reading anything
  // from the line.
  put_name(out, name_of(0));
  out += '\n';
}

std::string csv_text(const std::vector<Line>& lines, const std::vector<std::string>& names,
                     int jobs) {
  // 110 is the estimated length of a row, used for reserving memory. The lambda indexes the whole
  // list, so a part needs no offset of its own.
  return in_parts(kCsvHeader, lines.size(), jobs, 110,
                  [&](std::size_t begin, std::size_t end, std::string& out) {
                    for (std::size_t i = begin; i < end; ++i) csv_record(out, lines[i], names);
                  });
}

std::vector<std::string> state_names(const std::optional<hitran::StateFile>& states, int nv) {
  std::vector<std::string> names;
  // Runs to nv inclusive, giving nv + 1 names, so that the index of a name is its state number and
  // names[0] is the ground state.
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
  // The nuclear-spin weight is in the strength and in the upper degeneracy alike; putting it in
  // one and not the other would scale the Einstein coefficient by it. Weight 3 and J' = 2 give 3 *
  // 5 = 15.
  const double g_upper = g * (2 * l.ju + 1);
  const std::size_t band = static_cast<std::size_t>(l.state);
  // Checked before shapes[band] is dereferenced. A shape is empty for a band that was not among
  // those passed to hitran_fields.
  if (l.state < 0 || band >= f.shapes.size() || !f.shapes[band])
    throw std::logic_error("hitran_record: no line shape of the line's band " +
                           std::to_string(l.state));
  const HitranFields::Shape& shape = *f.shapes[band];
  // Unknown quanta become blanks of the full field width, so the columns after them keep their
  // places in the record.
  const auto quanta = [&](int v) {
    return v >= 0 && static_cast<std::size_t>(v) < f.quanta.size()
               ? f.quanta[v]
               : std::string(hitran::kQuantaLength, ' ');
  };
  hitran::Record r;
  r.molecule = f.molecule;
  r.isotopologue = f.isotopologue;
  r.wavenumber = l.nu;
  // Must be set before the intensity, which reads r.lower_energy: the lower-state population needs
  // the energy counted from the same zero as Q(296 K).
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
  // The first code belongs to the wavenumber, the one quantity with an uncertainty at hand.
  r.ierr = {hitran::uncertainty_code(nu_sigma), 0, 0, 0, 0, 0};
  r.g_upper = g_upper;
  r.g_lower = g * (2 * l.jl + 1);
  return r;
}

void hitran_line(std::string& out, const Line& line, const HitranFields& fields, double nu_sigma) {
  out += hitran::record_text(hitran_record(line, fields, nu_sigma));
  out += '\n';
}

std::string hitran_text(const std::vector<Line>& lines, const HitranFields& fields,
                        const std::vector<double>& nu_sigma, int jobs) {
  // 161 bytes are the 160 characters of a HITRAN record and the line end.
  return in_parts("", lines.size(), jobs, 161,
                  [&](std::size_t begin, std::size_t end, std::string& out) {
                    // i counts from the start of the whole list, not of the part, so each line
                    // meets its own uncertainty. Lines beyond the end of nu_sigma get 0.
                    for (std::size_t i = begin; i < end; ++i)
                      hitran_line(out, lines[i], fields, i < nu_sigma.size() ? nu_sigma[i] : 0);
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
  // Each entry starts empty and is filled for the listed bands alone. The bands must lie in 0..nv,
  // as they index this vector unchecked.
  f.shapes.resize(static_cast<std::size_t>(st.nv) + 1);
  std::string missing;
  bool missing_key[4] = {false, false, false, false};
  // Gaps are collected over the whole loop instead of throwing at the first, so that one message
  // names what is missing in each band.
  for (int v : bands) {
    const hitran::LineShape file =
        states ? hitran::band_line_shape(*states, v) : hitran::LineShape{};
    // The test is whether a value is present, not whether it is nonzero, so a given 0 counts. The
    // order of the four must match kKeys, choices.shape_words and the fields of Shape.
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
      // Adds, for instance, "gamma_air, n_air of band 2", followed by the state's name when that
      // is more than its number.
      missing += (missing.empty() ? "" : "; ") + keys + " of band " + std::to_string(v);
      const std::string name = hitran::state_name(states, v);
      if (name != std::to_string(v)) missing += " " + name;
      // The band's shape stays empty and its missing values are never dereferenced; the throw
      // after the loop keeps such fields from being returned.
      continue;
    }
    f.shapes[v] = HitranFields::Shape{*given[0], *given[1], *given[2], *given[3]};
  }
  if (!missing.empty()) {
    std::string words;
    // An option is listed once however many bands lack its value, since one option serves them
    // all.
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
  // One temperature was asked for, so its sum is the first entry.
  f.q296 = q[0].total;
  f.e0 = levels::compute_levels(qv::ground_state_set(st), 0, false).energy[0];
  return f;
}

void svg_pieces(const EachLine& each_line, const Plot& plot,
                const std::function<void(const std::string&)>& put) {
  // A provisional panel, from which the legend is placed. Building it already reads the lines
  // twice, once for each axis.
  plot::Panel panel{kArea, wavenumber_axis(each_line),
                    plot.log ? log_intensity_axis(each_line) : linear_intensity_axis(each_line)};
  // The stick of a line from the axis (or the zero of a linear one) to its intensity;
  // false for a line that has no mark (intensity 0 or less on the log axis).
  const auto stick = [&](const plot::Panel& p, const Line& l, double& x, double& base,
                         double& top) {
    // Returning false leaves x, base and top unset, so callers must test the result before using
    // them.
    if (plot.log && !(l.intensity > 0)) return false;
    x = p.px(l.nu);
    // A log axis has no zero, so its sticks rise from the bottom edge. On a linear axis they start
    // at 0, which puts a negative intensity below the baseline.
    base = plot.log ? p.area.bottom : p.py(0);
    top = p.py(plot.log ? std::log10(static_cast<double>(l.intensity))
                        : static_cast<double>(l.intensity));
    return true;
  };
  std::vector<plot::LegendEntry> entries;
  for (std::size_t k = 0; k < plot.states.size(); ++k) {
    const int v = plot.states[k];
    // A state the state file names: "NAME, state V (a-state)".
    const bool named = v >= 0 && static_cast<std::size_t>(v) < plot.names.size() &&
                       plot.names[v] != std::to_string(v);
    // The colour comes from k in the same way as for the groups of sticks below, which is what
    // ties a legend entry to its sticks.
    entries.push_back({kColours[k % 10],
                       (named ? plot.names[v] + ", " : std::string()) +
                           format("state %d (%s-state)", v, v <= plot.nvb ? "b" : "a"),
                       false, format(" data-state=\"%d\"", v)});
  }
  // The marks are computed with the panel handed in, not with the outer one, because place_legend
  // may choose other axes and the sticks move with them.
  const plot::PlacedLegend legend = plot::place_legend(panel, entries, [&](const plot::Panel& p) {
    plot::Marks marks(p.area);
    double x, base, top;
    each_line(0, [&](const Line& l) {
      if (drawable(l) && stick(p, l, x, base, top)) marks.segment(x, base, x, top);
    });
    return marks;
  });
  // What is drawn from here on must use this panel; sticks scaled with the provisional one could
  // disagree with the frame and the legend.
  panel = legend.panel;

  // The title is centred over the plot area, at (92 + 936) / 2 = 514, not over the figure, whose
  // middle is 480.
  std::string s = plot::figure_start(kWidth, kHeight, plot.title, (kArea.left + kArea.right) / 2);
  s += plot::frame_svg(panel);

  // One stick per line, one group (and colour) per upper state.
  int skipped = 0, not_finite = 0;
  // A pass of its own over the lines of each state, since the drawing loop passes over such lines
  // without counting them.
  each_line(0, [&](const Line& l) { not_finite += !drawable(l); });
  for (std::size_t k = 0; k < plot.states.size(); ++k) {
    const int v = plot.states[k];
    s += format("<g class=\"sticks\" data-state=\"%d\" stroke=\"%s\" stroke-width=\"1\">\n", v,
                kColours[k % 10]);
    each_line(v, [&](const Line& l) {
      // each_line may hand over more than was asked for, as svg_text's does. Without the state
      // test a line would be drawn again in each state's group.
      if (l.state != v || !drawable(l)) return;
      double x, base, top;
      if (!stick(panel, l, x, base, top)) {
        ++skipped;
        return;
      }
      s += format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", x, base, x, top);
      // Tested after each stick, so a piece can exceed kPiece slightly. The string is reused after
      // the call, so `put` must copy or write what it needs before returning.
      if (s.size() >= kPiece) {
        put(s);
        s.clear();
      }
    });
    s += "</g>\n";
  }
  if (not_finite > 0)
    s += format("<!-- %d lines whose wavenumber or intensity is not finite have no mark -->\n",
                not_finite);
  if (skipped > 0)
    s += format("<!-- %d lines of intensity 0 or less have no mark on the log axis -->\n", skipped);
  s += plot::legend_svg(legend.box, entries, legend.in_row);
  s += plot::figure_end();
  // Hands on the remainder, which holds at least the closing text, so `put` is called at least
  // once even for an empty list.
  put(s);
}

std::string svg_text(const std::vector<Line>& lines, const Plot& plot) {
  std::string text;
  // The requested state is ignored and the whole list handed over each time; svg_pieces filters it
  // by state.
  svg_pieces(
      [&](int, const std::function<void(const Line&)>& f) {
        for (const Line& l : lines) f(l);
      },
      plot, [&](const std::string& piece) { text += piece; });
  return text;
}

}  // namespace band
