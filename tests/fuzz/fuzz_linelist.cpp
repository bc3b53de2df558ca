// Fuzz target: the reader of qvspec's line lists (a qvband CSV) on any text.
#include <cmath>
#include <string>

#include "fuzz.h"
#include "spectrum/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    for (const spectrum::ListedLine& l : spectrum::read_line_list(text, "lines.csv")) {
      fuzz::check(std::isfinite(l.nu) && std::isfinite(l.intensity),
                  "wavenumbers and intensities are finite");
      fuzz::check(l.gamma == -1 || (l.gamma >= 0 && std::isfinite(l.gamma)),
                  "gamma is -1 or finite, >= 0");
    }
  } catch (const qv::Fatal& e) {
    fuzz::refused(e);
  }
  return 0;
}
