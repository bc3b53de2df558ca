// Double-precision level engine: the Hamiltonian of kwan (Watson's A-reduced
// Hamiltonian in the I^r representation and the Wang basis, Fermi- and Coriolis-type
// couplings, models "Watson", "Pade-Borel" and "G-functions") with its elements kept in
// double, the four symmetry blocks of any order solved by LAPACK, and the same
// assignment of eigenvectors to vibrational states and the same level order as kwan.
// No fixed limits, no global state: every function reads only its arguments, so calls
// on different threads may overlap freely.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace levels {

// The vibrational states and constants of one level calculation.
struct StateSet {
  int model = 1;         // 1 Watson, 2 Pade-Borel, 3 G-functions
  int nva = 0, nvb = 0;  // a-states and b-states; states 1..nvb are the b-states
  int numb_diag = 0;     // constants per state (0..50; indices from 39 on are not read)
  int numb_res = 0;      // constants per pair of states
  // Parameter vector in the layout of the upper-state file: constant i of state v at
  // i*nv + v - 1, then one block of numb_res constants per pair (2,1), (3,1), (3,2), ...
  // Units: cm-1 (the level energies come out in the units of the constants).
  std::vector<double> x;
  int nv() const { return nva + nvb; }
};

// One basis function of a symmetry block: vibrational state (from 1), K >= 0, and the
// Wang sign of the state's kind in the block.
struct BasisFunction {
  int state, k, wang;
};

// Symmetry block 1..4 of J: its basis in the order of the block matrix (states 1..nv,
// within a state K ascending), as kwan's matrix assembly orders it.
struct Block {
  int number = 0;                    // 1..4
  std::vector<BasisFunction> basis;  // the block's order is basis.size()
};
Block symmetry_block(int j, int nva, int nvb, int number);

// Hamiltonian matrix of the block in double precision, both triangles filled,
// column-major: h[p * n + l] = <l| H |p>, n = block.basis.size(). Requires the set to
// pass levels_refusal for this J.
void block_matrix(const StateSet& set, int j, const Block& block, std::vector<double>& h);

// Every level of J, in the rows of kwan's level table: the level of state v (from 1)
// and tau = Ka - Kc lies in row (2J + 1)(v - 1) + J + tau.
struct Levels {
  int j = 0, nv = 0;
  std::vector<double> energy;  // nv(2J + 1) energies, units of the constants
  std::vector<int> block;      // symmetry block (1..4) that holds each row
  Block blocks[4];             // the four blocks of J
  // Filled only when asked for: the eigenvector of row r, its components on the basis
  // of blocks[block[r] - 1] in that order.
  std::vector<std::vector<double>> vectors;
};

// Largest J the engine accepts: up to it the products under the roots of the
// Delta K = +-2 elements, about J^4, are integers held exactly in double (below 2^53).
constexpr int kMaxJ = 9000;

// Largest block order: LAPACK indexes the n^2 elements of a block by 32-bit integers.
constexpr int kMaxOrder = 46340;

// Empty when compute_levels can compute J for this set; otherwise the reason
// (a negative J or count, J above kMaxJ, a block of order above kMaxOrder, a model
// outside 1..3, numb_diag outside 0..50,
// a parameter vector shorter than numb_diag nv + numb_res nv(nv - 1)/2 or holding a value
// that is not finite, a G-functions state with 1 + beta K^2 < 0 for some K <= J, a J whose
// powers (J(J+1) + 1)^7 times the largest constant pass 1e300).
std::string levels_refusal(const StateSet& set, int j);

// Eigen solver of the blocks: LAPACK's divide-and-conquer dsyevd (the default, the faster
// on the blocks of these Hamiltonians), LAPACK's MRRR dsyevr, or the plain cyclic Jacobi
// method of the single-precision engine on the double matrix (blocks up to order 200; a
// second, independent solver for checks).
enum class EigenSolver { dsyevd, dsyevr, jacobi };

// LAPACK's optimal work sizes of one routine for one order (0 until asked).
struct LapackSizes {
  int lwork = 0, liwork = 0;
};

