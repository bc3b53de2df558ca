// qvcalc._core: the level and line-list calculations of the suite for Python, with
// results as numpy arrays.
//
// A Setup holds everything one working directory defines (configuration, ground- and
// upper-state constants, band header and moments), read by the programs' own readers.
// Each calculation fills a run state of its own from its setup and passes it to the
// driver and the engines, so that two setups used alternately or from two threads never
// see each other's constants. The GIL is released while a calculation runs.
#include <fcntl.h>
#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "band/band.h"
#include "band/export.h"
#include "band/options.h"
#include "cli/options.h"
#include "driver/readers.h"
#include "driver/runstate.h"
#include "driver/statesets.h"
#include "fit/constants.h"
#include "fit/fit.h"
#include "fit/observations.h"
#include "hitran/states.h"
#include "levels/engine.h"
#include "levels/kwan.h"
#include "spectrum/profile.h"
#include "spectrum/settings.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

// ---- records of the arrays ----------------------------------------------------------

// One level: the columns of qvband's levels file, in the order of "levels.dat".
struct LevelRecord {
  std::int32_t state, J, Ka, Kc;
  double energy;  // cm-1
};

// One line: the columns of qvband's CSV, and the statistical weight of the lower level
// (gt or gt1 of the band file) that the HITRAN records multiply by 2J + 1.
struct LineRecord {
  std::int32_t state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low;
  double wavenumber;  // cm-1
  double intensity;   // cm-2 atm-1 at the temperature of the band file
  double E_low, E_up; // cm-1
  double moment2;     // squared transition moment, D^2
  float weight;
};


// Bad input of a call: becomes qvcalc.InputError with the message the programs print
// after their name.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Everything one working directory defines.
struct Setup {
  std::string workdir;                       // absolute path it was read from
  std::string config_text, band_text;        // the two files as read, for save()
  std::array<std::string, qv::kNames> names; // file-name entries of the configuration
  int iatr = 0, model = 0;
  std::string molecule;
  float mins = 0;
  int symtype = 0;
  bool j_given = false;
  int jfirst = 0, jlast = 0;
  qv::ConfigRest rest;                       // the configuration lines qvcalc does not use
  int nva = 0, nvb = 0, numb_diag = 0, numb_res = 0;
  float stsum = 0, gt = 0, gt1 = 0, t = 0, s0 = 0;
  std::vector<double> ground;  // the kX0Read values of the ground-state file
  std::vector<double> upper;   // the nxu values of the upper-state file
  std::vector<float> moments;  // kSlotsPerBand slots per upper state

  int nv() const { return nva + nvb; }
};

// A band system filled from a setup.
void install(const Setup& s, qv::BandSystem& st) {
  for (int i = 0; i < qv::kNames; ++i) std::strcpy(st.name[i], s.names[i].c_str());
  st.iatr = s.iatr;
  st.model = s.model;
  std::strcpy(st.TYPE_MOLECULE, s.molecule.c_str());
  st.mins = s.mins;
  st.SymType = s.symtype;
  st.nva = s.nva;
  st.nvb = s.nvb;
  st.nv = s.nv();
  st.numb_diag = s.numb_diag;
  st.numb_res = s.numb_res;
  st.stsum = s.stsum;
  st.gt = s.gt;
  st.gt1 = s.gt1;
  st.t = s.t;
  st.s0 = s.s0;
  std::copy(s.ground.begin(), s.ground.end(), st.x0);
  if (st.xu.size() < s.upper.size()) st.xu.resize(s.upper.size(), 0.0);
  std::copy(s.upper.begin(), s.upper.end(), st.xu.begin());
  st.nxu = static_cast<int>(s.upper.size());
  if (st.dimom.size() < s.moments.size()) st.dimom.resize(s.moments.size(), 0.0f);
  std::copy(s.moments.begin(), s.moments.end(), st.dimom.begin());
  st.directory = s.workdir;  // the state file of configuration line 7 is read from there
}

// A setup of the band system just read, with the configuration lines qvcalc does not use.
Setup capture(const qv::BandSystem& st, const qv::ConfigRest& rest) {
  Setup s;
  for (int i = 0; i < qv::kNames; ++i) s.names[i] = st.name[i];
  s.iatr = st.iatr;
  s.model = st.model;
  s.molecule = st.TYPE_MOLECULE;
  s.mins = st.mins;
  s.symtype = st.SymType;
  s.j_given = qv::config_j_range(rest, s.jfirst, s.jlast);
  s.rest = rest;
  s.nva = st.nva;
  s.nvb = st.nvb;
  s.numb_diag = st.numb_diag;
  s.numb_res = st.numb_res;
  s.stsum = st.stsum;
  s.gt = st.gt;
  s.gt1 = st.gt1;
  s.t = st.t;
  s.s0 = st.s0;
  s.ground.assign(st.x0, st.x0 + qv::kX0Read);
  s.upper.assign(st.xu.begin(), st.xu.begin() + st.nxu);
  s.moments.assign(st.dimom.begin(),
                   st.dimom.begin() + static_cast<std::ptrdiff_t>(qv::kSlotsPerBand) * st.nv);
  return s;
}

