// Fuzz target: the band file reader, with 8 and with 16 moments per band.
#include <cmath>
#include <cstring>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InScratch here;
  fuzz::write("band.dat", data, size);
  for (int sym = 0; sym <= 1; ++sym) {
    qv::reset_run_state();
    std::strcpy(qv::name[4], "band.dat");
    qv::SymType = sym;
    try {
      qv::read_band_file();
    } catch (const qv::Fatal& e) {
      fuzz::refused(e);
      continue;
    }
    fuzz::check(qv::nva >= 0 && qv::nvb >= 0 && qv::nv == qv::nva + qv::nvb, "state counts");
    fuzz::check(qv::nv <= qv::kMaxBands, "at most 31 bands");
    fuzz::check(qv::numb_diag >= 0 && qv::numb_diag <= qv::kX0, "numb_diag 0..50");
    fuzz::check(qv::numb_res >= 0, "numb_res >= 0");
    fuzz::check(qv::nxu >= 0 && qv::nxu <= qv::kXu, "nxu 0..2000");
    fuzz::check(qv::nxu == (qv::nv - 1) * qv::nv / 2 * qv::numb_res + qv::numb_diag * qv::nv,
                "nxu from the counts");
    fuzz::check(std::isfinite(qv::stsum) && qv::stsum != 0.0f, "partition sum finite, not 0");
    fuzz::check(std::isfinite(qv::t) && qv::t != 0.0f, "temperature finite, not 0");
    fuzz::check(std::isfinite(qv::gt) && std::isfinite(qv::gt1), "weights finite");
    const int m = sym == 1 ? 16 : 8;
    for (int s = 0; s < qv::kMoments; ++s) {
      fuzz::check(std::isfinite(qv::dimom[s]), "moments finite");
      const bool read = s / qv::kSlotsPerBand < qv::nv && s % qv::kSlotsPerBand < m;
      if (!read) fuzz::check(qv::dimom[s] == 0.0f, "slots not read stay 0");
    }
  }
  return 0;
}
