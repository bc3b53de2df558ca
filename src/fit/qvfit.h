// The qvfit program: a least-squares fit of the constants in the working directory of
// qvcalc to observed term values and lines.
#pragma once

#include "error/fatal.h"

namespace fit {

// The whole run of qvfit for the command line (argc, argv); returns the exit status of a
// run that ends with constants written: 0 converged, 2 no convergence or divergence (the
// best constants so far written, with a warning in the report). Bad input or a file that
// cannot be written (nothing written) is thrown as qv::Fatal, status 1, for the main.
int qvfit_run(int argc, char** argv);

}  // namespace fit
