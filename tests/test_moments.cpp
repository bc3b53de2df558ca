// Rotational matrix elements of the transition-moment operator: mel between
// symmetric-top functions and mwang between Wang functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "moments/dipm.h"

using moments::mel;
using moments::mwang;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A band moment table of 31 rows of 16 floats, every slot set to `fill`.
std::vector<float> table(float fill) { return std::vector<float>(500, fill); }

// Puts p0..p7 into half h (0 or 1) of the row of upper state v.
void set_half(std::vector<float>& d, int v, int h, const float (&p)[8]) {
  for (int i = 0; i < 8; ++i) d[16 * (v - 1) + 8 * h + i] = p[i];
}

// |a - b| within n units in the last place of b.
bool within_ulp(float a, float b, int n) {
  const float b_abs = std::fabs(b);
  const float ulp = std::nextafter(b_abs, std::numeric_limits<float>::infinity()) - b_abs;
  return std::fabs(a - b) <= n * ulp;
}

class Mel : public ::testing::Test {
 protected:
  int SymType = 0;  // molecule type flag handed to the elements
};

// Elements that vanish by selection never touch the parameter table: a table of NaN
// would otherwise poison the result.
TEST_F(Mel, SelectionZerosDoNotReadTheTable) {
  const std::vector<float> d = table(kNaN);
  for (int sym = 0; sym <= 1; ++sym) {
    SymType = sym;
    // |Delta J| = 2, either direction, any k.
    EXPECT_EQ(mel(3, 1, 1, 5, 1, d.data(), 1, 1, SymType), 0.0f);
    EXPECT_EQ(mel(5, 0, 1, 3, 1, d.data(), 1, -1, SymType), 0.0f);
    EXPECT_EQ(mel(4, 2, 2, 2, 2, d.data(), 1, 1, SymType), 0.0f);
    // |Delta k| = 4 and 5.
    EXPECT_EQ(mel(5, -2, 1, 5, 2, d.data(), 1, 1, SymType), 0.0f);
    EXPECT_EQ(mel(5, 2, 2, 6, -2, d.data(), 1, -1, SymType), 0.0f);
    EXPECT_EQ(mel(6, 3, 1, 5, -2, d.data(), 1, 1, SymType), 0.0f);
    // J = J' = 0.
    EXPECT_EQ(mel(0, 0, 1, 0, 0, d.data(), 1, 1, SymType), 0.0f);
  }
}

// With SymType 0 a b-state band (v <= nvb) has only the even-Delta-k part of the
// operator and an a-state band (v > nvb) only the odd part; the switched-off part is 0
// whatever the table holds. With SymType 1 both parts are on for every state.
TEST_F(Mel, OperatorPartsFollowTheKindOfState) {
  const std::vector<float> nan = table(kNaN);
  std::vector<float> one = table(1.0f);
  struct Case { int j, k, jsh, ksh; };
  const Case odd[] = {{2, 0, 2, 1}, {2, 1, 3, 0}, {3, 2, 2, -1}, {3, -1, 3, 2}, {2, -1, 3, 2}};
  const Case even[] = {{2, 1, 2, 1}, {2, 0, 3, 0}, {3, 1, 2, 1}, {3, -1, 3, 1}, {2, 1, 1, -1}};
  const int nvb = 2;  // states 1, 2 are b-states, 3 and up a-states
  SymType = 0;
  for (const Case& c : odd) {
    for (int v : {1, 2}) EXPECT_EQ(mel(c.j, c.k, v, c.jsh, c.ksh, nan.data(), nvb, 1, SymType), 0.0f);
    EXPECT_NE(mel(c.j, c.k, 3, c.jsh, c.ksh, one.data(), nvb, 1, SymType), 0.0f);
  }
  for (const Case& c : even) {
    for (int v : {3, 4}) EXPECT_EQ(mel(c.j, c.k, v, c.jsh, c.ksh, nan.data(), nvb, 1, SymType), 0.0f);
    EXPECT_NE(mel(c.j, c.k, 2, c.jsh, c.ksh, one.data(), nvb, 1, SymType), 0.0f);
  }
  // nvb = 0: every state is an a-state.
  EXPECT_EQ(mel(2, 1, 1, 2, 1, nan.data(), 0, 1, SymType), 0.0f);
  EXPECT_NE(mel(2, 0, 1, 2, 1, one.data(), 0, 1, SymType), 0.0f);

  SymType = 1;
  for (const Case& c : odd)
    for (int v : {1, 3}) EXPECT_NE(mel(c.j, c.k, v, c.jsh, c.ksh, one.data(), nvb, 1, SymType), 0.0f);
  for (const Case& c : even)
    for (int v : {1, 3}) EXPECT_NE(mel(c.j, c.k, v, c.jsh, c.ksh, one.data(), nvb, 1, SymType), 0.0f);
}

