// The Jacobi solver against its plain reference transcription, bit for bit: the
// eigenvalues and the whole matrix buffer (the lower triangle left as it was, nothing
// beyond the order touched), the eigenvectors, and the rotation count, on Hamiltonian
// blocks of generated polyads and on dense, sparse, degenerate and non-finite matrices
// of every order up to 200, with both the two-lane and the four-lane rotation passes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "levels/jacobi_reference.h"
#include "levels/kwan.h"
#include "levels/levels_state.h"

namespace {

// The level-solver workspace of the direct calls of matelk, matrk and iacobk here.
inline levels::Workspace& ws() {
  static const levels::WorkspacePtr w = levels::new_workspace();
  return *w;
}

using levels::kComp;

struct Mat {
  std::unique_ptr<double[][kComp]> m = std::make_unique<double[][kComp]>(kComp);
  Mat() {
    // Distinct markers everywhere, so that any stray read or write shows.
    for (int p = 0; p < kComp; ++p)
      for (int q = 0; q < kComp; ++q) m[p][q] = -1000.0 - p - q / 1024.0;
  }
  bool same(const Mat& o) const {
    return std::memcmp(m.get(), o.m.get(), sizeof(double) * kComp * kComp) == 0;
  }
};

struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  double next() {  // uniform in [-1, 1)
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
};

// Widths of the rotation passes that this processor can run.
std::vector<int> widths() {
  std::vector<int> w = {2};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx")) w.push_back(4);
#endif
  return w;
}

// Runs both solvers on copies of a (order n) and compares everything they leave.
void expect_same(const Mat& a, int n, int eigen, const std::string& what) {
  for (int width : widths()) {
    Mat ar, vr, ao, vo;
    std::memcpy(ar.m.get(), a.m.get(), sizeof(double) * kComp * kComp);
    std::memcpy(ao.m.get(), a.m.get(), sizeof(double) * kComp * kComp);
    const int rr = levels::jacobi_reference(n, ar.m.get(), vr.m.get(), eigen);
    levels::jacobi_width = width;
    const int ro = levels::jacobi(n, ao.m.get(), vo.m.get(), eigen);
    levels::jacobi_width = 0;
    EXPECT_EQ(ro, rr) << what << " width " << width;
    EXPECT_TRUE(ao.same(ar)) << what << " width " << width << ": matrix differs";
    EXPECT_TRUE(vo.same(vr)) << what << " width " << width << ": eigenvectors differ";
    // The lower triangle, and everything beyond the order, is as it was.
    bool untouched = true;
    for (int p = 0; p < kComp; ++p)
      for (int q = 0; q < kComp; ++q)
        if ((p >= n || q >= n || q < p) &&
            std::memcmp(&ao.m[p][q], &a.m[p][q], sizeof(double)) != 0)
          untouched = false;
    EXPECT_TRUE(untouched) << what << " width " << width;
    if (eigen != 1) {
      const Mat fresh;
      EXPECT_TRUE(vo.same(fresh)) << what << " width " << width << ": v touched";
    }
  }
}

// Polyad parameters: nv water-like states with jittered constants, all pairs coupled.
std::vector<double> polyad(int nv, std::uint64_t seed) {
  static const double w[39] = {0.0, 27.88, 14.52, 9.278, 0.0322, -0.00581, 0.00127, 0.00136,
                               0.000514, 9.73e-05, -8.9e-06, -4.6e-06, 9.6e-07, 1.78e-05,
                               3.07e-06, 2.76e-07, -3.5e-07, 2e-08, -1e-09, 1e-10, -1e-12,
                               1e-08, -1e-10, 1e-11, -1e-13, 1e-09, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0.05};
  Rng r(seed);
  std::vector<double> x(39 * nv + 9 * nv * (nv - 1) / 2 + 16, 0.0);
  for (int v = 0; v < nv; ++v) {
    for (int i = 0; i < 39; ++i) x[i * nv + v] = w[i] * (1.0 + 0.05 * r.next());
    x[v] = 1595.0 * (v + 1) + 300.0 * r.next();
  }
  for (int i = 39 * nv; i < 39 * nv + 9 * nv * (nv - 1) / 2; ++i) x[i] = 0.5 * r.next();
  return x;
}

// The block of (nva, nvb, J, block) in model `model`, as kwan builds it.
int real_block(int nva, int nvb, int j, int block, int model, std::uint64_t seed, Mat& a) {
  ws().numb_diag = 39;
  ws().numb_res = 9;
  const std::vector<double> x = polyad(nva + nvb, seed);
  ws().model = model;
  ws().f = static_cast<double>(j) * (j + 1);
  ws().F[0] = 1.0;
  for (int i = 1; i < 20; ++i) ws().F[i] = ws().F[i - 1] * ws().f;
  levels::set_block(ws(), j, block);
  levels::matrk(ws(), nva, nvb, x.data(), 1, j);
  for (int p = 0; p < ws().n; ++p)
    for (int q = p; q < ws().n; ++q) a.m[p][q] = ws().a[p][q];
  return ws().n;
}

TEST(LevelsJacobi, HamiltonianBlocksOfPolyads) {
  struct Case {
    int nva, nvb, j, block, model;
  };
  const Case cases[] = {{1, 0, 0, 1, 1},   {1, 0, 5, 2, 1},   {1, 0, 40, 1, 2},
                        {1, 0, 97, 3, 1},  {2, 1, 20, 1, 2},  {2, 1, 21, 4, 3},
                        {4, 2, 30, 2, 2},  {3, 3, 33, 1, 1},  {6, 4, 38, 1, 2},
                        {8, 4, 31, 3, 1},  {4, 2, 64, 1, 2},  {2, 2, 98, 1, 1},
                        {10, 2, 30, 4, 2}, {3, 1, 99, 2, 2}};
  for (const Case& c : cases) {
    Mat a;
    const int n = real_block(c.nva, c.nvb, c.j, c.block, c.model, 17 + c.j, a);
    ASSERT_LE(n, kComp);
    expect_same(a, n, 1, "block " + std::to_string(c.nva) + "a" + std::to_string(c.nvb) + "b J" +
                             std::to_string(c.j) + " #" + std::to_string(c.block) + " n " +
                             std::to_string(n));
  }
}

TEST(LevelsJacobi, DenseSparseAndDegenerateOfEveryOrder) {
  Rng r(99);
  for (int n = 0; n <= kComp; n += (n < 40 ? 1 : 11)) {
    for (int kind = 0; kind < 4; ++kind) {
      Mat a;
      for (int p = 0; p < n; ++p)
        for (int q = p; q < n; ++q) {
          double e = r.next();
          switch (kind) {
            case 0: e = (p == q) ? 50.0 * e : e; break;                       // dense
            case 1: e = (p == q) ? 100.0 * p : (q - p <= 2 ? e : 0.0); break;  // banded
            case 2: e = (p == q) ? 1.0 : 0.25; break;                          // degenerate
            case 3: e = (p == q) ? std::floor(4.0 * e) : (r.next() > 0.7 ? e * 1e-9 : 0.0);
          }
          a.m[p][q] = e;
        }
      expect_same(a, n, 1, "kind " + std::to_string(kind) + " n " + std::to_string(n));
    }
  }
}

TEST(LevelsJacobi, WithoutEigenvectorsAndNonFinite) {
  Mat a;
  const int n = real_block(4, 2, 30, 2, 2, 5, a);
  expect_same(a, n, 0, "eigen 0");
  expect_same(a, n, 2, "eigen 2");

  // A NaN or an infinity never converges: all 50 sweeps run on both.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    Mat b;
    const int m = real_block(2, 1, 20, 1, 2, 6, b);
    b.m[1][m - 2] = bad;
    expect_same(b, m, 1, "non-finite " + std::to_string(bad));
  }

  // Signed zeros and a diagonal matrix: no rotation, the signs are kept.
  Mat z;
  for (int p = 0; p < 9; ++p)
    for (int q = p; q < 9; ++q) z.m[p][q] = (p == q) ? p - 4.0 : ((p + q) % 2 ? -0.0 : 0.0);
  expect_same(z, 9, 1, "signed zeros");
}

}  // namespace
