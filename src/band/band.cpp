// Whole-band line lists: the upper J values on several threads, each ground-state J
// computed once and shared.
//
// Everything a thread writes is its own: each worker keeps its working state (Worker), the
// level tables and line lists of one upper J live in that worker's state and in the J's
// own result slot. The run state (parameters, band moments, counts, SymType, temperature,
// weights) is only read once the files are loaded.
#include "band/band.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

#include "cli/parallel.h"
#include "driver/linelist.h"
#include "driver/readers.h"
#include "driver/runstate.h"
#include "driver/statesets.h"
#include "hitran/intensity.h"
#include "levels/engine.h"
#include "levels/kwan.h"
#include "moments/dipm.h"

namespace band {

namespace {

constexpr int kComp = levels::kComp;

// Components kept of each eigenvector of J for nv states: an eigenvector has the
// components of its own symmetry block only (kwan stores them first in its row; the rest
// is +0, and the transition moments read no further), and a Wang block of J has at most
// J / 2 + 1 functions per state. Keeping these alone stores a quarter of the table's
// width for the triad at J = 30, a twelfth for the ground state.
int kept_components(int nv, int j) { return std::min(kComp, nv * (j / 2 + 1)); }

// Ground-state levels of one J, computed by the first thread that needs them.
struct Ground {
  std::once_flag once;
  std::vector<double> e;   // level tau in row J + tau
  std::vector<float> vec;  // eigenvector of row r at vec[r * width], its first width components
  int width = 0;
  levels::FlatVectors dvec;       // double engine: the eigenvectors
  std::atomic<int> remaining{0};  // line tasks yet to read the eigenvectors
  // The eigenvectors, once no line task needs them (the energies stay for the result).
  void release() {
    std::vector<float>().swap(vec);
    std::vector<double>().swap(dvec.data);
  }
};

// The memory that the band's workers keep between their tasks, all workers together. A
// worker's level tables (the single engine's fixed layouts: a calculation of J = 98 of one
// state touches about 0.3 MB of them) and its run of lines (0.2 MB of them at J = 98 with
// every line) are given back to the system beyond its share (this over the number of
// workers): the tables when the worker goes on to a line list that will need more than its
// share, the run when its lines are handed over. A worker then holds the memory of one kind
// of task at a time, and the peak no longer grows with the threads by both for each (15
// workers held 0.6 MB each, and each thread's malloc heap as much again). One worker keeps
// everything; on 4 workers each keeps 0.25 MB, on 15 about 70 kB. Each give-back costs the
// flush of the TLBs of every CPU running the band, and the pages' faults when they are
// touched again: a band of few lines (a threshold that keeps a few per J) gives nothing
// back.
constexpr std::size_t kKeptWorkerBytes = std::size_t(1) << 20;

// The bytes [from, to) of a buffer, counted from its start.
struct ByteRange {
  std::size_t from = 0, to = 0;
};

// Gives the whole pages inside [p, p + bytes) back to the system: they read as zeros when
// next touched. Returns where they lie (from == to: there was none).
ByteRange give_back_pages(void* p, std::size_t bytes) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + bytes) / page * page;
  if (end <= first) return {};
  madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
  return {first - begin, end - begin};
}

// The single engine's workspace and whole level table. Its eigenvectors start as zero
// pages, and kwan is told how many rows may hold anything else (dirty), so that a worker
// touches only the rows of the J it computes.
struct LevelTable {
  levels::WorkspacePtr kwan = levels::new_workspace();
  std::vector<double> e = std::vector<double>(levels::kRows);
  qv::EigenvectorTable vec;
  int dirty = 0;
};