// Reads the working directory as qvcalc does, from wherever the process stands (the
// process's working directory is never changed), without starting the configuration
// program when the configuration file is missing. Values that qvcalc only warns about are
// refused unless `lenient`.
Setup load(const fs::path& workdir, bool lenient) {
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(fs::absolute(workdir, ec), ec);
  if (ec || !fs::is_directory(dir, ec))
    throw InputError("the working directory '" + workdir.string() + "' does not exist");
  qv::Reading reading;
  reading.strict = !lenient;
  reading.lenient_hint = "; give lenient=True to read the files as qvcalc does";
  std::unique_ptr<const qv::BandSystem> st;
  try {
    st = std::make_unique<const qv::BandSystem>(qv::read_band_system(
        dir.string(), qv::TableSize::fixed, reading, qv::MissingConfiguration::refuse));
  } catch (const qv::Fatal& e) {
    throw InputError(e.what());
  }
  Setup s = capture(*st, st->rest);
  s.workdir = dir.string();
  if (!qv::read_whole_file((dir / "zrnconf.qv5").c_str(), s.config_text) ||
      !qv::read_whole_file(qv::path_in(*st, st->name[4]).c_str(), s.band_text))
    throw InputError("cannot read the working directory '" + workdir.string() + "' again");
  return s;
}

// Runs f on a run state of its own loaded with s, with the GIL released; product errors
// become InputError.
template <class F>
auto with_setup(const Setup& s, F&& f) {
  py::gil_scoped_release nogil;
  try {
    const std::unique_ptr<qv::BandSystem> st = std::make_unique<qv::BandSystem>();
    install(s, *st);
    return f(static_cast<const qv::BandSystem&>(*st));
  } catch (const qv::Fatal& e) {
    throw InputError(e.what());
  }
}

// A Python callable called from the threads of a calculation: each call takes the GIL;
// an exception it raises is kept and raised once the calculation is over (the
// calculation itself goes on). Calls are serialised by the caller (the band and the fit
// report their progress from one thread at a time).
struct PythonProgress {
  py::object callable;
  std::exception_ptr error;
  template <class... A>
  void operator()(A... args) {
    if (error) return;
    py::gil_scoped_acquire gil;
    try {
      callable(args...);
    } catch (...) {
      error = std::current_exception();
    }
  }
  void rethrow() const {
    if (error) std::rethrow_exception(error);
  }
};

// ---- files ---------------------------------------------------------------------------

// Writes text to path through a temporary file in the same directory and a rename, so
// that the file appears whole or not at all.
void write_whole_file(const fs::path& path, const std::string& text) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) throw InputError("cannot create '" + path.string() + "'");
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = fchmod(fd, 0644) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = std::rename(tmpl.c_str(), path.c_str()) == 0;
  if (!ok) {
    std::remove(tmpl.c_str());
    throw InputError("error writing '" + path.string() + "'");
  }
}

// A parameter file: one value a line, each the shortest decimal that reads back as the
// same double.
std::string parameter_text(const std::vector<double>& values) {
  std::string out;
  char buf[64];
  for (double v : values) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
    out += '\n';
  }
  return out;
}

// Refuses a file-name entry that is not a plain name in the working directory.
void check_plain_name(const std::string& name, int entry) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    throw InputError("configuration line " + std::to_string(entry + 1) + ": '" + name +
                     "' is not a file name in the working directory; the setup cannot be saved");
}

void save(const Setup& s, const fs::path& workdir) {
  for (int entry : {2, 3, 4}) check_plain_name(s.names[entry], entry);
  std::error_code ec;
  fs::create_directories(workdir, ec);
  if (!fs::is_directory(workdir, ec))
    throw InputError("cannot create the working directory '" + workdir.string() + "'");
  if (fs::equivalent(workdir, s.workdir, ec))
    throw InputError("the setup was read from '" + workdir.string() +
                     "'; it is saved into another directory, never over its own files");
  const fs::path& dir = workdir;
  write_whole_file(dir / "zrnconf.qv5", s.config_text);
  write_whole_file(dir / s.names[4], s.band_text);
  write_whole_file(dir / s.names[3], parameter_text(s.ground));
  write_whole_file(dir / s.names[2], parameter_text(s.upper));
}

// ---- arrays --------------------------------------------------------------------------

// A writable one-dimensional copy.
template <class T>
py::array_t<T> copy_array(const std::vector<T>& v) {
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// "(4, 4)": the shape of an array as numpy writes it.
std::string shape_text(const py::array& a) {
  std::string out = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) out += (i ? ", " : "") + std::to_string(a.shape(i));
  return out + (a.ndim() == 1 ? ",)" : ")");
}

// The values of a one-dimensional array of exactly `count` finite numbers.
std::vector<double> constants_of(py::array_t<double, py::array::c_style | py::array::forcecast> a,
                                 std::size_t count, const char* what) {
  if (a.ndim() != 1 || static_cast<std::size_t>(a.size()) != count)
    throw InputError(std::string(what) + ": expected " + std::to_string(count) +
                     " values in a one-dimensional array, got shape " + shape_text(a));
  std::vector<double> v(a.data(), a.data() + a.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i]))
      throw InputError(std::string(what) + ": value " + std::to_string(i + 1) + " is not a finite number");
  return v;
}

