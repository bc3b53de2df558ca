// The one command-line parser of the programs.
#include "cli/options.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/version.h"
#include "error/fatal.h"

namespace cli {

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Names are compared with their leading dashes, as the parser stores them: "--csv=x" is found as
// "--csv". A repeated option stays in the list once for each time it was given.
bool CommandLine::has(const std::string& name) const {
  for (const auto& o : options)
    if (o.first == name) return true;
  return false;
}

std::string version_line(const std::string& program) {
  return program + " (qvcalc suite) " + version() + ", commit " + commit();
}

CommandLine parse_command_line(int argc, char** argv, const Syntax& syntax) {
  // --help and --version first: they answer even beside a faulty option.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // What follows "--" is an operand, so a "--help" there must not end the run.
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      // The text may still sit in stdio's buffer when Finished is thrown; run_main flushes it and
      // turns a failed write into a non-zero status.
      std::fputs(syntax.help.c_str(), stdout);
      throw Finished{0};
    }
    if (arg == "--version") {
      std::printf("%s\n", version_line(syntax.program).c_str());
      throw Finished{0};
    }
    // The value of an option that takes one is not looked at.
    if (listed(syntax.with_value, arg) && i + 1 < argc &&
        std::string(argv[i + 1]).compare(0, 2, "--") != 0)
      ++i;
  }

  const std::string see = " (see " + syntax.program + " --help)";
  CommandLine cl;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The size test leaves "-" an operand. A negative number such as "-5" counts as an option here
    // and is refused, unless it follows "--" or is taken as an option's value.
    const bool option = !options_end && arg.size() > 1 && arg[0] == '-';
    if (!option) {
      if (syntax.operands != kAnyOperands &&
          static_cast<int>(cl.operands.size()) >= syntax.operands)
        throw qv::Fatal("unexpected argument '" + arg + "'" + see);
      cl.operands.push_back(arg);
      continue;
    }
    // Only the first "--" gets here; a second one is already an operand.
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg.compare(0, 2, "--") != 0) throw qv::Fatal("unknown option '" + arg + "'" + see);
    // The first "=" splits the argument, so "--csv=a=b" gives the value "a=b". Without one, eq is
    // npos and substr takes the whole argument as the name.
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (listed(syntax.flags, name)) {
      if (eq != std::string::npos) throw qv::Fatal("option '" + name + "' takes no value");
      cl.options.emplace_back(name, std::string());
      continue;
    }
    if (!listed(syntax.with_value, name)) throw qv::Fatal("unknown option '" + name + "'" + see);
    if (eq != std::string::npos) {
      // This form takes any text: "--csv=" gives an empty value, and "--csv=--x" a value that
      // begins with "--".
      cl.options.emplace_back(name, arg.substr(eq + 1));
      continue;
    }
    // A missing value: the end of the line, or the next option in its place.
    if (i + 1 >= argc || std::string(argv[i + 1]).compare(0, 2, "--") == 0)
      throw qv::Fatal("option '" + name + "' needs a value");
    cl.options.emplace_back(name, argv[++i]);
  }
  return cl;
}

bool parse_int(const std::string& text, long lo, long hi, int& out) {
  // strtol would skip leading white space, so it is refused first; the cast keeps isspace defined
  // for negative chars.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Text without digits, such as "-", leaves end at its start and fails the first test. The bounds
  // must fit in an int, or the cast below would change the value.
  if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

bool parse_real(const std::string& text, double& out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end;
  const double v = std::strtod(text.c_str(), &end);
  // Overflow ("1e400") gives an infinity and is refused here, as are "inf" and "nan".
  if (*end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

int parse_jobs(const std::string& text) {
  int jobs = 0;
  if (!parse_int(text, 1, 1024, jobs))
    throw qv::Fatal("--jobs '" + text + "': expected a number of threads from 1 to 1024");
  return jobs;
}

int jobs_or_cores(int jobs) {
  if (jobs > 0) return jobs;
  // The processors this process may run on (a container or taskset may allow fewer than
  // the machine has).
  cpu_set_t set;
  // The call fails where the kernel's CPU mask is larger than cpu_set_t; the count below then
  // serves.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  // hardware_concurrency may return 0 when the number is unknown.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace cli
