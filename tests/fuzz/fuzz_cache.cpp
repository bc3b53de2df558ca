// Fuzz target: the upper-state cache reader on a "$calc.dat" of any length and content.
#include <cmath>
#include <cstring>
#include <memory>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InScratch here;
  fuzz::write("$calc.dat", data, size);
  const std::unique_ptr<qv::RunState> owned = std::make_unique<qv::RunState>();
  qv::RunState& st = *owned;
  // The run's J: the stored one when a level table can hold it, so that the check of
  // the stored levels is reached; as many states as the table holds at that J.
  std::int32_t stored = -1;
  if (size >= 4)
    stored = static_cast<std::int32_t>(data[0] | data[1] << 8 | data[2] << 16 |
                                       static_cast<std::uint32_t>(data[3]) << 24);
  st.ju = stored >= 0 && stored <= 249 ? stored : 3;
  st.nv = qv::kRows / (2 * st.ju + 1);
  if (st.nv > qv::kMaxBands) st.nv = qv::kMaxBands;
  const bool used = qv::read_cache(st);
  fuzz::check(!used || size >= 404004, "a short cache is never used");
  if (used) {
    fuzz::check(st.j_old == st.ju, "a used cache holds J");
    for (int r = 0; r < st.nv * (2 * st.ju + 1); ++r) {
      fuzz::check(std::isfinite(st.eu[r]), "used energies are finite");
      for (int c = 0; c < qv::kComp; ++c)
        fuzz::check(std::isfinite(st.svecu[r][c]), "used eigenvectors are finite");
    }
  }
  return 0;
}
