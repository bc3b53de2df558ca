// The peak finder's run: noise, detection, baseline, groups, their fits on the workers,
// the neighbours' wings, and the lines with their standard deviations.
#include "peaks/peaks.h"

#include <cerf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "error/fatal.h"
#include "peaks/detect.h"
#include "peaks/group_fit.h"
#include "peaks/line_shape.h"

namespace peaks {

namespace {

using qv::Fatal;
using spectrum::Shape;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kMaxGroupLines = 24;  // longer chains are cut at their widest spacing
constexpr double kMinWindowPoints = 16;     // a line's window reaches at least this many steps
constexpr double kWideProminence = 20;      // peaks above this many sigma measure the width
constexpr double kWidthRatio = 1.5;         // widths this much above the Doppler width replace it
constexpr double kBaseWindowFwhm = 4;       // prominence bases within +-4 expected FWHM
constexpr double kBaselineFwhm = 50;        // default baseline window, expected FWHM
constexpr double kShoulderTrial = 0.4;      // residual peak, times min_snr sigma, worth a trial
constexpr double kWingLimit = 0.3;          // neighbours' wings above this, in sigma, refit
constexpr double kNegligible = 0.05;        // a line's wing below this, in sigma, is left out
constexpr int kTrialIterations = 100;       // a shoulder's trial fit that needs more is refused
constexpr double kSamePlace = 0.1;          // lines nearer than this many half-widths are one
constexpr double kBlendSpacing = 2;         // blend: nearer than this times the summed half-widths

double median_of(std::vector<double> v) {
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

bool finite(double x) { return std::isfinite(x); }

// A line as detection found it, the start of its fit.
struct Seed {
  double centre = 0;  // cm-1
  double hwhm = 0;    // half-width at half height, cm-1
  double half = 0;    // half-width of its window, cm-1
  double height = 0;  // above the baseline, in the signal's orientation
  std::size_t index = 0;
};

// The lines of one group and their window.
struct Plan {
  std::vector<Seed> seeds;
  std::size_t lo = 0, hi = 0;  // points of the window, inclusive
  bool clipped = false;        // the window is cut by a segment's end
};

// A group's fit.
struct Outcome {
  GroupSolution fit;
  std::vector<bool> shoulder;  // per line of fit.model
  bool empty = true;           // no line survived
};

// What every group reads.
struct Context {
  Context(const Measured& m_, const Settings& s_) : m(m_), s(s_) {}
  const Measured& m;
  const Settings& s;
  double noise = 0;
  double step = 0;
  int smoothing = 2;
  std::vector<double> baseline;  // the quantity's unit
  double sign = 1;               // signal = sign * value: lines upward
};

double doppler_sigma(const Settings& s, double nu) {
  return spectrum::sigma_of_hwhm(spectrum::doppler_hwhm(nu, s.temperature, s.mass));
}

// The Lorentz half-width that gives a Voigt profile of half-width hw with Doppler
// half-width d, from the estimate hw = 0.5346 g + sqrt(0.2166 g^2 + d^2) of Olivero and
// Longbothum (spectrum/profile.h) solved for g; a tenth of d when hw <= d.
double lorentz_start(double hw, double d) {
  if (!(hw > d)) return 0.1 * d;
  const double a = 0.5346 * 0.5346 - 0.2166, b = -2 * 0.5346 * hw, c = hw * hw - d * d;
  return std::max(0.1 * d, (-b - std::sqrt(b * b - 4 * a * c)) / (2 * a));
}

// The model start of a group from its seeds.
GroupModel start_model(const Context& cx, const Plan& plan, spectrum::FaddeevaFunction w) {
  const Settings& s = cx.s;
  GroupModel g;
  g.quantity = s.quantity;
  g.shape = s.profile;
  g.nu_lo = cx.m.nu[plan.lo];
  g.nu_hi = cx.m.nu[plan.hi];
  const double b_lo = cx.baseline[plan.lo], b_hi = cx.baseline[plan.hi];
  g.b0 = 0.5 * (b_lo + b_hi);
  g.b1 = 0.5 * (b_hi - b_lo);
  const double middle = 0.5 * (plan.seeds.front().centre + plan.seeds.back().centre);
  if (s.profile == Shape::voigt) g.sigma = doppler_sigma(s, middle);
  if (s.profile == Shape::gauss) {
    g.sigma = std::numeric_limits<double>::max();
    for (const Seed& d : plan.seeds) g.sigma = std::min(g.sigma, spectrum::sigma_of_hwhm(d.hwhm));
  }
  for (const Seed& d : plan.seeds) {
    LineParameters l;
    l.centre = d.centre;
    if (s.profile == Shape::lorentz) l.gamma = d.hwhm;
    if (s.profile == Shape::voigt)
      l.gamma = lorentz_start(d.hwhm, spectrum::doppler_hwhm(d.centre, s.temperature, s.mass));
    const double peak = shape_value(g.shape, 0, g.sigma, l.gamma, w);
    double depth = d.height;  // in tau for a transmittance
    const double b = cx.baseline[d.index];
    if (s.quantity == Quantity::transmittance && b > 0)
      depth = -std::log(std::clamp(1 - d.height / b, 1e-3, 1.0 - 1e-12));
    l.area = depth / peak;
    g.lines.push_back(l);
  }
  return g;
}

// A fraction of the noise as an optical depth (or additive value) of group g.
double in_lines_unit(const Context& cx, const GroupModel& g, double fraction) {
  const double scale = cx.s.quantity == Quantity::transmittance ? std::fabs(g.b0) : 1;
  return fraction * cx.noise / std::max(scale, 1e-300);
}

// The level below which a line's contribution is left out: a twentieth of the noise.
double negligible(const Context& cx, const GroupModel& g) {
  return in_lines_unit(cx, g, kNegligible);
}

bool areas_positive(const GroupModel& g) {
  for (const LineParameters& l : g.lines)
    if (!(l.area > 0)) return false;
  return true;
}

bool any_at_edge(const GroupSolution& f) {
  return std::find(f.at_edge.begin(), f.at_edge.end(), true) != f.at_edge.end();
}

// The fit of `fit`'s lines and one more at `place`, its start as high as the smoothed
// residual there (`rise`, in the lines' direction); a solution of no points when the fit
// is refused: not converged, an area not positive, a centre out of the window, two lines
// on one place, the new line within a saturated line's dip (see fit_plan) or lower than a
// detected line must be, or a gain in the residual sum of squares below min_snr^2 residual
// variances.
GroupSolution try_shoulder(const Context& cx, const GroupSolution& fit, double place, double rise,
                           std::size_t near, const double* nu, const double* y, std::size_t n,
                           spectrum::FaddeevaFunction w) {
  const Settings& s = cx.s;
  GroupModel trial = fit.model;
  LineParameters l;
  l.centre = place;
  if (near < trial.lines.size()) {
    // The neighbour's fit took in both lines: a third of its area to the new line, the rest
    // moved away so that the two keep its centre, and the widths as the pair would have
    // them (Voigt: Doppler's; Gauss: the pair's second moment, 2/9 of their spacing squared
    // less, when the neighbour was alone).
    LineParameters& o = trial.lines[near];
    l.area = o.area / 3;
    l.gamma = o.gamma;
    o.area -= l.area;
    o.centre += 0.5 * (o.centre - place);
    const double d = o.centre - place;
    if (trial.shape == Shape::voigt) trial.sigma = doppler_sigma(s, place);
    if (trial.shape == Shape::gauss && trial.lines.size() == 1)
      trial.sigma = std::sqrt(
          std::max(trial.sigma * trial.sigma - 2.0 / 9 * d * d, 0.25 * trial.sigma * trial.sigma));
  } else {
    for (const LineParameters& o : trial.lines)
      l.gamma += o.gamma / static_cast<double>(trial.lines.size());
    double depth = rise;
    if (s.quantity == Quantity::transmittance) {
      const double b = trial.b0 + trial.b1 * trial.t_of(place);
      depth = b > 0 ? rise / b : 0;
    }
    l.area = depth / shape_value(trial.shape, 0, trial.sigma, l.gamma, w);
  }
  trial.lines.push_back(l);
  GroupSolution f = fit_group(trial, nu, y, n, nullptr, w, kTrialIterations);
  const GroupSolution refused;
  if (!f.converged || !areas_positive(f.model) || any_at_edge(f) || n <= f.parameters)
    return refused;
  const GroupModel& g = f.model;
  for (std::size_t a = 0; a < g.lines.size(); ++a)
    for (std::size_t b = a + 1; b < g.lines.size(); ++b) {
      const double hw = spectrum::hwhm(g.shape, spectrum::Width{g.sigma, g.lines[a].gamma});
      if (std::fabs(g.lines[a].centre - g.lines[b].centre) < kSamePlace * hw) return refused;
    }
  const LineParameters& added = g.lines.back();
  if (s.quantity == Quantity::transmittance)
    for (std::size_t k = 0; k + 1 < g.lines.size(); ++k) {
      const LineParameters& o = g.lines[k];
      if (model_value(g, o.centre, 0, w) < s.saturation * (g.b0 + g.b1 * g.t_of(o.centre)) &&
          std::fabs(added.centre - o.centre) < line_reach(g, o, std::log(2.0)))
        return refused;  // it went into a saturated line's dip
    }
  double height = added.area * shape_value(g.shape, 0, g.sigma, added.gamma, w);
  if (s.quantity == Quantity::transmittance)
    height = -std::expm1(-height) * (g.b0 + g.b1 * g.t_of(added.centre));
  if (!(height > s.min_snr * cx.noise)) return refused;
  const double variance = f.rss / static_cast<double>(n - f.parameters);
  if (!(fit.rss - f.rss > s.min_snr * s.min_snr * variance)) return refused;
  return f;
}

// Fits a plan's group: its seeds, lines of no positive area dropped, shoulders added.
Outcome fit_plan(const Context& cx, const Plan& plan, spectrum::FaddeevaFunction w) {
  const Settings& s = cx.s;
  const double* nu = cx.m.nu.data() + plan.lo;
  const double* y = cx.m.value.data() + plan.lo;
  const std::size_t n = plan.hi - plan.lo + 1;
  Outcome out;
  GroupModel model = start_model(cx, plan, w);
  for (;;) {
    out.fit = fit_group(model, nu, y, n, nullptr, w);
    GroupModel kept = out.fit.model;
    kept.lines.clear();
    for (const LineParameters& l : out.fit.model.lines)
      if (l.area > 0) kept.lines.push_back(l);
    if (kept.lines.empty()) return out;
    if (kept.lines.size() == out.fit.model.lines.size()) break;
    model = kept;
  }
  out.empty = false;
  out.shoulder.assign(out.fit.model.lines.size(), false);
  for (int added = 0; added < s.max_shoulders && out.fit.converged; ++added) {
    // The residual in the lines' direction, smoothed as detection smooths.
    std::vector<double> r(n);
    for (std::size_t i = 0; i < n; ++i)
      r[i] = cx.sign * (y[i] - model_value(out.fit.model, nu[i], 0, w));
    const std::vector<Segment> whole = {Segment{0, n - 1}};
    const std::vector<double> rs = smoothed(r, whole, cx.smoothing);
    const std::size_t h = static_cast<std::size_t>(cx.smoothing);
    if (n <= 2 * h + 1) break;
    // In the dip of a saturated line the residual tells of the instrument (an apparatus
    // function acts on the transmittance, not on the optical depth) more than of lines:
    // no line is sought where a saturated line alone would take more than half the light.
    const GroupModel& g = out.fit.model;
    std::vector<std::pair<double, double>> cores;
    if (s.quantity == Quantity::transmittance)
      for (const LineParameters& l : g.lines)
        if (model_value(g, l.centre, 0, w) < s.saturation * (g.b0 + g.b1 * g.t_of(l.centre))) {
          const double reach = line_reach(g, l, std::log(2.0));
          cores.push_back({l.centre - reach, l.centre + reach});
        }
    auto in_core = [&](double x) {
      for (const auto& c : cores)
        if (x > c.first && x < c.second) return true;
      return false;
    };
    std::size_t at = n;
    for (std::size_t i = h; i + h < n; ++i)
      if (!in_core(nu[i]) && (at == n || rs[i] > rs[at])) at = i;
    if (at == n || !(rs[at] > kShoulderTrial * s.min_snr * cx.noise)) break;
    // A line seen only as a shoulder pulls its neighbour's fit towards it, and the residual
    // peaks on either side of the neighbour: the line is tried there, and when that fit is
    // refused, at its mirror image about the neighbour.
    std::vector<double> places = {nu[at]};
    std::size_t near = 0;
    const std::vector<LineParameters>& lines = out.fit.model.lines;
    for (std::size_t k = 1; k < lines.size(); ++k)
      if (std::fabs(lines[k].centre - nu[at]) < std::fabs(lines[near].centre - nu[at])) near = k;
    const double near_hw = spectrum::hwhm(out.fit.model.shape,
                                          spectrum::Width{out.fit.model.sigma, lines[near].gamma});
    const double mirror = 2 * lines[near].centre - nu[at];
    if (std::fabs(nu[at] - lines[near].centre) < 3 * near_hw) {
      if (mirror > nu[0] && mirror < nu[n - 1] && !in_core(mirror)) places.push_back(mirror);
    } else {
      near = lines.size();  // no neighbour to share with
    }
    bool found = false;
    GroupSolution best;
    for (double place : places) {
      GroupSolution f = try_shoulder(cx, out.fit, place, rs[at], near, nu, y, n, w);
      if (f.points > 0) {
        best = std::move(f);
        found = true;
        break;
      }
    }
    if (!found) break;
    out.fit = std::move(best);
    out.shoulder.push_back(true);
  }
  return out;
}

// The optical depth (or additive value) of the lines of other groups at the points of
// group g's window, from the first fits (groups farther than `reach` left out); empty when
// it nowhere exceeds kWingLimit sigma.
std::vector<double> wings_on(const Context& cx, const std::vector<Plan>& plans,
                             const std::vector<Outcome>& first, std::size_t g, double reach,
                             spectrum::FaddeevaFunction w) {
  const Plan& p = plans[g];
  const std::size_t n = p.hi - p.lo + 1;
  std::vector<double> bg(n, 0.0);
  const double lo = cx.m.nu[p.lo], hi = cx.m.nu[p.hi];
  bool any = false;
  auto add = [&](std::size_t other) {
    const Outcome& o = first[other];
    if (o.empty) return;
    const GroupModel& gm = o.fit.model;
    const double level = negligible(cx, gm);
    for (const LineParameters& l : gm.lines) {
      const double r = line_reach(gm, l, level);
      if (l.centre + r < lo || l.centre - r > hi) continue;
      any = true;
      for (std::size_t i = 0; i < n; ++i)
        bg[i] += l.area * shape_value(gm.shape, cx.m.nu[p.lo + i] - l.centre, gm.sigma, l.gamma, w);
    }
  };
  for (std::size_t k = g; k-- > 0 && lo - cx.m.nu[plans[k].hi] < reach;) add(k);
  for (std::size_t k = g + 1; k < plans.size() && cx.m.nu[plans[k].lo] - hi < reach; ++k) add(k);
  if (!any) return {};
  const Outcome& own = first[g];
  double largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double effect = std::fabs(bg[i]);
    if (cx.s.quantity == Quantity::transmittance)
      effect *= std::fabs(own.fit.model.b0) + std::fabs(own.fit.model.b1);
    largest = std::max(largest, effect);
  }
  if (!(largest > kWingLimit * cx.noise)) return {};
  return bg;
}

// The groups of the seeds (ascending) of one segment: chains of overlapping windows,
// cut at their widest spacing while longer than kMaxGroupLines.
void plan_chain(const Context& cx, const Segment& seg, std::vector<Seed> chain,
                std::vector<Plan>& plans) {
  if (chain.size() > kMaxGroupLines) {
    std::size_t cut = 1;
    for (std::size_t k = 1; k < chain.size(); ++k)
      if (chain[k].centre - chain[k - 1].centre > chain[cut].centre - chain[cut - 1].centre)
        cut = k;
    const auto mid = chain.begin() + static_cast<std::ptrdiff_t>(cut);
    plan_chain(cx, seg, std::vector<Seed>(chain.begin(), mid), plans);
    plan_chain(cx, seg, std::vector<Seed>(mid, chain.end()), plans);
    return;
  }
  const std::vector<double>& nu = cx.m.nu;
  double lo_nu = chain.front().centre, hi_nu = chain.back().centre;
  for (const Seed& d : chain) {
    lo_nu = std::min(lo_nu, d.centre - d.half);
    hi_nu = std::max(hi_nu, d.centre + d.half);
  }
  Plan p;
  p.clipped = lo_nu < nu[seg.first] || hi_nu > nu[seg.last];
  const auto b = nu.begin();
  p.lo = std::max<std::size_t>(seg.first,
                               static_cast<std::size_t>(std::lower_bound(b, nu.end(), lo_nu) - b));
  p.hi = std::min<std::size_t>(
      seg.last, static_cast<std::size_t>(std::upper_bound(b, nu.end(), hi_nu) - b) - 1);
  p.seeds = std::move(chain);
  plans.push_back(std::move(p));
}

// The optical depth (or additive value) of every fitted line at every point, each line
// within the reach where it exceeds a twentieth of the noise.
std::vector<double> lines_tau(const std::vector<Group>& groups, const Measured& m, double noise) {
  std::vector<double> tau(m.nu.size(), 0.0);
  for (const Group& g : groups) {
    const GroupModel& gm = g.model;
    const double scale = gm.quantity == Quantity::transmittance ? std::fabs(gm.b0) : 1;
    const double level = kNegligible * noise / std::max(scale, 1e-300);
    for (const LineParameters& l : gm.lines) {
      const double reach = line_reach(gm, l, level);
      const auto lo = std::lower_bound(m.nu.begin(), m.nu.end(), l.centre - reach);
      const auto hi = std::upper_bound(m.nu.begin(), m.nu.end(), l.centre + reach);
      for (auto it = lo; it < hi; ++it)
        tau[static_cast<std::size_t>(it - m.nu.begin())] +=
            l.area * shape_value(gm.shape, *it - l.centre, gm.sigma, l.gamma, &::w_of_z);
    }
  }
  return tau;
}

}  // namespace

std::string settings_fault(const Settings& s, const SettingNames& names) {
  auto need = [](bool ok, const char* name, const char* what) {
    return ok ? std::string() : std::string(name) + " " + what;
  };
  std::string f;
  if (f.empty())
    f = need(finite(s.temperature) && s.temperature > 0, names.temperature,
             "must be a positive temperature in K");
  if (f.empty()) f = need(finite(s.mass) && s.mass > 0, names.mass, "must be a positive mass in u");
  if (f.empty()) f = need(finite(s.min_snr) && s.min_snr > 0, names.min_snr, "must be positive");
  if (f.empty() && s.range_given)
    f = need(finite(s.from) && finite(s.to) && s.from < s.to, names.range,
             "must be FROM:TO with FROM < TO");
  if (f.empty())
    f = need(finite(s.min_separation) && s.min_separation >= 0, names.min_separation,
             "must be 0 or more");
  if (f.empty()) f = need(finite(s.window) && s.window > 0, names.window, "must be positive");
  if (f.empty())
    f = need(finite(s.baseline_window) && s.baseline_window >= 0, names.baseline_window,
             "must be 0 (the default) or more");
  if (f.empty())
    f = need(finite(s.noise) && s.noise >= 0, names.noise, "must be 0 (estimated) or more");
  if (f.empty()) f = need(s.max_shoulders >= 0, names.max_shoulders, "must be 0 or more");
  if (f.empty())
    f = need(finite(s.saturation) && s.saturation > 0 && s.saturation < 1, names.saturation,
             "must lie between 0 and 1");
  return f;
}

std::string flags_text(unsigned flags) {
  static const char* const kNames[] = {"blend", "shoulder", "saturated", "not-converged", "edge"};
  std::string out;
  for (unsigned bit = 0; bit < 5; ++bit)
    if (flags & (1u << bit)) {
      if (!out.empty()) out += '|';
      out += kNames[bit];
    }
  return out;
}

PeakList find_peaks(const Measured& m, const Settings& s, const Execution& how,
                    const SettingNames& names) {
  const std::string fault = settings_fault(s, names);
  if (!fault.empty()) throw Fatal(fault);
  if (m.nu.size() < kMinPoints || m.nu.size() != m.value.size())
    throw Fatal("the spectrum has fewer than " + std::to_string(kMinPoints) + " points");
  PeakList out;
  out.segments = segments_of(m.nu);
  std::vector<double> steps;
  for (std::size_t i = 1; i < m.nu.size(); ++i) steps.push_back(m.nu[i] - m.nu[i - 1]);
  Context cx(m, s);
  cx.step = median_of(steps);
  cx.sign = s.quantity == Quantity::transmittance ? -1 : 1;
  out.noise_estimated = !(s.noise > 0);
  cx.noise = out.noise_estimated ? noise_sigma(m.value, out.segments) : s.noise;
  if (!(cx.noise > 0))
    throw Fatal(std::string("the noise of the spectrum comes out 0 (a computed spectrum?): give ") +
                "its sigma with " + names.noise);
  out.noise = cx.noise;

  std::vector<double> signal(m.value.size());
  for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = cx.sign * m.value[i];
  const double from = s.range_given ? s.from : m.nu.front();
  const double to = s.range_given ? s.to : m.nu.back();
  const double doppler = spectrum::doppler_hwhm(0.5 * (from + to), s.temperature, s.mass);

  // Detection, again with the lines' own width when they are much wider than Doppler's.
  std::vector<Candidate> found;
  double fwhm = 2 * doppler;
  std::vector<double> smooth;
  for (int pass = 0; pass < 2; ++pass) {
    cx.smoothing = static_cast<int>(std::lround(std::clamp(0.5 * fwhm / cx.step, 2.0, 25.0)));
    smooth = smoothed(signal, out.segments, cx.smoothing);
    Detection d;
    d.threshold = s.min_snr * cx.noise;
    d.window = static_cast<std::size_t>(std::clamp(std::ceil(kBaseWindowFwhm * fwhm / cx.step), 2.0,
                                                   static_cast<double>(m.nu.size())));
    d.min_separation = s.min_separation;
    d.from = from;
    d.to = to;
    found = detect(m.nu, smooth, out.segments, d);
    std::vector<double> widths;
    for (const Candidate& c : found)
      if (c.prominence > kWideProminence * cx.noise && c.hwhm > 0) widths.push_back(2 * c.hwhm);
    if (pass == 1 || widths.size() < 3 || !(median_of(widths) > kWidthRatio * fwhm)) break;
    fwhm = median_of(widths);
  }
  out.expected_fwhm = fwhm;
  out.smoothing = cx.smoothing;
  out.detected = found.size();

  // Seeds and their windows' half-widths.
  const double floor_hw = std::max(s.profile == Shape::lorentz ? 0.5 * doppler : doppler, cx.step);
  std::vector<Seed> seeds;
  for (const Candidate& c : found) {
    Seed d;
    d.centre = c.nu;
    d.hwhm = std::max(c.hwhm, floor_hw);
    d.half = std::max(s.window * d.hwhm, kMinWindowPoints * cx.step);
    d.index = c.index;
    seeds.push_back(d);
  }

  // The baseline: straight lines through the points outside every line's window.
  out.baseline_window = s.baseline_window > 0 ? s.baseline_window : kBaselineFwhm * fwhm;
  {
    std::vector<bool> free(m.nu.size(), true);
    for (const Seed& d : seeds) {
      const auto b = m.nu.begin();
      const auto lo = std::lower_bound(b, m.nu.end(), d.centre - d.half);
      const auto hi = std::upper_bound(b, m.nu.end(), d.centre + d.half);
      for (auto it = lo; it < hi; ++it) free[static_cast<std::size_t>(it - b)] = false;
    }
    cx.baseline = running_line(m.nu, m.value, out.segments, free, 0.5 * out.baseline_window);
  }
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    Seed& d = seeds[k];
    d.height = std::max(smooth[d.index] - cx.sign * cx.baseline[d.index], 0.0);
    if (!(d.height > 0)) d.height = found[k].prominence;
    // A transmittance dip is wider at half depth than its optical depth at half maximum:
    // for a Gaussian tau0 exp(-ln2 (x/hw)^2), half the depth, T/B = (1 + r)/2 with
    // r = exp(-tau0), lies at x = hw sqrt(log2(tau0 / tau_h)), tau_h = -ln((1 + r)/2).
    const double b = cx.baseline[d.index];
    if (s.quantity == Quantity::transmittance && b > 0) {
      const double r = std::clamp(1 - d.height / b, 1e-3, 1.0 - 1e-9);
      const double tau0 = -std::log(r), tau_h = -std::log(0.5 * (1 + r));
      d.hwhm = std::max(d.hwhm / std::sqrt(std::log2(tau0 / tau_h)), floor_hw);
      d.half = std::max(s.window * d.hwhm, kMinWindowPoints * cx.step);
    }
  }

