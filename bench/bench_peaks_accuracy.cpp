// The accuracy of the peak finder against the Cramer-Rao bound of the same data.
//
// Each case is 2000 trials of a synthetic absorbance (tests/synthetic_spectrum.h): one
// Gaussian or Voigt line, or a blend of two Gaussian lines, on a sloping baseline with
// white noise of a fixed seed per trial, the line centred at a random place between two
// grid points. Each trial is measured by peaks::find_peaks with the profile of the data,
// and the line found nearest each true centre compared with it. Printed per case:
//   rms     the rms error of the centres, in FWHM of the line;
//   bound   the Cramer-Rao bound of the same trials (tests/cramer_rao.h: the Fisher
//           information of the fitted model over the points of each trial's fit window,
//           the nuisance parameters included), as the root of its mean variance;
//   ratio   rms / bound: the target is at most 1.1 (single lines), 1.2 (blends);
//   mean z, sd z  of z = error / reported sigma: targets |mean| <= 0.05, |sd - 1| <= 0.1;
//   missed  trials in which no line was found within half an FWHM of a true centre
//           (blends: either line), left out of the figures; extra: other lines found.
// Blends at SNR 20 are shown for information only: there the weaker line, 10 sigma high
// and 0.7 or 1.0 FWHM from a line twice as strong, is mostly not resolved at all (the fit
// of one line leaves no residual that a second line would explain significantly), and the
// figures of the few trials that resolve it are no measure of the fit.
// Usage: bench_peaks_accuracy [TRIALS] (default 2000). Exit status 1 when a target fails.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/parallel.h"
#include "cramer_rao.h"
#include "peaks/peaks.h"
#include "synthetic_spectrum.h"

