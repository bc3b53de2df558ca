// The qvspec program: absorption-coefficient, absorbance and transmittance spectra of a
// band system's lines on a wavenumber grid.
#pragma once

namespace spectrum {

// The whole run of qvspec for the command line (argc, argv); returns the exit status:
// 0 on success, 1 on bad input or an output that cannot be written (a message
// "qvspec: ..." on stderr, no file written), 3 when the eigen solver cannot allocate its
// work storage.
int qvspec_main(int argc, char** argv);

}  // namespace spectrum
