// The partition function from the levels: the h2o-nu2 example against the TIPS-2017 value
// of H2(16)O, a rigid rotor against its classical limit, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "band_system.h"
#include "driver/band_system.h"
#include "driver/readers.h"
#include "driver/statesets.h"
#include "error/fatal.h"
#include "hitran/intensity.h"
#include "hitran/partition.h"
#include "levels/engine.h"

namespace {

using band_system::read_example;

// A rigid asymmetric rotor in the Watson model: A, B, C = 27.88, 14.52, 9.28 cm-1, water's.
levels::StateSet rigid_rotor() {
  levels::StateSet rotor;
  rotor.model = 1;
  rotor.nva = 1;
  rotor.numb_diag = 4;
  rotor.x = {0, 27.88, 14.52, 9.28};
  return rotor;
}

std::string fatal_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const qv::Fatal& e) {
    return e.what();
  }
  return "(no qv::Fatal)";
}

TEST(PartitionFunction, WaterNu2AgainstTips2017) {
  const auto st = read_example("h2o-nu2");
  const std::vector<hitran::PartitionSum> q = hitran::partition_function(*st, {296});
  ASSERT_EQ(q.size(), 1u);
  // Worked by hand over the example's ground-state levels, J <= 35, weights 1 and 3:
  // Q_rot(296 K) = 174.5063; Q_vib = 1 + exp(-c2 1594.7463/296) = 1.000431.
  EXPECT_NEAR(q[0].rotational, 174.5063, 1e-4);
  EXPECT_NEAR(q[0].vibrational, 1 + std::exp(-hitran::kC2 * 1594.7463 / 296), 1e-12);
  EXPECT_EQ(q[0].total, q[0].rotational * q[0].vibrational);
  // TIPS-2017 (Gamache et al., JQSRT 203 (2017) 70) for H2(16)O at 296 K: 174.5812.
  EXPECT_NEAR(q[0].total / 174.5812, 1, 5e-4);
  EXPECT_GT(q[0].last_j, 15);
  EXPECT_LT(q[0].last_j, 40);
}

TEST(PartitionFunction, SeveralTemperaturesAtOnceAsOneByOne) {
  const auto st = read_example("h2o-triad");
  const std::vector<double> temps = {500, 100, 296};
  const std::vector<hitran::PartitionSum> all = hitran::partition_function(*st, temps);
  ASSERT_EQ(all.size(), temps.size());
  for (std::size_t i = 0; i < temps.size(); ++i) {
    const hitran::PartitionSum one = hitran::partition_function(*st, {temps[i]})[0];
    EXPECT_EQ(all[i].temperature, temps[i]);
    EXPECT_EQ(all[i].total, one.total);
    EXPECT_EQ(all[i].last_j, one.last_j);
  }
  EXPECT_LT(all[1].last_j, all[2].last_j);
  EXPECT_LT(all[2].last_j, all[0].last_j);
  // The triad's three upper states at 3151.63, 3657.05 and 3755.93 cm-1 (upper.par) and
  // their couplings; the factor is that of their J = 0 levels.
  const std::vector<double> g = hitran::vibrational_term_values(qv::upper_state_set(*st));
  ASSERT_EQ(g.size(), 3u);
  EXPECT_NEAR(g[0], 3755.93, 1);
  EXPECT_NEAR(g[1], 3151.63, 1);
  EXPECT_NEAR(g[2], 3657.05, 1);
  double vib = 1;
  for (double v : g) vib += std::exp(-hitran::kC2 * v / 296);
  EXPECT_DOUBLE_EQ(all[2].vibrational, vib);
}

// A rigid asymmetric rotor, A, B, C = 27.88, 14.52, 9.28 cm-1 (water's), weights 1 and 3:
// its Q approaches the classical 2 sqrt(pi/(ABC)) (kT/hc)^(3/2) from above as T grows
// (worked by hand: the ratio is 1.0152 at 296 K, 1.0045 at 1000 K, 1.0015 at 3000 K).
TEST(PartitionFunction, RigidRotorApproachesTheClassicalLimit) {
  const levels::StateSet rotor = rigid_rotor();
  const std::vector<double> temps = {296, 1000, 3000};
  const std::vector<hitran::PartitionSum> q =
      hitran::partition_function(rotor, hitran::SpinWeights{}, {}, temps);
  const double expected[] = {1.0152, 1.0045, 1.0015};
  double last = 2;
  for (std::size_t i = 0; i < temps.size(); ++i) {
    const double kt = temps[i] / hitran::kC2;  // kT/hc, cm-1
    const double classical =
        2 * std::sqrt(3.14159265358979323846 / (27.88 * 14.52 * 9.28)) * std::pow(kt, 1.5);
    const double ratio = q[i].total / classical;
    EXPECT_NEAR(ratio, expected[i], 1e-4) << temps[i] << " K";
    EXPECT_GT(ratio, 1);
    EXPECT_LT(ratio, last);
    last = ratio;
    EXPECT_EQ(q[i].vibrational, 1);
  }
}

