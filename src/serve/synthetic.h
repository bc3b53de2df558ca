// The synthetic spectrum of the predicted lines, as qvspec computes it with the settings
// of the working directory (the configuration's measurement kind, step, pressure, path
// and Doppler width, qvspec's defaults for the rest) and those the page overrides, over
// the measured spectrum's range and step: the overlay of the spectrum panel.
#pragma once

#include <string>
#include <vector>

#include "band/band.h"
#include "driver/band_system.h"
#include "serve/decimate.h"
#include "spectrum/settings.h"

namespace serve {

struct Synthetic {
  spectrum::Spectrum spectrum;
  spectrum::Conditions conditions;
  std::vector<double> nu;  // the grid's wavenumbers, cm-1
  TraceIndex index;        // of spectrum.values
  std::string quantity;    // "intensity", "absorption" or "transmittance"
};

// The spectrum of `lines` (of the band system `st`, intensities at its temperature) with
// the settings s, the configuration's values where s gives none. With a measured
// spectrum (`measured` not null, ascending, 2 points or more) the grid spans it, at its
// mean step unless s gives one. Throws qv::Fatal with qvspec's message (in the words of
// the API's parameters) for a refused setting, no line of positive intensity, no line
// reaching the range, or a grid of more than spectrum::kMaxPoints points.
Synthetic synthesise(const qv::BandSystem& st, const std::vector<band::Line>& lines,
                     spectrum::SpectrumSettings s, const std::vector<double>* measured, int jobs);

}  // namespace serve
