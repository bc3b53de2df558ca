// qvband: line list of a whole band system, every upper J of a range and every upper
// state in one run.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "band/band.h"
#include "band/export.h"
#include "band/options.h"
#include "cli/main.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/progress.h"
#include "driver/band_system.h"
#include "driver/readers.h"
#include "levels/engine.h"
#include "text/format.h"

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
    "  --lenient            read the parameter, band and configuration files as qvcalc does\n"
    "                       (a value it only warns about is otherwise refused)\n"
    "  --quiet              no progress bar\n"
    "  --help               this text\n"
    "  --version            the version and the commit it was built from\n"
    "\n"
    "FILE '-' is standard output; the messages then go to standard error. No output may\n"
    "be an input file or another output. Files are replaced whole or not at all, all of\n"
    "them at the end of the run; a symbolic link is followed to the file it names, and a\n"
    "device or FIFO (/dev/null) is written as it is.\n"
    "A level that is not finite or lies more than 100 cm-1 below the lowest level of\n"
    "J = 0 (a diverging series) stops the run before any file is written, unless\n"
    "--allow-divergent is given.\n"
    "\n"
    "Exit status: 0 on success, 1 on bad input, divergent levels or a file that cannot\n"
    "be written, 3 when memory runs out (the message 'out of memory').\n";

cli::Syntax syntax() {
  cli::Syntax s{"qvband",
                kUsage,
                {"--log", "--quiet"},
                {"--jobs", "--csv", "--hitran", "--hitran-id", "--levels", "--svg"},
                0,
                ""};
  for (const std::string& f : band::band_flags()) s.flags.push_back(f);
  for (const std::string& o : band::band_options()) s.with_value.push_back(o);
  return s;
}

struct Options {
  band::BandChoice band;
  int jobs = 0;  // 0: the number of cores
  std::string csv = "band.csv", hitran, levels, svg;
  int molecule = 1, isotopologue = 1;
  bool log = false, quiet = false;
};

Options read_options(const cli::CommandLine& cl) {
  Options o;
  for (const auto& [opt, value] : cl.options) {
    if (band::read_band_option(o.band, opt, value)) {
      continue;
    } else if (opt == "--log") {
      o.log = true;
    } else if (opt == "--quiet") {
      o.quiet = true;
    } else if (opt == "--jobs") {
      o.jobs = cli::parse_jobs(value);
    } else if (opt == "--hitran-id") {
      const std::size_t comma = value.find(',');
      if (comma == std::string::npos ||
          !cli::parse_int(value.substr(0, comma), 1, 99, o.molecule) ||
          !cli::parse_int(value.substr(comma + 1), 0, 9, o.isotopologue))
        throw Fatal("--hitran-id '" + value +
                    "': expected M,I with a molecule number 1 to 99 and an isotopologue 0 to 9");
    } else {
      if (value.empty()) throw Fatal("option '" + opt + "' needs a file name");
      (opt == "--csv"      ? o.csv
       : opt == "--hitran" ? o.hitran
       : opt == "--levels" ? o.levels
                           : o.svg) = value;
    }
  }
  return o;
}

// The share of the band's work in the first `done` J values the threads finish: they take
// the J values from the largest down, and the work of a J grows about as (J + 1)^2.5.
double work_done(int jfirst, int jlast, int done) {
  const auto cost = [](int j) { return std::pow(j + 1.0, 2.5); };
  double all = 0, part = 0;
  for (int j = jlast, i = 0; j >= jfirst; --j, ++i) {
    all += cost(j);
    if (i < done) part += cost(j);
  }
  return all > 0 ? part / all : 1;
}

