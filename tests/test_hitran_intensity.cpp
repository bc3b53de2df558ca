// Intensities at any temperature, the Einstein A coefficient, the units and the
// uncertainty codes: against hand calculations, the legacy intensity constant, and the
// S and A pairs of the HITRAN2016 records of H2(16)O.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hitran/intensity.h"
#include "hitran/record.h"

namespace {

// TIPS-2017 (Gamache et al., JQSRT 203 (2017) 70) for H2(16)O at 296 K.
constexpr double kTipsQ296 = 174.5812;

// Two lines of the database (HITRAN2016): the weak 10 1 9 <- 9 2 8 of (020) <- (000) and
// the strongest line of the window, 2 0 2 <- 3 0 3 of (001) <- (000). Worked by hand (30
// digits) with the inputs Q(200 K) = 97.41, Q(296 K) = 174.58, Q(1000 K) = 1100:
//   factor          10 1 9 <- 9 2 8         2 0 2 <- 3 0 3
//   Q(296)/Q(200)   1.79221845806           1.79221845806
//   Boltzmann 200   0.0804030803135         0.726813192009
//   emission 200    1.00000006645           1.00000001635
//   Q(296)/Q(1000)  0.158709090909          0.158709090909
//   Boltzmann 1000  40.3273847449           1.59678541823
//   emission 1000   0.992492553474          0.995042540013
// (Boltzmann T: exp(-c2 E''/T)/exp(-c2 E''/296); emission T: the stimulated-emission
// factor at T over that at 296 K.)
struct HandLine {
  double nu, s296, elow;
  double s200, s1000;
};
const HandLine kLines[] = {
    {3400.006750, 1.091e-23, 1080.3853, 1.572129846e-24, 6.930329289e-23},
    {3688.451330, 2.323e-19, 136.7617, 3.025958476e-19, 5.857863127e-20},
};

TEST(Intensity, AtOtherTemperaturesByHand) {
  for (const HandLine& l : kLines) {
    EXPECT_NEAR(hitran::intensity_at(l.s296, l.nu, l.elow, 174.58, 97.41, 200) / l.s200, 1, 1e-9);
    EXPECT_NEAR(hitran::intensity_at(l.s296, l.nu, l.elow, 174.58, 1100, 1000) / l.s1000, 1, 1e-9);
    EXPECT_DOUBLE_EQ(hitran::intensity_at(l.s296, l.nu, l.elow, 174.58, 174.58, 296), l.s296);
    // And back from 1000 K to 296 K (the hand values hold 10 digits).
    EXPECT_NEAR(hitran::intensity_at(l.s1000, l.nu, l.elow, 1100, 174.58, 296, 1000) / l.s296, 1,
                1e-9);
  }
  EXPECT_TRUE(std::isnan(hitran::intensity_at(1, 1000, 0, 174.58, 0, 296)));
  EXPECT_TRUE(std::isnan(hitran::intensity_at(1, 1000, 0, 174.58, 100, -5)));
  EXPECT_TRUE(std::isnan(hitran::intensity_at(1, 0, 0, 174.58, 100, 200)));
}

TEST(Intensity, ConstantsByHand) {
  // 64 pi^4 1e-36 / (3 h) = 3.13618866339e-7 s-1 cm3 D-2 (h = 6.62607015e-27 erg s).
  EXPECT_NEAR(hitran::einstein_a(1000, 1, 1) / 313.618866339, 1, 1e-11);
  EXPECT_NEAR(hitran::einstein_a(2000, 0.5, 4) / (313.618866339 * 8 * 0.5 / 4), 1, 1e-11);
  EXPECT_TRUE(std::isnan(hitran::einstein_a(1000, 1, 0)));
  // 8 pi^3 1e-36 / (3 h c) = 4.16237896e-19 cm-1/(molecule cm-2) per cm-1 and D^2;
  // times the Loschmidt number 11.18340113 cm-2 atm-1, the suite's legacy 11.18326
  // within 1.3e-5.
  const double per_molecule = hitran::intensity_of_moment(1000, 0, 1, 1, 296, 1);
  const double emission = 1 - std::exp(-1.438776877 * 1000 / 296);
  const double per_atm = hitran::intensity_per_atm(per_molecule, 273.15);
  EXPECT_NEAR(per_atm / (11.18340113 * 1000 * emission), 1, 1e-9);
  EXPECT_NEAR(per_atm / (11.18326 * 1000 * emission), 1, 1.3e-5);
  // Per atm and per molecule: the ideal gas at 1 atm, n = 2.6867811e19 273.15/T cm-3.
  EXPECT_NEAR(hitran::number_density(296) / 2.4793725e19, 1, 1e-8);
  EXPECT_NEAR(hitran::intensity_per_molecule(5.966128, 296) / 2.40631e-19, 1, 2e-6);
  EXPECT_DOUBLE_EQ(hitran::intensity_per_atm(hitran::intensity_per_molecule(3.5, 500), 500), 3.5);
}

std::string shared_records() {
  const std::filesystem::path p =
      std::filesystem::path(QV_SHARED_DATA_DIR) / "hitran-h2o-3400-3750.par";
  std::ifstream in(p, std::ios::binary);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every record's S at 296 K from its A, and its A from the squared moment that gives its
// S, within the rounding of the two E10.3 fields (5e-4 each). g' = g_ns (2J' + 1), g_ns
// from the lower level: 1 for Ka'' + Kc'' + v3'' even, 3 for odd (the spin of the two
// hydrogens is kept in a transition; v3 odd changes the symmetry of the vibration). The
// database's own g fields are not used: half of them hold a constant pair.
TEST(Intensity, TheSAndAPairsOfTheDatabase) {
  const std::string text = shared_records();
  if (text.empty()) GTEST_SKIP() << "no " << QV_SHARED_DATA_DIR << "/hitran-h2o-3400-3750.par";
  const std::vector<hitran::Record> recs = hitran::read_records(text, "hitran-h2o-3400-3750.par");
  ASSERT_EQ(recs.size(), 4339u);
  double worst_s = 0, worst_a = 0;
  for (const hitran::Record& r : recs) {
    const auto up = hitran::parse_h2o_local_quanta(r.upper_local);
    const auto low = hitran::parse_h2o_local_quanta(r.lower_local);
    const auto vlow = hitran::parse_h2o_global_quanta(r.lower_global);
    ASSERT_TRUE(up && low && vlow);
    const double g_ns = (low->ka + low->kc + vlow->v3) % 2 == 0 ? 1 : 3;
    const double g_upper = g_ns * (2 * up->j + 1);
    const double s =
        hitran::intensity_of_einstein_a(r.einstein_a, r.wavenumber, r.lower_energy, g_upper,
                                        kTipsQ296, 296, hitran::kH2O16Abundance);
    worst_s = std::max(worst_s, std::abs(s / r.intensity - 1));
    const double unit = hitran::intensity_of_moment(r.wavenumber, r.lower_energy, 1, kTipsQ296, 296,
                                                    hitran::kH2O16Abundance);
    const double a = hitran::einstein_a(r.wavenumber, r.intensity / unit, g_upper);
    worst_a = std::max(worst_a, std::abs(a / r.einstein_a - 1));
  }
  EXPECT_LT(worst_s, 1e-3);
  EXPECT_LT(worst_a, 1e-3);
}

TEST(UncertaintyCode, BothWays) {
  struct Case {
    double sigma;
    int code;
  };
  const Case cases[] = {{0.5, 1},     {0.1, 1},     {0.0999, 2}, {0.001, 3},
                        {9.99e-4, 4}, {3.16e-4, 4}, {1e-5, 5},   {1.5e-8, 8},
                        {1e-9, 9},    {1e-12, 9},   {1, 0},      {25, 0},
                        {0, 0},       {-1e-3, 0},   {NAN, 0},    {INFINITY, 0}};
  for (const Case& c : cases) EXPECT_EQ(hitran::uncertainty_code(c.sigma), c.code) << c.sigma;
  for (int k = 2; k <= 9; ++k) {
    const std::optional<double> s = hitran::uncertainty_of_code(k);
    ASSERT_TRUE(s) << k;
    EXPECT_NEAR(*s, std::sqrt(std::pow(10.0, -k) * std::pow(10.0, 1 - k)), 1e-15) << k;
    EXPECT_EQ(hitran::uncertainty_code(*s), k);
  }
  EXPECT_NEAR(*hitran::uncertainty_of_code(4), 3.16227766e-4, 1e-12);
  for (int k : {0, 1, -1, hitran::kBlankCode, 10})
    EXPECT_FALSE(hitran::uncertainty_of_code(k)) << k;
}

}  // namespace
