// HITRAN records: fixed columns read as Fortran's formats read them (an explicit decimal
// point wins over the format's decimals), written as the database writes them.
#include "hitran/record.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "error/fatal.h"
#include "hitran/numbers.h"
#include "text/format.h"

namespace hitran {

namespace {

// One field of the record: its name in messages and its columns, from 1.
struct Field {
  const char* name;
  int first, last;
  // Columns count from 1 and string positions from 0: nu, in columns 4-15, has offset 3 and width
  // 12.
  std::size_t offset() const { return static_cast<std::size_t>(first - 1); }
  std::size_t width() const { return static_cast<std::size_t>(last - first + 1); }
  std::string columns() const {
    return first == last ? qv::format("column %d", first)
                         : qv::format("columns %d-%d", first, last);
  }
};

// The fields follow one another without gap or overlap from column 1 to 160. record_text relies on
// this: it appends them in this order, and each lands in its columns only because those before it
// have filled theirs exactly.
const Field kMolecule{"molecule", 1, 2};
const Field kIsotopologue{"isotopologue", 3, 3};
const Field kNu{"nu", 4, 15};
const Field kS{"S", 16, 25};
const Field kA{"A", 26, 35};
const Field kGammaAir{"gamma_air", 36, 40};
const Field kGammaSelf{"gamma_self", 41, 45};
const Field kLowerEnergy{"E''", 46, 55};
const Field kNAir{"n_air", 56, 59};
const Field kDeltaAir{"delta_air", 60, 67};
const Field kUpperGlobal{"upper global quanta", 68, 82};
const Field kLowerGlobal{"lower global quanta", 83, 97};
const Field kUpperLocal{"upper local quanta", 98, 112};
const Field kLowerLocal{"lower local quanta", 113, 127};
const Field kIerr{"ierr", 128, 133};
const Field kIref{"iref", 134, 145};
const Field kLineMixing{"line-mixing flag", 146, 146};
const Field kGUpper{"g'", 147, 153};
const Field kGLower{"g''", 154, 160};

// Blanks, then digits to the end of the text (an unsigned Iw field that is not blank).
bool right_justified_unsigned(const std::string& t, int& out) {
  const std::size_t b = t.find_first_not_of(' ');
  // A blank field is refused here, so callers that accept blanks must test for them first. Nine
  // digits at most keeps atoi within a 32-bit int. " 7" gives 7, while "7 " fails on its trailing
  // blank.
  if (b == std::string::npos || t.size() - b > 9) return false;
  for (std::size_t i = b; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  out = std::atoi(t.c_str() + b);
  return true;
}

// The reader of one record, naming its line in messages.
struct RecordReader {
  // The text and the file name are held by reference, so a reader must not outlive the strings it
  // was made from; parse_record uses it within one call.
  const std::string& text;
  const std::string& file;
  int line;

  [[noreturn]] void fail(const Field& f, const std::string& why) const {
    throw qv::Fatal(qv::format("%s:%d: ", file.c_str(), line) + f.columns() + " (" + f.name +
                    "): " + why);
  }
  // The columns are taken without a length check here: parse_record has already made sure that the
  // text has the full record length.
  std::string raw(const Field& f) const { return text.substr(f.offset(), f.width()); }

  double real(const Field& f) const {
    const std::string t = trimmed(raw(f));
    // Fortran would read a blank numeric field as zero; here it is an error, so that a missing
    // value cannot pass for a real 0.
    if (t.empty()) fail(f, "blank; a number is needed");
    double v;
    if (!plain_number(t, v)) fail(f, "'" + t + "' is not a number");
    return v;
  }

  int integer(const Field& f, int lo, int hi) const {
    const std::string t = trimmed(raw(f));
    int v;
    // The wide range comes first so that the two failures get their own messages: "x1" is not an
    // integer, while a molecule of 0 is one that lies outside 1..99. A blank field fails here too.
    if (!plain_integer(t, -999999999, 999999999, v)) fail(f, "'" + t + "' is not an integer");
    if (v < lo || v > hi) fail(f, qv::format("%d lies outside %d..%d", v, lo, hi));
    return v;
  }

  // The one-character isotopologue number: 1-9, then 0 for 10, then A, B, ... for 11, 12, ...
  int isotopologue() const {
    const char c = text[kIsotopologue.offset()];
    if (c >= '1' && c <= '9') return c - '0';
    if (c == '0') return 10;
    // A gives 11 and Z gives 36, the largest number record_text can write back. This relies on the
    // letters being contiguous, as they are in ASCII.
    if (c >= 'A' && c <= 'Z') return 11 + (c - 'A');
    fail(kIsotopologue, "'" + std::string(1, c) + "' is not an isotopologue number (1-9, 0, A-Z)");
  }

  // Six codes of `digits` characters each, from column `f.first` on; blank codes are kBlankCode.
  std::array<int, 6> codes(const Field& f, std::size_t digits) const {
    std::array<int, 6> out{};
    for (std::size_t k = 0; k < 6; ++k) {
      // For iref, with two characters a code, k = 2 starts at offset 133 + 4 = 137, which is
      // columns 138-139.
      const std::string t = text.substr(f.offset() + k * digits, digits);
      // Blank and zero stay distinct: two blanks give kBlankCode and " 0" gives 0, so put_codes
      // can write each back as it was read.
      if (t.find_first_not_of(' ') == std::string::npos)
        out[k] = kBlankCode;
      else if (!right_justified_unsigned(t, out[k]))
        fail(f, "code " + std::to_string(k + 1) + " '" + t + "' is not " +
                    (digits == 1 ? "a digit" : "a right-justified number"));
    }
    return out;
  }
};

[[noreturn]] void cannot_write(const Record& r, const Field& f, const std::string& why) {
  // The wavenumber is what tells the user which record failed. It may itself be the value that
  // cannot be written, so it is left out when it is not finite.
  const std::string where = std::isfinite(r.wavenumber)
                                ? qv::format("HITRAN record at %.6f cm-1: ", r.wavenumber)
                                : std::string("HITRAN record: ");
  throw qv::Fatal(where + f.name + " " + why + " (" + f.columns() + ")");
}

std::string value_text(double v) { return qv::format("%.10g", v); }

// Right-justified in the field's width.
void put(std::string& out, const Field& f, const std::string& s) {
  // The text must not be longer than the field: the subtraction is unsigned and would wrap round
  // to a huge count. The callers check the length or the range first.
  out.append(f.width() - s.size(), ' ');
  out += s;
}

// Fw.d as the database writes it: the leading zero of a value below 1 dropped when the
// field has no room for it, and fewer decimals (at least one) when even that is too long.
void put_fixed(std::string& out, const Record& r, const Field& f, double v, int decimals) {
  if (!std::isfinite(v)) cannot_write(r, f, value_text(v) + " is not a finite number");
  // Each pass formats v afresh, so the value is rounded once and not digit after digit. A
  // gamma_air of 12.5 gives "12.5000" and "12.500", both too long for five columns, then "12.50",
  // which fits.
  for (int d = decimals; d >= 1; --d) {
    std::string s = qv::format("%.*f", d, v);
    if (s.size() > f.width()) {
      // The zero goes only when the text is too long. A gamma_air of 0.0912 becomes ".0912" in
      // five columns, and a delta_air of -0.001234 becomes "-.001234" in eight, both with all
      // their decimals kept.
      if (s.compare(0, 2, "0.") == 0)
        s.erase(0, 1);
      else if (s.compare(0, 3, "-0.") == 0)
        s.erase(1, 1);
    }
    if (s.size() <= f.width()) return put(out, f, s);
  }
  // Reached when even one decimal is too long, as for a gamma_air of 12345, whose "12345.0" needs
  // seven columns of five.
  cannot_write(r, f, value_text(v) + " does not fit");
}

// Ew.d as C's %E writes it (the database's form: "1.091E-23"), with fewer decimals when
// a three-digit exponent or a sign needs the room.
void put_exponential(std::string& out, const Record& r, const Field& f, double v, int decimals) {
  if (!std::isfinite(v)) cannot_write(r, f, value_text(v) + " is not a finite number");
  for (int d = decimals; d >= 0; --d) {
    // In ten columns "1.091E-23" and "1.091E-123" both fit with three decimals; "-1.091E-123" has
    // eleven characters and becomes "-1.09E-123".
    const std::string s = qv::format("%.*E", d, v);
    if (s.size() <= f.width()) return put(out, f, s);
  }
  cannot_write(r, f, value_text(v) + " does not fit");
}

void put_codes(std::string& out, const Record& r, const Field& f, const std::array<int, 6>& codes,
               int digits, int largest) {
  for (int c : codes) {
    if (c == kBlankCode) {
      out.append(static_cast<std::size_t>(digits), ' ');
    } else if (c < 0 || c > largest) {
      // `largest` must have no more than `digits` digits (9 for one, 99 for two), because the
      // width given to the format below is a minimum and would let a longer number push the later
      // fields out of place.
      cannot_write(r, f, qv::format("code %d lies outside 0..%d", c, largest));
    } else {
      out += qv::format("%*d", digits, c);
    }
  }
}

bool has_control_character(const std::string& s) {
  // Where char is signed, bytes above 127 are negative; the test c >= 0 keeps them from counting
  // as control characters, so non-ASCII text passes.
  for (char c : s)
    if ((c >= 0 && c < ' ') || c == 127) return true;
  return false;
}

// A text field of exactly its width (the quanta, the line-mixing flag), without line ends.
void put_text(std::string& out, const Record& r, const Field& f, const std::string& q) {
  // Text is neither padded nor cut: a wrong length would shift every later column, and a line end
  // inside the text would split the record in two.
  if (q.size() != f.width())
    cannot_write(r, f,
                 qv::format("'%s' has %zu characters, not %zu", q.c_str(), q.size(), f.width()));
  if (has_control_character(q)) cannot_write(r, f, "'" + q + "' holds a control character");
  out += q;
}

}  // namespace

Record parse_record(const std::string& text, const std::string& file, int line) {
  // Everything below reads fixed columns, so the length is settled first. The line end must
  // already be removed, as read_records does.
  if (text.size() != kRecordLength)
    throw qv::Fatal(qv::format("%s:%d: the record has %zu characters; a HITRAN record has %zu",
                               file.c_str(), line, text.size(), kRecordLength));
  const RecordReader in{text, file, line};
  Record r;
  // Fields are read in column order and the first bad one throws, so a message names the leftmost
  // fault of the line.
  r.molecule = in.integer(kMolecule, 1, 99);
  r.isotopologue = in.isotopologue();
  r.wavenumber = in.real(kNu);
  r.intensity = in.real(kS);
  r.einstein_a = in.real(kA);
  r.gamma_air = in.real(kGammaAir);
  r.gamma_self = in.real(kGammaSelf);
  r.lower_energy = in.real(kLowerEnergy);
  r.n_air = in.real(kNAir);
  r.delta_air = in.real(kDeltaAir);
  // The quanta are kept with their blanks, since their layout depends on the molecule and put_text
  // needs the full width to write them back.
  r.upper_global = in.raw(kUpperGlobal);
  r.lower_global = in.raw(kLowerGlobal);
  r.upper_local = in.raw(kUpperLocal);
  r.lower_local = in.raw(kLowerLocal);
  r.ierr = in.codes(kIerr, 1);
  r.iref = in.codes(kIref, 2);
  r.line_mixing = text[kLineMixing.offset()];
  r.g_upper = in.real(kGUpper);
  r.g_lower = in.real(kGLower);
  return r;
}

std::vector<Record> read_records(const std::string& text, const std::string& file) {
  std::vector<Record> out;
  std::size_t pos = 0;
  int line = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    // One carriage return before the line end is dropped, so files with Windows line ends have
    // records of the right length.
    if (stop > pos && text[stop - 1] == '\r') --stop;
    ++line;
    if (stop > pos) out.push_back(parse_record(text.substr(pos, stop - pos), file, line));
    // When the last line has no newline, `end` is the text's size and this steps past it, which
    // ends the loop.
    pos = end + 1;
  }
  return out;
}

bool is_hitran_text(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > pos && text[stop - 1] == '\r') --stop;
    // The first line that is not empty decides, by its length alone. A line of blanks counts as
    // not empty, and the columns are not looked at, so parse_record may still refuse the text.
    if (stop > pos) return stop - pos == kRecordLength;
    pos = end + 1;
  }
  return false;
}

