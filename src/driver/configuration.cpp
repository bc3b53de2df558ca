// Configuration reader: "zrnconf.qv5", 19 positional lines, or 22 when the measurement
// type is "absorption" or "transmitance". Every line but 14 is read whole; its value is
// its first white-space-delimited word, the rest of the line is a comment.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/band_system.h"
#include "driver/readers.h"

extern char** environ;

namespace qv {

namespace {

const char* const kConfigFile = "zrnconf.qv5";
const char* const kConfigProgram = "korvi";

const char* const MeasurementsType[3] = {"intensity", "absorption", "transmitance"};
const char* const Models[3] = {"Watson", "Pade-Borel", "G-functions"};

// The configuration file, read whole, and the reading position in it.
struct Reader {
  std::string text;
  std::size_t pos = 0;
  int line = 0;  // number of the line read last

  // The next line without its end; false at the end of the file.
  bool next(std::string& out) {
    if (pos >= text.size()) return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.assign(text, pos, end - pos);
    pos = end < text.size() ? end + 1 : end;
    ++line;
    return true;
  }
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// First white-space-delimited word of a line ("%s").
std::string first_word(const std::string& s) {
  std::size_t b = 0;
  while (b < s.size() && is_blank(s[b])) ++b;
  std::size_t e = b;
  while (e < s.size() && !is_blank(s[e])) ++e;
  return s.substr(b, e - b);
}

std::string need_line(Reader& r) {
  std::string s;
  if (!r.next(s))
    throw Fatal(std::string("configuration file '") + kConfigFile + "' ends before line " +
                std::to_string(r.line + 1));
  return s;
}

// Position (1..3) of word in a keyword table, 0 when it matches no entry.
int lookup(const std::string& word, const char* const (&table)[3]) {
  int found = 0;
  for (int i = 0; i < 3; ++i)
    if (word == table[i]) found = i + 1;
  return found;
}

// "%d" of a line: leading number, or 0 when the line does not start with one.
int leading_int(const std::string& s) {
  const long v = std::strtol(s.c_str(), nullptr, 10);
  return v > 2147483647L || v < -2147483647L - 1 ? 0 : static_cast<int>(v);
}
float leading_float(const std::string& s) { return std::strtof(s.c_str(), nullptr); }

void skip_blanks(Reader& r) {
  while (r.pos < r.text.size() && is_blank(r.text[r.pos])) ++r.pos;
}

// One "%d" conversion straight from the file: white space (line ends included) is
// skipped, then an optional sign and digits. False when no number stands there.
bool scan_int(Reader& r, int& out) {
  skip_blanks(r);
  std::size_t q = r.pos;
  if (q < r.text.size() && (r.text[q] == '+' || r.text[q] == '-')) ++q;
  std::size_t digits = q;
  while (digits < r.text.size() && r.text[digits] >= '0' && r.text[digits] <= '9') ++digits;
  if (digits == q) return false;
  out = leading_int(r.text.substr(r.pos, digits - r.pos));
  r.pos = digits;
  return true;
}

// Line 14: "%d %d\n" read straight from the file. Blank lines before the first number
// are skipped, the numbers may stand on separate lines, and the trailing "\n" of the
// format skips all white space after the second one, so that line 15 starts at the
// first non-blank character that follows (a comment after the numbers becomes line 15).
void read_line14(Reader& r, ConfigRest& rest, FileWarnings& warnings) {
  skip_blanks(r);
  if (r.pos >= r.text.size()) need_line(r);  // reports the end of the file
  rest.nj_read = scan_int(r, rest.nj1) && scan_int(r, rest.nj2);
  if (rest.nj_read) {
    // Text after the two integers on their line is what line 15 will be read from.
    std::size_t e = r.pos;
    while (e < r.text.size() && r.text[e] != '\n') ++e;
    std::size_t b = r.pos;
    while (b < e && is_blank(r.text[b])) ++b;
    if (b < e) {
      std::string tail = r.text.substr(b, e - b);
      if (!tail.empty() && tail.back() == '\r') tail.pop_back();
      char v[40];
      std::snprintf(v, sizeof v, "%.10g",
                    static_cast<double>(static_cast<float>(std::strtod(tail.c_str(), nullptr))));
      warnings.misread("line 14: the text '" + tail +
                       "' after its two integers is read as line 15, so the " +
                       "smallest intensity kept is read from it as " + v +
                       " and every later line moves up by one (give line 14 no comment)");
    }
    skip_blanks(r);
  }
  r.line = 14;
}

// Starts the configuration program along PATH and waits for it to end; returns 0, or
// the error number when it cannot be started.
int run_config_program() {
  char arg0[] = "ppp";
  char arg1[] = "ppp";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, kConfigProgram, nullptr, nullptr, argv, environ);
  if (rc != 0) {
    std::printf("Error on 'Spawn()'    %d      Run:'%s' \nerrno=%d", -1, kConfigProgram, rc);
    std::fflush(stdout);
    wait_key();
    return rc;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

}  // namespace

bool config_j_range(const ConfigRest& rest, int& first, int& last) {
  first = rest.nj1;
  last = rest.nj2;
  return rest.nj_read;
}

std::string path_in(const BandSystem& sys, const std::string& file) {
  if (sys.directory.empty() || (!file.empty() && file[0] == '/')) return file;
  return sys.directory + "/" + file;
}

ConfigRest init(BandSystem& st, const Reading& reading, MissingConfiguration missing) {
  ConfigRest rest;
  Reader r;
  const std::string path = path_in(st, kConfigFile);
  const auto load = [&] { return read_whole_file(path.c_str(), r.text); };
  if (!load()) {
    // The configuration program writes into the process's working directory.
    if (missing == MissingConfiguration::refuse || !st.directory.empty())
      throw Fatal::file_error(
          std::string("cannot read the configuration file '") + kConfigFile + "'", errno);
    const int spawn_error = run_config_program();
    if (!load()) {
      if (spawn_error != 0)
        throw Fatal(std::string("cannot start the configuration program '") + kConfigProgram +
                    "' (" + std::strerror(spawn_error) + "); put it on PATH or write " +
                    kConfigFile);
      throw Fatal::silent_end(kStatusBadInput);
    }
  }

  std::string Abuff;  // the line just read
  for (int i = 0; i < 9; ++i) {
    Abuff = need_line(r);
    const std::string w = first_word(Abuff);
    if (w.size() > kNameLen - 1)
      throw Fatal("configuration line " + std::to_string(r.line) +
                  ": file name longer than 59 characters");
    std::strcpy(st.name[i], w.c_str());
  }

  std::string ko = first_word(need_line(r));  // line 10
  st.iatr = lookup(ko, MeasurementsType);
  ko = first_word(need_line(r));  // line 11
  st.model = lookup(ko, Models);

  rest.limit_nbase = leading_int(first_word(need_line(r)));  // line 12

  Abuff = need_line(r);  // line 13
  const std::string type = first_word(Abuff);
  if (type.size() > kTypeLen - 1)
    throw Fatal("configuration line " + std::to_string(r.line) +
                ": molecule type longer than 39 characters");
  std::strcpy(st.TYPE_MOLECULE, type.c_str());

  FileWarnings warnings;
  warnings.file = std::string("configuration file '") + kConfigFile + "'";
  warnings.reading = reading;
  read_line14(r, rest, warnings);

  // Line 15: the leading number, converted as a decimal real and kept in single precision.
  const std::string line15 = need_line(r);
  st.mins = static_cast<float>(std::strtod(line15.c_str(), nullptr));
  if (warnings.count == 0) {
    const std::string word = first_word(line15);
    if (!misread_token(word, static_cast<double>(st.mins)).empty()) {
      char v[40];
      std::snprintf(v, sizeof v, "%.10g", static_cast<double>(st.mins));
      warnings.misread("line 15 (smallest intensity kept): '" + word + "' read as " + v +
                       ": not a plain decimal number");
    }
  }
  warnings.finish();

  rest.ints = leading_int(need_line(r));    // line 16
  // A real of lines 17 and 20..22, and its word as written.
  const auto read_real = [&](float& value, std::string& word) {
    Abuff = need_line(r);
    value = leading_float(Abuff);
    word = first_word(Abuff);
  };
  read_real(rest.dnu, rest.dnu_word);       // line 17
  rest.crit = leading_int(need_line(r));    // line 18
  const int v = leading_int(need_line(r));  // line 19
  (void)v;
  if (st.iatr > 1) {
    read_real(rest.pressure1, rest.pressure1_word);  // line 20
    read_real(rest.puthl, rest.puthl_word);          // line 21
    read_real(rest.alfad1, rest.alfad1_word);        // line 22
  }
  st.rest = rest;
  return rest;
}

}  // namespace qv
