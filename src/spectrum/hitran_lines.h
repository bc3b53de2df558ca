// The lines of HITRAN records in a gas of a given temperature and pressure, as programs
// based on the database compute them (L. S. Rothman et al., "The HITRAN molecular
// spectroscopic database and HAWKS", JQSRT 60 (1998) 665-710, appendix):
//
//   S(T)      = S(296) Q(296)/Q(T) exp(-c2 E''/T)/exp(-c2 E''/296)
//               (1 - exp(-c2 nu/T))/(1 - exp(-c2 nu/296))          (hitran::intensity_at)
//   gamma(p, T) = (296/T)^n_air (gamma_air (p - p_self) + gamma_self p_self)
//   nu*       = nu + delta_air p
//
// T in K, the total pressure p and the absorber's partial pressure p_self in atm, S in
// cm-1/(molecule cm-2), the half width gamma (HWHM) and nu in cm-1.
#pragma once

#include <vector>

#include "hitran/record.h"
#include "spectrum/files.h"

namespace spectrum {

// The records as lines of a spectrum (ascending in nu*, records of equal nu* in their
// order): intensity S(T) per atm of the absorber at T, S(T) hitran::number_density(T)
// (cm-2 atm-1, the synthesis multiplies it by p_self); gamma the coefficient of the total
// pressure, gamma(p, T)/p (the synthesis multiplies it by p); nu the shifted nu*.
// q296 and q: the partition function of the records' isotopologue at 296 K and at T
// (equal at T = 296 K). Requires T, p, q296, q > 0 and 0 < p_self <= p.
std::vector<ListedLine> hitran_lines(const std::vector<hitran::Record>& records, double temperature,
                                     double pressure, double partial, double q296, double q);

}  // namespace spectrum