  // Groups: chains of overlapping windows within a segment.
  std::vector<Plan> plans;
  {
    std::size_t k = 0;
    for (const Segment& seg : out.segments) {
      while (k < seeds.size() && seeds[k].index < seg.first) ++k;
      std::vector<Seed> chain;
      double reach = 0;  // the end of the chain's windows
      for (; k < seeds.size() && seeds[k].index <= seg.last; ++k) {
        if (!chain.empty() && seeds[k].centre - seeds[k].half >= reach) {
          plan_chain(cx, seg, std::move(chain), plans);
          chain.clear();
        }
        reach = chain.empty() ? seeds[k].centre + seeds[k].half
                              : std::max(reach, seeds[k].centre + seeds[k].half);
        chain.push_back(seeds[k]);
      }
      if (!chain.empty()) plan_chain(cx, seg, std::move(chain), plans);
    }
  }

  // The fits, then the refits of groups that their neighbours' wings reach.
  std::unique_ptr<spectrum::VoigtCopies> own;
  const spectrum::VoigtCopies* copies = how.voigt_copies;
  if (copies == nullptr) {
    own = std::make_unique<spectrum::VoigtCopies>(std::max(1, how.workers));
    copies = own.get();
  }
  const GroupLoop loop = how.loop ? how.loop : [](std::size_t count, const GroupBody& body) {
    for (std::size_t i = 0; i < count; ++i) body(i, 0);
  };
  std::mutex progress_mutex;
  std::size_t done = 0;
  const std::size_t total = 2 * plans.size();
  auto tick = [&] {
    if (!how.progress) return;
    std::lock_guard<std::mutex> lock(progress_mutex);
    how.progress(++done, total);
  };
  std::vector<Outcome> first(plans.size());
  loop(plans.size(), [&](std::size_t g, int worker) {
    first[g] = fit_plan(cx, plans[g], copies->faddeeva_of_worker(worker));
    tick();
  });
  double reach = 0;  // the farthest any line's wing reaches
  for (const Outcome& o : first)
    if (!o.empty)
      for (const LineParameters& l : o.fit.model.lines)
        reach = std::max(reach, line_reach(o.fit.model, l, negligible(cx, o.fit.model)));
  std::vector<Outcome> outcomes(plans.size());
  loop(plans.size(), [&](std::size_t g, int worker) {
    outcomes[g] = first[g];
    if (!first[g].empty) {
      const spectrum::FaddeevaFunction w = copies->faddeeva_of_worker(worker);
      const std::vector<double> bg = wings_on(cx, plans, first, g, reach, w);
      if (!bg.empty()) {
        const Plan& p = plans[g];
        const GroupSolution f = fit_group(first[g].fit.model, m.nu.data() + p.lo,
                                          m.value.data() + p.lo, p.hi - p.lo + 1, bg.data(), w);
        if (areas_positive(f.model)) outcomes[g].fit = f;
      }
    }
    tick();
  });

