// The programs' main wrapper.
#include "cli/main.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "cli/options.h"
#include "error/fatal.h"

namespace cli {

namespace {

// Flushes standard output; a failure (a full disk, a closed pipe) ends the run as a fault.
int flushed(const char* program, int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    std::fprintf(stderr, "%s: error writing standard output: %s\n", program,
                 std::strerror(error ? error : EIO));
    return status == 0 ? qv::kStatusBadInput : status;
  }
  return status;
}

}  // namespace

int run_main(const char* program, int argc, char** argv, int (*run)(int, char**)) {
  int status;
  try {
    status = run(argc, argv);
  } catch (const Finished& f) {
    status = f.status;
  } catch (const qv::Fatal& e) {
    // The level solver ends silently when it finds no memory for its work storage (qvcalc's
    // way); every program says so in the words of any other shortage of memory.
    if (e.silent && e.status == qv::kStatusNoMemory)
      return qv::report_fatal(program, qv::Fatal("out of memory", qv::kStatusNoMemory));
    return qv::report_fatal(program, e);
  } catch (const std::bad_alloc&) {
    return qv::report_fatal(program, qv::Fatal("out of memory", qv::kStatusNoMemory));
  } catch (const std::exception& e) {
    return qv::report_fatal(program, qv::Fatal(std::string("internal error: ") + e.what()));
  }
  return flushed(program, status);
}

void one_blas_thread_from_the_start(char** argv) {
  if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;
  if (setenv("OPENBLAS_NUM_THREADS", "1", 0) != 0) return;
  execv("/proc/self/exe", argv);
}

}  // namespace cli
