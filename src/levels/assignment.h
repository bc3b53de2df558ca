// The assignment of the eigenvectors of one symmetry block to vibrational states and
// labels, shared by both level engines: the weight of each state in each eigenvector, a
// first pass that gives each eigenvector to the state of largest weight, a balancing that
// gives each state as many eigenvectors as it has basis functions in the block, and the
// order of each state's eigenvectors by energy, which makes the labels: the i-th lowest
// level of a state in a block is the i-th tau of that block.
//
// Templated on the real type of the weights: the single-precision engine compares float
// weights, the double-precision engine double ones; the comparisons, their order and the
// tie rules are the same. Every list lives in storage of the caller's (the fixed tables of
// the single engine, vectors of the double one); nothing here allocates.
#pragma once

#include <cstddef>

namespace levels {

// The lists of one block's assignment: state v (from 0) holds count[v] eigenvectors,
// their numbers (from 0, columns of the solver's output) in entry[v * capacity + k],
// k = 0..count[v] - 1.
struct StateLists {
  int* count;            // nv counts
  int* entry;            // nv * capacity numbers
  std::size_t capacity;  // room of each list; at least the block's order
  int* of(int v) const { return entry + static_cast<std::size_t>(v) * capacity; }
};

// Weight of state v in eigenvector l: the sum of the squares of the eigenvector's
// components on the state's functions, the dim[v] consecutive components after those of
// states 0..v-1, summed in double and rounded to Real once. Eigenvector l is
// vectors[l * vector_stride + p], p = 0..n-1 (n = dim[0] + ... + dim[nv-1]); the weight goes
// to weight[l * weight_stride + v].
template <typename Real>
void state_weights(int n, int nv, const int* dim, const double* vectors, std::size_t vector_stride,
                   Real* weight, std::size_t weight_stride);

// Assigns the n eigenvectors of a block to the nv states with dim[v] functions each
// (dim[0] + ... + dim[nv-1] = n), from the weights of state_weights (row l at
// weight + l * weight_stride):
//  - first pass: eigenvector l, in ascending l, is appended to the list of the state of
//    largest weight, the lowest numbered among equal weights (state 0 when no weight
//    compares larger than -1, as NaN weights do not);
//  - balancing: states in ascending v; while state v holds fewer than dim[v] eigenvectors,
//    it takes, from the states holding more than their dim, the entry with the largest
//    weight on v (the first found among equal weights, states in ascending order and each
//    list in its order; the first entry of the first such state when no weight compares
//    larger than -1), appends it and removes it from its list, keeping the rest in order.
// On return every list holds dim[v] entries. lists.capacity must be at least n.
template <typename Real>
void assign_to_states(int n, int nv, const int* dim, const Real* weight, std::size_t weight_stride,
                      StateLists lists);

// Orders each state's list by ascending energy[entry], with sort (the order of equal
// energies is sort's, not their list order). col and nom: scratch of at least the
// longest list.
void order_by_energy(int nv, const double* energy, StateLists lists, double* col, int* nom);

// Labels of a state's levels in a block: its functions there have K offset m (0, 1 or 2)
// and Wang sign wang; its i-th lowest level (from 0) is the one of tau = Ka - Kc with
// tau + J = first_tau_row(m, wang) + 4 i.
inline int first_tau_row(int m, int wang) { return m == 2 ? 0 : m == 0 ? 3 : wang == -1 ? 1 : 2; }

// Ascending diminishing-gap insertion sort of a[0..n-1] (gaps n/2, n/4, ..., 1; a value
// moves past another only when strictly smaller, but the gaps can carry one of two equal
// values past the other); nom[i] is the position (from 1) that the value now in place i
// held before.
void sort(int n, double* a, int* nom);

}  // namespace levels
