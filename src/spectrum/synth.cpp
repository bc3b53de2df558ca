// Line-by-line synthesis on a hierarchy of grids.
//
// Grid level 0 is the output grid, of step h0; level L + 1 has the step of level L times
// an integer factor m (2..4 for the first, chosen so that its step is at most half the
// narrowest half-width, 4 above), and its nodes stand on the same origin. For each line,
// f(x) = strength * profile(x - centre) within the wing, 0 beyond. At the line's top
// level T (the coarsest whose core and cut bands still leave part of the wing to the
// next) the line adds f at every node within its wing. At every level L < T it adds, at
// the nodes of its region R_L that are not nodes of level L + 1, the correction
//   f(x) - P_{L+1}[f](x),
// P_{L+1} being the six-point Lagrange interpolation of f sampled at the nodes of level
// L + 1. R_L is the core |x - centre| < 7 sigma + 12 h_{L+1} (sigma the standard
// deviation of the line's Gaussian part) and the bands within 4 h_{L+1} of either cut.
// The grids are then summed from the top down, G_L = P(G_{L+1}) + F_L. Because R_L,
// widened by the interpolation stencil, lies inside R_{L+1}, the line's part of G_{L+1}
// is f itself at every node that the stencil of a point of R_L uses; so each line is
// exact at every node of R_L and carried by interpolation of exact samples elsewhere.
// Beyond its core a line is smooth on the scale of the distance d from its centre, like
// 1/d^2, and the error of six-point interpolation there is below 24.6 (h/d)^6 of its
// value (the Lagrange remainder, f^(6) = 5040 f / d^6): 8e-6 at d = 12 h.
#include "spectrum/synth.h"

#include <cerf.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "cli/parallel.h"

