// qvassign: the assignment workbench of a qvcalc working directory, in the browser.
#include "serve/qvassign.h"
#include "cli/main.h"

namespace {

int qvassign(int argc, char** argv) { return serve::qvassign_run(argc, argv, QV_WEB_DIR); }

}  // namespace

// OpenBLAS, a shared library here, starts with one thread (see cli/main.h).
[[gnu::section(".preinit_array"), gnu::used]] static void (*const one_blas_thread)(
    int, char**, char**) = cli::one_blas_thread_before_the_libraries;

int main(int argc, char** argv) { return cli::run_main("qvassign", argc, argv, qvassign); }
