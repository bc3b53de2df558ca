// Transition moments: rotational matrix elements of the transition-moment operator
// and the squared transition moment between a ground-state level and an upper level.
#pragma once

namespace moments {

// Element <j, k | mu | jsh, ksh> of the band of upper state v between symmetric-top
// functions (k, ksh signed). d is the band moment table (16 floats per band); Type -1
// selects the second eight parameters of the band, any other value the first eight.
// SymType 1 (molecule type "CS") switches on both parts of the operator for every state;
// with 0 a b-state has only the even-Delta-k part and an a-state only the odd part.
float mel(int j, int k, int v, int jsh, int ksh, const float* d, int nvb, int Type, int SymType);

// The same element between the Wang functions (j, k, ga) and (jsh, ksh, gash),
// k, ksh >= 0, ga, gash = +1 or -1.
float mwang(int j, int k, int ga, int v, int jsh, int ksh, int gash, const float* d,
            int nvb, int Type, int SymType);

// Squared transition moment between the lower level (j, tay) with eigenvector c0 and
// the upper level (jsh, taysh) of state vsh with eigenvector c; 0 for a pair that the
// band selection rule forbids.
float dipm(int j, int tay, int jsh, int taysh, int vsh, int nva, int nvb, const float* c0,
           const float* c, const float* d, int SymType);

}  // namespace moments
