// Double-precision level engine (see engine.h).
//
// The blocks are those of kwan (the same basis order, the same elements, unrounded); each
// is solved by LAPACK's divide-and-conquer dsyevd (Cuppen's method for the tridiagonal
// problem after a Householder reduction; Anderson et al., LAPACK Users' Guide, 3rd ed.,
// SIAM 1999, sec. 2.4.4), and its eigenvectors are assigned to the vibrational states and
// labels by the assignment of kwan (assignment.h), in double weights.

#include "levels/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "levels/assignment.h"
#include "levels/elements.h"
#include "levels/jacobi_reference.h"
#include "levels/kwan.h"
#include "text/format.h"

// OpenBLAS's own thread count, when OpenBLAS is the LAPACK the engine is linked with (a
// weak reference: null with any other LAPACK).
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

// LAPACK (Fortran calling convention, hidden lengths of the character arguments last).
extern "C" {
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info,
             std::size_t jobz_len, std::size_t uplo_len);
void dsyevr_(const char* jobz, const char* range, const char* uplo, const int* n, double* a,
             const int* lda, const double* vl, const double* vu, const int* il, const int* iu,
             const double* abstol, int* m, double* w, double* z, const int* ldz, int* isuppz,
             double* work, const int* lwork, int* iwork, const int* liwork, int* info,
             std::size_t jobz_len, std::size_t range_len, std::size_t uplo_len);
}

namespace levels {

namespace {

using qv::format;

// Values of the parameter vector that the elements of a set read.
std::size_t needed_values(const StateSet& set) {
  const std::size_t nv = static_cast<std::size_t>(set.nv());
  return static_cast<std::size_t>(set.numb_diag) * nv +
         static_cast<std::size_t>(set.numb_res) * nv * (nv - (nv > 0 ? 1 : 0)) / 2;
}

// Powers F[i] = (J(J+1))^i, i = 0..19, as kwan forms them.
void powers_of_j(int j, double F[20]) {
  const double f = static_cast<double>(static_cast<long long>(j) * (j + 1LL));
  F[0] = 1.0;
  F[1] = f;
  for (int i = 2; i < 20; ++i) F[i] = F[i - 1] * f;
}

// LAPACK's optimal work sizes of a routine for order n, asked once (lwork = liwork = -1)
// and remembered. ask(lwork, liwork) makes the query.
template <class Query>
LapackSizes& sizes_of(std::vector<LapackSizes>& known, int n, Query ask) {
  if (known.size() <= static_cast<std::size_t>(n)) known.resize(static_cast<std::size_t>(n) + 1);
  LapackSizes& s = known[static_cast<std::size_t>(n)];
  if (s.lwork == 0) ask(s.lwork, s.liwork);  // left 0 when the query fails
  return s;
}

// Room for at least `size` elements in a kept array (never shrunk here).
template <class T>
T* room(std::vector<T>& v, std::size_t size) {
  if (v.size() < size) v.resize(size);
  return v.data();
}

}  // namespace

void solve_block(int n, std::vector<double>& h, std::vector<double>& w, std::vector<double>& z,
                 EigenSolver solver) {
  SolverWorkspace ws;
  solve_block(n, h, w, z, solver, ws);
}

void solve_block(int n, std::vector<double>& h, std::vector<double>& w, std::vector<double>& z,
                 EigenSolver solver, SolverWorkspace& ws) {
  w.assign(n, 0.0);
  int info = 0;
  if (solver == EigenSolver::dsyevd) {
    // The exact optimal sizes of the query are passed, whatever room the kept arrays
    // have: the blocking of LAPACK's reduction depends on lwork, and so the last bits.
    LapackSizes& s = sizes_of(ws.dsyevd_sizes, n, [&](int& lwork, int& liwork) {
      int lw = -1, liw = -1, iquery = 0;
      double query = 0.0;
      dsyevd_("V", "L", &n, h.data(), &n, w.data(), &query, &lw, &iquery, &liw, &info, 1, 1);
      lwork = static_cast<int>(query);
      liwork = iquery;
    });
    if (info == 0)
      dsyevd_("V", "L", &n, h.data(), &n, w.data(),
              room(ws.work, static_cast<std::size_t>(s.lwork)), &s.lwork,
              room(ws.iwork, static_cast<std::size_t>(s.liwork)), &s.liwork, &info, 1, 1);
    z.swap(h);
  } else if (solver == EigenSolver::dsyevr) {
    z.assign(static_cast<std::size_t>(n) * n, 0.0);
    int* isuppz = room(ws.isuppz, 2 * static_cast<std::size_t>(n));
    const double vl = 0.0, vu = 0.0, abstol = 0.0;  // abstol 0: LAPACK's default accuracy
    const int il = 0, iu = 0;
    int m = 0;
    LapackSizes& s = sizes_of(ws.dsyevr_sizes, n, [&](int& lwork, int& liwork) {
      int lw = -1, liw = -1, iquery = 0;
      double query = 0.0;
      dsyevr_("V", "A", "L", &n, h.data(), &n, &vl, &vu, &il, &iu, &abstol, &m, w.data(), z.data(),
              &n, isuppz, &query, &lw, &iquery, &liw, &info, 1, 1, 1);
      lwork = static_cast<int>(query);
      liwork = iquery;
    });
    if (info == 0)
      dsyevr_("V", "A", "L", &n, h.data(), &n, &vl, &vu, &il, &iu, &abstol, &m, w.data(), z.data(),
              &n, isuppz, room(ws.work, static_cast<std::size_t>(s.lwork)), &s.lwork,
              room(ws.iwork, static_cast<std::size_t>(s.liwork)), &s.liwork, &info, 1, 1, 1);
  } else {
    // The cyclic Jacobi method of the single-precision engine, in its plain form, on the
    // double matrix: eigenvalues in the order of the diagonal, eigenvectors as rows.
    if (n > kComp)
      throw std::invalid_argument(
          format("the Jacobi check solver takes blocks up to order %d, not %d", kComp, n));
    auto a = std::make_unique<double[][kComp]>(kComp);
    auto v = std::make_unique<double[][kComp]>(kComp);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) a[p][q] = h[static_cast<std::size_t>(q) * n + p];
    jacobi_reference(n, a.get(), v.get(), 1);
    z.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) {
      w[i] = a[i][i];
      for (int q = 0; q < n; ++q) z[static_cast<std::size_t>(i) * n + q] = v[i][q];
    }
  }
  if (info != 0)
    throw std::runtime_error(
        format("LAPACK eigen solver failed on a block of order %d (info = %d)", n, info));
}

