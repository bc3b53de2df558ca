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

// Makes OpenBLAS start with one thread, whether the program loads it as a shared library or
// is linked with it statically: for the program's pre-initialisation array, which runs
// before any library's initialisation,
//   [[gnu::section(".preinit_array"), gnu::used]] static void (*const one_blas_thread)(
//       int, char**, char**) = cli::one_blas_thread_before_the_libraries;
// OpenBLAS starts its pool of threads (one per core) in its library constructor, before
// main, and those threads spin after their start even when no BLAS call ever uses them:
// about 0.1 s of CPU each (14 pool threads took 39 ms of CPU in a 16 ms qvfit run). The
// programs never ask BLAS for threads of its own (their parallelism is their own, over J,
// lines or groups). So when the environment has no OPENBLAS_NUM_THREADS, this starts the
// program again with OPENBLAS_NUM_THREADS=1 added (execve of /proc/self/exe, same
// arguments), before any library has started anything: the first start costs only the
// loading of the libraries. (The variable cannot simply be set here: the C library's own
// initialisation, which runs later, takes the environment as the kernel gave it.) In a
// program linked statically, whose C library is up and whose OpenBLAS starts later, it sets
// the variable instead. When the variable is set (by the user, or by the first start) it
// returns at once, and a failed execve returns too: the run goes on as it was started.
void one_blas_thread_before_the_libraries(int argc, char** argv, char** envp);

}  // namespace cli
