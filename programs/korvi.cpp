// korvi: writes the configuration file "zrnconf.qv5" of qvcalc in the working directory.
//
// On a terminal it asks for the settings that qvcalc uses, each with a default that Enter
// accepts; with no terminal on standard input it writes the defaults at once. An existing
// file is replaced only when the user says so on a terminal. The file is written whole or
// not at all (cli/outputs.h). qvcalc starts this program as "ppp" "ppp"; the arguments
// other than --help and --version are ignored.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/main.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "error/fatal.h"

namespace {

const char* const conf_name = "zrnconf.qv5";

// Limits of the reader: a file name of at most 59 characters (the molecule type, at most 39,
// is one of two words), and lines of at most 79 characters (the comment is shortened to stay
// within them).
const std::size_t name_max = 59;
const std::size_t line_max = 79;
const std::size_t value_width = 16;

const std::vector<std::string> models = {"Watson", "Pade-Borel", "G-functions"};
const std::vector<std::string> molecule_types = {"C2v", "CS"};

struct Line {
  std::string value;
  std::string comment;  // empty: no comment (line 14)
};

struct Settings {
  std::string upper = "upper.par";
  std::string ground = "ground.par";
  std::string band = "band.dat";
  std::string states = "states.dat";  // the state file (docs/states.md)
  std::string measurement = "intensity";
  std::string model = "Watson";
  std::string molecule = "C2v";
  std::string threshold = "1.0e-3";
  std::string pressure = "1.0";
  std::string path_length = "1.0";
  // 0: qvspec computes each line's Doppler half-width from the temperature and the mass.
  std::string doppler = "0";
};

bool long_form(const Settings& s) {
  return s.measurement == "absorption" || s.measurement == "transmitance";
}

std::vector<Line> layout(const Settings& s) {
  std::vector<Line> lines = {
      {"fit.out", "report of qvfit (not read by qvcalc)"},
      {"fit.lst", "line list of a previous fit (not read)"},
      {s.upper, "upper-state parameters"},
      {s.ground, "ground-state parameters (33 values)"},
      {s.band, "band file (counts, weights, temperature, moments)"},
      {"observed.lin", "observations of qvfit (not read by qvcalc)"},
      {s.states, "state file: quanta, names, line shapes (docs/states.md)"},
      {"fit.log", "fit log (not read)"},
      {"scratch.tmp", "scratch file (not read)"},
      {s.measurement, "measurement type: intensity, absorption or transmitance"},
      {s.model, "model: Watson, Pade-Borel or G-functions"},
      {"200", "largest basis (not used)"},
      {s.molecule, "molecule symmetry type (C2v or CS)"},
      {"0 20", ""},  // two integers read straight from the file: a comment here would be line 15
      {s.threshold, "smallest intensity kept, cm-2 atm-1"},
      {"0", "(not used)"},
      {"0.01", "spectrum step, cm-1 (qvspec, when positive)"},
      {"1", "(not used)"},
      {"1", "(not used)"},
  };
  if (long_form(s)) {
    lines.push_back({s.pressure, "pressure, atm (qvspec)"});
    lines.push_back({s.path_length, "path length, cm (qvspec)"});
    lines.push_back({s.doppler, "Doppler half-width, cm-1 (qvspec; 0: from the temperature)"});
  }
  return lines;
}

// Value, padded to its column, then the comment; a comment that would run past the line
// limit is cut at a word boundary.
std::string format_line(const Line& l) {
  std::string out = l.value;
  if (l.comment.empty()) return out;
  out += out.size() < value_width ? std::string(value_width - out.size(), ' ') : std::string("  ");
  std::string c = l.comment;
  while (out.size() + c.size() > line_max) {
    std::size_t cut = c.find_last_of(' ');
    if (cut == std::string::npos) break;
    c.erase(cut);
    while (!c.empty() && std::strchr(",:(", c.back())) c.pop_back();
  }
  if (out.size() + c.size() > line_max) {
    out.erase(out.find_last_not_of(' ') + 1);
    out += ' ';
  }
  return out + c;
}

// Writes the file whole or not at all. Without permission to replace, an existing file
// (even one that appeared while the user was answering) is left alone.
bool write_conf(const Settings& s, bool may_replace) {
  try {
    cli::OutputSet out;
    cli::Output& f =
        out.open(std::string("'") + conf_name + "'", conf_name, cli::PathFrom::command_line,
                 may_replace ? cli::Existing::replace : cli::Existing::keep);
    for (const Line& l : layout(s)) f.write(format_line(l) + "\n");
    out.commit();
    return true;
  } catch (const qv::Fatal& e) {
    std::fprintf(stderr, "korvi: %s\n", e.what());
    return false;
  }
}

// ---- questions on a terminal ----

struct EndOfInput {};

std::string trim(const std::string& t) {
  std::size_t b = t.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  std::size_t e = t.find_last_not_of(" \t\r\n\v\f");
  return t.substr(b, e - b + 1);
}

std::string read_answer(const std::string& prompt) {
  std::cout << prompt << std::flush;
  std::string t;
  if (!std::getline(std::cin, t)) throw EndOfInput{};
  return trim(t);
}

// Empty string: acceptable; otherwise the reason for refusing.
using Check = std::string (*)(const std::string&);

std::string check_word(const std::string& t, std::size_t max) {
  for (unsigned char c : t) {
    if (std::isspace(c)) return "no blanks allowed";
    if (std::iscntrl(c)) return "control characters not allowed";
  }
  if (t.size() > max) return "longer than " + std::to_string(max) + " characters";
  return "";
}

std::string check_file_name(const std::string& t) { return check_word(t, name_max); }

std::string check_keyword(const std::string& t, const std::vector<std::string>& table) {
  for (const std::string& k : table)
    if (t == k) return "";
  std::string r = "not one of";
  for (std::size_t i = 0; i < table.size(); ++i) r += (i ? ", " : " ") + table[i];
  return r + " (case matters)";
}

// The keywords of configuration line 10; "transmittance" is taken for the third and written
// as qvcalc's reader spells it, "transmitance".
std::string check_measurement(const std::string& t) {
  return check_keyword(t, {"intensity", "absorption", "transmittance", "transmitance"});
}
std::string check_model(const std::string& t) { return check_keyword(t, models); }
std::string check_molecule(const std::string& t) { return check_keyword(t, molecule_types); }

// A plain decimal number, not negative: digits with an optional point and exponent, as every
// decimal reader takes it.
std::string check_number(const std::string& t) {
  std::size_t i = 0, n = t.size(), digits = 0;
  if (i < n && t[i] == '+') ++i;
  if (i < n && t[i] == '-') return "must not be negative";
  while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < n && t[i] == '.') ++i;
  while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (digits > 0 && i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t e = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == e) digits = 0;
  }
  if (digits == 0 || i != n) return "not a number";
  // The threshold is kept in single precision.
  if (std::strtod(t.c_str(), nullptr) > 3.0e38) return "too large";
  return "";
}

