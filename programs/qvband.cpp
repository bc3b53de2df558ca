// qvband: line list of a whole band system, every upper J of a range and every upper
// state in one run.
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "band/band.h"
#include "band/export.h"
#include "band/options.h"
#include "band/spill.h"
#include "cli/main.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/progress.h"
#include "driver/band_system.h"
#include "driver/readers.h"
#include "fit/covariance.h"
#include "fit/predictions.h"
#include "hitran/partition.h"
#include "hitran/states.h"
#include "levels/engine.h"
#include "text/format.h"

namespace {

using qv::Fatal;

const char* const kUsage =
    "Usage: qvband [OPTION]...\n"
    "Line list of a whole band system: every upper J of a range and every chosen upper\n"
    "state, from the configuration \"zrnconf.qv5\" and the parameter files of the working\n"
    "directory (as qvcalc reads them), the states named by the state file of configuration\n"
    "line 7. The upper-state cache is not used.\n"
    "\n"
    "  --states LIST        upper states, e.g. 1,3 or 1-3 (default: all)\n"
    "  --j FIRST:LAST       range of upper J (default: configuration line 14, or 0:10)\n"
    "  --min-intensity X    smallest intensity kept, cm-2 atm-1 (default: configuration)\n"
    "  --temperature T      intensities at T K with the partition function of the levels\n"
    "                       (default: the band file's temperature and partition sum)\n"
    "  --jobs N             threads (default: the number of cores)\n"
    "  --precision P        level engine: single (default; qvcalc's, digit for digit) or\n"
    "                       double (double precision, no J or state limit but memory)\n"
    "  --ground-model M     the ground state in model M (Watson, Pade-Borel or G-functions)\n"
    "                       with every value of its file up to 39 (needs --precision double)\n"
    "  --csv FILE           line list as CSV (default: band.csv)\n"
    "  --hitran FILE        line list as 160-character HITRAN records (S at 296 K)\n"
    "  --hitran-id M,I      HITRAN molecule and isotopologue numbers (default: the state\n"
    "                       file's, or 1,1)\n"
    "  --abundance A        isotopologue abundance in the HITRAN intensities (default: the\n"
    "                       state file's, or 0.997317)\n"
    "  --gamma-air G        air-broadened half width at 296 K, cm-1/atm, of every band\n"
    "  --gamma-self G       self-broadened half width at 296 K, cm-1/atm, of every band\n"
    "  --n-air N            temperature exponent of gamma-air, of every band\n"
    "  --delta-air D        air pressure shift at 296 K, cm-1/atm, of every band\n"
    "                       (the four default to the state file's lineshape entries;\n"
    "                       HITRAN records are refused while one of them is unknown)\n"
    "  --levels FILE        every upper level computed, as CSV\n"
    "  --covariance FILE    the covariance of fitted constants (qvfit's FITTED.cov): the\n"
    "                       predicted uncertainty of every line and level, a last column\n"
    "                       sigma_cm-1 of the CSV and levels files and the ierr code of\n"
    "                       the wavenumber in the HITRAN records\n"
    "  --svg FILE           stick spectrum as SVG\n"
    "  --log                logarithmic intensity axis in the SVG\n"
    "  --partition T1,T2    print the partition function of the levels at these\n"
    "                       temperatures (K) and exit\n"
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
                {"--temperature", "--jobs", "--csv", "--hitran", "--hitran-id", "--abundance",
                 "--gamma-air", "--gamma-self", "--n-air", "--delta-air", "--levels", "--svg",
                 "--partition", "--covariance"},
                0,
                ""};
  band::add_band_options(s);
  return s;
}

struct Options {
  band::BandChoice band;
  double temperature = 0;  // 0: the band file's
  int jobs = 0;            // 0: the number of cores
  std::string csv = "band.csv", hitran, levels, svg, covariance;
  bool csv_given = false;
  band::HitranChoices hitran_choices;
  std::vector<std::string> hitran_options;  // the options given that only --hitran reads
  std::vector<double> partition;            // --partition: the temperatures
  bool log = false, quiet = false;
};

double line_shape_value(const std::string& opt, const std::string& value, bool width) {
  double x;
  if (!cli::parse_real(value, x) || (width && x < 0))
    throw Fatal(opt + " '" + value + "': expected a number" + (width ? " of 0 or more" : ""));
  return x;
}

