// Fuzz target: the band file reader, with 8 and with 16 moments per band.
#include <cmath>
#include <cstring>
#include <memory>

#include "fuzz.h"

// Writes the input once, then reads it twice, with SymType 0 and 1; an accepted read must leave
// counts, sums and moments consistent, and a refusal must carry status 1 and a message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InScratch here;
  fuzz::write("band.dat", data, size);
  for (int sym = 0; sym <= 1; ++sym) {
    // A fresh state for each pass, so nothing the first read stored can satisfy or upset the
    // checks of the second.
    const std::unique_ptr<qv::RunState> owned = std::make_unique<qv::RunState>();
    qv::RunState& st = *owned;
    std::strcpy(st.name[4], "band.dat");
    st.SymType = sym;
    try {
      qv::read_band_file(st);
    } catch (const qv::Fatal& e) {
      fuzz::refused(e);
      // A refusal under one SymType does not skip the other.
      continue;
    }
    fuzz::check(st.nva >= 0 && st.nvb >= 0 && st.nv == st.nva + st.nvb, "state counts");
    fuzz::check(st.nv <= qv::kMaxBands, "at most 31 bands");
    fuzz::check(st.numb_diag >= 0 && st.numb_diag <= qv::kX0, "numb_diag 0..50");
    fuzz::check(st.numb_res >= 0, "numb_res >= 0");
    fuzz::check(st.nxu >= 0 && st.nxu <= qv::kXu, "nxu 0..2000");
    // Each unordered pair of bands counts numb_res times, each band numb_diag times: nv 3,
    // numb_res 2, numb_diag 4 give 3 * 2 + 4 * 3 = 18.
    fuzz::check(st.nxu == (st.nv - 1) * st.nv / 2 * st.numb_res + st.numb_diag * st.nv,
                "nxu from the counts");
    fuzz::check(std::isfinite(st.stsum) && st.stsum != 0.0f, "partition sum finite, not 0");
    fuzz::check(std::isfinite(st.t) && st.t != 0.0f, "temperature finite, not 0");
    fuzz::check(std::isfinite(st.gt) && std::isfinite(st.gt1), "weights finite");
    const int m = sym == 1 ? 16 : 8;
    for (int s = 0; s < qv::kMoments; ++s) {
      fuzz::check(std::isfinite(st.dimom[s]), "moments finite");
      // The quotient is the band, the remainder the moment within it; with SymType 0, remainders
      // from 8 up must stay 0 even for bands that were read.
      const bool read = s / qv::kSlotsPerBand < st.nv && s % qv::kSlotsPerBand < m;
      if (!read) fuzz::check(st.dimom[s] == 0.0f, "slots not read stay 0");
    }
  }
  return 0;
}
