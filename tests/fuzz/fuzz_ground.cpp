// Fuzz target: the ground-state parameter file reader.
#include <cmath>
#include <cstring>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InScratch here;
  fuzz::write("ground.par", data, size);
  qv::reset_run_state();
  std::strcpy(qv::name[3], "ground.par");
  try {
    qv::read_ground_file();
  } catch (const qv::Fatal& e) {
    fuzz::refused(e);
    return 0;
  }
  for (int i = 0; i < qv::kX0Read; ++i) fuzz::check(std::isfinite(qv::x0[i]), "values are finite");
  for (int i = qv::kX0Read; i < qv::kX0; ++i) fuzz::check(qv::x0[i] == 0.0, "x0 beyond 33 stays 0");
  return 0;
}
