// Shared part of the fuzz targets: each target writes its input to the file a reader
// expects, in a private temporary directory, and calls the real reader there. A reader
// may refuse an input (qv::Fatal, with a message); anything else that goes wrong (a
// sanitizer report, another exception, a broken promise checked below) is a crash.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/qvcalc_run.h"
#include "driver/runstate.h"

namespace fuzz {

// Ends the process as a crash when a promise of the reader does not hold.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: broken: %s\n", what);
  std::abort();
}

// A refusal ends the run with status 1 and says why.
inline void refused(const qv::Fatal& e) {
  check(e.status == 1, "a refusal ends with status 1");
  check(!e.silent && e.what()[0] != '\0', "a refusal has a message");
}

// The private working directory of this process, removed at its end.
struct Scratch {
  std::string path;
  int home = -1;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvfuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) check(false, "a temporary directory can be made");
    path = tmpl;
    home = open(".", O_RDONLY | O_DIRECTORY);
    check(home >= 0, "the working directory can be opened");
    // The readers print progress ("<par.dat> loaded"); the fuzzer's own report goes to stderr.
    check(std::freopen("/dev/null", "w", stdout) != nullptr, "stdout goes to /dev/null");
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline Scratch& scratch() {
  static Scratch s;
  return s;
}

// In the private directory for one input; back in the starting directory afterwards,
// so that the fuzzer's own relative paths (corpus, artifacts) keep their meaning.
struct InScratch {
  InScratch() { check(chdir(scratch().path.c_str()) == 0, "chdir to the scratch directory"); }
  ~InScratch() { check(fchdir(scratch().home) == 0, "chdir back"); }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;
};

inline void write(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  check(f != nullptr, "the input file can be created");
  check(size == 0 || std::fwrite(data, 1, size, f) == size, "the input file can be written");
  check(std::fclose(f) == 0, "the input file can be closed");
}

}  // namespace fuzz
