// qvfit: least-squares fit of the constants of a qvcalc working directory to observed
// term values and lines.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "band/band.h"
#include "cli/main.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/progress.h"
#include "driver/band_system.h"
#include "driver/readers.h"
#include "fit/constants.h"
#include "fit/fit.h"
#include "fit/observations.h"
#include "fit/parwrite.h"
#include "fit/report.h"
#include "text/format.h"

namespace {

using namespace fit;
using qv::Fatal;

const char* const kUsage =
    "Usage: qvfit [OPTION]... [OBSERVATION_FILE]...\n"
    "Least-squares fit of the constants of the working directory of qvcalc (zrnconf.qv5\n"
    "and the parameter files it names) to observed term values and lines. Without an\n"
    "observation file, the file named on line 6 of the configuration is read.\n"
    "\n"
    "  --free CHOICE        free constants, e.g. \"1:A,B,C\", \"1-3:DK\", \"2/1:b0,b3\",\n"
    "                       \"0:A,B\" (state 0: the ground state); repeatable\n"
    "  --control FILE       more choices, one a line ('#' comments)\n"
    "  --unc X              uncertainty of data that give none, cm-1 (default 0.001)\n"
    "  --out FILE           fitted upper-state file (default: the upper-state file + .fit)\n"
    "  --out-ground FILE    fitted ground-state file (default: the ground-state file + .fit;\n"
    "                       written only when a ground-state constant is free)\n"
    "  --in-place           allow the outputs to replace the input parameter files\n"
    "  --report FILE        text report (default: the file of configuration line 1,\n"
    "                       or qvfit.report)\n"
    "  --json FILE          the report as JSON\n"
    "  --svg FILE           obs - calc against J, one panel per state\n"
    "  --loss NAME[:SCALE]  robust fit: huber or cauchy, SCALE in units of sigma (default 1)\n"
    "  --reject K           flag residuals beyond K weighted standard deviations\n"
    "  --second-pass        fit again without the flagged data\n"
    "  --auto-fix           fix ill-determined constants, one at a time, and fit again\n"
    "  --no-follow          match levels by their labels only, not by their eigenvectors\n"
    "  --max-iter N         Levenberg-Marquardt iterations (default 50)\n"
    "  --jobs N             threads for the levels of different J (default: the cores)\n"
    "  --lenient            read the parameter, band and configuration files as qvcalc does\n"
    "                       (a value it only warns about is otherwise refused)\n"
    "  --quiet              no progress on stderr\n"
    "  --help               this text\n"
    "  --version            the version and the commit it was built from\n"
    "\n"
    "No output replaces a file that qvfit reads (the configuration, the parameter, band,\n"
    "control and observation files; a parameter file only with --in-place), nor, for the\n"
    "report, the JSON and the SVG, a file that reads as observations. Paths taken from\n"
    "the configuration (the report of line 1, FILE.fit beside the parameter files) stay\n"
    "inside the working directory. Every output is written at the end, all or none.\n"
    "\n"
    "Exit status: 0 converged, 1 bad input or a file that cannot be written (nothing is\n"
    "written), 2 no convergence in --max-iter iterations or divergence (the best\n"
    "constants so far are written, with a warning in the report), 3 out of memory.\n";

const cli::Syntax kSyntax = {
    "qvfit",
    kUsage,
    {"--in-place", "--second-pass", "--auto-fix", "--no-follow", "--quiet", "--lenient"},
    {"--free", "--control", "--unc", "--out", "--out-ground", "--report", "--json", "--svg",
     "--loss", "--reject", "--max-iter", "--jobs"},
    cli::kAnyOperands,
    "observation file"};

struct Options {
  std::vector<std::string> free_choices;
  std::string control;
  double unc = 0.001;
  std::string out, out_ground, report, json, svg;
  bool in_place = false;
  std::string loss;
  double loss_scale = 1;
  double reject = 0;
  bool second_pass = false, auto_fix = false, follow = true, quiet = false, lenient = false;
  int max_iter = 50, jobs = 0;
  std::vector<std::string> files;
};

bool parse_positive(const std::string& text, double& out) {
  double x = 0;
  if (!cli::parse_real(text, x) || !(x > 0)) return false;
  out = x;
  return true;
}

Options read_options(const cli::CommandLine& cl) {
  Options o;
  o.files = cl.operands;
  for (const auto& [arg, value] : cl.options) {
    if (arg == "--in-place")
      o.in_place = true;
    else if (arg == "--second-pass")
      o.second_pass = true;
    else if (arg == "--auto-fix")
      o.auto_fix = true;
    else if (arg == "--no-follow")
      o.follow = false;
    else if (arg == "--quiet")
      o.quiet = true;
    else if (arg == "--lenient")
      o.lenient = true;
    else if (arg == "--free")
      o.free_choices.push_back(value);
    else if (arg == "--control")
      o.control = value;
    else if (arg == "--out")
      o.out = value;
    else if (arg == "--out-ground")
      o.out_ground = value;
    else if (arg == "--report")
      o.report = value;
    else if (arg == "--json")
      o.json = value;
    else if (arg == "--svg")
      o.svg = value;
    else if (arg == "--unc") {
      if (!parse_positive(value, o.unc))
        throw Fatal("--unc '" + value + "': expected a positive number (cm-1)");
    } else if (arg == "--reject") {
      if (!parse_positive(value, o.reject))
        throw Fatal("--reject '" + value + "': expected a positive number");
    } else if (arg == "--max-iter") {
      if (!cli::parse_int(value, 1, 100000, o.max_iter))
        throw Fatal("--max-iter '" + value + "': expected an integer from 1 to 100000");
    } else if (arg == "--jobs") {
      o.jobs = cli::parse_jobs(value);
    } else if (arg == "--loss") {
      const std::size_t colon = value.find(':');
      o.loss = value.substr(0, colon);
      if (o.loss != "huber" && o.loss != "cauchy")
        throw Fatal("--loss '" + value + "': expected huber or cauchy, optionally with :SCALE");
      if (colon != std::string::npos && !parse_positive(value.substr(colon + 1), o.loss_scale))
        throw Fatal("--loss '" + value + "': the scale must be a positive number");
    }
  }
  for (const auto& [arg, value] : cl.options)
    if (value.empty() && (arg == "--control" || arg == "--out" || arg == "--out-ground" ||
                          arg == "--report" || arg == "--json" || arg == "--svg"))
      throw Fatal("option '" + arg + "' needs a file name");
  if (o.second_pass && o.reject == 0) throw Fatal("--second-pass needs --reject K");
  return o;
}

// The free constants of the --free options and the control file.
std::vector<Constant> free_constants(const Options& o, const Layout& layout) {
  std::vector<Constant> free;
  for (const std::string& choice : o.free_choices) {
    try {
      add_constants(free, parse_free_choice(choice, layout));
    } catch (const Fatal& e) {
      throw Fatal("--free '" + choice + "': " + e.what());
    }
  }
  if (!o.control.empty()) {
    std::ifstream in(o.control);
    if (!in)
      throw Fatal(qv::with_reason("cannot open the control file '" + o.control + "'", errno));
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      const std::size_t hash = text.find('#');
      if (hash != std::string::npos) text.erase(hash);
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      try {
        add_constants(free, parse_free_choice(text, layout));
      } catch (const Fatal& e) {
        throw Fatal(o.control + ":" + std::to_string(line) + ": " + e.what());
      }
    }
  }
  return free;
}

