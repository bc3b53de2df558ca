// qvcalc: rotation-vibration levels and line list of one upper J.
#include <cstdio>
#include <cstring>

#include "cli/main.h"
#include "cli/options.h"
#include "driver/qvcalc_run.h"

namespace {

const char* const kUsage =
    "usage: qvcalc STATE J [KA KC]\n"
    "Levels of upper J for the upper states of the band file, and the line list of upper\n"
    "state STATE (counted from 1), from the configuration \"zrnconf.qv5\" and the parameter\n"
    "files of the working directory. KA and KC are accepted and change nothing.\n"
    "Writes levels.dat, dif.tmp and calc.res (each whole, at the end of the run) and keeps\n"
    "the upper levels in the cache $calc.dat. Two runs in one directory take turns.\n"
    "\n"
    "Exit status: 0 after a complete run, 1 for too few arguments or bad input, 3 when the\n"
    "eigen solver cannot allocate its work storage (no message) or memory runs out.\n";

int qvcalc(int argc, char** argv) {
  // Its command line is the positional integers of old; only --help and --version are
  // understood besides, as by every program of the suite.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", cli::version_line("qvcalc").c_str());
    return 0;
  }
  try {
    qv::qvcalc_run(argc, argv);
  } catch (const qv::Fatal& e) {
    if (argc < 3) {
      std::fflush(stdout);
      std::fputs("usage: qvcalc STATE J [KA KC]\n", stderr);
    }
    // qvcalc's eigen solver without memory for its work storage ends with status 3 and no
    // message, as it always has.
    if (e.silent && e.status == qv::kStatusNoMemory) throw cli::Finished{qv::kStatusNoMemory};
    throw;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return cli::run_main("qvcalc", argc, argv, qvcalc); }
