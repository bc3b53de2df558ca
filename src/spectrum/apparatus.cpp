// Apparatus functions: FTS sinc and Gaussian slit, and their direct convolution.
#include "spectrum/apparatus.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace spectrum {

namespace {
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
  return HUGE_VAL;
}

std::vector<double> apparatus_kernel(Apparatus kind, double width, double step) {
  std::vector<double> k;
  if (kind == Apparatus::none) return k;
  const double reach = kind == Apparatus::sinc ? 50 / width : 3 * width;
  const long half = static_cast<long>(std::floor(reach / step));
  k.resize(static_cast<std::size_t>(2 * half + 1));
  const double sigma = width / (2 * std::sqrt(2 * std::log(2.0)));
  for (long i = -half; i <= half; ++i) {
    const double x = static_cast<double>(i) * step;
    double v;
    if (kind == Apparatus::sinc) {
      const double a = 2 * kPi * width * x;
      v = i == 0 ? 1 : std::sin(a) / a;
    } else {
      v = std::exp(-0.5 * (x / sigma) * (x / sigma));
    }
    k[i + half] = v;
  }
  double sum = 0;
  for (double v : k) sum += v;
  for (double& v : k) v /= sum;
  return k;
}

std::vector<double> convolve(const std::vector<double>& y, const std::vector<double>& kernel,
                             int jobs) {
  if (kernel.empty() || y.empty()) return y;
  const long n = static_cast<long>(y.size()), half = static_cast<long>(kernel.size() / 2);
  std::vector<double> out(y.size());
  const long chunk = 4096, chunks = (n + chunk - 1) / chunk;
  std::atomic<long> next{0};
  auto worker = [&] {
    for (;;) {
      const long c = next++;
      if (c >= chunks) return;
      for (long i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) {
        double s = 0;
        for (long j = -half; j <= half; ++j)
          s += kernel[j + half] * y[std::clamp(i - j, 0L, n - 1)];
        out[i] = s;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < std::max(1, std::min<int>(jobs, static_cast<int>(chunks))); ++t)
    threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  return out;
}

}  // namespace spectrum
