// The state file: a line at a time, split into words (quoted texts one word each), the
// first word the keyword.
#include "hitran/states.h"

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "driver/readers.h"
#include "error/fatal.h"
#include "hitran/numbers.h"
#include "hitran/record.h"
#include "text/format.h"

namespace hitran {

namespace {

// The quoted flag outlives the split because quoting changes meaning: a quoted "all", keyword,
// number or line-shape key is not taken as one.
struct Word {
  std::string text;
  bool quoted = false;
};

// The order is a contract with read_line_shape: the index of a key picks its slot in the line
// table and the member it sets, and indices 0 and 1 are the half widths, which may not be
// negative.
const char* const kKeys[4] = {"gamma_air", "gamma_self", "n_air", "delta_air"};

// The reader of one line, naming it in messages.
struct LineReader {
  // Held by reference, so a reader must not outlive the file name it was built from;
  // parse_state_file makes a new one for each line.
  const std::string& file;
  int line;

  [[noreturn]] void fail(const std::string& why) const {
    throw qv::Fatal(qv::format("%s:%d: ", file.c_str(), line) + why);
  }

  // The words of the line up to a '#' outside quotes.
  std::vector<Word> words(const std::string& s) const {
    std::vector<Word> out;
    std::size_t i = 0;
    while (true) {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      // A '#' also ends an unquoted word without a blank before it, so "state#x" yields the single
      // word "state".
      if (i >= s.size() || s[i] == '#') return out;
      Word w;
      if (s[i] == '"') {
        // There is no escape, so a quoted text cannot contain a quote. An empty pair of quotes
        // still yields a word, with empty text, which the callers have to judge.
        const std::size_t close = s.find('"', i + 1);
        if (close == std::string::npos) fail("a quote that is not closed");
        w.text = s.substr(i + 1, close - i - 1);
        w.quoted = true;
        i = close + 1;
        // Without this test, "a"b would silently split into two words.
        if (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '#')
          fail("a blank is needed after the closing quote of \"" + w.text + "\"");
      } else {
        const std::size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '#') {
          if (s[i] == '"') fail("a quote inside the word '" + s.substr(b, i - b + 1) + "...'");
          ++i;
        }
        w.text = s.substr(b, i - b);
      }
      out.push_back(w);
    }
  }

  int integer(const Word& w, int lo, int hi, const std::string& what) const {
    int v;
    // v has no value until plain_integer succeeds; fail never returns, so the return below is
    // reached only with v set.
    if (w.quoted || !plain_integer(w.text, lo, hi, v))
      fail(what + " '" + w.text + "' is not an integer from " + std::to_string(lo) + " to " +
           std::to_string(hi));
    return v;
  }

