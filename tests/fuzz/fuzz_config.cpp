// Fuzz target: the configuration reader on any "zrnconf.qv5".
#include <cstring>
#include <memory>

#include "fuzz.h"

// Gives the input to qv::init as the configuration file in a scratch directory, then tests what it
// left in the run state: a qv::Fatal is a valid refusal, while an accepted input must leave
// terminated names and selectors within range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InScratch here;
  fuzz::write("zrnconf.qv5", data, size);
  const std::unique_ptr<qv::RunState> owned = std::make_unique<qv::RunState>();
  qv::RunState& st = *owned;
  try {
    qv::init(st);
  } catch (const qv::Fatal& e) {
    fuzz::refused(e);
    return 0;
  }
  // memchr stops at the field's size, so a name without a terminator is reported instead of being
  // read past its end, as strlen would do.
  for (int i = 0; i < qv::kNames; ++i)
    fuzz::check(std::memchr(st.name[i], '\0', qv::kNameLen) != nullptr, "file names end in bounds");
  fuzz::check(st.name[9][0] == '\0', "name entry 9 stays empty");
  fuzz::check(std::memchr(st.TYPE_MOLECULE, '\0', qv::kTypeLen) != nullptr,
              "the molecule type ends in bounds");
  fuzz::check(st.iatr >= 0 && st.iatr <= 3, "measurement type 0..3");
  fuzz::check(st.model >= 0 && st.model <= 3, "model 0..3");
  return 0;
}
