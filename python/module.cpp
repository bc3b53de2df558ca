// qvcalc._core: the level and line-list calculations of the suite for Python, with
// results as numpy arrays. The module's one error type and its class Setup are made
// here; each subject registers its own functions (setup.cpp, levels.cpp, lines.cpp,
// fit.cpp, spectrum.cpp, hitran.cpp, peaks.cpp; common.h has what they share).
#include <pybind11/pybind11.h>

#include "common.h"
#include "levels/engine.h"

namespace py = pybind11;
using qvpy::InputError;
using qvpy::Setup;

PYBIND11_MODULE(_core, m) {
  m.doc() = "Compiled part of the qvcalc package (see the package's documentation).";
  // The digits of the programs whatever OpenBLAS's thread count or the work that ran
  // before in the process (a fit, for one); the module's parallelism is `jobs`.
  levels::use_one_blas_thread();

  py::register_exception<InputError>(m, "InputError", PyExc_ValueError).doc() =
      "Bad input: the message is the one the programs print after their name.";

  py::class_<Setup> cls(m, "Setup", R"(The inputs of one working directory.

The configuration "zrnconf.qv5", the ground-state and upper-state constants, the band
header and the band moments, as qvcalc and qvband read them. Made by qvcalc.load();
with_upper() and with_ground() make a setup with other constants. Setups are
independent: calculations of two setups, alternately or on two threads, never see
each other's constants.)");
  qvpy::register_setup(m, cls);
  qvpy::register_levels(m, cls);
  qvpy::register_lines(m, cls);
  qvpy::register_spectrum(m, cls);
  qvpy::register_fit(m, cls);
  qvpy::register_hitran(m, cls);
  qvpy::register_peaks(m);
}