std::string record_text(const Record& r) {
  std::string s;
  s.reserve(kRecordLength);
  if (r.molecule < 1 || r.molecule > 99)
    cannot_write(r, kMolecule, qv::format("%d lies outside 1..99", r.molecule));
  put(s, kMolecule, std::to_string(r.molecule));
  const int iso = r.isotopologue;
  if (iso < 1 || iso > 36) cannot_write(r, kIsotopologue, qv::format("%d lies outside 1..36", iso));
  // The inverse of RecordReader::isotopologue: 9 gives '9', 10 gives '0', 11 gives 'A' and 36
  // gives 'Z'. The range check above keeps the character within these.
  s += iso <= 9    ? static_cast<char>('0' + iso)
       : iso == 10 ? '0'
                   : static_cast<char>('A' + iso - 11);
  put_fixed(s, r, kNu, r.wavenumber, 6);
  put_exponential(s, r, kS, r.intensity, 3);
  put_exponential(s, r, kA, r.einstein_a, 3);
  put_fixed(s, r, kGammaAir, r.gamma_air, 4);
  put_fixed(s, r, kGammaSelf, r.gamma_self, 3);
  put_fixed(s, r, kLowerEnergy, r.lower_energy, 4);
  put_fixed(s, r, kNAir, r.n_air, 2);
  put_fixed(s, r, kDeltaAir, r.delta_air, 6);
  put_text(s, r, kUpperGlobal, r.upper_global);
  put_text(s, r, kLowerGlobal, r.lower_global);
  put_text(s, r, kUpperLocal, r.upper_local);
  put_text(s, r, kLowerLocal, r.lower_local);
  put_codes(s, r, kIerr, r.ierr, 1, 9);
  put_codes(s, r, kIref, r.iref, 2, 99);
  // The flag is a single character and so has the right width; it goes through put_text for the
  // control-character check.
  put_text(s, r, kLineMixing, std::string(1, r.line_mixing));
  put_fixed(s, r, kGUpper, r.g_upper, 1);
  put_fixed(s, r, kGLower, r.g_lower, 1);
  return s;
}

