// The qvspec program: absorption-coefficient, absorbance and transmittance spectra of a
// band system's lines on a wavenumber grid.
#pragma once

#include "error/fatal.h"

namespace spectrum {

// The whole run of qvspec for the command line (argc, argv); returns the exit status of
// a run that ends normally (0). Every other end is thrown as qv::Fatal, which the main
// turns into its status and message: 1 on bad input or an output that cannot be written
// (a message "qvspec: ..." on stderr, no file written), 3 when the eigen solver cannot
// allocate its work storage.
int qvspec_run(int argc, char** argv);

}  // namespace spectrum
