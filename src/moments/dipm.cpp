// Transition moments of an asymmetric-top band system.
//
// mel:   element of one band's effective transition-moment operator between two
//        symmetric-top functions |J, k> (ground state) and |J', k'> (upper state v);
// mwang: the same element between Wang-symmetrised functions;
// dipm:  the squared transition moment between two levels from their eigenvectors.
//
// All of it is single precision as the line intensities need it reproduced digit for
// digit: every intermediate is stored as float, square roots are taken in double and
// stored back as float, integer factors are formed exactly in int.
#include "moments/dipm.h"

#include <cmath>
#include <cstdlib>

namespace moments {

namespace {

constexpr int Npars = 16;                   // floats per band row of the moment table
constexpr float kInvSqrt2 = 0.70710677f;    // 1/sqrt(2) rounded to float

// Square root in double precision of a single-precision argument, stored back as float.
float root(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

// Adds one polynomial term to the running element: term = entry * parameter,
// rounded to float, then added and rounded again.
void add(float& e, float entry, float par) {
  const float term = entry * par;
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
    case Eplus: return {J / 2 + 1, 2, +1};     // K = 0, 2, 4, ...
    case Eminus: return {J / 2, 0, -1};        // K = 2, 4, ...
    case Oplus: return {(J + 1) / 2, 1, +1};   // K = 1, 3, ...
    case Ominus: return {(J + 1) / 2, 1, -1};  // K = 1, 3, ...
  }
  return {0, 0, 0};
}

// Own block of the level (J, tau) of a state: from (J + tau + 1) mod 4.
Block own_block(int J, int tau) {
  switch ((J + tau + 1) % 4) {
    case 1: return Eplus;
    case 2: return Ominus;
    case 3: return Oplus;
    default: return Eminus;
  }
}

// The block of the other K parity and the other Wang sign: the functions that states
// of the other kind bring into the same symmetry block.
Block partner(Block b) {
  switch (b) {
    case Eplus: return Ominus;
    case Ominus: return Eplus;
    case Oplus: return Eminus;
    case Eminus: return Oplus;
  }
  return b;
}

}  // namespace

float mel(int j, int k, int v, int jsh, int ksh, const float* d, int nvb, int Type, int SymType) {
  const int dj = jsh - j;
  const int n = std::abs(ksh - k);
  if (std::abs(dj) > 1 || n > 3) return 0.0f;
  // J = J' = 0: the direction cosines divide by J(J + 1); the element is taken as 0
  // (the pair has Delta Kc = 0 and is never an allowed line).
  if (j == 0 && jsh == 0) return 0.0f;

  // Even-Delta-k part (n = 0, 2) and odd-Delta-k part (n = 1, 3) of the operator.
  const int FlagA = (v <= nvb || SymType == 1) ? 1 : 0;
  const int FlagB = (v > nvb || SymType == 1) ? 1 : 0;
  const bool even = (n == 0 || n == 2);
  if ((even && !FlagA) || (!even && !FlagB)) return 0.0f;

  const int m = (dj == -1) ? -j : j + 1;  // branch number, P: -J, R: J + 1
  const int dk = (ksh > k) ? 1 : ((ksh < k) ? -1 : 0);
  const int kap = k * dk;  // kappa

  // Direction-cosine factors.
  float sq = 0.0f;
  float fix = 0.0f;
  float fiz = 0.0f;
  if (dk != 0) {
    if (dj == 0) {
      sq = static_cast<float>((j - kap) * (2 * j + 1) * (j + kap + 1)) / j / (j + 1);
      fix = 0.5f * root(sq);
    } else {
      sq = static_cast<float>((kap + m) * (kap + m + 1)) / std::abs(m);
      fix = root(sq) * (-dj * dk * 0.5f);
    }
  } else {
    if (dj == 0) {
      sq = static_cast<float>(2 * j + 1) / static_cast<float>(j * (j + 1));
      fiz = root(sq) * k;
    } else {
      sq = static_cast<float>(m * m - k * k) / std::abs(m);
      fiz = root(sq);
    }
  }

  // Integer factors of the polynomial in J, k and m.
  const int P = jsh * (jsh + 1) + j * (j + 1);
  const int X = (dj == 0) ? j : m;
  const int M = (dj == 0) ? 0 : m;
  const int Z = (dj == 0) ? 2 * (j * (j + 1) - k * k) - 1 : -(2 * k * k + 1);
  const int S = (dj == 0) ? 2 * (k + dk) : -2 * dk * (m - 1 - kap);
  const int s = 2 * kap + 1;
  const int Q = (dj == 0) ? s : s - 2 * m;
  const int W = (dj == 0) ? j * (j + 1) - kap - k * k - 1
                          : -(m * (m - 1) - (2 * m - 1) * kap + k * k + 1);

  // Parameters p0..p7 of band v, half chosen by the transition type.
  const float* p = d + Npars * (v - 1) + ((Type == -1) ? 8 : 0);

  float e = 0.0f;
  switch (n) {
    case 0:
      add(e, fiz, p[0]);
      add(e, static_cast<float>(P) * fiz, p[1]);
      add(e, static_cast<float>(2 * k * k) * fiz, p[2]);
      add(e, static_cast<float>(M) * fiz, p[3]);
      add(e, static_cast<float>(Z) * fiz, p[4]);
      break;
    case 2: {
      const float q2 = root(static_cast<float>((X - kap - 1) * (X + kap + 2)));
      add(e, static_cast<float>(dk) * q2 * fix, p[5]);
      add(e, static_cast<float>(2 * (k + dk)) * q2 * fix, p[6]);
      add(e, static_cast<float>(S) * q2 * fix, p[7]);
      break;
    }
    case 1:
      add(e, fix, p[0]);
      add(e, static_cast<float>(P) * fix, p[1]);
      add(e, static_cast<float>((k + dk) * (k + dk) + k * k) * fix, p[2]);
      add(e, static_cast<float>(s) * fix, p[3]);
      add(e, static_cast<float>(Q) * fix, p[4]);
      add(e, static_cast<float>(Q * s) * fix, p[5]);
      add(e, static_cast<float>(W) * fix, p[6]);
      break;
    case 3: {
      const float q3 = root(static_cast<float>((X - kap - 1) * (X - kap - 2) *
                                               (X + kap + 2) * (X + kap + 3)));
      add(e, q3 * fix, p[7]);
      break;
    }
  }
  return e;
}

float mwang(int j, int k, int ga, int v, int jsh, int ksh, int gash, const float* d,
            int nvb, int Type, int SymType) {
  // Wang function (|J, K> + gamma |J, -K>)/sqrt(2) for K > 0, |J, 0> for K = 0.
  const float gk = (k == 0) ? kInvSqrt2 : 1.0f;
  const float gksh = (ksh == 0) ? kInvSqrt2 : 1.0f;
  const float a1 = mel(j, k, v, jsh, ksh, d, nvb, Type, SymType);
  const float a2 = mel(j, -k, v, jsh, -ksh, d, nvb, Type, SymType);
  // The elements between K and -K' (and -K and K') vanish when K + K' > 3, as mel
  // finds at once.
  const bool far = k + ksh > 3;
  const float a3 = far ? 0.0f : mel(j, -k, v, jsh, ksh, d, nvb, Type, SymType);
  const float a4 = far ? 0.0f : mel(j, k, v, jsh, -ksh, d, nvb, Type, SymType);
  float sum = a1 + ga * gash * a2;
  sum = sum + ga * a3;
  sum = sum + gash * a4;
  float g = gk * gksh;
  g = g * 0.5f;
  const float el = sum * g;
  return el;
}

float dipm(int j, int tay, int jsh, int taysh, int vsh, int nva, int nvb, const float* c0,
           const float* c, const float* d, int SymType) {
  const int ka = (j + tay + 1) / 2;
  const int kc = ka - tay;
  const int kash = (jsh + taysh + 1) / 2;
  const int kcsh = kash - taysh;
  const int dka = std::abs(ka - kash);
  const int dkc = std::abs(kc - kcsh);
  const bool bstate = vsh <= nvb;  // kind of the upper level's state
  const bool kaodd = dka % 2 == 1;
  const bool kcodd = dkc % 2 == 1;

  // Transition type: which half of each band's parameter row applies.
  const int type = ((bstate && kaodd && kcodd) || (!bstate && !kaodd && kcodd)) ? -1 : +1;

  // Band selection rule.
  bool allowed;
  if (SymType == 1)
    allowed = kcodd;
  else
    allowed = (bstate && !kaodd && kcodd) || (!bstate && kaodd && kcodd);
  if (!allowed) return 0.0f;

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
  float r = 0.0f;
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
        const float cc = c[n - 1] * c0[l - 1];
        if ((ksh - k > 3 || k - ksh > 3) && std::isfinite(cc)) continue;
        const float term = cc * mwang(j, k, ga, v, jsh, ksh, gash, d, nvb, type, SymType);
        r = r + term;
      }
    }
  }
  return r * r;
}

}  // namespace moments