namespace spectrum {

namespace {

// Grid nodes of one task: at most kChunk, and at least kTasks tasks on every level, for
// each level costs about as much as the next (a line adds about as many values to each)
// while the coarse ones have few nodes.
constexpr long kChunk = 4096;
constexpr long kTasks = 128;
constexpr int kPoints = 6;    // points of the Lagrange interpolation
constexpr int kBelow = 2;     // of which stand below the interval: nodes q-2 .. q+3
constexpr double kCore = 12;  // core half-width, in steps of the next coarser grid
constexpr double kEdge = 4;   // half-width of the band around each cut, same unit
// The core adds, at every level, seven standard deviations of the line's Gaussian part,
// beyond which that part is below 2e-11 of its peak: the steep Gaussian fall is never
// interpolated.
constexpr double kGaussReach = 7;
constexpr long kFactor = 4;  // step ratio of the levels (at most, for the first)

long floor_div(long a, long b) {
  long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// An integral value v (a floor or a ceiling) as a long, clamped to [lo, hi] before the
// conversion: a wing or a width far beyond the grid's nodes gives node numbers that no
// long can hold. Each caller takes bounds beyond which every value acts alike.
long clamped_node(double v, long lo, long hi) {
  if (!(v > static_cast<double>(lo))) return lo;
  if (!(v < static_cast<double>(hi))) return hi;
  return static_cast<long>(v);
}

double line_value(const SpecLine& l, Shape shape, double x, VoigtFunction voigt_of) {
  const double dx = x - l.nu;
  if (std::fabs(dx) > l.wing) return 0;
  return l.strength * profile(shape, dx, l.width, voigt_of);
}

// Lagrange weights at t in [0, 1) for the nodes -kBelow .. kPoints - kBelow - 1.
struct Weights {
  double w[kPoints];
};
Weights lagrange(double t) {
  Weights r;
  for (int k = 0; k < kPoints; ++k) {
    double w = 1;
    for (int j = 0; j < kPoints; ++j)
      if (j != k) w *= (t - (j - kBelow)) / static_cast<double>(k - j);
    r.w[k] = w;
  }
  return r;
}

// The interpolated value from the nodes s[-kBelow] .. s[kPoints - kBelow - 1].
double combine(const Weights& w, const double* s) {
  double v = 0;
  for (int k = 0; k < kPoints; ++k) v += w.w[k] * s[k - kBelow];
  return v;
}

// One grid level: nodes lo .. hi (inclusive) at from + k * step.
struct Level {
  long factor = 1;  // step of this level over the step of the one below
  double step = 0;
  long lo = 0, hi = 0;
  std::vector<double> values;  // node k at values[k - lo]
  // Weights of the interpolation from this level at the fractions r / factor of its
  // step, r = 1 .. factor - 1 (index r), for the level below.
  std::vector<Weights> weights;
};

double position(const Grid& g, const Level& lv, long k) {
  return g.from + static_cast<double>(k) * lv.step;
}

// Runs body(task, worker) for task = 0 .. count - 1 on up to `jobs` workers (cli's pool;
// the first exception is rethrown once all have stopped). Counts are of tasks and chunks,
// far below the range of an int.
template <class Body>
void parallel_for(long count, int jobs, Body body) {
  cli::parallel_for(static_cast<int>(count), jobs,
                    [&](int task, int worker) { body(task, worker); });
}

struct Plan {
  std::vector<Level> levels;
  std::vector<int> top;  // top level of each line
  double reach = 0;      // largest distance from a centre at which any line adds a value
};

Plan make_plan(const std::vector<SpecLine>& lines, const Grid& grid, Shape shape) {
  Plan p;
  double narrowest = HUGE_VAL, widest_wing = 0;
  for (const SpecLine& l : lines) {
    narrowest = std::min(narrowest, hwhm(shape, l.width));
    widest_wing = std::max(widest_wing, l.wing);
  }
  Level base;
  base.step = grid.step;
  base.lo = 0;
  base.hi = grid.points - 1;
  p.levels.push_back(base);
  // The first coarse step at most half the narrowest half-width, so that every core
  // reaches ten half-widths at least.
  long factor = clamped_node(std::floor(narrowest / (2 * grid.step)), 2, kFactor);
  for (;;) {
    const Level& below = p.levels.back();
    const double step = below.step * static_cast<double>(factor);
    // A level helps a line only when its core and cut bands leave part of the wing.
    if ((kCore + 2 * kEdge) * step > widest_wing || p.levels.size() > 40) break;
    Level up;
    up.factor = factor;
    up.step = step;
    up.weights.resize(static_cast<std::size_t>(factor));
    for (long r = 1; r < factor; ++r)
      up.weights[r] = lagrange(static_cast<double>(r) / static_cast<double>(factor));
    up.lo = floor_div(below.lo, factor) - kBelow;
    up.hi = floor_div(below.hi, factor) + (kPoints - kBelow - 1);
    p.levels.push_back(up);
    factor = kFactor;
  }
  p.top.resize(lines.size());
  for (std::size_t j = 0; j < lines.size(); ++j) {
    int t = 0;
    while (t + 1 < static_cast<int>(p.levels.size()) &&
           kGaussReach * lines[j].width.sigma + (kCore + 2 * kEdge) * p.levels[t + 1].step <=
               lines[j].wing)
      ++t;
    p.top[j] = t;
  }
  p.reach = widest_wing + kEdge * p.levels.back().step;
  for (auto& lv : p.levels) lv.values.assign(static_cast<std::size_t>(lv.hi - lv.lo + 1), 0.0);
  return p;
}

// Adds the corrections of line l at level L (below its top) to the nodes k0 .. k1 - 1
// that lie in [x0, x1] (an interval of the line's region).
void add_correction(const SpecLine& l, Shape shape, const Grid& g, const Plan& p, int L, long k0,
                    long k1, double x0, double x1, std::vector<double>& out, long out_lo,
                    std::vector<double>& samples, VoigtFunction voigt_of) {
  const Level& lv = p.levels[L];
  const Level& up = p.levels[L + 1];
  // Nodes of this level within [x0, x1] and the chunk.
  const long a = std::max(k0, clamped_node(std::ceil((x0 - g.from) / lv.step), k0 - 1, k1));
  const long b = std::min(k1 - 1, clamped_node(std::floor((x1 - g.from) / lv.step), k0 - 1, k1));
  if (a > b) return;
  const long m = up.factor;
  const long q0 = floor_div(a, m) - kBelow, q1 = floor_div(b, m) + (kPoints - kBelow - 1);
  samples.resize(static_cast<std::size_t>(q1 - q0 + 1));
  for (long q = q0; q <= q1; ++q)
    samples[q - q0] = line_value(l, shape, position(g, up, q), voigt_of);
  for (long k = a; k <= b; ++k) {
    const long q = floor_div(k, m), r = k - q * m;
    // A node of the coarser grid too: the line's value there is already its own.
    if (r == 0) continue;
    out[k - out_lo] += line_value(l, shape, position(g, lv, k), voigt_of) -
                       combine(up.weights[r], &samples[q - q0]);
  }
}

// The contributions of every line to the nodes k0 .. k1 - 1 of level L.
void fill_chunk(const std::vector<SpecLine>& lines, Shape shape, const Grid& g, Plan& p, int L,
                long k0, long k1, VoigtFunction voigt_of) {
  Level& lv = p.levels[L];
  const double x0 = position(g, lv, k0), x1 = position(g, lv, k1 - 1);
  auto first = std::lower_bound(lines.begin(), lines.end(), x0 - p.reach,
                                [](const SpecLine& l, double x) { return l.nu < x; });
  std::vector<double> samples;
  for (auto it = first; it != lines.end() && it->nu <= x1 + p.reach; ++it) {
    const std::size_t j = static_cast<std::size_t>(it - lines.begin());
    const SpecLine& l = *it;
    const int top = p.top[j];
    if (L > top) continue;
    if (L == top) {
      // One node more on each side: line_value is 0 beyond the wing.
      const long a = std::max(
          k0, clamped_node(std::ceil((l.nu - l.wing - g.from) / lv.step), k0 - 2, k1 + 2) - 1);
      const long b = std::min(
          k1 - 1, clamped_node(std::floor((l.nu + l.wing - g.from) / lv.step), k0 - 2, k1 + 2) + 1);
      for (long k = a; k <= b; ++k)
        lv.values[k - lv.lo] += line_value(l, shape, position(g, lv, k), voigt_of);
      continue;
    }
    const double h = p.levels[L + 1].step;
    const double core = kGaussReach * l.width.sigma + kCore * h, edge = kEdge * h;
    // The region: core and the two cut bands, merged where they meet, in ascending order.
    double iv[3][2] = {{l.nu - l.wing - edge, l.nu - l.wing + edge},
                       {l.nu - core, l.nu + core},
                       {l.nu + l.wing - edge, l.nu + l.wing + edge}};
    int n = 0;
    double merged[3][2];
    for (auto& piece : iv) {
      if (n > 0 && piece[0] <= merged[n - 1][1]) {
        merged[n - 1][1] = std::max(merged[n - 1][1], piece[1]);
      } else {
        merged[n][0] = piece[0];
        merged[n][1] = piece[1];
        ++n;
      }
    }
    for (int i = 0; i < n; ++i)
      add_correction(l, shape, g, p, L, k0, k1, merged[i][0], merged[i][1], lv.values, lv.lo,
                     samples, voigt_of);
  }
}

}  // namespace

std::vector<double> absorption_coefficient(const std::vector<SpecLine>& lines, const Grid& grid,
                                           const Synthesis& how) {
  if (lines.empty() || grid.points < 1)
    return std::vector<double>(static_cast<std::size_t>(std::max(0L, grid.points)), 0.0);
  Plan p = make_plan(lines, grid, how.shape);
  const int top = static_cast<int>(p.levels.size()) - 1;

  // Tasks: every chunk of every level (the contributions), then the chunks of each level
  // from the top down (the interpolation of the level above).
  std::vector<long> chunks, size;
  long total = 0;
  for (const Level& lv : p.levels) {
    const long nodes = lv.hi - lv.lo + 1;
    size.push_back(std::clamp((nodes + kTasks - 1) / kTasks, 16L, kChunk));
    chunks.push_back((nodes + size.back() - 1) / size.back());
    total += chunks.back();
  }
  const long all_work = total + (total - chunks[top]);
  std::mutex lock;
  long done = 0;
  auto tick = [&] {
    if (!how.progress) return;
    std::lock_guard<std::mutex> hold(lock);
    how.progress(++done, all_work);
  };

  // The coarse levels first: their tasks are the longest.
  std::vector<std::pair<int, long>> tasks;
  for (int L = top; L >= 0; --L)
    for (long c = 0; c < chunks[L]; ++c) tasks.emplace_back(L, c);
  parallel_for(static_cast<long>(tasks.size()), how.jobs, [&](long t, int worker) {
    const int L = tasks[t].first;
    const Level& lv = p.levels[L];
    const long k0 = lv.lo + tasks[t].second * size[L];
    fill_chunk(lines, how.shape, grid, p, L, k0, std::min(lv.hi + 1, k0 + size[L]),
               how.voigt_copies ? how.voigt_copies->of_worker(worker) : &voigt);
    tick();
  });

  for (int L = top - 1; L >= 0; --L) {
    Level& lv = p.levels[L];
    const Level& up = p.levels[L + 1];
    const long m = up.factor;
    parallel_for(chunks[L], how.jobs, [&](long c, int) {
      const long k0 = lv.lo + c * size[L], k1 = std::min(lv.hi + 1, k0 + size[L]);
      for (long k = k0; k < k1; ++k) {
        const long q = floor_div(k, m), r = k - q * m;
        const double* s = &up.values[q - up.lo];
        double interp;
        if (r == 0) {
          interp = s[0];
        } else {
          interp = combine(up.weights[r], s);
        }
        lv.values[k - lv.lo] = interp + lv.values[k - lv.lo];
      }
      tick();
    });
  }
  return std::move(p.levels[0].values);
}

std::vector<double> absorption_coefficient_direct(const std::vector<SpecLine>& lines,
                                                  const Grid& grid, Shape shape) {
  std::vector<double> k(static_cast<std::size_t>(std::max(0L, grid.points)), 0.0);
  for (long i = 0; i < grid.points; ++i) {
    const double x = grid.at(i);
    for (const SpecLine& l : lines) k[i] += line_value(l, shape, x, &voigt);
  }
  return k;
}

}  // namespace spectrum