Options read_options(const cli::CommandLine& cl) {
  Options o;
  for (const auto& [opt, value] : cl.options) {
    band::HitranChoices& h = o.hitran_choices;
    if (band::read_band_option(o.band, opt, value)) {
      continue;
    } else if (opt == "--log") {
      o.log = true;
    } else if (opt == "--quiet") {
      o.quiet = true;
    } else if (opt == "--temperature") {
      o.temperature = band::parse_temperature(opt, value);
    } else if (opt == "--partition") {
      o.partition = band::parse_temperatures(value);
    } else if (opt == "--jobs") {
      o.jobs = cli::parse_jobs(value);
    } else if (opt == "--hitran-id") {
      const std::size_t comma = value.find(',');
      int m = 0, i = 0;
      if (comma == std::string::npos || !cli::parse_int(value.substr(0, comma), 1, 99, m) ||
          !cli::parse_int(value.substr(comma + 1), 0, 36, i))
        throw Fatal("--hitran-id '" + value +
                    "': expected M,I with a molecule number 1 to 99 and an isotopologue 1 to 36 "
                    "(0 for 10, as the record's column writes it)");
      h.molecule = m;
      h.isotopologue = i == 0 ? 10 : i;
      o.hitran_options.push_back(opt);
    } else if (opt == "--abundance") {
      double a;
      if (!cli::parse_real(value, a) || !(a > 0 && a <= 1))
        throw Fatal("--abundance '" + value + "': expected a number above 0 and not above 1");
      h.abundance = a;
      o.hitran_options.push_back(opt);
    } else if (opt == "--gamma-air") {
      h.line_shape.gamma_air = line_shape_value(opt, value, true);
      o.hitran_options.push_back(opt);
    } else if (opt == "--gamma-self") {
      h.line_shape.gamma_self = line_shape_value(opt, value, true);
      o.hitran_options.push_back(opt);
    } else if (opt == "--n-air") {
      h.line_shape.n_air = line_shape_value(opt, value, false);
      o.hitran_options.push_back(opt);
    } else if (opt == "--delta-air") {
      h.line_shape.delta_air = line_shape_value(opt, value, false);
      o.hitran_options.push_back(opt);
    } else {
      if (value.empty()) throw Fatal("option '" + opt + "' needs a file name");
      o.csv_given |= opt == "--csv";
      (opt == "--csv"          ? o.csv
       : opt == "--hitran"     ? o.hitran
       : opt == "--levels"     ? o.levels
       : opt == "--covariance" ? o.covariance
                               : o.svg) = value;
    }
  }
  if (o.hitran.empty() && !o.hitran_options.empty())
    throw Fatal(o.hitran_options.front() + " applies to the HITRAN records; give --hitran FILE");
  if (!o.partition.empty()) {
    const std::pair<bool, const char*> others[] = {{o.csv_given, "--csv"},
                                                   {!o.hitran.empty(), "--hitran"},
                                                   {!o.levels.empty(), "--levels"},
                                                   {!o.svg.empty(), "--svg"},
                                                   {o.temperature > 0, "--temperature"},
                                                   {!o.band.states.empty(), "--states"},
                                                   {o.band.j_given, "--j"},
                                                   {!o.covariance.empty(), "--covariance"}};
    for (const auto& [given, name] : others)
      if (given)
        throw Fatal(std::string("--partition prints the partition function and writes no line "
                                "list; ") +
                    name + " does not apply");
  }
  return o;
}

// The upper states of a run in words: their numbers (qv::ranges_text), or, when the state
// file names any of them, each number with its name ("1 (001), 2 (020), 3 (100)").
std::string states_text(const std::vector<int>& states,
                        const std::optional<hitran::StateFile>& file) {
  bool named = false;
  for (int v : states) named |= hitran::state_name(file, v) != std::to_string(v);
  if (!named) return qv::ranges_text(states);
  std::string text;
  for (int v : states) {
    const std::string name = hitran::state_name(file, v);
    text += (text.empty() ? "" : ", ") + std::to_string(v);
    if (name != std::to_string(v)) text += " " + name;
  }
  return text;
}