  // The lines.
  const double ln2 = std::log(2.0);
  const double to_hwhm = std::sqrt(2 * ln2);
  for (std::size_t g = 0; g < plans.size(); ++g) {
    const Outcome& o = outcomes[g];
    if (o.empty) continue;
    const GroupSolution& f = o.fit;
    const GroupModel& gm = f.model;
    const std::size_t p = f.parameters;
    const bool cov = !f.covariance.empty();
    auto c = [&](std::size_t a, std::size_t b) { return cov ? f.covariance[a * p + b] : kNaN; };
    std::vector<std::size_t> order(gm.lines.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return gm.lines[a].centre < gm.lines[b].centre;
    });
    Group group;
    group.first = plans[g].lo;
    group.last = plans[g].hi;
    group.model = gm;
    group.rms = std::sqrt(f.rss / static_cast<double>(f.points));
    group.iterations = f.iterations;
    group.converged = f.converged;
    group.first_line = out.lines.size();
    const int js = sigma_parameter(gm.shape);
    for (std::size_t k : order) {
      const LineParameters& l = gm.lines[k];
      if (s.range_given && !(l.centre >= s.from && l.centre <= s.to)) continue;
      const std::size_t j = line_parameter(gm.shape, k);
      Line line;
      line.group = out.groups.size();
      line.centre = l.centre;
      line.sigma_centre = std::sqrt(c(j, j));
      line.area = l.area;
      line.sigma_area = std::sqrt(c(j + 1, j + 1));
      if (js >= 0) {
        line.gauss_hwhm = gm.sigma * to_hwhm;
        line.sigma_gauss_hwhm = std::sqrt(c(2, 2)) * to_hwhm;
      }
      if (gm.shape != Shape::gauss) {
        line.lorentz_hwhm = l.gamma;
        line.sigma_lorentz_hwhm = std::sqrt(c(j + 2, j + 2));
      }
      // The height A P(0) and its variance g^T C g over (area, sigma, gamma).
      const ShapeTerms peak = shape_terms(gm.shape, 0, gm.sigma, l.gamma, &::w_of_z);
      line.height = l.area * peak.value;
      std::vector<std::pair<std::size_t, double>> grad = {{j + 1, peak.value}};
      if (js >= 0) grad.push_back({static_cast<std::size_t>(js), l.area * peak.d_sigma});
      if (gm.shape != Shape::gauss) grad.push_back({j + 2, l.area * peak.d_gamma});
      double var = 0;
      for (const auto& a : grad)
        for (const auto& b : grad) var += a.second * c(a.first, b.first) * b.second;
      line.sigma_height = std::sqrt(var);
      const double base = gm.b0 + gm.b1 * gm.t_of(l.centre);
      const bool transmittance = s.quantity == Quantity::transmittance;
      line.snr = (transmittance ? base * -std::expm1(-line.height) : line.height) / cx.noise;
      const double hw = spectrum::hwhm(gm.shape, spectrum::Width{gm.sigma, l.gamma});
      for (std::size_t q = 0; q < gm.lines.size(); ++q) {
        if (q == k) continue;
        const double hq = spectrum::hwhm(gm.shape, spectrum::Width{gm.sigma, gm.lines[q].gamma});
        if (std::fabs(gm.lines[q].centre - l.centre) < kBlendSpacing * (hw + hq))
          line.flags |= kBlend;
      }
      if (o.shoulder[k]) line.flags |= kShoulder;
      if (transmittance) {
        bool low = model_value(gm, l.centre) < s.saturation * base;
        const double core = std::max(hw, cx.step);
        for (std::size_t i = plans[g].lo; i <= plans[g].hi && !low; ++i)
          low = std::fabs(m.nu[i] - l.centre) <= core && m.value[i] < s.saturation * base;
        if (low) line.flags |= kSaturated;
      }
      if (!f.converged || !cov || f.at_edge[k]) line.flags |= kNotConverged;
      if (plans[g].clipped) line.flags |= kEdge;
      out.lines.push_back(line);
    }
    group.lines = out.lines.size() - group.first_line;
    if (group.lines > 0) out.groups.push_back(std::move(group));
  }
  // The baseline again, through the points outside every group's window, each freed of
  // the fitted lines' wings there (divided by exp(-tau) for a transmittance, where tau
  // stays below 1, so that the noise is not blown up).
  {
    const std::vector<double> tau = lines_tau(out.groups, m, cx.noise);
    std::vector<bool> free(m.nu.size(), true);
    std::vector<double> freed(m.nu.size());
    for (std::size_t i = 0; i < free.size(); ++i) {
      const bool transmittance = s.quantity == Quantity::transmittance;
      freed[i] = transmittance ? m.value[i] * std::exp(tau[i]) : m.value[i] - tau[i];
      free[i] = !transmittance || tau[i] < 1;
    }
    for (const Group& g : out.groups)
      for (std::size_t i = g.first; i <= g.last; ++i) free[i] = false;
    out.baseline = running_line(m.nu, freed, out.segments, free, 0.5 * out.baseline_window);
  }
  return out;
}

std::vector<double> fitted_curve(const PeakList& peaks, const Measured& m) {
  std::vector<double> base = peaks.baseline;
  const std::vector<double> tau = lines_tau(peaks.groups, m, peaks.noise);
  const Quantity q = peaks.groups.empty() ? Quantity::absorbance : peaks.groups[0].model.quantity;
  for (const Group& g : peaks.groups)
    for (std::size_t i = g.first; i <= g.last; ++i)
      base[i] = g.model.b0 + g.model.b1 * g.model.t_of(m.nu[i]);
  for (std::size_t i = 0; i < base.size(); ++i)
    base[i] = q == Quantity::transmittance ? base[i] * std::exp(-tau[i]) : base[i] + tau[i];
  return base;
}

}  // namespace peaks
