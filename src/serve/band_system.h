// The band system of qvassign's working directory, read once, and the predicted lines of
// chosen states and J from it or from fitted constants.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "band/band.h"
#include "driver/qvcalc53.h"
#include "driver/runstate.h"
#include "fit/constants.h"
#include "fit/fit.h"

namespace serve {

struct BandSystem {
  std::unique_ptr<qv::RunState> st;  // as qvfit reads it (tables sized from the band file)
  qv::ConfigRest rest;
  fit::Layout layout;
  int jfirst = 0, jlast = 10;    // configuration line 14, or 0..10 when it holds no range
  std::string observation_file;  // configuration line 6, or "qvassign.lin" when empty
};

// Reads the configuration "zrnconf.qv5" of the process's current directory and the
// parameter and band files it names (as qvfit does, printing nothing). Throws qv::Fatal
// on bad input, and when the directory holds no configuration (never starts korvi).
BandSystem read_band_system();

// Lines of upper states `states` (each in 1..nv, ascending, none twice) and upper J
// jfirst..jlast from the double-precision engine, at least the configuration's smallest
// intensity, on `jobs` threads; divergent levels and lines are left out. With `fitted`,
// the values of its free constants replace those of the files (the fit's layout must be
// this system's). Throws qv::Fatal when a state is not in the band file, the range is
// backwards or starts below 0, or the levels of jlast cannot be computed.
band::Result predict(const BandSystem& system, const std::vector<int>& states, int jfirst,
                     int jlast, int jobs, const fit::FitResult* fitted);

}  // namespace serve
