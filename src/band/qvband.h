// The qvband program: the line list of a whole band system in one run.
#pragma once

#include "error/fatal.h"

namespace band {

// The whole run of qvband for the command line (argc, argv); returns the exit status of
// a run that ends normally (0). Every other end is thrown: qv::Fatal with the status and
// message the README lists (1 for bad input or an output that cannot be written),
// std::bad_alloc when the level calculation finds no memory (status 3).
int qvband_run(int argc, char** argv);

}  // namespace band