// Q branch between k = k' = 0: the direction cosine of a parallel Q line vanishes
// (Honl-London (2J + 1)K^2 / (J(J + 1)) at K = 0), whatever the parameters.
TEST_F(Mel, QBranchAtKZeroVanishes) {
  std::vector<float> d = table(0.0f);
  set_half(d, 1, 0, {1.5f, -0.25f, 0.75f, 2.0f, -3.0f, 0.5f, 4.0f, -1.0f});
  set_half(d, 1, 1, {-2.5f, 0.25f, 1.75f, -2.0f, 3.0f, 0.5f, -4.0f, 1.0f});
  for (int sym = 0; sym <= 1; ++sym) {
    SymType = sym;
    for (int j = 1; j <= 6; ++j)
      for (int type : {1, -1}) EXPECT_EQ(mel(j, 0, 1, j, 0, d.data(), 1, type, SymType), 0.0f) << j;
  }
}

// Type -1 reads slots 8..15 of the band's row, any other Type slots 0..7; the row of
// state v starts at 16(v - 1).
TEST_F(Mel, TypeChoosesTheHalfOfTheRow) {
  SymType = 1;  // both operator parts on, so that every slot of a half is read
  const float p[8] = {1.0f, 0.5f, 0.25f, 0.125f, -1.0f, 2.0f, 0.1f, 3.0f};
  struct Case { int j, k, jsh, ksh; };
  const Case cases[] = {{2, 1, 2, 1}, {2, 1, 3, 1}, {2, 0, 2, 2}, {3, 1, 2, 2},
                        {2, 0, 2, 1}, {2, 2, 1, 1}, {2, -1, 2, 2}, {1, -1, 2, 2}};
  for (int v : {1, 3}) {
    std::vector<float> low = table(kNaN), high = table(kNaN);
    set_half(low, v, 0, p);   // first half only
    set_half(high, v, 1, p);  // second half only
    for (const Case& c : cases) {
      const float ref = mel(c.j, c.k, v, c.jsh, c.ksh, low.data(), 1, 1, SymType);
      EXPECT_FALSE(std::isnan(ref));
      EXPECT_NE(ref, 0.0f);
      EXPECT_EQ(mel(c.j, c.k, v, c.jsh, c.ksh, low.data(), 1, 0, SymType), ref);
      EXPECT_EQ(mel(c.j, c.k, v, c.jsh, c.ksh, low.data(), 1, 7, SymType), ref);
      EXPECT_EQ(mel(c.j, c.k, v, c.jsh, c.ksh, high.data(), 1, -1, SymType), ref);
    }
  }
}

