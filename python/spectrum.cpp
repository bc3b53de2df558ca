// Spectra of line lists on a wavenumber grid, as qvspec computes them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "common.h"
#include "driver/readers.h"
#include "spectrum/profile.h"
#include "spectrum/settings.h"

namespace qvpy {

namespace {

// The settings of a spectrum that its caller may give; an empty one takes qvspec's
// default (the configuration's value, else the built-in one).
struct SpectrumOptions {
  std::string profile = "voigt";
  std::optional<double> mass, doppler, gamma;
  double wing = 25;
  bool wing_in_widths = false;
  std::optional<std::string> quantity;
  std::optional<double> pressure, path;
  double mole_fraction = 1;
  std::optional<std::pair<double, double>> range;
  std::optional<double> step, resolution, slit;
  bool force = false;
  int jobs = 1;
};

double positive_option(const std::optional<double>& v, const char* name, const char* what) {
  if (!v) return -1;
  if (!std::isfinite(*v) || !(*v > 0))
    throw InputError(std::string(name) + ": the " + what + " must be positive");
  return *v;
}

// The spectrum of lines (wavenumbers nu, intensities in cm-2 atm-1 at `temperature`)
// on qvspec's grid, with qvspec's settings and defaults, the configuration's from s: the
// grid's wavenumbers (cm-1) and the values of the quantity (k in cm-1, k L, or
// exp(-k L)).
std::pair<std::vector<double>, std::vector<double>> spectrum_values(
    const Setup& s, std::vector<std::pair<double, double>> listed, double temperature,
    const SpectrumOptions& o) {
  using namespace spectrum;
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Shape shape;
  if (o.profile == "voigt")
    shape = Shape::voigt;
  else if (o.profile == "gauss")
    shape = Shape::gauss;
  else if (o.profile == "lorentz")
    shape = Shape::lorentz;
  else
    throw InputError("profile '" + o.profile + "': expected voigt, gauss or lorentz");
  int quantity_code = 0;
  if (o.quantity) {
    quantity_code = *o.quantity == "intensity"      ? 1
                    : *o.quantity == "absorption"   ? 2
                    : *o.quantity == "transmitance" ? 3
                                                    : 0;
    if (quantity_code == 0)
      throw InputError("quantity '" + *o.quantity +
                       "': expected intensity, absorption or transmitance");
  }
  const double mass_o = positive_option(o.mass, "mass", "mass");
  const double doppler_o = positive_option(o.doppler, "doppler", "half-width");
  const double pressure_o = positive_option(o.pressure, "pressure", "pressure");
  const double path_o = positive_option(o.path, "path", "path length");
  const double step_o = positive_option(o.step, "step", "step");
  const double resolution = positive_option(o.resolution, "resolution", "maximum path difference");
  const double slit = positive_option(o.slit, "slit", "slit width");
  if (o.gamma && !(*o.gamma >= 0 && std::isfinite(*o.gamma)))
    throw InputError("gamma: expected a number of 0 or more");
  if (!(o.wing > 0) || !std::isfinite(o.wing))
    throw InputError("wing: the wing cut must be positive");
  if (!(o.mole_fraction > 0)) throw InputError("mole_fraction: the mole fraction must be positive");
  if (o.mole_fraction > 1) throw InputError("mole_fraction: the mole fraction is at most 1");
  if (o.range && !(std::isfinite(o.range->first) && std::isfinite(o.range->second) &&
                   o.range->second > o.range->first))
    throw InputError("range: expected (from, to), two wavenumbers in cm-1 with from below to");
  if (resolution > 0 && slit > 0)
    throw InputError("resolution and slit: choose one apparatus function");

  SpectrumSettings settings;
  settings.shape = shape;
  settings.mass = mass_o;
  settings.doppler = doppler_o;
  settings.gamma = o.gamma ? *o.gamma : -1;
  settings.wing = o.wing;
  settings.wing_in_widths = o.wing_in_widths;
  settings.quantity = quantity_code;
  settings.pressure = pressure_o;
  settings.mole_fraction = o.mole_fraction;
  settings.path = path_o;
  settings.range_given = o.range.has_value();
  if (o.range) {
    settings.from = o.range->first;
    settings.to = o.range->second;
  }
  settings.step = step_o;
  settings.resolution = resolution;
  settings.slit = slit;
  settings.force = o.force;
  settings.jobs = o.jobs;
  // The messages name the keywords of Setup.spectrum().
  settings.words.doppler = "doppler=";
  settings.words.gamma = "gamma";
  settings.words.force = "force=True";
  settings.words.step = "step";
  settings.words.profile_capitalised = false;
  ConfiguredSpectrum cfg;
  cfg.measurement = s.iatr;
  cfg.long_form =
      qv::config_spectrum_settings(s.rest, s.iatr, cfg.step, cfg.pressure, cfg.path, cfg.doppler);
  std::vector<ListedLine> lines(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i)
    lines[i] = ListedLine{listed[i].first, listed[i].second, -1};
  Spectrum spectrum;
  try {
    const Conditions cond = spectrum_conditions(settings, cfg, temperature);
    spectrum = compute_spectrum(lines, settings, cond, nullptr, {}, 0);
  } catch (const qv::Fatal& e) {
    throw InputError(e.what());
  }
  const Grid& grid = spectrum.grid;
  std::vector<double> x(static_cast<std::size_t>(grid.points));
  for (long i = 0; i < grid.points; ++i) x[static_cast<std::size_t>(i)] = grid.at(i);
  return {std::move(x), std::move(spectrum.values)};
}

py::tuple setup_spectrum(const Setup& s, const py::object& given_lines,
                         std::optional<double> temperature, const std::string& profile,
                         std::optional<double> mass, std::optional<double> doppler,
                         std::optional<double> gamma, const py::object& wing,
                         std::optional<std::string> quantity, std::optional<double> pressure,
                         double mole_fraction, std::optional<double> path,
                         std::optional<std::pair<double, double>> range, std::optional<double> step,
                         std::optional<double> resolution, std::optional<double> slit, bool force,
                         std::optional<int> jobs, const py::kwargs& line_options) {
  SpectrumOptions o;
  o.profile = profile;
  o.mass = mass;
  o.doppler = doppler;
  o.gamma = gamma;
  if (py::isinstance<py::str>(wing)) {
    // "8hw": eight half-widths of each line.
    std::string w = wing.cast<std::string>();
    o.wing_in_widths = w.size() > 2 && w.compare(w.size() - 2, 2, "hw") == 0;
    if (o.wing_in_widths) w.resize(w.size() - 2);
    char* end;
    o.wing = std::strtod(w.c_str(), &end);
    if (w.empty() || *end != '\0')
      throw InputError("wing '" + wing.cast<std::string>() + "': expected a number or NUMBERhw");
  } else {
    try {
      o.wing = wing.cast<double>();
    } catch (const py::cast_error&) {
      throw wrong_type("spectrum", "wing", wing, "a number or a text NUMBERhw");
    }
  }
  o.quantity = quantity;
  o.pressure = pressure;
  o.mole_fraction = mole_fraction;
  o.path = path;
  o.range = range;
  o.step = step;
  o.resolution = resolution;
  o.slit = slit;
  o.force = force;
  o.jobs = jobs ? *jobs : cli::jobs_or_cores(0);
  if (o.jobs < 1 || o.jobs > 1024)
    throw InputError("jobs = " + std::to_string(o.jobs) +
                     ": expected a number of threads from 1 to 1024");

  // The lines: given, or computed as qvband computes them.
  py::object lines = given_lines;
  if (lines.is_none()) {
    py::dict kw;
    for (const auto& item : line_options) kw[item.first] = item.second;
    kw["jobs"] = o.jobs;
    lines = py::cast(s).attr("lines")(**kw);
  } else if (py::len(line_options) > 0) {
    throw InputError("lines are given: states, j, min_intensity and precision do not apply");
  }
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
    nu = np.attr("asarray")(lines[py::str("wavenumber")], "float64").cast<std::vector<double>>();
    in = np.attr("asarray")(lines[py::str("intensity")], "float64").cast<std::vector<double>>();
  } catch (const py::error_already_set&) {
    throw not_lines();
  } catch (const py::cast_error&) {
    throw not_lines();
  }
  std::vector<std::pair<double, double>> listed(nu.size());
  for (std::size_t i = 0; i < nu.size(); ++i) {
    if (!std::isfinite(nu[i]) || !std::isfinite(in[i]))
      throw InputError("lines row " + std::to_string(i + 1) +
                       ": the wavenumber or intensity is not a finite number");
    listed[i] = {nu[i], in[i]};
  }
  std::pair<std::vector<double>, std::vector<double>> xy;
  {
    py::gil_scoped_release nogil;
    xy = spectrum_values(s, std::move(listed), t, o);
  }
  return py::make_tuple(copy_array(xy.first), copy_array(xy.second));
}

}  // namespace

void register_spectrum(py::module_&, py::class_<Setup>& cls) {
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
eight half-widths; default 25). quantity: "intensity", "absorption" or "transmitance"
(default configuration line 10); pressure (atm, default configuration line 20 or 1),
mole_fraction (default 1), path (cm, default configuration line 21 or 1). range:
(from, to), default the lines' span and margins; step (cm-1, default configuration
line 17 when positive, else a fifth of the narrowest half-width); resolution (FTS
sinc of maximum path difference L, cm) or slit (Gaussian, full width at half maximum,
cm-1); force=True allows more than 10 000 000 points. Raises InputError with qvspec's
message on bad settings.)");
}

}  // namespace qvpy
