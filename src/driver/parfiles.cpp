// Parameter and band files: plain streams of white-space-delimited numbers, line
// breaks without meaning. Every token counts as one value; a token that does not
// begin with a number is 0.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "driver/band_system.h"
#include "driver/readers.h"

namespace qv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A parameter file held whole, read token by token.
struct TokenFile {
  std::string text;
  std::size_t pos = 0;
  std::string what;  // "band file 'band.dat' (configuration line 5)"
  FileWarnings warnings;

  // Next white-space-delimited word; false at the end of the file.
  bool token(std::string& out) {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    if (pos >= text.size()) return false;
    const std::size_t b = pos;
    while (pos < text.size() && !is_blank(text[pos])) ++pos;
    out.assign(text, b, pos - b);
    return true;
  }
};

// Opens the file of name entry `entry`; `kind` names it in messages.
// The file of name entry `entry` in messages: "band file 'band.dat' (configuration line 5)".
std::string entry_what(const BandSystem& st, int entry, const char* kind) {
  return std::string(kind) + " '" + st.name[entry] + "' (configuration line " +
         std::to_string(entry + 1) + ")";
}

TokenFile open_entry(const BandSystem& st, int entry, const char* kind, const Reading& reading) {
  TokenFile f;
  f.what = entry_what(st, entry, kind);
  if (!read_whole_file(path_in(st, st.name[entry]).c_str(), f.text))
    throw Fatal::file_error("cannot open the " + f.what, errno);
  f.warnings.file = f.what;
  f.warnings.reading = reading;
  return f;
}

// The standard decimal conversion of a token: its longest leading decimal number.
double token_value(const std::string& tok) { return std::strtod(tok.c_str(), nullptr); }

// The text of a value as it stands in the file, for a message (long words are cut).
std::string quoted(const std::string& text) {
  return "'" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + "'";
}

// A NaN or an infinity (the decimal conversion accepts "nan", "inf" and "1e999") would
// pass silently through every level and intensity: the run ends instead.
[[noreturn]] void not_finite(const TokenFile& f, const std::string& which, const char* kind,
                             const std::string& text) {
  throw Fatal(f.what + ": " + which + " is not a finite " + kind + ": " + quoted(text));
}

// `count` token attempts into x[0..count-1]; attempts that find no token leave 0 (a
// strict reading refuses a file that ends before `count` values).
void read_values(TokenFile& f, double* x, int count) {
  std::string tok;
  for (int i = 0; i < count; ++i)
    if (f.token(tok)) {
      x[i] = token_value(tok);
      if (!std::isfinite(x[i])) not_finite(f, "value " + std::to_string(i + 1), "number", tok);
      const std::string why = misread_token(tok, x[i]);
      if (!why.empty()) f.warnings.misread("value " + std::to_string(i + 1) + " " + why);
    } else if (f.warnings.reading.strict) {
      throw Fatal(f.what + ": the file ends after " + std::to_string(i) + " of the " +
                  std::to_string(count) + " values it must hold" + f.warnings.reading.lenient_hint);
    }
  f.warnings.finish();
}

// The white-space-delimited word at position b of the file.
std::string word_at(const TokenFile& f, std::size_t b) {
  while (b < f.text.size() && is_blank(f.text[b])) ++b;
  std::size_t e = b;
  while (e < f.text.size() && !is_blank(f.text[e])) ++e;
  return f.text.substr(b, e - b);
}

// A header value read from part of a word: the rest of the word becomes the next value.
void warn_header(TokenFile& f, std::size_t start, int position, const char* label, double value,
                 bool integer) {
  const std::string word = word_at(f, start);
  const std::string why = integer ? "" : misread_token(word, value);
  const bool whole = f.pos >= f.text.size() || is_blank(f.text[f.pos]);
  if (integer && whole && word.find_first_not_of("+-0123456789") == std::string::npos) return;
  if (!integer && why.empty()) return;
  char v[40];
  std::snprintf(v, sizeof v, "%.10g", value);
  std::string message = "header value " + std::to_string(position) + " (" + label + ") ";
  if (!why.empty())
    message += why;
  else
    message += "'" + word + "' read as " + v + ": " + (integer ? "an integer is expected" : "not a plain decimal");
  if (!whole) message += "; the rest of the word, '" + word_at(f, f.pos) + "', is read as the next value";
  f.warnings.misread(message);
}

