// The sort of the level assignment: both level engines order each state's levels of a
// block with it, so that equal energies come out in the same order.
#pragma once

namespace levels {

// Ascending diminishing-gap insertion sort of a[0..n-1]; nom[i] is the position
// (from 1) that the value now in place i held before.
void sort(int n, double* a, int* nom);

}  // namespace levels
