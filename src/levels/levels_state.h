// Level-solver state: the working data that kwan, matrk, matelk, iacobk and jacobi
// share during one calculation, as one structure passed to each, and the internal
// functions of the subsystem (declared here for the tests and benchmarks; callers
// outside go through kwan).
#pragma once

#include "levels/assignment.h"
#include "levels/elements.h"
#include "levels/kwan.h"

namespace levels {

// Entries of one state's assignment list. No list can hold more eigenvectors than a
// block has functions, so 200 entries per state always suffice.
constexpr int kList = kComp;

// Work arrays of jacobi: the diagonal at the start of the sweep (b), the sweep's changes
// of the diagonal (z), the running diagonal (d), and the off-diagonal work matrix w with
// room for each element twice, rows of at most kComp + 8 doubles.
struct JacobiWork {
  double b[kComp];
  double z[kComp];
  double d[kComp];
  double w[kComp * (kComp + 8)];
};

// The level-solver state of one calculation: the values that kwan, matrk, matelk and
// iacobk share, and the work arrays of jacobi. Each calculation sets them afresh
// before it reads them. About 1.1 MB, sized for the largest block; allocated on the
// heap and never cleared as a whole, so that only the pages a calculation touches
// become resident (a block of order n touches about 5 n kB).
struct Workspace {
  int model;      // Hamiltonian model of the current calculation: 1, 2 or 3
  int numb_diag;  // constants per state in the current parameter vector
  int numb_res;   // constants per pair of states in it
  double f;       // J(J+1)
  double F[30];   // F[i] = (J(J+1))^i, i = 0..19
  int ma, mb;     // K offset of the a-states / b-states in the current block
  int ga, gb;     // Wang sign of the a-states / b-states in the current block
  int na, nb;     // basis functions per a-state / b-state in the current block
  int n;          // order of the current block matrix

  double a[kComp][kComp];   // block matrix; its diagonal ends as the eigenvalues
  double s[kComp][kComp];   // eigenvectors, one per row
  double d[kComp];          // eigenvalues, in the order of the rows of s
  float c[kComp][kStates];  // c[l][v]: weight of state v (from 0) in eigenvector l
  int dim[kStates];         // functions of each state in the current block
  int nvv[kStates];         // eigenvectors assigned to each state
  int ind[kStates][kList];  // their numbers (rows of s), each state's in ascending energy
  double col[kFuncs];       // eigenvalues of one state, handed to sort
  int nom[kFuncs];          // permutation returned by sort

  JacobiWork jw;  // work arrays of jacobi
};

// Sets ma, ga, mb, gb of ws for symmetry block 1..4 of J.
void set_block(Workspace& ws, int j, int block);

// Element <v,k| H |vs,ks> of the Hamiltonian of J, rounded to float (vs <= v), with the
// model, the parameter counts and the powers of J(J+1) of ws.
float matelk(const Workspace& ws, int nva, int nvb, int v, int k, int vs, int ks, int zi,
             const double* x, int j);

// Builds the matrix of the current block (ma, mb, ga, gb of ws) into a, n, na, nb of ws.
void matrk(Workspace& ws, int nva, int nvb, const double* x, int eigen, int j);

// Diagonalises the current block of ws, assigns its eigenvectors to the states and
// stores them in the rows of the level table that the block owns.
void iacobk(Workspace& ws, int nva, int nvb, double* eteor, float (*svec)[kComp], int eigen,
            int j);

// Cyclic Jacobi method on the n x n upper triangle of a (n <= kComp); eigenvalues on the
// diagonal, eigenvectors as the rows of v when eigen is 1. Returns the number of
// rotations. The first form works in `work`; the second allocates its own (and throws
// qv::Fatal::silent_end(3) when it cannot).
int jacobi(int n, double (*a)[kComp], double (*v)[kComp], int eigen, JacobiWork& work);
int jacobi(int n, double (*a)[kComp], double (*v)[kComp], int eigen);

}  // namespace levels
