// Spectra of line lists on a wavenumber grid, as qvspec computes them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "common.h"
#include "spectrum/profile.h"
#include "spectrum/settings.h"
#include "text/format.h"

namespace qvpy {

namespace {

// The spectrum of lines (wavenumbers nu, intensities in cm-2 atm-1 at `temperature`)
// on qvspec's grid, with qvspec's defaults (the configuration's from s) and its check of
// the settings: the grid's wavenumbers (cm-1) and the values of the quantity (k in cm-1,
// k L, or exp(-k L)).
std::pair<std::vector<double>, std::vector<double>> spectrum_values(
    const Setup& s, std::vector<std::pair<double, double>> listed, double temperature,
    const spectrum::SpectrumSettings& settings) {
  using namespace spectrum;
  // Lines of equal wavenumber keep the caller's order. The comparison needs finite wavenumbers,
  // since a NaN would break the ordering the sort relies on; setup_spectrum refuses such rows
  // beforehand.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ListedLine> lines(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i)
    lines[i] = ListedLine{listed[i].first, listed[i].second, -1};
  Spectrum spectrum;
  try {
    // Values not given as keywords are filled in here from the configuration lines kept in the
    // setup, and given and filled-in values are checked together. A refusal arrives as qv::Fatal
    // and leaves as InputError.
    const Conditions cond =
        spectrum_conditions(settings, configured_spectrum(s.iatr, s.rest), temperature);
    spectrum = compute_spectrum(lines, settings, cond, nullptr, {}, 0);
  } catch (const qv::Fatal& e) {
    throw InputError(e.what());
  }
  const Grid& grid = spectrum.grid;
  std::vector<double> x(static_cast<std::size_t>(grid.points));
  // Each wavenumber is computed from its index by the grid itself, so the returned axis is the
  // grid's own and not a second calculation of it.
  for (long i = 0; i < grid.points; ++i) x[static_cast<std::size_t>(i)] = grid.at(i);
  return {std::move(x), std::move(spectrum.values)};
}

// A keyword's number as the settings take it, quoted in messages as "%g" prints it.
spectrum::Given given(const std::optional<double>& v) {
  // An empty optional becomes a Given that is not set, which leaves the default to the settings
  // code. The text is for messages only: 18.010565 is quoted as 18.0106 while the number keeps its
  // digits.
  return v ? spectrum::Given{true, *v, qv::format("%g", *v)} : spectrum::Given();
}

// Works in three stages: the keywords are put into the settings, the lines are fetched and checked
// as plain vectors, and the spectrum is computed without the interpreter lock. What needs Python
// has to happen before the last stage or after it.
py::tuple setup_spectrum(const Setup& s, const py::object& given_lines,
                         std::optional<double> temperature, const std::string& profile,
                         std::optional<double> mass, std::optional<double> doppler,
                         std::optional<double> gamma, const py::object& wing,
                         std::optional<std::string> quantity, std::optional<double> pressure,
                         double mole_fraction, std::optional<double> path,
                         std::optional<std::pair<double, double>> range, std::optional<double> step,
                         std::optional<double> resolution, std::optional<double> slit, bool force,
                         std::optional<int> jobs, const py::kwargs& line_options) {
  // The settings as qvspec's options give them, in the words of the keywords; their
  // values are checked with the configuration's by spectrum_conditions.
  spectrum::SpectrumSettings o;
  o.words = spectrum::Words::keywords;
  if (!spectrum::shape_named(profile, o.shape))
    throw InputError("profile '" + profile + "': expected voigt, gauss or lorentz");
  o.mass = given(mass);
  o.doppler = given(doppler);
  o.gamma = given(gamma);
  // Text is tried first because "8hw" is no number; given_wing also reports whether the number
  // counts half-widths or cm-1.
  if (py::isinstance<py::str>(wing)) {
    // "8hw": eight half-widths of each line.
    if (!spectrum::given_wing(wing.cast<std::string>(), o.wing, o.wing_in_widths))
      throw InputError("wing '" + wing.cast<std::string>() + "': expected a number or NUMBERhw");
  } else {
    try {
      // The default of 25 comes through here as well, so the wing reaches the settings as a given
      // value even when the caller leaves it out.
      o.wing = given(wing.cast<double>());
    } catch (const py::cast_error&) {
      throw wrong_type("spectrum", "wing", wing, "a number or a text NUMBERhw");
    }
  }
  if (quantity) {
    spectrum::Quantity q;
    if (!spectrum::quantity_named(*quantity, q))
      throw InputError("quantity '" + *quantity +
                       "': expected intensity, absorption or transmittance");
    o.quantity = static_cast<int>(q) + 1;
  }
  o.pressure = given(pressure);
  o.mole_fraction = given(mole_fraction);
  o.path = given(path);
  if (range) {
    o.range_given = true;
    o.from = range->first;
    o.to = range->second;
    // The text quotes the range in messages, (1500.0, 1600.0) as "(1500, 1600)". The order of the
    // two ends is not tested here.
    o.range_text = qv::format("(%g, %g)", o.from, o.to);
  }
  o.step = given(step);
  o.resolution = given(resolution);
  o.slit = given(slit);
  o.force = force;
  // Only a missing jobs means the number of cores; an explicit 0 is kept and refused by the test
  // below.
  o.jobs = jobs ? *jobs : cli::jobs_or_cores(0);
  if (o.jobs < 1 || o.jobs > 1024)
    throw InputError("jobs = " + std::to_string(o.jobs) +
                     ": expected a number of threads from 1 to 1024");

  // The lines: given, or computed as qvband computes them.
  py::object lines = given_lines;
  if (lines.is_none()) {
    py::dict kw;
    // The options are copied into a new dictionary, and jobs is added with the number settled
    // above, so that the line list and the spectrum use the same number of threads.
    for (const auto& item : line_options) kw[item.first] = item.second;
    kw["jobs"] = o.jobs;
    lines = py::cast(s).attr("lines")(**kw);
  } else if (py::len(line_options) > 0) {
    // Keywords that spectrum does not know are collected in line_options too, so a misspelt one
    // given together with lines ends here and is not silently dropped.
    throw InputError("lines are given: states, j, min_intensity and precision do not apply");
  }
  // The keyword wins, then the temperature the lines carry, then that of the band file. A
  // structured array without such an attribute, or a LineList whose temperature is None, falls
  // through to the band file's.
  double t = s.t;
  if (temperature)
    t = *temperature;
  else if (py::hasattr(lines, "temperature") && !lines.attr("temperature").is_none())
    t = lines.attr("temperature").cast<double>();
  const py::module_ np = py::module_::import("numpy");
  std::vector<double> nu, in;
  const auto not_lines = [&] {
    return wrong_type("spectrum", "lines", lines,
                      "a LineList or a structured array with the fields wavenumber and intensity");
  };
  try {
    // Indexing by field name serves a LineList and a structured array alike. A missing field, an
    // object that cannot be indexed or a column that does not convert to numbers all end in the
    // same message.
    nu = np.attr("asarray")(lines[py::str("wavenumber")], "float64").cast<std::vector<double>>();
    in = np.attr("asarray")(lines[py::str("intensity")], "float64").cast<std::vector<double>>();
  } catch (const py::error_already_set&) {
    throw not_lines();
  } catch (const py::cast_error&) {
    throw not_lines();
  }
  std::vector<std::pair<double, double>> listed(nu.size());
  for (std::size_t i = 0; i < nu.size(); ++i) {
    // Rows are counted from 1 in the message, so a bad first line is row 1.
    if (!std::isfinite(nu[i]) || !std::isfinite(in[i]))
      throw InputError("lines row " + std::to_string(i + 1) +
                       ": the wavenumber or intensity is not a finite number");
    listed[i] = {nu[i], in[i]};
  }
  std::pair<std::vector<double>, std::vector<double>> xy;
  {
    // The inner block ends the release before the arrays are made below: copy_array creates Python
    // objects and needs the lock, whereas spectrum_values works on C++ data alone.
    py::gil_scoped_release nogil;
    xy = spectrum_values(s, std::move(listed), t, o);
  }
  return py::make_tuple(copy_array(xy.first), copy_array(xy.second));
}

}  // namespace

void register_spectrum(py::module_&, py::class_<Setup>& cls) {
  // The py::arg entries follow the parameters of setup_spectrum one for one, after the setup
  // itself, and the trailing kwargs takes the rest. A default of None marks a value as not given,
  // so that the configuration or a computed default can stand in for it.
  cls.def("spectrum", &setup_spectrum, py::arg("lines") = py::none(), py::kw_only(),
          py::arg("temperature") = py::none(), py::arg("profile") = "voigt",
          py::arg("mass") = py::none(), py::arg("doppler") = py::none(),
          py::arg("gamma") = py::none(), py::arg("wing") = 25.0, py::arg("quantity") = py::none(),
          py::arg("pressure") = py::none(), py::arg("mole_fraction") = 1.0,
          py::arg("path") = py::none(), py::arg("range") = py::none(), py::arg("step") = py::none(),
          py::arg("resolution") = py::none(), py::arg("slit") = py::none(),
          py::arg("force") = false, py::arg("jobs") = py::none(),
          R"(A spectrum of the lines on a wavenumber grid, as qvspec computes it.

Returns (wavenumber, value): the grid (cm-1) and the absorption coefficient k (cm-1),
the absorbance k L or the transmittance exp(-k L), k(nu) = sum of S p profile(nu - nu0).
lines: a LineList (or a structured array with the fields wavenumber and intensity);
by default the lines of Setup.lines(), to which the keywords states, j, min_intensity
and precision are passed. temperature: of the lines, default that of the LineList or of
the band file. profile: "voigt", "gauss" or "lorentz"; mass (u, default 18.010565,
H2(16)O), doppler (one Doppler half-width for every line, cm-1; default configuration
line 22 when positive, else from T and the mass), gamma (Lorentz half-width per
pressure, cm-1/atm, default 0.1), wing (cut of each line's wings, cm-1, or "8hw" for
eight half-widths; default 25; a wing reaches at most 10000 cm-1). quantity:
"intensity", "absorption" or "transmittance" (also spelt "transmitance"; default
configuration line 10); pressure (atm, default configuration line 20 or 1),
mole_fraction (default 1), path (cm, default configuration line 21 or 1). range:
(from, to), default the lines' span and margins; step (cm-1, default configuration
line 17 when positive, else a fifth of the narrowest half-width); resolution (FTS
sinc of maximum path difference L, cm) or slit (Gaussian, full width at half maximum,
cm-1); force=True allows more than 10 000 000 points. Each value must be a finite
number, positive (gamma may be 0) and at most qvspec's bound (pressure 10000 atm, path
1e30 cm, mass 1e6 u, doppler 1000 cm-1, gamma 1000 cm-1/atm, step 10000 cm-1), and so
must the configuration's values that stand in for those not given. Raises InputError
with qvspec's message on bad settings.)");
}

}  // namespace qvpy
