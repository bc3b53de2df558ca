// Min/max decimation of a trace: each pixel column keeps the extremes of its samples
// (the reduction that keeps the shape of a line plot of many points per pixel; see
// Jugel et al., "M4: a visualization-oriented time series data aggregation", Proc. VLDB
// Endow. 7 (2014) 797, whose first and last points per column are left out here, since
// the page draws each column as a vertical stroke from min to max).
#include "serve/decimate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace serve {

TraceIndex index_trace(const std::vector<double>& value) {
  TraceIndex index;
  const std::size_t n = value.size(), blocks = (n + TraceIndex::kBlock - 1) / TraceIndex::kBlock;
  index.min.resize(blocks);
  index.max.resize(blocks);
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t b = k * TraceIndex::kBlock, e = std::min(n, b + TraceIndex::kBlock);
    const auto [lo, hi] = std::minmax_element(value.begin() + static_cast<std::ptrdiff_t>(b),
                                              value.begin() + static_cast<std::ptrdiff_t>(e));
    index.min[k] = *lo;
    index.max[k] = *hi;
  }
  return index;
}

Envelope decimate(const std::vector<double>& nu, const std::vector<double>& value, double from,
                  double to, int pixels, const TraceIndex* index) {
  if (!(from < to) || !std::isfinite(from) || !std::isfinite(to))
    throw std::invalid_argument("the range must run from a smaller to a larger wavenumber");
  if (pixels < 1) throw std::invalid_argument("the plot must be at least one pixel wide");
  Envelope e;
  const auto first = std::lower_bound(nu.begin(), nu.end(), from);
  const auto last = std::upper_bound(first, nu.end(), to);  // one past the range
  std::size_t b = static_cast<std::size_t>(first - nu.begin());
  std::size_t end = static_cast<std::size_t>(last - nu.begin());
  if (end - b <= 2 * static_cast<std::size_t>(pixels)) {
    e.raw = true;
    if (b > 0) --b;
    if (end < nu.size()) ++end;
    e.nu.assign(nu.begin() + static_cast<std::ptrdiff_t>(b),
                nu.begin() + static_cast<std::ptrdiff_t>(end));
    e.min.assign(value.begin() + static_cast<std::ptrdiff_t>(b),
                 value.begin() + static_cast<std::ptrdiff_t>(end));
    e.max = e.min;
    return e;
  }
  const double width = (to - from) / pixels;
  // Samples at `to` itself belong to the last column.
  const auto column_of = [&](std::size_t i) {
    return std::min(pixels - 1, static_cast<int>((nu[i] - from) / width));
  };
  int column = -1;  // of the last entry
  const auto add = [&](int c, double lo, double hi) {
    if (c != column) {
      column = c;
      e.nu.push_back(from + (c + 0.5) * width);
      e.min.push_back(lo);
      e.max.push_back(hi);
      return;
    }
    e.min.back() = std::min(e.min.back(), lo);
    e.max.back() = std::max(e.max.back(), hi);
  };
  const std::size_t block = TraceIndex::kBlock;
  for (std::size_t i = b; i < end;) {
    const int c = column_of(i);
    // A whole block of the index inside one column.
    if (index != nullptr && i % block == 0 && i + block <= end && column_of(i + block - 1) == c) {
      add(c, index->min[i / block], index->max[i / block]);
      i += block;
      continue;
    }
    add(c, value[i], value[i]);
    ++i;
  }
  return e;
}

}  // namespace serve
