// Transition moments of an asymmetric-top band system.
//
// mel:   element of one band's effective transition-moment operator between two
//        symmetric-top functions |J, k> (ground state) and |J', k'> (upper state v);
// mwang: the same element between Wang-symmetrised functions;
// dipm:  the squared transition moment between two levels from their eigenvectors.
//
// One source for both precisions, templated on the real type Real: in float (the
// single-precision engine, whose line intensities are reproduced digit for digit) every
// intermediate is stored as float and square roots are taken in double and stored back
// as float; in double everything stays double. Integer factors are formed exactly in
// 64-bit integers (the same values as in int wherever int holds them).
#include "moments/dipm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace moments {

namespace {

constexpr int Npars = 16;  // values per band row of the moment table

// 1/sqrt(2) in the real type: 0.70710677f in float.
template <typename Real>
constexpr Real kInvSqrt2 = static_cast<Real>(0.70710678118654752440);

// Square root in double precision, stored back in the real type.
template <typename Real>
Real root(Real x) {
  return static_cast<Real>(std::sqrt(static_cast<double>(x)));
}

// Adds one polynomial term to the running element: term = entry * parameter,
// rounded to Real, then added and rounded again.
template <typename Real>
void add(Real& e, Real entry, Real par) {
  const Real term = entry * par;
  e = e + term;
}

// The four Wang blocks of one vibrational state at one J.
enum Block { Eplus, Eminus, Oplus, Ominus };

struct WangBlock {
  int count;   // number of functions
  int offset;  // K offset: function i (from 1) has K = 2i - offset
  int sign;    // Wang sign
};

WangBlock wang_block(Block b, int J) {
  switch (b) {
    case Eplus:
      return {J / 2 + 1, 2, +1};  // K = 0, 2, 4, ...
    case Eminus:
      return {J / 2, 0, -1};  // K = 2, 4, ...
    case Oplus:
      return {(J + 1) / 2, 1, +1};  // K = 1, 3, ...
    case Ominus:
      return {(J + 1) / 2, 1, -1};  // K = 1, 3, ...
  }
  return {0, 0, 0};
}

// Own block of the level (J, tau) of a state: from (J + tau + 1) mod 4.
Block own_block(int J, int tau) {
  switch ((J + tau + 1) % 4) {
    case 1:
      return Eplus;
    case 2:
      return Ominus;
    case 3:
      return Oplus;
    default:
      return Eminus;
  }
}

// The block of the other K parity and the other Wang sign: the functions that states
// of the other kind bring into the same symmetry block.
Block partner(Block b) {
  switch (b) {
    case Eplus:
      return Ominus;
    case Ominus:
      return Eplus;
    case Oplus:
      return Eminus;
    case Eminus:
      return Oplus;
  }
  return b;
}

}  // namespace