// Lines of a structured array of LineRecord back into the band library's form.
std::vector<band::Line> lines_of(py::array_t<LineRecord, py::array::c_style | py::array::forcecast> a) {
  std::vector<band::Line> out;
  out.reserve(static_cast<std::size_t>(a.size()));
  const LineRecord* r = a.data();
  for (py::ssize_t i = 0; i < a.size(); ++i, ++r)
    out.push_back(band::Line{r->state, r->J_up, r->Ka_up, r->Kc_up, r->J_low, r->Ka_low, r->Kc_low,
                             r->wavenumber, r->intensity, r->E_low, r->E_up, r->moment2, r->weight});
  return out;
}

// ---- calculations --------------------------------------------------------------------

// True for "double", false for "single"; anything else is refused.
bool is_double(const std::string& precision) {
  if (precision == "single" || precision == "double") return precision == "double";
  throw py::value_error("precision '" + precision + "': expected 'single' or 'double'");
}

// The largest order of the four symmetry blocks of J.
int largest_block(int j, int nva, int nvb) {
  std::size_t n = 0;
  for (int b = 1; b <= 4; ++b) n = std::max(n, levels::symmetry_block(j, nva, nvb, b).basis.size());
  return static_cast<int>(n);
}

// Every level of J, in the rows of "levels.dat" (kwan's level table); with vectors, the
// eigenvector of each level too, its components on the basis of the level's symmetry
// block padded with zeros to the largest block order. "single" runs kwan with qvcalc's
// checks; "double" runs the double-precision engine.
py::object setup_levels(const Setup& s, int j, const std::string& precision, bool vectors) {
  const bool dbl = is_double(precision);
  if (j < 0) throw InputError("J = " + std::to_string(j) + " is negative");
  const int rows = s.nv() * (2 * j + 1);
  std::vector<double> e;
  std::vector<double> vec;  // rows x width
  int width = 0;
  if (!dbl) {
    auto table = std::make_unique<float[][qv::kComp]>(qv::kRows);
    e.resize(qv::kRows);
    with_setup(s, [&](const qv::BandSystem& st) {
      qv::check_level_table(st, j);
      const std::string why = levels::kwan_refusal(st.model, j, st.nva, st.nvb, 1, st.xu.data(),
                                                   st.numb_diag, st.numb_res);
      if (!why.empty()) throw qv::Fatal("upper states, J = " + std::to_string(j) + ": " + why);
      levels::kwan(st.model, j, st.nva, st.nvb, 1, st.xu.data(), st.numb_diag, st.numb_res,
                   e.data(), table.get());
      return 0;
    });
    if (vectors) {
      width = std::min(qv::kComp, largest_block(j, s.nva, s.nvb));
      vec.resize(static_cast<std::size_t>(rows) * width);
      for (int r = 0; r < rows; ++r) std::copy(table[r], table[r] + width, &vec[static_cast<std::size_t>(r) * width]);
    }
  } else {
    const levels::StateSet set =
        with_setup(s, [](const qv::BandSystem& st) { return qv::upper_state_set(st); });
    py::gil_scoped_release nogil;
    const std::string why = levels::levels_refusal(set, j);
    if (!why.empty()) throw InputError("upper states, J = " + std::to_string(j) + ": " + why);
    levels::Levels l = levels::compute_levels(set, j, vectors);
    e = std::move(l.energy);
    if (vectors) {
      for (const levels::Block& b : l.blocks) width = std::max(width, static_cast<int>(b.basis.size()));
      vec.assign(static_cast<std::size_t>(rows) * width, 0.0);
      for (int r = 0; r < rows; ++r)
        std::copy(l.vectors[r].begin(), l.vectors[r].end(), &vec[static_cast<std::size_t>(r) * width]);
    }
  }

  py::array_t<LevelRecord> out(rows);
  LevelRecord* r = out.mutable_data();
  for (int v = 1; v <= s.nv(); ++v)
    for (int tau = -j; tau <= j; ++tau, ++r) {
      int ka, kc;
      qv::jtau_to_jkakc(j, tau, ka, kc);
      *r = LevelRecord{v, j, ka, kc, e[static_cast<std::size_t>(2 * j + 1) * (v - 1) + j + tau]};
    }
  if (!vectors) return std::move(out);
  if (dbl) {
    py::array_t<double> vs({rows, width});
    std::copy(vec.begin(), vec.end(), vs.mutable_data());
    return py::make_tuple(out, vs);
  }
  py::array_t<float> vs({rows, width});
  std::copy(vec.begin(), vec.end(), vs.mutable_data());
  return py::make_tuple(out, vs);
}

struct LinesResult {
  py::array_t<LineRecord> lines;
  float temperature;
  std::string left_out;  // what was left out as divergent, in words; empty when nothing
};

LinesResult setup_lines(const Setup& s, std::optional<std::vector<int>> states,
                  std::optional<std::pair<int, int>> jrange, std::optional<double> min_intensity,
                  const std::string& precision, std::optional<int> jobs, bool allow_divergent,
                  const py::object& progress) {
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
    throw InputError("jobs = " + std::to_string(rq.jobs) + ": expected a number of threads from 1 to 1024");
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
  py::array_t<LineRecord> out(static_cast<py::ssize_t>(res.lines.size()));
  LineRecord* r = out.mutable_data();
  for (const band::Line& l : res.lines)
    // The single-precision engine's intensities and moments are floats, held exactly.
    *r++ = LineRecord{l.state, l.ju, l.kau, l.kcu, l.jl, l.kal, l.kcl, l.nu,
                      l.intensity, l.elow, l.eup, l.moment2, l.weight};
  return LinesResult{out, s.t, left_out};
}

