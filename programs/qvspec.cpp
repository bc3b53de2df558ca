// qvspec: absorption and transmittance spectra of the lines of a band system.
#include "spectrum/qvspec.h"

int main(int argc, char** argv) { return spectrum::qvspec_main(argc, argv); }
