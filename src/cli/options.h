// The one command-line parser of the programs: options with and without a value, operands,
// "--" ending the options, --help and --version, and the words of every message about them.
// The parser knows no option's meaning: each program reads the options in the order given
// (CommandLine::options) and checks their values with the number readers below, so that a
// fault is reported for the first option that has it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cli {

// What a program's command line may hold.
struct Syntax {
  std::string program;                  // "qvband": the name in messages
  std::string help;                     // the whole text --help prints
  std::vector<std::string> flags;       // options without a value: "--quiet"
  std::vector<std::string> with_value;  // options with a value: "--csv"
  // Operands (arguments that are not options) allowed: 0, a number, or kAnyOperands.
  int operands = 0;
  std::string operand_name;  // "observation file", for the message of one too many
};
constexpr int kAnyOperands = -1;

// The command line as given: the options in their order (a flag with an empty value), then
// the operands.
struct CommandLine {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> operands;
  bool has(const std::string& name) const;
};

// Thrown by parse_command_line after it has printed the text of --help or --version: the
// run ends there with `status` (0). The programs' main wrapper (cli/main.h) catches it.
struct Finished {
  int status = 0;
};

// Parses argv[1] .. argv[argc - 1]:
//  - "--NAME" is a flag or an option with a value; the value follows as "--NAME=VALUE" or as
//    the next argument. A next argument that begins with "--" is not taken as the value:
//    the option then has none ("--csv --quiet" is refused, never a file named "--quiet").
//  - "-h" stands for "--help"; "--help" and "--version" are known to every program and end
//    the run at once (printing the help text, or "PROGRAM (qvcalc suite) VERSION, commit C"),
//    before any other option is checked.
//  - "--" ends the options: every argument after it is an operand.
//  - "-" alone is an operand (standard input or output, where a program allows it).
// Throws qv::Fatal with these texts (the programs print "PROGRAM: " in front):
//   "unknown option 'ARG' (see PROGRAM --help)"   for "-x", "-q" or "--x" of neither list,
//   "option '--NAME' takes no value"              for "--flag=...",
//   "option '--NAME' needs a value"               when no value follows,
//   "unexpected argument 'ARG' (see PROGRAM --help)" for an operand beyond those allowed.
CommandLine parse_command_line(int argc, char** argv, const Syntax& syntax);

// "PROGRAM (qvcalc suite) VERSION, commit COMMIT", the text of --version.
std::string version_line(const std::string& program);

// Readers of option values. Each takes the whole text: no white space before or after, no
// other character after the number.
// A decimal integer within [lo, hi]: true and `out` set; false otherwise (out untouched).
bool parse_int(const std::string& text, long lo, long hi, int& out);
// A finite decimal number (strtod's forms): true and `out` set; false otherwise.
bool parse_real(const std::string& text, double& out);

// The value of --jobs: a number of threads from 1 to 1024; throws qv::Fatal
// "--jobs 'TEXT': expected a number of threads from 1 to 1024" otherwise.
int parse_jobs(const std::string& text);
// `jobs` when positive, otherwise the number of cores the process may run on (at least 1).
int jobs_or_cores(int jobs);

}  // namespace cli
