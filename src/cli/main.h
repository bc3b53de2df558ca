// The one `main` of the programs: runs a program's run function and turns the way it ends
// into the message and exit status every program documents.
#pragma once

namespace cli {

// Runs run(argc, argv) and returns the exit status of the program `program`:
//  - what run returns, after standard output has been flushed ("PROGRAM: error writing
//    standard output: REASON" and status 1 when that fails: a full disk is not a success);
//  - the status of cli::Finished (after --help or --version);
//  - for qv::Fatal, "PROGRAM: MESSAGE" on standard error (nothing for a silent end) and its
//    status (1 for bad input); a silent end with status 3 (the level solver found no memory
//    for its work storage) is "PROGRAM: out of memory";
//  - for std::bad_alloc, "PROGRAM: out of memory" and status 3;
//  - for any other exception, a fault of the program rather than of its input,
//    "PROGRAM: internal error: WHAT" and status 1.
int run_main(const char* program, int argc, char** argv, int (*run)(int, char**));

// Makes OpenBLAS, when a program loads it as a shared library, start with one thread.
// OpenBLAS starts its pool of threads (one per core) in its library constructor, before main
// runs, and those threads spin for a while after their start even when no BLAS call ever uses
// them: about 0.1 s of CPU each. The programs never ask BLAS for threads of its own (their
// parallelism is their own, over J, lines or groups), so when OPENBLAS_NUM_THREADS is not set,
// this sets it to 1 and starts the program again (execv of /proc/self/exe with the same
// arguments), before anything else is done; when it is set (by the user, or by the first
// start), it returns at once. A failed execv returns too: the run goes on as it was started.
void one_blas_thread_from_the_start(char** argv);

}  // namespace cli
