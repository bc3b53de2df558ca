// The whole band of the triad example (three interacting upper states, Pade-Borel model),
// every state and J = 0..30, as qvband computes it, on 1, 2 and 4 threads. The counter
// "speedup" is the time of one thread over the time of this run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "band/band.h"
#include "driver/runstate.h"

namespace {

namespace fs = std::filesystem;

// Reads the triad's files once, in a scratch copy of the example.
const qv::BandSystem& load_triad() {
  static const qv::BandSystem st =
      qv::read_band_system((fs::path(QV_EXAMPLES_DIR) / "h2o-triad").string(), qv::TableSize::fixed,
                           {}, qv::MissingConfiguration::refuse);
  return st;
}

double one_thread_seconds = 0;  // per band, from the run with one job

void TriadBand(benchmark::State& state) {
  const qv::BandSystem& st = load_triad();
  band::Request rq;
  for (int v = 1; v <= st.nv; ++v) rq.states.push_back(v);
  rq.jfirst = 0;
  rq.jlast = 30;
  rq.threshold = st.mins;
  rq.jobs = static_cast<int>(state.range(0));
  std::size_t lines = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const band::Result r = band::compute_band(st, rq);
    lines = r.lines.size();
    benchmark::DoNotOptimize(r.lines.data());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  if (rq.jobs == 1) one_thread_seconds = seconds;
  state.counters["lines"] = static_cast<double>(lines);
  if (one_thread_seconds > 0) state.counters["speedup"] = one_thread_seconds / seconds;
}

BENCHMARK(TriadBand)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