// Values worked by hand at J <= 2 with p = (1, 1/2, 1/4, 1/8, -1, 2, 1/10, 3).
// Notation: m = -J (P), J + 1 (R); kappa = k dk.
TEST_F(Mel, HandWorkedElementsAtLowJ) {
  SymType = 1;
  std::vector<float> d = table(kNaN);
  set_half(d, 1, 0, {1.0f, 0.5f, 0.25f, 0.125f, -1.0f, 2.0f, 0.1f, 3.0f});
  struct Case { int j, k, jsh, ksh; double want; const char* what; };
  const Case cases[] = {
      // Delta k = 0, Q: fiz = sqrt(3/2) * 1; P = 4, 2k^2 = 2, M = 0, Z = 2*2 - 2 - 1 = 1.
      // e = fiz (1 + 4/2 + 2/4 + 0 - 1) = 2.5 sqrt(1.5).
      {1, 1, 1, 1, 2.5 * std::sqrt(1.5), "Q dk=0"},
      // Delta k = 0, R (m = 2): fiz = sqrt((4 - 1)/2); P = 8, 2k^2 = 2, M = 2, Z = -3.
      // e = fiz (1 + 4 + 0.5 + 0.25 + 3) = 8.75 sqrt(1.5).
      {1, 1, 2, 1, 8.75 * std::sqrt(1.5), "R dk=0"},
      // Delta k = 0, P (m = -2): fiz = sqrt(3/2); P = 8, M = -2, Z = -3.
      // e = fiz (1 + 4 + 0.5 - 0.25 + 3) = 8.25 sqrt(1.5).
      {2, 1, 1, 1, 8.25 * std::sqrt(1.5), "P dk=0"},
      // Delta k = +1, Q, J = 2, k = 1 (kappa = 1): fix = sqrt(1*5*4/6)/2 = sqrt(10/3)/2;
      // P = 12, (k+dk)^2 + k^2 = 5, s = 3, Q = 3, Qs = 9, W = 6 - 1 - 1 - 1 = 3.
      // e = fix (1 + 6 + 1.25 + 0.375 - 3 + 18 + 0.3) = 23.925 fix.
      {2, 1, 2, 2, 23.925 * 0.5 * std::sqrt(10.0 / 3.0), "Q dk=1"},
      // Delta k = -1, R, J = 1, k = 0 -> J' = 2, k' = -1 (kappa = 0, m = 2):
      // fix = sqrt(2*3/2) * (-(1)(-1)/2) = sqrt(3)/2; P = 8, (k+dk)^2 + k^2 = 1, s = 1,
      // Q = 1 - 4 = -3, Qs = -3, W = -(2 - 0 + 0 + 1) = -3.
      // e = fix (1 + 4 + 0.25 + 0.125 + 3 - 6 - 0.3) = 2.075 sqrt(3)/2.
      {1, 0, 2, -1, 2.075 * std::sqrt(3.0) / 2.0, "R dk=-1"},
      // Delta k = -1, P, J = 2, k = 2 -> J' = 1, k' = 1 (kappa = -2, m = -2):
      // fix = sqrt((-4)(-3)/2) * (-(-1)(-1)/2) = -sqrt(6)/2; P = 8, (k+dk)^2 + k^2 = 5,
      // s = -3, Q = -3 + 4 = 1, Qs = -3, W = -(6 - 10 + 4 + 1) = -1.
      // e = fix (1 + 4 + 1.25 - 0.375 - 1 - 6 - 0.1) = -1.225 fix.
      {2, 2, 1, 1, 1.225 * std::sqrt(6.0) / 2.0, "P dk=-1"},
      // Delta k = 2, Q, J = 2, k = 0 -> 2 (kappa = 0): fix = sqrt(2*5*3/6)/2 = sqrt(5)/2,
      // q2 = sqrt((2 - 1)(2 + 2)) = 2, 2(k+dk) = 2, S = 2.
      // e = 2 fix (1*2 + 2*0.1 + 2*3) = 8.2 sqrt(5).
      {2, 0, 2, 2, 8.2 * std::sqrt(5.0), "Q dk=2"},
      // Delta k = 2, R, J = 1, k = -1 -> J' = 2, k' = 1 (kappa = -1, m = 2):
      // fix = sqrt(1*2/2) * (-1/2) = -1/2, q2 = sqrt((2 + 1 - 1)(2 - 1 + 2)) = sqrt(6),
      // 2(k+dk) = 0, S = -2(2 - 1 + 1) = -4.
      // e = -sqrt(6)/2 (1*2 + 0 - 4*3) = 5 sqrt(6).
      {1, -1, 2, 1, 5.0 * std::sqrt(6.0), "R dk=2"},
      // Delta k = 3, Q, J = 2, k = -1 -> 2 (kappa = -1): fix = sqrt(3*5*2/6)/2 = sqrt(5)/2,
      // q3 = sqrt(2*1*3*4) = sqrt(24). e = 3 sqrt(24) sqrt(5)/2 = 3 sqrt(30).
      {2, -1, 2, 2, 3.0 * std::sqrt(30.0), "Q dk=3"},
      // Delta k = 3, R, J = 1, k = -1 -> J' = 2, k' = 2 (kappa = -1, m = 2): fix = -1/2,
      // q3 = sqrt((2+1-1)(2+1-2)(2-1+2)(2-1+3)) = sqrt(24). e = -3 sqrt(24)/2 = -3 sqrt(6).
      {1, -1, 2, 2, -3.0 * std::sqrt(6.0), "R dk=3"},
  };
  // The float running sum carries a few units of its largest partial sum.
  for (const Case& c : cases) {
    const float e = mel(c.j, c.k, 1, c.jsh, c.ksh, d.data(), 1, 1, SymType);
    EXPECT_NEAR(e, c.want, 4e-6 * (1.0 + std::fabs(c.want))) << c.what;
  }
}

