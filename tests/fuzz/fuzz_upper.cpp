// Fuzz target: the upper-state parameter file reader, for a small and the largest count.
#include <cmath>
#include <cstring>
#include <memory>

#include "fuzz.h"

// Reads the same input twice, expecting 16 and then kXu values, each time into a new run state so
// that the first pass leaves nothing for the second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InScratch here;
  fuzz::write("upper.par", data, size);
  for (int count : {16, qv::kXu}) {
    const std::unique_ptr<qv::RunState> owned = std::make_unique<qv::RunState>();
    qv::RunState& st = *owned;
    std::strcpy(st.name[2], "upper.par");
    st.nxu = count;
    try {
      qv::read_upper_file(st);
    } catch (const qv::Fatal& e) {
      fuzz::refused(e);
      // A refusal settles only this count: the other may still accept the text.
      continue;
    }
    for (int i = 0; i < qv::kXu; ++i) {
      fuzz::check(std::isfinite(st.xu[i]), "values are finite");
      // With a count of 16 this covers entries 16 to kXu - 1; with kXu it never applies.
      if (i >= count) fuzz::check(st.xu[i] == 0.0, "values beyond nxu stay 0");
    }
  }
  return 0;
}