Block symmetry_block(int j, int nva, int nvb, int number) {
  Block b;
  b.number = number;
  int ma, ga, mb, gb;
  block_offsets(j, number, ma, ga, mb, gb);
  for (int v = 1; v <= nva + nvb; ++v) {
    const bool bv = v <= nvb;
    const int m = bv ? mb : ma;
    const int g = bv ? gb : ga;
    const int cnt = block_functions(j, m);
    for (int i = 1; i <= cnt; ++i) b.basis.push_back({v, 2 * i - m, g});
  }
  return b;
}

void block_matrix(const StateSet& set, int j, const Block& block, std::vector<double>& h) {
  const std::size_t n = block.basis.size();
  h.assign(n * n, 0.0);
  double F[20];
  powers_of_j(j, F);
  ElementInputs in;
  in.model = set.model;
  in.j = j;
  in.f = F[1];
  in.F = F;
  in.nva = set.nva;
  in.nvb = set.nvb;
  in.numb_diag = set.numb_diag;
  in.numb_res = set.numb_res;
  in.x = set.x.data();
  // Lower triangle by rows (the row state v at or after the column state), as kwan.
  for (std::size_t l = 0; l < n; ++l) {
    const BasisFunction& r = block.basis[l];
    for (std::size_t p = 0; p <= l; ++p) {
      const BasisFunction& c = block.basis[p];
      const int dk = r.k - c.k;
      if (dk >= 3 || dk <= -3) continue;
      const double e = hamiltonian_element(in, r.state, r.k, c.state, c.k, r.wang);
      h[p * n + l] = e;
      h[l * n + p] = e;
    }
  }
}

