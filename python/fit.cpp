// Fits of the constants of a setup to observed term values and lines, as qvfit makes
// them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "band/band.h"
#include "cli/options.h"
#include "common.h"
#include "driver/readers.h"
#include "fit/constants.h"
#include "fit/covariance.h"
#include "fit/fit.h"
#include "fit/observations.h"
#include "fit/parwrite.h"
#include "fit/predictions.h"
#include "hitran/record.h"
#include "hitran/states.h"
#include "levels/engine.h"
#include "text/format.h"

namespace qvpy {

namespace fs = std::filesystem;

namespace {

// Describes how the constants and moments of s are divided among states, for parsing the free
// choices, for the fit and for reading a covariance. Positions found with one layout hold only for
// setups of the same shape, so each caller here takes it from the setup it works on.
fit::Layout layout_of(const Setup& s) {
  fit::Layout l;
  l.nva = s.nva;
  l.nvb = s.nvb;
  l.numb_diag = s.numb_diag;
  l.numb_res = s.numb_res;
  l.model = s.model;
  l.ground_count = static_cast<int>(s.ground.size());
  // The stride from one upper state's moments to the next; setup_fit also uses it to find a
  // moment's token in the band file.
  l.moments_per_band = s.symtype == 1 ? 16 : 8;
  return l;
}

// The model of a setup's constants, with its band file's intensity settings and moments,
// as qvfit makes it from the files.
fit::Model model_of(const Setup& s) {
  // Touches no Python object, so it may be called with the GIL held, as the predictions do, or
  // released, as setup_fit does.
  const auto st = std::make_unique<qv::BandSystem>();
  install(s, *st);
  return fit::model_of(*st, layout_of(s));
}

// The free constants of one choice ("0:A,B,C") or a list of them, in order of first mention.
std::vector<fit::Constant> free_constants_of(const Setup& s,
                                             const std::vector<std::string>& choices) {
  std::vector<fit::Constant> free;
  for (const std::string& c : choices) {
    // Parsed one at a time so that the message can quote the choice at fault.
    try {
      fit::add_constants(free, fit::parse_free_choice(c, layout_of(s)));
    } catch (const qv::Fatal& e) {
      throw InputError("free '" + c + "': " + e.what());
    }
  }
  // Stops an empty list here, so that the later test of the number of data against the number of
  // constants compares with at least one constant.
  if (free.empty()) throw InputError("no free constant (give free=, e.g. free=\"0:A,B,C\")");
  return free;
}

// Observations of a structured array: term values with the fields state, J, Ka, Kc,
// energy, or lines with state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low, wavenumber; an
// optional field sigma (cm-1), else `sigma` for every row. Each row is checked as the
// observation files are, "observations row N: reason" on the first bad one.
std::vector<fit::Observation> observations_of_array(const Setup& s, const py::array& a,
                                                    double sigma) {
  // numpy gives None as the names of a plain array, such as a two-dimensional array of floats,
  // whose columns could not be told apart.
  const py::object names_obj = a.dtype().attr("names");
  if (names_obj.is_none())
    throw InputError(
        "observations: expected a structured array with the fields state, J, Ka, Kc, energy "
        "(term values) or state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low, wavenumber (lines)");
  std::vector<std::string> names = names_obj.cast<std::vector<std::string>>();
  const auto has = [&](const char* n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  // This field alone decides the kind: an array with both energy and wavenumber is read as lines
  // and then needs all the line fields. Fields that are not needed are ignored.
  const bool lines = has("wavenumber");
  // The order fixes the column numbers used below: 0 is the state, 1 to 3 the upper J Ka Kc; a
  // line then has its lower level in 4 to 6 and its value in 7, a term value has its value in 4.
  const std::vector<const char*> need =
      lines ? std::vector<const char*>{"state", "J_up",   "Ka_up",  "Kc_up",
                                       "J_low", "Ka_low", "Kc_low", "wavenumber"}
            : std::vector<const char*>{"state", "J", "Ka", "Kc", "energy"};
  for (const char* n : need)
    if (!has(n)) throw InputError(std::string("observations: the field '") + n + "' is missing");
  const py::module_ np = py::module_::import("numpy");
  // Converting to float64 lets a field be of an integer type or of single precision; the integer
  // fields are turned back, with a check, row by row.
  const auto column = [&](const char* n) {
    return np.attr("asarray")(a[py::str(n)], "float64").cast<std::vector<double>>();
  };
  std::vector<std::vector<double>> cols;
  for (const char* n : need) cols.push_back(column(n));
  // A sigma field replaces the argument for the whole array: a zero or NaN in one row is refused
  // below, not filled in from the argument.
  const std::vector<double> sig =
      has("sigma") ? column("sigma") : std::vector<double>(cols[0].size(), sigma);
  std::vector<fit::Observation> obs;
  for (std::size_t i = 0; i < cols[0].size(); ++i) {
    const std::string where = "observations row " + std::to_string(i + 1) + ": ";
    // Takes 3.0 as 3 and refuses 2.5. NaN fails the comparison with its own floor; infinity passes
    // it but fails the bound, which also keeps the cast to int within range.
    const auto integer = [&](std::size_t c) {
      const double v = cols[c][i];
      if (!(v == std::floor(v)) || std::fabs(v) > 1e6)
        throw InputError(where + "the field '" + need[c] + "' is not an integer");
      return static_cast<int>(v);
    };
    fit::Observation o;
    o.is_line = lines;
    // A braced list is evaluated from left to right, so of several bad fields the first in the
    // order of the columns is reported. The lower level of a line is always given state 0, the
    // ground state.
    o.upper = {integer(0), integer(1), integer(2), integer(3)};
    if (lines) o.lower = {0, integer(4), integer(5), integer(6)};
    o.value = cols[lines ? 7 : 4][i];
    o.sigma = sig[i];
    o.file = "observations";
    o.line = static_cast<int>(i + 1);
    const int first_state = lines ? 1 : 0;
    if (o.upper.state < first_state || o.upper.state > s.nv())
      throw InputError(where + "state " + std::to_string(o.upper.state) + " is outside " +
                       std::to_string(first_state) + ".." + std::to_string(s.nv()));
    // The lower label is tested for lines only, since a term value leaves it unset.
    if (!fit::label_exists(o.upper.j, o.upper.ka, o.upper.kc) ||
        (lines && !fit::label_exists(o.lower.j, o.lower.ka, o.lower.kc)))
      throw InputError(where + "no such level (J Ka Kc)");
    if (!std::isfinite(o.value)) throw InputError(where + "the value is not a finite number");
    // NaN fails the first test and infinity the second.
    if (!(o.sigma > 0) || !std::isfinite(o.sigma))
      throw InputError(where + "the uncertainty must be positive");
    obs.push_back(o);
  }
  return obs;
}

// Observations from a file, a list of files or a structured array; None: the file of
// configuration line 6, in the setup's directory. A file of HITRAN records is read as
// qvfit reads it, its states found through the setup's state file (configuration line 7),
// as `how` says (what the records give, their intensities).
std::vector<fit::Observation> observations_of(const Setup& s, const py::object& given, double sigma,
                                              fit::RecordReading how) {
  std::vector<std::string> files;
  // The whole argument, not the single element, goes into the error, so a list with one bad entry
  // is reported as the argument observations.
  const auto path = [&](const py::handle f) {
    if (!py::isinstance<py::str>(f) && !py::isinstance<py::bytes>(f) &&
        !py::hasattr(f, "__fspath__"))
      throw wrong_type("fit", "observations", given,
                       "a path, a list of paths or a structured array");
    return py::str(py::module_::import("os").attr("fspath")(f)).cast<std::string>();
  };
  if (given.is_none()) {
    if (s.names[5].empty())
      throw InputError("no observation file given, and line 6 of the configuration names none");
    // A relative name is taken from the setup's directory, not the process's; an absolute one
    // replaces the directory when the paths are joined.
    files.push_back((fs::path(s.workdir) / s.names[5]).string());
  } else if (py::isinstance<py::str>(given) || py::hasattr(given, "__fspath__")) {
    // The order of these tests matters: a str and a numpy array also count as sequences, and would
    // otherwise be walked character by character or row by row as if they were lists of paths.
    files.push_back(path(given));
  } else if (py::isinstance<py::array>(given)) {
    return observations_of_array(s, given.cast<py::array>(), sigma);
  } else if (py::isinstance<py::sequence>(given)) {
    // An empty list leaves no files and so no data, which setup_fit refuses when it compares the
    // counts.
    for (const py::handle f : given) files.push_back(path(f));
  } else {
    throw wrong_type("fit", "observations", given, "a path, a list of paths or a structured array");
  }
  std::vector<fit::Observation> obs;
  std::optional<hitran::StateFile> states;
  bool records = false;
  // A first pass that only looks for HITRAN records, because the state file must be known before
  // any of them is read. Once it has been loaded the remaining files are skipped; a file that
  // cannot be opened is passed over here and left to read_observations.
  for (const std::string& f : files) {
    std::string text;
    if (states || !qv::read_whole_file(f.c_str(), text) || !hitran::is_hitran_text(text)) continue;
    records = true;
    // The states are returned by value because the band system they are found through is destroyed
    // when with_setup returns. It also turns qv::Fatal into InputError, so only the check that
    // follows needs a handler of its own.
    states = with_setup(
        s, [](const qv::BandSystem& st) { return hitran::configured_state_file(st).states; });
    if (states) {
      try {
        hitran::check_states(*states, s.nv());
      } catch (const qv::Fatal& e) {
        throw InputError(e.what());
      }
    }
    // 296 is exact in single precision, so the comparison needs no tolerance: a band file at 296.0
    // passes, one at 296.15 is refused.
    if (how.intensities && s.t != 296.0f)
      throw InputError(
          "intensities: the records' intensities are those of 296 K, and the band file's "
          "temperature is " +
          qv::format("%g", static_cast<double>(s.t)) +
          " K (its intensities are at it); give the band file 296 K and the partition sum at "
          "296 K");
  }
  // One file of records is enough; it may be mixed with files of other observations.
  if (how.intensities && !records)
    throw InputError(
        "intensities=True takes the intensities of HITRAN records, and no observation file "
        "holds records");
  // Points into the local states, so it is valid only until this function returns. As how is a
  // copy, the caller's own never receives the pointer.
  how.states = states ? &*states : nullptr;
  // The data keep the order of the files given, and the residuals table follows it.
  for (const std::string& f : files) {
    try {
      const auto more = fit::read_observations(f, sigma, s.nv(), how);
      obs.insert(obs.end(), more.begin(), more.end());
    } catch (const qv::Fatal& e) {
      throw InputError(e.what());
    }
  }
  return obs;
}

// The rows must be tuples with their values in the order of dtype, since numpy fills the fields of
// a record by position. No rows give an empty array that still has its fields.
py::object structured(const py::list& rows, const py::list& dtype) {
  return py::module_::import("numpy").attr("array")(rows, py::arg("dtype") = dtype);
}

// The fit of the free constants of s to the observations, as qvfit makes it; a dict of
// the fitted setup, the tables and the figures of the fit.
py::dict setup_fit(const Setup& s, const py::object& observations,
                   const std::vector<std::string>& free_choices, double sigma,
                   std::optional<std::string> loss, double loss_scale, int max_iterations,
                   bool follow, std::optional<int> jobs, const py::object& progress,
                   const std::string& records, bool intensities, double intensity_unc) {
  // Written as a negated comparison so that NaN is refused too; the same form serves loss_scale
  // and intensity_unc.
  if (!(sigma > 0) || !std::isfinite(sigma))
    throw InputError("sigma: expected a positive number (cm-1)");
  if (max_iterations < 1 || max_iterations > 100000)
    throw InputError("max_iterations: expected an integer from 1 to 100000");
  if (loss && *loss != "huber" && *loss != "cauchy")
    throw InputError("loss '" + *loss + "': expected None, 'huber' or 'cauchy'");
  if (!(loss_scale > 0) || !std::isfinite(loss_scale))
    throw InputError("loss_scale: expected a positive number");
  const fit::Layout layout = layout_of(s);
  const std::vector<fit::Constant> free = free_constants_of(s, free_choices);
  fit::RecordReading how;
  if (records == "lines")
    how.use = fit::RecordUse::lines;
  else if (records == "lower-levels")
    how.use = fit::RecordUse::lower_levels;
  else if (records == "both")
    how.use = fit::RecordUse::both;
  else if (records == "intensities")
    how.use = fit::RecordUse::intensities;
  else
    throw InputError("records '" + records +
                     "': expected 'lines', 'lower-levels', 'both' or 'intensities'");
  if (!(intensity_unc > 0) || !std::isfinite(intensity_unc))
    throw InputError("intensity_unc: expected a positive number (percent)");
  // Asking for the records' intensities alone implies intensities=True, so the temperature and
  // record checks of observations_of apply to that choice as well.
  how.intensities = intensities || how.use == fit::RecordUse::intensities;
  how.default_intensity_percent = intensity_unc;
  const std::vector<fit::Observation> obs = observations_of(s, observations, sigma, how);
  const std::vector<std::string> warnings = fit::duplicate_warnings(obs);
  if (obs.size() < free.size())
    throw InputError(std::to_string(obs.size()) + " data for " + std::to_string(free.size()) +
                     " free constants: a fit needs at least as many data as free constants");
  fit::FitOptions fo;
  // Only None leaves the number of threads to jobs_or_cores; an explicit 0 is refused by the range
  // check.
  fo.jobs = jobs ? *jobs : cli::jobs_or_cores(0);
  if (fo.jobs < 1 || fo.jobs > 1024)
    throw InputError("jobs = " + std::to_string(fo.jobs) +
                     ": expected a number of threads from 1 to 1024");
  fo.max_iterations = max_iterations;
  fo.loss = loss ? *loss : "";
  fo.loss_scale = loss_scale;
  fo.follow = follow;
  check_progress("fit", progress);
  // Shared, so that every copy of the callback records an exception in the one object that
  // rethrow() reads below. Copying the callback then changes no Python reference count, which
  // would need the GIL.
  auto report = std::make_shared<PythonProgress>();
  if (!progress.is_none()) {
    report->callable = progress;
    fo.progress = [report](int it, double chi2, double rms, double damping) {
      (*report)(it, chi2, rms, damping);
    };
  }

  fit::FitResult r;
  {
    // No Python object may be touched in this block except through PythonProgress, which takes the
    // GIL itself. An exception leaving the block takes the GIL back on its way out.
    py::gil_scoped_release nogil;
    const fit::Model start = model_of(s);
    // Every J of the data must be computable from the start constants.
    try {
      fit::check_levels_computable(start, obs);
    } catch (const qv::Fatal& e) {
      throw InputError(e.what());
    }
    try {
      r = fit::run_fit(start, layout, free, obs, fo);
    } catch (const qv::Fatal& e) {
      throw InputError(e.what());
    }
  }
  // Must follow the block above, with the GIL held again. A progress call that raised thus
  // discards a finished fit; if the fit itself failed, its InputError has already left and the
  // callback's exception is dropped.
  report->rethrow();

  // A copy, so s is left unchanged and every constant that was not free keeps its value.
  Setup fitted = s;
  std::vector<std::pair<int, double>> band_changes;  // tokens of the band file
  for (std::size_t k = 0; k < r.free.size(); ++k) {
    // An index into moments, ground or upper, depending on the kind of constant.
    const int pos = fit::vector_position(layout, r.free[k]);
    if (r.free[k].is_moment()) {
      // The band moments are single precision where the setup holds them; the band file
      // that save() writes gets the fitted value itself, every other byte kept.
      fitted.moments[static_cast<std::size_t>(pos)] = static_cast<float>(r.value[k]);
      // Token 11 is the first moment of state 1. With 8 moments per band, index 3 of state 2 is
      // token 11 + 8 + 3 = 22; with 16 it is 11 + 16 + 3 = 30.
      band_changes.push_back(
          {11 + (r.free[k].state - 1) * layout.moments_per_band + r.free[k].index, r.value[k]});
      continue;
    }
    (r.free[k].is_ground() ? fitted.ground : fitted.upper)[static_cast<std::size_t>(pos)] =
        r.value[k];
  }
  // Without a free moment the band file's text stays exactly as it was read.
  if (!band_changes.empty()) fitted.band_text = fit::replace_values(s.band_text, band_changes);
  const std::size_t nf = r.free.size();
  py::list constants;
  for (std::size_t k = 0; k < nf; ++k)
    constants.append(py::make_tuple(fit::constant_label(r.free[k]), r.free[k].state,
                                    r.free[k].lower, fit::constant_name(r.free[k]), r.start[k],
                                    r.value[k], r.error[k]));
  py::list constants_dtype;
  // The fields follow the order of the tuples above. The names are compared as std::string because
  // == on two char pointers would compare addresses.
  for (const char* f : {"name", "state", "lower", "constant", "start", "value", "sigma"})
    constants_dtype.append(
        py::make_tuple(f, std::string(f) == "name"                                 ? "U32"
                          : std::string(f) == "constant"                           ? "U8"
                          : std::string(f) == "state" || std::string(f) == "lower" ? "i4"
                                                                                   : "f8"));
  py::array_t<double> correlation({static_cast<py::ssize_t>(nf), static_cast<py::ssize_t>(nf)});
  // Copies as many values as the result holds, so that must be exactly nf * nf; the matrix is
  // symmetric, so rows and columns need not be told apart.
  std::copy(r.correlation.begin(), r.correlation.end(), correlation.mutable_data());
  py::array_t<double> covariance({static_cast<py::ssize_t>(nf), static_cast<py::ssize_t>(nf)});
  std::copy(r.covariance.begin(), r.covariance.end(), covariance.mutable_data());
  py::list residuals;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    const fit::Observation& b = obs[i];
    // Intensity is tested first, so an intensity datum is labelled so whatever its other flags
    // say.
    const char* kind = b.is_intensity    ? "intensity"
                       : !b.is_line      ? "level"
                       : b.blend.empty() ? "line"
                                         : "blend";
    // The arrays of the result are indexed like obs. A term value gets -1 for its lower level,
    // because 0 is a real quantum number. An empty used means that every datum was used, and a
    // line counts as followed if either of its levels was.
    residuals.append(py::make_tuple(
        kind, b.upper.state, b.upper.j, b.upper.ka, b.upper.kc, b.is_line ? b.lower.j : -1,
        b.is_line ? b.lower.ka : -1, b.is_line ? b.lower.kc : -1, b.value, r.calc[i],
        b.value - r.calc[i], b.sigma, r.calc_sigma[i], r.used.empty() || r.used[i],
        r.upper[i].followed || (b.is_line && r.lower[i].followed), b.file, b.line));
  }
  py::list residuals_dtype;
  const std::vector<std::pair<const char*, const char*>> rfields = {
      {"kind", "U9"},       {"state", "i4"},      {"J", "i4"},        {"Ka", "i4"},
      {"Kc", "i4"},         {"J_low", "i4"},      {"Ka_low", "i4"},   {"Kc_low", "i4"},
      {"observed", "f8"},   {"calculated", "f8"}, {"residual", "f8"}, {"sigma", "f8"},
      {"sigma_calc", "f8"}, {"used", "?"},        {"followed", "?"},  {"file", "O"},
      {"line", "i4"}};
  for (const auto& f : rfields) residuals_dtype.append(py::make_tuple(f.first, f.second));
  py::list ill;
  for (const fit::IllDetermined& d : r.ill) ill.append(d.what);

  py::dict out;
  out["setup"] = fitted;
  out["constants"] = structured(constants, constants_dtype);
  out["correlation"] = correlation;
  out["covariance"] = covariance;
  // The covariance as text is what _predicted_levels and _predicted_lines take back; they parse it
  // against the layout of the setup they are called on, so it belongs with a setup of the same
  // shape as the fitted one.
  out["covariance_text"] = fit::covariance_text(fit::covariance_of(r));
  out["intensities"] = r.intensities;
  out["intensity_rms"] = r.intensity_rms;
  out["residuals"] = structured(residuals, residuals_dtype);
  out["rms"] = r.rms;
  out["sdev"] = r.sdev;
  out["chi2"] = r.chi2;
  out["data"] = r.data;
  out["iterations"] = r.iterations;
  out["converged"] = r.converged;
  out["reason"] = r.reason;
  out["ill_determined"] = ill;
  out["warnings"] = py::cast(warnings);
  return out;
}

// The levels of J with the uncertainties that a fit's covariance (its covariance file's
// text) gives them: the upper levels (state 1 ...) and the ground-state levels (state 0), in
// the rows of the level tables; sigma^2 = g^T C g (fit::PredictionGradients).
py::object predicted_levels(const Setup& s, const std::string& covariance_text, int j) {
  if (j < 0 || j > levels::kMaxJ)
    throw InputError("J = " + std::to_string(j) + " is outside 0.." +
                     std::to_string(levels::kMaxJ));
  const fit::Layout layout = layout_of(s);
  const fit::Model model = model_of(s);
  py::list rows;
  {
    py::gil_scoped_release nogil;
    try {
      const fit::Covariance c = fit::parse_covariance(covariance_text, "covariance", layout);
      // Both sets of constants are tested before any gradient is computed. The InputError thrown
      // here is not a qv::Fatal, so it passes the handler below unchanged.
      for (const bool ground : {false, true}) {
        const std::string why = levels::levels_refusal(ground ? model.ground : model.upper, j);
        if (!why.empty()) throw InputError("J = " + std::to_string(j) + ": " + why);
      }
      const fit::PredictionGradients g(model, layout, c, {j}, {j}, 1);
      // Taken back inside the released scope because the rows are Python objects; the gradients
      // above are computed without it.
      py::gil_scoped_acquire gil;
      for (const bool ground : {false, true}) {
        const levels::Levels lv =
            levels::compute_levels(ground ? model.ground : model.upper, j, false);
        // Each state has 2J + 1 consecutive levels, in order of tau = Ka - Kc from -J to J. For J
        // = 2, row 7 is state 7 / 5 + 1 = 2 with tau = 7 % 5 - 2 = 0.
        const int per = 2 * j + 1;
        for (std::size_t r = 0; r < lv.energy.size(); ++r) {
          const int state = ground ? 0 : static_cast<int>(r) / per + 1;
          const int tau = static_cast<int>(r) % per - j;
          int ka = 0, kc = 0;
          // Finds the one label with this tau. For J = 2 and tau = 0 the candidates are 0 0, 1 1
          // and 2 2, and only 1 1 has Ka + Kc equal to J or J + 1.
          for (int a = 0; a <= j; ++a)
            for (int b = 0; b <= j; ++b)
              if (a - b == tau && fit::label_exists(j, a, b)) ka = a, kc = b;
          const double sigma = ground ? g.ground_sigma(j, ka, kc) : g.upper_sigma(state, j, ka, kc);
          rows.append(py::make_tuple(state, j, ka, kc, lv.energy[r], sigma));
        }
      }
    } catch (const qv::Fatal& e) {
      throw InputError(e.what());
    }
  }
  py::list dtype;
  for (const auto& f : std::vector<std::pair<const char*, const char*>>{{"state", "i4"},
                                                                        {"J", "i4"},
                                                                        {"Ka", "i4"},
                                                                        {"Kc", "i4"},
                                                                        {"energy", "f8"},
                                                                        {"sigma", "f8"}})
    dtype.append(py::make_tuple(f.first, f.second));
  return structured(rows, dtype);
}

// The lines of upper J jfirst..jlast of every upper state from the fitted constants
// (qvband's double engine, the configured intensity threshold), each with the uncertainty
// of its wavenumber from the fit's covariance, sigma^2 = g^T C g with g the upper level's
// gradient less the lower level's (fit::PredictionGradients, as qvband --covariance).
py::object predicted_lines(const Setup& s, const std::string& covariance_text, int jfirst,
                           int jlast) {
  // The last J stays below kMaxJ, where predicted_levels allows kMaxJ itself, because lines of
  // upper J jlast reach lower levels of J = jlast + 1.
  if (jfirst < 0 || jfirst > jlast || jlast >= levels::kMaxJ)
    throw InputError("j = (" + std::to_string(jfirst) + ", " + std::to_string(jlast) +
                     "): expected 0 <= first <= last < " + std::to_string(levels::kMaxJ));
  const fit::Layout layout = layout_of(s);
  const fit::Model model = model_of(s);
  py::list rows;
  {
    py::gil_scoped_release nogil;
    try {
      const fit::Covariance c = fit::parse_covariance(covariance_text, "covariance", layout);
      // The band is computed from this system and the gradients from the model; both are filled
      // from s, so each line and its uncertainty rest on the same constants.
      const auto st = std::make_unique<qv::BandSystem>();
      install(s, *st);
      band::Request rq;
      for (int v = 1; v <= s.nv(); ++v) rq.states.push_back(v);
      rq.jfirst = jfirst;
      rq.jlast = jlast;
      rq.double_precision = true;
      rq.threshold = st->mins;
      // Checked ahead of the gradients and the band, so a range of J that cannot be computed is
      // refused before the long work starts.
      band::check_band_levels(*st, rq);
      std::vector<int> upper_j, ground_j;
      for (int j = jfirst; j <= jlast; ++j) upper_j.push_back(j);
      // Lower levels differ from the upper J by at most one, so the ground-state gradients need
      // one more J at each end: upper 3 to 5 needs ground 2 to 6, and upper 0 to 2 needs ground 0
      // to 3. With a narrower range line_sigma would lack the lower level of some lines.
      for (int j = std::max(0, jfirst - 1); j <= jlast + 1; ++j) ground_j.push_back(j);
      const fit::PredictionGradients g(model, layout, c, upper_j, ground_j, 1);
      const band::Result res = band::compute_band(*st, rq);
      // The band has been computed by now; only the building of the rows needs the GIL.
      py::gil_scoped_acquire gil;
      for (const band::Line& l : res.lines)
        rows.append(py::make_tuple(l.state, l.ju, l.kau, l.kcu, l.jl, l.kal, l.kcl, l.nu,
                                   l.intensity, g.line_sigma(l)));
    } catch (const qv::Fatal& e) {
      throw InputError(e.what());
    }
  }
  py::list dtype;
  // Seven integers, then three doubles, in the order of the ten values of each row.
  for (const char* f : {"state", "J_up", "Ka_up", "Kc_up", "J_low", "Ka_low", "Kc_low"})
    dtype.append(py::make_tuple(f, "i4"));
  for (const char* f : {"wavenumber", "intensity", "sigma"}) dtype.append(py::make_tuple(f, "f8"));
  return structured(rows, dtype);
}

}  // namespace

void register_fit(py::module_&, py::class_<Setup>& cls) {
  // The names are matched to the parameters of setup_fit by position, after the setup itself, so
  // the two lists must be changed together. None of them has a default; None is accepted for loss
  // and jobs because they are std::optional.
  cls.def("_fit", &setup_fit, py::arg("observations"), py::arg("free"), py::arg("sigma"),
          py::arg("loss"), py::arg("loss_scale"), py::arg("max_iterations"), py::arg("follow"),
          py::arg("jobs"), py::arg("progress"), py::arg("records"), py::arg("intensities"),
          py::arg("intensity_unc"));
  cls.def("_predicted_levels", &predicted_levels, py::arg("covariance_text"), py::arg("J"));
  cls.def("_predicted_lines", &predicted_lines, py::arg("covariance_text"), py::arg("jfirst"),
          py::arg("jlast"));
}

}  // namespace qvpy
