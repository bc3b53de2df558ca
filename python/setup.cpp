// Setups: a working directory read into a Setup, its arrays, new setups with other
// constants, and a setup saved as a working directory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "band/options.h"
#include "cli/outputs.h"
#include "common.h"
#include "driver/readers.h"

namespace qvpy {

namespace fs = std::filesystem;

// A band system filled from a setup.
void install(const Setup& s, qv::BandSystem& st) {
  // The texts fit the fixed arrays of st because capture took them from arrays of the same kind;
  // strcpy checks no length, so a new way to set names or molecule has to bound them first.
  for (int i = 0; i < qv::kNames; ++i) std::strcpy(st.name[i], s.names[i].c_str());
  st.iatr = s.iatr;
  st.model = s.model;
  std::strcpy(st.TYPE_MOLECULE, s.molecule.c_str());
  st.mins = s.mins;
  st.SymType = s.symtype;
  st.nva = s.nva;
  st.nvb = s.nvb;
  // capture stores no nv: the Setup works it out from its own fields, so it has to be copied here
  // for the code that reads st.nv.
  st.nv = s.nv();
  st.numb_diag = s.numb_diag;
  st.numb_res = s.numb_res;
  st.stsum = s.stsum;
  st.gt = s.gt;
  st.gt1 = s.gt1;
  st.t = s.t;
  st.s0 = s.s0;
  // x0 is not resized, so the copy relies on ground having at most the length capture gave it
  // (kX0Read); constants_of holds with_ground to that length.
  std::copy(s.ground.begin(), s.ground.end(), st.x0);
  // xu only grows: a table that is already longer keeps its size and whatever lies past the copied
  // values, and nxu below says how many of them count.
  if (st.xu.size() < s.upper.size()) st.xu.resize(s.upper.size(), 0.0);
  std::copy(s.upper.begin(), s.upper.end(), st.xu.begin());
  st.nxu = static_cast<int>(s.upper.size());
  // Grown by the same rule as xu, but with no count beside it: the part in use follows from nv, at
  // kSlotsPerBand values a state.
  if (st.dimom.size() < s.moments.size()) st.dimom.resize(s.moments.size(), 0.0f);
  std::copy(s.moments.begin(), s.moments.end(), st.dimom.begin());
  st.directory = s.workdir;  // the state file of configuration line 7 is read from there
}

namespace {

// A setup of the band system just read, with the configuration lines qvcalc does not use.
Setup capture(const qv::BandSystem& st, const qv::ConfigRest& rest) {
  Setup s;
  for (int i = 0; i < qv::kNames; ++i) s.names[i] = st.name[i];
  s.iatr = st.iatr;
  s.model = st.model;
  s.molecule = st.TYPE_MOLECULE;
  s.mins = st.mins;
  s.symtype = st.SymType;
  // When this returns false, jfirst and jlast hold no range to use; j_given records that, and the
  // j_range property then answers None.
  s.j_given = qv::config_j_range(rest, s.jfirst, s.jlast);
  // install does not put these lines back into a BandSystem; code that needs them, such as the
  // spectrum, reads them from the Setup.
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
  // Only the first nxu values of xu are constants of the setup. The length taken here is also the
  // one with_upper demands of a replacement.
  s.upper.assign(st.xu.begin(), st.xu.begin() + st.nxu);
  // The cast comes before the product, so that the offset is computed in the width of a pointer
  // difference and not in int.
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
  // The path is made absolute and its links resolved once, here, so that the Setup still finds its
  // files after the process has changed directory.
  const fs::path dir = fs::weakly_canonical(fs::absolute(workdir, ec), ec);
  if (ec || !fs::is_directory(dir, ec))
    throw InputError("the working directory '" + workdir.string() + "' does not exist");
  qv::Reading reading;
  reading.strict = !lenient;
  reading.lenient_hint = "; give lenient=True to read the files as qvcalc does";
  // Held by pointer so that it can be declared outside the try block, be filled inside it and
  // still be const for the steps that follow.
  std::unique_ptr<const qv::BandSystem> st;
  try {
    st = std::make_unique<const qv::BandSystem>(qv::read_band_system(
        dir.string(), qv::TableSize::fixed, reading, qv::MissingConfiguration::refuse));
  } catch (const qv::Fatal& e) {
    // The readers report bad input as qv::Fatal; it is turned into InputError with the same
    // message, the exception that the Python functions document.
    throw InputError(e.what());
  }
  Setup s = capture(*st, st->rest);
  s.workdir = dir.string();
  // The raw text of the configuration and the band file is kept beside the parsed values, because
  // save writes these two back as they were read. The parameter files need no text: parameter_text
  // makes them from the numbers.
  if (!qv::read_whole_file((dir / "zrnconf.qv5").c_str(), s.config_text) ||
      !qv::read_whole_file(qv::path_in(*st, st->name[4]).c_str(), s.band_text))
    throw InputError("cannot read the working directory '" + workdir.string() + "' again");
  return s;
}

// ---- files ---------------------------------------------------------------------------

// A parameter file: one value a line, each the shortest decimal that reads back as the
// same double.
std::string parameter_text(const std::vector<double>& values) {
  std::string out;
  // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308, so
  // the conversion cannot run out of room and its error code is not looked at.
  char buf[64];
  for (double v : values) {
    // Without a format argument to_chars takes the shorter of fixed and scientific notation,
    // whatever the locale: 0.1 gives "0.1" and 100000 gives "1e+05".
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

// The files of a working directory, in the order they are written: the configuration,
// the band file, the ground-state and the upper-state parameter files.
struct WorkingFile {
  std::string what;  // "the band file 'band.dat'"
  std::string name;  // as the configuration names it
};
// save pairs this list with its texts by position, so a change of the order or a new entry has to
// be made in both places. setup_inputs builds its paths from the same list.
std::vector<WorkingFile> working_files(const Setup& s) {
  return {{"the configuration file 'zrnconf.qv5'", "zrnconf.qv5"},
          {"the band file '" + s.names[4] + "'", s.names[4]},
          {"the ground-state parameter file '" + s.names[3] + "'", s.names[3]},
          {"the upper-state parameter file '" + s.names[2] + "'", s.names[2]}};
}

// Names, directories and existing files are checked before any output is opened, so that these
// refusals leave the target as it was. The four files then go through one OutputSet and take their
// places together at commit.
void save(const Setup& s, const fs::path& workdir, bool overwrite) {
  // Entries 2, 3 and 4 are the upper-state, ground-state and band file names, which come from the
  // configuration; the configuration's own name is fixed and needs no check.
  for (int entry : {2, 3, 4}) check_plain_name(s.names[entry], entry);
  std::error_code ec;
  if (!fs::exists(workdir, ec))
    throw InputError("the working directory '" + workdir.string() +
                     "' does not exist; make it first");
  if (!fs::is_directory(workdir, ec))
    throw InputError("'" + workdir.string() + "' is not a directory");
  // equivalent compares the directories themselves and not their spelling, so a relative path or a
  // link to the setup's directory is recognised. If the original directory is gone the answer is
  // false and the save goes on.
  if (fs::equivalent(workdir, s.workdir, ec))
    throw InputError("the setup was read from '" + workdir.string() +
                     "'; it is saved into another directory, never over its own files");
  const std::vector<WorkingFile> files = working_files(s);
  // texts[i] is the content of files[i]: configuration, band file, ground state, upper state.
  const std::string texts[] = {s.config_text, s.band_text, parameter_text(s.ground),
                               parameter_text(s.upper)};
  if (!overwrite)
    for (const WorkingFile& f : files) {
      const fs::path path = workdir / f.name;
      // symlink_status does not follow a link, so a link whose target is missing still counts as
      // an existing file. Any status but not_found refuses, including one that could not be
      // determined.
      if (fs::symlink_status(path, ec).type() != fs::file_type::not_found)
        throw InputError("'" + path.string() + "' exists; give overwrite=True to replace it");
    }
  // From here to the end no Python object may be touched. The lock is taken back when nogil is
  // destroyed, on a normal return and on a throw alike.
  py::gil_scoped_release nogil;
  try {
    cli::OutputSet out;
    // The setup's own files are registered as inputs before an output is opened. The directory
    // test above does not see a single file of the target that is a link to one of them.
    for (const auto& in : setup_inputs(s)) out.add_input(in.first, in.second);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string path = (workdir / files[i].name).string();
      out.open("'" + path + "'", path, cli::PathFrom::command_line,
               overwrite ? cli::Existing::replace : cli::Existing::keep)
          .write(texts[i]);
    }
    // Until this call the files stand beside their places; an error on the third file, say, leaves
    // none of the four moved.
    out.commit();
  } catch (const qv::Fatal& e) {
    throw InputError(e.what());
  }
}

// "(4, 4)": the shape of an array as numpy writes it.
std::string shape_text(const py::array& a) {
  std::string out = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) out += (i ? ", " : "") + std::to_string(a.shape(i));
  // One dimension takes numpy's trailing comma: 33 values give "(33,)", a 4 by 4 array "(4, 4)"
  // and a scalar "()".
  return out + (a.ndim() == 1 ? ",)" : ")");
}

// The values of a one-dimensional array of exactly `count` finite numbers.
std::vector<double> constants_of(py::array_t<double, py::array::c_style | py::array::forcecast> a,
                                 std::size_t count, const char* what) {
  // pybind11 has already converted the argument to contiguous doubles, so lists and integer arrays
  // get this far. The dimension is tested as well as the size: a 3 by 11 array holds 33 values but
  // is refused.
  if (a.ndim() != 1 || static_cast<std::size_t>(a.size()) != count)
    throw InputError(std::string(what) + ": expected " + std::to_string(count) +
                     " values in a one-dimensional array, got shape " + shape_text(a));
  std::vector<double> v(a.data(), a.data() + a.size());
  // NaN and both infinities are refused, with the position counted from 1: a bad v[0] is reported
  // as value 1.
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i]))
      throw InputError(std::string(what) + ": value " + std::to_string(i + 1) +
                       " is not a finite number");
  return v;
}

