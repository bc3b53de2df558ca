// qvband: line list of a whole band system, every upper J of a range and every upper
// state in one run.
#include <cstdio>
#include <exception>
#include <new>

#include <stdlib.h>

#include "band/qvband.h"

// qvband computes on threads of its own and gives the double engine's LAPACK one thread
// (levels::use_one_blas_thread, whatever OPENBLAS_NUM_THREADS says, so that the digits do
// not depend on it). OpenBLAS would moreover start its thread pool, a thread per core,
// when the program starts (its initialisation runs before main), threads that only spin.
// This runs before that initialisation in the statically linked program and keeps the
// pool from starting unless the user asked for one.
__attribute__((constructor(101))) static void one_lapack_thread() {
  setenv("OPENBLAS_NUM_THREADS", "1", 0);
}

int main(int argc, char** argv) {
  try {
    return band::qvband_run(argc, argv);
  } catch (const qv::Fatal& e) {
    return qv::report_fatal("qvband", e);
  } catch (const std::bad_alloc&) {
    return qv::report_fatal(
        "qvband", qv::Fatal("not enough memory for the level calculation", qv::kStatusNoMemory));
  } catch (const std::exception& e) {
    return qv::report_fatal("qvband", qv::Fatal(e.what()));
  }
}