// One "%d" of the band header, straight from the stream.
int header_int(TokenFile& f, int position, const char* label) {
  const char* p = f.text.c_str() + f.pos;
  char* end;
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE || v > 2147483647L || v < -2147483647L - 1)
    throw Fatal(f.what + ": header value " + std::to_string(position) + " (" + label +
                ") is missing or not an integer");
  const std::size_t start = f.pos;
  f.pos += static_cast<std::size_t>(end - p);
  warn_header(f, start, position, label, static_cast<double>(v), true);
  return static_cast<int>(v);
}

// One "%f" of the band header, converted straight to single precision.
float header_float(TokenFile& f, int position, const char* label) {
  const char* p = f.text.c_str() + f.pos;
  char* end;
  const float v = std::strtof(p, &end);
  if (end == p)
    throw Fatal(f.what + ": header value " + std::to_string(position) + " (" + label +
                ") is missing or not a number");
  std::size_t b = f.pos;
  f.pos += static_cast<std::size_t>(end - p);
  if (!std::isfinite(v)) {
    while (is_blank(f.text[b])) ++b;
    not_finite(f, "header value " + std::to_string(position) + " (" + label + ")",
               "single-precision number", f.text.substr(b, f.pos - b));
  }
  warn_header(f, b, position, label, static_cast<double>(v), false);
  return v;
}

// The refusals of the single-precision engine's tables: more upper states than the band
// moment table has bands, more upper-state constants than the parameter vector holds.
void refuse_states_beyond_table(const std::string& what, long long states) {
  if (states > kMaxBands)
    throw Fatal(what + ": " + std::to_string(states) +
                " upper states declared; the band moment table holds at most 31");
}

void refuse_constants_beyond_table(const std::string& what, long long count) {
  if (count > kXu)
    throw Fatal(what + ": the upper-state file would need " + std::to_string(count) +
                " parameters; at most 2000 are held");
}

// Constants of the upper-state file: numb_diag for each state, numb_res for each pair of
// states; saturated at the largest long long (2^32 states of 2^31 coupling constants
// each would overflow 64 bits).
long long upper_constant_count(long long states, int numb_diag, int numb_res) {
  const long long pairs = (states - 1) * states / 2;  // below 2^63 for states below 2^32
  const long long diag = static_cast<long long>(numb_diag) * states;
  const long long most = std::numeric_limits<long long>::max();
  if (numb_res > 0 && pairs > (most - diag) / numb_res) return most;
  return pairs * numb_res + diag;
}

}  // namespace

void check_fixed_tables(const BandSystem& st) {
  const std::string what = entry_what(st, 4, "band file");
  refuse_states_beyond_table(what, st.nv);
  refuse_constants_beyond_table(what, upper_constant_count(st.nv, st.numb_diag, st.numb_res));
}

void read_ground_file(BandSystem& st, const Reading& reading) {
  TokenFile f = open_entry(st, 3, "ground-state parameter file", reading);
  read_values(f, st.x0, kX0Read);
}

void read_ground_values(BandSystem& st, int model, const Reading& reading) {
  TokenFile f = open_entry(st, 3, "ground-state parameter file", reading);
  read_values(f, st.x0, kX0Read);
  std::string tok;
  int count = kX0Read;
  while (count < kGroundMost && f.token(tok)) {
    st.x0[count] = token_value(tok);
    if (!std::isfinite(st.x0[count]))
      not_finite(f, "value " + std::to_string(count + 1), "number", tok);
    ++count;
  }
  for (int i = count; i < kGroundMost; ++i) st.x0[i] = 0;
  st.ground_model = model;
  st.ground_constants = kGroundMost;
}

