// What every subject of the module qvcalc._core shares: the setup of a working
// directory, the one error type of bad input, calls with the GIL released and progress
// reported to Python from the calculation's threads, and the registration of each
// subject's functions.
//
// A Setup holds everything one working directory defines (configuration, ground- and
// upper-state constants, band header and moments), read by the programs' own readers.
// Each calculation fills a band system of its own from its setup and passes it to the
// driver and the engines, so that two setups used alternately or from two threads never
// see each other's constants. The GIL is released while a calculation runs.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "driver/band_system.h"
#include "error/fatal.h"

namespace qvpy {

namespace py = pybind11;

// Bad input of a call: becomes qvcalc.InputError with the message the programs print
// after their name.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Everything one working directory defines.
struct Setup {
  std::string workdir;                        // absolute path it was read from
  std::string config_text, band_text;         // the two files as read, for save()
  std::array<std::string, qv::kNames> names;  // file-name entries of the configuration
  int iatr = 0, model = 0;
  std::string molecule;
  float mins = 0;
  int symtype = 0;
  bool j_given = false;
  int jfirst = 0, jlast = 0;
  qv::ConfigRest rest;  // the configuration lines qvcalc does not use
  int nva = 0, nvb = 0, numb_diag = 0, numb_res = 0;
  float stsum = 0, gt = 0, gt1 = 0, t = 0, s0 = 0;
  std::vector<double> ground;  // the kX0Read values of the ground-state file
  std::vector<double> upper;   // the nxu values of the upper-state file
  std::vector<float> moments;  // kSlotsPerBand slots per upper state

  int nv() const { return nva + nvb; }
};

// Files that an output must not replace, as pairs of what (in messages: "the band file
// 'band.dat' of the setup") and path.
using Inputs = std::vector<std::pair<std::string, std::string>>;

// The files a setup was read from: the inputs that no output of the module may replace.
Inputs setup_inputs(const Setup& s);

// Writes text to path (relative to the process's working directory) through the output
// set of the programs: beside its place and renamed once whole, a device or FIFO written
// directly, a link followed; an output that is one of the inputs is refused. The GIL is
// released while it writes. Throws InputError with the reason.
void write_output(const std::filesystem::path& path, const std::string& text, const Inputs& inputs);

// A band system filled from a setup.
void install(const Setup& s, qv::BandSystem& st);

// Runs f on a band system of its own loaded with s, with the GIL released; product
// errors become InputError.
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

// A writable one-dimensional copy.
template <class T>
py::array_t<T> copy_array(const std::vector<T>& v) {
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The InputError of an argument that is not of the type it needs, in the words of the
// package's own checks (qvcalc/_arguments.py): "lines: progress = 5 is an int; expected a
// callable or None".
InputError wrong_type(const std::string& function, const std::string& argument,
                      const py::handle& value, const std::string& expected);

// Refuses (wrong_type) a progress argument that is neither None nor callable.
void check_progress(const std::string& function, const py::object& progress);

// True for "double", false for "single"; anything else is refused.
bool is_double(const std::string& precision);

// The registration of each subject's classes, methods and functions on the module m and
// its class Setup.
void register_setup(py::module_& m, py::class_<Setup>& setup);
void register_levels(py::module_& m, py::class_<Setup>& setup);
void register_lines(py::module_& m, py::class_<Setup>& setup);
void register_fit(py::module_& m, py::class_<Setup>& setup);
void register_spectrum(py::module_& m, py::class_<Setup>& setup);
void register_hitran(py::module_& m, py::class_<Setup>& setup);
void register_peaks(py::module_& m);

}  // namespace qvpy
