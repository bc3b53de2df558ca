// The lines of the measured spectrum as qvpeaks measures them (peaks::find_peaks: profiles
// fitted to the raw points, blends together), over a range that a page asks for: a dragged
// window, a strip of a Loomis-Wood row.
#pragma once

#include <string>
#include <vector>

#include "peaks/peaks.h"
#include "spectrum/files.h"

namespace serve {

// A measured spectrum as the peak finder takes it, with what is worked out once for it.
struct LineSpectrum {
  const spectrum::Observed* trace = nullptr;  // the spectrum as read; outlives this
  peaks::Quantity quantity = peaks::Quantity::transmittance;
  double scale = 1;  // of the values: 0.01 for a transmittance in percent
  double noise = 0;  // the noise sigma of the whole spectrum, the quantity's unit (scaled)
};

// Of `trace`: its lines dip below its baseline (the extremes farther below the median
// than above it, the median of at most 10^5 evenly spread samples) — a transmittance, in
// percent when a value exceeds peaks::kPercentLimit — or else stand up from it, an
// absorbance. The noise sigma is peaks::noise_sigma of the whole trace, or, for a
// computed spectrum without noise, the smallest change between neighbouring values (the
// rounding step of its digits; 1e-9 of its range when no value changes).
LineSpectrum line_spectrum(const spectrum::Observed& trace);

// The most points of a range that lines_in() measures: a window of a page, not a whole
// spectrum (qvpeaks measures that).
constexpr std::size_t kMaxLinePoints = 200000;

// The lines whose centres lie within [from, to] (cm-1), from find_peaks on the points of
// the range widened on each side by a quarter of its width and at least 40 Doppler FWHM
// (so that each line's fit window holds its wings), with the whole spectrum's noise, the
// Doppler width of `temperature` (K) and water's mass, qvpeaks' defaults otherwise; on
// the calling thread; ascending in centre. Empty when fewer than peaks::kMinPoints points
// lie there. Throws qv::Fatal when from is not below to (status 1) or the widened range
// holds more than kMaxLinePoints points (status 413).
std::vector<peaks::Line> lines_in(const LineSpectrum& s, double from, double to,
                                  double temperature);

// How the lines were measured, for the journal: "profile fit (qvpeaks, voigt) of a
// transmittance, noise sigma 0.00201".
std::string line_method(const LineSpectrum& s);

}  // namespace serve
