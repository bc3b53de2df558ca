// dipm and mwang against the plain sums, bit for bit: they pass over the pairs of
// functions whose K differ by more than 3, and must give the very same float on every
// level pair, also with zero, negative-zero, huge and non-finite components.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "moments/dipm.h"

namespace {

// The plain element between Wang functions: the four symmetric-top elements.
float mwang_reference(int j, int k, int ga, int v, int jsh, int ksh, int gash, const float* d,
                      int nvb, int Type, int SymType) {
  // At K = 0 the +K and -K functions are the same one, so the weight drops to about sqrt(1/2).
  // With k = ksh = 0 and both signs +1 the sum is 4a and g is about 0.5 * 0.5 = 0.25, which gives
  // back a.
  const float gk = (k == 0) ? 0.70710677f : 1.0f;
  const float gksh = (ksh == 0) ? 0.70710677f : 1.0f;
  const float a1 = moments::mel(j, k, v, jsh, ksh, d, nvb, Type, SymType);
  const float a2 = moments::mel(j, -k, v, jsh, -ksh, d, nvb, Type, SymType);
  const float a3 = moments::mel(j, -k, v, jsh, ksh, d, nvb, Type, SymType);
  const float a4 = moments::mel(j, k, v, jsh, -ksh, d, nvb, Type, SymType);
  // Float addition is not associative, so the order a1, a2, a3, a4 is part of the expected value.
  // Regrouping could change the last bit.
  float sum = a1 + ga * gash * a2;
  sum = sum + ga * a3;
  sum = sum + gash * a4;
  float g = gk * gksh;
  g = g * 0.5f;
  return sum * g;
}

// The plain transcription of the sum: every upper component with every lower one.
float dipm_reference(int j, int tay, int jsh, int taysh, int vsh, int nva, int nvb, const float* c0,
                     const float* c, const float* d, int SymType) {
  // tay is Ka - Kc: for j = 2, tay = -1, ka = (2 - 1 + 1) / 2 = 1 and kc = 1 + 1 = 2.
  const int ka = (j + tay + 1) / 2, kc = ka - tay;
  const int kash = (jsh + taysh + 1) / 2, kcsh = kash - taysh;
  const int dka = std::abs(ka - kash), dkc = std::abs(kc - kcsh);
  const bool bstate = vsh <= nvb;
  const bool kaodd = dka % 2 == 1, kcodd = dkc % 2 == 1;
  // When SymType is not 1, every pair that passes the test below has type +1. The value -1 reaches
  // the elements only with SymType 1, which asks for nothing but an odd change of Kc.
  const int type = ((bstate && kaodd && kcodd) || (!bstate && !kaodd && kcodd)) ? -1 : +1;
  const bool allowed =
      (SymType == 1) ? kcodd : ((bstate && !kaodd && kcodd) || (!bstate && kaodd && kcodd));
  // A forbidden pair gives exactly +0.0f before any component is read, so a NaN in c or c0 does
  // not show here.
  if (!allowed) return 0.0f;
  // Wang blocks: E+ {J/2+1, 2, +1}, E- {J/2, 0, -1}, O+ {(J+1)/2, 1, +1}, O- {(J+1)/2, 1, -1};
  // own block from (J + tau + 1) mod 4: 1 E+, 2 O-, 3 O+, 0 E-; partners E+/O-, O+/E-.
  struct B {
    int count, offset, sign;
  };
  // K runs as 2 * i - offset. For J = 4, E+ has K = 0, 2, 4, E- has 2, 4 and each O block has 1,
  // 3, together 2J + 1 = 9 functions. For J = 0, E- is empty and its loops do not run.
  auto block = [](int r, int J) -> B {
    switch (r) {
      case 1:
        return {J / 2 + 1, 2, +1};
      case 2:
        return {(J + 1) / 2, 1, -1};
      case 3:
        return {(J + 1) / 2, 1, +1};
      default:
        return {J / 2, 0, -1};
    }
  };
  auto partner = [](int r) { return r == 1 ? 2 : r == 2 ? 1 : r == 3 ? 0 : 3; };
  const B low = block((j + tay + 1) % 4, j);
  const int own = (jsh + taysh + 1) % 4;
  // Basis functions of the same kind as state vsh use the level's own block, those of the other
  // kind its partner, so the two can differ in length.
  const B ub = block(bstate ? own : partner(own), jsh);
  const B ua = block(bstate ? partner(own) : own, jsh);
  float r = 0.0f;
  // n runs on over all v without a reset: c holds the blocks end to end, b states first. With one
  // b state of 3 functions and one a state of 2, c[0..2] is b and c[3..4] is a. c0 has a single
  // block, indexed by l alone.
  int n = 0;
  for (int v = 1; v <= nva + nvb; ++v) {
    const B u = (v <= nvb) ? ub : ua;
    for (int i = 1; i <= u.count; ++i) {
      n = n + 1;
      const int ksh = 2 * i - u.offset;
      for (int l = 1; l <= low.count; ++l) {
        const int k = 2 * l - low.offset;
        // This product comes first and may overflow to infinity, which times a zero element is
        // NaN. So a pair with a zero element can still change the sum when components are huge or
        // non-finite.
        const float cc = c[n - 1] * c0[l - 1];
        const float term =
            cc * mwang_reference(j, k, low.sign, v, jsh, ksh, u.sign, d, nvb, type, SymType);
        r = r + term;
      }
    }
  }
  // The square drops the sign of the sum, and a sum of either zero gives +0.
  return r * r;
}

// A 64-bit linear congruential generator whose unsigned arithmetic wraps modulo 2^64, so one seed
// gives the same sequence on every run and platform.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 7) {}
  double next() {  // uniform in [0, 1)
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits over 2^53 fit a double exactly, and the largest result is still below 1.
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

// Takes one draw for a special value and two for an ordinary one. Without odd, about 20% are +0,
// 10% are -0 and the rest lie between -1 and 1. With odd, the first 6% of the range goes to NaN,
// infinity and 3e30, at the cost of +0.
float component(Rng& r, bool odd) {
  const double u = r.next();
  if (odd) {
    if (u < 0.02) return std::numeric_limits<float>::quiet_NaN();
    if (u < 0.04) return std::numeric_limits<float>::infinity();
    if (u < 0.06) return 3e30f;  // products beyond the float range
  }
  if (u < 0.2) return 0.0f;
  if (u < 0.3) return -0.0f;
  return static_cast<float>(2.0 * r.next() - 1.0);
}

TEST(MomentsDipm, SameAsThePlainSumOnEveryPair) {
  struct Case {
    int nva, nvb, symtype;
    bool odd;  // with non-finite and huge components
  };
  const Case cases[] = {{1, 0, 0, false}, {2, 1, 0, false}, {1, 2, 1, false},
                        {6, 4, 0, false}, {2, 1, 0, true},  {3, 3, 1, true}};
  // One generator serves all cases, so adding or reordering a case changes the data of those after
  // it.
  Rng r(3);
  long pairs = 0, nonzero = 0;
  for (const Case& cs : cases) {
    const int nv = cs.nva + cs.nvb;
    std::vector<float> d(500);
    for (float& x : d) x = static_cast<float>(r.next() - 0.5);
    // Takes J' = 0 to 6, then 11, 16 and 21. The longest upper vector is 10 states times 11
    // functions = 110, within the 200 drawn.
    for (int jsh = 0; jsh <= 24; jsh += (jsh < 6 ? 1 : 5)) {
      for (int taysh = -jsh; taysh <= jsh; ++taysh) {
        std::vector<float> c(200);
        for (float& x : c) x = component(r, cs.odd);
        // Reaches J two away from J', so pairs outside the dipole rule of a change by at most 1
        // are compared too.
        for (int j = std::max(0, jsh - 2); j <= jsh + 2; ++j) {
          for (int tay = -j; tay <= j; ++tay) {
            std::vector<float> c0(200);
            for (float& x : c0) x = component(r, cs.odd);
            for (int vsh = 1; vsh <= nv; ++vsh) {
              const float want = dipm_reference(j, tay, jsh, taysh, vsh, cs.nva, cs.nvb, c0.data(),
                                                c.data(), d.data(), cs.symtype);
              const float got = moments::dipm(j, tay, jsh, taysh, vsh, cs.nva, cs.nvb, c0.data(),
                                              c.data(), d.data(), cs.symtype);
              ++pairs;
              // NaN compares unequal to zero, so NaN results count as nonzero.
              if (want != 0.0f) ++nonzero;
              // The elements do not depend on tau, so they are compared only at the first tau of
              // both levels. K runs to 6 even where it exceeds J, and g serves as both the lower
              // sign and Type.
              for (int k = 0; k <= 6 && tay == -j && taysh == -jsh; ++k)
                for (int ksh = 0; ksh <= 6; ++ksh)
                  for (int g : {-1, 1}) {
                    const float mw = mwang_reference(j, k, g, vsh, jsh, ksh, -g, d.data(), cs.nvb,
                                                     g, cs.symtype);
                    const float mo =
                        moments::mwang(j, k, g, vsh, jsh, ksh, -g, d.data(), cs.nvb, g, cs.symtype);
                    ASSERT_EQ(std::memcmp(&mw, &mo, sizeof mw), 0) << j << " " << k << " " << ksh;
                  }
              // Comparing bytes tells -0 from +0 and lets identical NaNs match, where == would do
              // the opposite on both counts.
              ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
                  << "J " << j << " tau " << tay << " J' " << jsh << " tau' " << taysh << " v "
                  << vsh << ": " << want << " vs " << got;
            }
          }
        }
      }
    }
  }
  // With SymType 0 only about a quarter of the pairs are allowed, so the bound has to sit well
  // below that.
  EXPECT_GT(nonzero, pairs / 10);  // the comparison is not between zeros only
}

// The moments with the basis elements kept per block pair and reused: the same float
// (and double) as the plain sums on every pair, one basis reused across all the pairs
// of a case and across J, with odd components taking the plain sum.
TEST(MomentsDipm, ReusedBasisElementsSameAsThePlainSum) {
  struct Case {
    int nva, nvb, symtype;
    bool odd;
  };
  const Case cases[] = {{1, 0, 0, false}, {2, 1, 0, false}, {1, 2, 1, false},
                        {6, 4, 0, false}, {2, 1, 0, true},  {3, 3, 1, true}};
  Rng r(11);
  long pairs = 0, nonzero = 0;
  for (const Case& cs : cases) {
    const int nv = cs.nva + cs.nvb;
    std::vector<float> d(500);
    for (float& x : d) x = static_cast<float>(r.next() - 0.5);
    std::vector<double> dd(d.begin(), d.end());
    // The elements depend on d, nvb and SymType, so each case starts with an empty basis. Within a
    // case it lives across all J'.
    moments::MomentBasis<float> basis;
    moments::MomentBasis<double> basis_d;
    for (int jsh = 0; jsh <= 24; jsh += (jsh < 6 ? 1 : 5)) {
      for (int taysh = -jsh; taysh <= jsh; ++taysh) {
        std::vector<float> c(200);
        for (float& x : c) x = component(r, cs.odd);
        const std::vector<double> cd(c.begin(), c.end());
        for (int j = std::max(0, jsh - 1); j <= jsh + 1; ++j) {
          for (int tay = -j; tay <= j; ++tay) {
            std::vector<float> c0(200);
            // Only the tau = 0 lower level gets odd components, so ordinary and odd vectors
            // alternate on the same basis.
            for (float& x : c0) x = component(r, cs.odd && tay == 0);
            const std::vector<double> c0d(c0.begin(), c0.end());
            for (int vsh = 1; vsh <= nv; ++vsh) {
              // The expected value is the library's form without a basis, which the test above
              // holds to dipm_reference.
              const float want = moments::dipm(j, tay, jsh, taysh, vsh, cs.nva, cs.nvb, c0.data(),
                                               c.data(), d.data(), cs.symtype);
              const float got = moments::dipm(basis, j, tay, jsh, taysh, vsh, cs.nva, cs.nvb,
                                              c0.data(), c.data(), d.data(), cs.symtype);
              ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
                  << "J " << j << " tau " << tay << " J' " << jsh << " tau' " << taysh << " v "
                  << vsh << ": " << want << " vs " << got;
              const double want_d =
                  moments::squared_moment<double>(j, tay, jsh, taysh, vsh, cs.nva, cs.nvb,
                                                  c0d.data(), cd.data(), dd.data(), cs.symtype);
              const double got_d =
                  moments::squared_moment<double>(basis_d, j, tay, jsh, taysh, vsh, cs.nva, cs.nvb,
                                                  c0d.data(), cd.data(), dd.data(), cs.symtype);
              ASSERT_EQ(std::memcmp(&want_d, &got_d, sizeof want_d), 0) << "double, J' " << jsh;
              ++pairs;
              if (want != 0.0f) ++nonzero;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(nonzero, pairs / 10);
}

// Every table of a basis, as one list of its elements and ready flags.
template <typename Real>
std::vector<Real> all_tables(const moments::MomentBasis<Real>& basis, int jsh) {
  // The loop order is fixed, so two lists match only if each table agrees in its flag and its
  // elements.
  std::vector<Real> all;
  for (int j = std::max(0, jsh - 1); j <= jsh + 1; ++j)
    for (int lb = 0; lb < 4; ++lb)
      for (int ub = 0; ub < 4; ++ub)
        for (bool bstate : {false, true})
          for (int type : {-1, 1}) {
            const auto& t = basis.table(j, jsh, lb, ub, bstate, type);
            all.push_back(t.ready ? Real(1) : Real(0));
            all.insert(all.end(), t.el.begin(), t.el.end());
          }
  return all;
}

// A basis filled for the upper J and the kinds of states (fill_basis) and then only read
// (the form threads share) gives the plain sums bit for bit on every pair, and holds every
// table the pairs need: the form that fills what it misses, run over the same pairs on a
// copy, adds nothing.
TEST(MomentsDipm, FilledBasisOnlyReadSameAsThePlainSum) {
  struct Case {
    int nva, nvb, symtype;
  };
  Rng r(12);
  for (const Case& cs : {Case{2, 1, 0}, Case{1, 2, 1}, Case{3, 0, 0}}) {
    const int nv = cs.nva + cs.nvb;
    std::vector<float> d(500);
    for (float& x : d) x = static_cast<float>(r.next() - 0.5);
    std::vector<double> dd(d.begin(), d.end());
    for (int jsh : {0, 1, 4, 13}) {
      moments::MomentBasis<float> basis;
      moments::MomentBasis<double> basis_d;
      // Both fills go into one basis, and the second must keep what the first stored, since the
      // loop over vsh reads tables for b and a states alike.
      for (bool bstate : {true, false}) {
        moments::fill_basis(basis, jsh, bstate, cs.nva, cs.nvb, d.data(), cs.symtype);
        moments::fill_basis(basis_d, jsh, bstate, cs.nva, cs.nvb, dd.data(), cs.symtype);
      }
      // Through a const reference, overload resolution cannot choose a form that takes a
      // modifiable basis.
      const moments::MomentBasis<float>& shared = basis;
      const moments::MomentBasis<double>& shared_d = basis_d;
      // Copied after the fill and before any moment is computed, so a later difference from basis
      // can only come from the calls on copy.
      moments::MomentBasis<float> copy = basis;
      for (int taysh = -jsh; taysh <= jsh; ++taysh) {
        std::vector<float> c(200);
        for (float& x : c) x = component(r, false);
        const std::vector<double> cd(c.begin(), c.end());
        for (int j = std::max(0, jsh - 1); j <= jsh + 1; ++j)
          for (int tay = -j; tay <= j; ++tay) {
            std::vector<float> c0(200);
            for (float& x : c0) x = component(r, false);
            const std::vector<double> c0d(c0.begin(), c0.end());
            for (int vsh = 1; vsh <= nv; ++vsh) {
              const float want = moments::dipm(j, tay, jsh, taysh, vsh, cs.nva, cs.nvb, c0.data(),
                                               c.data(), d.data(), cs.symtype);
              const float got =
                  moments::squared_moment<float>(shared, j, tay, jsh, taysh, vsh, cs.nva, cs.nvb,
                                                 c0.data(), c.data(), d.data(), cs.symtype);
              ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "J' " << jsh;
              const double want_d =
                  moments::squared_moment<double>(j, tay, jsh, taysh, vsh, cs.nva, cs.nvb,
                                                  c0d.data(), cd.data(), dd.data(), cs.symtype);
              const double got_d =
                  moments::squared_moment<double>(shared_d, j, tay, jsh, taysh, vsh, cs.nva, cs.nvb,
                                                  c0d.data(), cd.data(), dd.data(), cs.symtype);
              ASSERT_EQ(std::memcmp(&want_d, &got_d, sizeof want_d), 0) << "double, J' " << jsh;
              // The result is dropped: the call matters only for the tables it may add to copy.
              moments::dipm(copy, j, tay, jsh, taysh, vsh, cs.nva, cs.nvb, c0.data(), c.data(),
                            d.data(), cs.symtype);
            }
          }
      }
      EXPECT_EQ(all_tables(copy, jsh), all_tables(basis, jsh)) << "J' " << jsh;
    }
  }
}

}  // namespace
