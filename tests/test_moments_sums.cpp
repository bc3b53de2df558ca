// Line strengths on computed levels against the sum rule of the direction cosines
// (the Honl-London factors summed over K; Zare, Angular Momentum, 1988, sec. 6.4): for
// one component of the direction cosine, the squares of its elements between all levels
// of J'' and all levels of J' add up to (2J'' + 1)(2J' + 1)/3, whatever the asymmetry and
// distortion of the two tops, since the sum is the trace of the operator's square over
// the two J manifolds (0 for J'' = J' = 0, where the Q branch does not exist). With p0
// alone, a b-state band is the parallel (Delta K = 0) component, an a-state band the
// perpendicular (Delta K = +-1) one, each in units of p0^2.
// In double precision on the double engine's levels to 1e-12; in single precision (the
// line intensities of qvcalc) on kwan's levels to 1e-5.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "levels/engine.h"
#include "levels/kwan.h"
#include "moments/dipm.h"

namespace {

// An asymmetric top with water-like quartic distortion.
levels::StateSet top(int nva, int nvb, double a, double b, double c) {
  levels::StateSet s;
  s.model = 1;
  s.nva = nva;
  s.nvb = nvb;
  s.numb_diag = 9;
  s.numb_res = 0;
  s.x = {0.0, a, b, c, 0.0322, -0.0058, 0.00127, 0.00136, 0.000514};
  return s;
}

struct KwanTable {
  std::vector<double> e = std::vector<double>(levels::kRows);
  std::unique_ptr<float[][levels::kComp]> sv =
      std::make_unique<float[][levels::kComp]>(levels::kRows);
  void compute(const levels::StateSet& s, int j) {
    std::vector<double> x(s.x);
    x.resize(50, 0.0);
    levels::kwan(s.model, j, s.nva, s.nvb, 1, x.data(), s.numb_diag, s.numb_res, e.data(),
                 sv.get());
  }
};

TEST(MomentSums, DirectionCosineSumRule) {
  const levels::StateSet ground = top(1, 0, 27.88, 14.52, 9.28);
  for (const char* band : {"parallel", "perpendicular"}) {
    const bool parallel = band[0] == 'p' && band[1] == 'a';
    const levels::StateSet upper = top(parallel ? 0 : 1, parallel ? 1 : 0, 31.1, 14.7, 9.1);
    std::vector<double> d(16, 0.0);
    std::vector<float> df(16, 0.0f);
    d[0] = 1.0;
    df[0] = 1.0f;
    KwanTable lo_f, up_f;
    for (int jl = 0; jl <= 12; ++jl) {
      const levels::Levels lo = levels::compute_levels(ground, jl, true);
      lo_f.compute(ground, jl);
      for (int ju = std::max(0, jl - 1); ju <= jl + 1; ++ju) {
        const levels::Levels up = levels::compute_levels(upper, ju, true);
        up_f.compute(upper, ju);
        double sum = 0.0, sum_f = 0.0;
        for (int tl = -jl; tl <= jl; ++tl)
          for (int tu = -ju; tu <= ju; ++tu) {
            sum += moments::squared_moment<double>(jl, tl, ju, tu, 1, upper.nva, upper.nvb,
                                                   lo.vectors[jl + tl].data(),
                                                   up.vectors[ju + tu].data(), d.data(), 0);
            sum_f += moments::dipm(jl, tl, ju, tu, 1, upper.nva, upper.nvb, lo_f.sv[jl + tl],
                                   up_f.sv[ju + tu], df.data(), 0);
          }
        const double want = (jl == 0 && ju == 0) ? 0.0 : (2.0 * jl + 1) * (2.0 * ju + 1) / 3.0;
        EXPECT_NEAR(sum, want, 1e-12 * want) << band << " J'' " << jl << " J' " << ju;
        EXPECT_NEAR(sum_f, want, 1e-5 * want) << band << " J'' " << jl << " J' " << ju;
      }
    }
  }
}

}  // namespace
