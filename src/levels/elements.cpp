// Matrix elements of the rotation-vibration Hamiltonian of one J (see elements.h).
//
// Same-state elements: Watson's A-reduced Hamiltonian in the I^r representation, up to
// the K^14 term, between Wang functions (|K> + zi |-K>)/sqrt(2) (|0> for K = 0); in the
// Pade-Borel model the power series of each element is resummed by fzgz1, in the
// G-functions model K^2 is replaced by G(K). Pair elements: Fermi-type for two states of
// one kind, Coriolis-type for states of two kinds.

#include <cmath>

#include "levels/elements.h"

namespace levels {

namespace {

// K offset and Wang sign of the a-states and b-states in block 1..4, for even and
// odd J: {ma, ga, mb, gb}.
constexpr int kBlockEven[4][4] = {{2, 1, 1, -1}, {1, 1, 0, -1}, {1, -1, 2, 1}, {0, -1, 1, 1}};
constexpr int kBlockOdd[4][4] = {{0, -1, 1, 1}, {1, -1, 2, 1}, {1, 1, 0, -1}, {2, 1, 1, -1}};

// (J - k zh - 1)(J - k zh)(J + k zh + 1)(J + k zh + 2): the product under the root of
// the Delta K = +-2 elements, exact in double for every J the solver accepts.
double product_dk2(int j, int k, int zh) {
  const double jm = j - k * zh;
  const double jp = j + k * zh;
  return (jm - 1.0) * jm * (jp + 1.0) * (jp + 2.0);
}

// K^2 of the same-state elements; in the G-function model G(K) = (2/beta)(sqrt(1 +
// beta K^2) - 1), which tends to K^2 as beta tends to 0 and is K^2 at beta = 0.
double ksq(int model, int k, double beta38) {
  if (model == 3 && beta38 != 0.0) return (2.0 / beta38) * (std::sqrt(beta38 * k * k + 1.0) - 1.0);
  return static_cast<double>(k) * k;
}

// Pade-Borel sum of a same-state element in the Pade-Borel model.
double pb(double c0, double c1, double c2) {
  if (c2 < 1e-15) return c0 + c1 + c2;
  double ff = 0.0, fz = 0.0, gz = 0.0;
  fzgz1(c0, c1, c2, 1, ff, fz, gz);
  return ff;
}

}  // namespace

void block_offsets(int j, int block, int& m_a, int& g_a, int& m_b, int& g_b) {
  const int* row = (j % 2 == 0) ? kBlockEven[block - 1] : kBlockOdd[block - 1];
  m_a = row[0];
  g_a = row[1];
  m_b = row[2];
  g_b = row[3];
}

namespace {

// Constants of a state that the elements read: indices 0..38 (K^14 at 37, beta at 38).
constexpr int kRead = 39;

// The same-state element <v,k| H |v,ks> (ks = k or k +- 2) for the constants xx[0..37] of
// the row state v, with k2 = K^2 and ks2 = K'^2 (G(K) and G(K') in the G-function model;
// ks2 unused when ks = k).
double same_state_element(const ElementInputs& in, const double* xx, int k, int ks, int zi,
                          double k2, double ks2) {
  const int model = in.model;
  const double f = in.f;
  const double* const F = in.F;
  double m = 0.0;
  const int zh = (ks > k) ? 1 : -1;
  const double z = (k == 0 || ks == 0) ? std::sqrt(2.0) : 1.0;
  const double k4 = k2 * k2;
  const double k6 = k2 * k4;
  const double k8 = k6 * k2;

  if (k == ks) {
    const double m2 = (xx[1] - (xx[2] + xx[3]) * 0.5) * k2 + (xx[2] + xx[3]) * f * 0.5;
    const double m4 = -xx[4] * k4 - xx[5] * k2 * f - xx[6] * F[2];
    const double m6 = xx[9] * k6 + xx[10] * k4 * f + xx[11] * k2 * F[2] + xx[12] * F[3];
    const double m8 =
        xx[16] * k8 + xx[17] * k6 * f + xx[18] * k4 * F[2] + xx[19] * k2 * F[3] + xx[20] * F[4];
    const double m10 = xx[25] * k4 * k6 + xx[26] * k8 * f + xx[27] * k6 * F[2] +
                       xx[28] * k4 * F[3] + xx[29] * k2 * F[4] + xx[30] * F[5];
    const double m12 = xx[36] * k6 * k6;
    const double m14 = xx[37] * k4 * k6 * k4;
    // Terms that split the two Wang combinations of K = 1.
    double m112 = 0.0, m114 = 0.0, m116 = 0.0;
    if (k == 1) {
      m112 = (xx[2] - xx[3]) * 0.25 * f;
      m114 = -xx[7] * f - xx[8] * F[2];
      m116 = xx[13] * f + xx[14] * F[2] + xx[15] * F[3] + (xx[21] + xx[31]) * f +
             (xx[22] + xx[32]) * F[2] + (xx[23] + xx[33]) * F[3] + (xx[24] + xx[34]) * F[4] +
             xx[35] * F[5];
    }
    const double m1 = m112 + m114 + m116;

    if (model == 1 || model == 3) {
      m = zi * m1 + xx[0] + m2 + m4 + m6 + m8 + m10 + m12 + m14;
    } else if (model == 2) {
      m = xx[0] + pb(m2, m4, m6 + m8 + m10 + m12 + m14);
      if (k == 1) m = m + zi * pb(m112, m114, m116);
    }
  } else {
    const double ks4 = ks2 * ks2;
    const double ks6 = ks2 * ks4;
    const double ks8 = ks6 * ks2;
    const double gg = 0.5 * std::sqrt(product_dk2(in.j, k, zh));
    const double m2 = (xx[2] - xx[3]) * 0.5;
    const double m21 = -xx[7] * (k2 + ks2) - xx[8] * f * 2;
    const double m4 = xx[13] * (k4 + ks4) + xx[14] * (k2 + ks2) * f + xx[15] * 2 * F[2];
    const double m6 = xx[21] * (k6 + ks6) + xx[22] * (k4 + ks4) * f + xx[23] * (k2 + ks2) * F[2] +
                      xx[24] * 2 * F[3];
    const double m8 = xx[31] * (k8 + ks8) + xx[32] * (k6 + ks6) * f + xx[33] * (k4 + ks4) * F[2] +
                      xx[34] * (k2 + ks2) * F[3] + xx[35] * 2 * F[4];
    if (model == 1 || model == 3) {
      m = (m2 + m21 + m4 + m6 + m8) * (z * gg);
    } else if (model == 2) {
      m = pb(m2, m21, m4 + m6 + m8) * (z * gg);
    }
  }
  return m;
}

// Constants of state v (from 1) as the elements read them: constants the state does not
// supply are 0.
void state_constants(const ElementInputs& in, int v, double xx[kRead]) {
  const int nv = in.nva + in.nvb;
  const int nd = in.numb_diag < kRead ? in.numb_diag : kRead;
  for (int i = 0; i < nd; ++i) xx[i] = in.x[i * nv + v - 1];
  for (int i = nd; i < kRead; ++i) xx[i] = 0.0;
}

}  // namespace

void same_state_derivatives(const ElementInputs& in, int v, int k, int ks, int zi,
                            const int* indices, int count, double* out) {
  double xx[kRead];
  state_constants(in, v, xx);
  const double beta = xx[38];
  const double k2 = ksq(in.model, k, beta);
  const double ks2 = ks == k ? 0.0 : ksq(in.model, ks, beta);
  for (int i = 0; i < kRead; ++i) xx[i] = 0.0;
  for (int n = 0; n < count; ++n) {
    const int i = indices[n];
    if (i < 0 || i >= kRead - 1) {
      out[n] = 0.0;  // beta, or a constant the elements do not read
      continue;
    }
    xx[i] = 1.0;
    out[n] = same_state_element(in, xx, k, ks, zi, k2, ks2);
    xx[i] = 0.0;
  }
}

double hamiltonian_element(const ElementInputs& in, int v, int k, int vs, int ks, int zi) {
  const int j = in.j;
  const double f = in.f;
  const double* const F = in.F;
  const int nvb = in.nvb;
  const double* const x = in.x;
  const int nv = in.nva + nvb;
  const int zh = (ks > k) ? 1 : -1;
  const double z = (k == 0 || ks == 0) ? std::sqrt(2.0) : 1.0;
  double m = 0.0;
  if (v == vs && (ks == k || ks == k + 2 || ks == k - 2)) {
    double xx[kRead];
    state_constants(in, v, xx);
    const double k2 = ksq(in.model, k, xx[38]);
    const double ks2 = ks == k ? 0.0 : ksq(in.model, ks, xx[38]);
    m = same_state_element(in, xx, k, ks, zi, k2, ks2);
  } else if (v != vs) {
    // Pair block of (v, vs), v > vs; offsets beyond the block's length read as 0.
    const int cb = in.numb_res * ((v - 1) * (v - 2) / 2 + vs - 1) + in.numb_diag * nv;
    double b[9];
    for (int r = 0; r < 9; ++r) b[r] = (r < in.numb_res) ? x[cb + r] : 0.0;

    const bool same_kind = (v <= nvb && vs <= nvb) || (v > nvb && vs > nvb);
    const double kk2 = static_cast<double>(k) * k;
    const double ks2 = static_cast<double>(ks) * ks;
    if (same_kind && k == ks) {
      // Fermi-type, Delta K = 0.
      const double m2 = b[0] + b[1] * kk2 + b[2] * f;
      double m1 = 0.0;
      if (k == 1) m1 = zi * (b[3] * 0.5 * f + b[4] * f + b[5] * F[2] * 0.5);
      m = m2 + m1;
    } else if (same_kind && (ks == k + 2 || ks == k - 2)) {
      // Fermi-type, Delta K = +-2.
      m = std::sqrt(product_dk2(j, k, zh)) * (z * 0.5) * (b[3] + (kk2 + ks2) * b[4] + b[5] * f);
    } else if (!same_kind && (ks == k + 1 || ks == k - 1)) {
      // Coriolis-type, Delta K = +-1; the row state is the a-state.
      const double sg = zh;
      const double s1 = k + ks;
      const double s2 = kk2 + ks2;
      const double s3 = kk2 * k + ks2 * ks;
      const double s4 = kk2 * kk2 + ks2 * ks2;
      const double mm = sg * b[0] * s4 + sg * b[1] * f + b[2] * s3 + sg * b[3] * s2 + sg * b[4] +
                        b[5] * s1 + b[6] * s1 * f + b[7] * s3 * f + b[8] * s1 * F[2];
      const double root =
          (static_cast<double>(j) + k * zh + 1.0) * (static_cast<double>(j) - k * zh);
      m = std::sqrt(root) * (z * 0.5) * mm;
    }
  }
  return m;
}

}  // namespace levels
