// qvband: command line, checks, the band calculation, its files and the progress bar.
#include "band/qvband.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include <new>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "band/band.h"
#include "band/export.h"
#include "band/options.h"
#include "driver/divergence.h"
#include "driver/qvcalc53.h"
#include "driver/runstate.h"
#include "levels/engine.h"
#include "text/format.h"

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
    "  --precision P        level engine: single (default; qvcalc's, digit for digit) or\n"
    "                       double (double precision, no J or state limit but memory)\n"
    "  --csv FILE           line list as CSV (default: band.csv)\n"
    "  --hitran FILE        line list as 160-character HITRAN records\n"
    "  --hitran-id M,I      HITRAN molecule and isotopologue numbers (default: 1,1)\n"
    "  --levels FILE        every upper level computed, as CSV\n"
    "  --svg FILE           stick spectrum as SVG\n"
    "  --log                logarithmic intensity axis in the SVG\n"
    "  --allow-divergent    leave out divergent levels and their lines instead of stopping\n"
    "  --quiet              no progress bar\n"
    "  --help               this text\n"
    "\n"
    "FILE '-' is standard output; the messages then go to standard error. No output may\n"
    "be an input file or another output. Files are replaced whole or not at all.\n"
    "A level that is not finite or lies more than 100 cm-1 below the lowest level of\n"
    "J = 0 (a diverging series) stops the run before any file is written, unless\n"
    "--allow-divergent is given.\n"
    "\n"
    "Exit status: 0 on success, 1 on bad input, divergent levels or a file that cannot\n"
    "be written, 3 when the eigen solver cannot allocate its work storage (with\n"
    "--precision double: the message 'not enough memory for the level calculation').\n";

