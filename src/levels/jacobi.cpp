// Cyclic Jacobi method with a rotation threshold for a real symmetric matrix.
// Only the diagonal and the strict upper triangle of the matrix are read and changed.
//
// Every rotation, threshold test and sum is the textbook cyclic method's, operation for
// operation and in the same order for every element; what differs from a plain
// transcription is where the off-diagonal elements are kept and in which order the
// independent element updates are done:
//
//  - The upper triangle is copied into a work matrix w with room for each element
//    twice, at w[p][q] and w[q][p]. While row p is being swept, an element whose smaller
//    index is below p is current at w[larger][smaller], any other one at
//    w[smaller][larger]. So the couplings of p and of q with the indices j < p, and with
//    the indices j > q, lie along rows p and q; those with p < j < q lie in column q.
//    When the sweep of row p ends its elements are copied to w[j][p]; when the sweep
//    ends every element is copied back to w[smaller][larger].
//  - The rotations of a row are taken in groups of up to four consecutive pairs (p, q).
//    Element q of row p is brought up to date by the rotations of the group before its
//    pair is tested, so each angle is worked out exactly as in the plain method; the
//    rest of the rows and the column elements are then rotated by the whole group in
//    one pass, element by element in the group's order, partly while the next group's
//    angles are being worked out. The column elements of four pairs lie side by side
//    and are moved as small tiles (4 x 4 with AVX) rather than one by one.
//  - The eigenvector rows are rotated once the row's sweep is done, by all of its
//    rotations in order, with row p held in registers meanwhile.
//  - The passes work on two or four elements at a time (SSE2 or AVX lanes, chosen by
//    the processor). Each lane does the same IEEE double operations as a scalar
//    register would (no fused multiply-add), so the results agree bit for bit with the
//    plain method, with either width.
// Orders below 32 take the plain method itself: there the work matrix does not pay.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "error/fatal.h"
#include "levels/jacobi_reference.h"
#include "levels/levels_state.h"

