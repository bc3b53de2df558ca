// The programs' main wrapper.
#include "cli/main.h"

#include <sys/auxv.h>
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

void one_blas_thread_before_the_libraries(int /*argc*/, char** argv, char** envp) {
  static const char kSetting[] = "OPENBLAS_NUM_THREADS=";
  std::size_t n = 0;
  for (; envp[n] != nullptr; ++n)
    if (std::strncmp(envp[n], kSetting, sizeof kSetting - 1) == 0) return;
  // Linked statically (no dynamic loader started the program): the C library is up and keeps
  // what is set now, and OpenBLAS's constructor runs after this.
  if (getauxval(AT_BASE) == 0) {
    setenv("OPENBLAS_NUM_THREADS", "1", 0);
    return;
  }
  // Nothing but system calls and the stack: the C library is not initialised yet.
  char** const env = static_cast<char**>(__builtin_alloca((n + 2) * sizeof(char*)));
  for (std::size_t i = 0; i < n; ++i) env[i] = envp[i];
  env[n] = const_cast<char*>("OPENBLAS_NUM_THREADS=1");
  env[n + 1] = nullptr;
  execve("/proc/self/exe", argv, env);
}

}  // namespace cli
