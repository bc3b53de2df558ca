// qvpeaks: the measurement of a spectrum of 10^6 points holding 10^4 lines, on 1, 2 and 4
// workers of the programs' pool (cli::parallel_for), each with its own libcerf
// (spectrum/voigt_copies.h) loaded once for the run.
//
// The spectrum: an absorbance from 2000 to 3000 cm-1 at a step of 0.001 cm-1, 10^4 Voigt
// lines of water at 296 K (Doppler FWHM 0.0072 cm-1 at 2500 cm-1, about 7 points) with a
// Lorentz half-width of 0.001 cm-1, at uniformly random places, peak heights log-uniform
// from 10 to 1000 times the noise, on a sloping baseline. The counters report the lines
// found and the groups fitted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cli/parallel.h"
#include "peaks/peaks.h"
#include "spectrum/voigt_copies.h"

namespace {

constexpr double kFrom = 2000, kStep = 0.001;
constexpr std::size_t kPoints = 1000000, kLines = 10000;
constexpr double kNoise = 1e-3;

const peaks::Measured& spectrum_of_lines() {
  static const peaks::Measured m = [] {
    std::mt19937_64 random(22);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> normal(0, 1);
    peaks::Measured out;
    out.nu.resize(kPoints);
    out.value.resize(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
      out.nu[i] = kFrom + static_cast<double>(i) * kStep;
      out.value[i] = 0.05 + 0.01 * (out.nu[i] - kFrom) / 1000;
    }
    const double span = kStep * static_cast<double>(kPoints - 1);
    for (std::size_t k = 0; k < kLines; ++k) {
      const double centre = kFrom + span * u(random);
      const spectrum::Width w{
          spectrum::sigma_of_hwhm(spectrum::doppler_hwhm(centre, 296, peaks::kWaterMass)), 0.001};
      const double height = kNoise * std::pow(10.0, 1 + 2 * u(random));
      const double area = height / spectrum::profile(spectrum::Shape::voigt, 0, w);
      // The line within 0.5 cm-1 (its wing beyond is below 3e-6 of its peak).
      const long c = std::lround((centre - kFrom) / kStep);
      const long lo = std::max(0L, c - 500), hi = std::min<long>(kPoints - 1, c + 500);
      for (long i = lo; i <= hi; ++i)
        out.value[static_cast<std::size_t>(i)] +=
            area * spectrum::profile(spectrum::Shape::voigt,
                                     out.nu[static_cast<std::size_t>(i)] - centre, w);
    }
    for (double& v : out.value) v += kNoise * normal(random);
    return out;
  }();
  return m;
}

void BM_find_peaks(benchmark::State& state) {
  const peaks::Measured& m = spectrum_of_lines();
  peaks::Settings s;
  s.quantity = peaks::Quantity::absorbance;
  peaks::Execution how;
  how.workers = static_cast<int>(state.range(0));
  how.loop = [&how](std::size_t count, const peaks::GroupBody& body) {
    cli::parallel_for(static_cast<int>(count), how.workers,
                      [&](int task, int worker) { body(task, worker); });
  };
  const spectrum::VoigtCopies copies(how.workers);
  how.voigt_copies = &copies;
  std::size_t lines = 0, groups = 0;
  for (auto _ : state) {
    const peaks::PeakList p = peaks::find_peaks(m, s, how);
    lines = p.lines.size();
    groups = p.groups.size();
    benchmark::DoNotOptimize(p.lines.data());
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_find_peaks)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
