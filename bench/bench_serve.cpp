// qvassign's spectrum route on a measured spectrum of 10^7 points: the min/max
// decimation to a plot 1500 pixels wide over the whole range and over 1 % of it, and
// the JSON of one answer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "serve/decimate.h"

namespace {

// 10^7 samples from 1000 to 2000 cm-1 (1e-4 cm-1 apart) of a transmittance with a line
// every 0.37 cm-1.
struct Trace {
  std::vector<double> nu, y;
  Trace() : nu(10000000), y(nu.size()) {
    for (std::size_t i = 0; i < nu.size(); ++i) {
      nu[i] = 1000 + 1e-4 * static_cast<double>(i);
      const double x = std::fmod(nu[i], 0.37) - 0.185;
      y[i] = 1 - 0.8 / (1 + (x / 0.01) * (x / 0.01));
    }
  }
};

const Trace& trace() {
  static const Trace t;
  return t;
}

// Arguments: the share of the range (%), and whether the block index is used.
void BM_decimate(benchmark::State& state) {
  const Trace& t = trace();
  static const serve::TraceIndex index = serve::index_trace(t.y);
  const double width = 1000 * static_cast<double>(state.range(0)) / 100;
  const serve::TraceIndex* with = state.range(1) != 0 ? &index : nullptr;
  for (auto _ : state) {
    serve::Envelope e = serve::decimate(t.nu, t.y, 1500 - width / 2, 1500 + width / 2, 1500, with);
    benchmark::DoNotOptimize(e.nu.data());
  }
  state.SetLabel(std::to_string(state.range(0)) + " % of the range, 1500 pixels, " +
                 (with ? "block index" : "sample by sample"));
}
BENCHMARK(BM_decimate)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_index_trace(benchmark::State& state) {
  for (auto _ : state) {
    serve::TraceIndex index = serve::index_trace(trace().y);
    benchmark::DoNotOptimize(index.min.data());
  }
}
BENCHMARK(BM_index_trace)->Unit(benchmark::kMillisecond);

void BM_envelope_json(benchmark::State& state) {
  const Trace& t = trace();
  const serve::Envelope e = serve::decimate(t.nu, t.y, 1000, 2000, 1500);
  for (auto _ : state) {
    std::string text = nlohmann::json{{"nu", e.nu}, {"min", e.min}, {"max", e.max}}.dump();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_envelope_json)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
