// qvfit: command line, inputs, checks, the fit and its files.
#include "fit/qvfit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "band/band.h"
#include "band/options.h"
#include "driver/qvcalc53.h"
#include "driver/runstate.h"
#include "fit/constants.h"
#include "fit/fit.h"
#include "fit/observations.h"
#include "fit/parwrite.h"
#include "fit/report.h"

namespace fit {

namespace {

using qv::Fatal;

// The defaults quoted in this text (uncertainty 0.001, loss scale 1, 50 iterations) are typed by
// hand and repeat the initial values of Options, so a change there has to be made here too.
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
    "  --quiet              no progress on stderr\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 converged, 1 bad input or a file that cannot be written (nothing is\n"
    "written), 2 no convergence in --max-iter iterations or divergence (the best\n"
    "constants so far are written, with a warning in the report).\n";

// An empty string stands for an option that was not given, and so does 0 in reject and jobs: the
// parser refuses 0 for both, so no typed value can be mistaken for it. The default output names
// are filled in later by run, because they depend on names read from the configuration.
struct Options {
  std::vector<std::string> free_choices;
  std::string control;
  double unc = 0.001;
  std::string out, out_ground, report, json, svg;
  bool in_place = false;
  std::string loss;
  double loss_scale = 1;
  double reject = 0;
  bool second_pass = false, auto_fix = false, follow = true, quiet = false, help = false;
  int max_iter = 50, jobs = 0;
  std::vector<std::string> files;
};

// Numbers of qvfit's options, which allow the blanks strtol and strtod skip before them.
bool parse_int(const std::string& text, long lo, long hi, int& out) {
  // The inner call needs its band:: qualifier: without it this function, which has the same
  // parameters, would call itself.
  return !text.empty() && band::parse_int(band::without_leading_space(text), lo, hi, out);
}

// The result goes to out even when the answer is false, so the old value is lost on a refusal; the
// callers here throw in that case. The comparison x > 0 turns away zero, negative numbers and NaN.
bool parse_positive(const std::string& text, double& out) {
  double x = 0;
  if (text.empty()) return false;
  const bool ok = band::parse_real(band::without_leading_space(text), x);
  out = x;
  return ok && x > 0;
}

// A repeated option replaces its earlier value, while --free choices and file names accumulate in
// their order. The options without a value are compared before the split at '=', so --quiet=1
// matches none of them and ends as an unknown option. No file is opened here.
Options parse_options(int argc, char** argv) {
  Options o;
  // This list decides whether an argument is followed by a value. A new option with a value
  // belongs both here and in the chain of comparisons below: in the chain alone it would be
  // refused as unknown, in the list alone its value would be dropped without a message.
  const char* const with_value[] = {"--free",       "--control", "--unc",      "--out",
                                    "--out-ground", "--report",  "--json",     "--svg",
                                    "--loss",       "--reject",  "--max-iter", "--jobs"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--in-place") {
      o.in_place = true;
      continue;
    }
    if (arg == "--second-pass") {
      o.second_pass = true;
      continue;
    }
    if (arg == "--auto-fix") {
      o.auto_fix = true;
      continue;
    }
    if (arg == "--no-follow") {
      o.follow = false;
      continue;
    }
    if (arg == "--quiet") {
      o.quiet = true;
      continue;
    }
    // Apart from -h, a word with a single leading dash counts as an observation file, as does an
    // empty argument.
    if (arg.rfind("--", 0) != 0) {
      o.files.push_back(arg);
      continue;
    }
    // The split is at the first '=', so --out=a=b gives the value a=b. In the two-word form the
    // value is not split at all.
    const std::size_t eq = arg.find('=');
    bool has_inline = eq != std::string::npos;
    if (has_inline) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    bool known = false;
    for (const char* w : with_value) known = known || arg == w;
    if (!known) throw Fatal("unknown option '" + arg + "' (see qvfit --help)");
    if (!has_inline) {
      if (i + 1 >= argc) throw Fatal("option " + arg + " needs a value");
      // Advancing i here keeps the loop from reading the value again as an option or a file. The
      // word is taken as it stands, even if it starts with dashes.
      value = argv[++i];
    }
    if (arg == "--free")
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
      if (!parse_int(value, 1, 100000, o.max_iter))
        throw Fatal("--max-iter '" + value + "': expected an integer from 1 to 100000");
    } else if (arg == "--jobs") {
      if (!parse_int(value, 1, 1024, o.jobs))
        throw Fatal("--jobs '" + value + "': expected an integer from 1 to 1024");
    } else if (arg == "--loss") {
      // Without a colon, find gives npos and substr returns the whole text. So huber leaves the
      // scale as it was, huber:2 sets it to 2, and huber: is refused because the scale is empty.
      const std::size_t colon = value.find(':');
      o.loss = value.substr(0, colon);
      if (o.loss != "huber" && o.loss != "cauchy")
        throw Fatal("--loss '" + value + "': expected huber or cauchy, optionally with :SCALE");
      if (colon != std::string::npos && !parse_positive(value.substr(colon + 1), o.loss_scale))
        throw Fatal("--loss '" + value + "': the scale must be a positive number");
    }
  }
  // A reject of 0 means that --reject was absent, since parse_positive does not accept 0. This
  // test waits for the end of the loop so that the two options may come in either order.
  if (o.second_pass && o.reject == 0) throw Fatal("--second-pass needs --reject K");
  return o;
}

