// Fuzz target: the upper-state parameter file reader, for a small and the largest count.
#include <cmath>
#include <cstring>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InScratch here;
  fuzz::write("upper.par", data, size);
  for (int count : {16, qv::kXu}) {
    qv::reset_run_state();
    std::strcpy(qv::name[2], "upper.par");
    qv::nxu = count;
    try {
      qv::read_upper_file();
    } catch (const qv::Fatal& e) {
      fuzz::refused(e);
      continue;
    }
    for (int i = 0; i < qv::kXu; ++i) {
      fuzz::check(std::isfinite(qv::xu[i]), "values are finite");
      if (i >= count) fuzz::check(qv::xu[i] == 0.0, "values beyond nxu stay 0");
    }
  }
  return 0;
}