std::string levels_refusal(const StateSet& set, int j) {
  if (j < 0) return format("J = %d is negative; levels need J >= 0", j);
  if (j > kMaxJ)
    return format(
        "J = %d is above %d, beyond which the Delta K = 2 elements lose exactness in double", j,
        kMaxJ);
  if (set.model < 1 || set.model > 3)
    return format("model %d is not one of 1 (Watson), 2 (Pade-Borel), 3 (G-functions)", set.model);
  if (set.nva < 0 || set.nvb < 0)
    return format("negative number of vibrational states (nva = %d, nvb = %d)", set.nva, set.nvb);
  // LAPACK indexes a block of order n by 32-bit integers up to n^2.
  long long largest = 0;
  for (int number = 1; number <= 4; ++number) {
    int m_a, g_a, m_b, g_b;
    block_offsets(j, number, m_a, g_a, m_b, g_b);
    largest = std::max(largest, static_cast<long long>(set.nva) * block_functions(j, m_a) +
                                    static_cast<long long>(set.nvb) * block_functions(j, m_b));
  }
  if (largest > kMaxOrder)
    return format("J = %d with %d states needs a symmetry block of order %lld, above %d", j,
                  set.nv(), largest, kMaxOrder);
  if (set.numb_diag < 0 || set.numb_diag > 50)
    return format("numb_diag = %d is outside 0..50", set.numb_diag);
  if (set.numb_res < 0) return format("numb_res = %d is negative", set.numb_res);
  const std::size_t need = needed_values(set);
  if (set.x.size() < need)
    return format(
        "the parameter vector holds %zu values; %d states with numb_diag = %d and "
        "numb_res = %d need %zu",
        set.x.size(), set.nv(), set.numb_diag, set.numb_res, need);
  double biggest = 0.0;
  for (std::size_t i = 0; i < need; ++i) {
    if (!std::isfinite(set.x[i]))
      return format("parameter %zu (from 1) is not a finite number", i + 1);
    biggest = std::fmax(biggest, std::fabs(set.x[i]));
  }
  // The highest powers of the elements are K^14 and (J(J+1))^5 K^4, both below
  // (J(J+1) + 1)^7; their products with the constants must stay far inside the double
  // range, so that every sum of terms is finite.
  const double f1 = static_cast<double>(j) * (j + 1.0) + 1.0;
  if (biggest * std::pow(f1, 7.0) > 1e300)
    return format("J = %d: the powers of J(J+1) times constants up to %g leave the double range", j,
                  biggest);
  if (set.model == 3) {
    const int nv = set.nv();
    for (int v = 1; v <= nv; ++v) {
      const double beta =
          (set.numb_diag > 38) ? set.x[38 * static_cast<std::size_t>(nv) + v - 1] : 0.0;
      // 1 + beta K^2 falls with K when beta < 0: K = J is the first to fail.
      for (int k = 0; k <= j; ++k) {
        if (beta * k * k + 1.0 < 0.0)
          return format(
              "G-functions model undefined for state %d: 1 + beta*K^2 < 0 at K = %d (beta = %g)", v,
              k, beta);
        if (beta >= 0.0) break;
      }
    }
  }
  return "";
}

std::size_t LevelsWorkspace::bytes() const {
  const std::size_t d = h.capacity() + w.capacity() + z.capacity() + weight.capacity() +
                        col.capacity() + solver.work.capacity();
  const std::size_t i = dim.capacity() + count.capacity() + entry.capacity() + nom.capacity() +
                        solver.iwork.capacity() + solver.isuppz.capacity();
  const std::size_t q = solver.dsyevd_sizes.capacity() + solver.dsyevr_sizes.capacity();
  return d * sizeof(double) + i * sizeof(int) + q * sizeof(LapackSizes);
}

Levels compute_levels(const StateSet& set, int j, bool vectors) {
  return compute_levels(set, j, vectors, EigenSolver::dsyevd);
}

Levels compute_levels(const StateSet& set, int j, bool vectors, EigenSolver solver) {
  // The workspace of this thread. compute_levels is called on the threads of the band,
  // of the fit and of the Python module, which know nothing of its work storage; kept per
  // thread, it is reused by every call after the first (no allocation per block, no fresh
  // pages to fault in, no lock) without an argument that each of those callers would have
  // to carry. Calls on one thread never overlap, so nothing is shared.
  thread_local LevelsWorkspace own;
  Levels out = compute_levels(set, j, vectors, solver, own);
  if (own.bytes() > kKeptWorkspaceBytes) own = LevelsWorkspace();
  return out;
}