// --partition: the partition function of the levels at each temperature, as CSV on
// standard output (stdout_fd), with a comment line that says what it sums.
void print_partition(const qv::BandSystem& st, const std::vector<double>& temperatures,
                     int stdout_fd) {
  levels::use_one_blas_thread();
  const std::vector<hitran::PartitionSum> q = hitran::partition_function(st, temperatures);
  std::string text = qv::format(
      "# Q(T) = Q_rot Q_vib of the levels: Q_rot over the ground-state levels of '%s' (double "
      "precision, E from the lowest level, nuclear-spin weights %g for even and %g for odd "
      "Ka + Kc), Q_vib = 1 + sum of exp(-c2 G_v/T) over the %d upper state%s of '%s'; last_J: "
      "the last J of the sum\n",
      st.name[3], static_cast<double>(st.gt), static_cast<double>(st.gt1), st.nv,
      st.nv == 1 ? "" : "s", st.name[4]);
  text += "T_K,Q_rot,Q_vib,Q,last_J\n";
  for (const hitran::PartitionSum& p : q)
    text += qv::format("%g,%.6f,%.8f,%.6f,%d\n", p.temperature, p.rotational, p.vibrational,
                       p.total, p.last_j);
  cli::OutputSet out;
  out.set_standard_output(stdout_fd);
  out.open("the partition function", "-").write(text);
  out.commit();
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

// Where the line list waits for its merge: the directory of the CSV file, or the working
// directory when the CSV goes to standard output or to a device.
std::string spill_directory(const std::string& csv) {
  struct stat s;
  if (csv == "-" || (stat(csv.c_str(), &s) == 0 && !S_ISREG(s.st_mode))) return "";
  const std::string::size_type slash = csv.rfind('/');
  return slash == std::string::npos ? "" : slash == 0 ? "/" : csv.substr(0, slash);
}

// stdout_fd: where the output "-" goes; the messages of the run go to standard output
// unless that output is named.
int run(const Options& o, int stdout_fd) {
  // Four malloc heaps for all the band's threads of the single engine, not one per thread:
  // each thread's heap keeps every page its allocations ever touched (the levels and lines of
  // the J values it worked on, each at a new place), which on 15 threads of a J <= 98 band
  // with every line came to 1 MB more at the peak. Those threads allocate a few times per
  // task (with two heaps for 15 threads their waiting for one another showed in the time of a
  // short band). The double engine's LAPACK allocates at every call: sharing heaps made the
  // 8-state band on 15 threads 5 % slower, and its threads keep one each.
  if (!o.band.double_precision) mallopt(M_ARENA_MAX, 4);
  // The band's threads, which start one another while the files are read.
  std::optional<cli::WorkerPool> pool;
  if (o.partition.empty()) pool.emplace(cli::jobs_or_cores(o.jobs));
  // The band system, only read once the files are loaded. The partition function takes the
  // double engine's tables.
  std::unique_ptr<const qv::BandSystem> loaded;
  try {
    loaded = std::make_unique<const qv::BandSystem>(
        band::read_inputs(o.band.double_precision || !o.partition.empty() ? qv::TableSize::from_file
                                                                          : qv::TableSize::fixed,
                          band::program_reading(o.band.lenient), o.band.ground_model));
  } catch (const Fatal& e) {
    // The configuration file missing even after the configuration program has run.
    if (e.silent) throw Fatal("cannot read the configuration file 'zrnconf.qv5'");
    throw;
  }
  const qv::BandSystem& st = *loaded;
  if (!o.partition.empty()) {
    print_partition(st, o.partition, stdout_fd);
    return 0;
  }

  band::Request rq = band::band_request(st, o.band, cli::jobs_or_cores(o.jobs));
  rq.pool = &*pool;
  // The states' quanta and names (configuration line 7).
  const hitran::ConfiguredStateFile configured = hitran::configured_state_file(st);
  const std::optional<hitran::StateFile>& names = configured.states;
  if (configured.not_a_state_file)
    std::fprintf(stderr, "qvband: note: %s\n", configured.absent.c_str());
  if (o.temperature > 0) band::set_intensity_temperature(st, o.temperature, rq);
  // The HITRAN fields, and a note on the quanta they leave blank.
  band::HitranFields hitran_fields;
  if (!o.hitran.empty()) {
    levels::use_one_blas_thread();  // the partition function's levels
    hitran_fields = band::hitran_fields(st, names, o.hitran_choices, rq.states);
    if (!names) {
      std::fprintf(stderr,
                   "qvband: note: %s (docs/states.md): the global quanta of the HITRAN records "
                   "are blank\n",
                   configured.absent.c_str());
    } else {
      std::vector<int> blank;
      for (int v : rq.states)
        if (!hitran::find_state(*names, v)) blank.push_back(v);
      if (!hitran::find_state(*names, 0)) blank.insert(blank.begin(), 0);
      if (!blank.empty())
        std::fprintf(stderr,
                     "qvband: note: the state file '%s' gives no quanta of state%s %s: %s global "
                     "quanta in the HITRAN records are blank\n",
                     names->file.c_str(), blank.size() > 1 ? "s" : "",
                     qv::ranges_text(blank).c_str(), blank.size() > 1 ? "their" : "its");
    }
  }

  cli::OutputSet out;
  out.set_standard_output(stdout_fd);
  out.add_input("the configuration file 'zrnconf.qv5'", "zrnconf.qv5");
  out.add_input(std::string("the upper-state parameter file '") + st.name[2] + "'", st.name[2]);
  out.add_input(std::string("the ground-state parameter file '") + st.name[3] + "'", st.name[3]);
  out.add_input(std::string("the band file '") + st.name[4] + "'", st.name[4]);
  if (!configured.path.empty() && (names || configured.not_a_state_file))
    out.add_input("the state file '" + configured.path + "'", configured.path);
  // The covariance of fitted constants, read now so that a bad file stops the run before
  // the band is computed, and the gradients of the band's levels by its constants.
  std::optional<fit::Covariance> covariance;
  std::unique_ptr<fit::PredictionGradients> gradients;
  const fit::Layout layout = fit::layout_of(st);
  const fit::Model model = fit::model_of(st, layout);
  if (!o.covariance.empty()) {
    out.add_input("the covariance file '" + o.covariance + "'", o.covariance);
    covariance = fit::read_covariance(o.covariance, layout);
    const std::vector<std::string> other = fit::covariance_mismatches(model, layout, *covariance);
    if (!other.empty())
      std::fprintf(stderr,
                   "qvband: warning: the covariance file '%s' holds other values of %zu of its "
                   "constants (%s%s) than the parameter files: the uncertainties are those of "
                   "its fit\n",
                   o.covariance.c_str(), other.size(), other.front().c_str(),
                   other.size() > 1 ? ", ..." : "");
    levels::use_one_blas_thread();
    std::vector<int> upper_j, ground_j;
    for (int j = rq.jfirst; j <= rq.jlast; ++j) upper_j.push_back(j);
    for (int j = std::max(0, rq.jfirst - 1); j <= rq.jlast + 1; ++j) ground_j.push_back(j);
    gradients = std::make_unique<fit::PredictionGradients>(model, layout, *covariance, upper_j,
                                                           ground_j, rq.jobs);
  }
  cli::Output& csv = out.open("--csv '" + o.csv + "'", o.csv);
  cli::Output* const hitran =
      o.hitran.empty() ? nullptr : &out.open("--hitran '" + o.hitran + "'", o.hitran);
  cli::Output* const levels =
      o.levels.empty() ? nullptr : &out.open("--levels '" + o.levels + "'", o.levels);
  cli::Output* const svg = o.svg.empty() ? nullptr : &out.open("--svg '" + o.svg + "'", o.svg);

  cli::ProgressBar bar(cli::progress_wanted(o.quiet));
  const int all = rq.jlast - rq.jfirst + 1;
  bar.draw(0, "0/" + std::to_string(all) + " J");
  rq.progress = [&](int done, int count) {
    bar.draw(work_done(rq.jfirst, rq.jlast, done),
             std::to_string(done) + "/" + std::to_string(count) + " J");
  };
  // The lines go, formatted on the band's threads, to a temporary file while the band is
  // computed, and are merged in the band's order into the outputs at the end: the memory of
  // the run does not grow with the line list.
  const std::vector<std::string> state_names = band::state_names(names, st.nv);
  const int per_j = std::max<int>(1, static_cast<int>(rq.states.size()));
  band::LineSpill spill(spill_directory(o.csv), hitran ? 2 : 1, all * per_j,
                        [&](const band::Line& l, std::vector<std::string>& texts) {
                          const double sigma = gradients ? gradients->line_sigma(l) : 0;
                          band::csv_record(texts[0], l, state_names, gradients ? &sigma : nullptr);
                          if (hitran) band::hitran_line(texts[1], l, hitran_fields, sigma);
                        });
  rq.take_run = [&](int run, const std::vector<band::Line>& lines) { spill.add(run, lines); };
  band::Result res = band::compute_band(st, rq);
  bar.finish();

  // A diverging series stops the run before any file is written, or, when allowed,
  // its levels and lines are left out.
  const std::string left_out = band::leave_out_or_refuse_divergences(
      res, o.band.allow_divergent, "narrow --j, or give --allow-divergent to leave them out");
  if (!left_out.empty()) std::fprintf(stderr, "qvband: warning: %s left out\n", left_out.c_str());

  // The temperature of the intensities, and where their partition function comes from.
  const double temperature = o.temperature > 0 ? o.temperature : static_cast<double>(st.t);
  const std::string at_temperature =
      o.temperature > 0 ? qv::format(", intensities at %g K with Q(%g K) = %.7g from the levels",
                                     o.temperature, o.temperature, rq.intensity_at.partition)
                        : std::string();

  csv.write(band::csv_header(gradients != nullptr));
  {
    cli::Output* const to[2] = {&csv, hitran};
    std::string pending[2];
    const auto hand_on = [&](int output) {
      to[output]->write(pending[output]);
      pending[output].clear();
    };
    spill.write([&](int output, const char* text, std::size_t size) {
      pending[output].append(text, size);
      if (pending[output].size() >= (std::size_t(1) << 16)) hand_on(output);
    });
    hand_on(0);
    if (hitran) hand_on(1);
  }
  std::vector<double> level_sigmas;
  if (gradients)
    for (const band::Level& l : res.levels)
      level_sigmas.push_back(gradients->upper_sigma(l.state, l.j, l.ka, l.kc));
  if (levels) levels->write(band::levels_text(res.levels, rq.jobs, level_sigmas));
  if (svg) {
    band::Plot plot;
    plot.title =
        qv::format("%s model, T = %g K%s: upper state%s %s, J′ = %d–%d, %zu lines",
                   band::model_name(st.model).c_str(), temperature,
                   o.temperature > 0 ? " (Q from the levels)" : "", rq.states.size() > 1 ? "s" : "",
                   qv::ranges_text(rq.states).c_str(), rq.jfirst, rq.jlast, spill.lines());
    plot.states = rq.states;
    plot.names = state_names;
    plot.nvb = st.nvb;
    plot.log = o.log;
    // The lines of a state are those of its runs, read back from the temporary file.
    const auto runs_of = [&](int state) {
      std::vector<int> runs;
      for (int slot = 0; slot < all; ++slot)
        for (int k = 0; k < per_j; ++k)
          if (state == 0 || (k < static_cast<int>(rq.states.size()) && rq.states[k] == state))
            runs.push_back(slot * per_j + k);
      return runs;
    };
    band::svg_pieces(
        [&](int state, const std::function<void(const band::Line&)>& f) {
          spill.each_line(runs_of(state), f);
        },
        plot, [&](const std::string& piece) { svg->write(piece); });
  }
  out.commit();

  std::printf("%zu lines of upper state%s %s, J = %d..%d%s, in %s", spill.lines(),
              rq.states.size() > 1 ? "s" : "", states_text(rq.states, names).c_str(), rq.jfirst,
              rq.jlast, at_temperature.c_str(), o.csv.c_str());
  for (const std::string* f : {&o.hitran, &o.levels, &o.svg})
    if (!f->empty()) std::printf(", %s", f->c_str());
  std::printf("\n");
  if (hitran)
    std::printf(
        "HITRAN records: S at 296 K with Q(296 K) = %.7g from the levels and abundance %g; "
        "molecule %d, isotopologue %d\n",
        hitran_fields.q296, hitran_fields.abundance, hitran_fields.molecule,
        hitran_fields.isotopologue);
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
  to_stdout |= !o.partition.empty();  // the table on standard output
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
// not depend on it). OpenBLAS would moreover start its thread pool, a thread per core, when
// the program starts (its initialisation runs before main), threads that only spin: this
// keeps the pool from starting unless the user asked for one, in the statically linked
// program and in one that loads OpenBLAS as a shared library (see cli/main.h).
[[gnu::section(".preinit_array"), gnu::used]] static void (*const one_blas_thread)(
    int, char**, char**) = cli::one_blas_thread_before_the_libraries;

int main(int argc, char** argv) {
  // The work arrays of the band's threads (about 1.5 MB each) come from malloc's heaps, not
  // from mappings of their own, and what is freed stays with the process to its end: every
  // munmap or trim while threads run flushes the TLBs of all their CPUs. The 30 mappings of
  // 15 threads' arrays took 0.6 ms to give back after the band; with the mappings alone
  // gone, the heaps' trims tripled the TLB flushes (89 to 255 in the triad band on 15
  // threads; 46 with neither).
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return cli::run_main("qvband", argc, argv, qvband);
}
