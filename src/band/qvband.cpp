// qvband: command line, checks, the band calculation, its files and the progress bar.
#include "band/qvband.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "band/band.h"
#include "band/export.h"
#include "driver/qvcalc53.h"
#include "driver/runstate.h"

namespace band {

namespace {

using qv::Fatal;

const char* const kUsage =
    "Usage: qvband [OPTION]...\n"
    "Line list of a whole band system: every upper J of a range and every chosen upper\n"
    "state, from the configuration \"zrnconf.qv5\" and the parameter files of the working\n"
    "directory (as qvcalc reads them). The upper-state cache is not used.\n"
    "\n"
    "  --states LIST        upper states, e.g. 1,3 or 1-3 (default: all)\n"
    "  --j FIRST:LAST       range of upper J (default: configuration line 14, or 0:10)\n"
    "  --min-intensity X    smallest intensity kept, cm-2 atm-1 (default: configuration)\n"
    "  --jobs N             threads (default: the number of cores)\n"
    "  --csv FILE           line list as CSV (default: band.csv)\n"
    "  --hitran FILE        line list as 160-character HITRAN records\n"
    "  --hitran-id M,I      HITRAN molecule and isotopologue numbers (default: 1,1)\n"
    "  --levels FILE        every upper level computed, as CSV\n"
    "  --svg FILE           stick spectrum as SVG\n"
    "  --log                logarithmic intensity axis in the SVG\n"
    "  --quiet              no progress bar\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 on success, 1 on bad input or a file that cannot be written,\n"
    "3 when the eigen solver cannot allocate its work storage.\n";

struct Options {
  std::vector<int> states;  // empty: all
  bool j_given = false;
  int jfirst = 0, jlast = 0;
  bool threshold_given = false;
  float threshold = 0;
  int jobs = 0;  // 0: the number of cores
  std::string csv = "band.csv", hitran, levels, svg;
  int molecule = 1, isotopologue = 1;
  bool log = false, quiet = false, help = false;
};

// A decimal integer filling the whole of text, within [lo, hi].
bool parse_int(const std::string& text, long lo, long hi, int& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// "1,3,5-7": states from 1, ascending, each once.
std::vector<int> parse_states(const std::string& text) {
  const std::string bad = "--states '" + text + "': ";
  std::vector<int> states;
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    const std::size_t dash = item.find('-', 1);
    int a, b;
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

Options parse_options(int argc, char** argv) {
  Options o;
  // Options with a value; a value follows as the next argument or after '='.
  const char* const with_value[] = {"--states", "--j", "--min-intensity", "--jobs", "--csv",
                                    "--hitran", "--hitran-id", "--levels", "--svg"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--log") {
      o.log = true;
      continue;
    }
    if (arg == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-')
      throw Fatal("unknown option '" + arg + "' (see qvband --help)");
    if (arg.compare(0, 2, "--") != 0)
      throw Fatal("unexpected argument '" + arg + "' (see qvband --help)");
    const std::size_t eq = arg.find('=');
    const std::string opt = arg.substr(0, eq);
    if (opt == "--help" || opt == "--log" || opt == "--quiet")
      throw Fatal("option '" + opt + "' takes no value");
    if (std::find(std::begin(with_value), std::end(with_value), opt) == std::end(with_value))
      throw Fatal("unknown option '" + opt + "' (see qvband --help)");
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else {
      if (i + 1 >= argc) throw Fatal("option '" + opt + "' needs a value");
      value = argv[++i];
    }

    if (opt == "--states") {
      o.states = parse_states(value);
    } else if (opt == "--j") {
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos ||
          !parse_int(value.substr(0, colon), 0, 1000000, o.jfirst) ||
          !parse_int(value.substr(colon + 1), 0, 1000000, o.jlast))
        throw Fatal("--j '" + value + "': expected FIRST:LAST, two integers of 0 or more");
      if (o.jfirst > o.jlast) throw Fatal("--j '" + value + "': FIRST is greater than LAST");
      o.j_given = true;
    } else if (opt == "--min-intensity") {
      char* end;
      const double x = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(value[0])) ||
          !std::isfinite(static_cast<float>(x)))
        throw Fatal("--min-intensity '" + value + "': expected a number");
      o.threshold = static_cast<float>(x);  // single precision, as the configured threshold
      o.threshold_given = true;
    } else if (opt == "--jobs") {
      if (!parse_int(value, 1, 1024, o.jobs))
        throw Fatal("--jobs '" + value + "': expected a number of threads from 1 to 1024");
    } else if (opt == "--hitran-id") {
      const std::size_t comma = value.find(',');
      if (comma == std::string::npos || !parse_int(value.substr(0, comma), 1, 99, o.molecule) ||
          !parse_int(value.substr(comma + 1), 0, 9, o.isotopologue))
        throw Fatal("--hitran-id '" + value +
                    "': expected M,I with a molecule number 1 to 99 and an isotopologue 0 to 9");
    } else {
      if (value.empty()) throw Fatal("option '" + opt + "' needs a file name");
      (opt == "--csv" ? o.csv : opt == "--hitran" ? o.hitran : opt == "--levels" ? o.levels : o.svg) = value;
    }
  }
  return o;
}

// The output files, created before the calculation so that a file that cannot be
// written is found at once; on failure the files already created are removed.
struct Outputs {
  struct File {
    std::string path;
    std::FILE* f = nullptr;
  };
  std::vector<File> files;