// The free constants of the --free options and the control file.
std::vector<Constant> free_constants(const Options& o, const Layout& layout) {
  std::vector<Constant> free;
  for (const std::string& choice : o.free_choices) {
    try {
      // The exception of the parser is rethrown as Fatal with the choice quoted, because the
      // message alone would not tell which of several --free options is meant.
      add_constants(free, parse_free_choice(choice, layout));
    } catch (const std::invalid_argument& e) {
      throw Fatal("--free '" + choice + "': " + e.what());
    }
  }
  if (!o.control.empty()) {
    std::ifstream in(o.control);
    if (!in) throw Fatal(o.control + ": cannot open the control file");
    std::string text;
    // The counter is in the loop header so that skipped lines count too, and the number in an
    // error message is the line of the file as an editor shows it.
    for (int line = 1; std::getline(in, text); ++line) {
      const std::size_t hash = text.find('#');
      if (hash != std::string::npos) text.erase(hash);
      // The carriage return counts as blank, so an empty line of a file with CR LF line ends is
      // skipped and not parsed as a choice.
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      try {
        add_constants(free, parse_free_choice(text, layout));
      } catch (const std::invalid_argument& e) {
        throw Fatal(o.control + ":" + std::to_string(line) + ": " + e.what());
      }
    }
  }
  return free;
}

std::string read_text(const std::string& path) {
  std::string text;
  if (!qv::read_whole_file(path.c_str(), text)) throw Fatal("cannot read '" + path + "'");
  return text;
}

// Progress on stderr: a line per iteration, or one line redrawn with a bar on a terminal.
struct ProgressLine {
  bool terminal = false;
  int max_iter = 50;
  // True while a redrawn line stands on the terminal without its newline.
  bool drawn = false;
  void operator()(int it, double chi2, double rms, double damping) {
    // A longer text would be cut by snprintf to 159 characters, not written past the buffer.
    char text[160];
    std::snprintf(text, sizeof text, "qvfit: iteration %3d  chi2 %.6g  rms %.6g cm-1  damping %.3g",
                  it, chi2, rms, damping);
    if (!terminal) {
      std::fprintf(stderr, "%s\n", text);
      return;
    }
    const int width = 20;
    // With 50 iterations at most, iteration 10 fills 10 * 20 / 50 = 4 of the 20 places. The upper
    // limit of width keeps width - filled from going negative, which the cast to size_t below
    // would turn into a huge string length; the inner max avoids a division by zero.
    const int filled = std::min(width, it * width / std::max(1, max_iter));
    // The carriage return goes back to the start of the line, and the closing escape sequence
    // clears what a longer previous text has left to the right.
    std::fprintf(stderr, "\r[%s%s] %s\033[K",
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(width - filled), ' ').c_str(), text);
    drawn = true;
  }
  // Ends the redrawn line so that the next message starts on its own line. Clearing drawn makes a
  // second call harmless, and without a terminal there is nothing to end.
  void finish() {
    if (drawn) std::fprintf(stderr, "\n");
    drawn = false;
  }
};

