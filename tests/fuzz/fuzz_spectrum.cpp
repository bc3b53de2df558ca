// Fuzz target: the peak finder's reader of measured spectra on any text, and the finder on
// what it accepts (a transmittance; percent refused).
#include <cmath>
#include <string>

#include "fuzz.h"
#include "peaks/measured.h"
#include "peaks/peaks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const peaks::Measured m = peaks::read_measured(text, "spectrum.txt", peaks::ReadOptions());
    fuzz::check(m.nu.size() == m.value.size() && m.nu.size() >= peaks::kMinPoints,
                "ten or more points, one value each");
    for (std::size_t i = 0; i < m.nu.size(); ++i) {
      fuzz::check(std::isfinite(m.nu[i]) && std::isfinite(m.value[i]), "the points are finite");
      fuzz::check(i == 0 || m.nu[i] > m.nu[i - 1], "the wavenumbers ascend strictly");
      fuzz::check(m.value[i] <= peaks::kPercentLimit, "no transmittance in percent");
    }
    if (m.nu.size() <= 2000) {  // the finder too, on inputs small enough to stay fast
      const peaks::PeakList p = peaks::find_peaks(m, peaks::Settings());
      for (const peaks::Line& l : p.lines)
        fuzz::check(l.group < p.groups.size(), "every line has its group");
    }
  } catch (const qv::Fatal& e) {
    fuzz::refused(e);
  }
  return 0;
}
