// Squared transition moment between a ground-state level and an upper level.
//
// Independent truth: in the symmetric-top (prolate) limit every level is a single Wang
// function, K = Ka, and with only p0 non-zero the squared moment is the Honl-London
// factor of the line, in units of p0^2. With the operator normalised as here:
//   parallel (Delta K = 0):   P (J^2 - K^2)/J,  Q (2J + 1)K^2/(J(J + 1)),
//                             R ((J + 1)^2 - K^2)/(J + 1);
//   perpendicular (K -> K + 1; K -> K - 1 is the same with K replaced by -K):
//                             P (J - K)(J - K - 1)/(4J),
//                             Q (J - K)(J + K + 1)(2J + 1)/(4J(J + 1)),
//                             R (J + K + 1)(J + K + 2)/(4(J + 1)),
//   doubled when K = 0 or K' = 0 (both +K and -K of the other level are reached).
// Wang combinatorics, worked by hand: a level (J, Ka, Kc) of the prolate limit is
// (|J, K> + g |J, -K>)/sqrt(2) with K = Ka, g = +1 for Kc = J - K, g = -1 for
// Kc = J - K + 1 (K = 0: |J, 0>, Kc = J, g = +1). The parallel element is odd in k for
// Q and even for P, R, so Q joins opposite signs and P, R equal signs; the
// perpendicular element is even under k -> -k for Q and odd for P, R (the factor
// -dj dk / 2), so Q joins equal signs and P, R opposite signs.
// A Wang block lists its functions in ascending K: E+ (K = 0, 2, ...), E- (2, 4, ...),
// O+ and O- (1, 3, ...).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "moments/dipm.h"

using moments::dipm;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Band moment table: every slot NaN (never to be read) unless set.
std::vector<float> table() { return std::vector<float>(500, kNaN); }

// Half h of the row of state v: p0 given, p1..p7 zero.
void set_p0(std::vector<float>& d, int v, int h, float p0) {
  for (int i = 0; i < 8; ++i) d[16 * (v - 1) + 8 * h + i] = 0.0f;
  d[16 * (v - 1) + 8 * h] = p0;
}

// An eigenvector of `count` components, all zero but for `value` at `pos`, followed by
// NaN: components past the block are never to be read.
std::vector<float> unit(int count, int pos, float value = 1.0f) {
  std::vector<float> c(200, kNaN);
  for (int i = 0; i < count; ++i) c[i] = 0.0f;
  c[pos] = value;
  return c;
}

std::vector<float> vec(std::initializer_list<float> x) {
  std::vector<float> c(200, kNaN);
  int i = 0;
  for (float v : x) c[i++] = v;
  return c;
}

// dipm of the levels (J, Ka, Kc) and (J', Ka', Kc') with the symmetry flag sym.
float moment(int j, int ka, int kc, int jsh, int kash, int kcsh, int vsh, int nva, int nvb,
             const std::vector<float>& c0, const std::vector<float>& c,
             const std::vector<float>& d, int sym) {
  return dipm(j, ka - kc, jsh, kash - kcsh, vsh, nva, nvb, c0.data(), c.data(), d.data(), sym);
}

// Prolate-limit Wang function of level (J, K, sign): number of functions in its block
// and position of K among them, from the K lists of the blocks.
struct Slot { int count, pos; };
Slot slot(int J, int K, int sign) {
  if (K % 2 == 0 && sign > 0) return {J / 2 + 1, K / 2};      // E+: 0, 2, ...
  if (K % 2 == 0) return {J / 2, K / 2 - 1};                  // E-: 2, 4, ...
  return {(J + 1) / 2, (K - 1) / 2};                          // O+, O-: 1, 3, ...
}
// Kc of the prolate-limit level (J, K, sign).
int kc_of(int J, int K, int sign) { return sign > 0 ? J - K : J - K + 1; }

void expect_rel(float got, double want, const char* what) {
  EXPECT_NEAR(got, want, 2e-6 * std::fabs(want) + 1e-7) << what;
}

