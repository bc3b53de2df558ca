// qvpeaks: the lines of a measured spectrum, found and measured by profile fits.
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "cli/main.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/parallel.h"
#include "cli/progress.h"
#include "cli/version.h"
#include "driver/readers.h"
#include "error/fatal.h"
#include "peaks/measured.h"
#include "peaks/peaks.h"
#include "peaks/report.h"
#include "spectrum/voigt_copies.h"
#include "text/format.h"

namespace {

using qv::Fatal;

// The defaults quoted in this text (5, 296, 18.010565, 0.05 and so on) are set elsewhere, so a
// changed default has to be changed here as well.
const char* const kUsage =
    "Usage: qvpeaks [OPTION]... SPECTRUM\n"
    "Finds the lines of a measured spectrum (two columns, wavenumber in cm-1 and value,\n"
    "ascending or descending; '-' for standard input) and measures each by a least-squares\n"
    "fit of its profile to the raw points: centre, area, height and widths with their\n"
    "standard deviations. Overlapping lines are fitted together as one group.\n"
    "\n"
    "Spectrum:\n"
    "  --quantity Q         transmittance (default), absorbance (k L) or absorption (k, cm-1)\n"
    "  --percent            the transmittance is in percent\n"
    "  --noise S            the noise sigma (default: from the spectrum, the MAD of its second\n"
    "                       differences)\n"
    "Detection:\n"
    "  --min-snr K          lines whose prominence exceeds K noise sigma (default: 5)\n"
    "  --range FROM:TO      only lines within this range, cm-1 (default: all)\n"
    "  --min-separation W   of two peaks nearer than W cm-1, the weaker goes (default: none)\n"
    "Profile and fits:\n"
    "  --profile NAME       voigt (default), gauss or lorentz\n"
    "  --temperature K      temperature of the Doppler width that starts the fits (default: 296)\n"
    "  --mass U             molecular mass, u (default: 18.010565, H2(16)O)\n"
    "  --window N           the fits take +-N half-widths around each line (default: 5)\n"
    "  --max-shoulders N    lines added to a group from its residual (default: 2)\n"
    "  --saturation F       a transmittance line below F of its baseline is saturated\n"
    "                       (default: 0.05)\n"
    "  --baseline-window W  width of the baseline's straight pieces, cm-1 (default: 50 line\n"
    "                       widths)\n"
    "Output:\n"
    "  --csv FILE           the peak list (default: peaks.csv)\n"
    "  --svg FILE           the spectrum with the fitted lines and the residual\n"
    "  --jobs N             threads (default: the number of cores)\n"
    "  --quiet              no progress bar\n"
    "  --help               this text\n"
    "  --version            the version and the commit it was built from\n"
    "\n"
    "No output may be the spectrum or the other output; both are written whole at the end\n"
    "of the run, or not at all.\n"
    "\n"
    "Exit status: 0 on success, 1 on bad input or a file that cannot be written,\n"
    "3 when memory runs out.\n";

// The first list holds the flags that stand alone, the second the options followed by a value;
// then come the one operand and its name. A valued option added here also needs its branch in
// read_options, or it falls to the numeric case at the end of that chain.
cli::Syntax syntax() {
  return {"qvpeaks",
          kUsage,
          {"--percent", "--quiet"},
          {"--quantity", "--noise", "--min-snr", "--range", "--min-separation", "--profile",
           "--temperature", "--mass", "--window", "--max-shoulders", "--saturation",
           "--baseline-window", "--csv", "--svg", "--jobs"},
          1,
          "spectrum"};
}

struct Options {
  peaks::Settings settings;
  bool percent = false, quiet = false;
  std::string spectrum, csv = "peaks.csv", svg;
  // 0 means that --jobs was not given; jobs_or_cores turns it into a thread count.
  int jobs = 0;
};

// Refuses text that is no number, naming the option and the text, as in "--mass 'abc': expected a
// number". The range of the number is left to settings_fault.
double number(const std::string& opt, const std::string& value) {
  double x;
  if (!cli::parse_real(value, x)) throw Fatal(opt + " '" + value + "': expected a number");
  return x;
}

// Turns the parsed pairs into Options in one pass, then checks the settings together, so that the
// order of the options on the command line does not matter to the check. The first fault ends the
// run by Fatal.
Options read_options(const cli::CommandLine& cl) {
  Options o;
  peaks::Settings& s = o.settings;
  for (const auto& [opt, value] : cl.options) {
    if (opt == "--percent") {
      o.percent = true;
    } else if (opt == "--quiet") {
      o.quiet = true;
    } else if (opt == "--quantity") {
      if (!peaks::parse_quantity(value, &s.quantity))
        throw Fatal("--quantity '" + value + "': expected transmittance, absorbance or absorption");
    } else if (opt == "--profile") {
      if (value == "voigt")
        s.profile = spectrum::Shape::voigt;
      else if (value == "gauss")
        s.profile = spectrum::Shape::gauss;
      else if (value == "lorentz")
        s.profile = spectrum::Shape::lorentz;
      else
        throw Fatal("--profile '" + value + "': expected voigt, gauss or lorentz");
    } else if (opt == "--range") {
      // For 2000:2100 colon is 4 and the halves are 2000 and 2100. npos has to be tested first:
      // npos + 1 wraps to 0, and the second substr would take the whole text.
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos || !cli::parse_real(value.substr(0, colon), s.from) ||
          !cli::parse_real(value.substr(colon + 1), s.to))
        throw Fatal("--range '" + value + "': expected FROM:TO, two wavenumbers in cm-1");
      s.range_given = true;
    } else if (opt == "--max-shoulders") {
      if (!cli::parse_int(value, 0, 100, s.max_shoulders))
        throw Fatal("--max-shoulders '" + value + "': expected a number from 0 to 100");
    } else if (opt == "--jobs") {
      o.jobs = cli::parse_jobs(value);
    } else if (opt == "--csv" || opt == "--svg") {
      (opt == "--csv" ? o.csv : o.svg) = value;
    } else {
      // What is left here takes one number. The chain of ?: yields a reference to a field, so
      // --mass 44 stores 44 in s.mass; --baseline-window has no test of its own and is the last
      // case.
      const double x = number(opt, value);
      (opt == "--noise"            ? s.noise
       : opt == "--min-snr"        ? s.min_snr
       : opt == "--min-separation" ? s.min_separation
       : opt == "--temperature"    ? s.temperature
       : opt == "--mass"           ? s.mass
       : opt == "--window"         ? s.window
       : opt == "--saturation"     ? s.saturation
                                   : s.baseline_window) = x;
    }
  }
  // An empty text means no fault. This runs before the operand is looked at, so a bad setting is
  // reported ahead of a missing spectrum.
  const std::string fault = peaks::settings_fault(s);
  if (!fault.empty()) throw Fatal(fault);
  o.spectrum = cl.operands.empty() ? "" : cl.operands[0];
  if (o.spectrum.empty()) throw Fatal("no spectrum given (see qvpeaks --help)");
  return o;
}

