// Fuzz target: the state-file reader. A text is read or refused with a message that names
// the file; each state read is found again by its quanta and by its number.
#include <string>

#include "fuzz.h"
#include "hitran/record.h"
#include "hitran/states.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hitran::StateFile f;
  try {
    f = hitran::parse_state_file(text, "states.dat");
  } catch (const qv::Fatal& e) {
    fuzz::refused(e);
    fuzz::check(std::string(e.what()).rfind("states.dat:", 0) == 0, "a refusal names the file");
    return 0;
  }
  for (std::size_t i = 0; i < f.states.size(); ++i) {
    const hitran::State& s = f.states[i];
    fuzz::check(i == 0 || f.states[i - 1].number < s.number, "states ascend");
    fuzz::check(s.quanta.size() == hitran::kQuantaLength, "quanta fill their 15 columns");
    fuzz::check(hitran::state_of_quanta(f, s.quanta) == s.number, "quanta find their state");
    fuzz::check(hitran::find_state(f, s.number) == &s, "numbers find their state");
  }
  fuzz::check(f.abundance > 0 && f.abundance <= 1, "abundance in (0, 1]");
  hitran::check_states(f, 1000000);
  return 0;
}