namespace {

// compute_levels, with the eigenvectors in out.vectors (`vectors` true and flat null), in
// *flat, or nowhere.
Levels levels_of(const StateSet& set, int j, bool vectors, EigenSolver solver, LevelsWorkspace& ws,
                 FlatVectors* flat) {
  const std::string why = levels_refusal(set, j);
  if (!why.empty()) throw std::invalid_argument(why);

  const int nv = set.nv();
  const int per_state = 2 * j + 1;
  Levels out;
  out.j = j;
  out.nv = nv;
  const std::size_t rows = static_cast<std::size_t>(nv) * per_state;
  out.energy.assign(rows, 0.0);
  out.block.assign(rows, 0);
  if (flat) {
    flat->stride = 0;
    for (int number = 1; number <= 4; ++number)
      flat->stride =
          std::max(flat->stride, symmetry_block(j, set.nva, set.nvb, number).basis.size());
    flat->data.assign(rows * flat->stride, 0.0);
  } else if (vectors) {
    out.vectors.assign(rows, std::vector<double>());
  }

  std::vector<double>& h = ws.h;
  std::vector<double>& w = ws.w;
  std::vector<double>& z = ws.z;
  std::vector<double>& weight = ws.weight;
  std::vector<double>& col = ws.col;
  std::vector<int>& dim = ws.dim;
  std::vector<int>& count = ws.count;
  std::vector<int>& entry = ws.entry;
  std::vector<int>& nom = ws.nom;
  dim.resize(nv);
  for (int number = 1; number <= 4; ++number) {
    Block& blk = out.blocks[number - 1];
    blk = symmetry_block(j, set.nva, set.nvb, number);
    const int n = static_cast<int>(blk.basis.size());
    if (n < 1) continue;
    block_matrix(set, j, blk, h);
    solve_block(n, h, w, z, solver, ws.solver);

    int ma, ga, mb, gb;
    block_offsets(j, number, ma, ga, mb, gb);
    for (int v = 1; v <= nv; ++v) dim[v - 1] = block_functions(j, v <= set.nvb ? mb : ma);

    // Eigenvectors to states, in double weights; each state's list in ascending energy.
    weight.resize(static_cast<std::size_t>(n) * nv);
    count.assign(nv, 0);
    entry.resize(static_cast<std::size_t>(n) * nv);
    col.resize(n);
    nom.resize(n);
    state_weights<double>(n, nv, dim.data(), z.data(), n, weight.data(), nv);
    const StateLists lists{count.data(), entry.data(), static_cast<std::size_t>(n)};
    assign_to_states<double>(n, nv, dim.data(), weight.data(), nv, lists);
    order_by_energy(nv, w.data(), lists, col.data(), nom.data());

    // Stored in the rows of their labels.
    for (int v = 1; v <= nv; ++v) {
      const bool bv = v <= set.nvb;
      const int mv = bv ? mb : ma;
      const int gv = bv ? gb : ga;
      const int first = first_tau_row(mv, gv);
      const int* list = lists.of(v - 1);
      for (int i = 0; i < count[v - 1] && i < dim[v - 1]; ++i) {
        const std::size_t r =
            static_cast<std::size_t>(first + 4 * i) + static_cast<std::size_t>(per_state) * (v - 1);
        const int l = list[i];
        out.energy[r] = w[l];
        out.block[r] = number;
        const double* s = &z[static_cast<std::size_t>(l) * n];
        if (flat)
          std::copy(s, s + n, flat->data.begin() + static_cast<std::ptrdiff_t>(r * flat->stride));
        else if (vectors)
          out.vectors[r].assign(s, s + n);
      }
    }
  }
  return out;
}

}  // namespace

Levels compute_levels(const StateSet& set, int j, bool vectors, EigenSolver solver,
                      LevelsWorkspace& ws) {
  return levels_of(set, j, vectors, solver, ws, nullptr);
}

Levels compute_levels(const StateSet& set, int j, EigenSolver solver, LevelsWorkspace& ws,
                      FlatVectors& vectors) {
  return levels_of(set, j, true, solver, ws, &vectors);
}

void use_one_blas_thread() {
  if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
}

}  // namespace levels