// The workspace and the eigenvector table go back to the system when what the calculations
// since the last give-back touched exceeds `share`. A calculation of R rows touches about
// as many eigenvector rows (kComp floats each) and, in the workspace, the block matrix
// and eigenvectors of its largest block (about R / 4 rows of kComp doubles each): twice
// the eigenvector rows in all.
void give_back_tables(LevelTable& w, std::size_t share) {
  const std::size_t row_bytes = sizeof(float) * kComp;
  if (2 * row_bytes * static_cast<std::size_t>(w.dirty) <= share) return;
  give_back_pages(w.kwan.get(), levels::workspace_bytes());
  const ByteRange zero = give_back_pages(w.vec.data(), row_bytes * levels::kRows);
  // The rows wholly within the pages given back are +0 now; those overlapping the pages
  // kept at either end keep what kwan wrote, and those from dirty on were +0 already.
  const std::size_t first_zero = (zero.from + row_bytes - 1) / row_bytes;
  const std::size_t end_zero = zero.to / row_bytes;
  if (static_cast<std::size_t>(w.dirty) <= end_zero)
    w.dirty = static_cast<int>(std::min<std::size_t>(w.dirty, first_zero));
}

// What one worker of the band works in, made by the worker on its first task and freed by
// the caller once every worker has ended. Kept by the band rather than by each thread (the
// engines' thread-local workspaces), so that a worker's thread ends without returning
// memory to the system: a munmap while the other workers run flushes the TLBs of all their
// CPUs, and the threads of a short band on 15 CPUs took 3 to 4 ms to end so.
struct Worker {
  std::unique_ptr<LevelTable> table;  // single engine only
  levels::LevelsWorkspace engine;     // double engine
  std::vector<Line> run;              // the run in the making, when runs are handed over
  std::size_t kept_bytes = 0;         // the worker's share of kKeptWorkerBytes
};

// Upper levels of one J, computed by the first thread that needs them and kept until
// the lines of every chosen state of that J are done.
struct Upper {
  std::once_flag once;
  std::vector<double> e;   // rows as in kwan: state v, tau in row (2J + 1)(v - 1) + J + tau
  std::vector<float> vec;  // eigenvector of row r at vec[r * width], its first width components
  int width = 0;
  levels::FlatVectors dvec;  // double engine: the eigenvectors
  // The transition-moment elements of every pair of symmetry blocks of the lines of this
  // J, computed once for the kinds of the chosen states (fill_basis, make_basis) and then
  // only read by every line task of the J, on any thread: by the engine's precision.
  std::once_flag basis_once;
  std::unique_ptr<moments::MomentBasis<float>> basis;
  std::unique_ptr<moments::MomentBasis<double>> basis_d;
  std::atomic<int> remaining{0};  // line tasks of this J not yet done
};

// The kinds of the chosen upper states: a b-state among them, an a-state among them.
struct Kinds {
  bool b = false, a = false;
};

template <typename Real>
std::unique_ptr<moments::MomentBasis<Real>> basis_of(const qv::BandSystem& st, int j,
                                                     const Kinds& kinds, const Real* moments) {
  auto basis = std::make_unique<moments::MomentBasis<Real>>();
  if (kinds.b) moments::fill_basis(*basis, j, true, st.nva, st.nvb, moments, st.SymType);
  if (kinds.a) moments::fill_basis(*basis, j, false, st.nva, st.nvb, moments, st.SymType);
  return basis;
}

// What the double-precision engine reads, built once before the threads start.
struct DoubleInputs {
  levels::StateSet upper, ground;
  std::vector<double> moments;  // the band moment table in double
};

void keep_rows(const LevelTable& w, int rows, int width, std::vector<double>& e,
               std::vector<float>& vec) {
  e.assign(w.e.begin(), w.e.begin() + rows);
  vec.resize(static_cast<std::size_t>(rows) * width);
  for (int r = 0; r < rows; ++r)
    std::copy(w.vec[r], w.vec[r] + width, vec.begin() + static_cast<std::ptrdiff_t>(r) * width);
}

void compute_ground(const qv::BandSystem& st, Ground& g, int j, LevelTable& w) {
  levels::kwan(*w.kwan, 1, j, 1, 0, 1, st.x0, st.numb_diag, st.numb_res, w.e.data(), w.vec,
               w.dirty);
  w.dirty = std::max(w.dirty, 2 * j + 1);
  g.width = kept_components(1, j);
  keep_rows(w, 2 * j + 1, g.width, g.e, g.vec);
}

