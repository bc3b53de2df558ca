// Absorption coefficient of a set of lines on a uniform wavenumber grid.
#pragma once

#include <functional>
#include <vector>

#include "spectrum/profile.h"
#include "spectrum/voigt_copies.h"

namespace spectrum {

// One line as the synthesis sees it.
struct SpecLine {
  double nu = 0;        // centre, cm-1
  double strength = 0;  // S * p: line intensity (cm-2 atm-1) times partial pressure (atm), cm-2
  Width width;          // cm-1
  double wing = 0;      // cut: the line adds nothing beyond |nu - centre| > wing, cm-1
};

// Points from + i * step, i = 0 .. points - 1 (cm-1).
struct Grid {
  double from = 0;
  double step = 0;
  long points = 0;
  double at(long i) const { return from + static_cast<double>(i) * step; }
};

struct Synthesis {
  Shape shape = Shape::voigt;
  int jobs = 1;  // threads
  // The threads' own copies of libcerf, worker k using copies->of_worker(k); null: every
  // thread calls the linked library (the same values, but their writes of its
  // bookkeeping variables then serialise the threads).
  const VoigtCopies* voigt_copies = nullptr;
  // Called with the work done and all of it (in grid chunks), serialised, from any thread.
  std::function<void(long done, long total)> progress;
};

// k(nu) = sum over lines of strength * profile(nu - centre) at every grid point, cm-1.
//
// Lines must be sorted by centre, have positive widths for their shape, a wing >= 0,
// and the grid a positive step and at least one point. Each line is evaluated at every
// grid point of its core (seven standard deviations of its Gaussian part and 12 steps
// of the next coarser grid) and around its cut; its far wing is sampled on grids 2 to 4
// times coarser each and carried down by six-point Lagrange interpolation (after the
// multigrid scheme of L. K. Sparks, JQSRT 57 (1997) 631): the relative error of a line's
// far-wing values is below 1e-5, and its values are exact at the coarse nodes. Every
// grid point sums its lines in the order of the list whatever the number of threads, so
// that the result is the same bit for bit.
std::vector<double> absorption_coefficient(const std::vector<SpecLine>& lines, const Grid& grid,
                                           const Synthesis& how);

// The same sum with every line evaluated at every grid point within its wing (no coarse
// grids): slow, the reference of the tests.
std::vector<double> absorption_coefficient_direct(const std::vector<SpecLine>& lines,
                                                  const Grid& grid, Shape shape);

}  // namespace spectrum
