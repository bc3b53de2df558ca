// Detection of the peaks of a smoothed spectrum by their local prominence.
#pragma once

#include <cstddef>
#include <vector>

#include "peaks/noise.h"

namespace peaks {

// A peak as detection sees it, before any fit.
struct Candidate {
  std::size_t index = 0;  // point of the smoothed maximum
  double nu = 0;          // cm-1: vertex of the parabola through that point and its neighbours
  double top = 0;         // the smoothed signal there
  double prominence = 0;  // above the higher of its two local bases, in the signal's unit
  double hwhm = 0;        // cm-1: half the width at half prominence; 0 when neither side
                          // falls to that level within the window
};

struct Detection {
  double threshold = 0;       // the smallest prominence kept (> 0)
  std::size_t window = 1;     // the bases are sought within +-window points (>= 1)
  double min_separation = 0;  // cm-1: of two peaks nearer than this, the less prominent goes
  double from = 0, to = 0;    // cm-1: only peaks within [from, to]
};

// The peaks of `signal` (peaks upward, already smoothed) on the ascending grid nu within
// each segment: every point higher than the one before it and not lower than the one
// after, whose prominence exceeds d.threshold. The prominence is measured within the
// window: from the peak, on each side, the lowest point before the signal rises above
// the peak or the window ends is that side's base, and the prominence is the peak's
// height above the higher base. A strong line farther away than the window therefore
// never lowers a weak line's prominence (as the global prominence of topography does,
// whose bases reach out to the next higher peak however far it is). Returns the peaks in
// ascending order of wavenumber.
std::vector<Candidate> detect(const std::vector<double>& nu, const std::vector<double>& signal,
                              const std::vector<Segment>& segments, const Detection& d);

}  // namespace peaks
