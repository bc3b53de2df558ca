// Apparatus functions: FTS sinc and Gaussian slit, and their direct convolution.
#include "spectrum/apparatus.h"

#include <algorithm>
#include <cmath>

#include "cli/parallel.h"

namespace spectrum {

namespace {
// Samples an instrument's line shape on a spectrum's grid and convolves spectra with it.
// apparatus_points fixes the kernel's length, apparatus_kernel fills and normalises that many
// samples, and convolve applies them. For Apparatus::none the kernel is empty, and convolve then
// returns its input unchanged.
constexpr double kPi = 3.14159265358979323846;
}

double apparatus_max_step(Apparatus kind, double width) {
  switch (kind) {
    case Apparatus::sinc:
      return 1 / (8 * width);
    case Apparatus::gauss:
      return width / 4;
    case Apparatus::none:
      break;
  }
  // Infinity, so that no step is too coarse without an apparatus.
  return HUGE_VAL;
}

double apparatus_points(Apparatus kind, double width, double step) {
  if (kind == Apparatus::none) return 0;
  const double reach = kind == Apparatus::sinc ? 50 / width : 3 * width;
  // A slit of width 0.5 at step 0.25 reaches 1.5, or 6 steps to each side, giving 13 points.
  return 2 * std::floor(reach / step) + 1;
}

std::vector<double> apparatus_kernel(Apparatus kind, double width, double step) {
  std::vector<double> k;
  if (kind == Apparatus::none) return k;
  const long half = static_cast<long>((apparatus_points(kind, width, step) - 1) / 2);
  k.resize(static_cast<std::size_t>(2 * half + 1));
  const double sigma = width / (2 * std::sqrt(2 * std::log(2.0)));
  for (long i = -half; i <= half; ++i) {
    const double x = static_cast<double>(i) * step;
    double v;
    if (kind == Apparatus::sinc) {
      const double a = 2 * kPi * width * x;
      // The centre is set to the limit 1, since the formula would divide 0 by 0 there.
      v = i == 0 ? 1 : std::sin(a) / a;
    } else {
      v = std::exp(-0.5 * (x / sigma) * (x / sigma));
    }
    k[i + half] = v;
  }
  double sum = 0;
  for (double v : k) sum += v;
  // Dividing by the actual sum makes up for the cut tails and for the constant factors left out
  // above.
  for (double& v : k) v /= sum;
  return k;
}

std::vector<double> convolve(const std::vector<double>& y, const std::vector<double>& kernel,
                             int jobs) {
  if (kernel.empty() || y.empty()) return y;
  const long n = static_cast<long>(y.size()), half = static_cast<long>(kernel.size() / 2);
  std::vector<double> out(y.size());
  const long chunk = 4096, chunks = (n + chunk - 1) / chunk;
  // Each chunk writes only its own elements of out, so the threads need no lock; 10000 points make
  // 3 chunks.
  cli::parallel_for(static_cast<int>(chunks), jobs, [&](int c, int) {
    for (long i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) {
      double s = 0;
      for (long j = -half; j <= half; ++j) s += kernel[j + half] * y[std::clamp(i - j, 0L, n - 1)];
      out[i] = s;
    }
  });
  return out;
}

}  // namespace spectrum
