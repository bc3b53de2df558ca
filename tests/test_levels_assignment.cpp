// The assignment of a block's eigenvectors to states and labels, in float weights (the
// single-precision engine) and double weights (the double-precision engine): small weight
// matrices whose assignment is worked out by hand below each case, ties, NaN weights, a
// state with more candidates than functions, the order of equal energies, and weights
// that tie in float but not in double.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "levels/assignment.h"
#include "levels/elements.h"

namespace {

using Lists = std::vector<std::vector<int>>;

// Assigns the eigenvectors of weight rows w (state weights, rounded to Real) and energies
// e to states with dim functions each, and returns each state's list.
template <typename Real>
Lists assign(const std::vector<int>& dim, const std::vector<std::vector<double>>& w,
             const std::vector<double>& e) {
  const int n = static_cast<int>(w.size());
  const int nv = static_cast<int>(dim.size());
  std::vector<Real> weight;
  for (const auto& row : w)
    for (double x : row) weight.push_back(static_cast<Real>(x));
  std::vector<int> count(nv, -7), entry(static_cast<std::size_t>(nv) * n, -7), nom(n);
  std::vector<double> col(n);
  const levels::StateLists lists{count.data(), entry.data(), static_cast<std::size_t>(n)};
  levels::assign_to_states<Real>(n, nv, dim.data(), weight.data(), nv, lists);
  levels::order_by_energy(nv, e.data(), lists, col.data(), nom.data());
  Lists out(nv);
  for (int v = 0; v < nv; ++v) out[v].assign(lists.of(v), lists.of(v) + count[v]);
  return out;
}

template <typename Real>
class Assignment : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Assignment, Reals);

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  std::string what;
  std::vector<int> dim;
  std::vector<std::vector<double>> weight;  // row l: the weight of each state in vector l
  std::vector<double> energy;
  Lists expected;  // each state's eigenvectors, in ascending energy
};

const Case kCases[] = {
    // Each vector to its largest weight; nothing to balance.
    {"plain", {1, 2}, {{0.9, 0.1}, {0.2, 0.8}, {0.1, 0.9}}, {5, 9, 7}, {{0}, {2, 1}}},
    // First pass: 0, 1, 2 to state 0, 3 to state 2. State 1 takes, of state 0's, the
    // largest weight on 1 (vector 1, 0.4); state 2 then takes vector 2 (0.2 against 0.1).
    // State 2 holds 3, 2 in that order; energy puts 2 (25) before 3 (30).
    {"more candidates than functions",
     {1, 1, 2},
     {{0.6, 0.3, 0.1}, {0.5, 0.4, 0.1}, {0.7, 0.1, 0.2}, {0.1, 0.1, 0.8}},
     {10, 20, 25, 30},
     {{0}, {1}, {2, 3}}},
    // The same with vector 2 above vector 3 in energy.
    {"balanced entry above",
     {1, 1, 2},
     {{0.6, 0.3, 0.1}, {0.5, 0.4, 0.1}, {0.7, 0.1, 0.2}, {0.1, 0.1, 0.8}},
     {10, 20, 35, 30},
     {{0}, {1}, {3, 2}}},
    // Equal weights: both vectors go to state 0 (the lower numbered); state 1 takes the
    // first of the equal candidates, vector 0.
    {"tied weights", {1, 1}, {{0.5, 0.5}, {0.5, 0.5}}, {1, 2}, {{1}, {0}}},
    // No weight compares larger than -1: the first pass gives both to state 0, and state 1
    // takes the first entry of the first over-full state.
    {"NaN weights", {1, 1}, {{kNaN, kNaN}, {kNaN, kNaN}}, {1, 2}, {{1}, {0}}},
    // A state without functions in the block, between two that have.
    {"empty state", {1, 0, 1}, {{0.1, 0.8, 0.1}, {0.2, 0.7, 0.1}}, {3, 4}, {{1}, {}, {0}}},
    // Energies 1, 2, 0, 1: the gaps 2 and 1 of the sort give 2 (0), 3 (1), 0 (1), 1 (2);
    // of the two equal energies the later vector comes first.
    {"equal energies", {4}, {{1}, {1}, {1}, {1}}, {1, 2, 0, 1}, {{2, 3, 0, 1}}},
    // Every vector to state 0 first. State 1 takes vector 4 (0.45 on state 1), then the
    // first of the tied 3 and 5 (0.4 each) in list order: vector 3.
    {"tie among candidates",
     {4, 2},
     {{0.9, 0.1}, {0.8, 0.2}, {0.7, 0.3}, {0.6, 0.4}, {0.55, 0.45}, {0.6, 0.4}},
     {0, 1, 2, 3, 4, 5},
     {{0, 1, 2, 5}, {3, 4}}},
};

