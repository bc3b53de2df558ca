// The state sets of the double-precision level engine for the run state read from the
// configuration and parameter files (read_configuration, read_ground_file,
// read_band_file, read_upper_file): the same levels that qvcalc computes by kwan.
#pragma once

#include "driver/band_system.h"
#include "levels/engine.h"

namespace qv {

// The upper states: model of the configuration, nva and nvb, numb_diag and numb_res of
// the band file, the nxu values of the upper-state file.
levels::StateSet upper_state_set(const BandSystem& st);

// The ground state: one a-state in the Watson model with the ground-state constants
// (x0, numb_diag of its values; positions past the 50 of x0 read as 0), as kwan
// computes the lower levels of the line list; with st.ground_model set, one a-state in
// that model with the ground_constants values of x0.
levels::StateSet ground_state_set(const BandSystem& st);

}  // namespace qv
