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

void iacobk(Workspace& ws, int nva, int nvb, double* eteor, float (*svec)[kComp], int eigen,
            int j) {
  if (ws.n < 1) return;
  const int nv = nva + nvb;

  jacobi(ws.n, ws.a, ws.s, eigen, ws.jw);
  for (int l = 0; l < ws.n; ++l) ws.d[l] = ws.a[l][l];

  for (int v = 1; v <= nv; ++v) ws.dim[v - 1] = (v <= nvb) ? ws.nb : ws.na;

  // Eigenvectors to states, in float weights; each state's list in ascending energy.
  state_weights<float>(ws.n, nv, ws.dim, &ws.s[0][0], kComp, &ws.c[0][0], kStates);
  const StateLists lists{ws.nvv, &ws.ind[0][0], kList};
  assign_to_states<float>(ws.n, nv, ws.dim, &ws.c[0][0], kStates, lists);
  order_by_energy(nv, ws.d, lists, ws.col, ws.nom);

  // Storing in the rows of the labels, each eigenvector rounded to float.
  for (int v = 1; v <= nv; ++v) {
    const bool bv = v <= nvb;
    const int mv = bv ? ws.mb : ws.ma;
    const int gv = bv ? ws.gb : ws.ga;
    const int first = first_tau_row(mv, gv);
    const int* list = lists.of(v - 1);
    for (int i = 0; i < ws.dim[v - 1]; ++i) {
      const int r = first + 4 * i + (2 * j + 1) * (v - 1);
      const int l = list[i];
      eteor[r] = ws.d[l];
      for (int k = 0; k < ws.n; ++k) svec[r][k] = static_cast<float>(ws.s[l][k]);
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

  // Every component of the table to +0, before the blocks write theirs into the rows of J.
  // Rows from dirty_rows on are +0 by the caller's word and are neither read nor written
  // here: in a table fresh from calloc they are still unmapped, and a read would map the
  // shared zero page, so that the block's first write to each page would be a
  // copy-on-write fault, which flushes the TLBs of every CPU running the process. Rows of
  // J below dirty_rows are cleared without looking (the blocks write them anyway); the
  // other rows below it are cleared only where they are not all zero bits already, so
  // that a caller who promises nothing does not make the whole table resident.
  static const float kZeroRow[kComp] = {};
  const int rows = (nva + nvb) * (2 * j + 1);
  const int dirty = std::min(kRows, std::max(dirty_rows, 0));
  for (int r = 0; r < dirty; ++r)
    if (r < rows || std::memcmp(svec[r], kZeroRow, sizeof kZeroRow) != 0)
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

std::size_t workspace_bytes() { return sizeof(Workspace); }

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