void compute_ground_double(Ground& g, int j, const DoubleInputs& in, Worker& w) {
  levels::Levels l =
      levels::compute_levels(in.ground, j, levels::EigenSolver::dsyevd, w.engine, g.dvec);
  g.e.swap(l.energy);
}

void list_levels(int nv, int j, const std::vector<double>& e, std::vector<Level>& out) {
  for (int v = 1; v <= nv; ++v)
    for (int tau = -j; tau <= j; ++tau) {
      Level l{v, j, 0, 0, e[(v - 1) * (2 * static_cast<std::size_t>(j) + 1) + j + tau]};
      qv::jtau_to_jkakc(j, tau, l.ka, l.kc);
      out.push_back(l);
    }
}

void compute_upper_double(Upper& u, int j, const DoubleInputs& in, Worker& w,
                          std::vector<Level>& out) {
  levels::Levels l =
      levels::compute_levels(in.upper, j, levels::EigenSolver::dsyevd, w.engine, u.dvec);
  u.e.swap(l.energy);
  list_levels(in.upper.nv(), j, u.e, out);
}

void compute_upper(const qv::BandSystem& st, Upper& u, int j, LevelTable& w,
                   std::vector<Level>& out) {
  levels::kwan(*w.kwan, st.model, j, st.nva, st.nvb, 1, st.xu.data(), st.numb_diag, st.numb_res,
               w.e.data(), w.vec, w.dirty);
  w.dirty = std::max(w.dirty, st.nv * (2 * j + 1));
  u.width = kept_components(st.nv, j);
  keep_rows(w, st.nv * (2 * j + 1), u.width, u.e, u.vec);
  list_levels(st.nv, j, u.e, out);
}

// The transition-moment elements of the lines of upper J (Upper::basis), made once by the
// first task that asks. in: the double engine's inputs, null for the single engine.
void make_basis(const qv::BandSystem& st, Upper& u, int j, const Kinds& kinds,
                const DoubleInputs* in) {
  std::call_once(u.basis_once, [&] {
    if (in)
      u.basis_d = basis_of(st, j, kinds, in->moments.data());
    else
      u.basis = basis_of(st, j, kinds, st.dimom.data());
  });
}

// A line's intensity at the request's own temperature (IntensityAt), cm-2 atm-1; 0 for a
// line of wavenumber 0, which absorbs nothing.
double intensity_at(const IntensityAt& at, double ecl, double nu, double weight, double moment) {
  if (!(nu > 0)) return 0;
  const double s = hitran::intensity_of_moment(nu, ecl - at.e0, weight * moment, at.partition,
                                               at.temperature, 1.0);
  return hitran::intensity_per_atm(s, at.temperature);
}

// The pairs of levels of one upper state at J = ju with a lower J = ju - 1, ju, ju + 1 that
// pair_in_range lets through (|tau' - tau''| <= 10).
std::size_t pairs_in_range(int ju) {
  std::size_t pairs = 0;
  for (int jl = std::max(0, ju - 1); jl <= ju + 1; ++jl)
    for (int tayu = -ju; tayu <= ju; ++tayu)
      pairs += static_cast<std::size_t>(std::min(jl, tayu + 10) - std::max(-jl, tayu - 10) + 1);
  return pairs;
}

