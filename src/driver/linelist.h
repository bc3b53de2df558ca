// The physics of one line, shared by every line list of the program: the band selection
// rule, the tests a pair of levels must pass, and the line intensity. The functions read
// the run state (SymType, nvb, t, gt, gt1, s0) and write nothing, so that line lists on
// several threads may call them at once.
#pragma once

#include "driver/band_system.h"

namespace qv {

// Band selection rule of a pair with |dKa| = dka and |dKc| = dkc, for upper state vsh
// (states 1..nvb are b-states).
bool band_allows(const BandSystem& st, int vsh, int dka, int dkc);

// The pair (tau', tau'') with wavenumber nu is tried when |tau' - tau''| <= 10 and
// nu >= 0 (a pair with nu = 0 goes on).
bool pair_in_range(int tayu, int tayl, double nu);

// Intensity of one line and its factors: stimulated emission s1, Boltzmann factor s2 of
// the lower level (energy ecl), statistical weight s3 (from the parity of |tau''|), and
// slu = s0 s1 s2 s3 trmom nu, in cm-2 atm-1 at the temperature t.
struct LineIntensity {
  float s1, s2, s3, slu;
};
LineIntensity line_intensity(const BandSystem& st, double ecl, double nu, int tayl, float trmom);

// The same intensity in double precision throughout (the lines of the double-precision
// engine): s0 = 11.18326 / stsum * 273.15 / t, s1 = 1 - exp(-c2 nu / t),
// s2 = exp(-c2 ecl / t), slu = s0 s1 s2 s3 trmom nu, c2 = hc/k = 1.438833 cm K. The
// settings themselves (t, stsum, gt, gt1) are the values the run state holds; s1 is
// taken as -expm1(-c2 nu / t), which keeps its digits for microwave lines.
struct LineIntensityDouble {
  double s1, s2, s3, slu;
};
LineIntensityDouble line_intensity_double(const BandSystem& st, double ecl, double nu, int tayl,
                                          double trmom);
// The same from the settings themselves: temperature t (K), partition sum stsum, and the
// statistical weight of the lower level (gt or gt1, as the parity of |tau''| chooses).
LineIntensityDouble line_intensity_double(double t, double stsum, double weight, double ecl,
                                          double nu, double trmom);

// A line is kept when its intensity reaches the threshold; a NaN intensity never is.
bool line_kept(float slu, float threshold);

}  // namespace qv