std::string model_word(int model) { return band::model_name(model); }

// ---- fits ----------------------------------------------------------------------------

fit::Layout layout_of(const Setup& s) {
  fit::Layout l;
  l.nva = s.nva;
  l.nvb = s.nvb;
  l.numb_diag = s.numb_diag;
  l.numb_res = s.numb_res;
  l.model = s.model;
  l.ground_count = static_cast<int>(s.ground.size());
  return l;
}

// The free constants of one choice ("0:A,B,C") or a list of them, in order of first mention.
std::vector<fit::Constant> free_constants_of(const Setup& s, const std::vector<std::string>& choices) {
  std::vector<fit::Constant> free;
  for (const std::string& c : choices) {
    try {
      fit::add_constants(free, fit::parse_free_choice(c, layout_of(s)));
    } catch (const qv::Fatal& e) {
      throw InputError("free '" + c + "': " + e.what());
    }
  }
  if (free.empty()) throw InputError("no free constant (give free=, e.g. free=\"0:A,B,C\")");
  return free;
}

// Observations of a structured array: term values with the fields state, J, Ka, Kc,
// energy, or lines with state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low, wavenumber; an
// optional field sigma (cm-1), else `sigma` for every row. Each row is checked as the
// observation files are, "observations row N: reason" on the first bad one.
std::vector<fit::Observation> observations_of_array(const Setup& s, const py::array& a, double sigma) {
  const py::object names_obj = a.dtype().attr("names");
  if (names_obj.is_none())
    throw InputError("observations: expected a structured array with the fields state, J, Ka, Kc, energy "
                     "(term values) or state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low, wavenumber (lines)");
  std::vector<std::string> names = names_obj.cast<std::vector<std::string>>();
  const auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  const bool lines = has("wavenumber");
  const std::vector<const char*> need =
      lines ? std::vector<const char*>{"state", "J_up", "Ka_up", "Kc_up", "J_low", "Ka_low", "Kc_low", "wavenumber"}
            : std::vector<const char*>{"state", "J", "Ka", "Kc", "energy"};
  for (const char* n : need)
    if (!has(n)) throw InputError(std::string("observations: the field '") + n + "' is missing");
  const py::module_ np = py::module_::import("numpy");
  const auto column = [&](const char* n) {
    return np.attr("asarray")(a[py::str(n)], "float64").cast<std::vector<double>>();
  };
  std::vector<std::vector<double>> cols;
  for (const char* n : need) cols.push_back(column(n));
  const std::vector<double> sig = has("sigma") ? column("sigma") : std::vector<double>(cols[0].size(), sigma);
  std::vector<fit::Observation> obs;
  for (std::size_t i = 0; i < cols[0].size(); ++i) {
    const std::string where = "observations row " + std::to_string(i + 1) + ": ";
    const auto integer = [&](std::size_t c) {
      const double v = cols[c][i];
      if (!(v == std::floor(v)) || std::fabs(v) > 1e6)
        throw InputError(where + "the field '" + need[c] + "' is not an integer");
      return static_cast<int>(v);
    };
    fit::Observation o;
    o.is_line = lines;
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
    if (!fit::label_exists(o.upper.j, o.upper.ka, o.upper.kc) ||
        (lines && !fit::label_exists(o.lower.j, o.lower.ka, o.lower.kc)))
      throw InputError(where + "no such level (J Ka Kc)");
    if (!std::isfinite(o.value)) throw InputError(where + "the value is not a finite number");
    if (!(o.sigma > 0) || !std::isfinite(o.sigma)) throw InputError(where + "the uncertainty must be positive");
    obs.push_back(o);
  }
  return obs;
}

// Observations from a file, a list of files or a structured array; None: the file of
// configuration line 6, in the setup's directory.
std::vector<fit::Observation> observations_of(const Setup& s, const py::object& given, double sigma) {
  std::vector<std::string> files;
  if (given.is_none()) {
    if (s.names[5].empty())
      throw InputError("no observation file given, and line 6 of the configuration names none");
    files.push_back((fs::path(s.workdir) / s.names[5]).string());
  } else if (py::isinstance<py::str>(given) || py::hasattr(given, "__fspath__")) {
    files.push_back(py::str(py::module_::import("os").attr("fspath")(given)).cast<std::string>());
  } else if (py::isinstance<py::array>(given)) {
    return observations_of_array(s, given.cast<py::array>(), sigma);
  } else {
    for (const py::handle f : given) files.push_back(py::str(py::module_::import("os").attr("fspath")(f)).cast<std::string>());
  }
  std::vector<fit::Observation> obs;
  for (const std::string& f : files) {
    try {
      const auto more = fit::read_observations(f, sigma, s.nv());
      obs.insert(obs.end(), more.begin(), more.end());
    } catch (const qv::Fatal& e) {
      throw InputError(e.what());
    }
  }
  return obs;
}