// The lines of upper state v at J = ju in the order of "dif.tmp": upper tau ascending,
// then lower J = ju - 1, ju, ju + 1, then lower tau ascending. lower[i] holds the
// ground-state levels of J = ju - 1 + i (null for J < 0).
// in: the double engine's inputs, null for the single-precision engine.
void lines_of_state(const qv::BandSystem& st, int v, int ju, const Upper& up,
                    const Ground* const lower[3], float threshold, const IntensityAt& at,
                    const DoubleInputs* in, std::vector<Line>& out) {
  const bool own_temperature = at.temperature > 0;
  // The elements of the J's bases, only read (shared with the other line tasks of the J).
  const moments::MomentBasis<float>* const basis = up.basis.get();
  const moments::MomentBasis<double>* const basis_d = up.basis_d.get();
  // Room for every pair that pair_in_range lets through, so that the list never moves while
  // it grows (a growing list held its old and new arrays at once: three times the run, on
  // every thread); the room no line takes is never touched.
  out.reserve(pairs_in_range(ju));
  for (int tayu = -ju; tayu <= ju; ++tayu) {
    const std::size_t r = (v - 1) * (2 * static_cast<std::size_t>(ju) + 1) + ju + tayu;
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
        if (!qv::band_allows(st, v, std::abs(kau - kal), std::abs(kcu - kcl))) continue;
        const double nu = ecu - ecl;
        if (!qv::pair_in_range(tayu, tayl, nu)) continue;
        if (in) {
          const double moment = moments::squared_moment<double>(
              *basis_d, jl, tayl, ju, tayu, v, st.nva, st.nvb, g.dvec.row(jl + tayl),
              up.dvec.row(r), in->moments.data(), st.SymType);
          qv::LineIntensityDouble li = qv::line_intensity_double(st, ecl, nu, tayl, moment);
          if (own_temperature) li.slu = intensity_at(at, ecl, nu, li.s3, moment);
          if (!(li.slu >= static_cast<double>(threshold))) continue;
          out.push_back(Line{v, ju, kau, kcu, jl, kal, kcl, nu, li.slu, ecl, ecu, moment,
                             static_cast<float>(li.s3)});
          continue;
        }
        const float trmom = moments::squared_moment<float>(
            *basis, jl, tayl, ju, tayu, v, st.nva, st.nvb,
            &g.vec[static_cast<std::size_t>(jl + tayl) * g.width],
            &up.vec[static_cast<std::size_t>(r) * up.width], st.dimom.data(), st.SymType);
        const qv::LineIntensity li = qv::line_intensity(st, ecl, nu, tayl, trmom);
        if (own_temperature) {
          const double s = intensity_at(at, ecl, nu, li.s3, trmom);
          if (!(s >= static_cast<double>(threshold))) continue;
          out.push_back(Line{v, ju, kau, kcu, jl, kal, kcl, nu, s, ecl, ecu, trmom, li.s3});
          continue;
        }
        if (!qv::line_kept(li.slu, threshold)) continue;
        out.push_back(Line{v, ju, kau, kcu, jl, kal, kcl, nu, li.slu, ecl, ecu, trmom, li.s3});
      }
    }
  }
}

}  // namespace

qv::BandSystem read_inputs(qv::TableSize size, const qv::Reading& reading, int ground_model) {
  qv::BandSystem st;
  qv::read_configuration(st, reading);
  if (ground_model > 0)
    qv::read_ground_values(st, ground_model, reading);
  else
    qv::read_ground_file(st, reading);
  qv::read_band_file(st, size, reading);
  qv::read_upper_values(st, reading);
  std::printf("\n<par.dat> loaded\n");
  qv::compute_s0(st);
  return st;
}

qv::Reading program_reading(bool lenient) {
  qv::Reading r;
  r.strict = !lenient;
  r.lenient_hint = "; give --lenient to read the files as qvcalc does";
  return r;
}

void check_band_levels(const qv::BandSystem& st, const Request& rq) {
  if (!rq.double_precision) {
    qv::check_fixed_tables(st);
    qv::check_level_table(st, rq.jlast);
    qv::check_level_inputs(st, rq.jlast);
    return;
  }
  std::string why = levels::levels_refusal(qv::upper_state_set(st), rq.jlast);
  if (!why.empty()) throw qv::Fatal("upper states, J = " + std::to_string(rq.jlast) + ": " + why);
  why = levels::levels_refusal(qv::ground_state_set(st), rq.jlast + 1);
  if (!why.empty())
    throw qv::Fatal("ground state, J = " + std::to_string(rq.jlast + 1) + ": " + why);
}

