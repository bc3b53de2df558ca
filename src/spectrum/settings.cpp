// A spectrum of listed lines: settings, their check, defaults, grid, widths and synthesis.
#include "spectrum/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "error/fatal.h"
#include "text/format.h"

namespace spectrum {

using qv::Fatal;
using qv::format;

// The number counts only if strtod stops at the terminating null, so "12abc" fails, as does a text
// with no number, where the end pointer stays at the start. strtod itself skips leading blanks,
// hence the separate test for them. On failure `out` keeps its former content.
bool given_number(const std::string& text, Given& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0') return false;
  out = Given{true, v, text};
  return true;
}

bool given_wing(const std::string& text, Given& wing, bool& in_widths) {
  std::string number = text;
  // The length test leaves a bare "hw" as it is, and given_number then refuses it for want of a
  // number.
  const bool widths = number.size() > 2 && number.compare(number.size() - 2, 2, "hw") == 0;
  if (widths) number.resize(number.size() - 2);
  if (!given_number(number, wing)) return false;
  // given_number stored the shortened text. Putting the whole one back makes a message quote
  // "10hw" as the caller wrote it, not "10".
  wing.text = text;
  in_widths = widths;
  return true;
}

bool shape_named(const std::string& name, Shape& out) {
  if (name == "voigt")
    out = Shape::voigt;
  else if (name == "gauss")
    out = Shape::gauss;
  else if (name == "lorentz")
    out = Shape::lorentz;
  else
    return false;
  return true;
}

bool quantity_named(const std::string& name, Quantity& out) {
  if (name == "intensity")
    out = Quantity::intensity;
  else if (name == "absorption")
    out = Quantity::absorption;
  else if (name == "transmittance" || name == "transmitance")
    out = Quantity::transmitance;
  else
    return false;
  return true;
}

// Only values and words are copied; the line numbers stay those preset in ConfiguredSpectrum. In
// the short form pressure, path and Doppler width keep their 0, which later reads as "take the
// default".
ConfiguredSpectrum configured_spectrum(int iatr, const qv::ConfigRest& rest) {
  ConfiguredSpectrum cfg;
  cfg.measurement = iatr;
  // Lines 20..22 are read only in the long form, that of absorption and transmittance.
  cfg.long_form = iatr > 1;
  cfg.step.value = rest.dnu;
  cfg.step.word = rest.dnu_word;
  if (cfg.long_form) {
    cfg.pressure.value = rest.pressure1;
    cfg.pressure.word = rest.pressure1_word;
    cfg.path.value = rest.puthl;
    cfg.path.word = rest.puthl_word;
    cfg.doppler.value = rest.alfad1;
    cfg.doppler.word = rest.alfad1_word;
  }
  return cfg;
}

namespace {

// What a number of the settings is, for its check and its message.
struct Rule {
  const char* keyword;  // the module's keyword; qvspec's option is "--" and the same, '-' for '_'
  const char* what;     // "the pressure ..."
  const char* unit;     // of the bound, "" for none
  // HUGE_VAL means no upper limit: number_fault refuses infinities before it compares with the
  // bound, and no finite number exceeds it.
  double bound;         // largest value
  bool zero_allowed;    // 0 is a value (the Lorentz coefficient), not a fault
};

constexpr Rule kMass{"mass", "mass", "u", kMaxMass, false};
constexpr Rule kDoppler{"doppler", "Doppler half-width", "cm-1", kMaxHalfWidth, false};
constexpr Rule kGamma{"gamma", "Lorentz half-width per pressure", "cm-1/atm", kMaxGamma, true};
// Unbounded because compute_spectrum shortens a long wing to kMaxWing instead of refusing it, and
// without a unit because the number may count cm-1 or half-widths.
constexpr Rule kWing{"wing", "wing cut", "", HUGE_VAL, false};
constexpr Rule kPressure{"pressure", "pressure", "atm", kMaxPressure, false};
constexpr Rule kMoleFraction{"mole_fraction", "mole fraction", "", 1, false};
constexpr Rule kPath{"path", "path length", "cm", kMaxPath, false};
constexpr Rule kStep{"step", "step", "cm-1", kMaxStep, false};
constexpr Rule kResolution{"resolution", "maximum path difference", "", HUGE_VAL, false};
constexpr Rule kSlit{"slit", "slit width", "", HUGE_VAL, false};

std::string name_of(const char* keyword, Words words) {
  if (words == Words::keywords) return keyword;
  std::string name = std::string("--") + keyword;
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// The fault of `value` under `rule`, "" when there is none: "the WHAT must be ...".
std::string number_fault(double value, const Rule& rule, bool zero_is_default) {
  const std::string what = std::string("the ") + rule.what + " must be ";
  // This test has to come first. A NaN compares false with everything and would pass both tests
  // below, and an infinity would pass a bound of HUGE_VAL.
  if (std::isnan(value) || std::isinf(value)) return what + "a finite number";
  // Zero is accepted in two cases: the rule has it as a real value, or the number comes from the
  // configuration, where it asks for the default. A configured pressure of -1 thus gives "the
  // pressure must be positive, or 0 for the default".
  if (value < 0 || (value == 0 && !rule.zero_allowed && !zero_is_default))
    return what + (rule.zero_allowed ? "0 or more" : "positive") +
           (zero_is_default ? ", or 0 for the default" : "");
  // The bound itself is accepted: a pressure of 10000 passes, while 20000 gives "the pressure must
  // be at most 10000 atm".
  if (value > rule.bound)
    return what + format("at most %g", rule.bound) + (*rule.unit ? " " : "") + rule.unit;
  return "";
}

// The fault of a value the caller gave, in the caller's words.
std::string given_fault(const Given& g, const Rule& rule, Words words) {
  if (!g.set) return "";
  // An explicit 0 is not a request for the default here, since a caller asks for that by leaving
  // the value unset.
  const std::string fault = number_fault(g.value, rule, false);
  return fault.empty() ? fault : name_of(rule.keyword, words) + " '" + g.text + "': " + fault;
}

// The fault of a value of the configuration that stands in for one the caller did not
// give. A word beyond single precision reads as infinite: it is refused as beyond the
// bound when it is a finite number in double precision, as the same word given to the
// caller would be.
std::string configured_fault(const ConfiguredNumber& n, const Rule& rule) {
  double value = n.value;
  if (std::isinf(value)) {
    // The word 1e300 overflows a float but not a double, so it is reported as above the bound. The
    // words "inf" and 1e400 stay infinite in double precision too and are reported as not finite.
    const double wide = std::strtod(n.word.c_str(), nullptr);
    if (std::isfinite(wide)) value = wide;
  }
  const std::string fault = number_fault(value, rule, true);
  return fault.empty() ? fault : format("configuration line %d '", n.line) + n.word + "': " + fault;
}

}  // namespace

std::string settings_fault(const SpectrumSettings& s, const ConfiguredSpectrum& cfg) {
  const Words w = s.words;
  // The order of this table decides which fault is reported when several values are wrong, as the
  // loop returns at the first one. The caller's values come before the configuration's.
  const std::pair<const Given*, const Rule*> given[] = {
      {&s.mass, &kMass}, {&s.doppler, &kDoppler},   {&s.gamma, &kGamma},
      {&s.wing, &kWing}, {&s.pressure, &kPressure}, {&s.mole_fraction, &kMoleFraction},
      {&s.path, &kPath}, {&s.step, &kStep},         {&s.resolution, &kResolution},
      {&s.slit, &kSlit}};
  for (const auto& [value, rule] : given) {
    const std::string fault = given_fault(*value, *rule, w);
    if (!fault.empty()) return fault;
  }
  if (s.range_given) {
    const std::string range = name_of("range", w) + " '" + s.range_text + "': ";
    if (!std::isfinite(s.from) || !std::isfinite(s.to))
      return range + "the range must be two finite wavenumbers";
    // Finiteness is settled above, so this refuses exactly the reversed and the empty range; FROM
    // equal to TO is a fault.
    if (!(s.to > s.from))
      return range + (w == Words::options ? "FROM" : "from") + " must be below " +
             (w == Words::options ? "TO" : "to");
  }
  // compute_spectrum would take the resolution and ignore the slit if both were set, so the choice
  // is forced here.
  if (s.resolution.set && s.slit.set)
    return name_of("resolution", w) + " and " + name_of("slit", w) +
           ": choose one apparatus function";

  // The configuration's values where the caller gave none.
  std::pair<const ConfiguredNumber*, const Rule*> configured[4];
  // At most four entries are filled: the step, and in the long form pressure, path and Doppler
  // width. A further configured value needs a larger array. Values that the caller overrides are
  // left out, so a bad number in the configuration does no harm when it is not used.
  int n = 0;
  if (!s.step.set) configured[n++] = {&cfg.step, &kStep};
  if (cfg.long_form) {
    if (!s.pressure.set) configured[n++] = {&cfg.pressure, &kPressure};
    if (!s.path.set) configured[n++] = {&cfg.path, &kPath};
    // Line 22 stands in for a Doppler half-width only when no mass asks for one from it.
    if (!s.doppler.set && !s.mass.set) configured[n++] = {&cfg.doppler, &kDoppler};
  }
  for (int i = 0; i < n; ++i) {
    const std::string fault = configured_fault(*configured[i].first, *configured[i].second);
    if (!fault.empty()) return fault;
  }
  return "";
}

Conditions spectrum_conditions(const SpectrumSettings& s, const ConfiguredSpectrum& cfg,
                               double temperature) {
  // The code below relies on this check: after it the given numbers are finite and within bounds,
  // and a given Doppler half-width is positive, so it cannot be confused with the -1 that marks
  // "none".
  const std::string fault = settings_fault(s, cfg);
  if (!fault.empty()) throw Fatal(fault);
  // The configuration keeps these in single precision: its values are taken as the
  // decimal numbers written there (7 digits), not as the nearest float.
  const auto decimal = [](float v) {
    // The float nearest 0.1 widens to 0.10000000149..., but "%.7g" prints it as 0.1, which reads
    // back as the double nearest 0.1. A configured value thus gives the same result as the same
    // short decimal given by the caller.
    return std::strtod(format("%.7g", static_cast<double>(v)).c_str(), nullptr);
  };
  // A configured value stands in when positive (0 takes the built-in default).
  const auto configured = [&](const ConfiguredNumber& n) { return n.value > 0; };
  Conditions c;
  c.temperature = temperature;
  // Both sources number the quantities from 1 and the enum starts at 0, hence the final
  // subtraction. With s.quantity 0 and a measurement of 3 the result is 2, transmitance; a
  // measurement outside 1..3 falls back to 1 and so to intensity.
  c.quantity =
      static_cast<Quantity>((s.quantity > 0                                 ? s.quantity
                             : cfg.measurement >= 1 && cfg.measurement <= 3 ? cfg.measurement
                                                                            : 1) -
                            1);
  c.pressure = s.pressure.set                              ? s.pressure.value
               : cfg.long_form && configured(cfg.pressure) ? decimal(cfg.pressure.value)
                                                           : 1.0;
  c.path = s.path.set                              ? s.path.value
           : cfg.long_form && configured(cfg.path) ? decimal(cfg.path.value)
                                                   : 1.0;
  c.mole_fraction = s.mole_fraction.set ? s.mole_fraction.value : 1.0;
  // The partial pressure scales line strengths, while the Lorentz widths in compute_spectrum
  // follow the total pressure.
  c.partial = c.pressure * c.mole_fraction;
  c.mass = s.mass.set ? s.mass.value : kWaterMass;
  c.fixed_doppler = s.doppler.set ? s.doppler.value : -1;
  if (!s.doppler.set && !s.mass.set && cfg.long_form && configured(cfg.doppler)) {
    c.fixed_doppler = decimal(cfg.doppler.value);
    c.doppler_text = format("%g cm-1 for every line (configuration line 22)", c.fixed_doppler);
  } else if (s.doppler.set) {
    c.doppler_text =
        format("%g cm-1 for every line (%s)", c.fixed_doppler, name_of("doppler", s.words).c_str());
  } else {
    c.doppler_text = format("nu/c sqrt(2 ln2 k T/m) at T = %g K, m = %.6f u", temperature, c.mass);
  }
  // At 0 K the Doppler formula gives a width of zero. A Lorentz profile does not use it and
  // passes; a Voigt profile is refused like a Gaussian one, even if it has a Lorentz width. The
  // negated comparison also catches a NaN temperature.
  if (!(temperature > 0) && c.fixed_doppler < 0 && s.shape != Shape::lorentz)
    throw Fatal(
        std::string("the temperature of the lines is 0 K: give a Doppler half-width with ") +
        (s.words == Words::options ? "--doppler" : "doppler="));
  c.gamma_coef = s.gamma.set ? s.gamma.value : kDefaultGamma;
  c.wing = s.wing.set ? s.wing.value : kDefaultWing;
  c.cfg_step_given = configured(cfg.step);
  if (c.cfg_step_given) c.cfg_step = decimal(cfg.step.value);
  return c;
}

Spectrum compute_spectrum(const std::vector<ListedLine>& listed, const SpectrumSettings& s,
                          const Conditions& c, const std::vector<double>* span,
                          const std::function<void(long done, long total)>& progress,
                          long progress_points) {
  const bool options = s.words == Words::options;
  Spectrum out;
  // Every line's widths and wing.
  std::vector<SpecLine> all;
  all.reserve(listed.size());
  double narrowest = HUGE_VAL, widest = 0;
  for (const ListedLine& l : listed) {
    // Written as a negation so that a NaN intensity is skipped along with zero and negative ones.
    if (!(l.intensity > 0)) continue;
    SpecLine sl;
    sl.nu = l.nu;
    sl.strength = l.intensity * c.partial;
    // A coefficient given by the caller overrides those of the lines; otherwise a line's own is
    // used, a negative one meaning it has none. At 0.5 atm a coefficient of 0.1 gives a half-width
    // of 0.05 cm-1.
    const double g = (l.gamma >= 0 && !s.gamma.set ? l.gamma : c.gamma_coef) * c.pressure;
    const double d =
        c.fixed_doppler > 0 ? c.fixed_doppler : doppler_hwhm(l.nu, c.temperature, c.mass);
    // The width that the shape does not use is set to 0, because the synthesis widens each line's
    // core by its sigma whatever the shape.
    sl.width.gamma = s.shape == Shape::gauss ? 0 : g;
    sl.width.sigma = s.shape == Shape::lorentz ? 0 : sigma_of_hwhm(d);
    // A Voigt profile needs only one of its two widths to be positive; the others need their own.
    if ((s.shape == Shape::lorentz && !(sl.width.gamma > 0)) ||
        (s.shape == Shape::gauss && !(sl.width.sigma > 0)) ||
        (s.shape == Shape::voigt && !(sl.width.gamma > 0) && !(sl.width.sigma > 0))) {
      throw Fatal(format("the line at %.6f cm-1 has no width: the %s profile needs %s", l.nu,
                         s.shape == Shape::lorentz ? (options ? "Lorentz" : "lorentz")
                         : s.shape == Shape::gauss ? (options ? "Gauss" : "gauss")
                                                   : (options ? "Voigt" : "voigt"),
                         s.shape == Shape::gauss
                             ? "a positive Doppler half-width"
                             : ("a positive " + name_of("gamma", s.words)).c_str()));
    }
    const double hw = hwhm(s.shape, sl.width);
    // With a cut of "10hw" a line of half-width 0.05 cm-1 gets a wing of 0.5 cm-1, so wings differ
    // from line to line; a cut in cm-1 is the same for all.
    sl.wing = s.wing_in_widths ? c.wing * hw : c.wing;
    // The product above can overflow to infinity, which this also brings down to kMaxWing.
    if (!(sl.wing <= kMaxWing)) {
      sl.wing = kMaxWing;
      out.wing_capped = true;
    }
    narrowest = std::min(narrowest, hw);
    widest = std::max(widest, hw);
    all.push_back(sl);
  }
  if (all.empty()) throw Fatal("no line of positive intensity to draw");
  out.narrowest = narrowest;
  out.widest = widest;

  // The grid.
  double from, to;
  if (s.range_given) {
    from = s.from;
    to = s.to;
  } else if (span) {
    from = span->front();
    to = span->back();
  } else {
    double margin = 0;
    for (const SpecLine& sl : all) margin = std::max(margin, sl.wing);
    // For wings of 25 cm-1 and a widest half-width of 0.1 the margin is 5, so lines from 1000.3 to
    // 1010.2 get the grid 995 to 1016. Taking the first and last line as the extremes relies on
    // the ascending order of `listed`.
    margin = std::min(margin, 50 * widest);
    from = std::floor(all.front().nu - margin);
    to = std::ceil(all.back().nu + margin);
  }
  const double step = s.step.set ? s.step.value : c.cfg_step_given ? c.cfg_step : narrowest / 5;
  out.step_source = s.step.set         ? (options ? "--step" : "step")
                    : c.cfg_step_given ? "configuration line 17"
                                       : "a fifth of the narrowest half-width";
  const char* const force = options ? "--force" : "force=True";
  // The small factor makes up for rounding in the division: 0.3 / 0.1 comes out just below 3 and
  // would lose the last point, leaving 3 points instead of 4. The count stays a double until it is
  // known to be small enough for a long.
  const double npoints = std::floor((to - from) / step * (1 + 1e-12)) + 1;
  if (npoints > static_cast<double>(kMaxPoints) && !s.force)
    throw Fatal(
        format("the grid %.6f:%.6f at a step of %g cm-1 has %.0f points, more than %ld; give "
               "%s to compute it, or a larger %s",
               from, to, step, npoints, kMaxPoints, force, name_of("step", s.words).c_str()));
  // This limit holds even with force, and keeps the count within a long of 32 bits for the cast
  // below.
  if (npoints > 2e9) throw Fatal(format("the grid has %.0f points, beyond any memory", npoints));
  out.grid = Grid{from, step, static_cast<long>(npoints)};
  // A line counts when its wing reaches the grid.
  std::vector<SpecLine> lines;
  // Filtering keeps the ascending order, which the synthesis needs for its binary search for the
  // first line near a chunk.
  for (const SpecLine& sl : all)
    if (sl.nu + sl.wing >= from && sl.nu - sl.wing <= to) lines.push_back(sl);
  if (lines.empty())
    throw Fatal(format("no line within the range %.6f:%.6f cm-1, nor any line's wing", from, to));
  out.drawn = lines.size();

  out.apparatus = s.resolution.set ? Apparatus::sinc
                  : s.slit.set     ? Apparatus::gauss
                                   : Apparatus::none;
  out.apparatus_width = s.resolution.set ? s.resolution.value : s.slit.value;
  if (out.apparatus != Apparatus::none) {
    // The apparatus function is checked before the synthesis, so that a step or width that cannot
    // work fails before the long computation.
    const double max_step = apparatus_max_step(out.apparatus, out.apparatus_width);
    if (step > max_step)
      throw Fatal(format("the step %g cm-1 is too coarse for the apparatus function: at most %g",
                         step, max_step));
    const double kernel = apparatus_points(out.apparatus, out.apparatus_width, step);
    // The remedies point opposite ways: a longer path difference narrows the sinc, whereas the
    // Gaussian widens with its slit.
    const std::string wider = out.apparatus == Apparatus::sinc
                                  ? "a larger " + name_of("resolution", s.words)
                                  : "a narrower " + name_of("slit", s.words);
    if (kernel > static_cast<double>(kMaxPoints) && !s.force)
      throw Fatal(
          format("the apparatus function spans %.4g points of the grid, more than %ld; "
                 "give %s to compute it, or %s",
                 kernel, kMaxPoints, force, wider.c_str()));
    if (kernel > 2e9)
      throw Fatal(format("the apparatus function spans %.4g points, beyond any memory; give %s",
                         kernel, wider.c_str()));
  }

  // The area cut from the wings, as a fraction of all the lines' area.
  for (const SpecLine& sl : lines) {
    out.total += sl.strength;
    // A profile has unit area, so the strength is the line's whole area, counted in full even if
    // only a wing reaches the grid. A Lorentz line of half-width 0.1 cut at 25 cm-1 loses about
    // 0.25 % of it.
    out.cut += sl.strength * area_beyond(s.shape, sl.width, sl.wing);
  }

  // The spectrum.
  Synthesis how;
  how.shape = s.shape;
  how.jobs = s.jobs;
  // Each thread its own libcerf (spectrum/voigt_copies.h). The C library keeps loaded
  // copies to the end of the process and loads about a dozen at most; a process that
  // computes many spectra (the Python module) then has its later threads share them.
  const VoigtCopies copies(how.shape == Shape::voigt ? how.jobs : 1);
  how.voigt_copies = &copies;
  if (progress && out.grid.points >= progress_points) how.progress = progress;
  out.values = absorption_coefficient(lines, out.grid, how);
  // The conversion must precede the convolution: an instrument smooths the transmitted light, and
  // smoothing k before taking the exponential would give a different spectrum. For k = 2 cm-1 and
  // a path of 0.5 cm the absorbance is 1 and the transmittance 0.368.
  for (double& v : out.values) {
    if (c.quantity == Quantity::absorption) v *= c.path;
    if (c.quantity == Quantity::transmitance) v = std::exp(-v * c.path);
  }
  if (out.apparatus != Apparatus::none)
    out.values =
        convolve(out.values, apparatus_kernel(out.apparatus, out.apparatus_width, step), how.jobs);
  return out;
}

}  // namespace spectrum
