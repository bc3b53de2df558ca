// Fuzz target: the ground-state parameter file reader.
#include <cmath>
#include <cstring>
#include <memory>

#include "fuzz.h"

// Runs the ground-state reader alone on the input and accepts either a qv::Fatal or a table of
// finite values with an untouched tail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InScratch here;
  fuzz::write("ground.par", data, size);
  const std::unique_ptr<qv::RunState> owned = std::make_unique<qv::RunState>();
  qv::RunState& st = *owned;
  // The configuration reader does not run here, so the file name is set by hand.
  std::strcpy(st.name[3], "ground.par");
  try {
    qv::read_ground_file(st);
  } catch (const qv::Fatal& e) {
    fuzz::refused(e);
    return 0;
  }
  for (int i = 0; i < qv::kX0Read; ++i) fuzz::check(std::isfinite(st.x0[i]), "values are finite");
  for (int i = qv::kX0Read; i < qv::kX0; ++i) fuzz::check(st.x0[i] == 0.0, "x0 beyond 33 stays 0");
  return 0;
}
