// Fuzz target: the HITRAN record reader and writer. A text is read whole or refused; the
// writer writes every record read or refuses it, and what it writes reads back and
// writes again to the same bytes.
#include <string>
#include <vector>

#include "fuzz.h"
#include "hitran/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<hitran::Record> records;
  try {
    records = hitran::read_records(text, "lines.par");
  } catch (const qv::Fatal& e) {
    fuzz::refused(e);
    fuzz::check(std::string(e.what()).rfind("lines.par:", 0) == 0, "a refusal names the file");
    return 0;
  }
  if (!records.empty()) fuzz::check(hitran::is_hitran_text(text), "records read are recognised");
  for (const hitran::Record& r : records) {
    std::string once;
    try {
      once = hitran::record_text(r);
    } catch (const qv::Fatal& e) {
      fuzz::refused(e);  // a value read that does not fit its field at one decimal
      continue;
    }
    fuzz::check(once.size() == hitran::kRecordLength, "a record is 160 characters");
    const hitran::Record again = hitran::parse_record(once, "written", 1);
    fuzz::check(hitran::record_text(again) == once, "a written record writes again the same");
  }
  return 0;
}
