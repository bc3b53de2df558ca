// The Python module's Setup.levels(J) against the work qvband spends on the levels of the
// same J, in one process: the interpreter is embedded, the module imported from the build,
// and for J = 0..30 of the triad example (single precision) the two alternate, round after
// round, each round timed by this thread's CPU clock (so that the time the shared machine
// gives other work does not count). qvband's work on a J's upper levels is kwan in a
// workspace and level table of its own, rows of a fresh table marked as +0 (as
// band::compute_band calls it), and the copy of the energies.
//
//   bench_python_levels [ROUNDS]
//
// prints the median and least of each over ROUNDS rounds (default 41, after 3 not counted)
// and the median of the ratio of the rounds, module over solver (target <= 1.5).
#include <pybind11/embed.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/band_system.h"
#include "driver/runstate.h"
#include "levels/kwan.h"

namespace py = pybind11;

namespace {

double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The upper levels of J = 0 .. jmax as a band's worker computes them.
struct Solver {
  levels::WorkspacePtr ws = levels::new_workspace();
  std::vector<double> e = std::vector<double>(levels::kRows);
  qv::EigenvectorTable vec;
  int dirty = 0;
  std::vector<double> kept;
};

void solve(const qv::BandSystem& st, int jmax, Solver& s) {
  for (int j = 0; j <= jmax; ++j) {
    levels::kwan(*s.ws, st.model, j, st.nva, st.nvb, 1, st.xu.data(), st.numb_diag, st.numb_res,
                 s.e.data(), s.vec, s.dirty);
    const int rows = st.nv * (2 * j + 1);
    s.dirty = std::max(s.dirty, rows);
    s.kept.assign(s.e.begin(), s.e.begin() + rows);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
  const int jmax = 30;
  const std::string dir = std::string(QV_EXAMPLES_DIR) + "/h2o-triad";
  py::scoped_interpreter interpreter;
  py::module_::import("sys").attr("path").attr("insert")(0, QV_PYTHON_DIR);
  const py::object setup = py::module_::import("qvcalc").attr("load")(dir);
  const py::object levels = setup.attr("levels");
  const qv::BandSystem st =
      qv::read_band_system(dir, qv::TableSize::fixed, {}, qv::MissingConfiguration::refuse);
  Solver solver;
  std::vector<double> module_s, solver_s, ratio;
  for (int round = 0; round < rounds + 3; ++round) {
    double m = 0, k = 0;
    // Alternating which goes first, so that neither always finds the caches as the other
    // left them.
    for (int half = 0; half < 2; ++half) {
      const double t0 = thread_cpu_seconds();
      if ((round + half) % 2 == 0) {
        for (int j = 0; j <= jmax; ++j) levels(j);
        m = thread_cpu_seconds() - t0;
      } else {
        solve(st, jmax, solver);
        k = thread_cpu_seconds() - t0;
      }
    }
    if (round < 3) continue;
    module_s.push_back(m);
    solver_s.push_back(k);
    ratio.push_back(m / k);
  }
  std::printf(
      "triad, single precision, the upper levels of J = 0..%d, %d rounds, CPU time of "
      "this thread\n",
      jmax, rounds);
  std::printf("Setup.levels(J) of the module: median %.2f ms, least %.2f ms\n",
              1e3 * median(module_s), 1e3 * *std::min_element(module_s.begin(), module_s.end()));
  std::printf("kwan as qvband calls it:       median %.2f ms, least %.2f ms\n",
              1e3 * median(solver_s), 1e3 * *std::min_element(solver_s.begin(), solver_s.end()));
  std::printf("module / solver, median of the rounds: %.3f (least %.3f; target <= 1.5)\n",
              median(ratio), *std::min_element(ratio.begin(), ratio.end()));
  return 0;
}
