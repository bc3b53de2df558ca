// Segments, noise, smoothing and baseline, each in a pass or two over the points.
#include "peaks/noise.h"

#include <algorithm>
#include <cmath>

namespace peaks {

namespace {

// The median of v (the upper one of an even count); v is reordered.
double median_of(std::vector<double>& v) {
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

}  // namespace

std::vector<Segment> segments_of(const std::vector<double>& nu) {
  std::vector<double> steps(nu.size() - 1);
  for (std::size_t i = 1; i < nu.size(); ++i) steps[i - 1] = nu[i] - nu[i - 1];
  std::vector<double> sorted = steps;
  const double limit = kGapFactor * median_of(sorted);
  std::vector<Segment> out;
  Segment s;
  for (std::size_t i = 1; i < nu.size(); ++i)
    if (steps[i - 1] > limit) {
      s.last = i - 1;
      out.push_back(s);
      s.first = i;
    }
  s.last = nu.size() - 1;
  out.push_back(s);
  return out;
}

double noise_sigma(const std::vector<double>& y, const std::vector<Segment>& segments) {
  std::vector<double> d;
  for (const Segment& s : segments)
    for (std::size_t i = s.first + 1; i + 1 <= s.last; ++i)
      d.push_back(y[i - 1] - 2 * y[i] + y[i + 1]);
  if (d.empty()) return 0;
  std::vector<double> work = d;
  const double centre = median_of(work);
  for (std::size_t i = 0; i < d.size(); ++i) work[i] = std::fabs(d[i] - centre);
  const double kMadOfUnitNormal = 0.67448975019608174;  // Phi^-1(3/4)
  return median_of(work) / (kMadOfUnitNormal * std::sqrt(6.0));
}

double smoothing_noise_gain(int m) {
  const double x = m;
  return std::sqrt(3 * (3 * x * x + 3 * x - 1) / ((2 * x - 1) * (2 * x + 1) * (2 * x + 3)));
}

std::vector<double> smoothed(const std::vector<double>& y, const std::vector<Segment>& segments,
                             int m) {
  std::vector<double> out = y;
  for (const Segment& s : segments) {
    if (s.size() < 3) continue;
    const int h = std::min<int>(m, static_cast<int>((s.size() - 1) / 2));
    // Least-squares parabola a + b j + c j^2 over j = -h..h: with S_k = sum of j^k (odd
    // sums vanish), its value at offset t weighs y_j by
    //   (S4 - S2 j^2) / D + t j / S2 + t^2 (S0 j^2 - S2) / D,  D = S0 S4 - S2^2.
    double s0 = 0, s2 = 0, s4 = 0;
    for (int j = -h; j <= h; ++j) {
      s0 += 1;
      s2 += j * j;
      s4 += static_cast<double>(j) * j * j * j;
    }
    const double det = s0 * s4 - s2 * s2;
    auto value_at = [&](std::size_t centre, double t) {
      double sum = 0;
      for (int j = -h; j <= h; ++j) {
        const double jj = static_cast<double>(j) * j;
        const double w = (s4 - s2 * jj) / det + t * j / s2 + t * t * (s0 * jj - s2) / det;
        sum += w * y[static_cast<std::size_t>(static_cast<long>(centre) + j)];
      }
      return sum;
    };
    const std::size_t hh = static_cast<std::size_t>(h);
    for (std::size_t i = s.first; i <= s.last; ++i) {
      std::size_t centre = std::clamp(i, s.first + hh, s.last - hh);
      out[i] = value_at(centre, static_cast<double>(i) - static_cast<double>(centre));
    }
  }
  return out;
}

std::vector<double> running_line(const std::vector<double>& nu, const std::vector<double>& y,
                                 const std::vector<Segment>& segments,
                                 const std::vector<bool>& free, double half_width) {
  std::vector<double> out(y.size());
  for (const Segment& g : segments) {
    std::size_t count = 0;
    for (std::size_t i = g.first; i <= g.last; ++i) count += free[i] ? 1 : 0;
    const bool all = count < kMinFree;
    const double span = nu[g.last] - nu[g.first];
    // The fitted line's value at nu[k]: sums centred on it, so that they hold no more
    // than the window's own range. The window grows until it holds free points on both
    // sides of the point (or at it); only where lines run up to a segment's end does the
    // line reach beyond its points, by a quarter of their span at most, their mean
    // standing for it farther out.
    auto line_at = [&](std::size_t k) {
      for (double h = half_width;; h *= 2) {
        const auto lo = std::lower_bound(nu.begin() + static_cast<std::ptrdiff_t>(g.first),
                                         nu.begin() + static_cast<std::ptrdiff_t>(k), nu[k] - h);
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        double x_lo = HUGE_VAL, x_hi = -HUGE_VAL;
        for (auto it = lo; it != nu.end() && *it <= nu[k] + h; ++it) {
          const std::size_t i = static_cast<std::size_t>(it - nu.begin());
          if (i > g.last) break;
          if (!all && !free[i]) continue;
          const double x = nu[i] - nu[k];
          n += 1;
          sx += x;
          sy += y[i];
          sxx += x * x;
          sxy += x * y[i];
          x_lo = std::min(x_lo, x);
          x_hi = std::max(x_hi, x);
        }
        const bool around = x_lo <= 0 && x_hi >= 0;  // free points on both sides, or at it
        if ((n >= static_cast<double>(kMinFree) && around) || h > span || (all && n >= 1)) {
          const double det = n * sxx - sx * sx, reach = 0.25 * (x_hi - x_lo);
          const bool near = x_lo <= reach && x_hi >= -reach;
          // The value at x = 0: (sy sxx - sx sxy) / det.
          return near && det > 0 ? (sy * sxx - sx * sxy) / det : sy / n;
        }
      }
    };
    // Knots a quarter of a window apart (in points, at the segment's mean step).
    const double per_knot =
        0.25 * half_width * static_cast<double>(g.size()) / std::max(span, 1e-300);
    const std::size_t knot_step =
        static_cast<std::size_t>(std::clamp(per_knot, 1.0, static_cast<double>(g.size())));
    std::size_t prev = g.first;
    double prev_value = line_at(prev);
    out[prev] = prev_value;
    while (prev < g.last) {
      const std::size_t next = std::min(g.last, prev + knot_step);
      const double next_value = line_at(next);
      for (std::size_t i = prev + 1; i <= next; ++i) {
        const double t = (nu[i] - nu[prev]) / (nu[next] - nu[prev]);
        out[i] = prev_value + t * (next_value - prev_value);
      }
      prev = next;
      prev_value = next_value;
    }
  }
  return out;
}

}  // namespace peaks