// Model 2 gives "Pade-Borel"; a number outside 1 to 3 gives "unknown" and no error.
std::string model_word(int model) { return band::model_name(model); }

}  // namespace

// Pairs of description and path, such as "the band file 'band.dat' of the setup" with its absolute
// path. They are registered with an OutputSet so that an output is not written over a file the
// setup came from.
Inputs setup_inputs(const Setup& s) {
  Inputs out;
  for (const WorkingFile& f : working_files(s))
    out.emplace_back(f.what + " of the setup", (fs::path(s.workdir) / f.name).string());
  return out;
}

// The one-file counterpart of save. The text has to be complete beforehand, since the interpreter
// lock is released for the whole of the writing.
void write_output(const fs::path& path, const std::string& text, const Inputs& inputs) {
  py::gil_scoped_release nogil;
  try {
    cli::OutputSet out;
    for (const auto& in : inputs) out.add_input(in.first, in.second);
    out.open("'" + path.string() + "'", path.string()).write(text);
    out.commit();
  } catch (const qv::Fatal& e) {
    throw InputError(e.what());
  }
}

// Builds the error and leaves the throw to the caller. An example: "spectrum: wing = [1] is a
// list; expected a number or a text NUMBERhw".
InputError wrong_type(const std::string& function, const std::string& argument,
                      const py::handle& value, const std::string& expected) {
  std::string shown = py::repr(value);
  // A long value is cut to 37 bytes and three dots, 40 in all, so that a large array does not
  // flood the message.
  if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
  const std::string type = py::str(py::type::handle_of(value).attr("__name__"));
  const char* article = std::string("aeiou").find(type[0]) != std::string::npos ? "an" : "a";
  return InputError(function + ": " + argument + " = " + shown + " is " + article + " " + type +
                    "; expected " + expected);
}

