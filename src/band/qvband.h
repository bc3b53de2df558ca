// The qvband program: the line list of a whole band system in one run.
#pragma once

namespace band {

// The whole run of qvband for the command line (argc, argv); returns the exit status.
int qvband_main(int argc, char** argv);

}  // namespace band
