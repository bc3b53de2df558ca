// Rotation-vibration levels of one J: Watson's A-reduced Hamiltonian (I^r, Wang basis)
// of each vibrational state, Fermi- and Coriolis-type couplings between the states,
// the four symmetry blocks, their diagonalisation, the assignment of each eigenvector
// to a vibrational state, and the level table.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "error/fatal.h"
#include "levels/elements.h"
#include "levels/kwan.h"
#include "levels/levels_state.h"

namespace levels {

thread_local int model;
thread_local int numb_diag;
thread_local int numb_res;
thread_local double f;
thread_local double F[30];
thread_local int ma, mb;
thread_local int ga, gb;
thread_local int na, nb;
thread_local int n;

thread_local double a[kComp][kComp];
thread_local double s[kComp][kComp];
thread_local float a1[kComp][kComp];
thread_local double d[kComp];
thread_local float c[kRows][kStates];
thread_local int dim[kStates];
thread_local int nvv[kStates];
thread_local float vect1[kStates][kList][kStates];
thread_local double lev[kStates][kList];
thread_local int ind[kStates][kList];
thread_local double col[kFuncs];
thread_local int nom[kFuncs];

namespace {

// Functions of a state with K offset m in a block of J: K = 2i - m, i = 1..(J + m)/2.
int functions(int j, int m) { return block_functions(j, m); }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

}  // namespace

void set_block(int j, int block) { block_offsets(j, block, ma, ga, mb, gb); }

float matelk(int nva, int nvb, int v, int k, int vs, int ks, int zi, const double* x, int j) {
  ElementInputs in;
  in.model = model;
  in.j = j;
  in.f = f;
  in.F = F;
  in.nva = nva;
  in.nvb = nvb;
  in.numb_diag = numb_diag;
  in.numb_res = numb_res;
  in.x = x;
  return static_cast<float>(hamiltonian_element(in, v, k, vs, ks, zi));
}

void matrk(int nva, int nvb, const double* x, int /*eigen*/, int j) {
  na = functions(j, ma);
  nb = functions(j, mb);
  n = nva * na + nvb * nb;
  const int nv = nva + nvb;

  for (int l = 0; l < n; ++l)
    for (int p = 0; p < n; ++p) a[l][p] = 0.0;

  int l = 0;
  for (int v = 1; v <= nv; ++v) {
    const bool bv = v <= nvb;
    const int cnt = bv ? nb : na;
    const int mv = bv ? mb : ma;
    const int zi = bv ? gb : ga;
    for (int i = 1; i <= cnt; ++i, ++l) {
      const int kr = 2 * i - mv;
      int p = 0;
      for (int vs = 1; vs <= v; ++vs) {
        const bool bvs = vs <= nvb;
        const int cnts = bvs ? nb : na;
        const int mvs = bvs ? mb : ma;
        const int last = (vs == v) ? i : cnts;
        for (int ji = 1; ji <= last; ++ji, ++p) {
          const int kc = 2 * ji - mvs;
          const int dk = kr - kc;
          if (dk >= 3 || dk <= -3) continue;
          const double e = matelk(nva, nvb, v, kr, vs, kc, zi, x, j);
          a[l][p] = e;
          a[p][l] = e;
        }
      }
    }
  }
}

void sort(int n, double* a, int* nom) {
  for (int i = 0; i < n; ++i) nom[i] = i + 1;
  for (int m = n / 2; m != 0; m /= 2) {
    for (int j = 1; j <= n - m; ++j) {
      for (int i = j; i >= 1; i -= m) {
        if (a[i + m - 1] >= a[i - 1]) break;
        const double t = a[i + m - 1];
        a[i + m - 1] = a[i - 1];
        a[i - 1] = t;
        const int it = nom[i + m - 1];
        nom[i + m - 1] = nom[i - 1];
        nom[i - 1] = it;
      }
    }
  }
}

void iacobk(int nva, int nvb, double* eteor, float (*svec)[kComp], int eigen, int j) {
  if (n < 1) return;
  const int nv = nva + nvb;

  jacobi(n, a, s, eigen);
  for (int l = 0; l < n; ++l) {
    d[l] = a[l][l];
    for (int k = 0; k < n; ++k) a1[l][k] = static_cast<float>(s[l][k]);
  }

  for (int v = 1; v <= nv; ++v) dim[v - 1] = (v <= nvb) ? nb : na;

  // Weight of each state in each eigenvector: the squares of its components on the
  // state's functions, summed in double.
  for (int l = 0; l < n; ++l) {
    int p = 0;
    for (int v = 0; v < nv; ++v) {
      double w = 0.0;
      for (int q = 0; q < dim[v]; ++q, ++p) w += s[l][p] * s[l][p];
      c[l][v] = static_cast<float>(w);
    }
  }

  // First pass: each eigenvector goes to the state of largest weight (the lowest
  // numbered of equal weights).
  for (int v = 0; v < nv; ++v) nvv[v] = 0;
  for (int l = 0; l < n; ++l) {
    float best = -1.0f;
    int w = 0;
    for (int v = 0; v < nv; ++v) {
      if (c[l][v] > best) {
        best = c[l][v];
        w = v;
      }
    }
    const int e = nvv[w]++;
    for (int u = 0; u < nv; ++u) vect1[w][e][u] = c[l][u];
    lev[w][e] = d[l];
    ind[w][e] = l + 1;
  }

  // Balancing: a state with fewer eigenvectors than functions takes, from the
  // over-full states, the entry with the largest weight of its own.
  for (int v = 0; v < nv; ++v) {
    while (nvv[v] < dim[v]) {
      float best = -1.0f;
      int bu = -1, bk = 0;
      for (int u = 0; u < nv; ++u) {
        if (u == v || nvv[u] <= dim[u]) continue;
        if (bu < 0) bu = u;  // the first candidate, should every weight compare false
        for (int k = 0; k < nvv[u]; ++k) {
          if (vect1[u][k][v] > best) {
            best = vect1[u][k][v];
            bu = u;
            bk = k;
          }
        }
      }
      if (bu < 0) break;  // cannot happen: the lists hold n entries in all
      const int e = nvv[v]++;
      for (int w = 0; w < nv; ++w) vect1[v][e][w] = vect1[bu][bk][w];
      lev[v][e] = lev[bu][bk];
      ind[v][e] = ind[bu][bk];
      for (int k = bk; k < nvv[bu] - 1; ++k) {
        for (int w = 0; w < nv; ++w) vect1[bu][k][w] = vect1[bu][k + 1][w];
        lev[bu][k] = lev[bu][k + 1];
        ind[bu][k] = ind[bu][k + 1];
      }
      --nvv[bu];
    }
  }

  // Ordering: each state's eigenpairs in ascending energy, state 1 first.
  int l1 = 0;
  for (int v = 0; v < nv; ++v) {
    for (int k = 0; k < nvv[v]; ++k) col[k] = lev[v][k];
    sort(nvv[v], col, nom);
    for (int i = 0; i < nvv[v]; ++i, ++l1) {
      d[l1] = col[i];
      const int row = ind[v][nom[i] - 1] - 1;
      for (int k = 0; k < n; ++k) s[l1][k] = a1[row][k];
    }
  }

  // Storing: the i-th level of a state in this block lies at tau + J = slot - 1 + 4(i - 1).
  int pos = 0;
  for (int v = 1; v <= nv; ++v) {
    const bool bv = v <= nvb;
    const int mv = bv ? mb : ma;
    const int gv = bv ? gb : ga;
    const int slot = (mv == 2) ? 1 : (mv == 0) ? 4 : (gv == -1) ? 2 : 3;
    for (int i = 1; i <= dim[v - 1]; ++i, ++pos) {
      const int r = (slot - 1) + 4 * (i - 1) + (2 * j + 1) * (v - 1);
      eteor[r] = d[pos];
      for (int k = 0; k < n; ++k) svec[r][k] = static_cast<float>(s[pos][k]);
    }
  }
}

std::string kwan_refusal(int model1, int j, int nva, int nvb, int eigen, const double* x,
                         int numb_diag1, int numb_res1) {
  if (j < 0) return format("J = %d is negative; levels need J >= 0", j);
  if (nva < 0 || nvb < 0)
    return format("negative number of vibrational states (nva = %d, nvb = %d)", nva, nvb);
  const long long nv = static_cast<long long>(nva) + nvb;
  if (nv > kStates) return format("%lld vibrational states, more than the 60 the level solver holds", nv);
  if (nv > 0 && functions(j, 2) > kFuncs)
    return format("J = %d needs %d basis functions of one state in a symmetry block, more than 50",
                  j, functions(j, 2));
  for (int block = 1; block <= 4; ++block) {
    int bma, bga, bmb, bgb;
    block_offsets(j, block, bma, bga, bmb, bgb);
    const long long order = static_cast<long long>(nva) * functions(j, bma) +
                            static_cast<long long>(nvb) * functions(j, bmb);
    if (order > kComp)
      return format("symmetry block %d of J = %d has order %lld, above 200", block, j, order);
  }
  const long long rows = nv * (2LL * j + 1);
  if (rows > kRows)
    return format("%lld levels (nv*(2J+1)) at J = %d exceed the 500 rows of the level table",
                  rows, j);
  if (eigen != 1)
    return format("eigenvector flag %d refused: the level assignment needs eigenvectors (flag 1)", eigen);
  if (numb_diag1 < 0 || numb_diag1 > 50)
    return format("numb_diag = %d is outside 0..50", numb_diag1);
  if (numb_res1 < 0) return format("numb_res = %d is negative", numb_res1);
  if (model1 == 3) {
    for (int v = 1; v <= nv; ++v) {
      const double beta = (numb_diag1 > 38) ? x[38 * nv + v - 1] : 0.0;
      for (int k = 0; k <= j; ++k) {
        if (beta * k * k + 1.0 < 0.0)
          return format("G-functions model undefined for state %d: 1 + beta*K^2 < 0 at K = %d (beta = %g)",
                        v, k, beta);
      }
    }
  }
  return "";
}

void kwan(int model1, int j, int nva, int nvb, int eigen, const double* x, int numb_diag1,
          int numb_res1, double* eteor, float (*svec)[kComp]) {
  const std::string why = kwan_refusal(model1, j, nva, nvb, eigen, x, numb_diag1, numb_res1);
  if (!why.empty()) throw qv::Fatal(why, qv::kStatusBadInput);
  numb_diag = numb_diag1;
  numb_res = numb_res1;

  f = static_cast<double>(static_cast<long long>(j) * (j + 1LL));
  F[0] = 1.0;
  F[1] = f;
  for (int i = 2; i < 20; ++i) F[i] = F[i - 1] * f;
  model = model1;

  // Every component of the table to +0. A row that already is all zero bits is only
  // read: a table that has never been written (fresh zero pages) is then not touched
  // by writes, which would cost a page fault per page and resident memory.
  static const float kZeroRow[kComp] = {};
  for (int r = 0; r < kRows; ++r)
    if (std::memcmp(svec[r], kZeroRow, sizeof kZeroRow) != 0)
      std::memset(svec[r], 0, sizeof kZeroRow);

  for (int block = 1; block <= 4; ++block) {
    set_block(j, block);
    matrk(nva, nvb, x, eigen, j);
    iacobk(nva, nvb, eteor, svec, eigen, j);
  }
}

}  // namespace levels
