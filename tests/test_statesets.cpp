// The state sets that the double-precision engine gets from the run state: for both
// examples, read as qvcalc reads them, the engine's upper and ground-state levels are
// those of kwan on the run state's vectors (within the single engine's rounding).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <vector>

#include "band/band.h"
#include "driver/runstate.h"
#include "driver/statesets.h"
#include "levels/kwan.h"
#include "scratch.h"

namespace {

TEST(StateSets, LevelsOfTheBandSystem) {
  for (const char* name : {"h2o-nu2", "h2o-triad"}) {
    scratch::Dir dir;
    dir.copy_example(name);
    // Read from the directory, wherever the process stands.
    const qv::BandSystem st = qv::read_band_system(dir.path.string(), qv::TableSize::fixed, {},
                                                   qv::MissingConfiguration::refuse);

    const levels::StateSet up = qv::upper_state_set(st), gr = qv::ground_state_set(st);
    EXPECT_EQ(up.nv(), st.nv);
    EXPECT_EQ(up.model, st.model);
    std::vector<double> e(levels::kRows);
    auto sv = std::make_unique<float[][levels::kComp]>(levels::kRows);
    for (int j : {0, 6, 15}) {
      ASSERT_EQ(levels::levels_refusal(up, j), "");
      ASSERT_EQ(levels::levels_refusal(gr, j), "");
      levels::kwan(st.model, j, st.nva, st.nvb, 1, st.xu.data(), st.numb_diag, st.numb_res,
                   e.data(), sv.get());
      const levels::Levels lu = levels::compute_levels(up, j, false);
      ASSERT_EQ(lu.energy.size(), static_cast<std::size_t>(st.nv * (2 * j + 1)));
      for (std::size_t r = 0; r < lu.energy.size(); ++r)
        EXPECT_NEAR(lu.energy[r], e[r], 1e-3) << name << " upper J " << j << " row " << r;
      levels::kwan(1, j, 1, 0, 1, st.x0, st.numb_diag, st.numb_res, e.data(), sv.get());
      const levels::Levels lg = levels::compute_levels(gr, j, false);
      for (std::size_t r = 0; r < lg.energy.size(); ++r)
        EXPECT_NEAR(lg.energy[r], e[r], 1e-3) << name << " ground J " << j << " row " << r;
    }
  }
}

}  // namespace
