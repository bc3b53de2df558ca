// qvassign: the assignment workbench of a qvcalc working directory, in the browser.
#include "serve/qvassign.h"
#include "cli/main.h"

namespace {

int qvassign(int argc, char** argv) { return serve::qvassign_run(argc, argv, QV_WEB_DIR); }

}  // namespace

int main(int argc, char** argv) {
  cli::one_blas_thread_from_the_start(argv);
  return cli::run_main("qvassign", argc, argv, qvassign);
}