void ask(const std::string& what, std::string& value, Check check) {
  for (;;) {
    std::string t = read_answer(what + " [" + value + "]: ");
    if (t.empty()) return;  // Enter keeps the default
    std::string why = check(t);
    if (why.empty()) {
      value = t;
      return;
    }
    std::fprintf(stderr, "korvi: '%s' refused: %s\n", t.c_str(), why.c_str());
  }
}

bool ask_overwrite() {
  for (;;) {
    std::string t = read_answer(std::string(conf_name) + " exists; overwrite? [y/N]: ");
    if (t == "y" || t == "Y" || t == "yes") return true;
    if (t.empty() || t == "n" || t == "N" || t == "no") return false;
    std::fprintf(stderr, "korvi: answer y or n\n");
  }
}

const char* const kUsage =
    "usage: korvi\n"
    "Writes the qvcalc configuration file zrnconf.qv5 in the working directory.\n"
    "On a terminal it asks for the parameter and band file names, the state file (the\n"
    "states' quanta and names), the measurement type, the model, the molecule type and\n"
    "the intensity threshold; Enter takes the default\n"
    "shown in brackets. With no terminal on standard input it writes the defaults.\n"
    "An existing zrnconf.qv5 is replaced only when confirmed on a terminal.\n"
    "qvcalc starts korvi (found along PATH) when zrnconf.qv5 is missing.\n";

int korvi(int argc, char** argv) {
  // qvcalc starts it with two words of its own ("ppp" "ppp"), which are ignored; --help and
  // --version are answered.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", cli::version_line("korvi").c_str());
      return 0;
    }
  }
  struct stat st;
  bool exists = lstat(conf_name, &st) == 0;
  bool terminal = isatty(STDIN_FILENO) == 1;
  Settings s;
  if (!terminal) {
    if (exists) {
      std::fprintf(stderr, "korvi: %s exists; not overwritten (no terminal to ask)\n", conf_name);
      return 1;
    }
    if (!write_conf(s, false)) return 1;
    std::fprintf(stderr, "korvi: %s written with the default settings\n", conf_name);
    return 0;
  }
  try {
    if (exists && !ask_overwrite()) {
      std::fprintf(stderr, "korvi: %s left as it was\n", conf_name);
      return 1;
    }
    std::cout << "Settings of " << conf_name << " (Enter takes the value in brackets)\n";
    ask("upper-state parameter file", s.upper, check_file_name);
    ask("ground-state parameter file", s.ground, check_file_name);
    ask("band file", s.band, check_file_name);
    ask("state file (vibrational quanta and names of the states)", s.states, check_file_name);
    ask("measurement type (intensity, absorption, transmittance)", s.measurement,
        check_measurement);
    if (s.measurement == "transmittance") s.measurement = "transmitance";  // the reader's word
    ask("model (Watson, Pade-Borel, G-functions)", s.model, check_model);
    ask("molecule type (C2v, CS)", s.molecule, check_molecule);
    ask("smallest intensity kept, cm-2 atm-1", s.threshold, check_number);
    if (long_form(s)) {
      ask("pressure, atm", s.pressure, check_number);
      ask("path length, cm", s.path_length, check_number);
      ask("Doppler half-width, cm-1", s.doppler, check_number);
    }
  } catch (EndOfInput&) {
    std::fprintf(stderr, "\nkorvi: end of input; nothing written\n");
    return 1;
  }
  if (!write_conf(s, exists)) return 1;
  std::fprintf(stderr, "korvi: %s written\n", conf_name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return cli::run_main("korvi", argc, argv, korvi); }