struct Options {
  std::vector<int> states;  // empty: all
  bool j_given = false;
  int jfirst = 0, jlast = 0;
  bool threshold_given = false;
  float threshold = 0;
  int jobs = 0;  // 0: the number of cores
  std::string csv = "band.csv", hitran, levels, svg;
  int molecule = 1, isotopologue = 1;
  bool log = false, quiet = false, help = false, allow_divergent = false;
  bool double_precision = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  const std::vector<std::string> flags = {"--help", "--log", "--quiet", "--allow-divergent"};
  // Options with a value; a value follows as the next argument or after '='.
  const std::vector<std::string> with_value = {
      "--states", "--j",      "--min-intensity", "--jobs",   "--precision",
      "--csv",    "--hitran", "--hitran-id",     "--levels", "--svg"};
  for (int i = 1; i < argc; ++i) {
    std::string opt, value;
    next_option(argc, argv, i, flags, with_value, "qvband", opt, value);
    if (opt == "--help") {
      o.help = true;
    } else if (opt == "--log") {
      o.log = true;
    } else if (opt == "--quiet") {
      o.quiet = true;
    } else if (opt == "--allow-divergent") {
      o.allow_divergent = true;
    } else if (opt == "--states") {
      o.states = parse_states(value);
    } else if (opt == "--j") {
      parse_j_range(value, o.jfirst, o.jlast);
      o.j_given = true;
    } else if (opt == "--min-intensity") {
      o.threshold = parse_min_intensity(value);  // single precision, as the configured threshold
      o.threshold_given = true;
    } else if (opt == "--precision") {
      o.double_precision = parse_precision(value);
    } else if (opt == "--jobs") {
      o.jobs = parse_jobs(value);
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

std::string reason() { return std::strerror(errno); }

// An output file: "-" is standard output (the descriptor `fd`), any other path a
// temporary file beside it, created before the calculation so that a file that cannot
// be written is found at once, and renamed over the path once written: an existing file
// is replaced whole or not at all. Temporary files not renamed are removed.
struct Outputs {
  struct File {
    std::string path, temp;
    int fd = -1;
  };
  std::vector<File> files;
  int stdout_fd = -1;  // where "-" writes

  std::size_t open(const std::string& path) {
    File f;
    f.path = path;
    if (path == "-") {
      f.fd = stdout_fd;
    } else {
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        discard();
        throw Fatal("cannot create '" + path + "': " + std::strerror(EISDIR));
      }
      const std::filesystem::path p(path);
      const std::string dir = p.has_parent_path() ? p.parent_path().string() + "/" : "";
      f.temp = dir + "." + p.filename().string() + ".XXXXXX";
      f.fd = mkstemp(&f.temp[0]);
      if (f.fd < 0) {
        const std::string why = reason();
        discard();
        throw Fatal("cannot create '" + path + "': " + why);
      }
      // The permissions a newly created file gets (mkstemp gives 0600).
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(f.fd, 0666 & ~mask);
    }
    files.push_back(f);
    return files.size() - 1;
  }
  void discard() {
    for (auto& f : files)
      if (!f.temp.empty()) {
        if (f.fd >= 0) close(f.fd);
        unlink(f.temp.c_str());
      }
    files.clear();
  }
  // Files not written when the run ends early are removed.
  ~Outputs() { discard(); }
};

// Writes the whole text of output `k` and moves it into place.
void write_output(Outputs& out, std::size_t k, const std::string& text) {
  Outputs::File& f = out.files[k];
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(f.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Fatal("error writing '" + f.path + "': " + reason());
    done += static_cast<std::size_t>(n);
  }
  if (f.temp.empty()) return;  // standard output
  const int fd = f.fd;
  f.fd = -1;
  if (close(fd) != 0) throw Fatal("error writing '" + f.path + "': " + reason());
  if (std::rename(f.temp.c_str(), f.path.c_str()) != 0)
    throw Fatal("cannot replace '" + f.path + "': " + reason());
  f.temp.clear();
}

// The identity of a file for comparisons: device and inode when it exists, else its
// absolute path with "." and ".." and symbolic links of the existing part resolved.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

FileId file_id(const std::string& path) {
  FileId id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  id.path = ec ? std::filesystem::absolute(path).lexically_normal().string() : p.string();
  return id;
}

bool same_file(const FileId& a, const FileId& b) {
  if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
  return a.path == b.path;
}

// A named file of the run: an input it read, or an output with its option.
struct NamedFile {
  std::string what;  // "the band file 'band.dat'", "--csv 'x.csv'"
  std::string path;
};

// Refuses an output that is one of the inputs or the same file as another output;
// "-" (standard output) may be named once.
void check_output_paths(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
  std::vector<FileId> in_ids, out_ids;
  for (const auto& f : inputs) in_ids.push_back(file_id(f.path));
  for (const auto& f : outputs) out_ids.push_back(f.path == "-" ? FileId{} : file_id(f.path));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const bool dash = outputs[i].path == "-";
    for (std::size_t k = 0; k < inputs.size() && !dash; ++k)
      if (same_file(out_ids[i], in_ids[k]))
        throw Fatal(outputs[i].what + " is " + inputs[k].what + ", an input of the run; choose another name");
    for (std::size_t k = 0; k < i; ++k)
      if (dash ? outputs[k].path == "-" : outputs[k].path != "-" && same_file(out_ids[i], out_ids[k]))
        throw Fatal(outputs[k].what + " and " + outputs[i].what + " are the same file");
  }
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

// True when one of the outputs is standard output.
bool writes_to_stdout(const Options& o) {
  for (const std::string* f : {&o.csv, &o.hitran, &o.levels, &o.svg})
    if (*f == "-") return true;
  return false;
}

// stdout_fd: where the output "-" goes; the messages of the run go to standard output
// unless that output is named.
int run(int argc, char** argv, int stdout_fd) {
  const Options o = parse_options(argc, argv);
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // The run state, read only once the files are loaded.
  const std::unique_ptr<qv::RunState> loaded = std::make_unique<qv::RunState>();
  qv::ConfigRest rest;
  try {
    rest =
        read_inputs(*loaded, o.double_precision ? qv::TableSize::from_file : qv::TableSize::fixed);
  } catch (const Fatal& e) {
    // The configuration file missing even after the configuration program has run.
    if (e.silent) throw Fatal("cannot read the configuration file 'zrnconf.qv5'");
    throw;
  }
  const qv::RunState& st = *loaded;

  Request rq;
  choose_states_and_j(st, rest, o.states, o.j_given, o.jfirst, o.jlast, rq);
  rq.double_precision = o.double_precision;
  // The same digits with any thread count of OpenBLAS; the J values run on the band's own
  // threads (a LAPACK that threads each small block as well only oversubscribes the cores:
  // twice the time of a triad run on 4 threads).
  if (rq.double_precision) levels::use_one_blas_thread();
  check_band_levels(st, rq);
  rq.threshold = o.threshold_given ? o.threshold : st.mins;
  rq.jobs = jobs_or_cores(o.jobs);

  std::vector<NamedFile> inputs = {{"the configuration file 'zrnconf.qv5'", "zrnconf.qv5"},
                                   {std::string("the upper-state parameter file '") + st.name[2] + "'", st.name[2]},
                                   {std::string("the ground-state parameter file '") + st.name[3] + "'", st.name[3]},
                                   {std::string("the band file '") + st.name[4] + "'", st.name[4]}};
  std::vector<NamedFile> outputs = {{"--csv '" + o.csv + "'", o.csv}};
  if (!o.hitran.empty()) outputs.push_back({"--hitran '" + o.hitran + "'", o.hitran});
  if (!o.levels.empty()) outputs.push_back({"--levels '" + o.levels + "'", o.levels});
  if (!o.svg.empty()) outputs.push_back({"--svg '" + o.svg + "'", o.svg});
  check_output_paths(inputs, outputs);

  Outputs out;
  out.stdout_fd = stdout_fd;
  const std::size_t csv = out.open(o.csv);
  const std::size_t hitran = o.hitran.empty() ? 0 : out.open(o.hitran);
  const std::size_t levels = o.levels.empty() ? 0 : out.open(o.levels);
  const std::size_t svg = o.svg.empty() ? 0 : out.open(o.svg);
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

  // A diverging series stops the run before any file is written, or, when allowed,
  // its levels and lines are left out.
  const std::string left_out = leave_out_or_refuse_divergences(
      res, o.allow_divergent, "narrow --j, or give --allow-divergent to leave them out");
  if (!left_out.empty()) std::fprintf(stderr, "qvband: warning: %s left out\n", left_out.c_str());

  write_output(out, csv, csv_text(res.lines, rq.jobs));
  if (!o.hitran.empty())
    write_output(
        out, hitran,
        hitran_text(res.lines, o.molecule, o.isotopologue, static_cast<double>(st.t), rq.jobs));
  if (!o.levels.empty()) write_output(out, levels, levels_text(res.levels, rq.jobs));
  if (!o.svg.empty()) {
    Plot plot;
    char temp[32];
    std::snprintf(temp, sizeof temp, "%g", static_cast<double>(st.t));
    plot.title = model_name(st.model) + " model, T = " + temp + " K: upper state" +
                 (rq.states.size() > 1 ? "s " : " ") + qv::ranges_text(rq.states) +
                 ", J′ = " + std::to_string(rq.jfirst) + "–" + std::to_string(rq.jlast) + ", " +
                 std::to_string(res.lines.size()) + " lines";
    plot.states = rq.states;
    plot.nvb = st.nvb;
    plot.log = o.log;
    write_output(out, svg, svg_text(res.lines, plot));
  }

  std::printf("%zu lines of upper state%s %s, J = %d..%d, in %s", res.lines.size(),
              rq.states.size() > 1 ? "s" : "", qv::ranges_text(rq.states).c_str(), rq.jfirst,
              rq.jlast, o.csv.c_str());
  for (const std::string* f : {&o.hitran, &o.levels, &o.svg})
    if (!f->empty()) std::printf(", %s", f->c_str());
  std::printf("\n");
  return 0;
}

}  // namespace

int qvband_run(int argc, char** argv) {
  // With an output "-" the data take standard output; the messages of the run
  // ("<par.dat> loaded", the summary, a configuration program's message) go to
  // standard error instead.
  int stdout_fd = STDOUT_FILENO;
  bool to_stdout = false;
  try {
    to_stdout = writes_to_stdout(parse_options(argc, argv));
  } catch (const Fatal&) {
    // A faulty command line is reported by run below.
  }
  if (to_stdout) {
    std::fflush(stdout);
    stdout_fd = dup(STDOUT_FILENO);
    if (stdout_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
      throw Fatal(std::string("cannot send the messages to standard error: ") + std::strerror(errno));
  }
  const int status = run(argc, argv, stdout_fd);
  std::fflush(stdout);
  return status;
}

}  // namespace band