  std::FILE* open(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
      discard();
      throw Fatal("cannot create '" + path + "'");
    }
    files.push_back({path, f});
    return f;
  }
  void discard() {
    for (auto& file : files) {
      std::fclose(file.f);
      std::remove(file.path.c_str());
    }
    files.clear();
  }
  // Files not written when the run ends early are removed.
  ~Outputs() { discard(); }
};

void write_and_close(Outputs& out, std::FILE*& f, const std::string& text) {
  const auto it = std::find_if(out.files.begin(), out.files.end(),
                               [&](const Outputs::File& file) { return file.f == f; });
  const std::string path = it->path;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  out.files.erase(it);
  f = nullptr;
  if (!ok || !closed) throw Fatal("error writing '" + path + "'");
}

std::string clock_text(double seconds) {
  const long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// Progress bar on standard error: J values done out of all, elapsed and remaining time.
// The remaining time weighs each J by the size of its calculation.
struct ProgressBar {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now(), last;
  std::vector<int> order;  // J in the order the threads take them
  double total = 0;
  bool drawn = false;

  static double cost(int j) { return std::pow(j + 1.0, 2.5); }

  ProgressBar(int jfirst, int jlast) {
    for (int j = jlast; j >= jfirst; --j) {
      order.push_back(j);
      total += cost(j);
    }
  }

  void draw(int done, int all) {
    const Clock::time_point now = Clock::now();
    if (done < all && drawn && now - last < std::chrono::milliseconds(100)) return;
    last = now;
    drawn = true;
    // The threads take J values from the largest down; the work done is about that of
    // the first `done` of them.
    double work = 0;
    for (int i = 0; i < done && i < static_cast<int>(order.size()); ++i) work += cost(order[i]);
    const double f = total > 0 ? work / total : 1;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const int width = 30, filled = static_cast<int>(f * width + 0.5);
    std::string bar = "\r[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d/%d J  %s elapsed  %s left ", done, all,
                  clock_text(elapsed).c_str(),
                  done == 0 ? "-:--" : clock_text(elapsed * (1 - f) / f).c_str());
    bar += buf;
    if (done == all) bar += "\n";
    std::fputs(bar.c_str(), stderr);
    std::fflush(stderr);
  }
};

std::string states_text(const std::vector<int>& states) {
  std::string s;
  for (std::size_t i = 0; i < states.size(); ++i) {
    std::size_t k = i;
    while (k + 1 < states.size() && states[k + 1] == states[k] + 1) ++k;
    if (!s.empty()) s += ",";
    s += std::to_string(states[i]);
    if (k > i) s += (k == i + 1 ? "," : "-") + std::to_string(states[k]);
    i = k;
  }
  return s;
}