// A pair that the band selection rule forbids gives 0 without reading the eigenvectors
// or the table (all NaN here).
TEST(Dipm, ForbiddenPairsReturnZeroUnread) {
  const std::vector<float> n = table();
  struct Case { int j, ka, kc, jsh, kash, kcsh, vsh, nva, nvb, sym; };
  const Case cases[] = {
      // even Delta Kc: never allowed
      {1, 0, 1, 1, 1, 1, 1, 1, 1, 0}, {1, 0, 1, 1, 1, 1, 2, 1, 1, 0},
      {1, 0, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 0, 2, 2, 2, 0, 1, 0, 1, 1},
      {3, 1, 2, 2, 1, 2, 2, 1, 1, 1},
      // J = 0 to J' = 0
      {0, 0, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 1, 1, 0, 1},
      // b-state (vsh <= nvb): odd Delta Ka with odd Delta Kc is forbidden with SymType 0
      {1, 0, 1, 1, 1, 0, 1, 1, 1, 0}, {2, 1, 1, 3, 2, 2, 2, 0, 2, 0},
      // a-state (vsh > nvb): even Delta Ka with odd Delta Kc is forbidden with SymType 0
      {1, 0, 1, 2, 0, 2, 2, 1, 1, 0}, {2, 1, 2, 2, 1, 1, 1, 1, 0, 0},
      {1, 1, 0, 1, 1, 1, 3, 1, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(moment(c.j, c.ka, c.kc, c.jsh, c.kash, c.kcsh, c.vsh, c.nva, c.nvb, n, n, n,
                     c.sym),
              0.0f)
        << c.j << c.ka << c.kc << " " << c.jsh << c.kash << c.kcsh << " v" << c.vsh;
}

// vsh = nvb is a b-state, vsh = nvb + 1 an a-state: the same pair is allowed for one
// kind only.
TEST(Dipm, KindBoundaryAtNvb) {
  // 1 0 1 -> 2 0 2: Delta Ka = 0, Delta Kc = 1 (parallel R, K = 0; HL 2).
  std::vector<float> d = table();
  for (int v = 1; v <= 3; ++v) set_p0(d, v, 0, 1.0f);
  const std::vector<float> c0 = unit(1, 0);
  // Upper 2 0 2 is E+ for its own kind (K = 0, 2), O- (K = 1) for the other kind.
  // nvb = 2, nva = 1: vsh = 2 (b): b-states E+ E+, a-state O-; component 2 is K' = 0 of
  // state 2.
  expect_rel(moment(1, 0, 1, 2, 0, 2, 2, 1, 2, c0, unit(5, 2), d, 0), 2.0, "vsh = nvb");
  EXPECT_EQ(moment(1, 0, 1, 2, 0, 2, 3, 1, 2, c0, unit(5, 2), d, 0), 0.0f);
}

// Lower level J = 0: one component, K = 0 of block E+. Upper states: 1 b-state, 1 a-state.
// R lines 0 0 0 -> 1 0 1 (parallel, HL 1) and 0 0 0 -> 1 1 1 (perpendicular K 0 -> 1,
// HL 1*2/(4*1) doubled at K = 0: 1).
TEST(Dipm, LowerJZeroHasOneComponent) {
  std::vector<float> d = table();
  set_p0(d, 1, 0, 2.0f);  // b-state band
  set_p0(d, 2, 0, 1.0f);  // a-state band
  const std::vector<float> c0 = vec({1.0f});  // component 1 onwards NaN
  // 1 0 1 of the b-state (tau = -1, (J+tau+1) mod 4 = 1: E+): b-state E+ (K = 0),
  // a-state O- (K = 1).
  expect_rel(moment(0, 0, 0, 1, 0, 1, 1, 1, 1, c0, vec({1.0f, 0.0f}), d, 0), 4.0, "b K'=0");
  // Same pair but the upper eigenvector on the a-state's K' = 1: the a-state band is
  // perpendicular, K = 0 -> K' = 1 with Wang sign -1: HL R (1*2)/(4*1) * 2 = 1.
  expect_rel(moment(0, 0, 0, 1, 0, 1, 1, 1, 1, c0, vec({0.0f, 1.0f}), d, 0), 1.0, "b via a");
  // 1 1 1 of the a-state (tau = 0, mod 4 = 2: O-): b-state E+ (K = 0), a-state O- (K = 1).
  expect_rel(moment(0, 0, 0, 1, 1, 1, 2, 1, 1, c0, vec({0.0f, 1.0f}), d, 0), 1.0, "a K'=1");
  // Mixed upper level (0.6, 0.8). By hand: the K = 0 -> 0 element is fiz = sqrt(1/1) = 1,
  // times p0 = 2; the K = 0 -> 1 element with Wang sign -1 is
  // 4 * fix * (1/sqrt 2)/2 = sqrt(2) fix, fix = sqrt(1*2/1) * (-1/2) = -1/sqrt(2),
  // so -1 times p0 = 1. Sum 0.6*2 - 0.8*1 = 0.4, squared 0.16.
  expect_rel(moment(0, 0, 0, 1, 1, 1, 2, 1, 1, c0, vec({0.6f, 0.8f}), d, 0), 0.16, "mixed");
  expect_rel(moment(0, 0, 0, 1, 1, 1, 2, 1, 1, c0, vec({0.6f, -0.8f}), d, 0), 4.0, "mixed-");
}

// Lower level mixed over its block, worked by hand. Lower 2 0 2 (tau = -2, E+: K = 0, 2)
// with c0 = (0.6, 0.8); upper 1 0 1 of a b-state (E+: K' = 0). P branch, m = -2.
//  K 0 -> 0: fiz = sqrt((4 - 0)/2) = sqrt(2); Wang factors (1/sqrt 2)^2/2 * 4 = 1.
//  K 2 -> 0 (Delta k = 2, p5 only): for k = +2 (dk = -1, kappa = -2) and k = -2
//  (dk = +1, kappa = -2) alike, fix = -dj dk/2 sqrt((-4)(-3)/2) = -+sqrt(6)/2,
//  q2 = sqrt((-2 + 2 - 1)(-2 - 2 + 2)) = sqrt(2), entry dk q2 fix = sqrt(3) in both;
//  the Wang sum 2(a1 + a2) times 1/sqrt(2)/2 gives sqrt(2) sqrt(3) = sqrt(6).
// With p0 = 1, p5 = 1: r = 0.6 sqrt(2) + 0.8 sqrt(6), r^2 = 0.72 + 0.96 sqrt(12) + 3.84.
TEST(Dipm, MixedLowerLevelByHand) {
  std::vector<float> d = table();
  set_p0(d, 1, 0, 1.0f);
  d[5] = 1.0f;
  const std::vector<float> c = vec({1.0f});
  expect_rel(moment(2, 0, 2, 1, 0, 1, 1, 0, 1, vec({0.6f, 0.8f}), c, d, 0),
             0.72 + 0.96 * std::sqrt(12.0) + 3.84, "+");
  expect_rel(moment(2, 0, 2, 1, 0, 1, 1, 0, 1, vec({0.6f, -0.8f}), c, d, 0),
             0.72 - 0.96 * std::sqrt(12.0) + 3.84, "-");
}

// An eigenvector of the opposite overall sign gives the same squared moment.
TEST(Dipm, SignOfEigenvectorsDoesNotMatter) {
  std::vector<float> d = table();
  const float p[3][8] = {{0.8f, 0.01f, -0.02f, 0.003f, 0.04f, 0.05f, -0.06f, 0.07f},
                         {-0.3f, 0.02f, 0.01f, -0.004f, 0.02f, -0.03f, 0.01f, 0.02f},
                         {0.5f, -0.01f, 0.03f, 0.002f, -0.01f, 0.02f, 0.04f, -0.05f}};
  for (int v = 1; v <= 3; ++v)
    for (int h = 0; h < 2; ++h)
      for (int i = 0; i < 8; ++i) d[16 * (v - 1) + 8 * h + i] = p[v - 1][i] * (h ? -1.5f : 1.0f);
  // Lower 4 1 3 (tau = -2, (J+tau+1) mod 4 = 3: O+, K = 1, 3).
  const std::vector<float> c0 = vec({0.8f, -0.6f});
  const std::vector<float> c0n = vec({-0.8f, 0.6f});
  // Upper 5 2 4 of state 2, an a-state of nvb = 1, nva = 2 (tau = -2, mod 4 = 0: E-,
  // K = 2, 4; the b-state brings O+, K = 1, 3, 5): 3 + 2 + 2 components.
  const std::vector<float> c = vec({0.1f, -0.2f, 0.05f, 0.7f, 0.3f, -0.1f, 0.5f});
  std::vector<float> cn = c;
  for (int i = 0; i < 7; ++i) cn[i] = -c[i];
  for (int sym = 0; sym <= 1; ++sym) {
    const float r = moment(4, 1, 3, 5, 2, 4, 2, 2, 1, c0, c, d, sym);
    EXPECT_GT(r, 0.0f);
    EXPECT_EQ(moment(4, 1, 3, 5, 2, 4, 2, 2, 1, c0, cn, d, sym), r);
    EXPECT_EQ(moment(4, 1, 3, 5, 2, 4, 2, 2, 1, c0n, c, d, sym), r);
    EXPECT_EQ(moment(4, 1, 3, 5, 2, 4, 2, 2, 1, c0n, cn, d, sym), r);
  }
}

// Component order of the upper eigenvector: states 1..nva+nvb in turn, K ascending within
// a state; states of the upper level's own kind bring its own block, the others the
// partner block. States 1, 2 are b-states, 3, 4 a-states, with p0 = 1, 2, 3, 4: a unit
// vector on one component picks the band of its state and its K'.
TEST(Dipm, UpperComponentOrder) {
  std::vector<float> d = table();  // second halves stay NaN: SymType 0 never reads them
  for (int v = 1; v <= 4; ++v) set_p0(d, v, 0, static_cast<float>(v));
  struct Case {
    int j, ka, kc, jsh, kash, kcsh, vsh;
    int nl, l;       // lower block size and the component carrying K = Ka
    int n;           // upper block order
    double want[8];  // squared moment for a unit vector on each upper component
    const char* what;
  };
  const Case cases[] = {
      // 1 0 1 -> 2 0 2, vsh = 1 (b). Upper own block E+ (K 0, 2) for b-states, O- (K 1)
      // for a-states: [v1 K0, v1 K2, v2 K0, v2 K2, v3 K1, v4 K1].
      // b: parallel R K = 0: HL 2; K 0 -> 2 needs p5..p7: 0.
      // a: perpendicular R K 0 -> 1, signs + and -: (J+K+1)(J+K+2)/(4(J+1)) = 6/8,
      //    doubled at K = 0: 1.5.
      {1, 0, 1, 2, 0, 2, 1, 1, 0, 6, {2, 0, 8, 0, 9 * 1.5, 16 * 1.5}, "b E+"},
      // 1 1 0 -> 2 2 1, vsh = 3 (a). Lower O+ (K 1). Upper tau = 1, mod 4 = 0: a-states E-
      // (K 2), b-states O+ (K 1): [v1 K1, v2 K1, v3 K2, v4 K2].
      // b: parallel R K = 1, equal signs: (4 - 1)/2 = 1.5.
      // a: perpendicular R K 1 -> 2, opposite signs: 3*4/(4*2) = 1.5.
      {1, 1, 0, 2, 2, 1, 3, 1, 0, 4, {1.5, 6, 13.5, 24, 0, 0}, "a E-"},
      // 2 1 2 -> 2 1 1, vsh = 2 (b). Lower tau = -1, mod 4 = 2: O- (K 1). Upper tau = 0,
      // mod 4 = 3: b-states O+ (K 1), a-states E- (K 2): [v1 K1, v2 K1, v3 K2, v4 K2].
      // b: parallel Q K = 1, signs - and + (opposite): 5*1/6.
      // a: perpendicular Q K 1 -> 2, signs - and - (equal): (2-1)(2+1+1)5/(4*2*3) = 5/6.
      {2, 1, 2, 2, 1, 1, 2, 1, 0, 4, {5.0 / 6, 4 * 5.0 / 6, 9 * 5.0 / 6, 16 * 5.0 / 6, 0, 0},
       "b O+"},
      // 3 1 2 -> 3 2 1, vsh = 4 (a). Lower tau = -1, mod 4 = 3: O+ (K 1, 3), K = 1 at 0.
      // Upper tau = 1, mod 4 = 1: a-states E+ (K 0, 2), b-states O- (K 1, 3):
      // [v1 K1, v1 K3, v2 K1, v2 K3, v3 K0, v3 K2, v4 K0, v4 K2].
      // b: parallel Q K = 1, signs + and - (opposite): 7*1/12; K 1 -> 3: 0.
      // a: perpendicular Q, signs + and + (equal): K 1 -> 0 (K -> -K): 4*3*7/48 = 1.75,
      //    doubled at K' = 0: 3.5; K 1 -> 2: 2*5*7/48 = 70/48.
      {3, 1, 2, 3, 2, 1, 4, 2, 0, 8,
       {7.0 / 12, 0, 4 * 7.0 / 12, 0, 9 * 3.5, 9 * 70.0 / 48, 16 * 3.5, 16 * 70.0 / 48},
       "a E+"},
      // 3 2 2 -> 2 2 1, vsh = 1 (b). Lower tau = 0, mod 4 = 0: E- (K 2). Upper tau = 1,
      // mod 4 = 0: b-states E- (K 2), a-states O+ (K 1): [v1 K2, v2 K2, v3 K1, v4 K1].
      // b: parallel P K = 2, signs - and -: (9 - 4)/3 = 5/3.
      // a: perpendicular P K 2 -> 1 (K -> -K), signs - and +: (3 + 2)(3 + 2 - 1)/12 = 5/3.
      {3, 2, 2, 2, 2, 1, 1, 1, 0, 4, {5.0 / 3, 4 * 5.0 / 3, 9 * 5.0 / 3, 16 * 5.0 / 3, 0, 0},
       "b E-"},
      // 2 2 1 -> 1 1 0, vsh = 3 (a). Lower E- (K 2). Upper tau = 1, mod 4 = 3: a-states
      // O+ (K 1), b-states E- (none): [v3 K1, v4 K1]. Perpendicular P K 2 -> 1, signs
      // - and +: 1.5 each.
      {2, 2, 1, 1, 1, 0, 3, 1, 0, 2, {9 * 1.5, 16 * 1.5, 0, 0, 0, 0}, "a O+"},
  };
  for (const Case& c : cases) {
    for (int p = 0; p < c.n; ++p) {
      const float r = moment(c.j, c.ka, c.kc, c.jsh, c.kash, c.kcsh, c.vsh, 2, 2,
                             unit(c.nl, c.l), unit(c.n, p), d, 0);
      expect_rel(r, c.want[p], c.what);
    }
  }
}

// With SymType 1 both operator parts are on for every state and the half of the row
// follows the pair: a b-state level takes half 0 for even Delta Ka and half 1 for odd,
// an a-state level half 0 for odd Delta Ka and half 1 for even.
TEST(Dipm, SymType1ChoosesHalfByDeltaKa) {
  std::vector<float> d = table();
  set_p0(d, 1, 0, 1.0f);
  set_p0(d, 1, 1, 10.0f);
  const std::vector<float> c0 = unit(1, 0);  // 1 0 1: E+, K = 0
  // b-state (nvb = 1, nva = 0). 1 0 1 -> 2 0 2 (E+ K 0, 2): Delta Ka = 0, half 0,
  // parallel R K = 0: 2 * 1^2.
  expect_rel(moment(1, 0, 1, 2, 0, 2, 1, 0, 1, c0, unit(2, 0), d, 1), 2.0, "b even");
  // 1 0 1 -> 2 1 2 (tau = -1, O-, K 1): Delta Ka = 1, half 1, perpendicular R
  // K 0 -> 1 with sign -: 1.5 * 10^2.
  expect_rel(moment(1, 0, 1, 2, 1, 2, 1, 0, 1, c0, unit(1, 0), d, 1), 150.0, "b odd");
  // a-state (nvb = 0, nva = 1): the same pairs take the other halves.
  expect_rel(moment(1, 0, 1, 2, 0, 2, 1, 1, 0, c0, unit(2, 0), d, 1), 200.0, "a even");
  expect_rel(moment(1, 0, 1, 2, 1, 2, 1, 1, 0, c0, unit(1, 0), d, 1), 1.5, "a odd");
}

// Symmetric-top limit, parallel band of a b-state: every line out of every lower level
// J = 1..8 follows the parallel Honl-London factors. The b-state alone, and followed by
// two a-states (their partner-block components come after the b-state's own block).
TEST(Dipm, HonlLondonParallelBand) {
  for (int nva : {0, 2}) {
    std::vector<float> d = table();
    const float p0 = 1.25f;
    set_p0(d, 1, 0, p0);
    if (nva > 0) {
      set_p0(d, 2, 0, 7.0f);
      set_p0(d, 3, 0, -3.0f);
    }
    int lines = 0;
    for (int J = 1; J <= 8; ++J)
      for (int K = 0; K <= J; ++K)
        for (int g : {1, -1}) {
          if (K == 0 && g < 0) continue;
          const Slot lo = slot(J, K, g);
          for (int dj = -1; dj <= 1; ++dj) {
            const int Jp = J + dj;
            const int gp = dj == 0 ? -g : g;
            if (K > Jp || (K == 0 && gp < 0)) continue;
            double hl;
            if (dj == -1) hl = double(J * J - K * K) / J;
            else if (dj == 0) hl = double((2 * J + 1) * K * K) / (J * (J + 1));
            else hl = double((J + 1) * (J + 1) - K * K) / (J + 1);
            const Slot up = slot(Jp, K, gp);
            const Slot other = slot(Jp, K + 1, -gp);  // partner block: other parity, sign
            const float r = moment(J, K, kc_of(J, K, g), Jp, K, kc_of(Jp, K, gp), 1, nva, 1,
                                   unit(lo.count, lo.pos),
                                   unit(up.count + nva * other.count, up.pos), d, 0);
            expect_rel(r, hl * p0 * p0, "parallel");
            if (r != 0.0f) ++lines;
          }
        }
    EXPECT_GT(lines, 100);
  }
}

// Symmetric-top limit, perpendicular band of an a-state (K -> K +- 1), lower J = 1..8.
// The a-state is state 2 behind one b-state, so its own-block components follow the
// b-state's partner block.
TEST(Dipm, HonlLondonPerpendicularBand) {
  std::vector<float> d = table();
  const float p0 = 0.75f;
  set_p0(d, 1, 0, 5.0f);
  set_p0(d, 2, 0, p0);
  int lines = 0;
  for (int J = 1; J <= 8; ++J)
    for (int K = 0; K <= J; ++K)
      for (int g : {1, -1}) {
        if (K == 0 && g < 0) continue;
        const Slot lo = slot(J, K, g);
        for (int dj = -1; dj <= 1; ++dj)
          for (int dK : {1, -1}) {
            const int Jp = J + dj, Kp = K + dK;
            const int gp = dj == 0 ? g : -g;
            if (Kp < 0 || Kp > Jp || (Kp == 0 && gp < 0)) continue;
            const int k = dK > 0 ? K : -K;  // K -> K - 1 is K -> K + 1 with K replaced by -K
            double hl;
            if (dj == -1) hl = double((J - k) * (J - k - 1)) / (4 * J);
            else if (dj == 0) hl = double((J - k) * (J + k + 1) * (2 * J + 1)) / (4 * J * (J + 1));
            else hl = double((J + k + 1) * (J + k + 2)) / (4 * (J + 1));
            if (K == 0 || Kp == 0) hl *= 2;
            // Upper: the b-state brings the partner block (other K parity, other sign).
            const Slot up = slot(Jp, Kp, gp);
            const Slot other = slot(Jp, Kp + 1, -gp);  // any K of the other parity
            const int kcp = kc_of(Jp, Kp, gp);
            const float r = moment(J, K, kc_of(J, K, g), Jp, Kp, kcp, 2, 1, 1,
                                   unit(lo.count, lo.pos),
                                   unit(other.count + up.count, other.count + up.pos), d, 0);
            expect_rel(r, hl * p0 * p0, "perpendicular");
            if (r != 0.0f) ++lines;
          }
      }
  EXPECT_GT(lines, 100);
}

// Large J: every component takes part, lower ones beyond the 20th and upper ones beyond
// the 120th. Six b-states (parallel bands), the line from state 6.
TEST(Dipm, AllComponentsOfLargeBlocks) {
  std::vector<float> d = table();
  for (int v = 1; v <= 6; ++v) set_p0(d, v, 0, v == 6 ? 0.5f : 1.0f);
  // Lower 44 40 4 (+): E+ of J = 44, 23 functions, K = 40 at position 20.
  const Slot lo = slot(44, 40, 1);
  ASSERT_EQ(lo.count, 23);
  ASSERT_EQ(lo.pos, 20);
  // Q: upper 44 40 5 (-): E-, 22 functions per state, K = 40 at 19; state 6 starts at
  // 5 * 22 = 110, so the component is 129. HL 89 * 1600/(44 * 45).
  const Slot q = slot(44, 40, -1);
  expect_rel(moment(44, 40, 4, 44, 40, 5, 6, 0, 6, unit(23, 20),
                    unit(6 * q.count, 5 * q.count + q.pos), d, 0),
             0.25 * 89.0 * 1600.0 / (44.0 * 45.0), "Q");
  // R: upper 45 40 5 (+): E+ of J = 45, 23 functions, K = 40 at 20: component 135.
  // HL ((J + 1)^2 - K^2)/(J + 1) with J = 44: (2025 - 1600)/45.
  const Slot rr = slot(45, 40, 1);
  expect_rel(moment(44, 40, 4, 45, 40, 5, 6, 0, 6, unit(23, 20),
                    unit(6 * rr.count, 5 * rr.count + rr.pos), d, 0),
             0.25 * 425.0 / 45.0, "R");
}

}  // namespace