template <typename Real>
Real transition_element(int j, int k, int v, int jsh, int ksh, const Real* d, int nvb, int Type,
                        int SymType) {
  using I = long long;
  const int dj = jsh - j;
  const int n = std::abs(ksh - k);
  if (std::abs(dj) > 1 || n > 3) return Real(0);
  // J = J' = 0: the direction cosines divide by J(J + 1); the element is taken as 0
  // (the pair has Delta Kc = 0 and is never an allowed line).
  if (j == 0 && jsh == 0) return Real(0);

  // Even-Delta-k part (n = 0, 2) and odd-Delta-k part (n = 1, 3) of the operator.
  const int FlagA = (v <= nvb || SymType == 1) ? 1 : 0;
  const int FlagB = (v > nvb || SymType == 1) ? 1 : 0;
  const bool even = (n == 0 || n == 2);
  if ((even && !FlagA) || (!even && !FlagB)) return Real(0);

  const int m = (dj == -1) ? -j : j + 1;  // branch number, P: -J, R: J + 1
  const int dk = (ksh > k) ? 1 : ((ksh < k) ? -1 : 0);
  const int kap = k * dk;  // kappa

  // Direction-cosine factors.
  Real sq = Real(0);
  Real fix = Real(0);
  Real fiz = Real(0);
  if (dk != 0) {
    if (dj == 0) {
      sq = static_cast<Real>(I(j - kap) * (2 * j + 1) * (j + kap + 1)) / j / (j + 1);
      fix = Real(0.5) * root(sq);
    } else {
      sq = static_cast<Real>(I(kap + m) * (kap + m + 1)) / std::abs(m);
      fix = root(sq) * (-dj * dk * Real(0.5));
    }
  } else {
    if (dj == 0) {
      sq = static_cast<Real>(2 * j + 1) / static_cast<Real>(I(j) * (j + 1));
      fiz = root(sq) * k;
    } else {
      sq = static_cast<Real>(I(m) * m - I(k) * k) / std::abs(m);
      fiz = root(sq);
    }
  }

  // Integer factors of the polynomial in J, k and m.
  const I P = I(jsh) * (jsh + 1) + I(j) * (j + 1);
  const I X = (dj == 0) ? j : m;
  const I M = (dj == 0) ? 0 : m;
  const I Z = (dj == 0) ? 2 * (I(j) * (j + 1) - I(k) * k) - 1 : -(2 * I(k) * k + 1);
  const I S = (dj == 0) ? 2 * (k + dk) : -2 * dk * (I(m) - 1 - kap);
  const I s = 2 * I(kap) + 1;
  const I Q = (dj == 0) ? s : s - 2 * I(m);
  const I W = (dj == 0) ? I(j) * (j + 1) - kap - I(k) * k - 1
                        : -(I(m) * (m - 1) - (2 * I(m) - 1) * kap + I(k) * k + 1);

  // Parameters p0..p7 of band v, half chosen by the transition type.
  const Real* p = d + Npars * (v - 1) + ((Type == -1) ? 8 : 0);

  Real e = Real(0);
  switch (n) {
    case 0:
      add(e, fiz, p[0]);
      add(e, static_cast<Real>(P) * fiz, p[1]);
      add(e, static_cast<Real>(2 * I(k) * k) * fiz, p[2]);
      add(e, static_cast<Real>(M) * fiz, p[3]);
      add(e, static_cast<Real>(Z) * fiz, p[4]);
      break;
    case 2: {
      const Real q2 = root(static_cast<Real>((X - kap - 1) * (X + kap + 2)));
      add(e, static_cast<Real>(dk) * q2 * fix, p[5]);
      add(e, static_cast<Real>(2 * (k + dk)) * q2 * fix, p[6]);
      add(e, static_cast<Real>(S) * q2 * fix, p[7]);
      break;
    }
    case 1:
      add(e, fix, p[0]);
      add(e, static_cast<Real>(P) * fix, p[1]);
      add(e, static_cast<Real>(I(k + dk) * (k + dk) + I(k) * k) * fix, p[2]);
      add(e, static_cast<Real>(s) * fix, p[3]);
      add(e, static_cast<Real>(Q) * fix, p[4]);
      add(e, static_cast<Real>(Q * s) * fix, p[5]);
      add(e, static_cast<Real>(W) * fix, p[6]);
      break;
    case 3: {
      const Real q3 =
          root(static_cast<Real>((X - kap - 1) * (X - kap - 2) * (X + kap + 2) * (X + kap + 3)));
      add(e, q3 * fix, p[7]);
      break;
    }
  }
  return e;
}

template <typename Real>
Real wang_element(int j, int k, int ga, int v, int jsh, int ksh, int gash, const Real* d, int nvb,
                  int Type, int SymType) {
  // Wang function (|J, K> + gamma |J, -K>)/sqrt(2) for K > 0, |J, 0> for K = 0.
  const Real gk = (k == 0) ? kInvSqrt2<Real> : Real(1);
  const Real gksh = (ksh == 0) ? kInvSqrt2<Real> : Real(1);
  const Real a1 = transition_element(j, k, v, jsh, ksh, d, nvb, Type, SymType);
  const Real a2 = transition_element(j, -k, v, jsh, -ksh, d, nvb, Type, SymType);
  // The elements between K and -K' (and -K and K') vanish when K + K' > 3, as the
  // element finds at once.
  const bool far = k + ksh > 3;
  const Real a3 = far ? Real(0) : transition_element(j, -k, v, jsh, ksh, d, nvb, Type, SymType);
  const Real a4 = far ? Real(0) : transition_element(j, k, v, jsh, -ksh, d, nvb, Type, SymType);
  Real sum = a1 + ga * gash * a2;
  sum = sum + ga * a3;
  sum = sum + gash * a4;
  Real g = gk * gksh;
  g = g * Real(0.5);
  const Real el = sum * g;
  return el;
}

