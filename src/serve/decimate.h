// A measured spectrum reduced to what a plot of a given width in pixels can show.
#pragma once

#include <vector>

namespace serve {

// The part of a spectrum that a plot of `pixels` columns shows between two wavenumbers.
// Decimated (raw false): one entry per column that holds samples, at the column's centre
// (cm-1), with the smallest and the largest sample value of the column, so that every
// peak and every dip of the trace survives however many samples share a column. Raw
// (raw true): when the range holds at most 2 * pixels samples, the samples themselves
// (min = max = the value), with the nearest sample outside each end of the range, so that
// a line drawn through them reaches the plot's edges.
struct Envelope {
  bool raw = false;
  std::vector<double> nu;   // cm-1, ascending
  std::vector<double> min;  // value, the unit of the spectrum
  std::vector<double> max;
};

// The smallest and largest value of each block of kBlock consecutive samples of a trace
// (the last block may be shorter), made once per trace, so that decimation takes a block
// that falls inside one pixel column at once instead of sample by sample.
struct TraceIndex {
  static constexpr std::size_t kBlock = 64;
  std::vector<double> min, max;
};
TraceIndex index_trace(const std::vector<double>& value);

// nu must be strictly ascending and as long as value (spectrum::read_observed checks
// both); `index`, when given, must have been made from value. Requires from < to and
// pixels >= 1; throws std::invalid_argument otherwise. Cost: a binary search for the
// range and one pass over the samples inside it, or, with the index, over the blocks
// and the samples of the blocks that straddle two columns. The envelope is the same
// with or without the index.
Envelope decimate(const std::vector<double>& nu, const std::vector<double>& value, double from,
                  double to, int pixels, const TraceIndex* index = nullptr);

}  // namespace serve
