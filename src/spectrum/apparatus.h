// Apparatus functions of a spectrometer, convolved with a computed spectrum.
#pragma once

#include <vector>

namespace spectrum {

enum class Apparatus { none, sinc, gauss };

// The instrument line shape sampled on a grid of step `step` (cm-1), centred (odd
// length), its samples summing to 1 so that a convolution keeps areas:
// - sinc: the line shape of a Fourier-transform spectrometer of maximum optical path
//   difference `width` = L (cm), unapodised: 2L sin(2 pi L x) / (2 pi L x), cut at the
//   100th zero, x = +-50 / L (the resolution 1/(2L) cm-1 being the spacing of its zeros);
// - gauss: a Gaussian slit of full width at half maximum `width` (cm-1), cut at 3 widths.
// Requires step > 0, width > 0. Empty for Apparatus::none.
std::vector<double> apparatus_kernel(Apparatus kind, double width, double step);

// The number of samples of that kernel, 2 floor(reach / step) + 1 (reach 50 / L for the
// sinc, 3 widths for the slit), as a double so that any width and step give a number
// that can be held against a limit before the kernel is made; 0 for Apparatus::none.
double apparatus_points(Apparatus kind, double width, double step);

// The largest grid step (cm-1) that samples the apparatus function well: 1/(8L) for the
// sinc (four points on each lobe), width/4 for the Gaussian slit.
double apparatus_max_step(Apparatus kind, double width);

// The convolution of y (values on a uniform grid) with an odd-length kernel, the values
// beyond either end of y taken equal to the end value. Each output value sums the
// kernel in one fixed order, on `jobs` threads; the same result for any thread count.
std::vector<double> convolve(const std::vector<double>& y, const std::vector<double>& kernel,
                             int jobs);

}  // namespace spectrum