TYPED_TEST(Assignment, HandWorkedCases) {
  for (const Case& c : kCases) {
    EXPECT_EQ(assign<TypeParam>(c.dim, c.weight, c.energy), c.expected) << c.what;
  }
}

// Vector 0 has the weights (1 + 2^-25 + 2^-52, 1), vector 1 the reverse. In float the
// excess rounds away: both tie, go to state 0, and state 1 takes vector 0, the first of
// the tied candidates. In double each goes to its larger weight.
TYPED_TEST(Assignment, WeightsComparedInTheirOwnPrecision) {
  const double b = 1.0 + std::ldexp(1.0, -26);
  const double vectors[2][2] = {{b, 1.0}, {1.0, b}};
  const int dim[2] = {1, 1};
  TypeParam weight[2][2];
  levels::state_weights<TypeParam>(2, 2, dim, &vectors[0][0], 2, &weight[0][0], 2);
  std::vector<std::vector<double>> w = {{double(weight[0][0]), double(weight[0][1])},
                                        {double(weight[1][0]), double(weight[1][1])}};
  const Lists got = assign<TypeParam>({1, 1}, w, {1.0, 2.0});
  const bool single = sizeof(TypeParam) == sizeof(float);
  EXPECT_EQ(got, single ? Lists({{1}, {0}}) : Lists({{0}, {1}}));
}

// A state's weight is summed in double and rounded once: squares 1 and three times 2^-24
// give 1 + 3 2^-24 in double, 1 + 2^-22 in float (a float sum would stay at 1). The
// components of each state are consecutive, after those of the states before it.
TYPED_TEST(Assignment, WeightsSummedInDouble) {
  const double t = std::ldexp(1.0, -12);
  // Row stride 6, weight stride 3: padding that must be neither read nor written.
  const double vectors[2][6] = {{0.5, 1.0, t, t, t, 99.0}, {0.0, 0.0, 0.0, 0.0, 1.0, 99.0}};
  const int dim[2] = {1, 4};
  TypeParam weight[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
  levels::state_weights<TypeParam>(2, 2, dim, &vectors[0][0], 6, &weight[0][0], 3);
  const double exact = 1.0 + 3.0 * std::ldexp(1.0, -24);
  EXPECT_EQ(weight[0][0], TypeParam(0.25));
  EXPECT_EQ(weight[0][1], static_cast<TypeParam>(exact));
  if (sizeof(TypeParam) == sizeof(float)) {
    EXPECT_EQ(weight[0][1], 1.0f + std::ldexp(1.0f, -22));
  }
  EXPECT_EQ(weight[1][0], TypeParam(0));
  EXPECT_EQ(weight[1][1], TypeParam(1));
  EXPECT_EQ(weight[0][2], TypeParam(-1));
  EXPECT_EQ(weight[1][2], TypeParam(-1));
}

// Labels: in every J, the four blocks place the levels of a state of either kind on each
// tau = -J..J exactly once.
TEST(Assignment, LabelsCoverEveryTauOnce) {
  for (int j = 0; j <= 12; ++j) {
    std::vector<int> a(2 * j + 1, 0), b(2 * j + 1, 0);
    for (int block = 1; block <= 4; ++block) {
      int ma, ga, mb, gb;
      levels::block_offsets(j, block, ma, ga, mb, gb);
      for (int i = 0; i < levels::block_functions(j, ma); ++i)
        ++a.at(levels::first_tau_row(ma, ga) + 4 * i);
      for (int i = 0; i < levels::block_functions(j, mb); ++i)
        ++b.at(levels::first_tau_row(mb, gb) + 4 * i);
    }
    EXPECT_EQ(a, std::vector<int>(2 * j + 1, 1)) << "a-state, J " << j;
    EXPECT_EQ(b, std::vector<int>(2 * j + 1, 1)) << "b-state, J " << j;
  }
}

}  // namespace
