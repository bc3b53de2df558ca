// The qvassign program: the assignment workbench of a qvcalc working directory, served to
// a browser on this machine.
#pragma once

#include <string>

#include "error/fatal.h"

namespace serve {

struct QvassignOptions {
  std::string spectrum;            // --spectrum FILE
  int port = 0;                    // --port N (0: any free port)
  bool open = false;               // --open: start the desktop's browser on the URL
  std::string bind = "127.0.0.1";  // --bind ADDR
  bool lenient = false;            // --lenient
};

// The command line of qvassign, by the suite's parser (cli::parse_command_line: --help
// and --version end the run there, by cli::Finished). Throws qv::Fatal on an unknown
// option, a missing value, an operand, a port outside 0..65535, a wildcard bind address
// (0.0.0.0, ::).
QvassignOptions parse_qvassign_options(int argc, char** argv);

// The whole run for the command line: serves the working directory until SIGINT or
// SIGTERM, then returns 0. `web` is the folder of the page. Bad input, or an address
// that cannot be bound, is thrown as qv::Fatal for the main (cli::run_main).
int qvassign_run(int argc, char** argv, const std::string& web);

}  // namespace serve