// Runs in stages whose order matters: options, configuration and parameters, free constants,
// observations, checks, fits, and then the output. The cheap checks come before the fit, so that a
// wrong file name or an unreachable J is reported before the long computation. Failures leave as
// Fatal; the return value is 0 or 2.
int run(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  // This comes before the inputs are read, so the help works in a directory without a
  // configuration. The options have been parsed in full by then, so a wrong one is still an error
  // beside --help.
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The run state of qvcalc's readers, on the heap (about 2 MB).
  const auto state = std::make_unique<qv::RunState>();
  qv::RunState& st = *state;
  band::read_inputs(st, qv::TableSize::from_file);  // the fit runs the double-precision engine
  if (st.model < 1 || st.model > 3) throw Fatal("the configuration names no known model");
  Layout layout;
  layout.nva = st.nva;
  layout.nvb = st.nvb;
  layout.numb_diag = st.numb_diag;
  layout.numb_res = st.numb_res;
  layout.model = st.model;
  // The same count sets the length of the vector ground below; the two must agree, since positions
  // in that vector are worked out from the layout.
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
    try {
      const auto more = read_observations(f, o.unc, layout.nv());
      obs.insert(obs.end(), more.begin(), more.end());
    } catch (const std::invalid_argument& e) {
      throw Fatal(e.what());
    }
  }
  ReportContext ctx;
  ctx.model_name = band::model_name(layout.model);
  ctx.warnings = duplicate_warnings(obs);
  for (const std::string& w : ctx.warnings) std::fprintf(stderr, "qvfit: warning: %s\n", w.c_str());
  // Equality passes: 5 data for 5 constants are accepted, 4 are not.
  if (obs.size() < free0.size())
    throw Fatal(std::to_string(obs.size()) + " data for " + std::to_string(free0.size()) +
                " free constants: a fit needs at least as many data as free constants");

  std::vector<double> upper(st.xu.begin(), st.xu.begin() + st.nxu),
      ground(st.x0, st.x0 + qv::kX0Read);
  // Each fit of this run begins from this model, also after a constant is fixed and in the second
  // pass, so no fit inherits the result of the one before.
  const Model start = make_model(layout, upper, ground);
  // Every J of the data must be computable from the start constants.
  for (const Observation& b : obs) {
    // Asks in advance for a reason why the levels of J cannot be computed; an empty answer means
    // they can. The file and line of the observation go into the message, so the user finds the
    // datum.
    const auto check = [&](const levels::StateSet& set, int j, const char* which) {
      const std::string why = levels::levels_refusal(set, j);
      if (!why.empty())
        throw Fatal(b.file + ":" + std::to_string(b.line) + ": the " + which +
                    " levels of J = " + std::to_string(j) + " cannot be computed: " + why);
    };
    // State 0 is the ground state and is checked against its own set of levels. The lower level of
    // a line is looked up there too, so a line is checked at both ends.
    if (b.upper.state == 0)
      check(start.ground, b.upper.j, "ground-state");
    else
      check(start.upper, b.upper.j, "upper-state");
    if (b.is_line) check(start.ground, b.lower.j, "ground-state");
  }

  // Outputs: never an input, unless --in-place for the parameter files.
  bool upper_free = false, ground_free = false;
  // The conditional expression picks one of the two flags and sets it. They decide later which
  // parameter files are checked and written.
  for (const Constant& c : free0) (c.is_ground() ? ground_free : upper_free) = true;
  const std::string out = o.out.empty() ? std::string(st.name[2]) + ".fit" : o.out;
  const std::string out_ground =
      o.out_ground.empty() ? std::string(st.name[3]) + ".fit" : o.out_ground;
  const std::string report = !o.report.empty()       ? o.report
                             : st.name[0][0] != '\0' ? std::string(st.name[0])
                                                     : "qvfit.report";
  std::vector<std::string> inputs = {"zrnconf.qv5", st.name[2], st.name[3], st.name[4]};
  inputs.insert(inputs.end(), files.begin(), files.end());
  if (!o.control.empty()) inputs.push_back(o.control);
  // The argument own is the parameter file that an output may replace under --in-place. Other
  // inputs stay protected even then: --out naming the observation file is refused. The reports
  // pass an empty own, and their message therefore leaves out the hint about --in-place.
  const auto guard = [&](const std::string& path, const char* what, const std::string& own) {
    if (path.empty()) return;
    for (const std::string& in : inputs)
      if (band::same_existing_file(path, in) &&
          !(o.in_place && band::same_existing_file(path, own)))
        throw Fatal("the " + std::string(what) + " '" + path + "' would overwrite the input '" +
                    in + "'" +
                    (own.empty() ? "" : " (use --in-place to replace a parameter file)"));
  };
  // An output that will not be written is not checked, so a ground-state file name does no harm
  // while the ground-state constants are held.
  if (upper_free) guard(out, "fitted upper-state file", st.name[2]);
  if (ground_free) guard(out_ground, "fitted ground-state file", st.name[3]);
  guard(report, "report", "");
  guard(o.json, "JSON report", "");
  guard(o.svg, "SVG plot", "");

  ProgressLine bar;
  bar.terminal = isatty(STDERR_FILENO) != 0;
  bar.max_iter = o.max_iter;
  FitOptions fo;
  fo.jobs = band::jobs_or_cores(o.jobs);
  fo.max_iterations = o.max_iter;
  fo.loss = o.loss;
  fo.loss_scale = o.loss_scale;
  fo.follow = o.follow;
  // The callback holds a reference to bar, so bar has to live as long as fo. With --quiet the
  // callback stays unset.
  if (!o.quiet) fo.progress = [&bar](int it, double c, double r, double d) { bar(it, c, r, d); };

  // A working copy that fit_once sees by reference: erasing a constant here changes what the next
  // fit varies.
  std::vector<Constant> free = free0;
  const auto fit_once = [&](const std::vector<bool>& use) {
    fo.use = use;
    FitResult r;
    try {
      r = run_fit(start, layout, free, obs, fo);
    } catch (const std::invalid_argument& e) {
      // The progress line is ended before the throw, or the error message would be appended to it.
      bar.finish();
      throw Fatal(e.what());
    }
    bar.finish();
    return r;
  };
  FitResult res = fit_once({});
  // Each round removes one constant and fits again, so the loop ends at the latest with one
  // constant left. A negative index in worst names no constant to remove and stops it as well.
  while (o.auto_fix && !res.ill.empty() && res.ill.front().worst >= 0 && free.size() > 1) {
    // Copied, not referenced, because the erase below removes the element. The constant then keeps
    // the value it has in start.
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
    // The limit scales with the datum's own sigma: with K = 3, a weighted deviation of 1.2 and
    // sigma 0.001 a residual is flagged above 0.0036. Without --second-pass the flag is a mark in
    // the report and the fit stands as it is.
    for (std::size_t i = 0; i < obs.size(); ++i)
      if (std::fabs(obs[i].value - res.calc[i]) > o.reject * res.sdev * obs[i].sigma) {
        ctx.rejected[i] = true;
        use[i] = false;
        ++flagged;
      }
    if (o.second_pass && flagged > 0) {
      // The check on the number of data is repeated, since the flags may have brought it below the
      // number of free constants.
      if (static_cast<std::size_t>(obs.size() - flagged) < free.size())
        throw Fatal("after leaving out " + std::to_string(flagged) +
                    " flagged data too few remain for the free constants");
      std::fprintf(stderr, "qvfit: second pass without %d flagged data\n", flagged);
      res = fit_once(use);
      ctx.second_pass = true;
    }
  }

  // Everything composed first, then written file by file, each whole or not at all.
  std::vector<std::pair<std::string, std::string>> outputs;
  Model fitted = res.fitted;
  if (upper_free) {
    // Pairs of a position in the parameter vector and its new value. Only the free constants are
    // listed, and the text of the input file serves as the template for the rest.
    std::vector<std::pair<int, double>> ch;
    for (std::size_t k = 0; k < res.free.size(); ++k)
      if (!res.free[k].is_ground())
        ch.push_back({vector_position(layout, res.free[k]), res.value[k]});
    // The input is read again here, before the first write, so that with --in-place its old text
    // is still there to be edited.
    outputs.push_back({out, replace_values(read_text(st.name[2]), ch)});
  }
  if (ground_free) {
    std::vector<std::pair<int, double>> ch;
    for (std::size_t k = 0; k < res.free.size(); ++k)
      if (res.free[k].is_ground())
        ch.push_back({vector_position(layout, res.free[k]), res.value[k]});
    outputs.push_back({out_ground, replace_values(read_text(st.name[3]), ch)});
  }
  outputs.push_back({report, text_report(res, ctx)});
  if (!o.json.empty()) outputs.push_back({o.json, json_report(res, ctx)});
  if (!o.svg.empty()) outputs.push_back({o.svg, svg_plot(res, ctx)});
  // The parameter files come first and the reports after them; a failed write ends the run as
  // Fatal and the later files are not attempted.
  for (const auto& f : outputs) {
    try {
      write_file_atomically(f.first, f.second);
    } catch (const std::runtime_error& e) {
      throw Fatal(e.what());
    }
  }
  std::printf(
      "qvfit: %s after %d iterations, rms %.6g cm-1, weighted standard deviation %.6g; report in "
      "%s\n",
      res.converged ? "converged" : "NOT converged", res.iterations, res.rms, res.sdev,
      report.c_str());
  // The files are written by now, so status 2 tells a script that they exist but hold unconverged
  // constants.
  if (!res.converged) {
    std::fprintf(stderr, "qvfit: %s; the best constants so far are written\n", res.reason.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

// Gives the main a way to run, which is local to this file. Fatal passes through uncaught.
int qvfit_run(int argc, char** argv) { return run(argc, argv); }

}  // namespace fit