// Between k = k' = 0 the Wang functions are the symmetric-top functions themselves, so
// mwang equals mel up to the rounding of 1/sqrt(2)^2 / 2 * 4 in float (one ulp).
TEST(Mwang, EqualsMelAtKZero) {
  std::vector<float> d = table(0.0f);
  set_half(d, 1, 0, {1.5f, -0.25f, 0.75f, 2.0f, -3.0f, 0.5f, 4.0f, -1.0f});
  set_half(d, 2, 0, {0.3f, 0.01f, -0.02f, 0.7f, 0.03f, 0.5f, 4.0f, -1.0f});
  set_half(d, 2, 1, {-0.9f, 0.02f, 0.04f, -0.1f, 0.05f, 0.5f, 4.0f, -1.0f});
  int nonzero = 0;
  for (int sym = 0; sym <= 1; ++sym) {
    const int SymType = sym;
    for (int v : {1, 2})
      for (int type : {1, -1})
        for (int j = 0; j <= 12; ++j)
          for (int jsh = std::max(0, j - 1); jsh <= j + 1; ++jsh) {
            const float want = mel(j, 0, v, jsh, 0, d.data(), 1, type, SymType);
            const float got = mwang(j, 0, 1, v, jsh, 0, 1, d.data(), 1, type, SymType);
            EXPECT_TRUE(within_ulp(got, want, 1)) << j << " " << jsh << " " << got << " " << want;
            if (want != 0.0f) ++nonzero;
          }
  }
  EXPECT_GT(nonzero, 0);
}

// A Wang function with K = 0 exists only with sign +1: the combination with ga = -1 is
// identically zero, exactly, for every upper function.
TEST(Mwang, KZeroWithMinusSignVanishes) {
  std::vector<float> d = table(0.0f);
  set_half(d, 1, 0, {1.5f, -0.25f, 0.75f, 2.0f, -3.0f, 0.5f, 4.0f, -1.0f});
  set_half(d, 1, 1, {-0.9f, 0.02f, 0.04f, -0.1f, 0.05f, 0.7f, 3.0f, -2.0f});
  for (int sym = 0; sym <= 1; ++sym) {
    const int SymType = sym;
    for (int nvb : {0, 1})
      for (int j = 1; j <= 8; ++j)
        for (int jsh = j - 1; jsh <= j + 1; ++jsh)
          for (int ksh = 0; ksh <= std::min(jsh, 4); ++ksh)
            for (int gash : {1, -1})
              for (int type : {1, -1})
                EXPECT_EQ(mwang(j, 0, -1, 1, jsh, ksh, gash, d.data(), nvb, type, SymType), 0.0f)
                    << j << " " << jsh << " " << ksh << " " << gash;
  }
}

}  // namespace
