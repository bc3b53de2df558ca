// Fuzz target: qvfit's observation-file reader.
#include <cmath>
#include <stdexcept>
#include <string>

#include "error/fatal.h"
#include "fit/observations.h"
#include "fuzz.h"

// Passes the input through qvfit's observation reader, with a band file of three upper states
// assumed. A refusal must begin with the file's name. Accepted observations are checked in two
// passes, first values and level labels, then blends and intensities, before the duplicate search
// runs over the whole list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InScratch here;
  fuzz::write("obs.lin", data, size);
  constexpr int kStates = 3;
  std::vector<fit::Observation> obs;
  try {
    obs = fit::read_observations("obs.lin", 0.001, kStates);
  } catch (const qv::Fatal& e) {
    const std::string m = e.what();
    fuzz::check(m.rfind("obs.lin", 0) == 0, "a refusal names the file");
    return 0;
  }
  for (const fit::Observation& o : obs) {
    fuzz::check(std::isfinite(o.value), "values are finite");
    fuzz::check(o.sigma > 0 && std::isfinite(o.sigma), "uncertainties are positive");
    // State 0 is the ground state and 1 to kStates are upper states, so 0 passes here but is
    // refused below for the upper level of a line.
    fuzz::check(o.upper.state >= 0 && o.upper.state <= kStates, "states within the band file");
    fuzz::check(fit::label_exists(o.upper.j, o.upper.ka, o.upper.kc), "labels exist");
    if (o.is_line) {
      fuzz::check(o.upper.state >= 1, "a line's upper state is an upper state");
      fuzz::check(o.lower.state == 0 && fit::label_exists(o.lower.j, o.lower.ka, o.lower.kc),
                  "a line's lower level is a ground-state level");
    }
  }
  for (const fit::Observation& o : obs) {
    // Reads as an implication: an observation that is not a line must be neither an intensity nor
    // blended.
    fuzz::check(o.is_line || (!o.is_intensity && o.blend.empty()),
                "blends and intensities are of lines");
    if (o.is_intensity) fuzz::check(o.value > 0, "intensities are positive");
    for (const fit::Transition& t : o.blend)
      fuzz::check(t.upper.state >= 1 && t.upper.state <= kStates && t.lower.state == 0 &&
                      fit::label_exists(t.upper.j, t.upper.ka, t.upper.kc) &&
                      fit::label_exists(t.lower.j, t.lower.ka, t.lower.kc),
                  "a blend's transitions are lines of existing levels");
  }
  // Nothing is checked afterwards; the call stands outside the try, so even a qv::Fatal from it
  // would end the run.
  fit::duplicate_warnings(obs);
  return 0;
}
