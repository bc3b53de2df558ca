// The SVG figure of a computed spectrum, optionally with a measured one.
#pragma once

#include <string>
#include <vector>

namespace spectrum {

struct SpectrumPlot {
  std::string title;
  std::string quantity;  // y-axis label: "NAME / UNIT", or NAME alone
  // The computed spectrum on its grid.
  double from = 0, step = 0;
  std::vector<double> computed;
  // The measured spectrum and observed - computed at its points within the grid (empty
  // for a figure of the computed spectrum alone).
  std::vector<double> obs_nu, obs_value, residual_nu, residual;
  double rms = 0;
  // For other figures of a spectrum on the same frame (the lines qvpeaks fits):
  std::vector<double> computed_nu;  // the computed spectrum's own wavenumbers; empty: the grid
  std::vector<double> baseline;     // at the computed wavenumbers, drawn dashed; empty: none
  std::vector<double> marks;        // wavenumbers marked by short ticks below the frame's top
  std::vector<bool> marks_flagged;  // per mark: drawn in the colour of a flagged one
  std::string computed_name = "computed", observed_name = "observed";
  std::string residual_name = "observed − computed", residual_axis = "obs − calc";
};

// The whole SVG text on the figures' frame (plot/frame.h): the computed spectrum as a
// line (the measured one beside it on the same axes, and the residual in a panel below
// with its rms in the legend; the baseline and the marks when given), wavenumber axis in
// cm-1, each legend off the data. Long
// series are drawn as their minimum-maximum envelope per pixel column, so the file stays
// small for any grid.
std::string spectrum_svg(const SpectrumPlot& plot);

}  // namespace spectrum