std::vector<levels::DivergenceBound> upper_divergence_bounds(const qv::BandSystem& st,
                                                             const Request& rq) {
  if (!rq.double_precision)
    return levels::divergence_bounds(st.model, st.nva, st.nvb, st.xu.data(), st.numb_diag,
                                     st.numb_res);
  return levels::divergence_bounds(qv::upper_state_set(st));
}

levels::DivergenceBound ground_divergence_bound(const qv::BandSystem& st, const Request& rq) {
  if (!rq.double_precision)
    return levels::divergence_bounds(1, 1, 0, st.x0, st.numb_diag, st.numb_res)[0];
  return levels::divergence_bounds(qv::ground_state_set(st))[0];
}

namespace {

// The order of the lines of one run (one upper J and state): nu_before, and lines of equal
// wavenumber in the order lines_of_state lists them (tau', J'', tau''), which tells any two
// lines of a run apart: the order of a stable sort by wavenumber, without its buffer (as
// large as the run).
bool before_in_run(const Line& a, const Line& b) {
  if (nu_before(a, b)) return true;
  if (nu_before(b, a)) return false;
  const int tau_a = a.kau - a.kcu, tau_b = b.kau - b.kcu;
  if (tau_a != tau_b) return tau_a < tau_b;
  if (a.jl != b.jl) return a.jl < b.jl;
  return a.kal - a.kcl < b.kal - b.kcl;
}

// The runs, each sorted by nu_before, merged into one list in that order; lines in the
// same place of the order keep the order of the runs and, within a run, their own: the
// list that a stable sort of the runs' concatenation gives. Adjacent runs are merged in
// pairs, in passes, between two buffers.
std::vector<Line> merge_runs(const std::vector<std::vector<Line>>& runs) {
  std::vector<Line> a, b;
  std::vector<std::size_t> ends;  // end of each run in a
  std::size_t total = 0;
  for (const auto& r : runs) total += r.size();
  a.reserve(total);
  for (const auto& r : runs)
    if (!r.empty()) {
      a.insert(a.end(), r.begin(), r.end());
      ends.push_back(a.size());
    }
  b.resize(total);
  while (ends.size() > 1) {
    std::vector<std::size_t> merged;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends.size(); i += 2) {
      const std::size_t mid = ends[i], end = i + 1 < ends.size() ? ends[i + 1] : mid;
      std::merge(a.begin() + begin, a.begin() + mid, a.begin() + mid, a.begin() + end,
                 b.begin() + begin, nu_before);
      merged.push_back(end);
      begin = end;
    }
    a.swap(b);
    ends.swap(merged);
  }
  return a;
}

}  // namespace

bool nu_before(const Line& a, const Line& b) {
  return a.nu < b.nu || (!std::isnan(a.nu) && std::isnan(b.nu));
}

std::string model_name(int model) {
  static const char* const names[3] = {"Watson", "Pade-Borel", "G-functions"};
  return model >= 1 && model <= 3 ? names[model - 1] : "unknown";
}