TEST(PartitionFunction, SpinWeightsByLevelSymmetry) {
  const hitran::SpinWeights water;
  // 0_00 ee, 1_01 eo, 1_11 oo, 1_10 oe.
  EXPECT_EQ(hitran::spin_weight(water, 0, 0), 1);
  EXPECT_EQ(hitran::spin_weight(water, 0, 1), 3);
  EXPECT_EQ(hitran::spin_weight(water, 1, 1), 1);
  EXPECT_EQ(hitran::spin_weight(water, 1, 0), 3);
  const hitran::SpinWeights w{1, 2, 3, 4};
  EXPECT_EQ(hitran::spin_weight(w, 2, 4), 1);
  EXPECT_EQ(hitran::spin_weight(w, 2, 3), 2);
  EXPECT_EQ(hitran::spin_weight(w, 3, 2), 3);
  EXPECT_EQ(hitran::spin_weight(w, 3, 1), 4);
  const auto st = read_example("h2o-nu2");  // gt 1, gt1 3
  const hitran::SpinWeights b = hitran::band_file_spin_weights(*st);
  EXPECT_EQ(b.ee, 1);
  EXPECT_EQ(b.eo, 3);
  EXPECT_EQ(b.oe, 3);
  EXPECT_EQ(b.oo, 1);

  // Only the levels of Ka + Kc even (weight 1 each): a quarter of the sum of weights 1 and 3
  // at a temperature where the levels are many, as the classical limit shares them.
  const levels::StateSet rotor = rigid_rotor();
  const double both = hitran::partition_function(rotor, water, {}, {3000})[0].total;
  const double para = hitran::partition_function(rotor, {1, 0, 0, 1}, {}, {3000})[0].total;
  EXPECT_NEAR(para / both, 0.25, 1e-6);
}

TEST(PartitionFunction, Refusals) {
  const auto st = read_example("h2o-nu2");
  struct Case {
    std::function<void()> run;
    std::string begins;
  };
  const levels::StateSet rotor = rigid_rotor();
  const Case cases[] = {
      // The example's Watson series diverges near J = 55, long before the sum at 3000 K
      // has converged.
      {[&] {
         hitran::partition_function(*st, {296, 3000});
       },
       "the partition function at 3000 K does not converge: the ground-state level J = "},
      {[&] { hitran::partition_function(*st, {0}); },
       "temperature 0: a partition function needs a finite temperature above 0 K"},
      {[&] { hitran::partition_function(*st, {NAN}); },
       "temperature nan: a partition function needs a finite temperature above 0 K"},
      {[&] {
         hitran::partition_function(rotor, {1, -3, 3, 1}, {}, {296});
       },
       "nuclear-spin weight -3: the weights must be finite and not negative"},
      {[&] {
         hitran::partition_function(rotor, {0, 0, 0, 0}, {}, {296});
       },
       "nuclear-spin weights: at least one must be above 0"},
      // Only the levels of odd Ka + Kc count, and at 0.01 K none but 0_00 has a Boltzmann
      // factor above the smallest double.
      {[&] {
         hitran::partition_function(rotor, {0, 3, 3, 0}, {}, {0.01});
       },
       "the partition function at 0.01 K is 0 in double precision"},
  };
  for (const Case& c : cases) {
    const std::string m = fatal_text(c.run);
    EXPECT_EQ(m.substr(0, c.begins.size()), c.begins) << m;
  }
  // The divergence message names the level and the bound.
  const std::string m = fatal_text([&] { hitran::partition_function(*st, {3000}); });
  EXPECT_NE(m.find("J = 44, Ka = 0, Kc = 44: energy 8912.954368 cm-1 lies below 9084.991409 cm-1"),
            std::string::npos)
      << m;
  // A set the engine refuses: its reason, with the J.
  levels::StateSet bad = rotor;
  bad.model = 7;
  EXPECT_EQ(fatal_text([&] { hitran::partition_function(bad, {}, {}, {296}); }).substr(0, 20),
            "ground state, J = 0:");
}

}  // namespace