namespace {

// The kind of a transition between the lower level (J, tau) and the upper level
// (J', tau') of a b-state (`bstate`) or an a-state: the half of each band's parameter row
// that applies (type -1 or +1, from the parities of Delta Ka and Delta Kc), and whether
// the band selection rule allows it (SymType 1: Delta Kc odd; otherwise Delta Ka even and
// Delta Kc odd for a b-state, both odd for an a-state).
struct TransitionKind {
  int type;
  bool allowed;
};
TransitionKind transition_kind(int j, int tay, int jsh, int taysh, bool bstate, int SymType) {
  const int ka = (j + tay + 1) / 2;
  const int kc = ka - tay;
  const int kash = (jsh + taysh + 1) / 2;
  const int kcsh = kash - taysh;
  const bool kaodd = std::abs(ka - kash) % 2 == 1;
  const bool kcodd = std::abs(kc - kcsh) % 2 == 1;
  TransitionKind t;
  t.type = ((bstate && kaodd && kcodd) || (!bstate && !kaodd && kcodd)) ? -1 : +1;
  if (SymType == 1)
    t.allowed = kcodd;
  else
    t.allowed = (bstate && !kaodd && kcodd) || (!bstate && kaodd && kcodd);
  return t;
}

}  // namespace

template <typename Real>
Real squared_moment(int j, int tay, int jsh, int taysh, int vsh, int nva, int nvb, const Real* c0,
                    const Real* c, const Real* d, int SymType) {
  const bool bstate = vsh <= nvb;  // kind of the upper level's state
  const TransitionKind kind = transition_kind(j, tay, jsh, taysh, bstate, SymType);
  if (!kind.allowed) return Real(0);
  const int type = kind.type;

  // Lower level: a single a-state, the functions of its own block.
  const WangBlock low = wang_block(own_block(j, tay), j);
  const int nl = low.count;
  const int ml = low.offset;
  const int ga = low.sign;

  // Upper level: states of the kind of vsh bring the level's own block, the others
  // the partner block.
  const Block own = own_block(jsh, taysh);
  const WangBlock ub = wang_block(bstate ? own : partner(own), jsh);
  const WangBlock ua = wang_block(bstate ? partner(own) : own, jsh);
  const int nb = ub.count, mb = ub.offset, gab = ub.sign;
  const int na = ua.count, ma = ua.offset, gaa = ua.sign;

  // Sum over every pair of an upper and a lower component; the upper components stand
  // state by state (1 .. nva + nvb), K ascending within a state. Functions whose K
  // differ by more than 3 have no element: mwang is exactly +0, so the term cc * 0,
  // added to a sum that is never -0, changes nothing as long as cc is finite; such
  // pairs are passed over.
  Real r = Real(0);
  int n = 0;
  for (int v = 1; v <= nva + nvb; ++v) {
    const int ni = (v <= nvb) ? nb : na;
    const int mi = (v <= nvb) ? mb : ma;
    const int gash = (v <= nvb) ? gab : gaa;
    for (int i = 1; i <= ni; ++i) {
      n = n + 1;
      const int ksh = 2 * i - mi;
      for (int l = 1; l <= nl; ++l) {
        const int k = 2 * l - ml;
        const Real cc = c[n - 1] * c0[l - 1];
        if ((ksh - k > 3 || k - ksh > 3) && std::isfinite(cc)) continue;
        const Real term = cc * wang_element(j, k, ga, v, jsh, ksh, gash, d, nvb, type, SymType);
        r = r + term;
      }
    }
  }
  return r * r;
}

