// Program driver: command line, then configuration, parameter files, upper levels,
// level listing and line list, in this order.
#include "driver/qvcalc_run.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/outputs.h"
#include "driver/runstate.h"
#include "levels/divergence.h"
#include "levels/kwan.h"

namespace qv {

namespace {

// "%d" of a command-line argument: leading white space, optional sign, digits; what
// follows the digits is ignored. An argument without digits, or out of the int range,
// ends the run.
int parse_argument(const char* text, int position) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
  char* end;
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  if (!std::isdigit(static_cast<unsigned char>(*digits)) || errno == ERANGE || v > 2147483647L ||
      v < -2147483647L - 1)
    throw Fatal("argument " + std::to_string(position) + " is not an integer: '" + text + "'");
  return static_cast<int>(v);
}

// One line of warning for the run, empty when there is nothing to say: the first of the
// upper levels of J (all states, as "levels.dat" lists them) and of the ground levels of
// J - 1, J and J + 1 that diverges (levels/divergence.h), else the number `infinite` of
// intensities written that are not finite.
std::string divergence_warning(const RunState& st, int infinite) {
  const std::vector<levels::DivergenceBound> upper =
      levels::divergence_bounds(st.model, st.nva, st.nvb, st.xu.data(), st.numb_diag, st.numb_res);
  const levels::DivergenceBound ground =
      levels::divergence_bounds(1, 1, 0, st.x0, st.numb_diag, st.numb_res)[0];
  const auto level = [](const std::string& who, int j, int tau, double e,
                        const levels::DivergenceBound& b) {
    int ka, kc;
    jtau_to_jkakc(j, tau, ka, kc);
    return who + ", J = " + std::to_string(j) + ", level " + std::to_string(j) + " " +
           std::to_string(ka) + " " + std::to_string(kc) + ": " +
           levels::divergence_words(e, j, b) +
           (std::isfinite(e) ? ": the series of the model diverges; the files hold the levels as "
                               "computed"
                             : "");
  };
  const int j = st.ju;
  for (int v = 1; v <= st.nv; ++v)
    for (int tau = -j; tau <= j; ++tau) {
      const double e = st.eu[(2 * j + 1) * (v - 1) + j + tau];
      if (levels::level_diverges(e, j, upper[v - 1]))
        return level("upper state " + std::to_string(v), j, tau, e, upper[v - 1]);
    }
  for (int jl = j - 1; jl <= j + 1; ++jl)
    for (int tau = -jl; tau <= jl && jl >= 0; ++tau) {
      const double e = st.e0[jl - j + 1][jl + tau];
      if (levels::level_diverges(e, jl, ground)) return level("ground state", jl, tau, e, ground);
    }
  if (infinite > 0)
    return std::to_string(infinite) + (infinite == 1 ? " intensity" : " intensities") +
           " written to dif.tmp " + (infinite == 1 ? "is" : "are") +
           " not finite (beyond the single-precision range: band moments too large?)";
  return "";
}

void run(int argc, char** argv, RunState& st) {
  if (argc < 3) throw Fatal::silent_end(kStatusBadInput);  // main prints the usage line
  st.Iv = parse_argument(argv[1], 1);
  st.ju = parse_argument(argv[2], 2);
  if (argc > 3) st.kau = parse_argument(argv[3], 3);
  if (argc > 4) st.kcu = parse_argument(argv[4], 4);
  st.tayu = st.kau - st.kcu;
  if (st.ju < 0) throw Fatal("J = " + std::to_string(st.ju) + " is negative");
  if (st.Iv < 1)
    throw Fatal("upper state " + std::to_string(st.Iv) + ": states are counted from 1");

  // Two runs in one working directory take turns: the cache, its key and the listings are
  // one run's each (a run waits here while another holds the directory).
  const cli::DirectoryLock lock(".");

  read_configuration(st);
  read_ground_file(st);
  read_band_file(st);
  check_upper_state(st, st.Iv);
  check_level_table(st, st.ju);
  read_upper_file(st);
  compute_s0(st);
  check_level_inputs(st, st.ju);

  // The listings are opened before the levels are computed and written whole at the end,
  // never over a file the run reads (a listing that is a link to an input is refused).
  cli::OutputSet out;
  out.add_input("the configuration file 'zrnconf.qv5'", "zrnconf.qv5");
  out.add_input(std::string("the upper-state parameter file '") + st.name[2] + "'", st.name[2]);
  out.add_input(std::string("the ground-state parameter file '") + st.name[3] + "'", st.name[3]);
  out.add_input(std::string("the band file '") + st.name[4] + "'", st.name[4]);
  out.add_input("the cache '$calc.dat'", "$calc.dat");
  out.add_input("the cache key '$calc.key'", "$calc.key");
  cli::Output& levels = out.open("'levels.dat'", "levels.dat");
  cli::Output& dif = out.open("'dif.tmp'", "dif.tmp");
  cli::Output& res = out.open("'calc.res'", "calc.res");

  upper_levels(st);
  write_levels_listing(st, levels.stream());
  const int infinite = line_list(st, dif.stream(), res.stream());
  out.commit();

  // The files are as the computation gave them; a level or an intensity that no
  // convergent model gives is pointed out on standard error.
  const std::string warning = divergence_warning(st, infinite);
  if (!warning.empty()) std::fprintf(stderr, "qvcalc: warning: %s\n", warning.c_str());
}

}  // namespace