int run(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // The run state, read only once the files are loaded.
  const std::unique_ptr<qv::RunState> loaded = std::make_unique<qv::RunState>();
  qv::ConfigRest rest;
  try {
    rest = read_inputs(*loaded);
  } catch (const Fatal& e) {
    // The configuration file missing even after the configuration program has run.
    if (e.what()[0] == '\0') throw Fatal("cannot read the configuration file 'zrnconf.qv5'");
    throw;
  }
  const qv::RunState& st = *loaded;

  Request rq;
  rq.states = o.states;
  if (rq.states.empty())
    for (int v = 1; v <= st.nv; ++v) rq.states.push_back(v);
  if (rq.states.empty())
    throw Fatal(std::string("the band file '") + st.name[4] + "' declares no upper states");
  for (int v : rq.states) qv::check_upper_state(st, v);
  if (o.j_given) {
    rq.jfirst = o.jfirst;
    rq.jlast = o.jlast;
  } else {
    int a, b;
    const bool given = qv::config_j_range(rest, a, b);
    if (!given || a > b) {
      a = 0;
      b = 10;
    }
    if (a < 0)
      throw Fatal("configuration line 14: the J range " + std::to_string(a) + " " + std::to_string(b) +
                  " starts below 0; give the range with --j");
    rq.jfirst = a;
    rq.jlast = b;
  }
  qv::check_level_table(st, rq.jlast);
  qv::check_level_inputs(st, rq.jlast);
  rq.threshold = o.threshold_given ? o.threshold : st.mins;
  rq.jobs = o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  Outputs out;
  std::FILE* csv = out.open(o.csv);
  std::FILE* hitran = o.hitran.empty() ? nullptr : out.open(o.hitran);
  std::FILE* levels = o.levels.empty() ? nullptr : out.open(o.levels);
  std::FILE* svg = o.svg.empty() ? nullptr : out.open(o.svg);
  if (hitran && st.t != 296.0f)
    std::fprintf(stderr,
                 "qvband: warning: the band file's temperature is %g K; the HITRAN intensities "
                 "are given at %g K, not at the 296 K of the HITRAN database\n",
                 static_cast<double>(st.t), static_cast<double>(st.t));

  ProgressBar bar(rq.jfirst, rq.jlast);
  if (!o.quiet && isatty(STDERR_FILENO)) {
    bar.draw(0, rq.jlast - rq.jfirst + 1);
    rq.progress = [&bar](int done, int all) { bar.draw(done, all); };
  }
  Result res;
  try {
    res = compute_band(st, rq);
  } catch (...) {
    if (bar.drawn) std::fputs("\n", stderr);  // the message goes on a line of its own
    throw;
  }

  write_and_close(out, csv, csv_text(res.lines));
  if (hitran)
    write_and_close(out, hitran,
                    hitran_text(res.lines, o.molecule, o.isotopologue, static_cast<double>(st.t)));
  if (levels) write_and_close(out, levels, levels_text(res.levels));
  if (svg) {
    Plot plot;
    char temp[32];
    std::snprintf(temp, sizeof temp, "%g", static_cast<double>(st.t));
    plot.title = model_name(st.model) + " model, T = " + temp + " K: upper state" +
                 (rq.states.size() > 1 ? "s " : " ") + states_text(rq.states) + ", J′ = " +
                 std::to_string(rq.jfirst) + "–" + std::to_string(rq.jlast) + ", " +
                 std::to_string(res.lines.size()) + " lines";
    plot.states = rq.states;
    plot.nvb = st.nvb;
    plot.log = o.log;
    write_and_close(out, svg, svg_text(res.lines, plot));
  }

  std::printf("%zu lines of upper state%s %s, J = %d..%d, in %s", res.lines.size(),
              rq.states.size() > 1 ? "s" : "", states_text(rq.states).c_str(), rq.jfirst, rq.jlast,
              o.csv.c_str());
  for (const std::string* f : {&o.hitran, &o.levels, &o.svg})
    if (!f->empty()) std::printf(", %s", f->c_str());
  std::printf("\n");
  return 0;
}

}  // namespace

int qvband_main(int argc, char** argv) {
  int status;
  try {
    status = run(argc, argv);
  } catch (const Fatal& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvband: %s\n", e.what());
    return e.status;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvband: %s\n", e.what());
    return 1;
  }
  std::fflush(stdout);
  return status;
}

}  // namespace band
