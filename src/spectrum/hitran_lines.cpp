// HITRAN records as lines of a spectrum: each field of the record taken to the gas's
// temperature and pressure, then the lines sorted by their shifted wavenumbers.
#include "spectrum/hitran_lines.h"

#include <algorithm>
#include <cmath>

#include "hitran/intensity.h"

namespace spectrum {

std::vector<ListedLine> hitran_lines(const std::vector<hitran::Record>& records, double temperature,
                                     double pressure, double partial, double q296, double q) {
  const double tref = hitran::kReferenceTemperature;
  const double density = hitran::number_density(temperature);  // molecules cm-3 atm-1
  std::vector<ListedLine> lines;
  lines.reserve(records.size());
  for (const hitran::Record& r : records) {
    ListedLine l;
    l.nu = r.wavenumber + r.delta_air * pressure;
    // A record of wavenumber 0 or below (none in the database) absorbs nothing.
    l.intensity = r.wavenumber > 0 ? hitran::intensity_at(r.intensity, r.wavenumber, r.lower_energy,
                                                          q296, q, temperature) *
                                         density
                                   : 0;
    const double width = std::pow(tref / temperature, r.n_air) *
                         (r.gamma_air * (pressure - partial) + r.gamma_self * partial);
    l.gamma = width / pressure;
    lines.push_back(l);
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const ListedLine& a, const ListedLine& b) { return a.nu < b.nu; });
  return lines;
}

}  // namespace spectrum
