// Line lists of a whole band system, as qvband computes them, and their files.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "band/band.h"
#include "band/export.h"
#include "cli/options.h"
#include "common.h"
#include "driver/readers.h"
#include "hitran/states.h"

namespace qvpy {

namespace {

namespace fs = std::filesystem;

// One line: the columns of qvband's CSV, and the statistical weight of the lower level
// (gt or gt1 of the band file) that the HITRAN records multiply by 2J + 1.
struct LineRecord {
  std::int32_t state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low;
  double wavenumber;   // cm-1
  double intensity;    // cm-2 atm-1 at the temperature of the band file
  double E_low, E_up;  // cm-1
  double moment2;      // squared transition moment, D^2
  float weight;
};

// The numpy type of LineRecord, registered at the first call that makes or reads lines
// (so that importing the module does not load numpy).
void register_line_dtype() {
  static bool registered = false;  // set under the GIL
  if (registered) return;
  PYBIND11_NUMPY_DTYPE(LineRecord, state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low, wavenumber,
                       intensity, E_low, E_up, moment2, weight);
  registered = true;
}

// Lines of a structured array of LineRecord's fields back into the band library's form.
std::vector<band::Line> lines_of(const py::array& given) {
  register_line_dtype();
  const auto a = py::array_t<LineRecord, py::array::c_style | py::array::forcecast>::ensure(given);
  if (!a) throw InputError("expected an array of the fields of a LineList");
  std::vector<band::Line> out;
  out.reserve(static_cast<std::size_t>(a.size()));
  const LineRecord* r = a.data();
  for (py::ssize_t i = 0; i < a.size(); ++i, ++r)
    out.push_back(band::Line{r->state, r->J_up, r->Ka_up, r->Kc_up, r->J_low, r->Ka_low, r->Kc_low,
                             r->wavenumber, r->intensity, r->E_low, r->E_up, r->moment2,
                             r->weight});
  return out;
}

struct LinesResult {
  py::array_t<LineRecord> lines;
  float temperature;
  std::string left_out;  // what was left out as divergent, in words; empty when nothing
};

LinesResult setup_lines(const Setup& s, std::optional<std::vector<int>> states,
                        std::optional<std::pair<int, int>> jrange,
                        std::optional<double> min_intensity, const std::string& precision,
                        std::optional<int> jobs, bool allow_divergent, const py::object& progress) {
  band::Request rq;
  rq.double_precision = is_double(precision);
  if (states) {
    rq.states = *states;
    std::sort(rq.states.begin(), rq.states.end());
    rq.states.erase(std::unique(rq.states.begin(), rq.states.end()), rq.states.end());
    if (rq.states.empty()) throw InputError("states: no upper state given");
  } else {
    for (int v = 1; v <= s.nv(); ++v) rq.states.push_back(v);
    if (rq.states.empty())
      throw InputError("the band file '" + s.names[4] + "' declares no upper states");
  }
  if (jrange) {
    rq.jfirst = jrange->first;
    rq.jlast = jrange->second;
    if (rq.jfirst < 0 || rq.jfirst > rq.jlast)
      throw InputError("j = (" + std::to_string(rq.jfirst) + ", " + std::to_string(rq.jlast) +
                       "): expected (first, last) with 0 <= first <= last");
  } else {
    rq.jfirst = s.j_given && s.jfirst <= s.jlast ? s.jfirst : 0;
    rq.jlast = s.j_given && s.jfirst <= s.jlast ? s.jlast : 10;
    if (rq.jfirst < 0)
      throw InputError("configuration line 14: the J range " + std::to_string(s.jfirst) + " " +
                       std::to_string(s.jlast) + " starts below 0; give the range with j=");
  }
  if (min_intensity) {
    rq.threshold = static_cast<float>(*min_intensity);  // single precision, as configured
    if (!std::isfinite(rq.threshold)) throw InputError("min_intensity: expected a finite number");
  } else {
    rq.threshold = s.mins;
  }
  rq.jobs = jobs ? *jobs : cli::jobs_or_cores(0);
  if (rq.jobs < 1 || rq.jobs > 1024)
    throw InputError("jobs = " + std::to_string(rq.jobs) +
                     ": expected a number of threads from 1 to 1024");
  check_progress("lines", progress);
  auto report = std::make_shared<PythonProgress>();
  if (!progress.is_none()) {
    report->callable = progress;
    rq.progress = [report](int done, int total) { (*report)(done, total); };
  }

  std::string left_out;
  band::Result res = with_setup(s, [&](const qv::BandSystem& st) {
    for (int v : rq.states) qv::check_upper_state(st, v);
    band::check_band_levels(st, rq);
    band::Result computed = band::compute_band(st, rq);
    // A diverging series is refused, or its levels and lines are left out, as by qvband.
    left_out = band::leave_out_or_refuse_divergences(
        computed, allow_divergent, "narrow j, or give allow_divergent=True to leave them out");
    return computed;
  });
  report->rethrow();
  register_line_dtype();
  py::array_t<LineRecord> out(static_cast<py::ssize_t>(res.lines.size()));
  LineRecord* r = out.mutable_data();
  for (const band::Line& l : res.lines)
    // The single-precision engine's intensities and moments are floats, held exactly.
    *r++ = LineRecord{l.state, l.ju,        l.kau,  l.kcu, l.jl,      l.kal,   l.kcl,
                      l.nu,    l.intensity, l.elow, l.eup, l.moment2, l.weight};
  return LinesResult{out, s.t, left_out};
}

}  // namespace

void register_lines(py::module_& m, py::class_<Setup>& cls) {
  cls.def(
      "lines",
      [](const Setup& s, std::optional<std::vector<int>> states,
         std::optional<std::pair<int, int>> j, std::optional<double> min_intensity,
         const std::string& precision, std::optional<int> jobs, bool allow_divergent,
         const py::object& progress) {
        LinesResult r =
            setup_lines(s, states, j, min_intensity, precision, jobs, allow_divergent, progress);
        if (!r.left_out.empty())
          PyErr_WarnEx(PyExc_UserWarning, (r.left_out + " left out").c_str(), 1);
        // The list keeps (a copy of) its setup: the state file names the states of its
        // files, and the levels give its HITRAN records' partition function.
        return py::module_::import("qvcalc").attr("LineList")(r.lines, r.temperature,
                                                              setup_inputs(s), s);
      },
      py::arg("states") = py::none(), py::arg("j") = py::none(),
      py::arg("min_intensity") = py::none(), py::arg("precision") = "single",
      py::arg("jobs") = py::none(), py::arg("allow_divergent") = false,
      py::arg("progress") = py::none(),
      R"(The line list of a whole band system, as qvband computes it.

states: upper states (from 1), default all. j: (first, last) upper J, default the
range of configuration line 14, or (0, 10) when it holds none. min_intensity:
smallest intensity kept (cm-2 atm-1, taken in single precision), default the
configuration's. jobs: threads, default the number of cores. A level that diverges (not
finite, or more than 100 cm-1 below the lowest level of J = 0) raises InputError, as
qvband stops; allow_divergent=True leaves such levels and their lines out with a
warning, as qvband --allow-divergent does. progress: a callable, called with
(J values done, J values in all) after each upper J, from the calculation's threads
(one call at a time; an exception it raises is raised when the list is done).

Returns a qvcalc.LineList, a structured array sorted by wavenumber with the columns
of qvband's CSV: state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low, wavenumber (cm-1),
intensity (cm-2 atm-1), E_low, E_up (cm-1), moment2 (D^2), and the lower level's
statistical weight (float32). precision="single" is the engine of qvcalc (its
intensities and moments are single-precision numbers, held exactly);
precision="double" that of qvband --precision double: levels, moments and
intensities in double, no level-table limit. Its to_csv() and to_hitran() write
qvband's files. Raises InputError with qvband's message on a state beyond the band
file, on levels that do not fit the level table, or on constants the solver refuses.)");

