// The double-precision level engine: its block solvers (LAPACK's dsyevd and dsyevr, the
// single engine's jacobi and its plain reference) on the same real Hamiltonian blocks,
// dsyevd with a fresh and with a kept workspace against Eigen's SelfAdjointEigenSolver,
// the levels of the triad example for J = 0..30 by both engines, and a 10-state polyad
// at J = 40, beyond the tables of the single engine.
#include <benchmark/benchmark.h>

#include <Eigen/Eigenvalues>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "blocks.h"
#include "levels/engine.h"
#include "levels/jacobi_reference.h"
#include "levels/kwan.h"
#include "levels/levels_state.h"

namespace {

using levels::kComp;

// A real block of order n in double, as the double engine builds it (model Pade-Borel,
// the generated polyad of bench/blocks.h at the J and symmetry block that give n).
struct RealBlock {
  levels::StateSet set;
  blocks::BlockShape shape;
  std::vector<double> h;
  explicit RealBlock(int n) {
    shape = blocks::find_shape(n, 1 << 20);  // beyond kwan's 500 levels too
    set.model = 2;
    set.nva = shape.nva;
    set.nvb = shape.nvb;
    set.numb_diag = blocks::kNumbDiag;
    set.numb_res = blocks::kNumbRes;
    set.x = blocks::make_params(shape.nva + shape.nvb, 1000 + n);
    const levels::Block b = levels::symmetry_block(shape.j, shape.nva, shape.nvb, shape.block);
    levels::block_matrix(set, shape.j, b, h);
  }
};

template <levels::EigenSolver Solver>
void BM_engine_solver(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const RealBlock b(n);
  std::vector<double> h, w, z;
  for (auto _ : st) {
    h = b.h;
    levels::solve_block(n, h, w, z, Solver);
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  st.counters["states"] = b.shape.nva + b.shape.nvb;
  st.counters["J"] = b.shape.j;
}

// The single engine's optimised Jacobi on the same double matrix.
void BM_engine_solver_jacobi_fast(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const RealBlock b(n);
  auto a = std::make_unique<double[][kComp]>(kComp);
  auto v = std::make_unique<double[][kComp]>(kComp);
  for (auto _ : st) {
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) a[p][q] = b.h[static_cast<std::size_t>(q) * n + p];
    levels::jacobi(n, a.get(), v.get(), 1);
    benchmark::DoNotOptimize(v[0][0]);
    benchmark::ClobberMemory();
  }
}

// dsyevd in a workspace kept from call to call (as compute_levels keeps one per thread).
void BM_engine_solver_dsyevd_kept(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const RealBlock b(n);
  std::vector<double> h, w, z;
  levels::SolverWorkspace ws;
  for (auto _ : st) {
    h = b.h;
    levels::solve_block(n, h, w, z, levels::EigenSolver::dsyevd, ws);
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
}

// Eigen's solver for self-adjoint matrices (Householder tridiagonalisation and the
// implicit symmetric QR iteration; no BLAS), its matrix and solver kept from call to call.
void BM_engine_solver_eigen(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const RealBlock b(n);
  Eigen::MatrixXd m(n, n);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(n);
  for (auto _ : st) {
    m = Eigen::Map<const Eigen::MatrixXd>(b.h.data(), n, n);
    solver.compute(m, Eigen::ComputeEigenvectors);
    benchmark::DoNotOptimize(solver.eigenvectors().data());
    benchmark::ClobberMemory();
  }
}

// The small orders of real bands (the triad to J = 40: orders up to 63), and above.
void small_orders(benchmark::internal::Benchmark* b) {
  for (int n : {10, 20, 32, 50, 63, 80, 122, 200}) b->Arg(n);
  b->ArgName("order")->Unit(benchmark::kMicrosecond);
}
BENCHMARK_TEMPLATE(BM_engine_solver, levels::EigenSolver::dsyevd)
    ->Name("BM_engine_solver_dsyevd_fresh")
    ->Apply(small_orders);
BENCHMARK(BM_engine_solver_dsyevd_kept)->Apply(small_orders);
BENCHMARK(BM_engine_solver_eigen)->Apply(small_orders);

// The same on 1, 4 and 15 threads at once, each its own block and workspace (as the
// band's threads): wall time per block of each thread. Perfectly parallel work keeps it;
// OpenBLAS takes a buffer from its one locked pool in each BLAS call inside dsyevd.
void threaded_orders(benchmark::internal::Benchmark* b) {
  for (int n : {20, 63}) b->Arg(n);
  b->ArgName("order")->Threads(1)->Threads(4)->Threads(15)->UseRealTime();
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_engine_solver_dsyevd_kept)->Apply(threaded_orders);
BENCHMARK(BM_engine_solver_eigen)->Apply(threaded_orders);

void orders(benchmark::internal::Benchmark* b) {
  for (int n : {50, 80, 122, 160, 200}) b->Arg(n);
  b->ArgName("order")->Unit(benchmark::kMicrosecond);
}
BENCHMARK_TEMPLATE(BM_engine_solver, levels::EigenSolver::dsyevd)->Apply(orders);
BENCHMARK_TEMPLATE(BM_engine_solver, levels::EigenSolver::dsyevr)->Apply(orders);
BENCHMARK(BM_engine_solver_jacobi_fast)->Apply(orders);
BENCHMARK_TEMPLATE(BM_engine_solver, levels::EigenSolver::jacobi)->Apply(orders);

std::vector<double> tokens(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> out;
  std::string w;
  while (in >> w) out.push_back(std::strtod(w.c_str(), nullptr));
  return out;
}

// The upper states of examples/h2o-triad (Pade-Borel, 2 a-states, 1 b-state).
levels::StateSet triad() {
  const std::string dir = std::string(QV_EXAMPLES_DIR) + "/h2o-triad/";
  const std::vector<double> band = tokens(dir + "band.dat"), up = tokens(dir + "upper.par");
  levels::StateSet s;
  s.model = 2;
  s.nva = static_cast<int>(band[0]);
  s.nvb = static_cast<int>(band[1]);
  s.numb_diag = static_cast<int>(band[2]);
  s.numb_res = static_cast<int>(band[3]);
  const int nv = s.nv();
  s.x.assign(up.begin(), up.begin() + (s.numb_diag * nv + s.numb_res * nv * (nv - 1) / 2));
  return s;
}

// Every level and eigenvector of J = 0..30 of the triad, on one thread.
void BM_triad_double(benchmark::State& st) {
  const levels::StateSet s = triad();
  for (auto _ : st)
    for (int j = 0; j <= 30; ++j) {
      const levels::Levels l = levels::compute_levels(s, j, true);
      benchmark::DoNotOptimize(l.energy.data());
    }
}
BENCHMARK(BM_triad_double)->Unit(benchmark::kMillisecond);

void BM_triad_single(benchmark::State& st) {
  const levels::StateSet s = triad();
  std::vector<double> x(s.x);
  x.resize(2000, 0.0);
  std::vector<double> e(levels::kRows);
  auto sv = std::make_unique<float[][kComp]>(levels::kRows);
  for (auto _ : st)
    for (int j = 0; j <= 30; ++j) {
      levels::kwan(s.model, j, s.nva, s.nvb, 1, x.data(), s.numb_diag, s.numb_res, e.data(),
                   sv.get());
      benchmark::DoNotOptimize(e.data());
    }
}
BENCHMARK(BM_triad_single)->Unit(benchmark::kMillisecond);

// Ten coupled water-like states (7 a-states, 3 b-states, every pair coupled) at J = 40:
// 810 levels, blocks of order 201..206.
void BM_polyad10_j40(benchmark::State& st) {
  levels::StateSet s;
  s.model = static_cast<int>(st.range(0));
  s.nva = 7;
  s.nvb = 3;
  s.numb_diag = blocks::kNumbDiag;
  s.numb_res = blocks::kNumbRes;
  s.x = blocks::make_params(10, 17);
  levels::Levels l;
  for (auto _ : st) {
    l = levels::compute_levels(s, 40, true);
    benchmark::DoNotOptimize(l.energy.data());
  }
  for (int b = 0; b < 4; ++b)
    st.counters["order_block" + std::to_string(b + 1)] =
        static_cast<double>(l.blocks[b].basis.size());
}
BENCHMARK(BM_polyad10_j40)->Arg(1)->Arg(2)->ArgName("model")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