void read_band_file(BandSystem& st, TableSize size, const Reading& reading) {
  TokenFile f = open_entry(st, 4, "band file", reading);
  st.nva = header_int(f, 1, "nva");
  st.nvb = header_int(f, 2, "nvb");
  st.numb_diag = header_int(f, 3, "numb_diag");
  st.numb_res = header_int(f, 4, "numb_res");
  st.stsum = header_float(f, 5, "partition sum");
  st.gt = header_float(f, 6, "gt");
  st.gt1 = header_float(f, 7, "gt1");
  header_float(f, 8, "low");
  header_float(f, 9, "up");
  header_float(f, 10, "spare");
  st.t = header_float(f, 11, "temperature");

  if (st.nva < 0 || st.nvb < 0)
    throw Fatal(f.what + ": the numbers of a-states and b-states must not be negative (nva = " +
                std::to_string(st.nva) + ", nvb = " + std::to_string(st.nvb) + ")");
  const long long states = static_cast<long long>(st.nva) + st.nvb;
  if (size == TableSize::fixed) refuse_states_beyond_table(f.what, states);
  if (states > 2147483647LL)
    throw Fatal(f.what + ": " + std::to_string(states) +
                " upper states declared; at most 2147483647 are counted");
  st.nv = static_cast<int>(states);
  if (st.numb_diag < 0 || st.numb_diag > kX0)
    throw Fatal(f.what + ": numb_diag = " + std::to_string(st.numb_diag) +
                " is outside 0 to 50");
  if (st.numb_res < 0)
    throw Fatal(f.what + ": numb_res = " + std::to_string(st.numb_res) + " is negative");
  const long long count = upper_constant_count(states, st.numb_diag, st.numb_res);
  if (size == TableSize::fixed) refuse_constants_beyond_table(f.what, count);
  if (count > 2147483647LL)
    throw Fatal(f.what + ": the upper-state file would need " + std::to_string(count) +
                " parameters; at most 2147483647 are counted");
  st.nxu = static_cast<int>(count);
  if (st.stsum == 0.0f) throw Fatal(f.what + ": the partition sum is 0");
  if (st.t == 0.0f) throw Fatal(f.what + ": the temperature is 0");

  // Band moments: 8 per band, or 16 when the molecule type is "CS", into 16 slots a band.
  const int m = st.SymType == 1 ? 16 : 8;
  std::string tok;
  for (int b = 0; b < st.nv; ++b) {
    // Grown band by band, so that a header that declares more states than the file has
    // moments for ends the run without taking their memory first.
    const std::size_t first = static_cast<std::size_t>(kSlotsPerBand) * b;
    if (st.dimom.size() < first + kSlotsPerBand) st.dimom.resize(first + kSlotsPerBand, 0.0f);
    float* const band = st.dimom.data() + first;
    for (int i = 0; i < kSlotsPerBand; ++i) band[i] = 0.0f;
    for (int i = 0; i < m; ++i) {
      if (!f.token(tok))
        throw Fatal(f.what + ": the moments of band " + std::to_string(b + 1) + " end after " +
                    std::to_string(i) + " of " + std::to_string(m) + " values");
      band[i] = static_cast<float>(token_value(tok));
      if (!std::isfinite(band[i]))
        not_finite(f, "moment " + std::to_string(i + 1) + " of band " + std::to_string(b + 1),
                   "single-precision number", tok);
      const std::string why = misread_token(tok, static_cast<double>(band[i]));
      if (!why.empty())
        f.warnings.misread("moment " + std::to_string(i + 1) + " of band " + std::to_string(b + 1) +
                           " " + why);
    }
  }
  if (st.xu.size() < static_cast<std::size_t>(st.nxu))
    st.xu.resize(static_cast<std::size_t>(st.nxu), 0.0);
  // The G-function model takes its beta from constant 38 of each state; with fewer
  // constants per state it is never read.
  if (st.model == 3 && st.numb_diag < 39)
    f.warnings.note("numb_diag = " + std::to_string(st.numb_diag) +
                    " holds no constant 38, the beta of the G-functions model: beta is 0 for every "
                    "state, and the levels are those of the Watson model");
  f.warnings.finish();
}

void read_upper_values(BandSystem& st, const Reading& reading) {
  TokenFile f = open_entry(st, 2, "upper-state parameter file", reading);
  read_values(f, st.xu.data(), st.nxu);
}

void read_upper_file(BandSystem& st) {
  read_upper_values(st);
  std::printf("\n<par.dat> loaded\n");
}

void compute_s0(BandSystem& st) {
  // Left to right in double: 11.18326 / stsum * 273.15 / t.
  st.s0 = static_cast<float>(11.18326 / static_cast<double>(st.stsum) * 273.15 /
                             static_cast<double>(st.t));
}

}  // namespace qv

namespace qv {

BandSystem read_band_system(const std::string& directory, TableSize size, const Reading& reading,
                            MissingConfiguration missing) {
  BandSystem sys;
  sys.directory = directory == "." ? "" : directory;
  read_configuration(sys, reading, missing);
  read_ground_file(sys, reading);
  read_band_file(sys, size, reading);
  read_upper_values(sys, reading);
  compute_s0(sys);
  return sys;
}

}  // namespace qv
