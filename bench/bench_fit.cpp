// Fits inside one process (no program start, no files), the whole fit each time:
// Levenberg-Marquardt iterations to convergence, the final derivatives and the covariance.
//  - the first triad of water (G-function model, Coriolis and Fermi pairs), 1000
//    synthetic term values of J <= 20, 40 free constants, from a start a few parts in 1e4
//    off, on 1, 2, 4 and 8 threads;
//  - the (010) state of water (G-function model), 36 constants E ... pJJK and beta free,
//    against the 135 real (010) term values of J <= 14, Ka <= 5 that the E" of the hot
//    bands from (010) in the shared HITRAN records give, from the constants of
//    examples/h2o-nu2 (beta 0), on 1, 2, 4 and 8 threads (skipped without the records).
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fit/constants.h"
#include "fit/fit.h"
#include "hitran/record.h"

namespace {

std::vector<double> read_values(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  if (v.empty()) throw std::runtime_error("cannot read " + path);
  return v;
}

struct Problem {
  fit::Layout layout;
  fit::Model truth, start;
  std::vector<fit::Constant> free;
  std::vector<fit::Observation> obs;
};

Problem make_problem() {
  Problem p;
  p.layout.nva = 2;
  p.layout.nvb = 1;
  p.layout.numb_diag = 39;
  p.layout.numb_res = 9;
  p.layout.model = 3;
  const std::vector<double> file =
      read_values(std::string(QV_EXAMPLES_DIR) + "/h2o-triad/upper.par");
  std::vector<double> x(39 * 3 + 27, 0.0);
  for (std::size_t i = 0; i < 48; ++i) x[i] = file[i];
  for (std::size_t v = 0; v < 3; ++v) x[3 * 38 + v] = 0.018 + 0.002 * static_cast<double>(v);
  x[117 + 4] = 0.35;       // (2,1) b4
  x[117 + 9 + 4] = 0.2;    // (3,1) b4
  x[117 + 18 + 0] = 48.0;  // (3,2) b0
  x[117 + 18 + 3] = 0.05;  // (3,2) b3
  p.truth = fit::make_model(p.layout, x,
                            read_values(std::string(QV_EXAMPLES_DIR) + "/h2o-nu2/ground.par"));
  for (const char* c : {"1-3:E,A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK", "2/1:b4", "3/1:b4", "3/2:b0,b3"})
    fit::add_constants(p.free, fit::parse_free_choice(c, p.layout));
  // 1000 of the 1323 levels of J = 0..20: every level but every fourth from J = 8 on.
  int count = 0;
  for (int j = 0; j <= 20 && count < 1000; ++j) {
    const levels::Levels lv = levels::compute_levels(p.truth.upper, j, false);
    for (int v = 1; v <= 3; ++v)
      for (int tau = -j; tau <= j && count < 1000; ++tau) {
        if (j >= 8 && (tau + j) % 4 == 3) continue;
        const int ka = (j + tau + 1) / 2, kc = j - ka + ((j + tau) % 2 == 0 ? 0 : 1);
        fit::Observation o;
        o.upper = {v, j, ka, kc};
        o.value = lv.energy[static_cast<std::size_t>((2 * j + 1) * (v - 1) + j + tau)];
        o.sigma = 0.001;
        p.obs.push_back(o);
        ++count;
      }
  }
  if (p.obs.size() != 1000 || p.free.size() != 40) throw std::logic_error("problem size");
  p.start = p.truth;
  for (std::size_t k = 0; k < p.free.size(); ++k) {
    const double t = fit::constant_value(p.truth, p.layout, p.free[k]);
    fit::set_constant(p.start, p.layout, p.free[k],
                      t * (1 + 3e-4 * (static_cast<double>(k % 5) - 2.0)));
  }
  return p;
}

void BM_fit_triad_gfunctions(benchmark::State& state) {
  static const Problem p = make_problem();
  fit::FitOptions o;
  o.jobs = static_cast<int>(state.range(0));
  int iterations = 0;
  bool converged = true;
  double rms = 0;
  for (auto _ : state) {
    const fit::FitResult r = fit::run_fit(p.start, p.layout, p.free, p.obs, o);
    iterations = r.iterations;
    converged = converged && r.converged;
    rms = r.rms;
  }
  state.counters["iterations"] = iterations;
  state.counters["converged"] = converged ? 1 : 0;
  state.counters["rms_cm1"] = rms;
}
BENCHMARK(BM_fit_triad_gfunctions)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The (010) case; empty observations when the shared records are not there.
Problem make_hot_band_problem() {
  Problem p;
  p.layout.nva = 1;
  p.layout.numb_diag = 39;
  p.layout.numb_res = 9;
  p.layout.model = 3;
  std::ifstream in(std::string(QV_SHARED_DATA_DIR) + "/hitran-h2o-3400-3750.par");
  if (!in) return p;
  std::stringstream text;
  text << in.rdbuf();
  // E" of the records whose lower state is (010), averaged over the records of a level.
  std::map<std::tuple<int, int, int>, std::pair<double, int>> sum;
  for (const hitran::Record& r : hitran::read_records(text.str(), "records")) {
    const auto v = hitran::parse_h2o_global_quanta(r.lower_global);
    const auto q = hitran::parse_h2o_local_quanta(r.lower_local);
    if (!v || !q || v->v1 != 0 || v->v2 != 1 || v->v3 != 0 || q->j > 14 || q->ka > 5) continue;
    auto& s = sum[{q->j, q->ka, q->kc}];
    s.first += r.lower_energy;
    ++s.second;
  }
  for (const auto& [label, s] : sum) {
    fit::Observation o;
    o.upper = {1, std::get<0>(label), std::get<1>(label), std::get<2>(label)};
    o.value = s.first / s.second;
    o.sigma = 0.001;
    p.obs.push_back(o);
  }
  std::vector<double> x = read_values(std::string(QV_EXAMPLES_DIR) + "/h2o-nu2/upper.par");
  x.resize(39, 0.0);
  p.start = fit::make_model(p.layout, x,
                            read_values(std::string(QV_EXAMPLES_DIR) + "/h2o-nu2/ground.par"));
  p.free = fit::parse_free_choice(
      "1:E,A,B,C,DK,DJK,DJ,dK,dJ,HK,HKJ,HJK,HJ,hK,hJK,hJ,LK,LKKJ,LJK,LJJK,LJ,lK,lKJ,lJK,lJ,PK,"
      "PKKJ,PKJ,PJK,PJJK,PJ,pK,pKKJ,pJK,pJJK,beta",
      p.layout);
  return p;
}

void BM_fit_010_hot_band_levels(benchmark::State& state) {
  static const Problem p = make_hot_band_problem();
  if (p.obs.empty()) {
    state.SkipWithError("no shared HITRAN records at " QV_SHARED_DATA_DIR);
    return;
  }
  fit::FitOptions o;
  o.jobs = static_cast<int>(state.range(0));
  o.max_iterations = 300;
  fit::FitResult r;
  for (auto _ : state) r = fit::run_fit(p.start, p.layout, p.free, p.obs, o);
  state.counters["iterations"] = r.iterations;
  state.counters["converged"] = r.converged ? 1 : 0;
  state.counters["rms_cm1"] = r.rms;
  state.counters["levels"] = static_cast<double>(p.obs.size());
}
BENCHMARK(BM_fit_010_hot_band_levels)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
