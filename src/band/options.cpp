// Command-line vocabulary shared by qvband, qvspec and qvfit.
#include "band/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace band {

using qv::Fatal;

void next_option(int argc, char** argv, int& i, const std::vector<std::string>& flags,
                 const std::vector<std::string>& with_value, const std::string& program,
                 std::string& name, std::string& value) {
  const std::string arg = argv[i];
  value.clear();
  name = arg == "-h" ? "--help" : arg;
  if (std::find(flags.begin(), flags.end(), name) != flags.end()) return;
  if (arg.compare(0, 2, "--") != 0)
    throw Fatal((arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") +
                arg + "' (see " + program + " --help)");
  const std::size_t eq = arg.find('=');
  name = arg.substr(0, eq);
  if (std::find(flags.begin(), flags.end(), name) != flags.end())
    throw Fatal("option '" + name + "' takes no value");
  if (std::find(with_value.begin(), with_value.end(), name) == with_value.end())
    throw Fatal("unknown option '" + name + "' (see " + program + " --help)");
  if (eq != std::string::npos) {
    value = arg.substr(eq + 1);
  } else {
    if (i + 1 >= argc) throw Fatal("option '" + name + "' needs a value");
    value = argv[++i];
  }
}

bool parse_int(const std::string& text, long lo, long hi, int& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

bool parse_real(const std::string& text, double& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

std::string without_leading_space(const std::string& text) {
  std::size_t k = 0;
  while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
  return text.substr(k);
}

std::vector<int> parse_states(const std::string& text) {
  const std::string bad = "--states '" + text + "': ";
  std::vector<int> states;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const std::string item =
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // A dash after the first character separates a range; a leading one is a sign.
    const std::size_t dash = item.find('-', 1);
    int a = 0, b = 0;
    bool ok;
    if (dash == std::string::npos) {
      ok = parse_int(item, -2147483647L, 2147483647L, a);
      b = a;
    } else {
      ok = parse_int(item.substr(0, dash), -2147483647L, 2147483647L, a) &&
           parse_int(item.substr(dash + 1), -2147483647L, 2147483647L, b);
    }
    if (!ok) throw Fatal(bad + "expected state numbers or ranges separated by commas, e.g. 1,3-4");
    if (a < 1 || b < 1) throw Fatal(bad + "states are counted from 1");
    if (a > b) throw Fatal(bad + "range " + item + " runs backwards");
    if (b - a > 1000) throw Fatal(bad + "range " + item + " is beyond any band file");
    for (int v = a; v <= b; ++v) states.push_back(v);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  std::sort(states.begin(), states.end());
  states.erase(std::unique(states.begin(), states.end()), states.end());
  return states;
}

void parse_j_range(const std::string& text, int& first, int& last) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || !parse_int(text.substr(0, colon), 0, 1000000, first) ||
      !parse_int(text.substr(colon + 1), 0, 1000000, last))
    throw Fatal("--j '" + text + "': expected FIRST:LAST, two integers of 0 or more");
  if (first > last) throw Fatal("--j '" + text + "': FIRST is greater than LAST");
}

float parse_min_intensity(const std::string& text) {
  double x;
  if (!parse_real(text, x) || !std::isfinite(static_cast<float>(x)))
    throw Fatal("--min-intensity '" + text + "': expected a number");
  return static_cast<float>(x);
}

bool parse_precision(const std::string& text) {
  if (text != "single" && text != "double")
    throw Fatal("--precision '" + text + "': expected single or double");
  return text == "double";
}

int parse_jobs(const std::string& text) {
  int jobs = 0;
  if (!parse_int(text, 1, 1024, jobs))
    throw Fatal("--jobs '" + text + "': expected a number of threads from 1 to 1024");
  return jobs;
}

int jobs_or_cores(int jobs) {
  return jobs > 0 ? jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool same_existing_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void choose_states_and_j(const qv::RunState& st, const qv::ConfigRest& rest,
                         const std::vector<int>& states, bool j_given, int jfirst, int jlast,
                         Request& rq) {
  rq.states = states;
  if (rq.states.empty())
    for (int v = 1; v <= st.nv; ++v) rq.states.push_back(v);
  if (rq.states.empty())
    throw Fatal(std::string("the band file '") + st.name[4] + "' declares no upper states");
  for (int v : rq.states) qv::check_upper_state(st, v);
  if (j_given) {
    rq.jfirst = jfirst;
    rq.jlast = jlast;
    return;
  }
  int a, b;
  if (!qv::config_j_range(rest, a, b) || a > b) {
    a = 0;
    b = 10;
  }
  if (a < 0)
    throw Fatal("configuration line 14: the J range " + std::to_string(a) + " " +
                std::to_string(b) + " starts below 0; give the range with --j");
  rq.jfirst = a;
  rq.jlast = b;
}

}  // namespace band