ConfigRest read_configuration(BandSystem& st, const Reading& reading,
                              MissingConfiguration missing) {
  const ConfigRest rest = init(st, reading, missing);
  st.SymType = std::strcmp(st.TYPE_MOLECULE, "CS") == 0 ? 1 : 0;
  if (st.model < 1 || st.model > 3)
    throw Fatal("configuration line 11: the model is not one of Watson, Pade-Borel, G-functions");
  return rest;
}

void check_upper_state(const BandSystem& st, int v) {
  if (v < 1) throw Fatal("upper state " + std::to_string(v) + ": states are counted from 1");
  if (v > st.nv)
    throw Fatal("upper state " + std::to_string(v) + " is beyond the " + std::to_string(st.nv) +
                " upper states of the band file '" + st.name[4] + "'");
}

void check_level_table(const BandSystem& st, int j) {
  if ((2LL * j + 1) * st.nv > kRows)
    throw Fatal("J = " + std::to_string(j) + " with " + std::to_string(st.nv) +
                " upper states needs " + std::to_string((2LL * j + 1) * st.nv) +
                " levels; the level table holds 500");
}

void check_level_inputs(const BandSystem& st, int j) {
  // Everything the level calculations of upper J = j will be asked, checked before any
  // file is written.
  std::string why =
      levels::kwan_refusal(st.model, j, st.nva, st.nvb, 1, st.xu.data(), st.numb_diag, st.numb_res);
  if (!why.empty()) throw Fatal("upper states, J = " + std::to_string(j) + ": " + why);
  why = levels::kwan_refusal(1, j + 1, 1, 0, 1, st.x0, st.numb_diag, st.numb_res);
  if (!why.empty()) throw Fatal("ground state, J = " + std::to_string(j + 1) + ": " + why);
}

bool read_whole_file(const char* path, std::string& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  out.clear();
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, got);
  const bool ok = !std::ferror(f);
  const int saved = errno;
  std::fclose(f);
  errno = saved;
  return ok;
}

void FileWarnings::misread(const std::string& message) {
  if (reading.strict) throw Fatal(file + ": " + message + reading.lenient_hint);
  note(message);
}

void FileWarnings::note(const std::string& message) {
  if (++count <= 10)
    std::fprintf(stderr, "%s: warning: %s: %s\n", program_invocation_short_name, file.c_str(),
                 message.c_str());
}

void FileWarnings::finish() const {
  if (count > 10)
    std::fprintf(stderr, "%s: warning: %s: %d more warnings like these\n",
                 program_invocation_short_name, file.c_str(), count - 10);
}

namespace {

bool digits_at(const std::string& t, std::size_t& i) {
  const std::size_t b = i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  return i > b;
}

// [sign] digits [. digits] or [sign] . digits, then [e|E [sign] digits], nothing more.
bool plain_decimal(const std::string& t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool mantissa = digits_at(t, i);
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa = digits_at(t, i) || mantissa;
  }
  if (!mantissa) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits_at(t, i)) return false;
  }
  return i == t.size();
}

}  // namespace

std::string misread_token(const std::string& t, double value) {
  if (plain_decimal(t)) return "";
  char v[40];
  std::snprintf(v, sizeof v, "%.10g", value);
  const std::string shown = t.size() > 40 ? t.substr(0, 40) + "..." : t;
  std::string why;
  // What the writer probably meant.
  std::size_t d = t.find_first_of("dD");
  std::string as_e = t;
  if (d != std::string::npos) as_e[d] = 'E';
  const std::size_t comma = t.find(',');
  std::string as_point = t;
  if (comma != std::string::npos) as_point[comma] = '.';
  if (d != std::string::npos && plain_decimal(as_e))
    why = "Fortran D exponents are not understood, write E";
  else if (comma != std::string::npos && plain_decimal(as_point))
    why = "a comma is not a decimal point, write '.'";
  else if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
    why = "hexadecimal numbers are not plain decimals";
  else if (!std::isdigit(static_cast<unsigned char>(t[0])) &&
           !(t.size() > 1 && std::strchr("+-.", t[0]) &&
             std::isdigit(static_cast<unsigned char>(t[1]))))
    why =
        "not a number: the file holds numbers only (no comments), and every word counts as a value";
  else
    why = "the text after the number is ignored";
  return "'" + shown + "' read as " + v + ": " + why;
}

std::string with_reason(const std::string& message, int error) {
  return message + ": " + std::strerror(error);
}

void wait_key() {
  if (!isatty(STDIN_FILENO)) return;
  std::fflush(stdout);
  std::fputs("press Enter to continue\n", stderr);
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  char c;
  while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void qvcalc_run(int argc, char** argv) {
  const std::unique_ptr<RunState> st = std::make_unique<RunState>();
  run(argc, argv, *st);
  std::fflush(stdout);
}

}  // namespace qv
