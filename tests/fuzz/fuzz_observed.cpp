// Fuzz target: the reader of measured spectra (two columns) on any text.
#include <cmath>
#include <string>

#include "fuzz.h"
#include "spectrum/files.h"

// Parses the input in memory as a two-column spectrum, and either takes the refusal or checks that
// the points are paired, finite and in order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const spectrum::Observed o = spectrum::read_observed(text, "observed.txt");
    fuzz::check(o.nu.size() == o.value.size() && o.nu.size() >= 2,
                "two or more points, one value each");
    for (std::size_t i = 0; i < o.nu.size(); ++i) {
      fuzz::check(std::isfinite(o.nu[i]) && std::isfinite(o.value[i]), "the points are finite");
      // The test of i == 0 comes first so that i - 1 cannot wrap; equal neighbours, such as 5.0
      // and 5.0, fail.
      fuzz::check(i == 0 || o.nu[i] > o.nu[i - 1], "the wavenumbers ascend strictly");
    }
  } catch (const qv::Fatal& e) {
    fuzz::refused(e);
  }
  return 0;
}