// Reads the spectrum into memory, opens the outputs, runs find_peaks on the worker threads and
// writes the list, then the figure. Failures leave as exceptions through run_main; none is caught
// here, so commit is reached only if the steps before it succeeded.
int qvpeaks(int argc, char** argv) {
  const Options o = read_options(cli::parse_command_line(argc, argv, syntax()));
  std::string text;
  if (o.spectrum == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else if (!qv::read_whole_file(o.spectrum.c_str(), text)) {
    throw Fatal(qv::with_reason("cannot read the spectrum '" + o.spectrum + "'", errno));
  }
  peaks::ReadOptions read;
  read.quantity = o.settings.quantity;
  read.percent = o.percent;
  const std::string name = o.spectrum == "-" ? "standard input" : o.spectrum;
  const peaks::Measured m = peaks::read_measured(text, name, read);

  // The outputs opened before the work, so that one that cannot be written is found now.
  cli::OutputSet outputs;
  // Standard input has no path that an output could overwrite, so only a named file is registered,
  // and before the outputs are opened.
  if (o.spectrum != "-") outputs.add_input("the spectrum '" + o.spectrum + "'", o.spectrum);
  cli::Output& csv = outputs.open("--csv '" + o.csv + "'", o.csv);
  cli::Output* svg = o.svg.empty() ? nullptr : &outputs.open("--svg '" + o.svg + "'", o.svg);

  const int jobs = cli::jobs_or_cores(o.jobs);
  // The copies, how.workers and the loop below take the same jobs; the three must agree, since the
  // loop hands each body a worker number along with its task.
  const spectrum::VoigtCopies copies(jobs);
  cli::ProgressBar bar(cli::progress_wanted(o.quiet));
  // how keeps a pointer to copies and a reference to bar, so both are declared before it and live
  // until find_peaks has returned.
  peaks::Execution how;
  how.workers = jobs;
  how.voigt_copies = &copies;
  how.loop = [jobs](std::size_t count, const peaks::GroupBody& body) {
    cli::parallel_for(static_cast<int>(count), jobs,
                      [&](int task, int worker) { body(task, worker); });
  };
  how.progress = [&bar](std::size_t done, std::size_t total) {
    bar.draw(static_cast<double>(done) / static_cast<double>(total),
             qv::format("%zu/%zu groups", done, total));
  };
  const peaks::PeakList p = peaks::find_peaks(m, o.settings, how);
  bar.finish();

  peaks::RunDescription run;
  run.program = qv::format("qvpeaks %s, commit %s", cli::version(), cli::commit());
  run.source = name;
  run.percent = o.percent;
  csv.write(peaks::peak_list_csv(p, m, o.settings, run));
  if (svg != nullptr) svg->write(peaks::peak_list_svg(p, m, o.settings, run));
  // Comes after both writes: an exception while the figure is made leaves before this point, so
  // the list is not put in place without its figure.
  outputs.commit();
  std::printf("%zu lines in %zu groups, noise sigma %.3g, in %s%s%s\n", p.lines.size(),
              p.groups.size(), p.noise, o.csv.c_str(), o.svg.empty() ? "" : ", ", o.svg.c_str());
  return 0;
}

}  // namespace

// OpenBLAS, a shared library here, starts with one thread (see cli/main.h).
[[gnu::section(".preinit_array"), gnu::used]] static void (*const one_blas_thread)(
    int, char**, char**) = cli::one_blas_thread_before_the_libraries;

// A Fatal thrown above reaches run_main uncaught; the exit status is what run_main returns.
int main(int argc, char** argv) { return cli::run_main("qvpeaks", argc, argv, qvpeaks); }