py::object structured(const py::list& rows, const py::list& dtype) {
  return py::module_::import("numpy").attr("array")(rows, py::arg("dtype") = dtype);
}

// The fit of the free constants of s to the observations, as qvfit makes it; a dict of
// the fitted setup, the tables and the figures of the fit.
py::dict setup_fit(const Setup& s, const py::object& observations, const std::vector<std::string>& free_choices,
                   double sigma, std::optional<std::string> loss, double loss_scale, int max_iterations,
                   bool follow, std::optional<int> jobs, const py::object& progress) {
  if (!(sigma > 0) || !std::isfinite(sigma)) throw InputError("sigma: expected a positive number (cm-1)");
  if (max_iterations < 1 || max_iterations > 100000)
    throw InputError("max_iterations: expected an integer from 1 to 100000");
  if (loss && *loss != "huber" && *loss != "cauchy")
    throw InputError("loss '" + *loss + "': expected None, 'huber' or 'cauchy'");
  if (!(loss_scale > 0) || !std::isfinite(loss_scale)) throw InputError("loss_scale: expected a positive number");
  const fit::Layout layout = layout_of(s);
  const std::vector<fit::Constant> free = free_constants_of(s, free_choices);
  const std::vector<fit::Observation> obs = observations_of(s, observations, sigma);
  const std::vector<std::string> warnings = fit::duplicate_warnings(obs);
  if (obs.size() < free.size())
    throw InputError(std::to_string(obs.size()) + " data for " + std::to_string(free.size()) +
                     " free constants: a fit needs at least as many data as free constants");
  fit::FitOptions fo;
  fo.jobs = jobs ? *jobs : cli::jobs_or_cores(0);
  if (fo.jobs < 1 || fo.jobs > 1024)
    throw InputError("jobs = " + std::to_string(fo.jobs) + ": expected a number of threads from 1 to 1024");
  fo.max_iterations = max_iterations;
  fo.loss = loss ? *loss : "";
  fo.loss_scale = loss_scale;
  fo.follow = follow;
  auto report = std::make_shared<PythonProgress>();
  if (!progress.is_none()) {
    report->callable = progress;
    fo.progress = [report](int it, double chi2, double rms, double damping) { (*report)(it, chi2, rms, damping); };
  }

  fit::FitResult r;
  {
    py::gil_scoped_release nogil;
    const fit::Model start = fit::make_model(layout, s.upper, s.ground);
    // Every J of the data must be computable from the start constants.
    for (const fit::Observation& b : obs) {
      const auto check = [&](const levels::StateSet& set, int j, const char* which) {
        const std::string why = levels::levels_refusal(set, j);
        if (!why.empty())
          throw InputError(b.file + ":" + std::to_string(b.line) + ": the " + which + " levels of J = " +
                           std::to_string(j) + " cannot be computed: " + why);
      };
      if (b.upper.state == 0) check(start.ground, b.upper.j, "ground-state");
      else check(start.upper, b.upper.j, "upper-state");
      if (b.is_line) check(start.ground, b.lower.j, "ground-state");
    }
    try {
      r = fit::run_fit(start, layout, free, obs, fo);
    } catch (const qv::Fatal& e) {
      throw InputError(e.what());
    }
  }
  report->rethrow();

  Setup fitted = s;
  for (std::size_t k = 0; k < r.free.size(); ++k) {
    const int pos = fit::vector_position(layout, r.free[k]);
    (r.free[k].is_ground() ? fitted.ground : fitted.upper)[static_cast<std::size_t>(pos)] = r.value[k];
  }
  const std::size_t nf = r.free.size();
  py::list constants;
  for (std::size_t k = 0; k < nf; ++k)
    constants.append(py::make_tuple(fit::constant_label(r.free[k]), r.free[k].state, r.free[k].lower,
                                    fit::constant_name(r.free[k]), r.start[k], r.value[k], r.error[k]));
  py::list constants_dtype;
  for (const char* f : {"name", "state", "lower", "constant", "start", "value", "sigma"})
    constants_dtype.append(py::make_tuple(f, std::string(f) == "name" ? "U32" : std::string(f) == "constant" ? "U8"
                                                 : std::string(f) == "state" || std::string(f) == "lower" ? "i4" : "f8"));
  py::array_t<double> correlation({static_cast<py::ssize_t>(nf), static_cast<py::ssize_t>(nf)});
  std::copy(r.correlation.begin(), r.correlation.end(), correlation.mutable_data());
  py::list residuals;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    const fit::Observation& b = obs[i];
    residuals.append(py::make_tuple(b.is_line ? "line" : "level", b.upper.state, b.upper.j, b.upper.ka, b.upper.kc,
                                    b.is_line ? b.lower.j : -1, b.is_line ? b.lower.ka : -1,
                                    b.is_line ? b.lower.kc : -1, b.value, r.calc[i], b.value - r.calc[i], b.sigma,
                                    r.used.empty() || r.used[i], r.upper[i].followed || (b.is_line && r.lower[i].followed),
                                    b.file, b.line));
  }
  py::list residuals_dtype;
  const std::vector<std::pair<const char*, const char*>> rfields = {
      {"kind", "U5"}, {"state", "i4"}, {"J", "i4"}, {"Ka", "i4"}, {"Kc", "i4"}, {"J_low", "i4"},
      {"Ka_low", "i4"}, {"Kc_low", "i4"}, {"observed", "f8"}, {"calculated", "f8"}, {"residual", "f8"},
      {"sigma", "f8"}, {"used", "?"}, {"followed", "?"}, {"file", "O"}, {"line", "i4"}};
  for (const auto& f : rfields) residuals_dtype.append(py::make_tuple(f.first, f.second));
  py::list ill;
  for (const fit::IllDetermined& d : r.ill) ill.append(d.what);

  py::dict out;
  out["setup"] = fitted;
  out["constants"] = structured(constants, constants_dtype);
  out["correlation"] = correlation;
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

