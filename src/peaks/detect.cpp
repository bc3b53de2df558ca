// Local maxima, their local prominence and half-prominence width, and the minimum
// separation between them.
#include "peaks/detect.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

namespace peaks {

namespace {

// The wavenumber where the signal falls to `level` walking from point i in direction
// dir (-1 or +1) within `window` points and the segment; false when it never does.
bool crossing(const std::vector<double>& nu, const std::vector<double>& y, const Segment& s,
              std::size_t i, int dir, std::size_t window, double level, double& at) {
  std::size_t j = i;
  for (std::size_t k = 0; k < window; ++k) {
    if (dir < 0 ? j == s.first : j == s.last) return false;
    const std::size_t next = dir < 0 ? j - 1 : j + 1;
    if (y[next] < level) {
      const double t = (y[j] - level) / (y[j] - y[next]);
      at = nu[j] + t * (nu[next] - nu[j]);
      return true;
    }
    j = next;
  }
  return false;
}

// The lowest signal from point i in direction dir before it rises above y[i], within
// `window` points and the segment.
double base(const std::vector<double>& y, const Segment& s, std::size_t i, int dir,
            std::size_t window) {
  double low = y[i];
  std::size_t j = i;
  for (std::size_t k = 0; k < window; ++k) {
    if (dir < 0 ? j == s.first : j == s.last) break;
    j = dir < 0 ? j - 1 : j + 1;
    if (y[j] > y[i]) break;
    low = std::min(low, y[j]);
  }
  return low;
}

}  // namespace

std::vector<Candidate> detect(const std::vector<double>& nu, const std::vector<double>& signal,
                              const std::vector<Segment>& segments, const Detection& d) {
  const std::vector<double>& y = signal;
  std::vector<Candidate> found;
  for (const Segment& s : segments) {
    if (s.size() < 3) continue;
    for (std::size_t i = s.first + 1; i < s.last; ++i) {
      if (!(y[i] > y[i - 1] && y[i] >= y[i + 1])) continue;
      const double left = base(y, s, i, -1, d.window), right = base(y, s, i, +1, d.window);
      Candidate c;
      c.prominence = y[i] - std::max(left, right);
      if (!(c.prominence > d.threshold)) continue;
      c.index = i;
      c.top = y[i];
      // The vertex of the parabola through the three points (steps taken as equal).
      const double curve = y[i - 1] - 2 * y[i] + y[i + 1];
      const double shift = curve < 0 ? 0.5 * (y[i - 1] - y[i + 1]) / curve : 0;
      c.nu = nu[i] + shift * (shift > 0 ? nu[i + 1] - nu[i] : nu[i] - nu[i - 1]);
      if (!(c.nu >= d.from && c.nu <= d.to)) continue;
      const double level = y[i] - 0.5 * c.prominence;
      double lo = 0, hi = 0;
      const bool has_lo = crossing(nu, y, s, i, -1, d.window, level, lo);
      const bool has_hi = crossing(nu, y, s, i, +1, d.window, level, hi);
      c.hwhm = has_lo && has_hi ? 0.5 * (hi - lo) : has_lo ? c.nu - lo : has_hi ? hi - c.nu : 0;
      found.push_back(c);
    }
  }
  if (d.min_separation > 0 && found.size() > 1) {
    // The most prominent first (the earlier of equals), each kept unless a kept one lies
    // nearer than the separation.
    std::vector<std::size_t> order(found.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return found[a].prominence > found[b].prominence;
    });
    std::vector<bool> keep(found.size(), false);
    std::set<double> kept;  // wavenumbers kept
    for (std::size_t k : order) {
      const auto at = kept.lower_bound(found[k].nu);
      const bool near = (at != kept.end() && *at - found[k].nu < d.min_separation) ||
                        (at != kept.begin() && found[k].nu - *std::prev(at) < d.min_separation);
      if (near) continue;
      keep[k] = true;
      kept.insert(at, found[k].nu);
    }
    std::vector<Candidate> out;
    for (std::size_t k = 0; k < found.size(); ++k)
      if (keep[k]) out.push_back(found[k]);
    found.swap(out);
  }
  return found;
}

}  // namespace peaks
