// The grid, the noise and the baseline of a measured spectrum, and the smoothing that
// detection looks through.
#pragma once

#include <cstddef>
#include <vector>

namespace peaks {

// The points first..last (inclusive) of a gap-free stretch of the grid.
struct Segment {
  std::size_t first = 0, last = 0;
  std::size_t size() const { return last - first + 1; }
};

// A step longer than kGapFactor times the median step is a gap.
constexpr double kGapFactor = 3;

// The gap-free segments of an ascending grid of at least two points, in order: a new
// segment starts after every step longer than kGapFactor times the median step.
std::vector<Segment> segments_of(const std::vector<double>& nu);

// The standard deviation of white noise on y, from the second differences
// d_i = y_(i-1) - 2 y_i + y_(i+1) within each segment: for independent noise of standard
// deviation s, d_i is normal with variance (1 + 4 + 1) s^2, and the median absolute
// deviation of a normal variable is Phi^-1(3/4) = 0.6744897502 times its standard
// deviation, so s = MAD(d) / (0.6744897502 sqrt 6) = 0.6052697 MAD(d). Smooth features
// (baseline, lines sampled finer than their width) add little to d, and lines on fewer
// than half of the points do not move the median (F. R. Hampel, J. Am. Stat. Assoc. 69
// (1974) 383, on the MAD); lines that change d on a small fraction f of the points raise
// the estimate by about 1.17 f. Noise correlated between neighbouring points (an
// interpolated or apodised spectrum) is underestimated. Returns 0 when no segment has
// three points.
double noise_sigma(const std::vector<double>& y, const std::vector<Segment>& segments);

// Savitzky-Golay smoothing within each segment: each point replaced by the value at it of
// the least-squares parabola through the 2 m + 1 points around it (A. Savitzky and M. J. E.
// Golay, Anal. Chem. 36 (1964) 1627); near a segment's ends, the parabola of its first or
// last 2 m + 1 points; m reduced to fit a shorter segment, a segment of fewer than 3
// points copied. A parabola over +-half the line's FWHM keeps a line's peak within 2 %
// and divides white noise by smoothing_noise_gain(m). Requires m >= 1.
std::vector<double> smoothed(const std::vector<double>& y, const std::vector<Segment>& segments,
                             int m);

// The factor by which the filter scales white noise at an interior point,
// sqrt(sum of its squared weights) = sqrt(3 (3 m^2 + 3 m - 1) / ((2m - 1)(2m + 1)(2m + 3))).
double smoothing_noise_gain(int m);

// The baseline of y within each segment: at each point, the straight line fitted by least
// squares to the points marked free (those outside every line) within +-half_width (cm-1)
// of it, the window widened (doubled, up to the segment) until it holds kMinFree of them
// and some on both sides of the point or at it (if the segment has fewer, all its points
// count as free); a line is extrapolated (lines up to a segment's end) by a quarter of the
// span of its points at most, farther from them their mean stands for it. The fits are made at
// knots a quarter of a window apart and at the segment's ends, and interpolated linearly between
// them: a straight baseline is kept exactly, and a smooth one to within its curvature
// over the window. Requires nu ascending, half_width > 0, and free of y's size.
constexpr std::size_t kMinFree = 10;
std::vector<double> running_line(const std::vector<double>& nu, const std::vector<double>& y,
                                 const std::vector<Segment>& segments,
                                 const std::vector<bool>& free, double half_width);

}  // namespace peaks
