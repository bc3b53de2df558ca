// The level solver and the transition moments: jacobi against its reference
// transcription and LAPACK's dsyev on the same blocks, kwan for one and for several
// coupled states, dipm over the lines of one upper state.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "blocks.h"
#include "levels/jacobi_reference.h"
#include "levels/kwan.h"
#include "levels/levels_state.h"
#include "moments/dipm.h"

// The yardstick dsyev from two LAPACK builds, each loaded by its own path (never the one
// the system's alternatives happen to choose): the reference LAPACK on the reference
// BLAS (Debian's liblapack3 and libblas3), and OpenBLAS on one thread (libopenblas0).
using Dsyev = void (*)(const char* jobz, const char* uplo, const int* n, double* a, const int* lda,
                       double* w, double* work, const int* lwork, int* info, std::size_t jobz_len,
                       std::size_t uplo_len);

struct Lapack {
  const char* name;
  Dsyev dsyev = nullptr;
};

// RTLD_DEEPBIND: each library's calls go to its own BLAS, not to one loaded before it.
const Lapack& reference_lapack() {
  static const Lapack l = [] {
    Lapack r{"reference LAPACK 3 + reference BLAS (/usr/lib/x86_64-linux-gnu/lapack, blas)"};
    void* blas = dlopen("/usr/lib/x86_64-linux-gnu/blas/libblas.so.3", RTLD_NOW | RTLD_LOCAL);
    void* lapack = blas ? dlopen("/usr/lib/x86_64-linux-gnu/lapack/liblapack.so.3",
                                 RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND)
                        : nullptr;
    if (lapack) r.dsyev = reinterpret_cast<Dsyev>(dlsym(lapack, "dsyev_"));
    return r;
  }();
  return l;
}

const Lapack& openblas_one_thread() {
  static const Lapack l = [] {
    Lapack r{"OpenBLAS, 1 thread (libopenblas.so.0)"};
    void* lib = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!lib) return r;
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(lib, "openblas_set_num_threads"))) set(1);
    r.dsyev = reinterpret_cast<Dsyev>(dlsym(lib, "dsyev_"));
    return r;
  }();
  return l;
}

namespace {

// The level-solver workspace of the direct calls of matelk, matrk and iacobk here.
inline levels::Workspace& ws() {
  static const levels::WorkspacePtr w = levels::new_workspace();
  return *w;
}

using levels::kComp;
using levels::kRows;
using Rows = double[][kComp];

struct Block {
  std::unique_ptr<Rows> src = std::make_unique<Rows>(kComp);
  std::unique_ptr<Rows> a = std::make_unique<Rows>(kComp);
  std::unique_ptr<Rows> v = std::make_unique<Rows>(kComp);
  blocks::BlockShape shape;
  explicit Block(int n) { shape = blocks::make_real_block(n, 1000 + n, src.get()); }
  void reset(int n) {
    for (int p = 0; p < n; ++p) std::memcpy(a[p], src[p], n * sizeof(double));
  }
};

template <int (*Solver)(int, double (*)[kComp], double (*)[kComp], int), int Eigen = 1>
void run_jacobi(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  Block b(n);
  int rot = 0;
  for (auto _ : st) {
    b.reset(n);
    rot = Solver(n, b.a.get(), b.v.get(), Eigen);
    benchmark::DoNotOptimize(b.v[0][0]);
    benchmark::ClobberMemory();
  }
  st.counters["rotations"] = rot;
  st.counters["states"] = b.shape.nva + b.shape.nvb;
  st.counters["J"] = b.shape.j;
}

void BM_jacobi(benchmark::State& st) { run_jacobi<levels::jacobi>(st); }
void BM_jacobi_reference(benchmark::State& st) { run_jacobi<levels::jacobi_reference>(st); }
void BM_jacobi_values(benchmark::State& st) { run_jacobi<levels::jacobi, 0>(st); }
void BM_jacobi_reference_values(benchmark::State& st) { run_jacobi<levels::jacobi_reference, 0>(st); }
BENCHMARK(BM_jacobi_values)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_jacobi_reference_values)->Arg(100)->Unit(benchmark::kMicrosecond);

