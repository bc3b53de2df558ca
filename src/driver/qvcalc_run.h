// The qvcalc run: command line, configuration, parameter files, upper levels (cache or
// calculation), level listing and line list. The functions work on the run state
// (runstate.h), passed to each, and are called in this order by qvcalc_run.
#pragma once

#include <cstdio>
#include <string>

#include "driver/readers.h"
#include "driver/runstate.h"
#include "error/fatal.h"

namespace qv {

// The whole run of qvcalc for the command line (argc, argv). Returns after a complete
// run (exit status 0); throws Fatal for every end the README lists: a silent status 1
// for fewer than two arguments (the main prints the usage line), status 1 with a
// message for bad input, a silent status 3 when the eigen solver has no memory.
void qvcalc_run(int argc, char** argv);

// Reads "$calc.dat" into j_old, eu and svecu; true when it holds a whole table of
// J = ju whose nv(2ju + 1) levels have finite energies and eigenvectors.
bool read_cache(RunState& st);
// Upper level table of J = ju, from "$calc.dat" or computed (and the cache rewritten).
void upper_levels(RunState& st);
// The text of "levels.dat", every upper level of J, into f.
void write_levels_listing(RunState& st, std::FILE* f);
// The texts of "dif.tmp" and "calc.res" into dif and res, and the progress lines of upper
// state Iv on standard output; returns the number of lines written whose intensity is not
// finite (an overflow: a diverging series, or band moments too large).
int line_list(RunState& st, std::FILE* dif, std::FILE* res);

}  // namespace qv