// stdout_fd: where the output "-" goes; the messages of the run go to standard output
// unless that output is named.
int run(const Options& o, int stdout_fd) {
  // The band system, only read once the files are loaded.
  std::unique_ptr<const qv::BandSystem> loaded;
  try {
    loaded = std::make_unique<const qv::BandSystem>(
        band::read_inputs(o.band.double_precision ? qv::TableSize::from_file : qv::TableSize::fixed,
                          band::program_reading(o.band.lenient)));
  } catch (const Fatal& e) {
    // The configuration file missing even after the configuration program has run.
    if (e.silent) throw Fatal("cannot read the configuration file 'zrnconf.qv5'");
    throw;
  }
  const qv::BandSystem& st = *loaded;

  band::Request rq = band::band_request(st, o.band, cli::jobs_or_cores(o.jobs));

  cli::OutputSet out;
  out.set_standard_output(stdout_fd);
  out.add_input("the configuration file 'zrnconf.qv5'", "zrnconf.qv5");
  out.add_input(std::string("the upper-state parameter file '") + st.name[2] + "'", st.name[2]);
  out.add_input(std::string("the ground-state parameter file '") + st.name[3] + "'", st.name[3]);
  out.add_input(std::string("the band file '") + st.name[4] + "'", st.name[4]);
  cli::Output& csv = out.open("--csv '" + o.csv + "'", o.csv);
  cli::Output* const hitran =
      o.hitran.empty() ? nullptr : &out.open("--hitran '" + o.hitran + "'", o.hitran);
  cli::Output* const levels =
      o.levels.empty() ? nullptr : &out.open("--levels '" + o.levels + "'", o.levels);
  cli::Output* const svg = o.svg.empty() ? nullptr : &out.open("--svg '" + o.svg + "'", o.svg);
  if (hitran && st.t != 296.0f)
    std::fprintf(stderr,
                 "qvband: warning: the band file's temperature is %g K; the HITRAN intensities "
                 "are given at %g K, not at the 296 K of the HITRAN database\n",
                 static_cast<double>(st.t), static_cast<double>(st.t));

  cli::ProgressBar bar(cli::progress_wanted(o.quiet));
  const int all = rq.jlast - rq.jfirst + 1;
  bar.draw(0, "0/" + std::to_string(all) + " J");
  rq.progress = [&](int done, int count) {
    bar.draw(work_done(rq.jfirst, rq.jlast, done),
             std::to_string(done) + "/" + std::to_string(count) + " J");
  };
  band::Result res = band::compute_band(st, rq);
  bar.finish();

  // A diverging series stops the run before any file is written, or, when allowed,
  // its levels and lines are left out.
  const std::string left_out = band::leave_out_or_refuse_divergences(
      res, o.band.allow_divergent, "narrow --j, or give --allow-divergent to leave them out");
  if (!left_out.empty()) std::fprintf(stderr, "qvband: warning: %s left out\n", left_out.c_str());

  csv.write(band::csv_text(res.lines, rq.jobs));
  if (hitran)
    hitran->write(band::hitran_text(res.lines, o.molecule, o.isotopologue,
                                    static_cast<double>(st.t), rq.jobs));
  if (levels) levels->write(band::levels_text(res.levels, rq.jobs));
  if (svg) {
    band::Plot plot;
    plot.title = qv::format("%s model, T = %g K: upper state%s %s, J′ = %d–%d, %zu lines",
                            band::model_name(st.model).c_str(), static_cast<double>(st.t),
                            rq.states.size() > 1 ? "s" : "", qv::ranges_text(rq.states).c_str(),
                            rq.jfirst, rq.jlast, res.lines.size());
    plot.states = rq.states;
    plot.nvb = st.nvb;
    plot.log = o.log;
    svg->write(band::svg_text(res.lines, plot));
  }
  out.commit();

  std::printf("%zu lines of upper state%s %s, J = %d..%d, in %s", res.lines.size(),
              rq.states.size() > 1 ? "s" : "", qv::ranges_text(rq.states).c_str(), rq.jfirst,
              rq.jlast, o.csv.c_str());
  for (const std::string* f : {&o.hitran, &o.levels, &o.svg})
    if (!f->empty()) std::printf(", %s", f->c_str());
  std::printf("\n");
  return 0;
}

int qvband(int argc, char** argv) {
  const Options o = read_options(cli::parse_command_line(argc, argv, syntax()));
  // With an output "-" the data take standard output; the messages of the run
  // ("<par.dat> loaded", the summary, a configuration program's message) go to
  // standard error instead.
  int stdout_fd = STDOUT_FILENO;
  bool to_stdout = false;
  for (const std::string* f : {&o.csv, &o.hitran, &o.levels, &o.svg}) to_stdout |= *f == "-";
  if (to_stdout) {
    std::fflush(stdout);
    stdout_fd = dup(STDOUT_FILENO);
    if (stdout_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
      throw Fatal(std::string("cannot send the messages to standard error: ") +
                  std::strerror(errno));
  }
  return run(o, stdout_fd);
}

}  // namespace

// qvband computes on threads of its own and gives the double engine's LAPACK one thread
// (levels::use_one_blas_thread, whatever OPENBLAS_NUM_THREADS says, so that the digits do
// not depend on it). OpenBLAS would moreover start its thread pool, a thread per core,
// when the program starts (its initialisation runs before main), threads that only spin.
// This runs before that initialisation in the statically linked program and keeps the
// pool from starting unless the user asked for one.
__attribute__((constructor(101))) static void one_lapack_thread() {
  setenv("OPENBLAS_NUM_THREADS", "1", 0);
}

int main(int argc, char** argv) { return cli::run_main("qvband", argc, argv, qvband); }