namespace levels {

int jacobi_width = 0;

namespace {

typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

constexpr int kGroup = 4;  // rotations of one group

// The rotations of one group: pairs (p, q[h]), h = 0..m-1, consecutive q.
struct Group {
  int m = 0;
  int q[kGroup];
  double s[kGroup];
  double tau[kGroup];
};

// One rotation of the pair of elements g (row p side) and h (row q side).
#define QV_ROT(g, h, s, tau)                    \
  do {                                          \
    const auto g0_ = (g);                       \
    const auto h0_ = (h);                       \
    (g) = g0_ - (s) * (h0_ + g0_ * (tau));      \
    (h) = h0_ + (s) * (g0_ - h0_ * (tau));      \
  } while (0)

template <class V>
inline __attribute__((always_inline)) void load(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}

template <class V>
inline __attribute__((always_inline)) void store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Every lane of a vector set to x.
template <class V>
inline __attribute__((always_inline)) void splat(V& v, double x) {
  for (unsigned k = 0; k < sizeof(V) / sizeof(double); ++k) v[k] = x;
}

// x[j] and y[h][j], j in [begin, end): for each j the rotations h = 0..M-1 in order,
// each between x[j] (as it stands after the ones before) and y[h][j].
template <class V, int M>
inline __attribute__((always_inline)) void group_rows_m(double* __restrict x,
                                                        double* const* yy, int begin, int end,
                                                        const Group& gr) {
  constexpr int L = sizeof(V) / sizeof(double);
  double* __restrict y[M];
  V sv[M], tv[M];
#pragma GCC unroll 4
  for (int h = 0; h < M; ++h) {
    y[h] = yy[h];
    splat(sv[h], gr.s[h]);
    splat(tv[h], gr.tau[h]);
  }
  int j = begin;
  for (; j + L <= end; j += L) {
    V g;
    load(g, x + j);
#pragma GCC unroll 4
    for (int h = 0; h < M; ++h) {
      V e;
      load(e, y[h] + j);
      QV_ROT(g, e, sv[h], tv[h]);
      store<V>(y[h] + j, e);
    }
    store<V>(x + j, g);
  }
  for (; j < end; ++j) {
    double g = x[j];
    for (int h = 0; h < M; ++h) QV_ROT(g, y[h][j], gr.s[h], gr.tau[h]);
    x[j] = g;
  }
}

template <class V>
inline __attribute__((always_inline)) void group_rows(double* x, double* const* y, int begin,
                                                      int end, const Group& gr) {
  if (end <= begin) return;
  switch (gr.m) {
    case 1: group_rows_m<V, 1>(x, y, begin, end, gr); break;
    case 2: group_rows_m<V, 2>(x, y, begin, end, gr); break;
    case 3: group_rows_m<V, 3>(x, y, begin, end, gr); break;
    default: group_rows_m<V, 4>(x, y, begin, end, gr); break;
  }
}

// The column elements of the group, w[j][q0 .. q0+3] for p < j < q0, with the row
// elements wp[j]: for each j the rotations h = 0..m-1 in order. Rows are taken L at a
// time and transposed, so that the lanes hold L rows of one column.
template <class V, int M>
inline __attribute__((always_inline)) void group_columns_m(double* w, long ld, double* wp,
                                                           int begin, int end, const Group& gr) {
  constexpr int L = sizeof(V) / sizeof(double);
  const int q0 = gr.q[0];
  V sv[M], tv[M];
#pragma GCC unroll 4
  for (int h = 0; h < M; ++h) {
    splat(sv[h], gr.s[h]);
    splat(tv[h], gr.tau[h]);
  }
  int j = begin;
  for (; j + L <= end; j += L) {
    V col[kGroup];
    if constexpr (L == 4) {
      V r0, r1, r2, r3;
      load(r0, w + j * ld + q0);
      load(r1, w + (j + 1) * ld + q0);
      load(r2, w + (j + 2) * ld + q0);
      load(r3, w + (j + 3) * ld + q0);
      const V t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
      const V t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
      const V t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
      const V t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
      col[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
      col[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
      col[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
      col[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    } else {
      V a0, a1, b0, b1;
      load(a0, w + j * ld + q0);
      load(a1, w + j * ld + q0 + 2);
      load(b0, w + (j + 1) * ld + q0);
      load(b1, w + (j + 1) * ld + q0 + 2);
      col[0] = __builtin_shufflevector(a0, b0, 0, 2);
      col[1] = __builtin_shufflevector(a0, b0, 1, 3);
      col[2] = __builtin_shufflevector(a1, b1, 0, 2);
      col[3] = __builtin_shufflevector(a1, b1, 1, 3);
    }
    V g;
    load(g, wp + j);
#pragma GCC unroll 4
    for (int h = 0; h < M; ++h) QV_ROT(g, col[h], sv[h], tv[h]);
    store<V>(wp + j, g);
    if constexpr (L == 4) {
      const V t0 = __builtin_shufflevector(col[0], col[1], 0, 4, 2, 6);
      const V t1 = __builtin_shufflevector(col[0], col[1], 1, 5, 3, 7);
      const V t2 = __builtin_shufflevector(col[2], col[3], 0, 4, 2, 6);
      const V t3 = __builtin_shufflevector(col[2], col[3], 1, 5, 3, 7);
      store<V>(w + j * ld + q0, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
      store<V>(w + (j + 1) * ld + q0, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
      store<V>(w + (j + 2) * ld + q0, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
      store<V>(w + (j + 3) * ld + q0, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
    } else {
      store<V>(w + j * ld + q0, __builtin_shufflevector(col[0], col[1], 0, 2));
      store<V>(w + j * ld + q0 + 2, __builtin_shufflevector(col[2], col[3], 0, 2));
      store<V>(w + (j + 1) * ld + q0, __builtin_shufflevector(col[0], col[1], 1, 3));
      store<V>(w + (j + 1) * ld + q0 + 2, __builtin_shufflevector(col[2], col[3], 1, 3));
    }
  }
  for (; j < end; ++j) {
    double g = wp[j];
    double* e = w + j * ld + q0;
    for (int h = 0; h < M; ++h) QV_ROT(g, e[h], gr.s[h], gr.tau[h]);
    wp[j] = g;
  }
}

template <class V>
inline __attribute__((always_inline)) void group_columns(double* w, long ld, double* wp,
                                                         int begin, int end, const Group& gr) {
  if (end <= begin) return;
  switch (gr.m) {
    case 1: group_columns_m<V, 1>(w, ld, wp, begin, end, gr); break;
    case 2: group_columns_m<V, 2>(w, ld, wp, begin, end, gr); break;
    case 3: group_columns_m<V, 3>(w, ld, wp, begin, end, gr); break;
    default: group_columns_m<V, 4>(w, ld, wp, begin, end, gr); break;
  }
}

// What the element-by-element part left of the group's rotations, in three parts that
// may be done later, while the next angles are worked out, as long as they are done in
// order and part 0 before any element beyond column `done` of row p is used:
//  0: rows p and q[h] beyond `done` (the last column already brought up to date);
//  1: the elements among the group's own pairs, and the column elements between p and
//     q[0]: the pair (p, q[h]) is zero after its rotation, and the later rotations of
//     the group rotate it with the element (q[h], q[k]) of column q[k];
//  2: rows p and q[h] below p.
// The eigenvectors are rotated separately, once per row (rotate_vectors_v).
constexpr int kParts = 3;

template <class V>
inline __attribute__((always_inline)) void finish_group(int part, double* w, long ld, int n,
                                                        int p, int done, const Group& gr) {
  double* wp = w + p * ld;
  double* rows[kGroup] = {};
  for (int h = 0; h < gr.m; ++h) rows[h] = w + gr.q[h] * ld;
  switch (part) {
    case 0:
      group_rows<V>(wp, rows, done + 1, n, gr);
      break;
    case 1:
      for (int k = 0; k < gr.m; ++k) {
        wp[gr.q[k]] = 0.0;
        for (int h = 0; h < k; ++h) QV_ROT(wp[gr.q[h]], rows[h][gr.q[k]], gr.s[k], gr.tau[k]);
      }
      group_columns<V>(w, ld, wp, p + 1, gr.q[0], gr);
      break;
    case 2:
      group_rows<V>(wp, rows, 0, p, gr);
      break;
  }
}

// The rotations (p, q[r]), r = 0..count-1, of one row's sweep, in order, applied to the
// eigenvector rows: row p is held in registers, K vectors of it at a time, while every
// rotation of the row passes over it.
template <class V, int K>
inline __attribute__((always_inline)) int vectors_k(double (*v)[kComp], int p, int j0, int n,
                                                    const int* q, const double* s,
                                                    const double* tau, int count) {
  constexpr int L = sizeof(V) / sizeof(double);
  for (; j0 + K * L <= n; j0 += K * L) {
    V g[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) load(g[k], v[p] + j0 + k * L);
    for (int r = 0; r < count; ++r) {
      V sv, tv;
      splat(sv, s[r]);
      splat(tv, tau[r]);
      double* row = v[q[r]] + j0;
#pragma GCC unroll 8
      for (int k = 0; k < K; ++k) {
        V e;
        load(e, row + k * L);
        QV_ROT(g[k], e, sv, tv);
        store<V>(row + k * L, e);
      }
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) store<V>(v[p] + j0 + k * L, g[k]);
  }
  return j0;
}

template <class V>
inline __attribute__((always_inline)) void rotate_vectors_v(double (*v)[kComp], int p, int n,
                                                            const int* q, const double* s,
                                                            const double* tau, int count) {
  int j = vectors_k<V, 8>(v, p, 0, n, q, s, tau, count);
  j = vectors_k<V, 1>(v, p, j, n, q, s, tau, count);
  for (; j < n; ++j) {
    double g = v[p][j];
    for (int r = 0; r < count; ++r) QV_ROT(g, v[q[r]][j], s[r], tau[r]);
    v[p][j] = g;
  }
}

void vectors_sse2(double (*v)[kComp], int p, int n, const int* q, const double* s,
                  const double* tau, int count) {
  rotate_vectors_v<v2d>(v, p, n, q, s, tau, count);
}

void finish_sse2(int part, double* w, long ld, int n, int p, int done, const Group& gr) {
  finish_group<v2d>(part, w, ld, n, p, done, gr);
}

#if defined(__x86_64__) || defined(__i386__)
#define QV_JACOBI_AVX 1
__attribute__((target("avx"))) void vectors_avx(double (*v)[kComp], int p, int n,
                                                const int* q, const double* s,
                                                const double* tau, int count) {
  rotate_vectors_v<v4d>(v, p, n, q, s, tau, count);
}

__attribute__((target("avx"))) void finish_avx(int part, double* w, long ld, int n, int p,
                                               int done, const Group& gr) {
  finish_group<v4d>(part, w, ld, n, p, done, gr);
}
#endif

using Finish = void (*)(int, double*, long, int, int, int, const Group&);
using Vectors = void (*)(double (*)[kComp], int, int, const int*, const double*, const double*,
                         int);

#ifdef QV_JACOBI_AVX
bool use_avx() {
  if (jacobi_width == 2) return false;
  if (jacobi_width == 4) return true;
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}
#endif

constexpr int kPlainBelow = 32;  // orders below this take the plain method

}  // namespace

int jacobi(int n, double (*a)[kComp], double (*v)[kComp], int eigen) {
  // Work arrays of this call alone, for callers without a workspace.
  void* p = std::malloc(sizeof(JacobiWork));
  if (p == nullptr) throw qv::Fatal::silent_end(qv::kStatusNoMemory);
  const std::unique_ptr<void, void (*)(void*)> own(p, std::free);
  return jacobi(n, a, v, eigen, *new (p) JacobiWork);
}

int jacobi(int n, double (*a)[kComp], double (*v)[kComp], int eigen, JacobiWork& work) {
  // Small orders take the plain method, where the set-up of the work matrix costs more
  // than it saves.
  if (n < kPlainBelow) return jacobi_reference(n, a, v, eigen);

  // b: diagonal at the start of the sweep; z: this sweep's changes of each diagonal
  // element; d: the running diagonal; w: the off-diagonal elements (see above), rows of
  // ld doubles with at least four to spare, so that a tile may reach past column n - 1.
  // The work matrix starts as zeros, every padding element included.
  double* b = work.b;
  double* z = work.z;
  double* d = work.d;
  const long ld = (n + 7) & ~3;
  static_assert(sizeof work.w >= sizeof(double) * kComp * ((kComp + 7) & ~3), "room for w");
  double* w = work.w;
  std::memset(w, 0, sizeof(double) * static_cast<std::size_t>(n) * ld);
#ifdef QV_JACOBI_AVX
  const Finish finish = use_avx() ? finish_avx : finish_sse2;
  const Vectors vectors = use_avx() ? vectors_avx : vectors_sse2;
#else
  const Finish finish = finish_sse2;  // two lanes of the target's own vectors
  const Vectors vectors = vectors_sse2;
#endif
  // The rotations of the current row, for the eigenvectors.
  int rq[kComp];
  double rs[kComp], rtau[kComp];

  if (eigen == 1) {
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) v[p][q] = (p == q) ? 1.0 : 0.0;
  }
  for (int p = 0; p < n; ++p) {
    d[p] = a[p][p];
    b[p] = a[p][p];
    z[p] = 0.0;
    for (int q = p + 1; q < n; ++q) {
      w[p * ld + q] = a[p][q];
      w[q * ld + p] = a[p][q];
    }
  }
  int rot = 0;

  for (int i = 1; i <= 50; ++i) {
    double sm = 0.0;
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) sm += std::fabs(w[p * ld + q]);
    if (sm == 0.0) break;

    const double tresh = (i < 4) ? (0.2 * sm) / static_cast<double>((n + 1) * (n + 1)) : 0.0;

    for (int p = 0; p < n - 1; ++p) {
      double* wp = w + p * ld;
      // gr: the group being formed; pend: the group before it, whose parts from `next`
      // on are still to be done (one after each new angle); pend_done: its `done`.
      Group gr, pend;
      int next = kParts, pend_done = 0, count = 0;
      auto flush = [&]() {
        for (; next < kParts; ++next) finish(next, w, ld, n, p, pend_done, pend);
      };
      auto close = [&](int done) {
        // The group is complete and column `done` is up to date with it.
        flush();
        pend = gr;
        pend_done = done;
        finish(0, w, ld, n, p, done, pend);
        next = 1;
        gr.m = 0;
      };
      for (int q = p + 1; q < n; ++q) {
        // Element q of rows p and q[h], from the group's rotations (all before (p, q)).
        for (int h = 0; h < gr.m; ++h) QV_ROT(wp[q], w[gr.q[h] * ld + q], gr.s[h], gr.tau[h]);

        const double apq = wp[q];
        double g = 100.0 * std::fabs(apq);
        bool negligible = false;
        if (i > 4) {
          const double dp = std::fabs(d[p]);
          const double dq = std::fabs(d[q]);
          const double sp = dp + g;
          const double sq = dq + g;
          negligible = (sp == dp && sq == dq);
        }
        if (negligible || !(std::fabs(apq) > tresh)) {
          if (negligible) wp[q] = 0.0;
          if (gr.m > 0) close(q);
          continue;
        }

        double h = d[q] - d[p];
        double t;
        const double ah = std::fabs(h);
        const double sh = ah + g;
        if (sh == ah) {
          t = apq / h;
        } else {
          const double theta = 0.5 * h / apq;
          t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
          if (theta < 0.0) t = -t;
        }
        const double c = 1.0 / std::sqrt(1.0 + t * t);
        const double s = t * c;
        const double tau = s / (1.0 + c);
        h = t * apq;
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        ++rot;

        // One part of the group before, while this angle's arithmetic is under way.
        rq[count] = q;
        rs[count] = s;
        rtau[count] = tau;
        ++count;
        if (next < kParts) {
          finish(next, w, ld, n, p, pend_done, pend);
          ++next;
        }
        if (gr.m == kGroup) close(q);  // column q is up to date with the full group
        gr.q[gr.m] = q;
        gr.s[gr.m] = s;
        gr.tau[gr.m] = tau;
        ++gr.m;
      }
      if (gr.m > 0) close(n - 1);
      flush();
      if (eigen == 1 && count > 0) vectors(v, p, n, rq, rs, rtau, count);
      // Row p is done for this sweep: its elements move to their second copies.
      for (int q = p + 1; q < n; ++q) w[q * ld + p] = wp[q];
    }

    // End of sweep: the diagonal takes the sweep-start values plus the sweep's
    // changes; the running diagonal d goes on as the rotations left it.
    for (int p = 0; p < n; ++p) {
      b[p] += z[p];
      a[p][p] = b[p];
      z[p] = 0.0;
    }
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) w[p * ld + q] = w[q * ld + p];
  }

  for (int p = 0; p < n; ++p)
    for (int q = p + 1; q < n; ++q) a[p][q] = w[p * ld + q];
  return rot;
}

}  // namespace levels