namespace {

// What squared_moment with a basis needs of a pair of levels: its table's place in the
// basis, its blocks, and the number of upper components.
template <typename Real>
struct PairBlocks {
  TransitionKind kind;
  Block lower, own;
  WangBlock low, ub, ua;
  int count;  // upper components: nvb ub.count + nva ua.count
};

template <typename Real>
PairBlocks<Real> pair_blocks(int j, int tay, int jsh, int taysh, bool bstate, int nva, int nvb,
                             int SymType) {
  PairBlocks<Real> p;
  p.kind = transition_kind(j, tay, jsh, taysh, bstate, SymType);
  p.lower = own_block(j, tay);
  p.low = wang_block(p.lower, j);
  p.own = own_block(jsh, taysh);
  p.ub = wang_block(bstate ? p.own : partner(p.own), jsh);
  p.ua = wang_block(bstate ? partner(p.own) : p.own, jsh);
  p.count = nvb * p.ub.count + nva * p.ua.count;
  return p;
}

template <typename Real>
bool table_holds(const typename MomentBasis<Real>::Table& t, int j, int jsh, int nva, int nvb,
                 int SymType, const Real* d) {
  return t.ready && t.j == j && t.jsh == jsh && t.nva == nva && t.nvb == nvb &&
         t.SymType == SymType && t.d == d;
}

// The elements of the pair's block pair, in the order of the plain sum.
template <typename Real>
void fill_table(typename MomentBasis<Real>::Table& t, const PairBlocks<Real>& p, int j, int jsh,
                int nva, int nvb, const Real* d, int SymType) {
  const int nv = nva + nvb;
  const int nl = p.low.count;
  t.first.assign(p.count, 0);
  t.count.assign(p.count, 0);
  t.el.clear();
  int n = 0;
  for (int v = 1; v <= nv; ++v) {
    const WangBlock& u = (v <= nvb) ? p.ub : p.ua;
    for (int i = 1; i <= u.count; ++i, ++n) {
      const int ksh = 2 * i - u.offset;
      // The lower functions l with K = 2l - ml within ksh - 3 .. ksh + 3.
      const int below = ksh - 3 + p.low.offset;
      const int lo = below <= 0 ? 1 : (below + 1) / 2;
      const int hi = std::min(nl, (ksh + 3 + p.low.offset) / 2);
      t.first[n] = lo - 1;
      t.count[n] = std::max(0, hi - lo + 1);
      for (int l = lo; l <= hi; ++l)
        t.el.push_back(wang_element(j, 2 * l - p.low.offset, p.low.sign, v, jsh, ksh, u.sign, d,
                                    nvb, p.kind.type, SymType));
    }
  }
  t.j = j;
  t.jsh = jsh;
  t.nva = nva;
  t.nvb = nvb;
  t.SymType = SymType;
  t.d = d;
  t.ready = true;
}

// The pairs beyond reach are passed over as the plain sum passes over them: only while
// every product of components is finite (then each such term is cc * +0 = +-0, which
// changes no sum that is never -0). |c c0| <= max|c| max|c0|, rounding being monotonic, so
// finite maxima with a finite product suffice.
template <typename Real>
bool products_finite(const Real* c, int count, const Real* c0, int nl) {
  Real cmax = Real(0), c0max = Real(0);
  bool finite = true;
  for (int p = 0; p < count; ++p) {
    finite = finite && std::isfinite(c[p]);
    cmax = std::max(cmax, std::fabs(c[p]));
  }
  for (int l = 0; l < nl; ++l) {
    finite = finite && std::isfinite(c0[l]);
    c0max = std::max(c0max, std::fabs(c0[l]));
  }
  return finite && std::isfinite(cmax * c0max);
}

// The squared sum of the products of components with the table's elements.
template <typename Real>
Real table_sum(const typename MomentBasis<Real>::Table& t, int count, const Real* c0,
               const Real* c) {
  Real r = Real(0);
  const Real* el = t.el.data();
  for (int n = 0; n < count; ++n) {
    const Real cn = c[n];
    const Real* lower_c = c0 + t.first[n];
    for (int q = 0; q < t.count[n]; ++q) {
      const Real cc = cn * lower_c[q];
      const Real term = cc * *el++;
      r = r + term;
    }
  }
  return r * r;
}

}  // namespace

template <typename Real>
Real squared_moment(MomentBasis<Real>& basis, int j, int tay, int jsh, int taysh, int vsh, int nva,
                    int nvb, const Real* c0, const Real* c, const Real* d, int SymType) {
  if (jsh - j > 1 || j - jsh > 1)
    return squared_moment(j, tay, jsh, taysh, vsh, nva, nvb, c0, c, d, SymType);
  const bool bstate = vsh <= nvb;  // kind of the upper level's state
  const PairBlocks<Real> p = pair_blocks<Real>(j, tay, jsh, taysh, bstate, nva, nvb, SymType);
  if (!p.kind.allowed) return Real(0);
  if (!products_finite(c, p.count, c0, p.low.count))
    return squared_moment(j, tay, jsh, taysh, vsh, nva, nvb, c0, c, d, SymType);
  typename MomentBasis<Real>::Table& t = basis.table(j, jsh, p.lower, p.own, bstate, p.kind.type);
  if (!table_holds(t, j, jsh, nva, nvb, SymType, d)) fill_table(t, p, j, jsh, nva, nvb, d, SymType);
  return table_sum(t, p.count, c0, c);
}

