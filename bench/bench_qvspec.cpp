// qvspec: the synthesis of 20 000 Voigt lines on a grid of 10^6 points with wings of
// 25 cm-1, on 1, 2 and 4 threads; the other phases of a run on the same lines; and, as
// the yardstick of what the machine gives to several threads at the moment of the run,
// the same number of libcerf voigt() calls shared out over the same threads with
// nothing else to do.
#include <benchmark/benchmark.h>
#include <cerf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "spectrum/apparatus.h"
#include "spectrum/files.h"
#include "spectrum/profile.h"
#include "spectrum/synth.h"
#include "spectrum/voigt_copies.h"

namespace {

using namespace spectrum;

// 20 000 lines between 1000 and 2000 cm-1, intensities log-uniform over five decades,
// water at 296 K (Doppler), 0.1 cm-1 at 1 atm (Lorentz), wings at 25 cm-1.
const std::vector<SpecLine>& lines() {
  static const std::vector<SpecLine> all = [] {
    std::mt19937_64 random(14);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<SpecLine> v(20000);
    for (SpecLine& l : v) {
      l.nu = 1000 + 1000 * u(random);
      l.strength = 0.01 * std::pow(10.0, -5 * u(random));
      l.width.sigma = sigma_of_hwhm(doppler_hwhm(l.nu, 296, 18.010565));
      l.width.gamma = 0.1;
      l.wing = 25;
    }
    std::sort(v.begin(), v.end(), [](const SpecLine& a, const SpecLine& b) { return a.nu < b.nu; });
    return v;
  }();
  return all;
}

const Grid kGrid{1000, 0.001, 1000001};

// The synthesis and its yardsticks on 1, 2 and 4 threads, the wall-clock time of three
// runs each.
void on_1_2_4_threads(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

void BM_synthesis(benchmark::State& state) {
  Synthesis how;
  how.jobs = static_cast<int>(state.range(0));
  // As qvspec does: each thread its own libcerf, loaded once for the run.
  const VoigtCopies copies(how.jobs);
  how.voigt_copies = &copies;
  for (auto _ : state) benchmark::DoNotOptimize(absorption_coefficient(lines(), kGrid, how).data());
  state.counters["lines"] = static_cast<double>(lines().size());
  state.counters["points"] = static_cast<double>(kGrid.points);
}
BENCHMARK(BM_synthesis)->Apply(on_1_2_4_threads);

// The same synthesis with every thread calling the one shared libcerf: the baseline of
// the private copies, in the same run.
void BM_synthesis_shared_libcerf(benchmark::State& state) {
  Synthesis how;
  how.jobs = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(absorption_coefficient(lines(), kGrid, how).data());
}
BENCHMARK(BM_synthesis_shared_libcerf)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The yardstick: 1.2e7 voigt() calls (about as many as the synthesis makes), in equal
// shares on `jobs` threads.
void BM_voigt_calls(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  const long calls = 12000000;
  for (auto _ : state) {
    std::vector<double> sums(static_cast<std::size_t>(jobs));
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j)
      threads.emplace_back([&, j] {
        double s = 0;
        for (long i = j; i < calls; i += jobs)
          s += voigt(static_cast<double>(i % 50001 - 25000) * 0.001, 0.0015, 0.1);
        sums[j] = s;
      });
    for (auto& t : threads) t.join();
    benchmark::DoNotOptimize(sums.data());
  }
}
BENCHMARK(BM_voigt_calls)->Apply(on_1_2_4_threads);

// The same calls, each thread calling its own copy of libcerf (spectrum/voigt_copies.h):
// what the threads give without the shared library's bookkeeping writes.
void BM_voigt_calls_own_copies(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  const long calls = 12000000;
  const VoigtCopies copies(jobs);
  for (auto _ : state) {
    std::vector<double> sums(static_cast<std::size_t>(jobs));
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j)
      threads.emplace_back([&, j] {
        const VoigtFunction own = copies.of_worker(j);
        double s = 0;
        for (long i = j; i < calls; i += jobs)
          s += own(static_cast<double>(i % 50001 - 25000) * 0.001, 0.0015, 0.1);
        sums[j] = s;
      });
    for (auto& t : threads) t.join();
    benchmark::DoNotOptimize(sums.data());
  }
}
BENCHMARK(BM_voigt_calls_own_copies)->Apply(on_1_2_4_threads);

// The direct sum (every line at every point of its wing) on a 1/1000 slice of the grid,
// 1001 points: times 1000 it is what the synthesis would cost without coarse grids.
void BM_direct_slice(benchmark::State& state) {
  const Grid slice{1500, 0.001, 1001};
  for (auto _ : state)
    benchmark::DoNotOptimize(absorption_coefficient_direct(lines(), slice, Shape::voigt).data());
}
BENCHMARK(BM_direct_slice)->Unit(benchmark::kMillisecond)->Iterations(3);

// The other phases of a run on these lines.
void BM_phase_read_lines(benchmark::State& state) {
  std::string csv = "state,wavenumber_cm-1,intensity_cm-2atm-1\n";
  char row[96];
  for (const SpecLine& l : lines()) {
    std::snprintf(row, sizeof row, "1,%.6f,%.6e\n", l.nu, l.strength);
    csv += row;
  }
  for (auto _ : state) benchmark::DoNotOptimize(read_line_list(csv, "lines.csv").data());
}
BENCHMARK(BM_phase_read_lines)->Unit(benchmark::kMillisecond);

void BM_phase_area_beyond_cuts(benchmark::State& state) {
  for (auto _ : state) {
    double cut = 0;
    for (const SpecLine& l : lines())
      cut += l.strength * area_beyond(Shape::voigt, l.width, l.wing);
    benchmark::DoNotOptimize(cut);
  }
}
BENCHMARK(BM_phase_area_beyond_cuts)->Unit(benchmark::kMillisecond);

void BM_phase_transmittance(benchmark::State& state) {
  std::vector<double> k(static_cast<std::size_t>(kGrid.points), 1e-3);
  for (auto _ : state) {
    std::vector<double> y = k;
    for (double& v : y) v = std::exp(-v * 100);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_phase_transmittance)->Unit(benchmark::kMillisecond);

// The rows of the output file, formatted as qvspec formats them.
void BM_phase_format_csv(benchmark::State& state) {
  for (auto _ : state) {
    std::string text;
    text.reserve(static_cast<std::size_t>(kGrid.points) * 30);
    char row[64];
    for (long i = 0; i < kGrid.points; ++i) {
      std::snprintf(row, sizeof row, "%.6f,%.8e\n", kGrid.at(i),
                    0.5 + 1e-7 * static_cast<double>(i));
      text += row;
    }
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_phase_format_csv)->Unit(benchmark::kMillisecond);

void BM_phase_fts_sinc(benchmark::State& state) {
  std::vector<double> y(static_cast<std::size_t>(kGrid.points), 0.9);
  const auto kernel = apparatus_kernel(Apparatus::sinc, 100, kGrid.step);  // 1001 points
  for (auto _ : state)
    benchmark::DoNotOptimize(convolve(y, kernel, static_cast<int>(state.range(0))).data());
}
BENCHMARK(BM_phase_fts_sinc)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
