// The partition function from the levels: the ground-state levels J by J, each J once for
// every temperature, until the sum at the last temperature has converged.
#include "hitran/partition.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/readers.h"
#include "driver/statesets.h"
#include "error/fatal.h"
#include "hitran/intensity.h"
#include "levels/divergence.h"
#include "text/format.h"

namespace hitran {

namespace {

// The levels of J, or the engine's reason for refusing them as the band programs word it.
levels::Levels levels_of(const levels::StateSet& set, int j, const char* what) {
  // The refusal is asked for before anything is computed, so that the message can name the state
  // set and the J at which the engine declined.
  const std::string why = levels::levels_refusal(set, j);
  if (!why.empty()) throw qv::Fatal(qv::format("%s, J = %d: ", what, j) + why);
  return levels::compute_levels(set, j, false);
}

std::string temperature_text(double t) { return qv::format("%g K", t); }

void check_inputs(const SpinWeights& w, const std::vector<double>& temperatures) {
  for (double t : temperatures)
    if (!(t > 0) || !std::isfinite(t))
      throw qv::Fatal("temperature " + qv::format("%g", t) +
                      ": a partition function needs a finite temperature above 0 K");
  bool any = false;
  for (double g : {w.ee, w.eo, w.oe, w.oo}) {
    // Written as !(g >= 0) because a NaN fails every comparison: it is caught here, where g < 0
    // would let it through.
    if (!(g >= 0) || !std::isfinite(g))
      throw qv::Fatal(
          qv::format("nuclear-spin weight %g: the weights must be finite and not negative", g));
    any = any || g > 0;
  }
  if (!any) throw qv::Fatal("nuclear-spin weights: at least one must be above 0");
}

}  // namespace

double spin_weight(const SpinWeights& w, int ka, int kc) {
  const bool ka_odd = ka % 2 != 0, kc_odd = kc % 2 != 0;
  return ka_odd ? (kc_odd ? w.oo : w.oe) : (kc_odd ? w.eo : w.ee);
}

SpinWeights band_file_spin_weights(const qv::BandSystem& st) {
  const double even = static_cast<double>(st.gt), odd = static_cast<double>(st.gt1);
  // The members are ee, eo, oe, oo in that order. Ka - Kc is even exactly when the two parities
  // agree, so gt fills the first and last places and gt1 the two between.
  return SpinWeights{even, odd, odd, even};
}

std::vector<double> vibrational_term_values(const levels::StateSet& upper) {
  if (upper.nv() <= 0) return {};
  const levels::Levels j0 = levels_of(upper, 0, "upper states");
  return std::vector<double>(j0.energy.begin(), j0.energy.begin() + upper.nv());
}

std::vector<PartitionSum> partition_function(const levels::StateSet& ground,
                                             const SpinWeights& weights,
                                             const std::vector<double>& term_values,
                                             const std::vector<double>& temperatures,
                                             double tolerance) {
  if (ground.nv() != 1)
    throw std::invalid_argument("partition_function: the ground state set must hold one state");
  check_inputs(weights, temperatures);
  const std::size_t n = temperatures.size();
  std::vector<PartitionSum> out(n);
  // With no temperatures the result is empty and no level is computed, but the weights have been
  // checked by now.
  if (n == 0) return out;

  const double e0 = levels_of(ground, 0, "ground state").energy[0];
  const levels::DivergenceBound floor_of = levels::divergence_bounds(ground)[0];
  const double g_max = std::max({weights.ee, weights.eo, weights.oe, weights.oo});
  std::vector<bool> done(n, false);
  // `open` counts the false entries of `done`. The loop over J ends on `open` alone, so the two
  // must change together.
  std::size_t open = n;
  for (int j = 0; open > 0; ++j) {
    if (j > levels::kMaxJ)
      throw qv::Fatal(
          qv::format("the partition function does not converge by J = %d, the "
                     "largest J of the level engine",
                     levels::kMaxJ));
    const levels::Levels lev = levels_of(ground, j, "ground state");
    // Row J + tau holds the level tau = Ka - Kc.
    for (int tau = -j; tau <= j; ++tau) {
      const double e = lev.energy[static_cast<std::size_t>(j + tau)];
      // The whole shell is checked before any temperature adds it, so a diverging level never
      // enters a sum. The loop runs only while a temperature is open, so reaching such a level
      // fails the entire call, including the temperatures that have already converged; the message
      // lists just the open ones.
      if (!levels::level_diverges(e, j, floor_of)) continue;
      int ka, kc;
      qv::jtau_to_jkakc(j, tau, ka, kc);
      std::string open_t;
      for (std::size_t i = 0; i < n; ++i)
        if (!done[i]) open_t += (open_t.empty() ? "" : ", ") + temperature_text(temperatures[i]);
      throw qv::Fatal(qv::format(
          "the partition function at %s does not converge: the "
          "ground-state level J = %d, Ka = %d, Kc = %d: %s: the "
          "series of the ground-state constants diverges there, before the "
          "sum over J has converged to %g of itself; a lower temperature, "
          "or constants that hold to higher J, are needed",
          open_t.c_str(), j, ka, kc, levels::divergence_words(e, j, floor_of).c_str(), tolerance));
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (done[i]) continue;
      const double beta = kC2 / temperatures[i];
      double shell = 0, bound = 0;
      for (int tau = -j; tau <= j; ++tau) {
        // Energies are taken from e0, so the J = 0 level contributes a factor of 1 at every
        // temperature, whatever the zero of the ground-state constants.
        const double f = std::exp(-beta * (lev.energy[static_cast<std::size_t>(j + tau)] - e0));
        int ka, kc;
        qv::jtau_to_jkakc(j, tau, ka, kc);
        shell += spin_weight(weights, ka, kc) * f;
        // The bound gives every level the largest weight, so that a shell whose own levels have
        // small or zero weights cannot end the sum too early. With ee = 0 and eo = 3, J = 0 adds
        // nothing to the sum, yet its bound is 3 and the sum goes on.
        bound += g_max * f;
      }
      PartitionSum& q = out[i];
      q.rotational += (2 * j + 1) * shell;
      q.last_j = j;
      // The shell has already been added when it is tested, so the one that closes the sum is
      // counted and last_j names it. For water's weights J = 0 gives a sum of 1 and a bound of 3,
      // far above 1e-12 of the sum, so J = 1 follows.
      if ((2 * j + 1) * bound <= tolerance * q.rotational || (j > 0 && bound == 0)) {
        done[i] = true;
        --open;
      }
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    PartitionSum& q = out[i];
    q.temperature = temperatures[i];
    // This happens when the ee weight is 0, which removes the J = 0 level, and the factors of all
    // weighted levels above it underflow to 0.
    if (!(q.rotational > 0))
      throw qv::Fatal("the partition function at " + temperature_text(q.temperature) +
                      " is 0 in double precision: the temperature is too low for the levels "
                      "of nonzero nuclear-spin weight");
    // The 1 is the ground state itself. The term values must share the zero of e0, since it is
    // subtracted from each of them below.
    q.vibrational = 1;
    for (double g : term_values) q.vibrational += std::exp(-kC2 * (g - e0) / q.temperature);
    q.total = q.rotational * q.vibrational;
  }
  return out;
}

std::vector<PartitionSum> partition_function(const qv::BandSystem& st,
                                             const std::vector<double>& temperatures) {
  // Without upper states no upper set is built, and the empty list leaves the vibrational factor
  // at 1.
  const std::vector<double> g =
      st.nv > 0 ? vibrational_term_values(qv::upper_state_set(st)) : std::vector<double>{};
  return partition_function(qv::ground_state_set(st), band_file_spin_weights(st), g, temperatures);
}

}  // namespace hitran