// ---- spectra -------------------------------------------------------------------------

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
  if (!std::isfinite(*v) || !(*v > 0)) throw InputError(std::string(name) + ": the " + what + " must be positive");
  return *v;
}

// The spectrum of lines (wavenumbers nu, intensities in cm-2 atm-1 at `temperature`)
// on qvspec's grid, with qvspec's settings and defaults, the configuration's from s: the
// grid's wavenumbers (cm-1) and the values of the quantity (k in cm-1, k L, or
// exp(-k L)).
std::pair<std::vector<double>, std::vector<double>> spectrum_values(
    const Setup& s, std::vector<std::pair<double, double>> listed, double temperature, const SpectrumOptions& o) {
  using namespace spectrum;
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Shape shape;
  if (o.profile == "voigt") shape = Shape::voigt;
  else if (o.profile == "gauss") shape = Shape::gauss;
  else if (o.profile == "lorentz") shape = Shape::lorentz;
  else throw InputError("profile '" + o.profile + "': expected voigt, gauss or lorentz");
  int quantity_code = 0;
  if (o.quantity) {
    quantity_code = *o.quantity == "intensity" ? 1 : *o.quantity == "absorption" ? 2 : *o.quantity == "transmitance" ? 3 : 0;
    if (quantity_code == 0) throw InputError("quantity '" + *o.quantity + "': expected intensity, absorption or transmitance");
  }
  const double mass_o = positive_option(o.mass, "mass", "mass");
  const double doppler_o = positive_option(o.doppler, "doppler", "half-width");
  const double pressure_o = positive_option(o.pressure, "pressure", "pressure");
  const double path_o = positive_option(o.path, "path", "path length");
  const double step_o = positive_option(o.step, "step", "step");
  const double resolution = positive_option(o.resolution, "resolution", "maximum path difference");
  const double slit = positive_option(o.slit, "slit", "slit width");
  if (o.gamma && !(*o.gamma >= 0 && std::isfinite(*o.gamma))) throw InputError("gamma: expected a number of 0 or more");
  if (!(o.wing > 0) || !std::isfinite(o.wing)) throw InputError("wing: the wing cut must be positive");
  if (!(o.mole_fraction > 0)) throw InputError("mole_fraction: the mole fraction must be positive");
  if (o.mole_fraction > 1) throw InputError("mole_fraction: the mole fraction is at most 1");
  if (o.range && !(std::isfinite(o.range->first) && std::isfinite(o.range->second) && o.range->second > o.range->first))
    throw InputError("range: expected (from, to), two wavenumbers in cm-1 with from below to");
  if (resolution > 0 && slit > 0) throw InputError("resolution and slit: choose one apparatus function");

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

py::tuple setup_spectrum(const Setup& s, const py::object& given_lines, std::optional<double> temperature,
                         const std::string& profile, std::optional<double> mass, std::optional<double> doppler,
                         std::optional<double> gamma, const py::object& wing, std::optional<std::string> quantity,
                         std::optional<double> pressure, double mole_fraction, std::optional<double> path,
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
    if (w.empty() || *end != '\0') throw InputError("wing '" + wing.cast<std::string>() + "': expected a number or NUMBERhw");
  } else {
    o.wing = wing.cast<double>();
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
    throw InputError("jobs = " + std::to_string(o.jobs) + ": expected a number of threads from 1 to 1024");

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
  if (temperature) t = *temperature;
  else if (py::hasattr(lines, "temperature") && !lines.attr("temperature").is_none())
    t = lines.attr("temperature").cast<double>();
  const py::module_ np = py::module_::import("numpy");
  const std::vector<double> nu = np.attr("asarray")(lines[py::str("wavenumber")], "float64").cast<std::vector<double>>();
  const std::vector<double> in = np.attr("asarray")(lines[py::str("intensity")], "float64").cast<std::vector<double>>();
  std::vector<std::pair<double, double>> listed(nu.size());
  for (std::size_t i = 0; i < nu.size(); ++i) {
    if (!std::isfinite(nu[i]) || !std::isfinite(in[i]))
      throw InputError("lines row " + std::to_string(i + 1) + ": the wavenumber or intensity is not a finite number");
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

PYBIND11_MODULE(_core, m) {
  m.doc() = "Compiled part of the qvcalc package (see the package's documentation).";
  // The digits of the programs whatever OpenBLAS's thread count or the work that ran
  // before in the process (a fit, for one); the module's parallelism is `jobs`.
  levels::use_one_blas_thread();

  py::register_exception<InputError>(m, "InputError", PyExc_ValueError).doc() =
      "Bad input: the message is the one the programs print after their name.";

  PYBIND11_NUMPY_DTYPE(LevelRecord, state, J, Ka, Kc, energy);
  PYBIND11_NUMPY_DTYPE(LineRecord, state, J_up, Ka_up, Kc_up, J_low, Ka_low, Kc_low, wavenumber,
                       intensity, E_low, E_up, moment2, weight);

  py::class_<Setup> cls(m, "Setup", R"(The inputs of one working directory.

The configuration "zrnconf.qv5", the ground-state and upper-state constants, the band
header and the band moments, as qvcalc and qvband read them. Made by qvcalc.load();
with_upper() and with_ground() make a setup with other constants. Setups are
independent: calculations of two setups, alternately or on two threads, never see
each other's constants.)");
  cls.def_property_readonly("workdir", [](const Setup& s) { return s.workdir; },
                             "Absolute path of the directory the setup was read from.")
      .def_property_readonly("upper", [](const Setup& s) { return copy_array(s.upper); },
                             "Upper-state constants (cm-1), a writable copy in the layout of the "
                             "upper-state file: constant i of state v at i*states + v - 1, then "
                             "numb_res constants per pair of states (2,1), (3,1), (3,2), ...")
      .def_property_readonly("ground", [](const Setup& s) { return copy_array(s.ground); },
                             "The 33 ground-state constants (cm-1), a writable copy, in the order "
                             "of the ground-state file.")
      .def_property_readonly("moments", [](const Setup& s) {
            const int per_band = s.symtype == 1 ? 16 : 8;
            py::array_t<float> a({s.nv(), per_band});
            for (int v = 0; v < s.nv(); ++v)
              for (int i = 0; i < per_band; ++i) a.mutable_at(v, i) = s.moments[qv::kSlotsPerBand * v + i];
            return a;
          },
          "Band moments (debye), one row per upper state: 8 values, or 16 for molecule type CS.")
      .def_property_readonly("model", [](const Setup& s) { return model_word(s.model); },
                             "Hamiltonian model: 'Watson', 'Pade-Borel' or 'G-functions'.")
      .def_property_readonly("states", [](const Setup& s) { return s.nv(); },
                             "Number of upper vibrational states (counted from 1).")
      .def_property_readonly("nva", [](const Setup& s) { return s.nva; }, "Number of a-states.")
      .def_property_readonly("nvb", [](const Setup& s) { return s.nvb; },
                             "Number of b-states (states 1..nvb).")
      .def_property_readonly("numb_diag", [](const Setup& s) { return s.numb_diag; },
                             "Constants per upper state.")
      .def_property_readonly("numb_res", [](const Setup& s) { return s.numb_res; },
                             "Coupling constants per pair of upper states.")
      .def_property_readonly("molecule_type", [](const Setup& s) { return s.molecule; },
                             "Molecule symmetry type of the configuration ('C2v' or 'CS').")
      .def_property_readonly("temperature", [](const Setup& s) { return s.t; },
                             "Temperature of the band file, K.")
      .def_property_readonly("partition_sum", [](const Setup& s) { return s.stsum; },
                             "Partition sum of the band file.")
      .def_property_readonly("weights", [](const Setup& s) { return py::make_tuple(s.gt, s.gt1); },
                             "Statistical weights (even, odd |tau| of the lower level).")
      .def_property_readonly("min_intensity", [](const Setup& s) { return s.mins; },
                             "Smallest intensity kept, cm-2 atm-1 (configuration line 15).")
      .def_property_readonly("j_range", [](const Setup& s) -> py::object {
            if (!s.j_given) return py::none();
            return py::make_tuple(s.jfirst, s.jlast);
          },
          "J range of configuration line 14 as (first, last), None when the line holds none.")
      .def_property_readonly("files", [](const Setup& s) {
            py::dict d;
            d["upper"] = s.names[2];
            d["ground"] = s.names[3];
            d["band"] = s.names[4];
            return d;
          },
          "The parameter and band files the configuration names.")
      .def("with_upper", [](const Setup& s, py::array_t<double, py::array::c_style | py::array::forcecast> a) {
            Setup n = s;
            n.upper = constants_of(a, s.upper.size(), "with_upper");
            return n;
          },
          py::arg("upper"),
          "A new setup with these upper-state constants (same length and layout as upper).")
      .def("with_ground", [](const Setup& s, py::array_t<double, py::array::c_style | py::array::forcecast> a) {
            Setup n = s;
            n.ground = constants_of(a, s.ground.size(), "with_ground");
            return n;
          },
          py::arg("ground"), "A new setup with these 33 ground-state constants.")
      .def("save", [](const Setup& s, const fs::path& dir) { save(s, dir); }, py::arg("workdir"),
           R"(Writes the setup as a working directory that qvcalc and qvband read.

The configuration and the band file as they were read, the ground- and upper-state
files one value a line (each the shortest decimal that reads back as the same
number). Each file is written whole or not at all. The directory is made when it does
not exist; the directory the setup was read from is refused.)")
      .def("levels", &setup_levels, py::arg("J"), py::arg("precision") = "single",
           py::arg("vectors") = false,
           R"(Every upper level of J, in the order of qvcalc's "levels.dat".

Returns a structured array with the fields state, J, Ka, Kc, energy (cm-1): state 1
first, within a state tau = Ka - Kc ascending. precision="single" runs the engine of
qvcalc and gives the very numbers qvcalc lists; precision="double" runs the
double-precision engine (elements and solver in double, no limit on the number of
levels; it agrees with the single engine to its rounding, about 1e-7 relative). With
vectors=True returns (levels, vectors): vectors[i] is the eigenvector of level i
(float32 for "single", float64 for "double"), its components on the basis of the
level's symmetry block, padded with zeros to the largest block order. Raises
InputError with qvcalc's message when J is negative, when (single) the levels do not
fit qvcalc's level table, or when the solver refuses the constants.)")
      .def("lines", [](const Setup& s, std::optional<std::vector<int>> states,
                       std::optional<std::pair<int, int>> j, std::optional<double> min_intensity,
                       const std::string& precision, std::optional<int> jobs, bool allow_divergent,
                       const py::object& progress) {
            LinesResult r = setup_lines(s, states, j, min_intensity, precision, jobs, allow_divergent, progress);
            if (!r.left_out.empty())
              PyErr_WarnEx(PyExc_UserWarning, (r.left_out + " left out").c_str(), 1);
            const fs::path dir(s.workdir);
            py::list inputs;
            inputs.append(py::make_tuple("the configuration file 'zrnconf.qv5'", (dir / "zrnconf.qv5").string()));
            inputs.append(py::make_tuple("the upper-state parameter file '" + s.names[2] + "'", (dir / s.names[2]).string()));
            inputs.append(py::make_tuple("the ground-state parameter file '" + s.names[3] + "'", (dir / s.names[3]).string()));
            inputs.append(py::make_tuple("the band file '" + s.names[4] + "'", (dir / s.names[4]).string()));
            return py::module_::import("qvcalc").attr("LineList")(r.lines, r.temperature, inputs);
          },
          py::arg("states") = py::none(), py::arg("j") = py::none(),
          py::arg("min_intensity") = py::none(), py::arg("precision") = "single",
          py::arg("jobs") = py::none(), py::arg("allow_divergent") = false, py::arg("progress") = py::none(),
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
file, on levels that do not fit the level table, or on constants the solver refuses.)")
      .def("__repr__", [](const Setup& s) {
        return "<qvcalc.Setup " + s.workdir + ": " + model_word(s.model) + ", " +
               std::to_string(s.nv()) + " upper state" + (s.nv() == 1 ? "" : "s") + ">";
      });

  cls.def("spectrum", &setup_spectrum, py::arg("lines") = py::none(), py::kw_only(),
          py::arg("temperature") = py::none(), py::arg("profile") = "voigt", py::arg("mass") = py::none(),
          py::arg("doppler") = py::none(), py::arg("gamma") = py::none(), py::arg("wing") = 25.0,
          py::arg("quantity") = py::none(), py::arg("pressure") = py::none(), py::arg("mole_fraction") = 1.0,
          py::arg("path") = py::none(), py::arg("range") = py::none(), py::arg("step") = py::none(),
          py::arg("resolution") = py::none(), py::arg("slit") = py::none(), py::arg("force") = false,
          py::arg("jobs") = py::none(),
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
  cls.def("_fit", &setup_fit, py::arg("observations"), py::arg("free"), py::arg("sigma"), py::arg("loss"),
          py::arg("loss_scale"), py::arg("max_iterations"), py::arg("follow"), py::arg("jobs"),
          py::arg("progress"));

  m.def("load", &load, py::arg("workdir") = ".", py::arg("lenient") = false,
        R"(Reads the working directory workdir as qvcalc does and returns a Setup.

The configuration "zrnconf.qv5" and the ground-state, band and upper-state files it
names, with the programs' own readers; the process's working directory is not changed.
Raises InputError with the programs' message on bad input; a missing configuration file
is an error (the configuration program korvi is not started). A value that qvcalc reads
with a warning (a Fortran D exponent, a comma decimal, a word, a file with too few
values) is refused unless lenient=True, which reads the files as qvcalc does.)");

  // The files of a line list: the states named, and the HITRAN fields, by the state file of
  // the setup the lines came from (none for lines without a setup).
  m.def("_csv_text", [](py::array_t<LineRecord, py::array::c_style | py::array::forcecast> a,
                        const std::optional<Setup>& setup) {
    std::vector<band::Line> l = lines_of(a);
    std::vector<std::string> names;
    if (setup)
      names = with_setup(*setup, [](const qv::BandSystem& st) {
        return band::state_names(hitran::configured_state_file(st).states, st.nv);
      });
    py::gil_scoped_release nogil;
    return band::csv_text(l, names);
  });
  m.def("_hitran_text",
        [](py::array_t<LineRecord, py::array::c_style | py::array::forcecast> a, const Setup& setup,
           std::optional<int> molecule, std::optional<int> isotopologue) {
          std::vector<band::Line> l = lines_of(a);
          return with_setup(setup, [&](const qv::BandSystem& st) {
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
        });
  m.def("_write_file", [](const fs::path& path, const std::string& text) {
    py::gil_scoped_release nogil;
    write_whole_file(path, text);
  });
}