  double number(const Word& w, const std::string& what) const {
    double v;
    if (w.quoted || !plain_number(w.text, v)) fail(what + " '" + w.text + "' is not a number");
    return v;
  }
};

// Bytes above 127 are refused whether char is signed (they are negative, below ' ') or unsigned
// (they are above '~').
bool printable_ascii(const std::string& s) {
  for (char c : s)
    if (c < ' ' || c > '~') return false;
  return true;
}

// Looser than printable_ascii: the test c >= 0 lets bytes above 127 through where char is signed,
// so a name may hold UTF-8 text while quanta may not.
bool has_control_character(const std::string& s) {
  for (char c : s)
    if ((c >= 0 && c < ' ') || c == 127) return true;
  return false;
}

// Whether the third word is quoted selects the form. The state is built and checked in full before
// it is inserted, so a line that fails leaves f.states unchanged.
void read_state(const LineReader& in, const std::vector<Word>& w, StateFile& f) {
  const char* form = "expected 'state N v1 v2 v3 [NAME]' or 'state N \"QUANTA\" [NAME]'";
  if (w.size() < 3) in.fail(std::string("state: ") + form);
  State s;
  s.line = in.line;
  // The upper bound here is only a coarse limit, as the band file is not known yet; check_states
  // later compares the number with nv.
  s.number = in.integer(w[1], 0, 1000000, "state: the state number");
  const std::string what = "state " + std::to_string(s.number) + ": ";
  std::size_t next;
  if (w[2].quoted) {
    const std::string& q = w[2].text;
    if (q.size() > kQuantaLength)
      in.fail(what + qv::format("the quanta text \"%s\" has %zu characters; the field holds %zu",
                                q.c_str(), q.size(), kQuantaLength));
    if (!printable_ascii(q) || trimmed(q).empty())
      in.fail(what + "the quanta text \"" + q +
              "\" must hold printable ASCII characters, not "
              "only blanks");
    // Right-justifies the text: "2 0 0 01" has 8 characters and gets 7 blanks in front. The size
    // check above keeps this unsigned subtraction from wrapping round.
    s.quanta = std::string(kQuantaLength - q.size(), ' ') + q;
    next = 3;
  } else {
    if (w.size() < 5) in.fail(what + form);
    const VibrationalQuanta v{in.integer(w[2], 0, 99, what + "v1"),
                              in.integer(w[3], 0, 99, what + "v2"),
                              in.integer(w[4], 0, 99, what + "v3")};
    s.quanta = h2o_global_quanta(v);
    next = 5;
  }
  // next is the index just after the quanta, 3 for the quoted form and 5 for the three integers,
  // so both forms share the handling of the name.
  if (next < w.size()) {
    s.name = w[next].text;
    if (s.name.empty() || has_control_character(s.name))
      in.fail(what + "the name \"" + s.name + "\" must not be empty or hold control characters");
    ++next;
  }
  if (next < w.size()) in.fail(what + "unexpected '" + w[next].text + "' after the name; " + form);

  // Quanta are compared trimmed, as state_of_quanta compares them, so that a lookup has one
  // answer. The two forms meet here too: 0 0 1 and "0 0 1" give the same 15 columns and count as a
  // duplicate. States without a name do not clash.
  for (const State& o : f.states) {
    if (o.number == s.number) in.fail(what + "given before, on line " + std::to_string(o.line));
    if (trimmed(o.quanta) == trimmed(s.quanta))
      in.fail(what + "quanta \"" + trimmed(s.quanta) + "\" given before, to state " +
              std::to_string(o.number) + " on line " + std::to_string(o.line));
    if (!s.name.empty() && o.name == s.name)
      in.fail(what + "name \"" + s.name + "\" given before, to state " + std::to_string(o.number) +
              " on line " + std::to_string(o.line));
  }
  // Inserts before the first larger number, which keeps the states ascending whatever their order
  // in the file; equal numbers were refused above.
  auto at = f.states.begin();
  while (at != f.states.end() && at->number < s.number) ++at;
  f.states.insert(at, s);
}

// A band may be spread over several lines: the values gather in one LineShape, and key_lines
// remembers across calls where each key was given.
void read_line_shape(const LineReader& in, const std::vector<Word>& w, StateFile& f,
                     std::map<int, std::array<int, 4>>& key_lines) {
  // The test for fewer than 2 words comes first because w.size() - 2 is unsigned. "lineshape 1
  // delta_air -0.0110" has 4 words, leaving one key and value pair; an odd remainder or no pair at
  // all is refused.
  if (w.size() < 2 || (w.size() - 2) % 2 != 0 || w.size() == 2)
    in.fail(
        "lineshape: expected 'lineshape BAND KEY VALUE ...', BAND an upper state or 'all', "
        "KEY gamma_air, gamma_self, n_air or delta_air");
  const bool all = !w[1].quoted && w[1].text == "all";
  // Band 0 stands for `all` in key_lines and cannot collide with a real band, whose numbers start
  // at 1.
  const int band = all ? 0 : in.integer(w[1], 1, 1000000, "lineshape: the band (upper state)");
  const std::string what = "lineshape " + (all ? std::string("all") : std::to_string(band)) + ": ";
  LineShape& shape = all ? f.all_bands : f.bands[band];
  // Line numbers start at 1, so 0 means not set yet; later lines for the same band keep the first
  // number.
  if (shape.line == 0) shape.line = in.line;
  // A new map entry starts as four zeros, and 0 marks a key not given so far.
  std::array<int, 4>& lines = key_lines[band];
  for (std::size_t i = 2; i < w.size(); i += 2) {
    // A quoted word matches no key and so runs on to k == 4, the unknown case.
    int k = 0;
    while (k < 4 && (w[i].quoted || w[i].text != kKeys[k])) ++k;
    if (k == 4)
      in.fail(what + "unknown key '" + w[i].text +
              "' (the keys are gamma_air, gamma_self, n_air and delta_air)");
    if (lines[k] != 0)
      in.fail(what + kKeys[k] + " given before, on line " + std::to_string(lines[k]));
    // Recorded per key within the loop, so a key repeated on the same line is caught as well.
    lines[k] = in.line;
    const double v = in.number(w[i + 1], what + kKeys[k]);
    // Only the two half widths must not be negative; n_air and delta_air may be, as in delta_air
    // -0.0080.
    if (k < 2 && v < 0) in.fail(what + kKeys[k] + " " + w[i + 1].text + " is below 0");
    (k == 0   ? shape.gamma_air
     : k == 1 ? shape.gamma_self
     : k == 2 ? shape.n_air
              : shape.delta_air) = v;
  }
}

}  // namespace

