// Level-solver state: the module-wide working data that kwan, matrk, matelk and
// iacobk share during one calculation, and the internal functions of the subsystem
// (declared here for the tests and benchmarks; callers outside go through kwan).
// Each thread has its own copy of the state (about 4 MB), so that calculations on
// different threads never meet; on one thread one calculation runs at a time.
#pragma once

#include "levels/elements.h"
#include "levels/kwan.h"
#include "levels/sort.h"

namespace levels {

// Entries of one state's assignment list. No list can hold more eigenvectors than a
// block has functions, so 200 entries per state always suffice.
constexpr int kList = kComp;

extern thread_local int model;      // Hamiltonian model of the current calculation: 1, 2 or 3
extern thread_local int numb_diag;  // constants per state in the current parameter vector
extern thread_local int numb_res;   // constants per pair of states in it
extern thread_local double f;       // J(J+1)
extern thread_local double F[30];   // F[i] = (J(J+1))^i, i = 0..19
extern thread_local int ma, mb;     // K offset of the a-states / b-states in the current block
extern thread_local int ga, gb;     // Wang sign of the a-states / b-states in the current block
extern thread_local int na, nb;     // basis functions per a-state / b-state in the current block
extern thread_local int n;          // order of the current block matrix

extern thread_local double a[kComp][kComp];   // block matrix; its diagonal ends as the eigenvalues
extern thread_local double s[kComp][kComp];   // eigenvectors, one per row
extern thread_local float a1[kComp][kComp];   // single-precision copy of the unordered eigenvectors
extern thread_local double d[kComp];          // eigenvalues, first unordered, then ordered
extern thread_local float c[kRows][kStates];  // c[l][v]: weight of state v (from 0) in eigenvector l
extern thread_local int dim[kStates];         // functions of each state in the current block
extern thread_local int nvv[kStates];         // eigenvectors currently assigned to each state
extern thread_local float vect1[kStates][kList][kStates];  // weights of each assigned eigenvector
extern thread_local double lev[kStates][kList];            // eigenvalue of each assigned eigenvector
extern thread_local int ind[kStates][kList];               // its number, counted from 1
extern thread_local double col[kFuncs];       // eigenvalues of one state, handed to sort
extern thread_local int nom[kFuncs];          // permutation returned by sort

// Sets ma, ga, mb, gb for symmetry block 1..4 of J.
void set_block(int j, int block);

// Element <v,k| H |vs,ks> of the Hamiltonian of J, rounded to float (vs <= v).
float matelk(int nva, int nvb, int v, int k, int vs, int ks, int zi, const double* x, int j);

// Builds the matrix of the current block (ma, mb, ga, gb) into a, n, na, nb.
void matrk(int nva, int nvb, const double* x, int eigen, int j);

// Diagonalises the current block, assigns its eigenvectors to the states and stores
// them in the rows of the level table that the block owns.
void iacobk(int nva, int nvb, double* eteor, float (*svec)[kComp], int eigen, int j);

// Cyclic Jacobi method on the n x n upper triangle of a; eigenvalues on the diagonal,
// eigenvectors as the rows of v when eigen is 1. Returns the number of rotations.
int jacobi(int n, double (*a)[kComp], double (*v)[kComp], int eigen);

}  // namespace levels