namespace {

using spectrum::Shape;

constexpr double kNu = 2000;          // cm-1
constexpr double kTemperature = 296;  // K
constexpr double kMass = peaks::kWaterMass;

struct Case {
  Shape shape;
  double sampling;    // points per FWHM
  double snr;         // peak height of the (first) line over the noise
  double separation;  // of the second line, FWHM; 0: a single line
};

struct Tally {
  double err2[2] = {0, 0}, bound2[2] = {0, 0}, z[2] = {0, 0}, z2[2] = {0, 0};
  long used = 0, missed = 0, extra = 0;
};

// One trial: the spectrum, the run, the errors.
void trial(const Case& c, long t, Tally& tally, std::mutex& lock) {
  const double hw_d = spectrum::doppler_hwhm(kNu, kTemperature, kMass);
  const double sigma = spectrum::sigma_of_hwhm(hw_d);
  const double gamma = c.shape == Shape::voigt ? hw_d : 0;  // Lorentz as wide as Doppler
  const spectrum::Width w{sigma, gamma};
  const double fwhm = 2 * spectrum::hwhm(c.shape, w);
  const double step = fwhm / c.sampling;
  std::mt19937_64 random(static_cast<std::uint64_t>(1000003 * t + 17));
  std::uniform_real_distribution<double> u(-0.5, 0.5);

  synthetic::Recipe r;
  r.quantity = peaks::Quantity::absorbance;
  r.shape = c.shape;
  r.points = static_cast<std::size_t>(std::lround(60 * c.sampling)) + 1;
  r.from = kNu - 30 * fwhm + u(random) * step;
  r.step = step;
  r.b0 = 0.05;
  r.b1 = 0.02;
  r.noise = 1 / c.snr;
  r.seed = static_cast<std::uint64_t>(t) + 1;
  const double area = 1 / spectrum::profile(c.shape, 0, w);  // peak height 1
  r.lines.push_back({kNu, area, sigma, gamma});
  if (c.separation > 0) r.lines.push_back({kNu + c.separation * fwhm, 0.5 * area, sigma, gamma});
  const peaks::Measured m = synthetic::make(r);

  peaks::Settings s;
  s.quantity = r.quantity;
  s.profile = c.shape;
  s.temperature = kTemperature;
  s.mass = kMass;
  const peaks::PeakList p = peaks::find_peaks(m, s);

  // The found line nearest each true one.
  std::vector<const peaks::Line*> match(r.lines.size(), nullptr);
  for (std::size_t k = 0; k < r.lines.size(); ++k)
    for (const peaks::Line& l : p.lines)
      if (std::fabs(l.centre - r.lines[k].centre) < 0.5 * fwhm &&
          (match[k] == nullptr || std::fabs(l.centre - r.lines[k].centre) <
                                      std::fabs(match[k]->centre - r.lines[k].centre)))
        match[k] = &l;
  const bool found =
      match[0] != nullptr && (r.lines.size() < 2 || (match[1] != nullptr && match[1] != match[0]));
  std::lock_guard<std::mutex> hold(lock);
  tally.extra +=
      static_cast<long>(p.lines.size()) - (found ? static_cast<long>(r.lines.size()) : 0);
  if (!found) {
    ++tally.missed;
    return;
  }

  const peaks::Group& g = p.groups[match[0]->group];
  const std::vector<double> window(m.nu.begin() + static_cast<std::ptrdiff_t>(g.first),
                                   m.nu.begin() + static_cast<std::ptrdiff_t>(g.last) + 1);
  // The bound of the baseline as the fit sees it, over its window.
  synthetic::Recipe local = r;
  const double mid = 0.5 * (window.front() + window.back());
  const double slope = r.b1 / (static_cast<double>(r.points) * r.step);
  local.b0 = r.b0 + slope * (mid - r.from);
  local.b1 = slope * 0.5 * (window.back() - window.front());
  const std::vector<double> bound = synthetic::centre_bounds(local, window);
  ++tally.used;
  for (std::size_t k = 0; k < r.lines.size(); ++k) {
    const double e = (match[k]->centre - r.lines[k].centre) / fwhm;
    const double z = (match[k]->centre - r.lines[k].centre) / match[k]->sigma_centre;
    tally.err2[k] += e * e;
    tally.bound2[k] += (bound[k] / fwhm) * (bound[k] / fwhm);
    tally.z[k] += z;
    tally.z2[k] += z * z;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long trials = argc > 1 ? std::atol(argv[1]) : 2000;
  std::vector<Case> cases;
  for (Shape shape : {Shape::gauss, Shape::voigt})
    for (double sampling : {6.0, 3.0})
      for (double snr : {20.0, 100.0, 1000.0}) cases.push_back({shape, sampling, snr, 0});
  for (double separation : {0.7, 1.0})
    for (double sampling : {6.0, 3.0})
      for (double snr : {20.0, 100.0, 1000.0})
        cases.push_back({Shape::gauss, sampling, snr, separation});

  const int threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::printf("%ld trials per case, on %d threads\n", trials, threads);
  std::printf("%-6s %-7s %5s %5s %4s %10s %10s %6s %7s %6s %6s %5s  %s\n", "shape", "blend",
              "FWHM/", "SNR", "line", "rms", "bound", "ratio", "mean z", "sd z", "missed", "extra",
              "verdict");
  bool all_ok = true;
  for (const Case& c : cases) {
    Tally tally;
    std::mutex lock;
    cli::parallel_for(static_cast<int>(trials), threads,
                      [&](int t, int) { trial(c, t, tally, lock); });
    const int lines = c.separation > 0 ? 2 : 1;
    for (int k = 0; k < lines; ++k) {
      const double n = static_cast<double>(tally.used);
      const double rms = std::sqrt(tally.err2[k] / n), bound = std::sqrt(tally.bound2[k] / n);
      const double mz = tally.z[k] / n, sz = std::sqrt(tally.z2[k] / n - mz * mz);
      const double limit = c.separation > 0 ? 1.2 : 1.1;
      const bool target = c.separation == 0 || c.snr >= 100;
      const bool ok = tally.used > 0 && rms <= limit * bound &&
                      (c.separation > 0 || (std::fabs(mz) <= 0.05 && std::fabs(sz - 1) <= 0.1));
      if (target) all_ok = all_ok && ok;
      const std::string blend =
          c.separation > 0 ? std::to_string(c.separation).substr(0, 3) + "FWHM" : "-";
      std::printf("%-6s %-7s %5.0f %5.0f %4d %10.3e %10.3e %6.3f %7.3f %6.3f %6ld %5ld  %s\n",
                  c.shape == Shape::gauss ? "gauss" : "voigt", blend.c_str(), c.sampling, c.snr,
                  k + 1, rms, bound, rms / bound, mz, sz, tally.missed, tally.extra,
                  !target ? "info"
                  : ok    ? "ok"
                          : "FAIL");
    }
    std::fflush(stdout);
  }
  return all_ok ? 0 : 1;
}