StateFile parse_state_file(const std::string& text, const std::string& file) {
  StateFile f;
  f.file = file;
  std::map<int, std::array<int, 4>> key_lines;  // line of each line-shape key, by band
  std::map<std::string, int> once;              // line of molecule, isotopologue, abundance
  std::size_t pos = 0;
  int line = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without its end runs to the end of the text; pos then becomes size + 1 and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    std::string s = text.substr(pos, end - pos);
    if (!s.empty() && s.back() == '\r') s.pop_back();
    pos = end + 1;
    // The count rises before blank and comment lines are skipped, so messages give the line's true
    // place in the file.
    const LineReader in{file, ++line};
    const std::vector<Word> w = in.words(s);
    if (w.empty()) continue;
    // A quoted first word becomes an empty key, which matches no keyword and ends in the
    // unknown-keyword message.
    const std::string key = w[0].quoted ? std::string() : w[0].text;
    if (key == "state") {
      read_state(in, w, f);
    } else if (key == "lineshape") {
      read_line_shape(in, w, f, key_lines);
    } else if (key == "molecule" || key == "isotopologue" || key == "abundance") {
      if (once.count(key)) in.fail(key + " given before, on line " + std::to_string(once[key]));
      once[key] = line;
      if (w.size() != 2) in.fail(key + ": expected one value");
      if (key == "molecule") {
        f.molecule = in.integer(w[1], 1, 99, "molecule");
      } else if (key == "isotopologue") {
        f.isotopologue = in.integer(w[1], 1, 36, "isotopologue");
      } else {
        f.abundance = in.number(w[1], "abundance");
        // Excludes 0 and admits 1; the negated form would refuse a NaN too, since every comparison
        // with it is false.
        if (!(f.abundance > 0 && f.abundance <= 1))
          in.fail("abundance " + w[1].text + " must lie above 0 and not above 1");
      }
    } else {
      in.fail("unknown keyword '" + w[0].text +
              "' (the keywords are state, lineshape, molecule, isotopologue and abundance)");
    }
  }
  return f;
}

std::optional<StateFile> read_state_file(const std::string& path, bool missing_is_none) {
  std::string text;
  if (!qv::read_whole_file(path.c_str(), text)) {
    // Copied at once, because building the strings of the message could change errno.
    const int error = errno;
    if (error == ENOENT && missing_is_none) return std::nullopt;
    throw qv::Fatal(qv::with_reason("cannot read the state file '" + path + "'", error));
  }
  return parse_state_file(text, path);
}

// One line with a keyword is enough, even if the rest is malformed: parse_state_file then reports
// the bad line instead of the file being passed over.
bool is_state_file_text(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::size_t b = pos;
    while (b < end && (text[b] == ' ' || text[b] == '\t')) ++b;
    std::size_t e = b;
    while (e < end && text[e] != ' ' && text[e] != '\t' && text[e] != '#' && text[e] != '\r') ++e;
    // Blank and comment lines give an empty word, which equals no keyword.
    const std::string word = text.substr(b, e - b);
    for (const char* key : {"state", "lineshape", "molecule", "isotopologue", "abundance"})
      if (word == key) return true;
    pos = end + 1;
  }
  return false;
}

