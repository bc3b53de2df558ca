// qvspec: absorption and transmittance spectra of the lines of a band system.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "band/band.h"
#include "band/options.h"
#include "cli/main.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/parallel.h"
#include "cli/progress.h"
#include "driver/band_system.h"
#include "driver/readers.h"
#include "hitran/intensity.h"
#include "hitran/partition.h"
#include "hitran/record.h"
#include "hitran/states.h"
#include "levels/engine.h"
#include "spectrum/apparatus.h"
#include "spectrum/files.h"
#include "spectrum/hitran_lines.h"
#include "spectrum/plot.h"
#include "spectrum/profile.h"
#include "spectrum/settings.h"
#include "spectrum/synth.h"
#include "text/format.h"

namespace {

using namespace spectrum;
using cli::parse_real;
using qv::Fatal;

// The band options (--states, --j, --min-intensity and others) are described here although
// syntax() gets them from add_band_options, and the limits and defaults quoted are applied
// elsewhere; a change there has to be followed here.
const char* const kUsage =
    "Usage: qvspec [OPTION]...\n"
    "Absorption coefficient, absorbance or transmittance of the lines of a band system on\n"
    "a wavenumber grid. The lines are computed as qvband computes them, from the\n"
    "configuration \"zrnconf.qv5\" and the parameter files of the working directory, or\n"
    "read from a qvband CSV or a file of HITRAN records.\n"
    "\n"
    "Lines:\n"
    "  --states LIST        upper states, e.g. 1,3 or 1-3 (default: all)\n"
    "  --j FIRST:LAST       range of upper J (default: configuration line 14, or 0:10)\n"
    "  --min-intensity X    smallest intensity kept, cm-2 atm-1 (default: configuration)\n"
    "  --precision P        level engine: single (default; qvcalc's) or double\n"
    "  --ground-model M     the ground state in model M (Watson, Pade-Borel or G-functions)\n"
    "                       with every value of its file up to 39 (needs --precision double)\n"
    "  --allow-divergent    leave divergent levels and lines out instead of stopping\n"
    "  --lenient            read the parameter, band and configuration files as qvcalc does\n"
    "                       (a value it only warns about is otherwise refused)\n"
    "  --lines FILE         read the lines from a qvband CSV or from HITRAN records (.par)\n"
    "                       instead\n"
    "  --temperature K      temperature of the gas: the band's intensities at K with the\n"
    "                       partition function of the levels (default: the band file's),\n"
    "                       or of the lines of --lines (default: 296; HITRAN records are\n"
    "                       taken to K with Q of the working directory's levels)\n"
    "Profile:\n"
    "  --profile NAME       voigt, gauss or lorentz (default: voigt)\n"
    "  --mass U             molecular mass, u (default: 18.010565, H2(16)O)\n"
    "  --doppler W          one Doppler half-width for every line, cm-1\n"
    "                       (default: configuration line 22 when positive, else from T, mass)\n"
    "  --gamma G            Lorentz half-width per pressure, cm-1/atm (default: 0.1, or the\n"
    "                       gamma_cm-1atm-1 column of --lines)\n"
    "  --wing X             cut the line wings at X cm-1, or at N half-widths as Nhw\n"
    "                       (default: 25; a wing reaches at most 10000 cm-1)\n"
    "Gas and quantity:\n"
    "  --quantity Q         intensity (k, cm-1), absorption (k L) or transmittance\n"
    "                       (exp(-k L); also spelt transmitance) (default: configuration\n"
    "                       line 10)\n"
    "  --pressure P         total pressure, atm (default: configuration line 20, or 1)\n"
    "  --mole-fraction X    mole fraction of the absorber (default: 1)\n"
    "  --path L             path length, cm (default: configuration line 21, or 1)\n"
    "Grid and instrument:\n"
    "  --range FROM:TO      wavenumber range, cm-1 (default: the lines' span and margins,\n"
    "                       or the span of --observed)\n"
    "  --step H             grid step, cm-1 (default: configuration line 17 when positive,\n"
    "                       else a fifth of the narrowest half-width)\n"
    "  --resolution L       FTS apparatus function (sinc) of maximum path difference L, cm\n"
    "  --slit W             Gaussian slit of full width at half maximum W, cm-1\n"
    "  --force              allow a grid of more than 10000000 points\n"
    "Output:\n"
    "  --csv FILE           the spectrum as CSV (default: spectrum.csv; --output FILE is the\n"
    "                       same)\n"
    "  --svg FILE           the spectrum as an SVG figure\n"
    "  --observed FILE      a measured spectrum (two columns) drawn beside it, with the\n"
    "                       residual observed - computed in a panel below\n"
    "  --jobs N             threads (default: the number of cores)\n"
    "  --quiet              no progress bar\n"
    "  --help               this text\n"
    "  --version            the version and the commit it was built from\n"
    "\n"
    "Every value must be a finite number, positive (--gamma may be 0), and at most:\n"
    "--pressure 10000 atm, --path 1e30 cm, --mass 1e6 u, --doppler 1000 cm-1, --gamma\n"
    "1000 cm-1/atm, --step 10000 cm-1; the configuration's values likewise (0 there\n"
    "takes the default).\n"
    "\n"
    "No output may be an input file or the other output; both are written whole at the\n"
    "end of the run, or not at all.\n"
    "\n"
    "Exit status: 0 on success, 1 on bad input or a file that cannot be written,\n"
    "3 when memory runs out.\n";

// Starts from this program's own flags and valued options, with no operand, and lets
// add_band_options append those of the band. A name that read_band_option does not take must have
// a branch in read_options, or its value is taken for the file of --observed.
cli::Syntax syntax() {
  cli::Syntax s{"qvspec",
                kUsage,
                {"--force", "--quiet"},
                {"--lines",  "--temperature", "--profile",  "--mass",       "--doppler",
                 "--gamma",  "--wing",        "--quantity", "--pressure",   "--mole-fraction",
                 "--path",   "--range",       "--step",     "--resolution", "--slit",
                 "--output", "--csv",         "--svg",      "--observed",   "--jobs"},
                0,
                ""};
  band::add_band_options(s);
  return s;
}

struct Options {
  band::BandChoice band;
  std::string lines_file;
  // -1 means that --temperature was not given; positive() lets no such value in, so later tests of
  // > 0 tell the two apart.
  double temperature = -1;
  SpectrumSettings spectrum;  // checked as read, and again with the configuration's values
  std::string output = "spectrum.csv", svg, observed;
  int jobs = 0;
  bool quiet = false;
};

using qv::format;

// Written as !(x > 0) and not as x <= 0, so that nan, for which both comparisons are false, is
// refused along with 0 and negative numbers. --temperature is checked here because it is kept
// outside SpectrumSettings, which settings_fault covers.
double positive(const std::string& opt, const std::string& value, const char* what) {
  double x;
  if (!parse_real(value, x)) throw Fatal(opt + " '" + value + "': expected a number");
  if (!(x > 0)) throw Fatal(opt + " '" + value + "': the " + what + " must be positive");
  return x;
}

// A number of the spectrum's settings: text that is no number is refused here; every
// number, "inf" and "nan" included, is left to the settings' check and its words.
Given number(const std::string& opt, const std::string& value) {
  Given g;
  if (!given_number(value, g)) throw Fatal(opt + " '" + value + "': expected a number");
  return g;
}

// Takes the pairs one by one, the band's options first, then checks what can only be judged with
// the whole command line read: the values together, and the options that clash with --lines. The
// thread count is settled last.
Options read_options(const cli::CommandLine& cl) {
  Options o;
  SpectrumSettings& sp = o.spectrum;
  for (const auto& [opt, value] : cl.options) {
    if (band::read_band_option(o.band, opt, value)) {
      continue;
    } else if (opt == "--force") {
      sp.force = true;
    } else if (opt == "--quiet") {
      o.quiet = true;
    } else if (opt == "--temperature") {
      o.temperature = positive(opt, value, "temperature");
    } else if (opt == "--profile") {
      if (!shape_named(value, sp.shape))
        throw Fatal("--profile '" + value + "': expected voigt, gauss or lorentz");
    } else if (opt == "--mass") {
      sp.mass = number(opt, value);
    } else if (opt == "--doppler") {
      sp.doppler = number(opt, value);
    } else if (opt == "--gamma") {
      sp.gamma = number(opt, value);
    } else if (opt == "--wing") {
      // Sets two fields from one text: 25 is a cut at 25 cm-1, 50hw one at 50 half-widths with
      // wing_in_widths true.
      if (!given_wing(value, sp.wing, sp.wing_in_widths))
        throw Fatal("--wing '" + value + "': expected a number of cm-1, or of half-widths as Nhw");
    } else if (opt == "--quantity") {
      Quantity q;
      if (!quantity_named(value, q))
        throw Fatal("--quantity '" + value + "': expected intensity, absorption or transmittance");
      // Kept one above the enumerator's own value; code that turns the field back into a Quantity
      // has to take the 1 off.
      sp.quantity = static_cast<int>(q) + 1;
    } else if (opt == "--pressure") {
      sp.pressure = number(opt, value);
    } else if (opt == "--mole-fraction") {
      sp.mole_fraction = number(opt, value);
    } else if (opt == "--path") {
      sp.path = number(opt, value);
    } else if (opt == "--range") {
      // For 1500:1600 the halves are 1500 and 1600. A missing colon must be caught before the
      // second substr, as npos + 1 is 0 and would give the whole text. Both ends are parsed into
      // locals, so sp is changed only when the two are numbers; the text is kept as typed.
      const std::size_t colon = value.find(':');
      Given from, to;
      if (colon == std::string::npos || !given_number(value.substr(0, colon), from) ||
          !given_number(value.substr(colon + 1), to))
        throw Fatal("--range '" + value + "': expected FROM:TO, two wavenumbers in cm-1");
      sp.range_given = true;
      sp.from = from.value;
      sp.to = to.value;
      sp.range_text = value;
    } else if (opt == "--step") {
      sp.step = number(opt, value);
    } else if (opt == "--resolution") {
      sp.resolution = number(opt, value);
    } else if (opt == "--slit") {
      sp.slit = number(opt, value);
    } else if (opt == "--jobs") {
      o.jobs = cli::parse_jobs(value);
    } else {
      // An empty name is refused because an empty string in Options means that the file was not
      // asked for: --svg with an empty value would otherwise draw no figure and say nothing.
      // --output and --csv fill the same field; --observed is the case left over.
      if (value.empty()) throw Fatal("option '" + opt + "' needs a file name");
      (opt == "--lines"                      ? o.lines_file
       : opt == "--output" || opt == "--csv" ? o.output
       : opt == "--svg"                      ? o.svg
                                             : o.observed) = value;
    }
  }
  // The options' values now; those of the configuration once it is read.
  const std::string fault = settings_fault(sp, ConfiguredSpectrum());
  if (!fault.empty()) throw Fatal(fault);
  // Tested after the loop, so that --j before --lines and --j after it are both refused. --lenient
  // is not among them, since a configuration in the working directory may still be read along with
  // a line list.
  if (!o.lines_file.empty() && (!o.band.states.empty() || o.band.j_given ||
                                o.band.threshold_given || o.band.precision_given))
    throw Fatal(
        "--lines: the lines are read from the file; --states, --j, --min-intensity and --precision "
        "do not apply");
  sp.jobs = cli::jobs_or_cores(o.jobs);
  return o;
}

// what is the noun of the message: "line list" gives "cannot read the line list 'a.csv'". errno
// from the failed read gives the reason, so nothing that could set it may come in between.
std::string read_input(const std::string& path, const char* what) {
  std::string text;
  if (!qv::read_whole_file(path.c_str(), text))
    throw Fatal(qv::with_reason(std::string("cannot read the ") + what + " '" + path + "'", errno));
  return text;
}

// The rows "wavenumber,value" of the whole grid; blocks of rows are formatted on `jobs`
// threads and joined in order.
std::string rows_text(const Grid& grid, const std::vector<double>& y, int jobs) {
  // Rounds up: 100000 points give (100000 + 65535) / 65536 = 2 blocks, the second of 34464 rows;
  // 65536 points give 1, and 0 points give none and an empty text.
  const long block = 65536, blocks = (grid.points + block - 1) / block;
  // One string for each block, made before the threads start. A task writes only to its own
  // string, so no lock is needed and the order in which tasks finish does not show in the file.
  std::vector<std::string> parts(static_cast<std::size_t>(blocks));
  cli::parallel_for(static_cast<int>(blocks), jobs, [&](int b, int) {
    char row[64];
    std::string& part = parts[static_cast<std::size_t>(b)];
    // An estimate that saves reallocations: 999.500000,1.23456789e-01 and its newline are 26
    // characters. Longer rows make the string grow and nothing is lost.
    part.reserve(static_cast<std::size_t>(block) * 26);
    // The minimum ends the last block at the grid's last point: with 100000 points block 1 runs
    // from 65536 to 99999, not to 131071.
    for (long i = b * block; i < std::min(grid.points, (b + 1) * block); ++i) {
      std::snprintf(row, sizeof row, "%.6f,%.8e\n", grid.at(i), y[static_cast<std::size_t>(i)]);
      part += row;
    }
  });
  std::size_t size = 0;
  for (const auto& part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (const auto& part : parts) text += part;
  return text;
}

// The word of the "# quantity" line and of the closing message. The third case is spelt with one
// t, a spelling that --quantity accepts too; programs that read the header may depend on it.
const char* quantity_name(Quantity q) {
  return q == Quantity::intensity    ? "intensity"
         : q == Quantity::absorption ? "absorption"
                                     : "transmitance";
}

// The HITRAN records of --lines, and the partition function that takes them to the gas's
// temperature.
struct HitranLines {
  std::vector<hitran::Record> records;  // those of the band system's isotopologue
  double q296 = 1, q = 1;               // Q(296 K) and Q(T); 1 and 1 at 296 K
};

// The records of `text` (--lines), those of the working directory's molecule and
// isotopologue (its state file's numbers, else 1 and 1, H2(16)O) kept. Away from 296 K
// their intensities need Q(296 K)/Q(T) from the levels of the working directory's band
// system, which is then read (a missing configuration is refused); it also gives the
// configuration's defaults, as for a CSV. `source` says what was read.
HitranLines read_hitran_records(const Options& o, const std::string& text, double temperature,
                                std::vector<std::pair<std::string, std::string>>& inputs,
                                ConfiguredSpectrum& cfg, std::string& source) {
  HitranLines h;
  std::vector<hitran::Record> all = hitran::read_records(text, o.lines_file);
  // An exact comparison: 296, given or by default, needs no ratio of partition functions, while
  // 296.01 is already another temperature and needs the levels.
  const bool at_296 = temperature == hitran::kReferenceTemperature;
  int molecule = 1, isotopologue = 1;
  std::string q_text = "Q(296 K)/Q(T) = 1";
  // Away from 296 K the band system is needed and a missing configuration ends the run. At 296 K
  // it is read only if the configuration file is there, for the molecule's numbers and the
  // defaults; without it the records of molecule 1, isotopologue 1 are kept and cfg stays as
  // passed in.
  if (!at_296 || access("zrnconf.qv5", F_OK) == 0) {
    qv::BandSystem st;
    try {
      st = qv::read_band_system("", qv::TableSize::from_file, band::program_reading(o.band.lenient),
                                qv::MissingConfiguration::refuse);
    } catch (const Fatal& e) {
      throw Fatal(format("--lines '%s': HITRAN intensities at %g K need Q(296 K)/Q(%g K) from the "
                         "levels of the working directory's band system (at 296 K none is "
                         "needed): ",
                         o.lines_file.c_str(), temperature, temperature) +
                  e.what());
    }
    // The files read are entered in inputs, which the caller registers before opening the outputs;
    // one left out here would not be guarded against being named as --csv or --svg.
    inputs.push_back({"the configuration file 'zrnconf.qv5'", "zrnconf.qv5"});
    inputs.push_back(
        {std::string("the upper-state parameter file '") + st.name[2] + "'", st.name[2]});
    inputs.push_back(
        {std::string("the ground-state parameter file '") + st.name[3] + "'", st.name[3]});
    inputs.push_back({std::string("the band file '") + st.name[4] + "'", st.name[4]});
    const hitran::ConfiguredStateFile states = hitran::configured_state_file(st);
    // A file that is not a state file is only noted; states.states is then tested by itself, and
    // without it the numbers stay 1 and 1.
    if (states.not_a_state_file) std::fprintf(stderr, "qvspec: note: %s\n", states.absent.c_str());
    if (states.states) {
      molecule = states.states->molecule;
      isotopologue = states.states->isotopologue;
      inputs.push_back({"the state file '" + states.path + "'", states.path});
    }
    if (!at_296) {
      levels::use_one_blas_thread();
      std::vector<hitran::PartitionSum> q;
      try {
        // The sums are used in the order of the temperatures asked for: q[0] at 296 K and q[1] at
        // the gas's. Swapping them here would invert the ratio.
        q = hitran::partition_function(st, {hitran::kReferenceTemperature, temperature});
      } catch (const Fatal& e) {
        throw Fatal(format("--lines '%s' at %g K: ", o.lines_file.c_str(), temperature) + e.what());
      }
      h.q296 = q[0].total;
      h.q = q[1].total;
      q_text = format("Q(296 K)/Q(%g K) = %.7g/%.7g from the levels", temperature, h.q296, h.q);
    }
    cfg = configured_spectrum(st.iatr, st.rest);
  }
  for (const hitran::Record& r : all)
    if (r.molecule == molecule && r.isotopologue == isotopologue) h.records.push_back(r);
  const std::size_t other = all.size() - h.records.size();
  // Of 1000 records with 940 kept, other is 60 and the text says so; with 0 the clause is empty.
  // The temporary strings behind c_str() live until the call to format has returned.
  source = format(
      "%zu HITRAN records of '%s' (molecule %d, isotopologue %d%s), S at %g K from S(296 K) with "
      "%s, the Boltzmann factor of E'' and the stimulated emission; shifts delta_air p",
      h.records.size(), o.lines_file.c_str(), molecule, isotopologue,
      other ? format("; %zu of other molecules or isotopologues left out", other).c_str() : "",
      temperature, q_text.c_str());
  return h;
}

// Gets the lines in one of three ways, computed from the band files, read from a CSV or taken from
// HITRAN records, and fills listed, cond, source and inputs from each. From there the path is one:
// observed points, outputs, spectrum, header, rows and figure. A Fatal ends in run_main, so commit
// is not reached after a failure.
int qvspec(int argc, char** argv) {
  const Options o = read_options(cli::parse_command_line(argc, argv, syntax()));
  const SpectrumSettings& settings = o.spectrum;

  // The lines, and the configuration's defaults, checked before the band's work.
  std::vector<ListedLine> listed;
  std::string source;
  double temperature = 296;
  Conditions cond;
  std::vector<std::pair<std::string, std::string>> inputs;  // (what, path)
  // Holds a value only for HITRAN records, so it also serves as the flag for that case below and
  // in the header.
  std::optional<HitranLines> records;                       // --lines of HITRAN records
  if (o.lines_file.empty()) {
    // The band system, only read once the files are loaded.
    std::unique_ptr<const qv::BandSystem> loaded;
    try {
      loaded = std::make_unique<const qv::BandSystem>(band::read_inputs(
          o.band.double_precision ? qv::TableSize::from_file : qv::TableSize::fixed,
          band::program_reading(o.band.lenient), o.band.ground_model));
    } catch (const Fatal& e) {
      // A silent Fatal is replaced by one that names the configuration file; others are passed on
      // by the bare throw, which keeps the original exception.
      if (e.silent) throw Fatal("cannot read the configuration file 'zrnconf.qv5'");
      throw;
    }
    const qv::BandSystem& st = *loaded;
    inputs = {{"the configuration file 'zrnconf.qv5'", "zrnconf.qv5"},
              {std::string("the upper-state parameter file '") + st.name[2] + "'", st.name[2]},
              {std::string("the ground-state parameter file '") + st.name[3] + "'", st.name[3]},
              {std::string("the band file '") + st.name[4] + "'", st.name[4]}};
    band::Request rq = band::band_request(st, o.band, cli::jobs_or_cores(o.jobs));
    // Changes rq, so it must come before compute_band, which works from it.
    if (o.temperature > 0) band::set_intensity_temperature(st, o.temperature, rq);
    temperature = o.temperature > 0 ? o.temperature : static_cast<double>(st.t);
    // Needs the temperature settled above, on which the Doppler width depends when neither
    // --doppler nor the configuration gives one.
    cond = spectrum_conditions(settings, configured_spectrum(st.iatr, st.rest), temperature);
    // res is not const: the next call takes divergent levels and lines out of it on request, so
    // listed may be filled only after that.
    band::Result res = band::compute_band(st, rq);
    // Divergent levels stop the run, or are left out on request, as in qvband.
    const std::string left_out = band::leave_out_or_refuse_divergences(
        res, o.band.allow_divergent, "narrow --j, or give --allow-divergent to leave them out");
    if (!left_out.empty()) std::fprintf(stderr, "qvspec: warning: %s left out\n", left_out.c_str());
    // -1 marks a line without a Lorentz coefficient of its own; the header's test of gamma >= 0
    // relies on the mark.
    for (const band::Line& l : res.lines)
      listed.push_back({l.nu, static_cast<double>(l.intensity), -1});
    source = format(
        "%zu lines of band file '%s', %s model, %s-precision levels, upper state%s %s, J' = "
        "%d..%d, "
        "intensity >= %g cm-2 atm-1",
        listed.size(), st.name[4], band::model_name(st.model).c_str(),
        rq.double_precision ? "double" : "single", rq.states.size() > 1 ? "s" : "",
        qv::ranges_text(rq.states).c_str(), rq.jfirst, rq.jlast, static_cast<double>(rq.threshold));
    if (o.temperature > 0)
      source += format(", intensities at %g K with Q(%g K) = %.7g from the levels", o.temperature,
                       o.temperature, rq.intensity_at.partition);
  } else {
    const std::string text = read_input(o.lines_file, "line list");
    inputs = {{"the line list '" + o.lines_file + "'", o.lines_file}};
    temperature = o.temperature > 0 ? o.temperature : 296;
    // HITRAN records: a file of 160-character lines, or one named as HITRANonline names
    // them (FILE.par), whose faults are then a record's.
    const std::string& name = o.lines_file;
    // The size test keeps name.size() - 4 from wrapping and asks for something before the suffix:
    // lines.par compares from position 5. The match is case-sensitive, so LINES.PAR counts as
    // records only if its text is recognised as such.
    const bool par = name.size() > 4 && name.compare(name.size() - 4, 4, ".par") == 0;
    ConfiguredSpectrum cfg;
    if (par || hitran::is_hitran_text(text)) {
      // Fills inputs, cfg and source as well; the tests of !records below keep the configuration
      // from being read twice and source from being overwritten.
      records = read_hitran_records(o, text, temperature, inputs, cfg, source);
    } else {
      listed = read_line_list(text, o.lines_file);
    }
    // A configuration in the working directory, when there is one, gives the defaults.
    if (!records && access("zrnconf.qv5", F_OK) == 0) {
      qv::BandSystem configured;
      qv::read_configuration(configured, band::program_reading(o.band.lenient));
      inputs.push_back({"the configuration file 'zrnconf.qv5'", "zrnconf.qv5"});
      cfg = configured_spectrum(configured.iatr, configured.rest);
    }
    cond = spectrum_conditions(settings, cfg, temperature);
    // A stable sort keeps lines of equal wavenumber in the file's order, so the order does not
    // depend on the sort's inner workings. With HITRAN records listed is still empty here and is
    // filled further down.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const ListedLine& a, const ListedLine& b) { return a.nu < b.nu; });
    if (!records) source = format("%zu lines of '%s'", listed.size(), o.lines_file.c_str());
  }
  if (!o.observed.empty())
    inputs.push_back({"the observed spectrum '" + o.observed + "'", o.observed});
  // HITRAN records: their widths and shifts need the gas's pressures.
  if (records)
    listed = hitran_lines(records->records, temperature, cond.pressure, cond.partial, records->q296,
                          records->q);

  // Must outlive the computation, because compute_spectrum gets a pointer to obs.nu. It is read
  // before the outputs are opened, so a file that cannot be read stops the run earlier.
  Observed obs;
  if (!o.observed.empty())
    obs = read_observed(read_input(o.observed, "observed spectrum"), o.observed);
  // Both outputs opened before the work, so that one that cannot be written is found now.
  cli::OutputSet outputs;
  for (const auto& in : inputs) outputs.add_input(in.first, in.second);
  cli::Output& csv = outputs.open("--csv '" + o.output + "'", o.output);
  cli::Output* const svg_out =
      o.svg.empty() ? nullptr : &outputs.open("--svg '" + o.svg + "'", o.svg);

  // The spectrum, with a progress bar on a terminal for a large grid.
  cli::ProgressBar bar(cli::progress_wanted(o.quiet));
  // No work at all counts as done, which avoids 0/0. With 50 of 200 done f is 0.25 and the bar
  // shows 25 %.
  const std::function<void(long, long)> progress = [&bar](long done, long all_work) {
    const double f = all_work > 0 ? static_cast<double>(done) / static_cast<double>(all_work) : 1;
    bar.draw(f, qv::format("%3.0f %%", 100 * f));
  };
  const Spectrum spectrum = compute_spectrum(
      listed, settings, cond, o.observed.empty() ? nullptr : &obs.nu, progress, 100000);
  const Quantity quantity = cond.quantity;
  const double pressure = cond.pressure, path = cond.path, partial = cond.partial;
  const double gamma_coef = cond.gamma_coef;
  const std::string& doppler_text = cond.doppler_text;
  // grid and y are references into spectrum, not copies, so spectrum must stay alive and unchanged
  // until the rows and the figure are made.
  const Grid& grid = spectrum.grid;
  const double step = grid.step;
  const std::vector<double>& y = spectrum.values;
  const Apparatus app = spectrum.apparatus;
  const double app_width = spectrum.apparatus_width;
  const double narrowest = spectrum.narrowest, widest = spectrum.widest;
  const double cut = spectrum.cut, total = spectrum.total;
  const char* const step_source = spectrum.step_source;
  const int jobs = settings.jobs;

  // The header and the file.
  const char* what = quantity == Quantity::intensity ? "absorption coefficient k(nu), cm-1"
                     : quantity == Quantity::absorption
                         ? "absorbance k(nu) L (natural logarithm, no unit)"
                         : "transmittance exp(-k(nu) L)";
  std::string text;
  text += format(
      "# qvspec: %s; k(nu) = sum of S p profile(nu - nu0), S in cm-2 atm-1, p in atm, profile in "
      "cm\n",
      what);
  text += "# lines: " + source + format("; %zu drawn on the grid\n", spectrum.drawn);
  text += format(
      "# quantity: %s; total pressure %g atm, mole fraction %g, partial pressure %g atm, path %g "
      "cm\n",
      quantity_name(quantity), pressure, cond.mole_fraction, partial, path);
  // The Lorentz clause is none for gauss. A given --gamma skips the next two tests and prints the
  // common coefficient; otherwise the records come first, then the list's own column. Only the
  // first line's gamma is looked at, after the test for an empty list, since front() of an empty
  // vector is undefined.
  text += format("# profile: %s; Doppler half-width: %s; Lorentz half-width: %s x %g atm\n",
                 settings.shape == Shape::voigt   ? "voigt (libcerf)"
                 : settings.shape == Shape::gauss ? "gauss"
                                                  : "lorentz",
                 settings.shape == Shape::lorentz ? "none" : doppler_text.c_str(),
                 settings.shape == Shape::gauss ? "none"
                 : !settings.gamma.set && records
                     ? "(296 K/T)^n_air (gamma_air (p - p_self) + gamma_self p_self)/p of each "
                       "record"
                 : !settings.gamma.set && !listed.empty() && listed.front().gamma >= 0
                     ? "gamma_cm-1atm-1 of each line"
                     : format("%g cm-1/atm", gamma_coef).c_str(),
                 pressure);
  // When total is 0 the share is written as 0 instead of 0/0; a cut of 2 from a total of 100 gives
  // 2.000e-02.
  text += format(
      "# half-widths: %.6g to %.6g cm-1; wing cut: %s; area beyond the cuts: %.6e cm-2, %.3e of "
      "%.6e cm-2\n",
      narrowest, widest,
      ((settings.wing_in_widths ? format("%g half-widths", cond.wing)
                                : format("%g cm-1", cond.wing)) +
       (spectrum.wing_capped ? format(", each at most %g cm-1", kMaxWing) : ""))
          .c_str(),
      cut, total > 0 ? cut / total : 0.0, total);
  text += format("# grid: %.6f to %.6f cm-1, step %g cm-1 (%s), %ld points\n", grid.from,
                 grid.at(grid.points - 1), step, step_source, grid.points);
  text +=
      app == Apparatus::sinc ? format(
                                   "# apparatus: FTS sinc, maximum path difference %g cm "
                                   "(resolution 1/(2L) = %g cm-1)\n",
                                   app_width, 1 / (2 * app_width))
      : app == Apparatus::gauss
          ? format("# apparatus: Gaussian slit, full width at half maximum %g cm-1\n", app_width)
          : std::string("# apparatus: none\n");
  // Declared outside the figure's block because the residuals and their rms go into the CSV header
  // even without --svg.
  SpectrumPlot plot;
  if (!o.observed.empty()) {
    double sum = 0;
    for (std::size_t i = 0; i < obs.nu.size(); ++i) {
      double c;
      // A point outside the grid is skipped before anything is stored, so residual_nu and residual
      // keep the same length.
      if (!interpolate(y, grid.from, step, obs.nu[i], c)) continue;
      plot.residual_nu.push_back(obs.nu[i]);
      plot.residual.push_back(obs.value[i] - c);
      sum += (obs.value[i] - c) * (obs.value[i] - c);
    }
    // Must stand before the rms: with no point kept the division below would be 0/0.
    if (plot.residual.empty())
      throw Fatal("the observed spectrum '" + o.observed + "' lies outside the grid");
    plot.rms = std::sqrt(sum / static_cast<double>(plot.residual.size()));
    text +=
        format("# observed: '%s', %zu points within the grid, rms of observed - computed %.6e\n",
               o.observed.c_str(), plot.residual.size(), plot.rms);
  }
  text += "wavenumber_cm-1,value\n";
  text += rows_text(grid, y, jobs);

  std::string svg;
  if (!o.svg.empty()) {
    plot.from = grid.from;
    plot.step = step;
    plot.computed = y;
    // The whole observed spectrum goes to the figure, points beyond the grid included; only the
    // residual is limited to the grid.
    plot.obs_nu = obs.nu;
    plot.obs_value = obs.value;
    plot.quantity = quantity == Quantity::intensity    ? "Absorption coefficient / cm⁻¹"
                    : quantity == Quantity::absorption ? "Absorbance k L"
                                                       : "Transmittance";
    plot.title = format("%s, %g %% at %g atm, %g cm, %g K",
                        quantity == Quantity::intensity    ? "Absorption coefficient"
                        : quantity == Quantity::absorption ? "Absorbance"
                                                           : "Transmittance",
                        100 * cond.mole_fraction, pressure, path, temperature);
    svg = spectrum_svg(plot);
  }
  // Both texts are complete by now, so a failure in making the figure has already ended the run
  // before either output was written.
  csv.write(text);
  if (svg_out) svg_out->write(svg);
  // Must follow both writes, so that the two files become final together; the message below is
  // printed only after it returns.
  outputs.commit();
  std::printf("%ld points, %s, from %zu lines, in %s%s%s\n", grid.points, quantity_name(quantity),
              spectrum.drawn, o.output.c_str(), o.svg.empty() ? "" : ", ", o.svg.c_str());
  return 0;
}

}  // namespace

// OpenBLAS, a shared library here, starts with one thread (see cli/main.h).
[[gnu::section(".preinit_array"), gnu::used]] static void (*const one_blas_thread)(
    int, char**, char**) = cli::one_blas_thread_before_the_libraries;

int main(int argc, char** argv) { return cli::run_main("qvspec", argc, argv, qvspec); }
