// The straightforward transcription of the cyclic Jacobi method, kept as the reference
// that the optimised jacobi must reproduce bit for bit (tests and benchmarks only).

#include <cmath>

#include "levels/jacobi_reference.h"

namespace levels {

int jacobi_reference(int n, double (*a)[kComp], double (*v)[kComp], int eigen) {
  // b: diagonal at the start of the sweep; z: this sweep's changes of each diagonal
  // element; d: the running diagonal.
  double b[kComp], z[kComp], d[kComp];

  if (eigen == 1) {
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) v[p][q] = (p == q) ? 1.0 : 0.0;
  }
  for (int p = 0; p < n; ++p) {
    d[p] = a[p][p];
    b[p] = a[p][p];
    z[p] = 0.0;
  }
  int rot = 0;

  for (int i = 1; i <= 50; ++i) {
    double sm = 0.0;
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) sm += std::fabs(a[p][q]);
    if (sm == 0.0) break;

    const double tresh = (i < 4) ? (0.2 * sm) / static_cast<double>((n + 1) * (n + 1)) : 0.0;

    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        double g = 100.0 * std::fabs(a[p][q]);
        if (i > 4) {
          const double dp = std::fabs(d[p]);
          const double dq = std::fabs(d[q]);
          const double sp = dp + g;
          const double sq = dq + g;
          if (sp == dp && sq == dq) {
            a[p][q] = 0.0;
            continue;
          }
        }
        if (!(std::fabs(a[p][q]) > tresh)) continue;

        double h = d[q] - d[p];
        double t;
        const double ah = std::fabs(h);
        const double sh = ah + g;
        if (sh == ah) {
          t = a[p][q] / h;
        } else {
          const double theta = 0.5 * h / a[p][q];
          t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
          if (theta < 0.0) t = -t;
        }
        const double c = 1.0 / std::sqrt(1.0 + t * t);
        const double s = t * c;
        const double tau = s / (1.0 + c);
        h = t * a[p][q];
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        a[p][q] = 0.0;

        // Rotate the couplings of every other index j with p and with q.
        for (int j = 0; j < p; ++j) {
          g = a[j][p];
          h = a[j][q];
          a[j][p] = g - s * (h + g * tau);
          a[j][q] = h + s * (g - h * tau);
        }
        for (int j = p + 1; j < q; ++j) {
          g = a[p][j];
          h = a[j][q];
          a[p][j] = g - s * (h + g * tau);
          a[j][q] = h + s * (g - h * tau);
        }
        for (int j = q + 1; j < n; ++j) {
          g = a[p][j];
          h = a[q][j];
          a[p][j] = g - s * (h + g * tau);
          a[q][j] = h + s * (g - h * tau);
        }
        if (eigen == 1) {
          for (int j = 0; j < n; ++j) {
            g = v[p][j];
            h = v[q][j];
            v[p][j] = g - s * (h + g * tau);
            v[q][j] = h + s * (g - h * tau);
          }
        }
        ++rot;
      }
    }

    // End of sweep: the diagonal takes the sweep-start values plus the sweep's
    // changes; the running diagonal d goes on as the rotations left it.
    for (int p = 0; p < n; ++p) {
      b[p] += z[p];
      a[p][p] = b[p];
      z[p] = 0.0;
    }
  }

  return rot;
}

}  // namespace levels