ConfiguredStateFile configured_state_file(const qv::BandSystem& st) {
  ConfiguredStateFile c;
  const std::string name = st.name[kStateFileEntry];
  if (name.empty()) {
    c.absent = "configuration line 7 names no state file";
    return c;
  }
  c.path = qv::path_in(st, name);
  std::string text;
  if (!qv::read_whole_file(c.path.c_str(), text)) {
    const int error = errno;
    // Only a file that does not exist counts as having none; other read failures stop the
    // program's use of it with an exception.
    if (error != ENOENT)
      throw qv::Fatal(qv::with_reason("cannot read the state file '" + c.path + "'", error));
    c.absent = "the state file '" + c.path + "' of configuration line 7 does not exist";
    return c;
  }
  if (!is_state_file_text(text)) {
    c.absent = "'" + c.path +
               "' of configuration line 7 holds no entry of a state file (state, lineshape, "
               "molecule, isotopologue, abundance) and is not read as one";
    c.not_a_state_file = true;
    return c;
  }
  c.states = parse_state_file(text, c.path);
  check_states(*c.states, st.nv);
  return c;
}

// States are tested in ascending number, so the message names the smallest number beyond nv, not
// the first in the file. With nv = 3, states 0 to 3 pass and 4 throws. The `all` shape has no
// number to check.
void check_states(const StateFile& f, int nv) {
  auto beyond = [&](const std::string& what, int number, int line) {
    throw qv::Fatal(qv::format("%s:%d: %s %d: the band file has only %d upper state%s",
                               f.file.c_str(), line, what.c_str(), number, nv, nv == 1 ? "" : "s"));
  };
  for (const State& s : f.states)
    if (s.number > nv) beyond("state", s.number, s.line);
  for (const auto& [band, shape] : f.bands)
    if (band > nv) beyond("lineshape", band, shape.line);
}

std::vector<int> states_without_quanta(const StateFile& f, int nv) {
  std::vector<int> out;
  // Both ends are included, as 0 is the ground state: with nv = 3 and states 0, 1 and 3 given, the
  // result is {2}.
  for (int v = 0; v <= nv; ++v)
    if (!find_state(f, v)) out.push_back(v);
  return out;
}

// The pointer refers into f.states, so it is valid only while that StateFile exists and its states
// are not changed.
const State* find_state(const StateFile& f, int number) {
  for (const State& s : f.states)
    if (s.number == number) return &s;
  return nullptr;
}

// A blank field finds no state of a parsed file, since read_state refuses quanta made only of
// blanks.
std::optional<int> state_of_quanta(const StateFile& f, const std::string& global_quanta) {
  const std::string q = trimmed(global_quanta);
  for (const State& s : f.states)
    if (trimmed(s.quanta) == q) return s.number;
  return std::nullopt;
}

std::string state_quanta(const std::optional<StateFile>& f, int number) {
  const State* s = f ? find_state(*f, number) : nullptr;
  return s ? s->quanta : std::string(kQuantaLength, ' ');
}

std::string state_name(const std::optional<StateFile>& f, int number) {
  const State* s = f ? find_state(*f, number) : nullptr;
  // An empty name means none was given, because read_state refuses an empty one; state 3 without a
  // name is shown as "3".
  return s && !s->name.empty() ? s->name : std::to_string(number);
}

LineShape band_line_shape(const StateFile& f, int band) {
  LineShape out = f.all_bands;
  const auto it = f.bands.find(band);
  if (it == f.bands.end()) return out;
  const LineShape& b = it->second;
  // Tests whether a value is present, not its size, so an explicit 0 for the band still replaces
  // the `all` value.
  if (b.gamma_air) out.gamma_air = b.gamma_air;
  if (b.gamma_self) out.gamma_self = b.gamma_self;
  if (b.n_air) out.n_air = b.n_air;
  if (b.delta_air) out.delta_air = b.delta_air;
  // Once the band has an entry, the line is the band's own, even for values that came from `all`.
  out.line = b.line;
  return out;
}

}  // namespace hitran