std::string read_text(const std::string& path, const std::string& what) {
  std::string text;
  if (!qv::read_whole_file(path.c_str(), text))
    throw Fatal(qv::with_reason("cannot read the " + what + " '" + path + "'", errno));
  return text;
}

// True when `path` is an existing file that reads as observations: the report, the JSON
// and the SVG never replace one (an observation file given by mistake as their value).
bool reads_as_observations(const std::string& path, int nv) {
  std::ifstream probe(path);
  if (!probe) return false;
  try {
    return !read_observations(path, 0.001, nv).empty();
  } catch (const Fatal&) {
    return false;
  }
}

int qvfit(int argc, char** argv) {
  const Options o = read_options(cli::parse_command_line(argc, argv, kSyntax));
  // The fit runs the double-precision engine.
  const auto loaded = std::make_unique<const qv::BandSystem>(
      band::read_inputs(qv::TableSize::from_file, band::program_reading(o.lenient)));
  const qv::BandSystem& st = *loaded;
  if (st.model < 1 || st.model > 3) throw Fatal("the configuration names no known model");
  Layout layout;
  layout.nva = st.nva;
  layout.nvb = st.nvb;
  layout.numb_diag = st.numb_diag;
  layout.numb_res = st.numb_res;
  layout.model = st.model;
  layout.ground_count = qv::kX0Read;

  const std::vector<Constant> free0 = free_constants(o, layout);
  if (free0.empty()) throw Fatal("no free constant (give --free or --control)");

  std::vector<std::string> files = o.files;
  if (files.empty()) {
    if (st.name[5][0] == '\0')
      throw Fatal("no observation file given, and line 6 of the configuration names none");
    files.push_back(st.name[5]);
  }
  std::vector<Observation> obs;
  for (const std::string& f : files) {
    const auto more = read_observations(f, o.unc, layout.nv());
    obs.insert(obs.end(), more.begin(), more.end());
  }
  ReportContext ctx;
  ctx.model_name = band::model_name(layout.model);
  ctx.warnings = duplicate_warnings(obs);
  for (const std::string& w : ctx.warnings) std::fprintf(stderr, "qvfit: warning: %s\n", w.c_str());
  if (obs.size() < free0.size())
    throw Fatal(std::to_string(obs.size()) + " data for " + std::to_string(free0.size()) +
                " free constants: a fit needs at least as many data as free constants");

  std::vector<double> upper(st.xu.begin(), st.xu.begin() + st.nxu),
      ground(st.x0, st.x0 + qv::kX0Read);
  const Model start = make_model(layout, upper, ground);
  // Every J of the data must be computable from the start constants.
  for (const Observation& b : obs) {
    const auto check = [&](const levels::StateSet& set, int j, const char* which) {
      const std::string why = levels::levels_refusal(set, j);
      if (!why.empty())
        throw Fatal(b.file + ":" + std::to_string(b.line) + ": the " + which +
                    " levels of J = " + std::to_string(j) + " cannot be computed: " + why);
    };
    if (b.upper.state == 0)
      check(start.ground, b.upper.j, "ground-state");
    else
      check(start.upper, b.upper.j, "upper-state");
    if (b.is_line) check(start.ground, b.lower.j, "ground-state");
  }

  // Every output opened before the fit, so that one that cannot be written is found now,
  // and none replaces an input: the parameter files only with --in-place, and only each by
  // its own fitted file.
  bool upper_free = false, ground_free = false;
  for (const Constant& c : free0) (c.is_ground() ? ground_free : upper_free) = true;
  const std::string upper_text =
      upper_free ? read_text(st.name[2], "upper-state parameter file") : "";
  const std::string ground_text =
      ground_free ? read_text(st.name[3], "ground-state parameter file") : "";
  const std::string upper_what = std::string("the upper-state parameter file '") + st.name[2] + "'";
  const std::string ground_what =
      std::string("the ground-state parameter file '") + st.name[3] + "'";
  cli::OutputSet outputs;
  outputs.add_input("the configuration file 'zrnconf.qv5'", "zrnconf.qv5");
  outputs.add_input(std::string("the band file '") + st.name[4] + "'", st.name[4]);
  for (const std::string& f : files) outputs.add_input("the observation file '" + f + "'", f);
  if (!o.control.empty()) outputs.add_input("the control file '" + o.control + "'", o.control);
  // A fitted parameter file named by the configuration (FILE.fit) stays inside the working
  // directory; one named on the command line may lie anywhere.
  const auto from = [](const std::string& given) {
    return given.empty() ? cli::PathFrom::configuration : cli::PathFrom::command_line;
  };
  outputs.add_input(upper_what, st.name[2]);
  outputs.add_input(ground_what, st.name[3]);
  const auto parameter_output = [&](const std::string& given, const char* option, const char* input,
                                    const std::string& what) -> cli::Output& {
    const std::string path = given.empty() ? std::string(input) + ".fit" : given;
    const std::string name =
        given.empty() ? "the fitted file '" + path + "'" : std::string(option) + " '" + path + "'";
    struct stat a, b;
    if (!o.in_place && stat(path.c_str(), &a) == 0 && stat(input, &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      throw Fatal(name + " is " + what +
                  ", an input of the run; give --in-place to replace it with the fitted values");
    return outputs.open(name, path, from(given), cli::Existing::replace, o.in_place ? input : "");
  };
  cli::Output* const out_upper =
      upper_free ? &parameter_output(o.out, "--out", st.name[2], upper_what) : nullptr;
  cli::Output* const out_ground =
      ground_free ? &parameter_output(o.out_ground, "--out-ground", st.name[3], ground_what)
                  : nullptr;
  const std::string report = !o.report.empty()       ? o.report
                             : st.name[0][0] != '\0' ? std::string(st.name[0])
                                                     : "qvfit.report";
  const auto guarded = [&](const std::string& option, const std::string& path,
                           cli::PathFrom where) -> cli::Output& {
    cli::Output& f = outputs.open(option + " '" + path + "'", path, where);
    if (reads_as_observations(path, layout.nv()))
      throw Fatal(option + " '" + path +
                  "' would replace a file that reads as observations; choose another name");
    return f;
  };
  cli::Output& report_out =
      guarded(o.report.empty() ? std::string("the report") : "--report", report,
              o.report.empty() && st.name[0][0] != '\0' ? cli::PathFrom::configuration
                                                        : cli::PathFrom::command_line);
  cli::Output* json_out =
      o.json.empty() ? nullptr : &guarded("--json", o.json, cli::PathFrom::command_line);
  cli::Output* svg_out =
      o.svg.empty() ? nullptr : &guarded("--svg", o.svg, cli::PathFrom::command_line);

  cli::ProgressBar bar(cli::progress_wanted(o.quiet));
  const bool log_lines = !o.quiet && !bar.drawn() && isatty(STDERR_FILENO) != 1;
  FitOptions fo;
  fo.jobs = cli::jobs_or_cores(o.jobs);
  fo.max_iterations = o.max_iter;
  fo.loss = o.loss;
  fo.loss_scale = o.loss_scale;
  fo.follow = o.follow;
  if (!o.quiet)
    fo.progress = [&](int it, double chi2, double rms, double damping) {
      const std::string text = qv::format("iteration %3d  chi2 %.6g  rms %.6g cm-1  damping %.3g",
                                          it, chi2, rms, damping);
      // On a terminal a bar over the iterations allowed; otherwise a line each, for a log.
      if (log_lines)
        std::fprintf(stderr, "qvfit: %s\n", text.c_str());
      else
        bar.draw(std::min(0.999, static_cast<double>(it) / std::max(1, o.max_iter)), text);
    };

  std::vector<Constant> free = free0;
  const auto fit_once = [&](const std::vector<bool>& use) {
    fo.use = use;
    FitResult r = run_fit(start, layout, free, obs, fo);
    bar.finish();
    return r;
  };
  FitResult res = fit_once({});
  while (o.auto_fix && !res.ill.empty() && res.ill.front().worst >= 0 && free.size() > 1) {
    const Constant worst = free[static_cast<std::size_t>(res.ill.front().worst)];
    const std::string w =
        "fixed " + constant_label(worst) + " at its start value (" + res.ill.front().what + ")";
    std::fprintf(stderr, "qvfit: %s\n", w.c_str());
    ctx.warnings.push_back(w);
    free.erase(std::find(free.begin(), free.end(), worst));
    res = fit_once({});
  }
  ctx.obs = obs;
  ctx.reject = o.reject;
  if (o.reject > 0) {
    ctx.rejected.assign(obs.size(), false);
    std::vector<bool> use(obs.size(), true);
    int flagged = 0;
    for (std::size_t i = 0; i < obs.size(); ++i)
      if (std::fabs(obs[i].value - res.calc[i]) > o.reject * res.sdev * obs[i].sigma) {
        ctx.rejected[i] = true;
        use[i] = false;
        ++flagged;
      }
    if (o.second_pass && flagged > 0) {
      if (static_cast<std::size_t>(obs.size() - flagged) < free.size())
        throw Fatal("after leaving out " + std::to_string(flagged) +
                    " flagged data too few remain for the free constants");
      std::fprintf(stderr, "qvfit: second pass without %d flagged data\n", flagged);
      res = fit_once(use);
      ctx.second_pass = true;
    }
  }

  // Everything composed, then written: every file whole, all of them or none.
  if (out_upper) {
    std::vector<std::pair<int, double>> ch;
    for (std::size_t k = 0; k < res.free.size(); ++k)
      if (!res.free[k].is_ground())
        ch.push_back({vector_position(layout, res.free[k]), res.value[k]});
    out_upper->write(replace_values(upper_text, ch));
  }
  if (out_ground) {
    std::vector<std::pair<int, double>> ch;
    for (std::size_t k = 0; k < res.free.size(); ++k)
      if (res.free[k].is_ground())
        ch.push_back({vector_position(layout, res.free[k]), res.value[k]});
    out_ground->write(replace_values(ground_text, ch));
  }
  report_out.write(text_report(res, ctx));
  if (json_out) json_out->write(json_report(res, ctx));
  if (svg_out) svg_out->write(svg_plot(res, ctx));
  outputs.commit();
  std::printf(
      "qvfit: %s after %d iterations, rms %.6g cm-1, weighted standard deviation %.6g; report in "
      "%s\n",
      res.converged ? "converged" : "NOT converged", res.iterations, res.rms, res.sdev,
      report.c_str());
  if (!res.converged) {
    std::fprintf(stderr, "qvfit: %s; the best constants so far are written\n", res.reason.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

// OpenBLAS, a shared library here, starts with one thread (see cli/main.h).
[[gnu::section(".preinit_array"), gnu::used]] static void (*const one_blas_thread)(
    int, char**, char**) = cli::one_blas_thread_before_the_libraries;

int main(int argc, char** argv) { return cli::run_main("qvfit", argc, argv, qvfit); }