  // The writers of LineList.to_csv and to_hitran: qvband's files, through the output set,
  // the states named, and the HITRAN fields taken, by the state file of the setup the lines
  // came from (none for lines without a setup).
  m.def(
      "_write_csv",
      [](const fs::path& path, const py::array& a, const std::optional<Setup>& setup,
         const Inputs& inputs) {
        const std::vector<band::Line> l = lines_of(a);
        std::vector<std::string> names;
        if (setup)
          names = with_setup(*setup, [](const qv::BandSystem& st) {
            return band::state_names(hitran::configured_state_file(st).states, st.nv);
          });
        std::string text;
        {
          py::gil_scoped_release nogil;
          text = band::csv_text(l, names);
        }
        write_output(path, text, inputs);
      },
      py::arg("path"), py::arg("lines"), py::arg("setup"), py::arg("inputs"));
  m.def(
      "_write_hitran",
      [](const fs::path& path, const py::array& a, const Setup& setup, std::optional<int> molecule,
         std::optional<int> isotopologue, const Inputs& inputs) {
        const std::vector<band::Line> l = lines_of(a);
        const std::string text = with_setup(setup, [&](const qv::BandSystem& st) {
          std::vector<int> bands;
          for (const band::Line& line : l) {
            qv::check_upper_state(st, line.state);
            bands.push_back(line.state);
          }
          std::sort(bands.begin(), bands.end());
          bands.erase(std::unique(bands.begin(), bands.end()), bands.end());
          band::HitranChoices choices;
          choices.molecule = molecule;
          choices.isotopologue = isotopologue;
          choices.shape_words[0] = "gamma_air";
          choices.shape_words[1] = "gamma_self";
          choices.shape_words[2] = "n_air";
          choices.shape_words[3] = "delta_air";
          const band::HitranFields fields =
              band::hitran_fields(st, hitran::configured_state_file(st).states, choices, bands);
          return band::hitran_text(l, fields);
        });
        write_output(path, text, inputs);
      },
      py::arg("path"), py::arg("lines"), py::arg("setup"), py::arg("molecule"),
      py::arg("isotopologue"), py::arg("inputs"));
}

}  // namespace qvpy
