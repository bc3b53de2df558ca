// The band system of qvassign's working directory, read once, and the predicted lines of
// chosen states and J from it or from fitted constants.
#pragma once

#include <string>
#include <vector>

#include "band/band.h"
#include "driver/band_system.h"
#include "fit/constants.h"
#include "fit/fit.h"

namespace serve {

struct Workspace {
  qv::BandSystem system;  // as qvfit reads it (tables sized from the band file)
  fit::Layout layout;
  int jfirst = 0, jlast = 10;  // configuration line 14, or 0..10 when it holds no range
  // The observation file: configuration line 6, or "qvassign.lin" when it names none;
  // as configured (relative to the directory) and as opened.
  std::string observation_name, observation_path;
};

// Reads the configuration "zrnconf.qv5" of `directory` ("" for the process's working
// directory) and the parameter and band files it names, as qvfit does (strictly, or as
// qvcalc reads them when `lenient`), printing nothing. Throws qv::Fatal on bad input and
// when the directory holds no configuration (korvi is never started).
Workspace read_workspace(const std::string& directory, bool lenient);

// The model of the files' constants as qvfit makes it (fit::model_of: the two level
// calculations and the band's moments, temperature and partition sum).
fit::Model files_model(const Workspace& w);

// Lines of upper states `states` (each in 1..nv, ascending, none twice) and upper J
// jfirst..jlast from the double-precision engine, at least the configuration's smallest
// intensity, on `jobs` threads (0: the cores); divergent levels and lines are left out.
// With `fitted`, the values of its free constants replace those of the files (the fit's
// layout must be this workspace's). Throws qv::Fatal when a state is not in the band
// file, the range is backwards or starts below 0, or the levels of jlast cannot be
// computed.
band::Result predict(const Workspace& w, const std::vector<int>& states, int jfirst, int jlast,
                     int jobs, const fit::FitResult* fitted);

}  // namespace serve