Result compute_band(const qv::BandSystem& st, const Request& rq) {
  const int count = rq.jlast - rq.jfirst + 1;
  if (count < 1) {
    Result none;
    none.upper_bounds = upper_divergence_bounds(st, rq);
    none.ground_bound = ground_divergence_bound(st, rq);
    return none;
  }
  const int g0 = std::max(0, rq.jfirst - 1);  // lowest ground-state J needed
  std::vector<Ground> ground(static_cast<std::size_t>(rq.jlast + 2 - g0));
  std::vector<Upper> upper(count);                // by upper J - jfirst
  std::vector<std::vector<Level>> levels(count);  // by upper J - jfirst, state-major
  // One task per upper J and chosen state (one per J when no state is chosen), so that
  // the line lists of one large J, the bulk of the work, are shared out too.
  const int per_j = std::max<int>(1, static_cast<int>(rq.states.size()));
  std::vector<std::vector<Line>> lines(static_cast<std::size_t>(count) * per_j);
  for (auto& u : upper) u.remaining = per_j;

  std::mutex lock;
  int done = 0;

  DoubleInputs din;
  if (rq.double_precision) {
    din.upper = qv::upper_state_set(st);
    din.ground = qv::ground_state_set(st);
    din.moments.assign(st.dimom.begin(), st.dimom.end());
  }
  const DoubleInputs* in = rq.double_precision ? &din : nullptr;

  const int jobs = rq.pool ? rq.pool->workers() : std::max(1, std::min(rq.jobs, count * per_j));

  // The tasks in the order the threads take them. The levels of a J are tasks of their
  // own (the upper ones are the longest single pieces of work) and are queued 2 * jobs J
  // values ahead of that J's line lists, so that while some threads compute lines others
  // already solve the next J's levels, instead of the line tasks of a J waiting for the
  // one thread that solves its levels. Each ground-state J comes with the upper J below
  // it (the two line lists that need it first). The largest J first: they take longest,
  // and the threads then end together; at most about 2 * jobs J values keep their upper
  // levels at a time (a look-ahead of jobs J left threads waiting for the levels of the
  // largest J: the in-process triad band on four threads took 17 ms instead of 12.7).
  enum class Kind { references, upper_levels, ground_levels, line_list };
  struct Task {
    Kind kind;
    int j;
    int k;  // lines: the chosen state's place in rq.states
  };
  // First the references of the divergence test (the levels of J = 0: two small
  // calculations), which the line tasks test their lines against.
  std::vector<Task> tasks{{Kind::references, 0, 0}};
  auto queue_levels = [&](int j) {
    tasks.push_back({Kind::upper_levels, j, 0});
    tasks.push_back({Kind::ground_levels, j + 1, 0});
    if (j == rq.jfirst)
      for (int jl = j; jl >= g0; --jl) tasks.push_back({Kind::ground_levels, jl, 0});
  };
  const int ahead = std::min(2 * jobs, count);
  for (int i = 0; i < ahead; ++i) queue_levels(rq.jlast - i);
  for (int ju = rq.jlast; ju >= rq.jfirst; --ju) {
    for (int k = 0; k < per_j; ++k) tasks.push_back({Kind::line_list, ju, k});
    if (ju - ahead >= rq.jfirst) queue_levels(ju - ahead);
  }
  const int all_tasks = static_cast<int>(tasks.size());

  std::vector<levels::DivergenceBound> upper_bounds;
  levels::DivergenceBound ground_bound;
  std::once_flag references_once;

  // The lines of each ground-state J are read by the line tasks of the upper J below, at and
  // above it.
  for (std::size_t i = 0; i < ground.size(); ++i) {
    const int jl = g0 + static_cast<int>(i);
    for (int ju = jl - 1; ju <= jl + 1; ++ju)
      if (ju >= rq.jfirst && ju <= rq.jlast) ground[i].remaining += per_j;
  }

  // The divergent lines left out of the runs handed over (Request::take_run), and the first
  // of lowest J' in the band's order: by J', then wavenumber, run and place in its run.
  struct FirstLine {
    Line line;
    int run = 0;
    std::size_t place = 0;
  };
  std::optional<FirstLine> first_divergent;
  int divergent_lines = 0;
  auto note_divergent = [&](const Line& l, int run, std::size_t place) {
    // Called under `lock`.
    ++divergent_lines;
    const bool earlier = !first_divergent || l.ju < first_divergent->line.ju ||
                         (l.ju == first_divergent->line.ju &&
                          (nu_before(l, first_divergent->line) ||
                           (!nu_before(first_divergent->line, l) &&
                            (run < first_divergent->run ||
                             (run == first_divergent->run && place < first_divergent->place)))));
    if (earlier) first_divergent = FirstLine{l, run, place};
  };

  Kinds kinds;
  for (int v : rq.states) (v <= st.nvb ? kinds.b : kinds.a) = true;

  // What each worker works in, made on its first task, freed once the workers have ended.
  std::vector<std::unique_ptr<Worker>> workers(jobs);
  // The pairs of levels of the line lists done, and their lines kept.
  std::atomic<std::size_t> pairs_done{0}, lines_kept{0};

  // Task by task, in the order of the list.
  const auto task_body = [&](int number, int me) {
    if (!workers[me]) {
      workers[me] = std::make_unique<Worker>();
      workers[me]->kept_bytes = kKeptWorkerBytes / static_cast<std::size_t>(jobs);
      if (!in) workers[me]->table = std::make_unique<LevelTable>();
    }
    Worker& worker = *workers[me];
    LevelTable* const table = worker.table.get();

    auto ground_levels = [&](int jl) -> Ground* {
      Ground& g = ground[jl - g0];
      if (in)
        std::call_once(g.once, compute_ground_double, std::ref(g), jl, std::cref(*in),
                       std::ref(worker));
      else
        std::call_once(g.once, compute_ground, std::cref(st), std::ref(g), jl, std::ref(*table));
      return &g;
    };
    auto upper_levels = [&](int ju) -> Upper& {
      const int slot = ju - rq.jfirst;
      Upper& u = upper[slot];
      if (in)
        std::call_once(u.once, compute_upper_double, std::ref(u), ju, std::cref(*in),
                       std::ref(worker), std::ref(levels[slot]));
      else
        std::call_once(u.once, compute_upper, std::cref(st), std::ref(u), ju, std::ref(*table),
                       std::ref(levels[slot]));
      return u;
    };
    // The levels of J = 0 of the upper states and of the ground state, in the worker's own
    // workspace.
    const auto references = [&] {
      if (in) {
        const levels::Levels u0 =
            levels::compute_levels(in->upper, 0, false, levels::EigenSolver::dsyevd, worker.engine);
        upper_bounds = levels::divergence_bounds_of(u0.energy.data(), in->upper.x.data(),
                                                    in->upper.nv(), in->upper.numb_diag);
        const levels::Levels g0l = levels::compute_levels(
            in->ground, 0, false, levels::EigenSolver::dsyevd, worker.engine);
        ground_bound = levels::divergence_bounds_of(g0l.energy.data(), in->ground.x.data(), 1,
                                                    in->ground.numb_diag)[0];
      } else {
        LevelTable& t = *table;
        levels::kwan(*t.kwan, st.model, 0, st.nva, st.nvb, 1, st.xu.data(), st.numb_diag,
                     st.numb_res, t.e.data(), t.vec, t.dirty);
        t.dirty = std::max(t.dirty, st.nv);
        upper_bounds = levels::divergence_bounds_of(t.e.data(), st.xu.data(), st.nv, st.numb_diag);
        levels::kwan(*t.kwan, 1, 0, 1, 0, 1, st.x0, st.numb_diag, st.numb_res, t.e.data(), t.vec,
                     t.dirty);
        ground_bound = levels::divergence_bounds_of(t.e.data(), st.x0, 1, st.numb_diag)[0];
      }
    };
    const Task& task = tasks[number];
    if (task.kind == Kind::references) {
      std::call_once(references_once, references);
      return;
    }
    if (task.kind == Kind::ground_levels) {
      ground_levels(task.j);
      return;
    }
    if (task.kind == Kind::upper_levels) {
      Upper& u = upper_levels(task.j);
      // With several line tasks of the J the levels' task makes its moment elements, so that
      // none of them waits for another to make them; the one line task of a J makes them
      // itself, and they are held only while it reads them (a J = 98 state's take 37 kB, and
      // 2 * jobs J values have their levels waiting for their lines).
      if (per_j > 1) make_basis(st, u, task.j, kinds, in);
      return;
    }
    const int ju = task.j, k = task.k;
    const int slot = ju - rq.jfirst;
    Ground* lower[3] = {nullptr, nullptr, nullptr};
    for (int jl = std::max(0, ju - 1); jl <= ju + 1; ++jl) lower[jl - ju + 1] = ground_levels(jl);
    Upper& u = upper_levels(ju);
    make_basis(st, u, ju, kinds, in);

    if (!rq.states.empty()) {
      const int run_number = slot * per_j + k;
      // The lines this list will hold, as far as the band can tell: a line for every pair
      // without a threshold, else as many per pair as the lists so far kept. When they
      // need more than the worker's share, its level tables go back first: the worker then
      // holds the memory of one kind of task at a time.
      const std::size_t pairs = pairs_in_range(ju);
      double expected = static_cast<double>(pairs);
      if (rq.threshold > 0) {
        const std::size_t done_pairs = pairs_done.load();
        expected = done_pairs == 0 ? 0
                                   : expected * static_cast<double>(lines_kept.load()) /
                                         static_cast<double>(done_pairs);
      }
      if (table && expected * sizeof(Line) > static_cast<double>(worker.kept_bytes))
        give_back_tables(*table, worker.kept_bytes);
      std::vector<Line>& run = rq.take_run ? worker.run : lines[run_number];
      run.clear();
      lines_of_state(st, rq.states[k], ju, u, lower, rq.threshold, rq.intensity_at, in, run);
      pairs_done += pairs;
      lines_kept += run.size();
      std::sort(run.begin(), run.end(), before_in_run);
      if (rq.take_run) {
        const bool give_back = run.size() * sizeof(Line) > worker.kept_bytes;
        // Handed over without its divergent lines, which are counted.
        std::call_once(references_once, references);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < run.size(); ++i) {
          if (line_diverges(run[i], upper_bounds, ground_bound)) {
            std::lock_guard<std::mutex> hold(lock);
            note_divergent(run[i], run_number, i);
            continue;
          }
          run[kept++] = run[i];
        }
        run.resize(kept);
        rq.take_run(run_number, run);
        // The worker's run is kept for its next task, its pages only while they are few.
        if (give_back) give_back_pages(run.data(), run.capacity() * sizeof(Line));
      }
    }
    for (Ground* g : lower)
      if (g && --g->remaining == 0) g->release();
    if (--u.remaining == 0) {
      // The last task of this J: its upper levels are no longer needed.
      std::vector<double>().swap(u.e);
      std::vector<float>().swap(u.vec);
      std::vector<double>().swap(u.dvec.data);
      u.basis.reset();
      u.basis_d.reset();
      std::lock_guard<std::mutex> hold(lock);
      ++done;
      if (rq.progress) rq.progress(done, count);
    }
  };
  if (rq.pool)
    rq.pool->run(all_tasks, task_body);
  else
    cli::parallel_for(all_tasks, jobs, task_body);

  Result res;
  res.upper_bounds = upper_bounds;
  res.ground_bound = ground_bound;
  res.divergent_lines = divergent_lines;
  if (first_divergent) res.first_divergent_line = first_divergent->line;
  // Each task's lines are sorted; merged in the order of the tasks (J', then state), lines
  // of equal wavenumber keep the order of J', state, tau', J'', tau''.
  res.lines = merge_runs(lines);
  std::size_t levels_count = 0;
  for (const auto& l : levels) levels_count += l.size();
  res.levels.reserve(levels_count);
  for (int v = 1; v <= st.nv; ++v)
    for (int i = 0; i < count; ++i) {
      const int j = rq.jfirst + i;
      const auto first = levels[i].begin() + static_cast<std::ptrdiff_t>(v - 1) * (2 * j + 1);
      res.levels.insert(res.levels.end(), first, first + (2 * j + 1));
    }
  for (std::size_t i = 0; i < ground.size(); ++i) {
    const int j = g0 + static_cast<int>(i);
    for (int tau = -j; tau <= j && !ground[i].e.empty(); ++tau) {
      Level l{0, j, 0, 0, ground[i].e[j + tau]};
      qv::jtau_to_jkakc(j, tau, l.ka, l.kc);
      res.ground.push_back(l);
    }
  }
  return res;
}

}  // namespace band