// dsyev on the same matrix (row-major upper triangle = column-major lower triangle),
// eigenvalues and eigenvectors, with its optimal workspace.
template <const Lapack& (*Which)()>
void BM_dsyev(benchmark::State& st) {
  const Lapack& lapack = Which();
  st.SetLabel(lapack.name);
  if (!lapack.dsyev) {
    st.SkipWithError("this LAPACK is not installed");
    return;
  }
  const Dsyev dsyev_ = lapack.dsyev;
  const int n = static_cast<int>(st.range(0));
  Block b(n);
  const int lda = kComp;
  std::vector<double> w(n);
  int info = 0, lwork = -1;
  double query = 0.0;
  b.reset(n);
  dsyev_("V", "L", &n, &b.a[0][0], &lda, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  for (auto _ : st) {
    b.reset(n);
    dsyev_("V", "L", &n, &b.a[0][0], &lda, w.data(), work.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(w.data());
    benchmark::ClobberMemory();
  }
  if (info != 0) st.SkipWithError("dsyev failed");
}

void BM_dsyev_reference(benchmark::State& st) { BM_dsyev<reference_lapack>(st); }
void BM_dsyev_openblas(benchmark::State& st) { BM_dsyev<openblas_one_thread>(st); }

// Block orders up to the largest a calculation that kwan accepts reaches
// (blocks::largest_order).
void orders(benchmark::internal::Benchmark* b) {
  const int largest = blocks::largest_order();
  for (int n : {10, 20, 30, 40, 50, 100})
    if (n < largest) b->Arg(n);
  b->Arg(largest);
}
BENCHMARK(BM_jacobi)->Apply(orders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_jacobi_reference)->Apply(orders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_dsyev_reference)->Apply(orders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_dsyev_openblas)->Apply(orders)->Unit(benchmark::kMicrosecond);

struct Table {
  std::vector<double> e = std::vector<double>(kRows);
  std::unique_ptr<float[][kComp]> sv = std::make_unique<float[][kComp]>(kRows);
};

// kwan for nv states (a third of them b-states) at J, model 1 (Watson) or 2 (Pade-Borel).
void BM_kwan(benchmark::State& st) {
  const int nv = static_cast<int>(st.range(0));
  const int j = static_cast<int>(st.range(1));
  const int model = static_cast<int>(st.range(2));
  const int nvb = nv / 3;
  const std::vector<double> x = blocks::make_params(nv, 7 + nv);
  Table t;
  for (auto _ : st) {
    levels::kwan(model, j, nv - nvb, nvb, 1, x.data(), blocks::kNumbDiag, blocks::kNumbRes, t.e.data(), t.sv.get());
    benchmark::DoNotOptimize(t.e.data());
    benchmark::ClobberMemory();
  }
  int largest = 0;
  for (int block = 1; block <= 4; ++block) {
    levels::set_block(ws(), j, block);
    const int order = (nv - nvb) * ((j + ws().ma) / 2) + nvb * ((j + ws().mb) / 2);
    if (order > largest) largest = order;
  }
  st.counters["largest_block"] = largest;
}

void kwan_args(benchmark::internal::Benchmark* b) {
  for (int model : {1, 2}) {
    for (int j : {10, 20, 40, 80}) b->Args({1, j, model});
    for (int j : {10, 20, 40, 80}) b->Args({3, j, model});
    for (int j : {10, 20, 40}) b->Args({6, j, model});
    for (int j : {10, 20, 24}) b->Args({10, j, model});
  }
  b->ArgNames({"states", "J", "model"});
}
BENCHMARK(BM_kwan)->Apply(kwan_args)->Unit(benchmark::kMicrosecond);

// The transition moments of every line of upper state 1 at J = 20 (all three lower J,
// the band selection rule and |dtau| <= 10 as in the line list): nv upper states.
template <bool Reuse>
void run_dipm(benchmark::State& st) {
  const int nv = static_cast<int>(st.range(0));
  const int ju = 20;
  const int nvb = nv / 3, nva = nv - nvb;
  const std::vector<double> xu = blocks::make_params(nv, 7 + nv);
  const std::vector<double> x0 = blocks::ground_params();
  Table up;
  Table low[3];
  levels::kwan(2, ju, nva, nvb, 1, xu.data(), blocks::kNumbDiag, blocks::kNumbRes, up.e.data(), up.sv.get());
  for (int jl = ju - 1; jl <= ju + 1; ++jl)
    levels::kwan(1, jl, 1, 0, 1, x0.data(), blocks::kNumbDiag, blocks::kNumbRes, low[jl - ju + 1].e.data(), low[jl - ju + 1].sv.get());
  std::vector<float> dimom(500, 0.0f);
  for (int v = 0; v < nv; ++v) dimom[16 * v] = 0.01f * (v + 1);
  const int iv = 1;
  long calls = 0;
  for (auto _ : st) {
    // A fresh basis per line list, as the line lists of qvcalc and qvband use it.
    const auto basis = std::make_unique<moments::MomentBasis<float>>();
    calls = 0;
    float sum = 0.0f;
    for (int tayu = -ju; tayu <= ju; ++tayu) {
      const float* au = up.sv[(iv - 1) * (2 * ju + 1) + ju + tayu];
      const int kau = (ju + tayu + 1) / 2, kcu = kau - tayu;
      for (int jl = ju - 1; jl <= ju + 1; ++jl)
        for (int tayl = -jl; tayl <= jl; ++tayl) {
          const int kal = (jl + tayl + 1) / 2, kcl = kal - tayl;
          const int dka = std::abs(kau - kal), dkc = std::abs(kcu - kcl);
          if (dkc % 2 == 0 || (iv <= nvb ? dka % 2 != 0 : dka % 2 != 1)) continue;
          if (std::abs(tayu - tayl) > 10) continue;
          if (Reuse)
            sum += moments::dipm(*basis, jl, tayl, ju, tayu, iv, nva, nvb,
                                 low[jl - ju + 1].sv[jl + tayl], au, dimom.data(), 0);
          else
            sum += moments::dipm(jl, tayl, ju, tayu, iv, nva, nvb, low[jl - ju + 1].sv[jl + tayl],
                                 au, dimom.data(), 0);
          ++calls;
        }
    }
    benchmark::DoNotOptimize(sum);
  }
  st.counters["dipm_calls"] = static_cast<double>(calls);
}
// dipm summing the plain way, and with the basis elements of each block pair reused.
void BM_dipm(benchmark::State& st) { run_dipm<false>(st); }
void BM_dipm_basis(benchmark::State& st) { run_dipm<true>(st); }
BENCHMARK(BM_dipm)->Arg(3)->Arg(10)->ArgName("states")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_dipm_basis)->Arg(3)->Arg(10)->ArgName("states")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
