// The qvfit program: a least-squares fit of the constants in the working directory of
// qvcalc to observed term values and lines.
#pragma once

namespace fit {

// The whole run of qvfit for the command line (argc, argv); returns the exit status:
// 0 converged, 1 bad input or a file that cannot be written (nothing written), 2 no
// convergence or divergence (the best constants so far written, with a warning in the
// report).
int qvfit_main(int argc, char** argv);

}  // namespace fit
