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
#include <optional>
#include <string>
#include <vector>

#include "band/band.h"
#include "band/options.h"
#include "cli/main.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/progress.h"
#include "driver/band_system.h"
#include "driver/readers.h"
#include "fit/constants.h"
#include "fit/covariance.h"
#include "fit/fit.h"
#include "fit/observations.h"
#include "fit/parwrite.h"
#include "fit/report.h"
#include "fit/stages.h"
#include "fit/starts.h"
#include "hitran/record.h"
#include "hitran/states.h"
#include "text/format.h"

namespace {

using namespace fit;
using qv::Fatal;

// The defaults quoted in this text (0.001 cm-1, 10 percent, scale 1, 200 iterations) are typed by
// hand and set again as initial values in Options; change the two together.
const char* const kUsage =
    "Usage: qvfit [OPTION]... [OBSERVATION_FILE]...\n"
    "Least-squares fit of the constants of the working directory of qvcalc (zrnconf.qv5\n"
    "and the parameter files it names) to observed term values and lines. Without an\n"
    "observation file, the file named on line 6 of the configuration is read. A file of\n"
    "HITRAN records (160 characters a line) is read as such, its bands found through the\n"
    "state file of configuration line 7.\n"
    "\n"
    "  --free CHOICE        free constants, e.g. \"1:A,B,C\", \"1-3:DK\", \"2/1:b0,b3\",\n"
    "                       \"0:A,B\" (state 0: the ground state); repeatable\n"
    "  --control FILE       more choices, one a line ('#' comments)\n"
    "  --unc X              uncertainty of data that give none, cm-1 (default 0.001)\n"
    "  --records WHAT       what a file of HITRAN records gives: lines (default), the\n"
    "                       term values E\" of their lower levels (lower-levels), both,\n"
    "                       or their intensities S alone (intensities: --intensities\n"
    "                       without the wavenumbers)\n"
    "  --without-unc WHAT   HITRAN lines whose ierr code gives no uncertainty (0 or 1):\n"
    "                       skip (default) or unc (the uncertainty of --unc)\n"
    "  --observed-ground WHAT  the ground-state levels of the lines taken as observed, not\n"
    "                       computed: records (the E\" of the HITRAN records) or FILE (a\n"
    "                       file of term values of state 0)\n"
    "  --out FILE           fitted upper-state file (default: the upper-state file + .fit)\n"
    "  --out-ground FILE    fitted ground-state file (default: the ground-state file + .fit;\n"
    "                       written only when a ground-state constant is free)\n"
    "  --out-band FILE      fitted band file (default: the band file + .fit; written only\n"
    "                       when a band moment, e.g. \"1:p0\", is free)\n"
    "  --ground-model M     the ground state in model M (Watson, Pade-Borel or\n"
    "                       G-functions) with every value of its file up to 39 (default:\n"
    "                       Watson with numb_diag of its values, as qvcalc computes it)\n"
    "  --intensities        the lines of HITRAN records also give their intensities S as\n"
    "                       intensity observations (the band file's temperature must be\n"
    "                       296 K, the records')\n"
    "  --intensity-unc P    relative uncertainty, percent, of intensities that give none\n"
    "                       (default 10)\n"
    "  --in-place           allow the outputs to replace the input parameter files\n"
    "  --report FILE        text report (default: the file of configuration line 1,\n"
    "                       or qvfit.report)\n"
    "  --json FILE          the report as JSON\n"
    "  --svg FILE           obs - calc against J, one panel per state\n"
    "  --stages auto        release the free constants in stages, order by order, and\n"
    "                       extend the J range of the data with them\n"
    "  --stage TEXT         one stage, given by hand: choices and a J limit separated by\n"
    "                       ';', e.g. \"1:E,A,B,C; J<=5\"; repeatable, each stage adding\n"
    "                       its constants to those of the stages before it\n"
    "  --allow-divergent    let the fit reach constants at which levels of the data's J\n"
    "                       values diverge (refused by default)\n"
    "  --starts N           fit again from N starts scattered by the constants' errors and\n"
    "                       report whether they come back to the same minimum\n"
    "  --covariance FILE    the covariance of the fitted constants (default: the fitted\n"
    "                       upper-state file, else the ground-state one, + .cov)\n"
    "  --loss NAME[:SCALE]  robust fit: huber or cauchy, SCALE in units of sigma (default 1)\n"
    "  --reject K           flag residuals beyond K weighted standard deviations\n"
    "  --second-pass        fit again without the flagged data\n"
    "  --auto-fix           fix ill-determined constants, one at a time, and fit again\n"
    "  --no-follow          match levels by their labels only, not by their eigenvectors\n"
    "  --max-iter N         iterations of the trust-region method (default 200)\n"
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

// The first list holds the options without a value, the second those that take one. A new option
// needs an entry here, a branch in read_options() and a line in kUsage; read_options() has no
// final else, so an option listed here without a branch there would be accepted and do nothing.
const cli::Syntax kSyntax = {"qvfit",
                             kUsage,
                             {"--in-place", "--second-pass", "--auto-fix", "--no-follow", "--quiet",
                              "--lenient", "--allow-divergent", "--intensities"},
                             {"--free",
                              "--control",
                              "--unc",
                              "--out",
                              "--out-ground",
                              "--report",
                              "--json",
                              "--svg",
                              "--loss",
                              "--reject",
                              "--max-iter",
                              "--jobs",
                              "--records",
                              "--without-unc",
                              "--stages",
                              "--stage",
                              "--starts",
                              "--covariance",
                              "--observed-ground",
                              "--out-band",
                              "--intensity-unc",
                              "--ground-model"},
                             cli::kAnyOperands,
                             "observation file"};

// The command line after read_options(), with the defaults as initial values. An empty string
// stands for an option that was not given, and the code below then picks the default path or skips
// the step; for that reason read_options() refuses empty file names.
struct Options {
  std::vector<std::string> free_choices;
  std::string control;
  double unc = 0.001;
  std::string out, out_ground, out_band, report, json, svg;
  bool intensities = false;
  double intensity_percent = 10;
  // Stays 0 without --ground-model and is handed to band::read_inputs() as it is.
  int ground_model = 0;
  bool in_place = false;
  std::string loss;
  double loss_scale = 1;
  // 0 means that no data are flagged. No given value can collide with it, since parse_positive()
  // refuses 0.
  double reject = 0;
  bool second_pass = false, auto_fix = false, follow = true, quiet = false, lenient = false;
  // A jobs value of 0 means that no number was given; qvfit() passes it through
  // cli::jobs_or_cores().
  int max_iter = 200, jobs = 0;
  RecordUse records = RecordUse::lines;
  bool keep_without_unc = false;
  bool auto_stages = false, allow_divergent = false;
  // 0 skips the check from scattered starts; the option itself accepts 1 to 1000.
  int starts = 0;
  std::string covariance, observed_ground;
  std::vector<std::string> stages;
  std::vector<std::string> files;
};

// Written as !(x > 0) rather than x <= 0 so that a NaN is refused along with zero and negative
// numbers. On failure out is left untouched, so the caller's default survives.
bool parse_positive(const std::string& text, double& out) {
  double x = 0;
  if (!cli::parse_real(text, x) || !(x > 0)) return false;
  out = x;
  return true;
}

// Goes through the options in the order of cl.options: --free and --stage collect their values,
// while a repeated option with a single value keeps the last one. Rules that tie two options
// together are checked after the loop, so they hold whatever the order on the command line.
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
    else if (arg == "--allow-divergent")
      o.allow_divergent = true;
    else if (arg == "--stage")
      o.stages.push_back(value);
    else if (arg == "--free")
      o.free_choices.push_back(value);
    else if (arg == "--control")
      o.control = value;
    else if (arg == "--out")
      o.out = value;
    else if (arg == "--out-ground")
      o.out_ground = value;
    else if (arg == "--out-band")
      o.out_band = value;
    else if (arg == "--intensities")
      o.intensities = true;
    else if (arg == "--ground-model")
      o.ground_model = band::parse_ground_model(value);
    else if (arg == "--report")
      o.report = value;
    else if (arg == "--json")
      o.json = value;
    else if (arg == "--svg")
      o.svg = value;
    else if (arg == "--unc") {
      if (!parse_positive(value, o.unc))
        throw Fatal("--unc '" + value + "': expected a positive number (cm-1)");
    } else if (arg == "--intensity-unc") {
      if (!parse_positive(value, o.intensity_percent))
        throw Fatal("--intensity-unc '" + value + "': expected a positive number (percent)");
    } else if (arg == "--reject") {
      if (!parse_positive(value, o.reject))
        throw Fatal("--reject '" + value + "': expected a positive number");
    } else if (arg == "--max-iter") {
      if (!cli::parse_int(value, 1, 100000, o.max_iter))
        throw Fatal("--max-iter '" + value + "': expected an integer from 1 to 100000");
    } else if (arg == "--starts") {
      if (!cli::parse_int(value, 1, 1000, o.starts))
        throw Fatal("--starts '" + value + "': expected an integer from 1 to 1000");
    } else if (arg == "--covariance") {
      o.covariance = value;
    } else if (arg == "--observed-ground") {
      // Refused at once because an empty observed_ground later means that the option is absent,
      // and the computed lower levels would be used without a word.
      if (value.empty()) throw Fatal("option '--observed-ground' needs records or a file name");
      o.observed_ground = value;
    } else if (arg == "--stages") {
      if (value != "auto") throw Fatal("--stages '" + value + "': expected auto");
      o.auto_stages = true;
    } else if (arg == "--records") {
      if (value == "lines")
        o.records = RecordUse::lines;
      else if (value == "lower-levels")
        o.records = RecordUse::lower_levels;
      else if (value == "both")
        o.records = RecordUse::both;
      else if (value == "intensities")
        o.records = RecordUse::intensities;
      else
        throw Fatal("--records '" + value + "': expected lines, lower-levels, both or intensities");
    } else if (arg == "--without-unc") {
      if (value != "skip" && value != "unc")
        throw Fatal("--without-unc '" + value + "': expected skip or unc");
      o.keep_without_unc = value == "unc";
    } else if (arg == "--jobs") {
      o.jobs = cli::parse_jobs(value);
    } else if (arg == "--loss") {
      // Without a colon find() gives npos, so substr(0, npos) is the whole value and loss_scale
      // keeps its 1. For example "huber:2.5" gives the loss "huber" and the scale 2.5, and plain
      // "cauchy" gives the scale 1.
      const std::size_t colon = value.find(':');
      o.loss = value.substr(0, colon);
      if (o.loss != "huber" && o.loss != "cauchy")
        throw Fatal("--loss '" + value + "': expected huber or cauchy, optionally with :SCALE");
      if (colon != std::string::npos && !parse_positive(value.substr(colon + 1), o.loss_scale))
        throw Fatal("--loss '" + value + "': the scale must be a positive number");
    }
  }
  // An empty name would look like an option not given, and the output would go to its default
  // path. The loop looks at the options as typed and not at the fields of o, so an empty value is
  // refused even when a later repetition gives a proper name.
  for (const auto& [arg, value] : cl.options)
    if (value.empty() &&
        (arg == "--control" || arg == "--out" || arg == "--out-ground" || arg == "--out-band" ||
         arg == "--report" || arg == "--json" || arg == "--svg" || arg == "--covariance"))
      throw Fatal("option '" + arg + "' needs a file name");
  // The comparison with exactly 0 is sound: reject is either its initial 0 or a number greater
  // than 0.
  if (o.second_pass && o.reject == 0) throw Fatal("--second-pass needs --reject K");
  // Both fill the same list of stages in qvfit(), where the automatic stages are assigned over
  // whatever is there.
  if (o.auto_stages && !o.stages.empty())
    throw Fatal("--stages auto and --stage exclude each other");
  // The records' intensities alone: --intensities without their wavenumbers.
  if (o.records == RecordUse::intensities) o.intensities = true;
  return o;
}

