// Whole-band line lists: the upper J values on several threads, each ground-state J
// computed once and shared.
//
// Everything a thread writes is its own: the level solver keeps its working state per
// thread, the level tables and line lists of one upper J live in that thread's locals
// and in the J's own result slot. The run state (parameters, band moments, counts,
// SymType, temperature, weights) is only read once the files are loaded.
#include "band/band.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "driver/linelist.h"
#include "driver/qvcalc53.h"
#include "driver/runstate.h"
#include "levels/kwan.h"
#include "moments/dipm.h"

namespace band {

namespace {

constexpr int kComp = levels::kComp;
using Row = float[kComp];

// Ground-state levels of one J, computed by the first thread that needs them.
struct Ground {
  std::once_flag once;
  std::vector<double> e;   // level tau in row J + tau
  std::vector<float> vec;  // eigenvector of row r at vec[r * kComp], kComp components
};

// A whole level table for kwan, one per thread.
struct Table {
  std::vector<double> e = std::vector<double>(levels::kRows);
  std::unique_ptr<Row[]> vec = std::make_unique<Row[]>(levels::kRows);
};

void compute_ground(Ground& g, int j, Table& w) {
  levels::kwan(1, j, 1, 0, 1, qv::x0, w.e.data(), w.vec.get());
  const int rows = 2 * j + 1;
  g.e.assign(w.e.begin(), w.e.begin() + rows);
  g.vec.assign(&w.vec[0][0], &w.vec[0][0] + static_cast<std::size_t>(rows) * kComp);
}

// The lines of upper state v at J = ju in the order of "dif.tmp": upper tau ascending,
// then lower J = ju - 1, ju, ju + 1, then lower tau ascending. lower[i] holds the
// ground-state levels of J = ju - 1 + i (null for J < 0).
void lines_of_state(int v, int ju, const Table& up, const Ground* const lower[3],
                    float threshold, std::vector<Line>& out) {
  for (int tayu = -ju; tayu <= ju; ++tayu) {
    const int r = (v - 1) * (2 * ju + 1) + ju + tayu;
    const double ecu = up.e[r];
    int kau, kcu;
    qv::jtau_to_jkakc(ju, tayu, kau, kcu);
    for (int jl = ju - 1; jl <= ju + 1; ++jl) {
      if (jl < 0) continue;
      const Ground& g = *lower[jl - ju + 1];
      for (int tayl = -jl; tayl <= jl; ++tayl) {
        const double ecl = g.e[jl + tayl];
        int kal, kcl;
        qv::jtau_to_jkakc(jl, tayl, kal, kcl);
        if (!qv::band_allows(v, std::abs(kau - kal), std::abs(kcu - kcl))) continue;
        const double nu = ecu - ecl;
        if (!qv::pair_in_range(tayu, tayl, nu)) continue;
        const float trmom =
            moments::dipm(jl, tayl, ju, tayu, v, qv::nva, qv::nvb,
                          &g.vec[static_cast<std::size_t>(jl + tayl) * kComp], up.vec[r],
                          qv::dimom, qv::SymType);
        const qv::LineIntensity li = qv::line_intensity(ecl, nu, tayl, trmom);
        if (!qv::line_kept(li.slu, threshold)) continue;
        out.push_back(Line{v, ju, kau, kcu, jl, kal, kcl, nu, li.slu, ecl, ecu, trmom, li.s3});
      }
    }
  }
}

}  // namespace

void read_inputs() {
  qv::read_configuration();
  qv::read_ground_file();
  qv::read_band_file();
  qv::read_upper_file();
  qv::compute_s0();
}

std::string model_name(int model) {
  static const char* const names[3] = {"Watson", "Pade-Borel", "G-functions"};
  return model >= 1 && model <= 3 ? names[model - 1] : "unknown";
}

Result compute_band(const Request& rq) {
  const int count = rq.jlast - rq.jfirst + 1;
  const int g0 = std::max(0, rq.jfirst - 1);  // lowest ground-state J needed
  std::vector<Ground> ground(static_cast<std::size_t>(rq.jlast + 2 - g0));
  std::vector<std::vector<Line>> lines(count);    // by upper J - jfirst
  std::vector<std::vector<Level>> levels(count);  // by upper J - jfirst, state-major

  // The largest J first: they take longest, and the threads then end together.
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  int done = 0;
  std::exception_ptr error;

  auto worker = [&] {
    try {
      Table table;
      for (;;) {
        if (failed) return;
        const int i = next++;
        if (i >= count) return;
        const int ju = rq.jlast - i;

        const Ground* lower[3] = {nullptr, nullptr, nullptr};
        for (int jl = std::max(0, ju - 1); jl <= ju + 1; ++jl) {
          Ground& g = ground[jl - g0];
          std::call_once(g.once, compute_ground, std::ref(g), jl, std::ref(table));
          lower[jl - ju + 1] = &g;
        }

        levels::kwan(qv::model, ju, qv::nva, qv::nvb, 1, qv::xu, table.e.data(), table.vec.get());
        std::vector<Level>& lv = levels[ju - rq.jfirst];
        for (int v = 1; v <= qv::nv; ++v)
          for (int tau = -ju; tau <= ju; ++tau) {
            Level l{v, ju, 0, 0, table.e[(v - 1) * (2 * ju + 1) + ju + tau]};
            qv::jtau_to_jkakc(ju, tau, l.ka, l.kc);
            lv.push_back(l);
          }
        for (int v : rq.states)
          lines_of_state(v, ju, table, lower, rq.threshold, lines[ju - rq.jfirst]);

        std::lock_guard<std::mutex> hold(lock);
        ++done;
        if (rq.progress) rq.progress(done, count);
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };

  const int jobs = std::max(1, std::min(rq.jobs, count));
  std::vector<std::thread> threads;
  for (int k = 1; k < jobs; ++k) threads.emplace_back(worker);
  worker();
  for (auto& th : threads) th.join();
  if (error) std::rethrow_exception(error);

  Result res;
  for (auto& l : lines) res.lines.insert(res.lines.end(), l.begin(), l.end());
  // Lines of equal wavenumber keep the order of J', state, tau', J'', tau''.
  std::stable_sort(res.lines.begin(), res.lines.end(),
                   [](const Line& a, const Line& b) { return a.nu < b.nu; });
  for (int v = 1; v <= qv::nv; ++v)
    for (int i = 0; i < count; ++i) {
      const int j = rq.jfirst + i;
      const auto first = levels[i].begin() + (v - 1) * (2 * j + 1);
      res.levels.insert(res.levels.end(), first, first + (2 * j + 1));
    }
  return res;
}

}  // namespace band