// Tests only that the object can be called, without calling it, so that a wrong argument can be
// reported before the work starts. None stands for no progress reports.
void check_progress(const std::string& function, const py::object& progress) {
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw wrong_type(function, "progress", progress, "a callable or None");
}

// Properties are read-only and arrays are handed out as copies, so Python code cannot alter a
// Setup in place. Other constants come in through with_upper and with_ground, which keep the
// lengths that install relies on.
void register_setup(py::module_& m, py::class_<Setup>& cls) {
  cls.def_property_readonly(
         "workdir", [](const Setup& s) { return s.workdir; },
         "Absolute path of the directory the setup was read from.")
      .def_property_readonly(
          "upper", [](const Setup& s) { return copy_array(s.upper); },
          "Upper-state constants (cm-1), a writable copy in the layout of the "
          "upper-state file: constant i of state v at i*states + v - 1, then "
          "numb_res constants per pair of states (2,1), (3,1), (3,2), ...")
      .def_property_readonly(
          "ground", [](const Setup& s) { return copy_array(s.ground); },
          "The 33 ground-state constants (cm-1), a writable copy, in the order "
          "of the ground-state file.")
      .def_property_readonly(
          "moments",
          [](const Setup& s) {
            // The number of columns depends on the symmetry type, but the stored stride does not:
            // row v starts at kSlotsPerBand * v in either case, and slots past per_band are left
            // out.
            const int per_band = s.symtype == 1 ? 16 : 8;
            py::array_t<float> a({s.nv(), per_band});
            for (int v = 0; v < s.nv(); ++v)
              for (int i = 0; i < per_band; ++i)
                a.mutable_at(v, i) = s.moments[qv::kSlotsPerBand * v + i];
            return a;
          },
          "Band moments (debye), one row per upper state: 8 values, or 16 for molecule type CS.")
      .def_property_readonly(
          "model", [](const Setup& s) { return model_word(s.model); },
          "Hamiltonian model: 'Watson', 'Pade-Borel' or 'G-functions'.")
      .def_property_readonly(
          "states", [](const Setup& s) { return s.nv(); },
          "Number of upper vibrational states (counted from 1).")
      .def_property_readonly(
          "nva", [](const Setup& s) { return s.nva; }, "Number of a-states.")
      .def_property_readonly(
          "nvb", [](const Setup& s) { return s.nvb; }, "Number of b-states (states 1..nvb).")
      .def_property_readonly(
          "numb_diag", [](const Setup& s) { return s.numb_diag; }, "Constants per upper state.")
      .def_property_readonly(
          "numb_res", [](const Setup& s) { return s.numb_res; },
          "Coupling constants per pair of upper states.")
      .def_property_readonly(
          "molecule_type", [](const Setup& s) { return s.molecule; },
          "Molecule symmetry type of the configuration ('C2v' or 'CS').")
      .def_property_readonly(
          "temperature", [](const Setup& s) { return s.t; }, "Temperature of the band file, K.")
      .def_property_readonly(
          "partition_sum", [](const Setup& s) { return s.stsum; },
          "Partition sum of the band file.")
      .def_property_readonly(
          "weights", [](const Setup& s) { return py::make_tuple(s.gt, s.gt1); },
          "Statistical weights (even, odd |tau| of the lower level).")
      .def_property_readonly(
          "min_intensity", [](const Setup& s) { return s.mins; },
          "Smallest intensity kept, cm-2 atm-1 (configuration line 15).")
      .def_property_readonly(
          "j_range",
          [](const Setup& s) -> py::object {
            if (!s.j_given) return py::none();
            return py::make_tuple(s.jfirst, s.jlast);
          },
          "J range of configuration line 14 as (first, last), None when the line holds none.")
      .def_property_readonly(
          "files",
          [](const Setup& s) {
            py::dict d;
            d["upper"] = s.names[2];
            d["ground"] = s.names[3];
            d["band"] = s.names[4];
            return d;
          },
          "The parameter and band files the configuration names.")
      .def(
          "with_upper",
          [](const Setup& s, py::array_t<double, py::array::c_style | py::array::forcecast> a) {
            // The whole setup is copied, with its directory and file texts, and only the constants
            // are replaced. On a wrong length or value the copy is dropped and the original stays
            // as it was.
            Setup n = s;
            n.upper = constants_of(a, s.upper.size(), "with_upper");
            return n;
          },
          py::arg("upper"),
          "A new setup with these upper-state constants (same length and layout as upper).")
      .def(
          "with_ground",
          [](const Setup& s, py::array_t<double, py::array::c_style | py::array::forcecast> a) {
            Setup n = s;
            n.ground = constants_of(a, s.ground.size(), "with_ground");
            return n;
          },
          py::arg("ground"), "A new setup with these 33 ground-state constants.")
      .def("save", &save, py::arg("workdir"), py::arg("overwrite") = false,
           R"(Writes the setup as a working directory that qvcalc and qvband read.

The configuration and the band file as they were read, the ground- and upper-state
files one value a line (each the shortest decimal that reads back as the same
number). The directory must exist (it is not made); a file of the working directory
that is already there is refused unless overwrite=True, which replaces it. The files
are written beside their places and moved there together once all are whole; the
directory the setup was read from, and any file of it (through links too), are
refused. Raises InputError with the reason.)")
      .def("__repr__", [](const Setup& s) {
        // Reads like "<qvcalc.Setup /data/run: Watson, 3 upper states>", with the singular for one
        // state.
        return "<qvcalc.Setup " + s.workdir + ": " + model_word(s.model) + ", " +
               std::to_string(s.nv()) + " upper state" + (s.nv() == 1 ? "" : "s") + ">";
      });

  // The default "." is resolved at each call, so it means the directory the process stands in at
  // that moment.
  m.def("load", &load, py::arg("workdir") = ".", py::arg("lenient") = false,
        R"(Reads the working directory workdir as qvcalc does and returns a Setup.

The configuration "zrnconf.qv5" and the ground-state, band and upper-state files it
names, with the programs' own readers; the process's working directory is not changed.
Raises InputError with the programs' message on bad input; a missing configuration file
is an error (the configuration program korvi is not started). A value that qvcalc reads
with a warning (a Fortran D exponent, a comma decimal, a word, a file with too few
values) is refused unless lenient=True, which reads the files as qvcalc does.)");
}

}  // namespace qvpy