// The work storage of solve_block, kept from call to call: LAPACK's work arrays, grown to
// the largest order solved, and the optimal sizes of each order, asked of LAPACK by its
// workspace query (lwork = -1) once per order. After the first block of the largest
// order a run of blocks allocates nothing and touches no fresh pages. One workspace
// serves one call at a time.
struct SolverWorkspace {
  std::vector<double> work;
  std::vector<int> iwork, isuppz;
  std::vector<LapackSizes> dsyevd_sizes, dsyevr_sizes;  // by order
};

// Eigenvalues w and eigenvectors z of the symmetric n x n matrix h (column-major, both
// triangles; destroyed): vector i in z[i n .. i n + n), for eigenvalue w[i] (ascending
// from LAPACK, in the order of the diagonal from Jacobi). The LAPACK routines are given
// the optimal work sizes of their query for order n, whatever room ws has, so the results
// are those of a fresh workspace bit for bit. Throws std::runtime_error when LAPACK
// reports a failure, std::invalid_argument for the Jacobi solver above order 200. The
// second form works in a workspace of its own, made for the call.
void solve_block(int n, std::vector<double>& h, std::vector<double>& w, std::vector<double>& z,
                 EigenSolver solver, SolverWorkspace& ws);
void solve_block(int n, std::vector<double>& h, std::vector<double>& w, std::vector<double>& z,
                 EigenSolver solver);

// Everything compute_levels works in besides its result, kept from call to call: the block
// matrix, its eigenvalues and eigenvectors, the assignment lists and the solver's
// workspace. One workspace serves one call at a time.
struct LevelsWorkspace {
  std::vector<double> h, w, z, weight, col;
  std::vector<int> dim, count, entry, nom;
  SolverWorkspace solver;
  std::size_t bytes() const;  // memory held
};

// The levels of J (energies in the units of the constants), with the eigenvectors when
// `vectors` is true. Throws std::invalid_argument with the text of levels_refusal when
// the input is refused, before any work; std::bad_alloc when memory runs out (the
// blocks need about 40 n^2 bytes for order n, the vectors 8 n per level);
// std::runtime_error if the LAPACK solver reports a failure. The results do not depend
// on what the workspace held before.
// The first two forms work in a workspace of the calling thread's, kept for its next
// calls (released after a call that leaves it above kKeptWorkspaceBytes); they read only
// their arguments, and calls on different threads may overlap. The third works in ws.
Levels compute_levels(const StateSet& set, int j, bool vectors);
Levels compute_levels(const StateSet& set, int j, bool vectors, EigenSolver solver);
Levels compute_levels(const StateSet& set, int j, bool vectors, EigenSolver solver,
                      LevelsWorkspace& ws);

// The eigenvectors of the levels of one J in one array, for a caller that keeps those of
// many J at once (the threads of a band): one allocation per J instead of one per level,
// which grew the heap of each thread a page at a time, every step an mprotect call that
// holds up the page faults of all the other threads. The vector of row r starts at row(r),
// its components on the basis of its block (Levels::blocks[block[r] - 1]) in that order;
// stride is the order of the largest block of J.
struct FlatVectors {
  std::vector<double> data;
  std::size_t stride = 0;
  const double* row(std::size_t r) const { return data.data() + r * stride; }
};
// compute_levels with the eigenvectors in `vectors` (whatever it held) instead of
// Levels::vectors, which stays empty; the same numbers bit for bit. A row that no
// eigenvector fills holds zeros.
Levels compute_levels(const StateSet& set, int j, EigenSolver solver, LevelsWorkspace& ws,
                      FlatVectors& vectors);

// Largest workspace a thread keeps between calls of compute_levels: blocks up to order
// about 1300.
constexpr std::size_t kKeptWorkspaceBytes = std::size_t(64) << 20;

// Makes the LAPACK of the engine solve each block on one thread, for the rest of the
// process. OpenBLAS shares one dsyevd call among as many threads as it was given
// (OPENBLAS_NUM_THREADS, or one per core), and the order of its partial sums, so the last
// bits of the energies, depend on that number: the same input would print other digits
// on another machine or with another environment. On one thread the digits are the same
// everywhere. Every program and module that calls compute_levels calls this first, before
// its own threads start (the parallelism of a run is over the J values, on those
// threads). Nothing is done when the LAPACK in use is not OpenBLAS. Not to be called
// while another thread is inside LAPACK.
void use_one_blas_thread();

}  // namespace levels