template <typename Real>
Real squared_moment(const MomentBasis<Real>& basis, int j, int tay, int jsh, int taysh, int vsh,
                    int nva, int nvb, const Real* c0, const Real* c, const Real* d, int SymType) {
  if (jsh - j > 1 || j - jsh > 1)
    return squared_moment(j, tay, jsh, taysh, vsh, nva, nvb, c0, c, d, SymType);
  const bool bstate = vsh <= nvb;
  const PairBlocks<Real> p = pair_blocks<Real>(j, tay, jsh, taysh, bstate, nva, nvb, SymType);
  if (!p.kind.allowed) return Real(0);
  const typename MomentBasis<Real>::Table& t =
      basis.table(j, jsh, p.lower, p.own, bstate, p.kind.type);
  if (!table_holds(t, j, jsh, nva, nvb, SymType, d) ||
      !products_finite(c, p.count, c0, p.low.count))
    return squared_moment(j, tay, jsh, taysh, vsh, nva, nvb, c0, c, d, SymType);
  return table_sum(t, p.count, c0, c);
}

template <typename Real>
void fill_basis(MomentBasis<Real>& basis, int jsh, bool bstate, int nva, int nvb, const Real* d,
                int SymType) {
  // The block of a level and the parities of its Ka and Kc follow from tau mod 4 at a given
  // J, and so do a pair's table and transition kind: four consecutive tau of each level
  // meet every table.
  for (int j = std::max(0, jsh - 1); j <= jsh + 1; ++j)
    for (int tay = -j; tay <= std::min(j, 3 - j); ++tay)
      for (int taysh = -jsh; taysh <= std::min(jsh, 3 - jsh); ++taysh) {
        const PairBlocks<Real> p = pair_blocks<Real>(j, tay, jsh, taysh, bstate, nva, nvb, SymType);
        if (!p.kind.allowed) continue;
        typename MomentBasis<Real>::Table& t =
            basis.table(j, jsh, p.lower, p.own, bstate, p.kind.type);
        if (!table_holds(t, j, jsh, nva, nvb, SymType, d))
          fill_table(t, p, j, jsh, nva, nvb, d, SymType);
      }
}

template float transition_element<float>(int, int, int, int, int, const float*, int, int, int);
template double transition_element<double>(int, int, int, int, int, const double*, int, int, int);
template float wang_element<float>(int, int, int, int, int, int, int, const float*, int, int, int);
template double wang_element<double>(int, int, int, int, int, int, int, const double*, int, int,
                                     int);
template float squared_moment<float>(int, int, int, int, int, int, int, const float*, const float*,
                                     const float*, int);
template double squared_moment<double>(int, int, int, int, int, int, int, const double*,
                                       const double*, const double*, int);
template float squared_moment<float>(MomentBasis<float>&, int, int, int, int, int, int, int,
                                     const float*, const float*, const float*, int);
template double squared_moment<double>(MomentBasis<double>&, int, int, int, int, int, int, int,
                                       const double*, const double*, const double*, int);
template float squared_moment<float>(const MomentBasis<float>&, int, int, int, int, int, int, int,
                                     const float*, const float*, const float*, int);
template double squared_moment<double>(const MomentBasis<double>&, int, int, int, int, int, int,
                                       int, const double*, const double*, const double*, int);
template void fill_basis<float>(MomentBasis<float>&, int, bool, int, int, const float*, int);
template void fill_basis<double>(MomentBasis<double>&, int, bool, int, int, const double*, int);

float mel(int j, int k, int v, int jsh, int ksh, const float* d, int nvb, int Type, int SymType) {
  return transition_element(j, k, v, jsh, ksh, d, nvb, Type, SymType);
}

float mwang(int j, int k, int ga, int v, int jsh, int ksh, int gash, const float* d, int nvb,
            int Type, int SymType) {
  return wang_element(j, k, ga, v, jsh, ksh, gash, d, nvb, Type, SymType);
}

float dipm(int j, int tay, int jsh, int taysh, int vsh, int nva, int nvb, const float* c0,
           const float* c, const float* d, int SymType) {
  return squared_moment(j, tay, jsh, taysh, vsh, nva, nvb, c0, c, d, SymType);
}

}  // namespace moments

namespace moments {

float dipm(MomentBasis<float>& basis, int j, int tay, int jsh, int taysh, int vsh, int nva, int nvb,
           const float* c0, const float* c, const float* d, int SymType) {
  return squared_moment(basis, j, tay, jsh, taysh, vsh, nva, nvb, c0, c, d, SymType);
}

}  // namespace moments