// The free constants of the --free options and the control file.
std::vector<Constant> free_constants(const Options& o, const Layout& layout) {
  // The choices of the command line come first, then those of the control file line by line, all
  // merged into one list by add_constants().
  std::vector<Constant> free;
  for (const std::string& choice : o.free_choices) {
    try {
      add_constants(free, parse_free_choice(choice, layout));
    } catch (const Fatal& e) {
      // The parser's message is put behind the text of the choice, since with several --free
      // options it would not tell which one is meant.
      throw Fatal("--free '" + choice + "': " + e.what());
    }
  }
  if (!o.control.empty()) {
    std::ifstream in(o.control);
    if (!in)
      throw Fatal(qv::with_reason("cannot open the control file '" + o.control + "'", errno));
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      // Cuts the line at the first '#', so "1:A,B  # rotation" is parsed as "1:A,B  " and a line
      // that is all comment becomes empty.
      const std::size_t hash = text.find('#');
      if (hash != std::string::npos) text.erase(hash);
      // The '\r' counts as blank, so an empty line of a file with CR LF line ends is skipped as
      // well. The continue still passes through ++line, which keeps the line numbers in the
      // messages equal to those of the file.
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

// Reads a parameter or band file whole. The parameter what is only the wording for the message,
// which also carries the system's reason from errno.
std::string read_text(const std::string& path, const std::string& what) {
  std::string text;
  if (!qv::read_whole_file(path.c_str(), text))
    throw Fatal(qv::with_reason("cannot read the " + what + " '" + path + "'", errno));
  return text;
}

// Works in a fixed order: options and inputs, checks of the data against the constants, opening of
// the outputs, the fits, then composing and committing the files. Bad input leaves by a Fatal
// exception, before outputs.commit(). Later steps replace res, so whatever is written at the end
// comes from the last fit accepted.
int qvfit(int argc, char** argv) {
  const Options o = read_options(cli::parse_command_line(argc, argv, kSyntax));
  // The fit runs the double-precision engine.
  const auto loaded = std::make_unique<const qv::BandSystem>(band::read_inputs(
      qv::TableSize::from_file, band::program_reading(o.lenient), o.ground_model));
  // A reference into the object owned by loaded, which has to live to the end of the function: the
  // file names st.name[...] are used up to the opening of the outputs.
  const qv::BandSystem& st = *loaded;
  if (st.model < 1 || st.model > 3) throw Fatal("the configuration names no known model");
  const Layout layout = layout_of(st);

  // These constants are free in the first stage by hand too, and hence in every later one.
  const std::vector<Constant> chosen = free_constants(o, layout);
  // Stages by hand: each adds its constants to those of the stages before it, the first
  // to those of --free and --control.
  std::vector<Stage> stages;
  // Each stage is parsed on top of the list of the stage before it, so the order of the --stage
  // options matters. With --free "1:A" and the stages "1:B" and "1:C", the first stage frees A and
  // B and the second A, B and C. The argument is evaluated before push_back() adds to the vector,
  // so stages.back() is still the previous stage.
  for (std::size_t k = 0; k < o.stages.size(); ++k) {
    try {
      stages.push_back(parse_stage(o.stages[k], layout, k ? stages.back().free : chosen));
    } catch (const Fatal& e) {
      throw Fatal("--stage '" + o.stages[k] + "': " + e.what());
    }
  }
  // As the stages accumulate, the last one holds every constant that is freed at any time. This
  // full list decides how many data are needed and which fitted files are opened.
  const std::vector<Constant> free0 = stages.empty() ? chosen : stages.back().free;
  if (free0.empty()) throw Fatal("no free constant (give --free, --control or --stage)");

  std::vector<std::string> files = o.files;
  if (files.empty()) {
    if (st.name[5][0] == '\0')
      throw Fatal("no observation file given, and line 6 of the configuration names none");
    files.push_back(st.name[5]);
  }
  // The state file maps the global quanta of HITRAN records to the states; it is read
  // only when a file of records needs it.
  std::optional<hitran::StateFile> states;
  const std::string state_path = st.name[hitran::kStateFileEntry];
  bool records_given = false;
  // A first look that only asks whether some file holds HITRAN records. A file that cannot be read
  // is passed over here without an error; the files are read in earnest by read_observations()
  // below.
  for (const std::string& f : files) {
    std::string text;
    if (qv::read_whole_file(f.c_str(), text) && hitran::is_hitran_text(text)) records_given = true;
  }
  // With records present an error in the state file ends the run, because the bands depend on it.
  // Without records the same file only supplies names for the figure, and further down its errors
  // are ignored.
  if (records_given && !state_path.empty()) {
    states = hitran::read_state_file(state_path, true);
    if (states) hitran::check_states(*states, layout.nv());
  }
  RecordReading reading;
  // Points into the local optional states, which must therefore not be reset or reassigned while
  // reading is in use; null says that there is no state file.
  reading.states = states ? &*states : nullptr;
  reading.use = o.records;
  reading.keep_without_uncertainty = o.keep_without_unc;
  // Only the word "records" takes the lower levels from the records while they are read. A file of
  // term values is applied after all observations are in, by set_observed_lower_levels().
  reading.observed_lower = o.observed_ground == "records";
  reading.intensities = o.intensities;
  reading.default_intensity_percent = o.intensity_percent;
  // This also catches --records intensities, since read_options() sets o.intensities for it.
  if (o.intensities && !records_given)
    throw Fatal(
        "--intensities takes the intensities of HITRAN records, and no observation file "
        "holds records");
  // HITRAN's intensities are those of 296 K; the suite's are at the band file's temperature.
  if (o.intensities && records_given && st.t != 296.0f)
    throw Fatal(
        qv::format("--intensities: the records' intensities are those of 296 K, and the "
                   "band file's temperature is %g K (its intensities are at it); give "
                   "the band file 296 K and the partition sum at 296 K",
                   static_cast<double>(st.t)));
  // The files are appended in their order, and that order must stay: res.calc, the use flags and
  // ctx.rejected are all matched to obs by index.
  std::vector<Observation> obs;
  ReportContext ctx;
  for (const std::string& f : files) {
    RecordCounts counts;
    const auto more = read_observations(f, o.unc, layout.nv(), reading, &counts);
    obs.insert(obs.end(), more.begin(), more.end());
    if (counts.records > 0) {
      ctx.records.push_back(record_summary(counts));
      if (!o.quiet) std::fprintf(stderr, "qvfit: %s\n", ctx.records.back().c_str());
    }
  }
  // Observed ground-state term values standing in for the computed lower levels of the
  // lines: from the records themselves, or from a file of term values.
  if (!o.observed_ground.empty()) {
    // Lines and intensities alike have a lower level, observed or computed.
    int observed = 0, lines = 0, intensities = 0;
    // Any value other than "records" is the name of a file of term values. It is read without the
    // RecordReading settings, and its levels are attached to the lines already in obs.
    if (o.observed_ground != "records") {
      const std::vector<Observation> levels =
          read_observations(o.observed_ground, o.unc, layout.nv());
      observed = set_observed_lower_levels(obs, levels);
    }
    // Intensities are a subset of the lines here: 50 entries with is_line, 10 of them intensities,
    // give lines = 50 and intensities = 10. The observed count is taken in this loop only for
    // "records"; for a file it is already set by the call above.
    for (const Observation& b : obs)
      if (b.is_line) {
        ++lines;
        intensities += b.is_intensity;
        if (o.observed_ground == "records") observed += b.lower_observed;
      }
    // The string built from the file name is a temporary whose c_str() is passed on; it lives
    // until the end of the full expression, thus past the call of format().
    const std::string w = qv::format(
        "%d of the %d %s take the observed term value of their lower level (%s), %d the "
        "computed one",
        observed, lines, intensities > 0 ? "lines and intensities" : "lines",
        o.observed_ground == "records" ? "the E\" of the records"
                                       : ("from " + o.observed_ground).c_str(),
        lines - observed);
    ctx.records.push_back(w);
    if (!o.quiet) std::fprintf(stderr, "qvfit: %s\n", w.c_str());
  }
  ctx.model_name = band::model_name(layout.model);
  ctx.ground_model_name = band::model_name(layout.ground_model);
  // The names of the states in the figure, from the state file when there is one.
  {
    // A copy, so that trying to read the state file for the names leaves states, to which reading
    // points, as it was.
    std::optional<hitran::StateFile> named = states;
    if (!named && !state_path.empty()) {
      try {
        named = hitran::read_state_file(state_path, true);
      } catch (const Fatal&) {
        named.reset();  // a file that is not a state file names nothing
      }
    }
    // Runs from 0, the ground state, to nv inclusive, so a name's index in state_names is the
    // number of its state and there are nv + 1 of them.
    for (int v = 0; v <= layout.nv(); ++v) ctx.state_names.push_back(hitran::state_name(named, v));
  }
  // Unlike the summaries of the records, these warnings go to stderr even with --quiet, and they
  // are kept for the report as well.
  ctx.warnings = duplicate_warnings(obs);
  for (const std::string& w : ctx.warnings) std::fprintf(stderr, "qvfit: warning: %s\n", w.c_str());
  // As many data as constants is still accepted. The count is compared with free0, so a staged fit
  // must have enough data for its last stage even though its first frees fewer constants.
  if (obs.size() < free0.size())
    throw Fatal(std::to_string(obs.size()) + " data for " + std::to_string(free0.size()) +
                " free constants: a fit needs at least as many data as free constants");

  // The start constants stay unchanged for the whole run: --auto-fix takes from here the value at
  // which it fixes a constant.
  const Model start = model_of(st, layout);
  // Every J of the data must be computable from the start constants.
  check_levels_computable(start, obs);

  // Every output opened before the fit, so that one that cannot be written is found now,
  // and none replaces an input: the parameter files only with --in-place, and only each by
  // its own fitted file.
  bool upper_free = false, ground_free = false, band_free = false;
  // The conditional yields one of the three flags itself, which is then set to true. The moment is
  // tested first, so a band moment counts for the band file alone; each kind with a free constant
  // gets its own fitted file.
  for (const Constant& c : free0)
    (c.is_moment() ? band_free : c.is_ground() ? ground_free : upper_free) = true;
  // Read before the fit, so that an unreadable file is found early, and kept as the text into
  // which the fitted values are put at the end. With --in-place that same file is the one
  // replaced.
  const std::string upper_text =
      upper_free ? read_text(st.name[2], "upper-state parameter file") : "";
  const std::string ground_text =
      ground_free ? read_text(st.name[3], "ground-state parameter file") : "";
  const std::string upper_what = std::string("the upper-state parameter file '") + st.name[2] + "'";
  const std::string ground_what =
      std::string("the ground-state parameter file '") + st.name[3] + "'";
  const std::string band_text = band_free ? read_text(st.name[4], "band file") : "";
  const std::string band_what = std::string("the band file '") + st.name[4] + "'";
  // The inputs are all registered before the first output is opened, so that every output can be
  // held against the complete list.
  cli::OutputSet outputs;
  outputs.add_input("the configuration file 'zrnconf.qv5'", "zrnconf.qv5");
  outputs.add_input(std::string("the band file '") + st.name[4] + "'", st.name[4]);
  for (const std::string& f : files) outputs.add_input("the observation file '" + f + "'", f);
  if (!o.control.empty()) outputs.add_input("the control file '" + o.control + "'", o.control);
  if (!o.observed_ground.empty() && o.observed_ground != "records")
    outputs.add_input("the ground-state term values '" + o.observed_ground + "'",
                      o.observed_ground);
  struct stat state_stat;
  // The state file is registered only if it exists: without records the configuration may name one
  // that is not there, and the run goes on.
  if (!state_path.empty() && stat(state_path.c_str(), &state_stat) == 0)
    outputs.add_input("the state file '" + state_path + "'", state_path);
  // A fitted parameter file named by the configuration (FILE.fit) stays inside the working
  // directory; one named on the command line may lie anywhere.
  const auto from = [](const std::string& given) {
    // An empty option means that the path was built from a name in the configuration, which brings
    // the stricter rule for its place.
    return given.empty() ? cli::PathFrom::configuration : cli::PathFrom::command_line;
  };
  outputs.add_input(upper_what, st.name[2]);
  outputs.add_input(ground_what, st.name[3]);
  // Opens one fitted file. Without an option the path is the input's name plus ".fit", so
  // "upper.par" gives "upper.par.fit"; the message text then names the file instead of the option.
  const auto parameter_output = [&](const std::string& given, const char* option, const char* input,
                                    const std::string& what) -> cli::Output& {
    const std::string path = given.empty() ? std::string(input) + ".fit" : given;
    const std::string name =
        given.empty() ? "the fitted file '" + path + "'" : std::string(option) + " '" + path + "'";
    // Device and inode are compared instead of the path texts, so the input is recognised under
    // another spelling such as "./upper.par" or through a link. If the output does not exist yet,
    // stat() fails and there is nothing to compare.
    struct stat a, b;
    if (!o.in_place && stat(path.c_str(), &a) == 0 && stat(input, &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      throw Fatal(name + " is " + what +
                  ", an input of the run; give --in-place to replace it with the fitted values");
    // The last argument names the one input that this output may replace, and it stays empty
    // without --in-place.
    return outputs.open(name, path, from(given), cli::Existing::replace, o.in_place ? input : "");
  };
  // A null pointer marks a file that is not written, and the writing below tests for it. The
  // pointers are kept across further calls of open(), so they rely on each Output staying where it
  // is in the set.
  cli::Output* const out_upper =
      upper_free ? &parameter_output(o.out, "--out", st.name[2], upper_what) : nullptr;
  cli::Output* const out_ground =
      ground_free ? &parameter_output(o.out_ground, "--out-ground", st.name[3], ground_what)
                  : nullptr;
  cli::Output* const out_band =
      band_free ? &parameter_output(o.out_band, "--out-band", st.name[4], band_what) : nullptr;
  const std::string report = !o.report.empty()       ? o.report
                             : st.name[0][0] != '\0' ? std::string(st.name[0])
                                                     : "qvfit.report";
  // For the outputs that are not parameter files. The contents of a file already at the path are
  // tested, so that a mistyped name, say of a line list that this run does not read, does not cost
  // the user those data. The test works because the outputs reach their paths only at the commit.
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
  // The covariance beside the fitted files: that of the upper states, else the ground
  // state's, + ".cov".
  const std::string fitted_path =
      upper_free    ? (o.out.empty() ? std::string(st.name[2]) + ".fit" : o.out)
      : ground_free ? (o.out_ground.empty() ? std::string(st.name[3]) + ".fit" : o.out_ground)
                    : (o.out_band.empty() ? std::string(st.name[4]) + ".fit" : o.out_band);
  // With an upper-state constant free and no --out, "upper.par" leads to "upper.par.fit.cov"; with
  // --out new.par it is "new.par.cov". If only band moments are free, the fitted band file gives
  // the name.
  const std::string covariance_path = o.covariance.empty() ? fitted_path + ".cov" : o.covariance;
  // The path counts as the configuration's only when neither --covariance nor the output option of
  // the file it is derived from was given. With --out it inherits a path typed by the user and may
  // lie outside the working directory.
  cli::Output& covariance_out = guarded(
      o.covariance.empty() ? std::string("the covariance file") : "--covariance", covariance_path,
      o.covariance.empty() && (upper_free    ? o.out
                               : ground_free ? o.out_ground
                                             : o.out_band)
                                  .empty()
          ? cli::PathFrom::configuration
          : cli::PathFrom::command_line);

  cli::ProgressBar bar(cli::progress_wanted(o.quiet));
  // One line for each iteration only when stderr is not a terminal, for instance sent to a file;
  // otherwise the progress goes to the bar.
  const bool log_lines = !o.quiet && !bar.drawn() && isatty(STDERR_FILENO) != 1;
  // One set of options shared by all fits of the run. Its member use is changed between them, so
  // each later step has to set the data it wants before it fits.
  FitOptions fo;
  fo.jobs = cli::jobs_or_cores(o.jobs);
  fo.max_iterations = o.max_iter;
  fo.loss = o.loss;
  fo.loss_scale = o.loss_scale;
  fo.follow = o.follow;
  if (!o.quiet)
    fo.progress = [&](int it, double chi2, double rms, double radius) {
      // The bar's fraction is iterations done over iterations allowed: 50 of 200 draws 0.25, and
      // 200 of 200 is held at 0.999, so the bar is not full before bar.finish() ends it.
      const std::string text =
          qv::format("iteration %3d  chi2 %.6g  rms %.6g cm-1  radius %.3g", it, chi2, rms, radius);
      // On a terminal a bar over the iterations allowed; otherwise a line each, for a log.
      if (log_lines)
        std::fprintf(stderr, "qvfit: %s\n", text.c_str());
      else
        bar.draw(std::min(0.999, static_cast<double>(it) / std::max(1, o.max_iter)), text);
    };

  fo.refuse_divergent = !o.allow_divergent;
  // Kept in the form of the option for the report, for example "huber:1" when no scale was given.
  if (!o.loss.empty()) ctx.loss = o.loss + qv::format(":%g", o.loss_scale);
  // Replaces an empty list, since --stages auto and --stage cannot be given together.
  if (o.auto_stages) stages = automatic_stages(free0, layout, obs, {});
  // The working list, from which --auto-fix removes constants; free0 remains the full choice.
  std::vector<Constant> free = free0;
  // A staged fit's later fits (--auto-fix, --second-pass) start from its result.
  Model base = start;
  // Captures base, free and fo by reference, so each call fits with what they hold at that moment:
  // --auto-fix only has to change base and free and call again. An empty use leaves no datum out.
  const auto fit_once = [&](const std::vector<bool>& use) {
    fo.use = use;
    FitResult r = run_fit(base, layout, free, obs, fo);
    bar.finish();
    return r;
  };
  FitResult res;
  bool stage_failed = false;
  if (stages.empty()) {
    res = fit_once({});
  } else {
    // The stages begin from start and use all data, as fo.use has not been set yet. The callback's
    // k counts from 0, hence k + 1 in the message, and the bar is ended first so that the message
    // gets a line of its own.
    StagedFit staged = run_stages(start, layout, stages, obs, fo, [&](int k, const Stage& s) {
      bar.finish();
      if (!o.quiet)
        std::fprintf(stderr, "qvfit: stage %d of %zu: %zu free constants, %s\n", k + 1,
                     stages.size(), s.free.size(), s.what.c_str());
    });
    bar.finish();
    ctx.stages = staged.stages;
    // Must come before base is set, which is taken from res. The fits that follow then continue
    // from the staged result instead of from the start constants.
    res = std::move(staged.last);
    base = res.fitted;
    // A negative value means that every stage converged; otherwise it is the index of the failed
    // stage, which is also the last entry of staged.stages. An index of 1 among 3 stages is
    // reported as "stage 2 of 3".
    if (staged.failed >= 0) {
      // Turns off --auto-fix, the second pass and the scattered starts, which would build on an
      // unfinished fit. Flagging for the report and the writing of the files still take place.
      stage_failed = true;
      const StageResult& f = staged.stages.back();
      const std::string w =
          qv::format("stage %d of %zu (%s) did not converge: %s; the fit stopped there",
                     staged.failed + 1, stages.size(), f.stage.what.c_str(), f.reason.c_str());
      ctx.warnings.push_back(w);
      // Also becomes the reason printed at the end of an unconverged run, so that it names the
      // stage.
      res.reason = w;
    }
  }
  // Each turn fixes one constant and fits again, because fixing one can make the others well
  // determined. The loop ends when nothing is ill-determined, when the first entry names no
  // constant (worst below 0) or when a single constant is left; free shrinks every time, so it
  // cannot run on forever.
  while (!stage_failed && o.auto_fix && !res.ill.empty() && res.ill.front().worst >= 0 &&
         free.size() > 1) {
    // A copy and not a reference, since the constant is still needed after erase() has moved the
    // elements of free.
    const Constant worst = free[static_cast<std::size_t>(res.ill.front().worst)];
    const std::string w =
        "fixed " + constant_label(worst) + " at its start value (" + res.ill.front().what + ")";
    std::fprintf(stderr, "qvfit: %s\n", w.c_str());
    ctx.warnings.push_back(w);
    free.erase(std::find(free.begin(), free.end(), worst));
    // After a staged fit base holds fitted values, so the constant has to be put back to its start
    // value by hand, as the warning says. Without stages base still equals start and this changes
    // nothing.
    set_constant(base, layout, worst, constant_value(start, layout, worst));
    res = fit_once({});
  }
  ctx.obs = obs;
  ctx.reject = o.reject;
  if (o.reject > 0) {
    // Filled from the first pass and not computed again after a second one, so the report shows
    // which data were left out.
    ctx.rejected.assign(obs.size(), false);
    std::vector<bool> use(obs.size(), true);
    int flagged = 0;
    // The limit grows with the fit's own scatter: with K = 3, a weighted standard deviation of 1.5
    // and an uncertainty of 0.001, a residual beyond 0.0045 is flagged, and one exactly at the
    // limit is not.
    for (std::size_t i = 0; i < obs.size(); ++i)
      if (std::fabs(obs[i].value - res.calc[i]) > o.reject * res.sdev * obs[i].sigma) {
        ctx.rejected[i] = true;
        use[i] = false;
        ++flagged;
      }
    // Without a flagged datum a second fit would use the same data again, so it is left out.
    if (o.second_pass && flagged > 0 && !stage_failed) {
      // Compared with free and not free0, since --auto-fix may have removed constants by now. As
      // many data as constants is enough, as in the check before the fit.
      if (static_cast<std::size_t>(obs.size() - flagged) < free.size())
        throw Fatal("after leaving out " + std::to_string(flagged) +
                    " flagged data too few remain for the free constants");
      std::fprintf(stderr, "qvfit: second pass without %d flagged data\n", flagged);
      res = fit_once(use);
      ctx.second_pass = true;
    }
  }

  if (o.starts > 0 && !stage_failed) {
    if (!o.quiet) std::fprintf(stderr, "qvfit: %d fits from scattered starts\n", o.starts);
    // The scattered fits must use the same data as the result they are compared with; after a
    // second pass these are the data without the flagged ones.
    fo.use = res.used;
    StartsCheck check = fits_from_scattered_starts(res, layout, obs, fo, o.starts);
    if (check.improved) {
      // From here on the better fit is the result, so the fitted files, the covariance and the
      // report all describe it.
      res = check.best;
      const std::string w =
          "a fit from a scattered start found a lower minimum; its constants are written";
      std::fprintf(stderr, "qvfit: %s\n", w.c_str());
      ctx.warnings.push_back(w);
    }
    // Drops the second copy of a whole fit result before the check goes into ctx; this has to
    // follow the assignment to res above.
    check.best = FitResult();
    ctx.starts = std::move(check);
    ctx.starts_run = true;
  }

  // Everything composed, then written: every file whole, all of them or none.
  if (out_upper) {
    // Pairs of a value's position in the parameter file and its fitted value, for
    // replace_values().
    std::vector<std::pair<int, double>> ch;
    // Goes over res.free, which runs parallel to res.value, and not over free or free0: a staged
    // fit that stopped early may have fitted fewer constants than were chosen.
    for (std::size_t k = 0; k < res.free.size(); ++k)
      if (res.free[k].in_levels(false))
        ch.push_back({vector_position(layout, res.free[k]), res.value[k]});
    out_upper->write(replace_values(upper_text, ch));
  }
  if (out_ground) {
    // The same for the ground state: in_levels(true) picks its constants, where in_levels(false)
    // picks those of the upper states.
    std::vector<std::pair<int, double>> ch;
    for (std::size_t k = 0; k < res.free.size(); ++k)
      if (res.free[k].in_levels(true))
        ch.push_back({vector_position(layout, res.free[k]), res.value[k]});
    out_ground->write(replace_values(ground_text, ch));
  }
  if (out_band) {
    // The band file's tokens: 11 of the header, then each band's moments in order.
    std::vector<std::pair<int, double>> ch;
    // Positions count from 0, so the header takes 0 to 10 and state 1 with index 0 lands on 11.
    // With 4 moments a band, index 1 of state 2 is at 11 + (2 - 1) * 4 + 1 = 16. States count from
    // 1 here, as moments belong to upper states.
    for (std::size_t k = 0; k < res.free.size(); ++k)
      if (res.free[k].is_moment())
        ch.push_back({11 + (res.free[k].state - 1) * layout.moments_per_band + res.free[k].index,
                      res.value[k]});
    out_band->write(replace_values(band_text, ch));
  }
  // Computed from the final res, thus after any second pass or better scattered start, to agree
  // with the fitted files.
  covariance_out.write(covariance_text(covariance_of(res)));
  report_out.write(text_report(res, ctx));
  if (json_out) json_out->write(json_report(res, ctx));
  if (svg_out) svg_out->write(svg_plot(res, ctx));
  // Comes after the last write(), so an exception while a report or plot is being composed leaves
  // no part of the results behind. The closing message, which names the report, is printed only
  // once this has returned.
  outputs.commit();
  std::printf(
      "qvfit: %s after %d iterations, rms %.6g cm-1, weighted standard deviation %.6g; report in "
      "%s\n",
      res.converged ? "converged" : "NOT converged", res.iterations, res.rms, res.sdev,
      report.c_str());
  // Tested after the commit: an unconverged fit has written all its files too, and only the status
  // 2 and this message tell a calling script the difference.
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

// Exceptions that qvfit() does not catch pass to run_main(), so qvfit() itself returns only 0 and
// 2.
int main(int argc, char** argv) { return cli::run_main("qvfit", argc, argv, qvfit); }