std::string records_text(const std::vector<Record>& records) {
  std::string out;
  out.reserve(records.size() * (kRecordLength + 1));
  for (const Record& r : records) {
    out += record_text(r);
    out += '\n';
  }
  return out;
}

bool operator==(const VibrationalQuanta& a, const VibrationalQuanta& b) {
  return a.v1 == b.v1 && a.v2 == b.v2 && a.v3 == b.v3;
}

bool operator==(const RotationalQuanta& a, const RotationalQuanta& b) {
  // f is compared as text, blanks included, so "1" differs from the five characters "    1" that
  // parse_h2o_local_quanta returns for it.
  return a.j == b.j && a.ka == b.ka && a.kc == b.kc && a.f == b.f && a.sym == b.sym;
}

std::string h2o_global_quanta(const VibrationalQuanta& v) {
  for (int q : {v.v1, v.v2, v.v3})
    if (q < 0 || q > 99)
      throw qv::Fatal(
          qv::format("vibrational quanta %d %d %d: each must lie in 0..99", v.v1, v.v2, v.v3));
  // Nine blanks and three two-character numbers make the 15 columns. The state 0 1 0 ends in " 0 1
  // 0", and the limit of 99 above keeps each number in its two places.
  return qv::format("%9s%2d%2d%2d", "", v.v1, v.v2, v.v3);
}

