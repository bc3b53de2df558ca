// Rotation-vibration levels of one J: Watson's A-reduced Hamiltonian (I^r, Wang basis)
// of each vibrational state, Fermi- and Coriolis-type couplings between the states,
// the four symmetry blocks, their diagonalisation, the assignment of each eigenvector
// to a vibrational state, and the level table.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "error/fatal.h"
#include "levels/elements.h"
#include "levels/kwan.h"
#include "levels/levels_state.h"
#include "text/format.h"

namespace levels {

namespace {

// Functions of a state with K offset m in a block of J: K = 2i - m, i = 1..(J + m)/2.
int functions(int j, int m) { return block_functions(j, m); }

using qv::format;

}  // namespace

void set_block(Workspace& ws, int j, int block) {
  block_offsets(j, block, ws.ma, ws.ga, ws.mb, ws.gb);
}

float matelk(const Workspace& ws, int nva, int nvb, int v, int k, int vs, int ks, int zi,
             const double* x, int j) {
  ElementInputs in;
  in.model = ws.model;
  in.j = j;
  in.f = ws.f;
  in.F = ws.F;
  in.nva = nva;
  in.nvb = nvb;
  in.numb_diag = ws.numb_diag;
  in.numb_res = ws.numb_res;
  in.x = x;
  return static_cast<float>(hamiltonian_element(in, v, k, vs, ks, zi));
}

void matrk(Workspace& ws, int nva, int nvb, const double* x, int /*eigen*/, int j) {
  ws.na = functions(j, ws.ma);
  ws.nb = functions(j, ws.mb);
  ws.n = nva * ws.na + nvb * ws.nb;
  const int nv = nva + nvb;

  for (int l = 0; l < ws.n; ++l)
    for (int p = 0; p < ws.n; ++p) ws.a[l][p] = 0.0;

  int l = 0;
  for (int v = 1; v <= nv; ++v) {
    const bool bv = v <= nvb;
    const int cnt = bv ? ws.nb : ws.na;
    const int mv = bv ? ws.mb : ws.ma;
    const int zi = bv ? ws.gb : ws.ga;
    for (int i = 1; i <= cnt; ++i, ++l) {
      const int kr = 2 * i - mv;
      int p = 0;
      for (int vs = 1; vs <= v; ++vs) {
        const bool bvs = vs <= nvb;
        const int cnts = bvs ? ws.nb : ws.na;
        const int mvs = bvs ? ws.mb : ws.ma;
        const int last = (vs == v) ? i : cnts;
        for (int ji = 1; ji <= last; ++ji, ++p) {
          const int kc = 2 * ji - mvs;
          const int dk = kr - kc;
          if (dk >= 3 || dk <= -3) continue;
          const double e = matelk(ws, nva, nvb, v, kr, vs, kc, zi, x, j);
          ws.a[l][p] = e;
          ws.a[p][l] = e;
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

void iacobk(Workspace& ws, int nva, int nvb, double* eteor, float (*svec)[kComp], int eigen,
            int j) {
  if (ws.n < 1) return;
  const int nv = nva + nvb;

  jacobi(ws.n, ws.a, ws.s, eigen, ws.jw);
  for (int l = 0; l < ws.n; ++l) {
    ws.d[l] = ws.a[l][l];
    for (int k = 0; k < ws.n; ++k) ws.a1[l][k] = static_cast<float>(ws.s[l][k]);
  }

  for (int v = 1; v <= nv; ++v) ws.dim[v - 1] = (v <= nvb) ? ws.nb : ws.na;

  // Weight of each state in each eigenvector: the squares of its components on the
  // state's functions, summed in double.
  for (int l = 0; l < ws.n; ++l) {
    int p = 0;
    for (int v = 0; v < nv; ++v) {
      double w = 0.0;
      for (int q = 0; q < ws.dim[v]; ++q, ++p) w += ws.s[l][p] * ws.s[l][p];
      ws.c[l][v] = static_cast<float>(w);
    }
  }

  // First pass: each eigenvector goes to the state of largest weight (the lowest
  // numbered of equal weights).
  for (int v = 0; v < nv; ++v) ws.nvv[v] = 0;
  for (int l = 0; l < ws.n; ++l) {
    float best = -1.0f;
    int w = 0;
    for (int v = 0; v < nv; ++v) {
      if (ws.c[l][v] > best) {
        best = ws.c[l][v];
        w = v;
      }
    }
    const int e = ws.nvv[w]++;
    for (int u = 0; u < nv; ++u) ws.vect1[w][e][u] = ws.c[l][u];
    ws.lev[w][e] = ws.d[l];
    ws.ind[w][e] = l + 1;
  }

  // Balancing: a state with fewer eigenvectors than functions takes, from the
  // over-full states, the entry with the largest weight of its own.
  for (int v = 0; v < nv; ++v) {
    while (ws.nvv[v] < ws.dim[v]) {
      float best = -1.0f;
      int bu = -1, bk = 0;
      for (int u = 0; u < nv; ++u) {
        if (u == v || ws.nvv[u] <= ws.dim[u]) continue;
        if (bu < 0) bu = u;  // the first candidate, should every weight compare false
        for (int k = 0; k < ws.nvv[u]; ++k) {
          if (ws.vect1[u][k][v] > best) {
            best = ws.vect1[u][k][v];
            bu = u;
            bk = k;
          }
        }
      }
      if (bu < 0) break;  // cannot happen: the lists hold n entries in all
      const int e = ws.nvv[v]++;
      for (int w = 0; w < nv; ++w) ws.vect1[v][e][w] = ws.vect1[bu][bk][w];
      ws.lev[v][e] = ws.lev[bu][bk];
      ws.ind[v][e] = ws.ind[bu][bk];
      for (int k = bk; k < ws.nvv[bu] - 1; ++k) {
        for (int w = 0; w < nv; ++w) ws.vect1[bu][k][w] = ws.vect1[bu][k + 1][w];
        ws.lev[bu][k] = ws.lev[bu][k + 1];
        ws.ind[bu][k] = ws.ind[bu][k + 1];
      }
      --ws.nvv[bu];
    }
  }

  // Ordering: each state's eigenpairs in ascending energy, state 1 first.
  int l1 = 0;
  for (int v = 0; v < nv; ++v) {
    for (int k = 0; k < ws.nvv[v]; ++k) ws.col[k] = ws.lev[v][k];
    sort(ws.nvv[v], ws.col, ws.nom);
    for (int i = 0; i < ws.nvv[v]; ++i, ++l1) {
      ws.d[l1] = ws.col[i];
      const int row = ws.ind[v][ws.nom[i] - 1] - 1;
      for (int k = 0; k < ws.n; ++k) ws.s[l1][k] = ws.a1[row][k];
    }
  }

  // Storing: the i-th level of a state in this block lies at tau + J = slot - 1 + 4(i - 1).
  int pos = 0;
  for (int v = 1; v <= nv; ++v) {
    const bool bv = v <= nvb;
    const int mv = bv ? ws.mb : ws.ma;
    const int gv = bv ? ws.gb : ws.ga;
    const int slot = (mv == 2) ? 1 : (mv == 0) ? 4 : (gv == -1) ? 2 : 3;
    for (int i = 1; i <= ws.dim[v - 1]; ++i, ++pos) {
      const int r = (slot - 1) + 4 * (i - 1) + (2 * j + 1) * (v - 1);
      eteor[r] = ws.d[pos];
      for (int k = 0; k < ws.n; ++k) svec[r][k] = static_cast<float>(ws.s[pos][k]);
    }
  }
}

std::string kwan_refusal(int model1, int j, int nva, int nvb, int eigen, const double* x,
                         int numb_diag, int numb_res) {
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
  if (numb_diag < 0 || numb_diag > 50)
    return format("numb_diag = %d is outside 0..50", numb_diag);
  if (numb_res < 0) return format("numb_res = %d is negative", numb_res);
  if (model1 == 3) {
    for (int v = 1; v <= nv; ++v) {
      const double beta = (numb_diag > 38) ? x[38 * nv + v - 1] : 0.0;
      for (int k = 0; k <= j; ++k) {
        if (beta * k * k + 1.0 < 0.0)
          return format("G-functions model undefined for state %d: 1 + beta*K^2 < 0 at K = %d (beta = %g)",
                        v, k, beta);
      }
    }
  }
  return "";
}

void kwan(Workspace& ws, int model1, int j, int nva, int nvb, int eigen, const double* x,
          int numb_diag, int numb_res, double* eteor, float (*svec)[kComp], int dirty_rows) {
  const std::string why = kwan_refusal(model1, j, nva, nvb, eigen, x, numb_diag, numb_res);
  if (!why.empty()) throw qv::Fatal(why, qv::kStatusBadInput);
  ws.numb_diag = numb_diag;
  ws.numb_res = numb_res;

  ws.f = static_cast<double>(static_cast<long long>(j) * (j + 1LL));
  ws.F[0] = 1.0;
  ws.F[1] = ws.f;
  for (int i = 2; i < 20; ++i) ws.F[i] = ws.F[i - 1] * ws.f;
  ws.model = model1;

  // Every component of the table to +0. A row that already is all zero bits is only
  // read: a table that has never been written (fresh zero pages) is then not touched
  // by writes, which would cost a page fault per page and resident memory.
  // Rows beyond those of J that the caller knows to be +0 are not even read.
  static const float kZeroRow[kComp] = {};
  const int rows = (nva + nvb) * (2 * j + 1);
  const int clear = std::min(kRows, std::max(rows, dirty_rows));
  for (int r = 0; r < clear; ++r)
    if (std::memcmp(svec[r], kZeroRow, sizeof kZeroRow) != 0)
      std::memset(svec[r], 0, sizeof kZeroRow);

  for (int block = 1; block <= 4; ++block) {
    set_block(ws, j, block);
    matrk(ws, nva, nvb, x, eigen, j);
    iacobk(ws, nva, nvb, eteor, svec, eigen, j);
  }
}

void WorkspaceDelete::operator()(Workspace* ws) const { std::free(ws); }

WorkspacePtr new_workspace() {
  // Default-initialised in memory of malloc's: nothing is written, so the pages stay
  // unmapped until a calculation uses them.
  void* p = std::malloc(sizeof(Workspace));
  if (p == nullptr) throw qv::Fatal::silent_end(qv::kStatusNoMemory);
  return WorkspacePtr(new (p) Workspace);
}

void kwan(int model1, int j, int nva, int nvb, int eigen, const double* x, int numb_diag,
          int numb_res, double* eteor, float (*svec)[kComp], int dirty_rows) {
  // The workspace of this thread, made when the thread first needs it.
  thread_local WorkspacePtr own;
  if (!own) {
    // Refused input is reported before any memory is taken.
    const std::string why = kwan_refusal(model1, j, nva, nvb, eigen, x, numb_diag, numb_res);
    if (!why.empty()) throw qv::Fatal(why, qv::kStatusBadInput);
    own = new_workspace();
  }
  kwan(*own, model1, j, nva, nvb, eigen, x, numb_diag, numb_res, eteor, svec, dirty_rows);
}

}  // namespace levels
