// The outputs of the peak finder: the peak list as CSV, with a header of every setting and
// the noise, and the figure of the spectrum with its fitted lines.
#pragma once

#include <string>

#include "peaks/measured.h"
#include "peaks/peaks.h"

namespace peaks {

// What the files say of the run besides the result.
struct RunDescription {
  std::string program;   // "qvpeaks 1.0.0, commit 5554760": the header's first words
  std::string source;    // the spectrum's name, "spectrum.txt"
  bool percent = false;  // the values were read as percent
};

// The CSV columns, in order.
constexpr const char* kPeakColumns =
    "wavenumber_cm-1,sigma_cm-1,area,sigma_area,height,sigma_height,gauss_hwhm_cm-1,"
    "sigma_gauss_hwhm_cm-1,lorentz_hwhm_cm-1,sigma_lorentz_hwhm_cm-1,snr,group,flags";

// The peak list: lines starting with '#' (the program and source; the quantity and the units
// of area and height; the profile and its Doppler start; detection's threshold, smoothing,
// window, separation and range; the noise sigma and where it comes from; the baseline's
// window and range; the fits' window, shoulders and saturation; the segments; the counts of
// lines, groups, detected peaks and flags), the column names kPeakColumns, then one row per
// line in the order of p.lines: the centre and sigmas to 1e-7 cm-1 and three significant
// digits, values to six, "nan" for a sigma a singular fit leaves undefined, the flags as
// flags_text gives them.
std::string peak_list_csv(const PeakList& p, const Measured& m, const Settings& s,
                          const RunDescription& run);

// The SVG figure (spectrum/plot.h): the measured spectrum, the fitted one and the baseline
// over the whole range, a tick at each line (in orange when it is saturated, not converged
// or at an edge), and the
// residual measured - fitted in a panel below.
std::string peak_list_svg(const PeakList& p, const Measured& m, const Settings& s,
                          const RunDescription& run);

}  // namespace peaks