std::optional<VibrationalQuanta> parse_h2o_global_quanta(const std::string& field) {
  // Another layout is not an error here: the caller gets nullopt. So do negative quanta such as
  // "-2", whose sign right_justified_unsigned refuses.
  if (field.size() != kQuantaLength || field.compare(0, 9, std::string(9, ' ')) != 0) return {};
  VibrationalQuanta v;
  if (!right_justified_unsigned(field.substr(9, 2), v.v1) ||
      !right_justified_unsigned(field.substr(11, 2), v.v2) ||
      !right_justified_unsigned(field.substr(13, 2), v.v3))
    return {};
  return v;
}

std::string h2o_local_quanta(const RotationalQuanta& q) {
  for (int n : {q.j, q.ka, q.kc})
    if (n < 0 || n > 999)
      throw qv::Fatal(
          qv::format("rotational quanta %d %d %d: each must lie in 0..999", q.j, q.ka, q.kc));
  // Five characters at most, since %5s pads a short text but does not cut a long one. With three
  // numbers of three columns and the symmetry character the field then has exactly 15.
  if (q.f.size() > 5)
    throw qv::Fatal("hyperfine quantum number '" + q.f + "': at most 5 characters");
  return qv::format("%3d%3d%3d%5s", q.j, q.ka, q.kc, q.f.c_str()) + q.sym;
}

std::optional<RotationalQuanta> parse_h2o_local_quanta(const std::string& field) {
  if (field.size() != kQuantaLength) return {};
  RotationalQuanta q;
  if (!right_justified_unsigned(field.substr(0, 3), q.j) ||
      !right_justified_unsigned(field.substr(3, 3), q.ka) ||
      !right_justified_unsigned(field.substr(6, 3), q.kc))
    return {};
  // f keeps its padding and sym may be a blank; neither is checked, so only the three numbers
  // decide whether the field is accepted.
  q.f = field.substr(9, 5);
  q.sym = field[14];
  return q;
}

}  // namespace hitran
