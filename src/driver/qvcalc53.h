// The qvcalc run: command line, configuration, parameter files, upper levels (cache or
// calculation), level listing and line list.
#pragma once

namespace qv {

// The whole run of qvcalc for the command line (argc, argv); returns the exit status.
int qvcalc_main(int argc, char** argv);

}  // namespace qv
